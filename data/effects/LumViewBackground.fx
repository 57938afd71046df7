// A view's background quad: pre-transformed corners with the clear colour,
// modulated by the background texture, behind everything (no depth, no
// stencil test).
// No shaders of its own; built with the vs_2_0/ps_2_0 effects (the compile
// step picks profiles by the names a source mentions).
texture DiffuseTexture;

technique Background <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "positiontl float4 diffuse d3dcolor tex0 float2";
> {
    pass P0 {
        VertexShader = NULL;
        PixelShader = NULL;
        ZEnable = FALSE;
        ZWriteEnable = FALSE;
        StencilEnable = FALSE;
        AlphaBlendEnable = FALSE;
        AlphaTestEnable = FALSE;
        Lighting = FALSE;
        FogEnable = FALSE;
        CullMode = NONE;
        Texture[0] = <DiffuseTexture>;
        MinFilter[0] = LINEAR;
        MagFilter[0] = LINEAR;
        MipFilter[0] = NONE;
        AddressU[0] = WRAP;
        AddressV[0] = WRAP;
        ColorOp[0] = MODULATE;
        ColorArg1[0] = TEXTURE;
        ColorArg2[0] = DIFFUSE;
        AlphaOp[0] = MODULATE;
        AlphaArg1[0] = TEXTURE;
        AlphaArg2[0] = DIFFUSE;
        ColorOp[1] = DISABLE;
        AlphaOp[1] = DISABLE;
    }
}
