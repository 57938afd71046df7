// The transporter's look, laid over a body's pieces while the effect runs:
// three texture layers, each projected along a pair of axes of the world
// position relative to "Anchor" and placed by a transform of its own.
// Layer k samples at mul(float4(a, b, 1, 1), its transform).xy, where (a, b)
// is the axis pair of (world position - Anchor) that the layer's digit of
// "ProjectionType" (9 x diffuse + 3 x detail + decal, each digit 0 to 2)
// selects: 0 x and y, 1 z and y, 2 x and z. The third row of a transform
// is its scroll, as for texture coordinates (u, v, 1). Point sampling with
// wrap; the colour is diffuse x detail x decal, unlit.
#include "LumShared.fxh"
#include "LumSkinning.fxh"

string Phase = "Opaque";

float4x4 gWorldMatrix : World;
texture DiffuseTexture;
texture DetailTexture;
texture DecalTexture;
int ProjectionType = 0;
float4x4 DiffMapUVTransform;
float4x4 DetMapUVTransform;
float4x4 DecMapUVTransform;
float3 Anchor = float3(0, 0, 0);

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseTexture>;
    MinFilter = POINT; MagFilter = POINT; MipFilter = NONE;
    AddressU = WRAP; AddressV = WRAP;
};
sampler2D DetailSampler = sampler_state {
    Texture = <DetailTexture>;
    MinFilter = POINT; MagFilter = POINT; MipFilter = NONE;
    AddressU = WRAP; AddressV = WRAP;
};
sampler2D DecalSampler = sampler_state {
    Texture = <DecalTexture>;
    MinFilter = POINT; MagFilter = POINT; MipFilter = NONE;
    AddressU = WRAP; AddressV = WRAP;
};

struct TransporterOut {
    float4 pos : POSITION;
    float2 diffuse : TEXCOORD0;
    float2 detail : TEXCOORD1;
    float2 decal : TEXCOORD2;
};

// The axis pair of r that a digit selects, through the layer's transform
// (scale and turn in its upper rows, scroll in its third); the digit is a
// whole number, so each weight is exactly 0 or 1.
float2 Project(float3 r, float digit, float4x4 m) {
    float zForA = saturate(1 - abs(digit - 1));
    float zForB = saturate(1 - abs(digit - 2));
    float a = lerp(r.x, r.z, zForA);
    float b = lerp(r.y, r.z, zForB);
    return mul(float4(a, b, 1, 1), m).xy;
}

TransporterOut Layers(float3 world) {
    TransporterOut o;
    o.pos = mul(float4(world, 1), gViewProjectionMatrix);
    float3 r = world - Anchor;
    float p = (float)ProjectionType;
    float diffuseDigit = floor((p + 0.5) / 9);
    float rest = p - 9 * diffuseDigit;
    float detailDigit = floor((rest + 0.5) / 3);
    float decalDigit = rest - 3 * detailDigit;
    o.diffuse = Project(r, diffuseDigit, DiffMapUVTransform);
    o.detail = Project(r, detailDigit, DetMapUVTransform);
    o.decal = Project(r, decalDigit, DecMapUVTransform);
    return o;
}

TransporterOut StaticVS(float3 p : POSITION) {
    return Layers(mul(float4(p, 1), gWorldMatrix).xyz);
}

TransporterOut SkinnedVS(float3 p : POSITION, float4 weights : BLENDWEIGHT, float4 indices : BLENDINDICES) {
    return Layers(LumSkinPosition(p, weights, indices));
}

float4 TransporterPS(float2 diffuse : TEXCOORD0, float2 detail : TEXCOORD1, float2 decal : TEXCOORD2) : COLOR {
    return tex2D(DiffuseSampler, diffuse) * tex2D(DetailSampler, detail) * tex2D(DecalSampler, decal);
}

technique Transporter_Static <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3 tex0 float2";
> {
    pass P0 {
        VertexShader = compile vs_2_0 StaticVS();
        PixelShader = compile ps_2_0 TransporterPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = LESSEQUAL;
        CullMode = CCW;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
}

technique Transporter_Skinned <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_SKINNING;
    string VertexDecl = "position0 float3 blendweight float4 blendindices ubyte4 normal0 float3 tex0 float2";
> {
    pass P0 {
        VertexShader = compile vs_2_0 SkinnedVS();
        PixelShader = compile ps_2_0 TransporterPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = LESSEQUAL;
        CullMode = CCW;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
}
