float3 PointLightPositions[8];
float4 PointLightColors[8];
float gOffsets[4];
int PointLightCount;
float3 gPoint;
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS(float2 uv : TEXCOORD0) : COLOR
{
    float3 sum = 0;
    for (uint i = 0; i < PointLightCount; ++i) {
        if (sum.x > 1) break;
        sum += PointLightColors[i].rgb * saturate(1 - length(PointLightPositions[i] - gPoint) * 0.25);
        sum.y += gOffsets[i];
    }
    for (int j = 0; j < uv.x * 4; j++) sum.z += 0.1;
    return float4(sum, 1);
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
technique U { pass P { PixelShader = compile ps_2_a PS(); } }
