float4 F() : COLOR
{
    for (int i = 0; i < 1024; i++) for (int j = 0; j < 1024; j++) { ;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;; }
    return 0;
}
technique T { pass P { PixelShader = compile ps_3_0 F(); } }
