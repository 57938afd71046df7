float4 gUnused;
float4x4 gWorldViewProj : WorldViewProjection;
float4 gTint;
texture gBaseTex;
texture gEnvTex;
sampler2D gBase = sampler_state { Texture = <gBaseTex>; };
samplerCUBE gEnv = sampler_state { Texture = <gEnvTex>; };
struct In { float3 pos : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; };
struct Out { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 color : COLOR0; float3 dir : TEXCOORD3; };
Out VS(In i) { Out o; o.pos = mul(float4(i.pos, 1), gWorldViewProj); o.uv = i.uv; o.color = gTint; o.dir = i.normal; return o; }
float3 PS(float2 uv : TEXCOORD0, float4 c : COLOR0, float3 dir : TEXCOORD3) : COLOR
{ return tex2D(gBase, uv) * c + texCUBE(gEnv, dir) * gTint; }
technique T { pass P { VertexShader = compile vs_3_2 VS(); PixelShader = compile ps_2_0 PS(); } }
