// Unlit textured geometry written each frame: the dynamic quads and the
// surface traces. The rule: a pixel is the texture's colour at the vertex
// coordinates, interpolated (alpha included), blended over the frame by its
// alpha (source alpha, inverse source alpha); no light, no fog, no depth
// writes, both faces drawn. The fade of a trace along its length (u from 1
// at the oldest sample to 0 at the newest) is the texture's to draw.
#include "LumShared.fxh"

string Phase = "Translucent";

float4x4 gWorldMatrix : World;
texture2D DiffuseTexture;
sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseTexture>;
    AddressU = CLAMP;
    AddressV = CLAMP;
    MinFilter = LINEAR;
    MagFilter = LINEAR;
    MipFilter = NONE;
};

struct NoLightOut {
    float4 position : POSITION;
    float2 uv : TEXCOORD0;
};

NoLightOut NoLightVS(float3 p : POSITION, float2 uv : TEXCOORD0) {
    NoLightOut o;
    float3 wp = mul(float4(p, 1), gWorldMatrix).xyz;
    o.position = mul(float4(wp, 1), gViewProjectionMatrix);
    o.uv = uv;
    return o;
}

float4 NoLightPS(float2 uv : TEXCOORD0) : COLOR {
    return tex2D(DiffuseSampler, uv);
}

technique DiffMapNoLight <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 tex0 float2";
> {
    pass P0 {
        VertexShader = compile vs_2_0 NoLightVS();
        PixelShader = compile ps_2_0 NoLightPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
        FogEnable = FALSE;
    }
}
