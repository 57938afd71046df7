// Full-screen passes: a quad already in clip space (x, y, z), a colour and
// one coordinate pair, the coordinates moved by half a texel so that reads
// land on texel centres.
#ifndef LUM_SCREEN_QUAD_FXH
#define LUM_SCREEN_QUAD_FXH

float2 HalfPixelSize : HalfPixelSize = float2(0, 0);

struct ScreenQuadOut {
    float4 pos : POSITION;
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};

ScreenQuadOut ScreenQuadVS(float3 p : POSITION, float4 color : COLOR0, float2 uv : TEXCOORD0) {
    ScreenQuadOut o;
    o.pos = float4(p, 1);
    o.color = color;
    o.uv = uv + HalfPixelSize;
    return o;
}

#define SCREEN_QUAD_DECL "position0 float3 diffuse d3dcolor tex0 float2"

#define SCREEN_QUAD_STATES \
    ZEnable = FALSE; \
    ZWriteEnable = FALSE; \
    CullMode = NONE; \
    Lighting = FALSE; \
    FogEnable = FALSE; \
    AlphaTestEnable = FALSE; \
    AlphaBlendEnable = FALSE; \
    StencilEnable = FALSE; \
    ColorWriteEnable = 15;

#endif
