// An untextured, unlit material for debugging geometry such as the body
// container's node boxes: emissive plus diffuse. The second technique draws
// up to 25 copies of a mesh at once, each vertex naming its copy's matrix
// by its single-float texture coordinate.
#include "LumShared.fxh"

string Phase = "Opaque";

float4x4 gWorldMatrix : World;
float4x4 gWorldMatrixArray[25] : WorldArray;
float4 MatDiffuse = float4(0, 0, 0, 1);
float4 MatAmbient = float4(0, 0, 0, 1);
float4 MatEmissive = float4(0, 0, 0, 1);

float4 StaticVS(float3 p : POSITION) : POSITION {
    return mul(float4(mul(float4(p, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
}

float4 InstancedVS(float3 p : POSITION, float k : TEXCOORD1) : POSITION {
    return mul(float4(mul(float4(p, 1), gWorldMatrixArray[(int)k]).xyz, 1), gViewProjectionMatrix);
}

float4 MaterialPS() : COLOR {
    return float4(saturate(MatDiffuse.rgb + MatEmissive.rgb), MatDiffuse.a);
}

technique MaterialNoMapStatic <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3";
> {
    pass P0 {
        VertexShader = compile vs_2_0 StaticVS();
        PixelShader = compile ps_2_0 MaterialPS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
}

technique MaterialNoMapInstanced <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    int TechniqueMode = 1;
    string VertexDecl = "position0 float3 tex1 float1";
> {
    pass P0 {
        VertexShader = compile vs_2_0 InstancedVS();
        PixelShader = compile ps_2_0 MaterialPS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
}
