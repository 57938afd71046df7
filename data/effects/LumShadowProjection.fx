// Shadow volumes: every triangle of a shadow piece carries its face normal;
// vertices of faces turned away from the shadow light (the first directional
// light) are pushed along the light by gShadowDisplacement. Front faces
// count up and back faces down in the stencil buffer; nothing else is written.
#include "LumShared.fxh"
#include "LumLighting.fxh"
#include "LumSkinning.fxh"

string Phase = "Shadow";

float4x4 gWorldMatrix : World;

float4 Extrude(float3 worldPos, float3 worldNormal) {
    float3 toLight = -gDirLight[0].Direction;
    float away = dot(worldNormal, toLight) < 0;
    float3 p = worldPos - toLight * (away * gShadowDisplacement);
    return mul(float4(p, 1), gViewProjectionMatrix);
}

float4 StaticVS(float3 p : POSITION, float3 n : NORMAL) : POSITION {
    return Extrude(mul(float4(p, 1), gWorldMatrix).xyz, mul(n, (float3x3)gWorldMatrix));
}

float4 SkinnedVS(float3 p : POSITION, float4 weights : BLENDWEIGHT, float4 indices : BLENDINDICES,
                 float3 n : NORMAL) : POSITION {
    return Extrude(LumSkinPosition(p, weights, indices), LumSkinNormal(n, weights, indices));
}

float4 VolumePS() : COLOR {
    return float4(0, 0, 0, 0);
}

#define SHADOW_VOLUME_STATES \
    ZEnable = TRUE; \
    ZWriteEnable = FALSE; \
    ZFunc = LESS; \
    ColorWriteEnable = 0; \
    AlphaBlendEnable = FALSE; \
    FogEnable = FALSE; \
    CullMode = NONE; \
    StencilEnable = TRUE; \
    TwoSidedStencilMode = TRUE; \
    StencilFunc = ALWAYS; \
    StencilPass = INCR; \
    StencilFail = KEEP; \
    StencilZFail = KEEP; \
    CCW_StencilFunc = ALWAYS; \
    CCW_StencilPass = DECR; \
    CCW_StencilFail = KEEP; \
    CCW_StencilZFail = KEEP; \
    StencilRef = 0; \
    StencilMask = 0xFFFFFFFF; \
    StencilWriteMask = 0xFFFFFFFF;

technique ShadowVolume_Static <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3";
> {
    pass P0 {
        VertexShader = compile vs_2_0 StaticVS();
        PixelShader = compile ps_2_0 VolumePS();
        SHADOW_VOLUME_STATES
    }
}

technique ShadowVolume_Skinned <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_SKINNING;
    string VertexDecl = "position0 float3 blendweight float4 blendindices ubyte4 normal0 float3";
> {
    pass P0 {
        VertexShader = compile vs_2_0 SkinnedVS();
        PixelShader = compile ps_2_0 VolumePS();
        SHADOW_VOLUME_STATES
    }
}
