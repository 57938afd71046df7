// The default effect of every widget: the vertex colour times the primary
// texture (images, glyph pages, view textures).
#include "LumUI.fxh"

texture UIPrimaryTexture;
texture UIMap0;
texture UIMap1;
float4 UIMapExtents0 = float4(0, 0, 1, 1);
float4 UIMapExtents1 = float4(0, 0, 1, 1);

sampler2D UIPrimarySampler = sampler_state {
    Texture = <UIPrimaryTexture>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = NONE;
    AddressU = CLAMP; AddressV = CLAMP;
};

float4 UIDefaultPixelShader(float4 color : COLOR0, float2 uv0 : TEXCOORD0) : COLOR {
    return color * tex2D(UIPrimarySampler, uv0);
}

technique UIDefault <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 diffuse d3dcolor tex0 float2 tex1 float2";
> {
    pass P0 {
        VertexShader = compile vs_2_0 UIVertexShader();
        PixelShader = compile ps_2_0 UIDefaultPixelShader();
        UI_PASS_STATES
    }
}
