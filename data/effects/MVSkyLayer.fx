// An unlit sky layer (a dome, a cloud deck, a disc): the texture times the
// material colours, seen from inside, never fogged.
//   colour = texture.rgb x MatDiffuse.rgb x MatEmissive.rgb
//   alpha  = texture.a x MatDiffuse.a
// The sky writes the layer's tint into MatDiffuse (its opacity in the
// alpha) and leaves MatEmissive white; both are colour parameters, stored
// at the modulate scale, which the pixel shader takes back out.
#include "LumShared.fxh"

string Phase = "Sky";

float4x4 gWorldMatrix : World;
float4 MatDiffuse : Diffuse = float4(1, 1, 1, 1);
float4 MatEmissive : Emissive = float4(1, 1, 1, 1);
// The sky phase turns blending on through this value.
int AlphaBlendEnable = 1;
texture DiffuseTexture : DiffuseMap;

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseTexture>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR;
    AddressU = WRAP; AddressV = CLAMP;
};

struct SkyOut {
    float4 pos : POSITION;
    float2 uv : TEXCOORD0;
};

SkyOut SkyVS(float3 p : POSITION, float2 uv : TEXCOORD0) {
    SkyOut o;
    o.pos = mul(float4(mul(float4(p, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
    o.uv = uv;
    return o;
}

float4 SkyPS(float2 uv : TEXCOORD0) : COLOR {
    float4 t = tex2D(DiffuseSampler, uv);
    float3 tint = MatDiffuse.rgb / gModulateScale * (MatEmissive.rgb / gModulateScale);
    return float4(t.rgb * tint, t.a * MatDiffuse.a);
}

technique SkyLayer <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 tex0 float2";
> {
    pass P0 {
        VertexShader = compile vs_2_0 SkyVS();
        PixelShader = compile ps_2_0 SkyPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = <AlphaBlendEnable>;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
        FogEnable = FALSE;
    }
}
