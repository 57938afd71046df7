// The tools' untextured material: emissive plus the diffuse colour (or the
// vertex colour when UseVertexColor is set), pulled towards the eye by
// DepthBias so lines drawn over a mesh stay in front of it.
#include "LumShared.fxh"

string Phase = "Opaque";

float4x4 gWorldMatrix : World;
float4 MatDiffuse = float4(1, 1, 1, 1);
float4 MatAmbient = float4(1, 1, 1, 1);
float4 MatSpecular = float4(0, 0, 0, 1);
float4 MatEmissive = float4(0, 0, 0, 1);
int UseVertexColor = 0;
float DepthBias = 0.0;
float GhostAlpha = 1.0;

struct ToolOut {
    float4 pos : POSITION;
    float4 color : COLOR0;
};

ToolOut ToolVS(float3 p : POSITION, float4 c : COLOR0) {
    ToolOut o;
    o.pos = mul(float4(mul(float4(p, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
    o.pos.z -= DepthBias * o.pos.w;
    float4 base = lerp(MatDiffuse, c, UseVertexColor);
    o.color = float4(saturate(base.rgb + MatEmissive.rgb), base.a);
    return o;
}

float4 ToolPS(float4 c : COLOR0) : COLOR {
    return c;
}

technique ToolMaterialNoMap <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3 diffuse d3dcolor";
> {
    pass P0 {
        VertexShader = compile vs_2_0 ToolVS();
        PixelShader = compile ps_2_0 ToolPS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        CullMode = CCW;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
}
