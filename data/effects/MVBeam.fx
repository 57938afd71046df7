// Segmented beams: each piece between two neighbouring points of a beam is
// four vertices carrying the corner's point, the neighbouring point towards
// the start of the segment, the beam's width, an alpha, the corner index,
// the texture step and the texture coordinate. The rule: along = point -
// neighbour; the ribbon's side is normalize(cross(along, forward)), forward
// the camera's viewing axis, so the ribbon faces the camera; corners 0 and
// 1 sit at point + side x width / 2, corners 2 and 3 at point - side x
// width / 2 (corners 0 and 2 are the piece's start, 1 and 3 its end). The
// texture is read at u = coordinate x TileRate + (gTime - StartTime) x
// AnimRate (wrapping) and v = 0 on corners 0 and 1, 1 on 2 and 3; the pixel
// adds texture colour x texture alpha x the interpolated vertex alpha to the
// frame (source alpha, one). No light, no fog, no depth writes.
#include "LumShared.fxh"

string Phase = "Translucent";

float4x4 gWorldMatrix : World;
texture2D DiffuseTexture;
float StartTime = 0.0;
float TileRate = 1.0;
float AnimRate = 0.0;
sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseTexture>;
    AddressU = WRAP;
    AddressV = CLAMP;
    MinFilter = LINEAR;
    MagFilter = LINEAR;
    MipFilter = NONE;
};

struct BeamOut {
    float4 position : POSITION;
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};

// params: width, alpha, corner, texture step.
BeamOut BeamVS(float3 p : POSITION, float3 neighbour : NORMAL, float4 params : TEXCOORD0,
               float coordinate : TEXCOORD1) {
    BeamOut o;
    float3 wp = mul(float4(p, 1), gWorldMatrix).xyz;
    float3 wn = mul(float4(neighbour, 1), gWorldMatrix).xyz;
    float3 forward = float3(gViewMatrix[0].z, gViewMatrix[1].z, gViewMatrix[2].z);
    float3 along = wp - wn;
    float3 across = cross(along, forward);
    float l = length(across);
    float3 side = l > 0 ? across / l : float3(0, 0, 0);
    float upper = step(params.z, 1.5);
    wp += side * (params.x * 0.5) * (upper * 2 - 1);
    o.position = mul(float4(wp, 1), gViewProjectionMatrix);
    o.color = float4(1, 1, 1, params.y);
    o.uv = float2(coordinate * TileRate + (gTime - StartTime) * AnimRate, 1 - upper);
    return o;
}

float4 BeamPS(float4 color : COLOR0, float2 uv : TEXCOORD0) : COLOR {
    float4 t = tex2D(DiffuseSampler, uv);
    return float4(t.rgb, t.a * color.a);
}

technique Beam <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3 tex0 float4 tex1 float1";
> {
    pass P0 {
        VertexShader = compile vs_2_0 BeamVS();
        PixelShader = compile ps_2_0 BeamPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = ONE;
        FogEnable = FALSE;
    }
}
