// Coloured rectangles of the user interface: the vertex colour alone.
#include "LumUI.fxh"

float4 UIColoredRectPixelShader(float4 color : COLOR0) : COLOR {
    return color;
}

technique UIColoredRect <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 diffuse d3dcolor tex0 float2 tex1 float2";
> {
    pass P0 {
        VertexShader = compile vs_2_0 UIVertexShader();
        PixelShader = compile ps_2_0 UIColoredRectPixelShader();
        UI_PASS_STATES
    }
}
