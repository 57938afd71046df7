/*
 * Supplies seven small HLSL effect sources as text, built in memory with no files read.
 * StyleEffects returns them as pairs of label and source, and FogInclude returns the text that the
 * water source pulls in through its #include. Each source holds one technique with one pass and a
 * ps_2_0 pixel shader; the blur and the bloom set a null vertex shader, so whoever draws them must
 * supply positions and texture coordinates another way. Many parameters carry default values, so
 * changing a number in a text changes the colours a render gives.
 */
#pragma once
// Effect sources written the way ordinary Direct3D 9 projects write them: a
// textured lit object, a normal-mapped object with its tangent frame, a
// separable blur, a bloom combine, a particle billboard, a skinned mesh with
// a bone palette and a fogged water surface. The effect tests render them;
// the instruction-count report compiles them.
#include <string>
#include <vector>

namespace mvtest {

// In the entries StyleEffects makes, the label points at a string literal that lasts for the whole
// process, while the text belongs to the entry. A name kept after the vector is gone stays valid;
// a pointer into the source does not.
struct StyleEffect {
    // Tells the kind of effect and differs from the technique name inside the source: "separable
    // blur" holds the technique BlurHorizontal.
    const char* name;
    std::string source;
};

// The text "shared\fog.fxh" answers for the water effect's include.
inline const char* FogInclude() {
    // The fog factor is the share of surface colour kept, not the amount of fog: 1 at FogStart, 0
    // at FogEnd. With these defaults a depth of 0.5 gives (2 - 0.5) / (2 - 0) = 0.75, so ApplyFog
    // mixes 75% surface colour with 25% FogColor. FogStart and FogEnd must differ, or the division
    // is by zero. The pointer is to a literal, so callers must not free it.
    return R"(
float FogStart = 0;
float FogEnd = 2;
float4 FogColor = {0.5, 0.5, 0.5, 1};
float FogFactor(float depth) { return saturate((FogEnd - depth) / (FogEnd - FogStart)); }
float3 ApplyFog(float3 c, float fog) { return lerp(FogColor.rgb, c, fog); }
)";
}

// Builds a new vector with its own copies of the texts on each call, so a loop should keep one
// result. Matrices, bones and the blur's offsets and weights have no defaults and must be set
// before a render means anything: thirteen zero weights sum to black. HalfTexel is 0.5 / 64, which
// fits a scene texture of 64 texels a side; another size needs its own value.
inline std::vector<StyleEffect> StyleEffects() {
    // Worked values from the defaults: a normal of (0, 0, -1) on the lit object gives a diffuse
    // term of 0.8, so the texel is scaled by 0.2 + 0.5 * 0.8 = 0.6. A grey bloom of 0.4 becomes
    // 0.5 after BloomIntensity and halves the base before the two are added. Particle corner (-1,
    // 1) maps to UV (0, 0). LightDir and ViewDir are used without normalising, so replacements
    // must have unit length; bone indices must stay within 0 to 3.
    return {
        {"textured lit object", R"(
float4x4 World : WORLD;
float4x4 WorldViewProj : WORLDVIEWPROJECTION;
float3 LightDir = {0, -0.6, 0.8};
float4 LightColor = {0.5, 0.5, 0.5, 1};
float4 AmbientColor = {0.2, 0.2, 0.2, 1};
Texture DiffuseTexture;
sampler DiffuseSampler = sampler_state
{
    Texture = <DiffuseTexture>;
    MinFilter = Linear; MagFilter = Linear; MipFilter = Linear;
    AddressU = Wrap; AddressV = Wrap;
};
struct VS_INPUT
{
    float4 Position : POSITION0;
    float3 Normal : NORMAL0;
    float2 TexCoord : TEXCOORD0;
};
struct VS_OUTPUT
{
    float4 Position : POSITION0;
    float2 TexCoord : TEXCOORD0;
    float3 Normal : TEXCOORD1;
};
VS_OUTPUT VertexShaderFunction(VS_INPUT input)
{
    VS_OUTPUT output;
    output.Position = mul(input.Position, WorldViewProj);
    output.Normal = normalize(mul(input.Normal, World));
    output.TexCoord = input.TexCoord;
    return output;
}
float4 PixelShaderFunction(VS_OUTPUT input) : COLOR0
{
    float3 n = normalize(input.Normal);
    float diffuse = saturate(dot(n, -LightDir));
    float4 texel = tex2D(DiffuseSampler, input.TexCoord);
    return float4(texel.rgb * (AmbientColor.rgb + LightColor.rgb * diffuse), texel.a);
}
Technique Textured
{
    Pass Pass1
    {
        VertexShader = compile vs_2_0 VertexShaderFunction();
        PixelShader = compile ps_2_0 PixelShaderFunction();
    }
}
)"},
        {"normal-mapped object", R"(
float4x4 WorldViewProj;
float4x4 World;
float3 LightDirection = {-0.8, 0, 0.6};
float4 LightColor = {1, 0.5, 0.25, 1};
texture NormalMap;
sampler2D NormalSampler = sampler_state { Texture = <NormalMap>; MinFilter = POINT; MagFilter = POINT; };
struct VSIn
{
    float4 Position : POSITION;
    float3 Normal : NORMAL;
    float3 Tangent : TANGENT;
    float3 Binormal : BINORMAL;
    float2 UV : TEXCOORD0;
};
struct VSOut
{
    float4 Position : POSITION;
    float2 UV : TEXCOORD0;
    float3 LightTS : TEXCOORD1;
};
VSOut BumpVS(VSIn i)
{
    VSOut o;
    o.Position = mul(i.Position, WorldViewProj);
    float3x3 toTangent = float3x3(mul(i.Tangent, (float3x3)World), mul(i.Binormal, (float3x3)World),
                                  mul(i.Normal, (float3x3)World));
    o.LightTS = mul(toTangent, -LightDirection);
    o.UV = i.UV;
    return o;
}
float4 BumpPS(VSOut i) : COLOR
{
    float3 n = normalize(tex2D(NormalSampler, i.UV).xyz * 2 - 1);
    float3 l = normalize(i.LightTS);
    return LightColor * saturate(dot(n, l));
}
technique NormalMapped
{
    pass P0
    {
        VertexShader = compile vs_2_0 BumpVS();
        PixelShader = compile ps_2_0 BumpPS();
    }
}
)"},
        {"separable blur", R"(
texture SceneTexture;
sampler2D SceneSampler = sampler_state
{
    Texture = <SceneTexture>;
    MinFilter = POINT; MagFilter = POINT; MipFilter = NONE;
    AddressU = CLAMP; AddressV = CLAMP;
};
static const int KernelSize = 13;
float TexelOffsets[KernelSize];
float BlurWeights[KernelSize];
float2 HalfTexel = {0.5 / 64, 0.5 / 64};
float4 BlurPS(float2 uv : TEXCOORD0) : COLOR0
{
    float4 c = 0;
    float2 base = uv + HalfTexel;
    for (int i = 0; i < KernelSize; i++)
        c += tex2D(SceneSampler, base + float2(TexelOffsets[i], 0)) * BlurWeights[i];
    return c;
}
technique BlurHorizontal
{
    pass P0
    {
        VertexShader = null;
        PixelShader = compile ps_2_0 BlurPS();
    }
}
)"},
        {"bloom combine", R"(
float BloomIntensity = 1.25;
float BaseIntensity = 1;
float BloomSaturation = 1;
float BaseSaturation = 0.5;
texture BloomTexture;
texture BaseTexture;
sampler BloomSampler : register(s0) = sampler_state { Texture = <BloomTexture>; MinFilter = Linear; MagFilter = Linear; };
sampler BaseSampler : register(s1) = sampler_state { Texture = <BaseTexture>; MinFilter = Linear; MagFilter = Linear; };
float4 AdjustSaturation(float4 color, float saturation)
{
    float grey = dot(color, float3(0.3, 0.59, 0.11));
    return lerp(grey, color, saturation);
}
float4 CombinePS(float2 texCoord : TEXCOORD0) : COLOR0
{
    float4 bloom = tex2D(BloomSampler, texCoord);
    float4 base = tex2D(BaseSampler, texCoord);
    bloom = AdjustSaturation(bloom, BloomSaturation) * BloomIntensity;
    base = AdjustSaturation(base, BaseSaturation) * BaseIntensity;
    base *= (1 - saturate(bloom));
    return base + bloom;
}
technique BloomCombine
{
    pass Pass1
    {
        VertexShader = NULL;
        PixelShader = compile ps_2_0 CombinePS();
    }
}
)"},
        {"particle billboard", R"(
float4x4 ViewProjection;
float3 CameraRight = {1, 0, 0};
float3 CameraUp = {0, 1, 0};
float ParticleSize = 0.25;
Texture ParticleTexture;
sampler ParticleSampler = sampler_state { Texture = (ParticleTexture); MinFilter = Point; MagFilter = Point; };
struct VSIn { float3 Center : POSITION0; float4 Color : COLOR0; float2 Corner : TEXCOORD0; };
struct VSOut { float4 Position : POSITION0; float4 Color : COLOR0; float2 UV : TEXCOORD0; };
VSOut ParticleVS(VSIn i)
{
    VSOut o;
    float3 p = i.Center + (i.Corner.x * CameraRight + i.Corner.y * CameraUp) * ParticleSize;
    o.Position = mul(float4(p, 1), ViewProjection);
    o.Color = i.Color;
    o.UV = i.Corner * float2(0.5, -0.5) + 0.5;
    return o;
}
float4 ParticlePS(VSOut i) : COLOR0 { return tex2D(ParticleSampler, i.UV) * i.Color; }
technique Particles
{
    pass P0
    {
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = ONE;
        ZWriteEnable = FALSE;
        VertexShader = compile vs_2_0 ParticleVS();
        PixelShader = compile ps_2_0 ParticlePS();
    }
}
)"},
        {"skinned mesh", R"(
#define MAX_BONES 4
float4x3 Bones[MAX_BONES] : BONES;
float4x4 ViewProj : VIEWPROJECTION;
struct VSIn
{
    float4 Position : POSITION;
    float BlendWeight : BLENDWEIGHT;
    float4 BlendIndices : BLENDINDICES;
};
struct VSOut { float4 Position : POSITION; float4 Color : COLOR0; };
VSOut SkinVS(VSIn i)
{
    VSOut o;
    int4 idx = D3DCOLORtoUBYTE4(i.BlendIndices);
    float w1 = 1 - i.BlendWeight;
    float3 p = mul(i.Position, Bones[idx.x]) * i.BlendWeight + mul(i.Position, Bones[idx.y]) * w1;
    o.Position = mul(float4(p, 1), ViewProj);
    o.Color = float4(i.BlendWeight, w1, 0, 1);
    return o;
}
float4 SkinPS(VSOut i) : COLOR { return i.Color; }
technique Skinned
{
    pass P0
    {
        VertexShader = compile vs_2_0 SkinVS();
        PixelShader = compile ps_2_0 SkinPS();
    }
}
)"},
        {"fogged water", R"(
#include "shared\fog.fxh"
float4x4 WorldView;
float4x4 Projection;
float Time = 1;
float2 WaveScroll = {0.1, 0.05};
float3 ViewDir = {0, 0.6, 0.8};
float4 WaterColor = {0.1, 0.3, 0.5, 1};
float4 SkyColor = {0.8, 0.9, 1.0, 1};
Texture WaveMap;
sampler WaveSampler = sampler_state
{
    Texture = <WaveMap>;
    AddressU = WRAP; AddressV = WRAP;
    MinFilter = LINEAR; MagFilter = LINEAR;
};
struct VSOut { float4 Position : POSITION; float2 UV : TEXCOORD0; float Fog : TEXCOORD1; };
VSOut WaterVS(float4 pos : POSITION, float2 uv : TEXCOORD0)
{
    VSOut o = (VSOut)0;
    float4 viewPos = mul(pos, WorldView);
    o.Position = mul(viewPos, Projection);
    o.UV = uv * 4 + Time * WaveScroll;
    o.Fog = FogFactor(viewPos.z);
    return o;
}
float4 WaterPS(VSOut i) : COLOR
{
    float3 n = tex2D(WaveSampler, i.UV).xyz * 2 - 1;
    float fresnel = pow(1 - saturate(dot(n, ViewDir)), 2);
    float3 c = lerp(WaterColor.rgb, SkyColor.rgb, fresnel);
    return float4(ApplyFog(c, i.Fog), 1);
}
technique Water
{
    pass P0
    {
        VertexShader = compile vs_2_0 WaterVS();
        PixelShader = compile ps_2_0 WaterPS();
    }
}
)"},
    };
}

} // namespace mvtest
