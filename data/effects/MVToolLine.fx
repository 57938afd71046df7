// Lines in one colour, such as the terrain's leaf outlines: positions only,
// drawn over what is there without writing depth. The terrain's outlines
// select the third technique mode; the first serves every other piece.
#include "LumShared.fxh"

string Phase = "Opaque";

float4x4 gWorldMatrix : World;
float4 LineColor = float4(1, 1, 0, 1);

float4 LineVS(float3 p : POSITION) : POSITION {
    return mul(float4(mul(float4(p, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
}

float4 LinePS() : COLOR {
    return LineColor;
}

#define LINE_PASS \
    pass P0 { \
        VertexShader = compile vs_2_0 LineVS(); \
        PixelShader = compile ps_2_0 LinePS(); \
        ZEnable = TRUE; \
        ZWriteEnable = FALSE; \
        ZFunc = LESSEQUAL; \
        CullMode = NONE; \
        AlphaBlendEnable = FALSE; \
        FogEnable = FALSE; \
    }

technique ToolLine <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3";
> {
    LINE_PASS
}

technique ToolLineOutline <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    int TechniqueMode = 2;
    string VertexDecl = "position0 float3";
> {
    LINE_PASS
}
