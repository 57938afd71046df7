// The tool terrain's walkable overlay: the cell's walkable texture (clear
// where a sample is walkable, a faint purple where it is not) laid over the
// terrain through TextureXForm, which maps world positions to the cell's
// texture coordinates.
#include "LumShared.fxh"

string Phase = "Translucent";

float4x4 gWorldMatrix : World;
float4x4 TextureXForm;
texture WalkableTexture;

sampler2D WalkableSampler = sampler_state {
    Texture = <WalkableTexture>;
    MinFilter = POINT; MagFilter = POINT; MipFilter = NONE;
    AddressU = CLAMP; AddressV = CLAMP;
};

struct WalkOut {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
};

WalkOut WalkableVS(float3 p : POSITION) {
    WalkOut o;
    float4 wp = float4(mul(float4(p, 1), gWorldMatrix).xyz, 1);
    o.pos = mul(wp, gViewProjectionMatrix);
    o.uv = mul(wp, TextureXForm).xy;
    return o;
}

float4 WalkablePS(WalkOut i) : COLOR {
    return tex2D(WalkableSampler, i.uv);
}

technique TerrainCellWalkable <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3";
> {
    pass Overlay {
        VertexShader = compile vs_2_0 WalkableVS();
        PixelShader = compile ps_2_0 WalkablePS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
    }
}
