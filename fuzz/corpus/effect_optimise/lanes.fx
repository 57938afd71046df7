float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS(float4 t : TEXCOORD0) : COLOR {
    float a = 1 / t.x, b = 1 / t.y, c = 1 / t.z, d = 1 / t.w;
    return float4(a * b, b * c, c * d, d * a);
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
