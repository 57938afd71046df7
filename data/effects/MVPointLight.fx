// A point light of the deferred lighting, drawn over its sphere volume.
// For the surface point P (see MVLight.fxh), with d its distance from the
// light's position Lp, N its normal and L = (Lp - P) / d:
//   fade     = saturate((LightRange - d) / max(LightRange - LightFalloff, 0.0001))
//   globe    = Use_Globe ? texCUBE(Tex_Globe, P in the light's frame).rgb : 1
//   shadow   = the cube map's shadow (MVLight.fxh) at the direction -L, own value d / far
//   light    = LightColor.rgb * LightIntensity * fade * globe * shadow
//   diffuse  = light * saturate(dot(N, L))
//   specular = light * Highlight(L) (MVLight.fxh; 0 in the ps_2_0 build)
// LightColor carries the engine's colour scale (its semantic marks it a colour).
#include "MVLight.fxh"

float LightRange = 1;
float LightFalloff = 0.75;
float4 LightColor : Diffuse = float4(1, 1, 1, 1);
float LightIntensity = 1;
int Use_Globe = 0;
textureCUBE Tex_Globe;
samplerCUBE GlobeSampler = sampler_state { Texture = <Tex_Globe>; MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR; };

struct PointVSOut {
    float4 pos : POSITION;
    float4 clip : TEXCOORD0;
    float2 slopes : TEXCOORD1; // fade and shadow slopes
};

PointVSOut PointVS(float3 p : POSITION) {
    LightVSOut v = VolumeVS(p);
    PointVSOut o;
    o.pos = v.pos;
    o.clip = v.clip;
    o.slopes = float2(1 / max(LightRange - LightFalloff, 0.0001), ShadowSlope());
    return o;
}

LightOut PointPS(PointVSOut i) {
    LightSurface s = ReadLightSurface(i.clip);
    float3 toLight = Light2World[3].xyz - s.world;
    float inverse = rsqrt(max(dot(toLight, toLight), 0.00000001));
    float d = 1 / inverse;
    float3 l = toLight * inverse;
    float fade = saturate((LightRange - d) * i.slopes.x);
    float3 globe = lerp(float3(1, 1, 1), texCUBE(GlobeSampler, s.local).rgb, Use_Globe);
    float shadow = Shadow(texCUBE(ShadowSamplerCube, -l).r, d / ShadowParams.z, i.slopes.y);
    float3 light = LightColor.rgb * LightIntensity * fade * globe * shadow;
    return Accumulate(light * saturate(dot(s.normal, l)), light * Highlight(s, l));
}

technique PointLight < int RenderMode = RM_DEFERREDLIGHTING; int TransformMode = TM_STATIC; string VertexDecl = "position0 float3"; > {
    pass P0 {
        VertexShader = compile vs_2_0 PointVS();
        PixelShader = LIGHT_PS PointPS();
        LIGHT_VOLUME_STATES
    }
}

PLAIN_TECHNIQUE(PointLightPlain, VolumeVS)
