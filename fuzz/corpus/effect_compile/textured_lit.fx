texture gTex;
sampler2D gSampler = sampler_state { Texture = <gTex>; MinFilter = POINT; MagFilter = POINT; };
float3 gLightDir = {0, 0, 1};
float4 gLightColor = {1, 1, 1, 1};
float4 gAmbient = {0.25, 0.25, 0.25, 0};
struct VsOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float3 normal : TEXCOORD1; };
VsOut LitVS(float3 p : POSITION)
{
    VsOut o;
    o.pos = float4(p, 1);
    o.uv = p.xy * 0.5 + 0.5;
    o.normal = float3(0, 0, -1);
    return o;
}
float4 LitPS(float2 uv : TEXCOORD0, float3 n : TEXCOORD1) : COLOR
{
    float diffuse = saturate(dot(normalize(n), -gLightDir)) * 0.5;
    float4 base = tex2D(gSampler, uv);
    return float4(base.rgb * (gAmbient.rgb + gLightColor.rgb * diffuse), base.a);
}
technique T { pass P { VertexShader = compile vs_2_0 LitVS(); PixelShader = compile ps_2_0 LitPS(); } }
