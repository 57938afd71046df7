// A hemispheric light of the deferred lighting, drawn over the whole view:
// surfaces facing up (+y) take TopColor, facing down BottomColor. For the
// surface point (see MVLight.fxh) with normal N:
//   diffuse  = lerp(BottomColor.rgb, TopColor.rgb, N.y * 0.5 + 0.5)
//   specular = 0
#include "MVLight.fxh"

float4 TopColor : Diffuse = float4(0, 0, 0, 1);
float4 BottomColor : Diffuse = float4(0, 0, 0, 1);

LightOut HemisphericPS(LightVSOut i) {
    LightSurface s = ReadLightSurface(i.clip);
    return Accumulate(lerp(BottomColor.rgb, TopColor.rgb, s.normal.y * 0.5 + 0.5), float3(0, 0, 0));
}

technique HemisphericLight < int RenderMode = RM_DEFERREDLIGHTING; int TransformMode = TM_STATIC; string VertexDecl = "position0 float3"; > {
    pass P0 {
        VertexShader = compile vs_2_0 QuadVS();
        PixelShader = LIGHT_PS HemisphericPS();
        LIGHT_QUAD_STATES
    }
}

PLAIN_TECHNIQUE(HemisphericLightPlain, QuadVS)
