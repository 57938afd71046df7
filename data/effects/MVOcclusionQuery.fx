// The boxes of the body container's occlusion queries: drawn after the
// opaque bodies, depth tested and never depth written, so each query counts
// the pixels of its box that would show. ColorWriteEnableVal 0 leaves the
// image untouched; 15 shows the boxes for debugging.
#include "LumShared.fxh"

string Phase = "Translucent";

float4x4 gWorldMatrix : World;
float4 MatDiffuse = float4(1, 0, 0, 1);
float4 MatAmbient = float4(0, 0, 0, 1);
float4 MatEmissive = float4(1, 0, 0, 1);
int ColorWriteEnableVal = 0;

float4 OcclusionVS(float3 p : POSITION) : POSITION {
    return mul(float4(mul(float4(p, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
}

float4 OcclusionPS() : COLOR {
    return float4(saturate(MatDiffuse.rgb + MatEmissive.rgb), MatDiffuse.a);
}

technique OcclusionQuery <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3";
> {
    pass P0 {
        VertexShader = compile vs_2_0 OcclusionVS();
        PixelShader = compile ps_2_0 OcclusionPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
        ColorWriteEnable = <ColorWriteEnableVal>;
    }
}
