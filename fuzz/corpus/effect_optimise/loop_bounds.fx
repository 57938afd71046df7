float Count;
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS(float2 t : TEXCOORD0) : COLOR {
    float x = t.x;
    float before = x * 3;
    float s = 0;
    for (int i = 0; i < Count; i++) { s += x * 3; x = x * t.y; }
    float after = x * 3;
    return float4(before, s, after, t.y * 3);
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_3_0 PS(); } }
