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

LightOut DirectionalPS(LightVSOut i) {
    LightSurface s = ReadLightSurface(i.clip);
    float3 l = -normalize(LightDirection);
    float nl = dot(s.normal, l);
    float shadow = Shadow2D(s.world);
    float3 diffuse = LightColor.rgb * saturate(nl) * shadow + LightBackColor.rgb * saturate(-nl);
    return Accumulate(diffuse, LightColor.rgb * Highlight(s, l) * shadow);
}

technique DirectionalLight < int RenderMode = RM_DEFERREDLIGHTING; int TransformMode = TM_STATIC; string VertexDecl = "position0 float3"; > {
    pass P0 {
        VertexShader = compile vs_2_0 QuadVS();
        PixelShader = LIGHT_PS DirectionalPS();
        LIGHT_PASS_STATES
    }
}

PLAIN_TECHNIQUE(DirectionalLightPlain, QuadVS)
