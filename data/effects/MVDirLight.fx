// A directional light of the deferred lighting, drawn over the whole view.
// The light travels along LightDirection D (unit); for the surface point P
// (see MVLight.fxh) with normal N:
//   shadow   = the 2D map's shadow (MVLight.fxh) of P
//   diffuse  = LightColor.rgb * saturate(dot(N, -D)) * shadow + LightBackColor.rgb * saturate(dot(N, D))
//   specular = LightColor.rgb * Highlight(-D) * shadow (MVLight.fxh; 0 in the ps_2_0 build)
// The colours arrive as the light stores them (times the engine's colour
// scale); the light has no intensity of its own.
#include "MVLight.fxh"

float4 LightColor : Diffuse = float4(1, 1, 1, 1);
float4 LightBackColor : Diffuse = float4(0, 0, 0, 1);
float3 LightDirection = float3(0, 0, 1);

struct DirectionalVSOut {
    float4 pos : POSITION;
    float4 clip : TEXCOORD0;
    float4 light : TEXCOORD1; // -D and the shadow slope
};

DirectionalVSOut DirectionalVS(float3 p : POSITION) {
    LightVSOut v = QuadVS(p);
    DirectionalVSOut o;
    o.pos = v.pos;
    o.clip = v.clip;
    o.light = float4(-normalize(LightDirection), ShadowSlope());
    return o;
}

LightOut DirectionalPS(DirectionalVSOut i) {
    LightSurface s = ReadLightSurface(i.clip);
    float3 l = i.light.xyz;
    float nl = dot(s.normal, l);
    float shadow = Shadow2D(s.world, i.light.w);
    float3 diffuse = LightColor.rgb * saturate(nl) * shadow + LightBackColor.rgb * saturate(-nl);
    return Accumulate(diffuse, LightColor.rgb * Highlight(s, l) * shadow);
}

technique DirectionalLight < int RenderMode = RM_DEFERREDLIGHTING; int TransformMode = TM_STATIC; string VertexDecl = "position0 float3"; > {
    pass P0 {
        VertexShader = compile vs_2_0 DirectionalVS();
        PixelShader = LIGHT_PS DirectionalPS();
        LIGHT_QUAD_STATES
    }
}

PLAIN_TECHNIQUE(DirectionalLightPlain, QuadVS)
