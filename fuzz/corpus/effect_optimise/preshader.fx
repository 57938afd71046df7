float4 LightColors[3];
float LightRadii[3];
float FogDensity;
float4x4 Tint;
float Count;
float4 VS(float4 p : POSITION, out float4 c : COLOR0) : POSITION {
    c = float4(LightColors[0].rgb * LightColors[0].a, 1 / LightRadii[1]);
    return p * (FogDensity * 2) + mul(float4(1, 2, 3, 1), Tint);
}
float4 PS(float4 t : TEXCOORD0, float4 c : COLOR0) : COLOR {
    float d = length(t.xyz);
    float3 s = 0;
    for (int i = 0; i < 3; i++) s += LightColors[i].rgb * LightColors[i].a * saturate(1 - d / LightRadii[i]);
    float k = 0;
    for (int j = 0; j < Count; j++) k += LightRadii[j] * 0.5 + t.w;
    float3 v = float3(t.x, FogDensity * FogDensity, rsqrt(abs(FogDensity)));
    return float4(s * exp2(-FogDensity * d) + v + frac(LightRadii[0] * 3.7) + normalize(Tint[0].xyz), k) + c;
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
technique U { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
