float gA = 1;
float gB = 0.0078125;
float4 VS(float4 p : POSITION) : POSITION
{
    float4 q = p;
    for (int i = 0; i < 150; i++) q.x = frac(q.x * gA + gB) * gA;
    return q;
}
float4 PS() : COLOR
{
    float x = 0;
    for (int i = 0; i < 200; i++) x = frac(x * gA + gB) * gA;
    return float4(x, x, x, 1);
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_3_0 PS(); } }
technique T2 { pass P { PixelShader = compile ps_2_a PS(); } }
