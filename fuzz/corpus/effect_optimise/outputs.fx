float Weights[4];
int Count;
float4 VS(float4 p : POSITION) : POSITION { return p; }
struct Out { float4 c0 : COLOR0; float4 c1 : COLOR1; };
Out PS(float2 t : TEXCOORD0) {
    Out o;
    float2 k = float2(t.x, 0.5);
    float n = rsqrt(t.x);
    float s = 0;
    for (int i = 0; i < Count; i++) s += Weights[i] * rsqrt(t.x);
    o.c0 = float4(s, n, k.y * k.y, 1);
    o.c1 = float4(saturate(t.y * t.x), 1 / t.x, 1 / t.y, 0);
    return o;
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
