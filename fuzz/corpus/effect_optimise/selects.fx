int Mode;
float4 A;
float3 Light;
sampler2D S;
float4 VS(float4 p : POSITION, float3 n : NORMAL, out float4 c : COLOR0) : POSITION
{
    float3 m = normalize(n);
    c = float4(saturate(dot(m, Light)), dot(normalize(n), Light.zxy), Mode == 2, 1);
    return p;
}
float4 PS(float4 c : COLOR0, float2 t : TEXCOORD0) : COLOR
{
    float4 x = tex2D(S, t);
    float s = t.y * 3;
    if (t.x <= 0) s = 0;
    float4 k = float4(Mode == 1, Mode == 2, Mode == 3, 1) * s;
    return A + (c - A) * x.x + k + float4(saturate(t.x * 2 - 1), t.y * t.x, 0, 1);
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique U { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
