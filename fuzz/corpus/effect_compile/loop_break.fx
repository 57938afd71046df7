float gN;
float4 gColors[8];
float4 VS(float4 p : POSITION, out float4 c : COLOR0) : POSITION
{
    c = 0;
    for (int i = 0; i < gN; i++) { c += gColors[i]; if (c.x > 1) break; }
    return p;
}
float4 PS(float4 c : COLOR0) : COLOR
{
    float s = 0, t = 1;
    for (int i = 0; i < 100; i++) { if (s > 4.5) break; s += 1; t = s; }
    for (int i = 0; i < 3; i++) for (int j = 0; j < gN; j++) { if (j > 1) break; s += 1; break; }
    return c * s + t;
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
technique T2 { pass P { VertexShader = compile vs_2_a VS(); PixelShader = compile ps_2_a PS(); } }
