float3 gLightDir[4];
float4 gLightColor[4];
int gNumLights;
float gSteps;
struct VSOut { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
VSOut VS(float4 p : POSITION)
{
    VSOut o;
    o.pos = p;
    float3 sum = 0;
    for (int i = 0; i < gNumLights; i++)
        sum += gLightColor[i].rgb * saturate(dot(float3(0, 0, 1), gLightDir[i]));
    o.color = float4(sum, 1);
    o.uv = p.xy;
    return o;
}
float4 PS(float4 c : COLOR0, float2 uv : TEXCOORD0) : COLOR
{
    float a = 0, b = 1, s = 0;
    for (int i = 0; i < gSteps; i++) { float t = a; a = a + b; b = t; }
    for (int i = 0; i < uv.x * 16; i++)
        for (int j = 0; j < i; j++) { if (j > 2) s += 1; else s += 0.5; }
    return c + float4(a, b, s, 0);
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
technique T2 { pass P { VertexShader = compile vs_2_a VS(); PixelShader = compile ps_2_a PS(); } }
