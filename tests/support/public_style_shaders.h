#pragma once
// Shaders written the way public effect files write them, for the compiler's
// optimisation tests and the instruction-count report: a pixel shader
// summing up to eight point lights from uniform arrays (a loop to a count
// set at run time, a function per light repeating the work that is the same
// for every light), a normal-mapped Phong pixel shader and a four-bone
// skinning vertex shader. MAX_LIGHTS may be defined beforehand.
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

} // namespace mvtest
