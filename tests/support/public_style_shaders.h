#pragma once
// Shaders written the way public effect files write them, for the compiler's
// optimisation tests and the instruction-count report: a pixel shader
// summing up to eight point lights from uniform arrays (a loop to a count
// set at run time, a function per light repeating the work that is the same
// for every light), a normal-mapped Phong pixel shader and a four-bone
// skinning vertex shader. MAX_LIGHTS may be defined beforehand. Three larger
// pixel shaders press against ps_3_0's 512 slots as large effect files do: a
// shadowed many-light forward pass, relief mapping and a deferred lighting
// pass.
namespace mvtest {

// Eight point lights over uniform arrays, as many as a count set at run
// time; each with a diffuse and a specular term and a falloff to its range.
inline const char* kPointLights = R"(
#ifndef MAX_LIGHTS
#define MAX_LIGHTS 8
#endif
float4x4 World;
float4x4 ViewProjection;
float3 CameraPosition;
float3 AmbientColor = float3(0.1, 0.1, 0.12);
float4 DiffuseColor = float4(1, 1, 1, 1);
float3 SpecularColor = float3(1, 1, 1);
float SpecularPower = 24;
int NumLights = 3;
float3 LightPositions[MAX_LIGHTS];
float3 LightColors[MAX_LIGHTS];
float LightRadii[MAX_LIGHTS];
texture DiffuseTexture;
texture NormalTexture;
sampler DiffuseSampler = sampler_state { Texture = <DiffuseTexture>; MinFilter = Linear; MagFilter = Linear; };
sampler NormalSampler = sampler_state { Texture = <NormalTexture>; MinFilter = Linear; MagFilter = Linear; };

struct VertexShaderInput {
    float4 Position : POSITION0;
    float3 Normal : NORMAL0;
    float3 Tangent : TANGENT0;
    float3 Binormal : BINORMAL0;
    float2 TexCoord : TEXCOORD0;
};
struct VertexShaderOutput {
    float4 Position : POSITION0;
    float2 TexCoord : TEXCOORD0;
    float3 WorldPosition : TEXCOORD1;
    float3 Normal : TEXCOORD2;
    float3 Tangent : TEXCOORD3;
    float3 Binormal : TEXCOORD4;
};

VertexShaderOutput VertexShaderFunction(VertexShaderInput input)
{
    VertexShaderOutput output;
    float4 worldPosition = mul(input.Position, World);
    output.Position = mul(worldPosition, ViewProjection);
    output.WorldPosition = worldPosition.xyz;
    output.Normal = mul(input.Normal, (float3x3)World);
    output.Tangent = mul(input.Tangent, (float3x3)World);
    output.Binormal = mul(input.Binormal, (float3x3)World);
    output.TexCoord = input.TexCoord;
    return output;
}

float3 PointLight(int i, VertexShaderOutput input, float3 diffuse)
{
    float3 worldPosition = input.WorldPosition;
    float3 bump = tex2D(NormalSampler, input.TexCoord).xyz * 2.0 - 1.0;
    float3x3 tangentToWorld = float3x3(normalize(input.Tangent), normalize(input.Binormal), normalize(input.Normal));
    float3 N = normalize(mul(bump, tangentToWorld));
    float3 V = normalize(CameraPosition - worldPosition);
    float fresnel = pow(1.0 - saturate(dot(N, V)), 5.0);
    float3 lightVector = LightPositions[i] - worldPosition;
    float distance = length(lightVector);
    float3 L = normalize(lightVector);
    float attenuation = saturate(1.0 - distance / LightRadii[i]);
    attenuation *= attenuation;
    attenuation *= 1.0 / (1.0 + 0.05 * distance + 0.01 * distance * distance);
    float NdotL = saturate(dot(N, L));
    float3 H = normalize(L + V);
    float NdotH = saturate(dot(N, H));
    float3 R = reflect(-L, N);
    float RdotV = saturate(dot(R, V));
    float specular = pow(NdotH, SpecularPower) * 0.5 + pow(RdotV, SpecularPower) * 0.5;
    if (NdotL <= 0) specular = 0;
    float3 diffuseTerm = diffuse * LightColors[i] * NdotL;
    float3 specularTerm = lerp(SpecularColor, 1.0, fresnel) * LightColors[i] * specular;
    return (diffuseTerm + specularTerm) * attenuation;
}

float4 PixelShaderFunction(VertexShaderOutput input) : COLOR0
{
    float4 texel = tex2D(DiffuseSampler, input.TexCoord);
    float3 diffuse = texel.rgb * DiffuseColor.rgb;
    float3 color = AmbientColor * diffuse;
    for (int i = 0; i < NumLights; i++)
    {
        color += PointLight(i, input, diffuse);
    }
    return float4(color, texel.a * DiffuseColor.a);
}

technique PointLights
{
    pass Pass1
    {
        VertexShader = compile vs_3_0 VertexShaderFunction();
        PixelShader = compile ps_3_0 PixelShaderFunction();
    }
}
)";

// Phong lighting from a normal map in tangent space, one directional light.
inline const char* kNormalMappedPhong = R"(
float4x4 WorldViewProjection : WORLDVIEWPROJECTION;
float4x4 World : WORLD;
float3 LightDirection = float3(0.5, -1, 0.25);
float3 EyePosition;
float4 AmbientColor = float4(0.15, 0.15, 0.2, 1);
float4 DiffuseColor = float4(1, 0.95, 0.9, 1);
float4 SpecularColor = float4(1, 1, 1, 1);
float Shininess = 32;
float BumpScale = 1;
texture ColorMap;
texture NormalMap;
sampler2D ColorSampler = sampler_state { Texture = <ColorMap>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
sampler2D NormalSampler = sampler_state { Texture = <NormalMap>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };

struct VS_INPUT {
    float4 Position : POSITION;
    float2 Tex : TEXCOORD0;
    float3 Normal : NORMAL;
    float3 Tangent : TANGENT;
    float3 Binormal : BINORMAL;
};
struct VS_OUTPUT {
    float4 Position : POSITION;
    float2 Tex : TEXCOORD0;
    float3 Light : TEXCOORD1;
    float3 View : TEXCOORD2;
};

VS_OUTPUT VS(VS_INPUT In)
{
    VS_OUTPUT Out;
    Out.Position = mul(In.Position, WorldViewProjection);
    float3x3 worldToTangent = float3x3(mul(In.Tangent, (float3x3)World), mul(In.Binormal, (float3x3)World),
                                       mul(In.Normal, (float3x3)World));
    float3 worldPos = mul(In.Position, World).xyz;
    Out.Light = mul(worldToTangent, -LightDirection);
    Out.View = mul(worldToTangent, EyePosition - worldPos);
    Out.Tex = In.Tex;
    return Out;
}

float4 PS(VS_OUTPUT In) : COLOR
{
    float4 color = tex2D(ColorSampler, In.Tex);
    float3 normal = tex2D(NormalSampler, In.Tex).xyz * 2.0 - 1.0;
    normal.xy *= BumpScale;
    normal = normalize(normal);
    float3 light = normalize(In.Light);
    float3 view = normalize(In.View);
    float diffuse = saturate(dot(normal, light));
    float3 reflection = normalize(2.0 * diffuse * normal - light);
    float specular = pow(saturate(dot(reflection, view)), Shininess);
    float shadow = saturate(4.0 * diffuse);
    float4 lit = AmbientColor * color + shadow * (DiffuseColor * color * diffuse + SpecularColor * specular);
    return float4(lit.rgb, color.a);
}

technique NormalMapping
{
    pass P0
    {
        VertexShader = compile vs_2_0 VS();
        PixelShader = compile ps_2_0 PS();
    }
}
)";

// Four-bone skinning of position, normal and tangent, lit per vertex.
inline const char* kSkinning = R"(
#define MAX_BONES 26
float4x3 Bones[MAX_BONES];
float4x4 ViewProjection;
float3 LightDirection = float3(0, -1, 0);
float4 LightColor = float4(1, 1, 1, 1);
float4 AmbientLight = float4(0.2, 0.2, 0.2, 1);

struct VSIn {
    float4 Position : POSITION0;
    float3 Normal : NORMAL0;
    float3 Tangent : TANGENT0;
    float2 TexCoord : TEXCOORD0;
    float4 BoneIndices : BLENDINDICES0;
    float4 BoneWeights : BLENDWEIGHT0;
};
struct VSOut {
    float4 Position : POSITION0;
    float2 TexCoord : TEXCOORD0;
    float4 Color : COLOR0;
    float3 Tangent : TEXCOORD1;
};

float4x3 Blend(float4 indices, float4 weights)
{
    float4x3 skin = Bones[indices.x] * weights.x;
    skin += Bones[indices.y] * weights.y;
    skin += Bones[indices.z] * weights.z;
    skin += Bones[indices.w] * (1.0 - weights.x - weights.y - weights.z);
    return skin;
}

VSOut SkinVS(VSIn input)
{
    VSOut output;
    float4x3 skin = Blend(input.BoneIndices, input.BoneWeights);
    float3 position = mul(input.Position, skin);
    float3 normal = normalize(mul(input.Normal, (float3x3)skin));
    float3 tangent = normalize(mul(input.Tangent, (float3x3)skin));
    output.Position = mul(float4(position, 1.0), ViewProjection);
    float ndotl = saturate(dot(normal, -LightDirection));
    output.Color = float4(AmbientLight.rgb + LightColor.rgb * ndotl, 1.0);
    output.TexCoord = input.TexCoord;
    output.Tangent = tangent;
    return output;
}

float4 SkinPS(VSOut input) : COLOR0 { return input.Color; }

technique Skinned
{
    pass P0
    {
        VertexShader = compile vs_2_0 SkinVS();
        PixelShader = compile ps_2_0 SkinPS();
    }
}
)";

// A forward pass lit by the sun through a shadow map, its 5 x 5 taps of
// percentage-closer filtering unrolled (each read at level 0), and by eleven
// point lights over uniform arrays, a function per light that normalizes the
// bumped normal and the view again; fog by distance. NUM_LIGHTS may be
// defined beforehand.
inline const char* kShadowedForward = R"(
#ifndef NUM_LIGHTS
#define NUM_LIGHTS 11
#endif
float4x4 WorldViewProjection;
float4x4 World;
float4x4 ShadowTransform;
float3 EyePosition;
float3 SunDirection = float3(0.3, -0.8, 0.5);
float3 SunColor = float3(1.0, 0.95, 0.85);
float3 AmbientSky = float3(0.25, 0.3, 0.4);
float3 AmbientGround = float3(0.1, 0.08, 0.05);
float ShadowBias = 0.0015;
float2 ShadowTexelSize = float2(1.0 / 1024, 1.0 / 1024);
float3 PointPositions[NUM_LIGHTS];
float4 PointColors[NUM_LIGHTS];
float PointRanges[NUM_LIGHTS];
float Glossiness = 40;
float SpecularLevel = 0.6;
float3 FogColor = float3(0.6, 0.65, 0.7);
float FogStart = 20;
float FogEnd = 200;
texture AlbedoMap;
texture NormalMap;
texture ShadowMap;
sampler2D AlbedoSampler = sampler_state { Texture = <AlbedoMap>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
sampler2D NormalSampler = sampler_state { Texture = <NormalMap>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
sampler2D ShadowSampler = sampler_state { Texture = <ShadowMap>; MinFilter = Point; MagFilter = Point; AddressU = Clamp; AddressV = Clamp; };

struct VSIn {
    float4 Position : POSITION0;
    float3 Normal : NORMAL0;
    float3 Tangent : TANGENT0;
    float2 UV : TEXCOORD0;
};
struct VSOut {
    float4 Position : POSITION0;
    float2 UV : TEXCOORD0;
    float3 WorldPos : TEXCOORD1;
    float3 Normal : TEXCOORD2;
    float3 Tangent : TEXCOORD3;
};

VSOut MainVS(VSIn input)
{
    VSOut output;
    output.Position = mul(input.Position, WorldViewProjection);
    output.WorldPos = mul(input.Position, World).xyz;
    output.Normal = mul(input.Normal, (float3x3)World);
    output.Tangent = mul(input.Tangent, (float3x3)World);
    output.UV = input.UV;
    return output;
}

float3 SurfaceNormal(VSOut input)
{
    float3 n = normalize(input.Normal);
    float3 t = normalize(input.Tangent - dot(input.Tangent, n) * n);
    float3 b = cross(n, t);
    float3 bump = tex2D(NormalSampler, input.UV).xyz * 2 - 1;
    return normalize(bump.x * t + bump.y * b + bump.z * n);
}

float SunShadow(float3 worldPos)
{
    float4 shadowPos = mul(float4(worldPos, 1), ShadowTransform);
    float2 uv = shadowPos.xy / shadowPos.w * float2(0.5, -0.5) + 0.5;
    float depth = shadowPos.z / shadowPos.w - ShadowBias;
    float lit = 0;
    for (int y = -2; y <= 2; y++)
    {
        for (int x = -2; x <= 2; x++)
        {
            float2 tap = uv + float2(x, y) * ShadowTexelSize;
            float stored = tex2Dlod(ShadowSampler, float4(tap, 0, 0)).r;
            lit += stored < depth ? 0.0 : 1.0;
        }
    }
    return lit / 25.0;
}

float3 PointLight(int i, VSOut input, float3 albedo)
{
    float3 N = SurfaceNormal(input);
    float3 V = normalize(EyePosition - input.WorldPos);
    float3 toLight = PointPositions[i] - input.WorldPos;
    float distanceSq = dot(toLight, toLight);
    float3 L = toLight * rsqrt(distanceSq);
    float falloff = saturate(1 - distanceSq / (PointRanges[i] * PointRanges[i]));
    falloff = falloff * falloff / (1 + distanceSq);
    float NdotL = saturate(dot(N, L));
    float3 H = normalize(L + V);
    float NdotH = saturate(dot(N, H));
    float specular = pow(NdotH, Glossiness) * SpecularLevel * (Glossiness + 8) / 25.13274;
    float3 light = PointColors[i].rgb * PointColors[i].a * falloff;
    return light * NdotL * (albedo + specular);
}

float4 MainPS(VSOut input) : COLOR0
{
    float4 albedo = tex2D(AlbedoSampler, input.UV);
    float3 N = SurfaceNormal(input);
    float3 V = normalize(EyePosition - input.WorldPos);
    float3 L = normalize(-SunDirection);
    float3 H = normalize(L + V);
    float NdotL = saturate(dot(N, L));
    float NdotH = saturate(dot(N, H));
    float shadow = SunShadow(input.WorldPos);
    float3 color = lerp(AmbientGround, AmbientSky, N.y * 0.5 + 0.5) * albedo.rgb;
    float sunSpecular = pow(NdotH, Glossiness) * SpecularLevel * (Glossiness + 8) / 25.13274;
    color += SunColor * NdotL * shadow * (albedo.rgb + sunSpecular);
    for (int i = 0; i < NUM_LIGHTS; i++)
        color += PointLight(i, input, albedo.rgb);
    float distance = length(EyePosition - input.WorldPos);
    float fog = saturate((distance - FogStart) / (FogEnd - FogStart));
    color = lerp(color, FogColor, fog);
    return float4(color, albedo.a);
}

technique ShadowedForward
{
    pass P0
    {
        VertexShader = compile vs_3_0 MainVS();
        PixelShader = compile ps_3_0 MainPS();
    }
}
)";

// Relief mapping: a linear search of 24 steps along the view ray through a
// height map with a detail map over it (two reads a step, with the pixel's
// gradients), six steps of binary refinement, a soft self-shadow march of
// eight steps towards the light and a normal from four more reads; the
// search's step counts may be defined beforehand.
inline const char* kReliefMapping = R"(
#ifndef LINEAR_STEPS
#define LINEAR_STEPS 24
#endif
#ifndef REFINE_STEPS
#define REFINE_STEPS 6
#endif
#ifndef SHADOW_STEPS
#define SHADOW_STEPS 8
#endif
float4x4 WorldViewProjection;
float4x4 World;
float3 EyePosition;
float3 LightPosition;
float3 LightColor = float3(1, 0.9, 0.8);
float3 AmbientColor = float3(0.2, 0.2, 0.25);
float HeightScale = 0.06;
float DetailScale = 4;
float DetailWeight = 0.25;
float ShadowSoftness = 6;
float SpecularPower = 48;
texture ColorMap;
texture ReliefMap;
texture DetailMap;
sampler2D ColorSampler = sampler_state { Texture = <ColorMap>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
sampler2D ReliefSampler = sampler_state { Texture = <ReliefMap>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };
sampler2D DetailSampler = sampler_state { Texture = <DetailMap>; MinFilter = Linear; MagFilter = Linear; MipFilter = Linear; };

struct VSIn {
    float4 Position : POSITION0;
    float3 Normal : NORMAL0;
    float3 Tangent : TANGENT0;
    float3 Binormal : BINORMAL0;
    float2 UV : TEXCOORD0;
};
struct VSOut {
    float4 Position : POSITION0;
    float2 UV : TEXCOORD0;
    float3 ViewTS : TEXCOORD1;
    float3 LightTS : TEXCOORD2;
    float3 WorldPos : TEXCOORD3;
};

VSOut ReliefVS(VSIn input)
{
    VSOut output;
    output.Position = mul(input.Position, WorldViewProjection);
    float3 worldPos = mul(input.Position, World).xyz;
    float3x3 toTangent = float3x3(mul(input.Tangent, (float3x3)World), mul(input.Binormal, (float3x3)World),
                                  mul(input.Normal, (float3x3)World));
    output.ViewTS = mul(toTangent, EyePosition - worldPos);
    output.LightTS = mul(toTangent, LightPosition - worldPos);
    output.WorldPos = worldPos;
    output.UV = input.UV;
    return output;
}

// Depth below the surface at uv: the relief map's height with a finer detail
// map over it, both read with the pixel's own gradients.
float DepthAt(float2 uv, float2 dx, float2 dy)
{
    float h = tex2Dgrad(ReliefSampler, uv, dx, dy).a;
    float d = tex2Dgrad(DetailSampler, uv * DetailScale, dx * DetailScale, dy * DetailScale).r;
    return 1 - saturate(h + (d - 0.5) * DetailWeight);
}

float4 ReliefPS(VSOut input) : COLOR0
{
    float2 dx = ddx(input.UV);
    float2 dy = ddy(input.UV);
    float3 V = normalize(input.ViewTS);
    float2 delta = -V.xy / V.z * HeightScale;
    float stepSize = 1.0 / LINEAR_STEPS;
    float depth = 0;
    float found = 0;
    float currentDepth = 0;
    for (int i = 0; i < LINEAR_STEPS; i++)
    {
        currentDepth += stepSize;
        float surface = DepthAt(input.UV + delta * currentDepth, dx, dy);
        if (found == 0 && surface <= currentDepth)
        {
            depth = currentDepth;
            found = 1;
        }
    }
    if (found == 0) depth = 1;
    float size = stepSize;
    for (int j = 0; j < REFINE_STEPS; j++)
    {
        size *= 0.5;
        float surface = DepthAt(input.UV + delta * depth, dx, dy);
        if (surface <= depth) depth -= size;
        else depth += size;
    }
    float2 uv = input.UV + delta * depth;

    float3 L = normalize(input.LightTS);
    float2 lightDelta = L.xy / L.z * HeightScale;
    float shadow = 1;
    for (int k = 1; k <= SHADOW_STEPS; k++)
    {
        float t = depth * k / SHADOW_STEPS;
        float surface = DepthAt(uv + lightDelta * t, dx, dy);
        float above = (depth - t) - surface;
        shadow = min(shadow, saturate(1 - above * ShadowSoftness * (SHADOW_STEPS - k + 1)));
    }

    float hl = DepthAt(uv - float2(1.0 / 512, 0), dx, dy);
    float hr = DepthAt(uv + float2(1.0 / 512, 0), dx, dy);
    float hd = DepthAt(uv - float2(0, 1.0 / 512), dx, dy);
    float hu = DepthAt(uv + float2(0, 1.0 / 512), dx, dy);
    float3 N = normalize(float3((hl - hr) * 8, (hd - hu) * 8, 1));
    float4 albedo = tex2Dgrad(ColorSampler, uv, dx, dy);
    float NdotL = saturate(dot(N, L));
    float3 H = normalize(L + V);
    float specular = pow(saturate(dot(N, H)), SpecularPower) * (NdotL > 0);
    float3 toLight = LightPosition - input.WorldPos;
    float attenuation = 1 / (1 + dot(toLight, toLight) * 0.002);
    float3 color = albedo.rgb * AmbientColor + (albedo.rgb * NdotL + specular) * LightColor * shadow * attenuation;
    return float4(color, albedo.a);
}

technique Relief
{
    pass P0
    {
        VertexShader = compile vs_3_0 ReliefVS();
        PixelShader = compile ps_3_0 ReliefPS();
    }
}
)";

// A deferred lighting pass over a G-buffer: the position rebuilt from depth,
// a two-channel normal decoded, the sun and seven point lights each shaded by
// a microfacet BRDF (GGX distribution, Smith visibility, Schlick Fresnel) and
// a Lambert term, hemisphere ambient, height fog and tone mapping.
// NUM_LIGHTS may be defined beforehand.
inline const char* kDeferredLighting = R"(
#ifndef NUM_LIGHTS
#define NUM_LIGHTS 7
#endif
float4x4 InverseViewProjection;
float3 CameraPosition;
float2 ViewportSize = float2(1024, 768);
float3 LightPositions[NUM_LIGHTS];
float4 LightColors[NUM_LIGHTS];
float LightRadii[NUM_LIGHTS];
float3 SunDirection = float3(-0.4, -0.85, 0.3);
float3 SunColor = float3(1.0, 0.96, 0.9);
float3 SkyColor = float3(0.35, 0.45, 0.6);
float3 GroundColor = float3(0.15, 0.12, 0.1);
float3 FogColor = float3(0.55, 0.6, 0.7);
float FogDensity = 0.012;
float FogHeightFalloff = 0.08;
float FogBaseHeight = 0;
float Exposure = 1.2;
texture AlbedoBuffer;
texture NormalBuffer;
texture DepthBuffer;
texture MaterialBuffer;
sampler2D AlbedoSampler = sampler_state { Texture = <AlbedoBuffer>; MinFilter = Point; MagFilter = Point; };
sampler2D NormalSampler = sampler_state { Texture = <NormalBuffer>; MinFilter = Point; MagFilter = Point; };
sampler2D DepthSampler = sampler_state { Texture = <DepthBuffer>; MinFilter = Point; MagFilter = Point; };
sampler2D MaterialSampler = sampler_state { Texture = <MaterialBuffer>; MinFilter = Point; MagFilter = Point; };

struct VSOut {
    float4 Position : POSITION0;
    float2 UV : TEXCOORD0;
    float2 ScreenPos : TEXCOORD1;
};

VSOut QuadVS(float4 position : POSITION0, float2 uv : TEXCOORD0)
{
    VSOut output;
    output.Position = position;
    output.UV = uv + 0.5 / ViewportSize;
    output.ScreenPos = position.xy;
    return output;
}

struct Surface {
    float3 albedo;
    float3 normal;
    float3 position;
    float roughness;
    float metalness;
    float occlusion;
};

float3 DecodeNormal(float2 enc)
{
    float2 fenc = enc * 4 - 2;
    float f = dot(fenc, fenc);
    float g = sqrt(1 - f / 4);
    return float3(fenc * g, 1 - f / 2);
}

Surface ReadSurface(VSOut input)
{
    Surface s;
    float4 albedo = tex2D(AlbedoSampler, input.UV);
    float4 encoded = tex2D(NormalSampler, input.UV);
    float depth = tex2D(DepthSampler, input.UV).r;
    float4 material = tex2D(MaterialSampler, input.UV);
    float4 clip = float4(input.ScreenPos, depth, 1);
    float4 world = mul(clip, InverseViewProjection);
    s.position = world.xyz / world.w;
    s.normal = normalize(DecodeNormal(encoded.xy));
    s.albedo = albedo.rgb;
    s.roughness = max(material.r, 0.04);
    s.metalness = material.g;
    s.occlusion = material.b;
    return s;
}

float Distribution(float NdotH, float roughness)
{
    float a = roughness * roughness;
    float a2 = a * a;
    float d = NdotH * NdotH * (a2 - 1) + 1;
    return a2 / (3.14159265 * d * d);
}

float Visibility(float NdotL, float NdotV, float roughness)
{
    float k = (roughness + 1) * (roughness + 1) / 8;
    float gl = NdotL / (NdotL * (1 - k) + k);
    float gv = NdotV / (NdotV * (1 - k) + k);
    return gl * gv;
}

float3 Fresnel(float VdotH, float3 f0)
{
    return f0 + (1 - f0) * pow(1 - VdotH, 5);
}

float3 Shade(Surface s, float3 L, float3 radiance)
{
    float3 V = normalize(CameraPosition - s.position);
    float3 H = normalize(L + V);
    float NdotL = saturate(dot(s.normal, L));
    float NdotV = max(dot(s.normal, V), 0.0001);
    float NdotH = saturate(dot(s.normal, H));
    float VdotH = saturate(dot(V, H));
    float3 f0 = lerp(float3(0.04, 0.04, 0.04), s.albedo, s.metalness);
    float3 F = Fresnel(VdotH, f0);
    float D = Distribution(NdotH, s.roughness);
    float G = Visibility(NdotL, NdotV, s.roughness);
    float3 specular = D * G * F / (4 * NdotL * NdotV + 0.001);
    float3 kd = (1 - F) * (1 - s.metalness);
    float3 diffuse = kd * s.albedo / 3.14159265;
    return (diffuse + specular) * radiance * NdotL;
}

float4 LightingPS(VSOut input) : COLOR0
{
    Surface s = ReadSurface(input);
    float3 color = Shade(s, normalize(-SunDirection), SunColor);
    for (int i = 0; i < NUM_LIGHTS; i++)
    {
        float3 toLight = LightPositions[i] - s.position;
        float distance = length(toLight);
        float falloff = saturate(1 - pow(distance / LightRadii[i], 4));
        falloff = falloff * falloff / (distance * distance + 1);
        color += Shade(s, toLight / distance, LightColors[i].rgb * LightColors[i].a * falloff);
    }
    float3 ambient = lerp(GroundColor, SkyColor, s.normal.y * 0.5 + 0.5) * s.albedo * s.occlusion;
    color += ambient;
    float3 toCamera = CameraPosition - s.position;
    float viewDistance = length(toCamera);
    float heightTerm = exp(-FogHeightFalloff * (s.position.y - FogBaseHeight));
    float fogAmount = 1 - exp(-FogDensity * viewDistance * heightTerm);
    color = lerp(color, FogColor, saturate(fogAmount));
    color *= Exposure;
    color = color / (1 + color);
    return float4(pow(color, 1 / 2.2), 1);
}

technique DeferredLighting
{
    pass P0
    {
        VertexShader = compile vs_3_0 QuadVS();
        PixelShader = compile ps_3_0 LightingPS();
    }
}
)";

} // namespace mvtest
