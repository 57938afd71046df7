// The outline of a highlighted piece: the piece pushed out from its centre
// by OutlineThickness and drawn back faces only, in OutlineColor, so only
// the rim around the piece shows.
#include "LumShared.fxh"

string Phase = "Opaque";

float4x4 gWorldMatrix : World;
float4 OutlineCenter = float4(0, 0, 0, 1);
float OutlineThickness = 0.02;
float4 OutlineColor = float4(1, 0.8, 0, 1);

float4 OutlineVS(float3 p : POSITION) : POSITION {
    float3 away = p - OutlineCenter.xyz;
    float3 grown = p + away * (OutlineThickness / max(length(away), 0.0001));
    return mul(float4(mul(float4(grown, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
}

float4 OutlinePS() : COLOR {
    return OutlineColor;
}

technique ToolMaterialOutline <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3";
> {
    pass P0 {
        VertexShader = compile vs_2_0 OutlineVS();
        PixelShader = compile ps_2_0 OutlinePS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        CullMode = CW;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
}
