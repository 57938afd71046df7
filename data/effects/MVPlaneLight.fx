// A plane light of the deferred lighting, drawn over its box volume: a
// rectangle in the light's z = 0 plane shining along A, the +z axis of its
// world matrix, into the box |x| <= LightDimensions.x, |y| <= LightDimensions.y,
// 0 <= z <= LightDimensions.z. For the surface point P (see MVLight.fxh) at
// p = (x, y, z) in the light's own unscaled frame, with normal N:
//   fade(a) = saturate((LightDimensions.a - |p.a|) / max(LightDimensions.a - LightFalloffVec.a, 0.0001))
//             for a = x, y, z, and 0 where z < 0
//   globe   = Use_Globe ? texCUBE(Tex_Globe, p).rgb : 1
//   shadow  = the 2D map's shadow (MVLight.fxh) of P
//   f       = LightIntensity * fade(x) * fade(y) * fade(z) * globe * shadow
//   diffuse = (LightColor.rgb * saturate(dot(N, -A)) + LightBackColor.rgb * saturate(dot(N, A))) * f
//   specular = LightColor.rgb * f * Highlight(-A) (MVLight.fxh; 0 in the ps_2_0 build)
#include "MVLight.fxh"

float3 LightDimensions = float3(1, 1, 1);
float3 LightFalloffVec = float3(0.9, 0.9, 0.9);
float4 LightColor : Diffuse = float4(1, 1, 1, 1);
float4 LightBackColor : Diffuse = float4(0, 0, 0, 1);
float LightIntensity = 1;
int Use_Globe = 0;
textureCUBE Tex_Globe;
samplerCUBE GlobeSampler = sampler_state { Texture = <Tex_Globe>; MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR; };

struct PlaneVSOut {
    float4 pos : POSITION;
    float4 clip : TEXCOORD0;
    float4 slopes : TEXCOORD1; // the fade slopes along x, y and z, the shadow slope
    float3 axis : TEXCOORD2;   // A
};

PlaneVSOut PlaneVS(float3 p : POSITION) {
    LightVSOut v = VolumeVS(p);
    PlaneVSOut o;
    o.pos = v.pos;
    o.clip = v.clip;
    o.slopes = float4(1 / max(LightDimensions - LightFalloffVec, 0.0001), ShadowSlope());
    o.axis = normalize(Light2World[2].xyz);
    return o;
}

LightOut PlanePS(PlaneVSOut i) {
    LightSurface s = ReadLightSurface(i.clip);
    float3 p = s.local / LightInvScale;
    float3 fade = saturate((LightDimensions - float3(abs(p.xy), p.z)) * i.slopes.xyz) * (p.z >= 0);
    float3 globe = lerp(float3(1, 1, 1), texCUBE(GlobeSampler, p).rgb, Use_Globe);
    float3 f = LightIntensity * fade.x * fade.y * fade.z * globe * Shadow2D(s.world, i.slopes.w);
    float facing = dot(s.normal, -i.axis);
    float3 diffuse = (LightColor.rgb * saturate(facing) + LightBackColor.rgb * saturate(-facing)) * f;
    return Accumulate(diffuse, LightColor.rgb * f * Highlight(s, -i.axis));
}

technique PlaneLight < int RenderMode = RM_DEFERREDLIGHTING; int TransformMode = TM_STATIC; string VertexDecl = "position0 float3"; > {
    pass P0 {
        VertexShader = compile vs_2_0 PlaneVS();
        PixelShader = LIGHT_PS PlanePS();
        LIGHT_VOLUME_STATES
    }
}

PLAIN_TECHNIQUE(PlaneLightPlain, VolumeVS)
