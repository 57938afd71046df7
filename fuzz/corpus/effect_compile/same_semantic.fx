struct VSOut { float4 pos : POSITION; float4 t : TEXCOORD0; };
VSOut VS(float4 p : POSITION) { VSOut o; o.pos = p; o.t = p; return o; }
struct PSIn { float4 Position : TEXCOORD0; float2 TexCoord : TEXCOORD0; float4 c : COLOR0; float c2 : COLOR0; };
float4 PS(PSIn i) : COLOR { return float4(i.TexCoord.yx, i.Position.zw) * i.c + i.c2; }
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
technique U { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
