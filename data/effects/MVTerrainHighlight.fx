// The tool terrain's cell highlight: a faint colour over the cell that tells
// how many texture layers it needs, drawn over the terrain already there.
#include "LumShared.fxh"

string Phase = "Translucent";

float4x4 gWorldMatrix : World;
float4 SolidMatDiffuse = float4(0.5, 0.5, 0.5, 0.2);
float4 SolidMatEmissive = float4(0.5, 0.5, 0.5, 0.2);

float4 HighlightVS(float3 p : POSITION) : POSITION {
    return mul(float4(mul(float4(p, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
}

float4 HighlightPS() : COLOR {
    return float4(saturate(SolidMatEmissive.rgb), SolidMatDiffuse.a);
}

technique TerrainCellHighlight <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3";
> {
    pass Solid {
        VertexShader = compile vs_2_0 HighlightVS();
        PixelShader = compile ps_2_0 HighlightPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
    }
}
