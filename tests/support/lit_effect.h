#pragma once
// The typical textured, directionally lit effect that the effect tests and
// benchmarks render: only the sampler's filtering/addressing and the pass's
// extra states differ between them.
#include <string>

namespace mvtest {

inline std::string LitEffectSource(const char* samplerStates, const char* passStates = "") {
    return std::string(R"(
float4x4 gWorldViewProj : WorldViewProjection;
float4x4 gWorld : World;
float3 gToLight;
float4 gLightColor;
float4 gAmbient;
texture gTex;
sampler2D gSampler = sampler_state { Texture = <gTex>; )") +
           samplerStates + R"( };
struct VsOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float3 n : TEXCOORD1; };
VsOut LitVS(float3 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
    VsOut o;
    o.pos = mul(float4(p, 1), gWorldViewProj);
    o.uv = uv;
    o.n = mul(n, (float3x3)gWorld);
    return o;
}
float4 LitPS(float2 uv : TEXCOORD0, float3 n : TEXCOORD1) : COLOR {
    float4 t = tex2D(gSampler, uv);
    float d = saturate(dot(normalize(n), gToLight));
    return float4(t.rgb * (gAmbient.rgb + gLightColor.rgb * d), t.a);
}
technique Lit { pass P0 { VertexShader = compile vs_2_0 LitVS(); PixelShader = compile ps_2_0 LitPS(); )" +
           passStates + R"( } }
)";
}

} // namespace mvtest
