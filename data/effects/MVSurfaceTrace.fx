// Textured geometry whose blend the piece chooses: the blob shadows. The
// integers SrcBlend and DestBlend are the Direct3D blend factors of the pass
// (the blobs set 1, zero, and 3, source colour: the frame behind is
// multiplied by the texture). The rule: the source is the texture's colour
// at the vertex coordinates; the pixel becomes source x SrcBlend + frame x
// DestBlend. No light, no fog, no depth writes, both faces drawn.
#include "LumShared.fxh"

string Phase = "Translucent";

float4x4 gWorldMatrix : World;
int SrcBlend = 5;
int DestBlend = 6;
texture2D DiffuseTexture;
sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseTexture>;
    AddressU = CLAMP;
    AddressV = CLAMP;
    MinFilter = LINEAR;
    MagFilter = LINEAR;
    MipFilter = NONE;
};

struct TraceOut {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
};

TraceOut TraceVS(float3 p : POSITION, float2 uv : TEXCOORD0) {
    TraceOut o;
    float3 wp = mul(float4(p, 1), gWorldMatrix).xyz;
    o.position = mul(float4(wp, 1), gViewProjectionMatrix);
    o.uv = uv;
    return o;
}

float4 TracePS(float2 uv : TEXCOORD0) : COLOR {
    return tex2D(DiffuseSampler, uv);
}

technique SurfaceTrace <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 tex0 float2";
> {
    pass P0 {
        VertexShader = compile vs_2_0 TraceVS();
        PixelShader = compile ps_2_0 TracePS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = <SrcBlend>;
        DestBlend = <DestBlend>;
        FogEnable = FALSE;
    }
}
