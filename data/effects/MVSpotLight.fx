// A spot light of the deferred lighting, drawn over its cone volume. The
// light shines along A, the +z axis of its world matrix. For the surface
// point P (see MVLight.fxh), with d its distance from the light's position
// Lp, N its normal and L = (Lp - P) / d:
//   fade     = saturate((LightRange - d) / max(LightRange - LightFalloff, 0.0001))
//   cone     = saturate((dot(-L, A) - LightCosPenumbra) / max(LightCosCone - LightCosPenumbra, 0.0001))
//   globe    = Use_Globe ? tex2D(Tex_Globe, (0.5, 0.5) + (x / z, -y / z) * LightProjDistance).rgb : 1,
//              (x, y, z) being P's offset from the light in its own unscaled frame
//   shadow   = the 2D map's shadow (MVLight.fxh) of P
//   light    = LightColor.rgb * LightIntensity * fade * cone * globe * shadow
//   diffuse  = light * saturate(dot(N, L))
//   specular = light * Highlight(L) (MVLight.fxh; 0 in the ps_2_0 build)
#include "MVLight.fxh"

float LightRange = 10;
float LightFalloff = 7.5;
float4 LightColor : Diffuse = float4(1, 1, 1, 1);
float LightIntensity = 1;
int Use_Globe = 0;
texture Tex_Globe;
sampler2D GlobeSampler = sampler_state { Texture = <Tex_Globe>; MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR; AddressU = CLAMP; AddressV = CLAMP; };
float LightCosCone = 0.9238795;
float LightCosPenumbra = 0.8660254;
float LightProjDistance = 0.8660254;

struct SpotVSOut {
    float4 pos : POSITION;
    float4 clip : TEXCOORD0;
    float4 slopes : TEXCOORD1; // fade, cone and shadow slopes, the globe's scale
    float3 axis : TEXCOORD2;   // A
};

SpotVSOut SpotVS(float3 p : POSITION) {
    LightVSOut v = VolumeVS(p);
    SpotVSOut o;
    o.pos = v.pos;
    o.clip = v.clip;
    // In the light's scaled frame x / z is the unscaled one's times
    // LightInvScale.z / LightInvScale.x.
    o.slopes = float4(1 / max(LightRange - LightFalloff, 0.0001), 1 / max(LightCosCone - LightCosPenumbra, 0.0001),
                      ShadowSlope(), LightProjDistance * LightInvScale.z / LightInvScale.x);
    o.axis = normalize(Light2World[2].xyz);
    return o;
}

LightOut SpotPS(SpotVSOut i) {
    LightSurface s = ReadLightSurface(i.clip);
    float3 toLight = Light2World[3].xyz - s.world;
    float inverse = rsqrt(max(dot(toLight, toLight), 0.00000001));
    float d = 1 / inverse;
    float3 l = toLight * inverse;
    float fade = saturate((LightRange - d) * i.slopes.x);
    float cone = saturate((dot(-l, i.axis) - LightCosPenumbra) * i.slopes.y);
    float2 uv = float2(0.5, 0.5) + float2(s.local.x, -s.local.y) * (i.slopes.w / max(s.local.z, 0.0001));
    float3 globe = lerp(float3(1, 1, 1), tex2D(GlobeSampler, uv).rgb, Use_Globe);
    float3 light = LightColor.rgb * LightIntensity * fade * cone * globe * Shadow2D(s.world, i.slopes.z);
    return Accumulate(light * saturate(dot(s.normal, l)), light * Highlight(s, l));
}

technique SpotLight < int RenderMode = RM_DEFERREDLIGHTING; int TransformMode = TM_STATIC; string VertexDecl = "position0 float3"; > {
    pass P0 {
        VertexShader = compile vs_2_0 SpotVS();
        PixelShader = LIGHT_PS SpotPS();
        LIGHT_VOLUME_STATES
    }
}

PLAIN_TECHNIQUE(SpotLightPlain, VolumeVS)
