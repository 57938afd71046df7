float4 F() : COLOR
{
    float4 c = 0;
    for (int i = 0; i < 1024; i++) for (int j = 0; j < 1024; j++) c += 1;
    return c;
}
technique T { pass P { PixelShader = compile ps_3_0 F(); } }
