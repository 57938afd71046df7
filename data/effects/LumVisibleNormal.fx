// Visible normals: each vertex twice, the copy with texture coordinate 1
// moved along the normal by LineLength, drawn as a line list.
#include "LumShared.fxh"

string Phase = "Opaque";

float4x4 gWorldMatrix : World;
float LineLength = 0.05;
float LineLengthMultiplier = 1.0;
float4 LineColor = float4(0.5, 1, 0.5, 1);

float4 NormalVS(float3 p : POSITION, float3 n : NORMAL, float t : TEXCOORD0) : POSITION {
    float3 wp = mul(float4(p, 1), gWorldMatrix).xyz;
    float3 wn = normalize(mul(n, (float3x3)gWorldMatrix));
    return mul(float4(wp + wn * (t * LineLength * LineLengthMultiplier), 1), gViewProjectionMatrix);
}

float4 NormalPS() : COLOR {
    return LineColor;
}

technique VisibleNormal <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3 tex0 float1";
> {
    pass P0 {
        VertexShader = compile vs_2_0 NormalVS();
        PixelShader = compile ps_2_0 NormalPS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
}
