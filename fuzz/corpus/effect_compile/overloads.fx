float4 gColor;
float3 grayscale(float3 c) { return dot(c, float3(0.25, 0.5, 0.25)).xxx; }
float4 grayscale(float4 c) { return float4(grayscale(c.rgb), c.a); }
float pick(float x) { return 0.2; }
float pick(float2 x) { return 0.4; }
float pick(int2 x, float y) { return y; }
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS() : COLOR { return grayscale(gColor) + float4(pick(1), pick(gColor.xy), pick(int2(1, 2), 3), grayscale(0.5).x); }
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
