float S;
float2 Texel;
sampler2D A;
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS(float2 uv : TEXCOORD0, float2 w : TEXCOORD1) : COLOR
{
    float2 dx = ddx(uv), dy = ddy(uv);
    float found = 0, depth = 1, sum = 0;
    for (int i = 0; i < 4; i++) {
        float h = tex2Dgrad(A, w * i, dx * S, dy * S).a + uv.x * i;
        if (found == 0 && h <= i * 0.25) { depth = i * 0.25; found = 1; }
        sum += tex2Dlod(A, float4(uv + Texel * i, 0, 0)).r * ((uv.y >= 0) * w.x);
    }
    return float4(depth, found, sum, (uv.x < 0.5 && w.y > 0) * 0.5);
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
