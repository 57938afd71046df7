float4 gColors[3];
float gPick;
float3 gA = {3, 0, 4};
float gAngle;
struct VSOut { float4 pos : POSITION; float4 color : COLOR0; };
VSOut VS(float4 p : POSITION)
{
    VSOut o;
    o.pos = p;
    float3 n = normalize(gA);
    float3 c = cross(n, float3(0, 1, 0));
    o.color = float4(abs(c) * sin(gAngle), pow(n.x, gPick)) * lerp(gColors[gPick], gColors[0], 0.5);
    return o;
}
float4 PS(float4 c : COLOR0) : COLOR { return c; }
technique T { pass P { VertexShader = compile vs_1_1 VS(); PixelShader = compile ps_2_0 PS(); } }
technique U { pass P { PixelShader = compile ps_1_4 PS(); } }
