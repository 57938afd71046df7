struct In2 { float2 a; float b; };
struct H { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 taps : TEXCOORD1; };
struct V { float4 pos : POSITION; float2 coord : TEXCOORD1; float4 weights : TEXCOORD0; };
struct W { float4 pos : POSITION; float3 coord : TEXCOORD1; float4 weights : TEXCOORD0; };
V VS(float4 p : POSITION) { H o; o.pos = p; o.uv = p.xy; o.taps = p; return o; }
W VSW(float4 p : POSITION) { H o = (H)0; o.pos = p; return o; }
float4 PS(float2 t1 : TEXCOORD1, float4 t0 : TEXCOORD0) : COLOR { return float4(t1, t0.xy); }
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique U { pass P { VertexShader = compile vs_2_0 VSW(); } }
