#define MAX_LIGHTS 3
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
