// User-interface vertices: window pixels (x, y), the negated drawing depth
// (z), a colour and two coordinate sets. The window's origin and depth and
// the target's scale come from the global effect.
#ifndef LUM_UI_FXH
#define LUM_UI_FXH
#include "LumShared.fxh"

string Phase = "UI";

struct UIVertexOut {
    float4 pos : POSITION;
    float4 color : COLOR0;
    float2 uv0 : TEXCOORD0;
    float2 uv1 : TEXCOORD1;
};

UIVertexOut UIVertexShader(float3 p : POSITION, float4 color : COLOR0, float2 uv0 : TEXCOORD0, float2 uv1 : TEXCOORD1) {
    UIVertexOut o;
    float3 w = p + WindowPosDepth.xyz;
    o.pos = float4(w.x * ViewSizeDepthScale.x - 1, w.y * ViewSizeDepthScale.y + 1,
                   saturate(w.z * ViewSizeDepthScale.z), 1);
    o.color = color;
    o.uv0 = uv0;
    o.uv1 = uv1;
    return o;
}

#define UI_PASS_STATES \
    ZEnable = FALSE; \
    ZWriteEnable = FALSE; \
    CullMode = NONE; \
    Lighting = FALSE; \
    FogEnable = FALSE; \
    AlphaTestEnable = FALSE; \
    AlphaBlendEnable = <AlphaBlend>; \
    SrcBlend = SRCALPHA; \
    DestBlend = INVSRCALPHA; \
    ColorWriteEnable = <WriteMask>;

#endif
