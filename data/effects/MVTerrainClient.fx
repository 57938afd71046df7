// The game's terrain: a base pass over every visible chunk, then one pass
// per painted layer blending the layer's texture through its alpha mask.
// Positions map to mask coordinates through gAlphaMat and to the layer's
// texture coordinates through gLayMat (its x and z). The base mask is the
// alpha of the base pass's mask: where it is 0 (a hole) nothing is drawn,
// and the layer passes only draw where the base pass left its depth. The
// layers are lit per vertex by the frame's sun and sky ambient, which the
// layer pass's light counts ask of the frame's light triage.
#include "LumShared.fxh"
#include "LumLighting.fxh"

string Phase = "Terrain";

float4x4 gWorldMatrix : World;
float4x4 gAlphaMat;
float4x4 gLayMat;
float4 gBaseColor = float4(0.4, 0.6, 0.2, 1);
texture gAlphaTex;
texture gLayTex;

sampler2D AlphaSampler = sampler_state {
    Texture = <gAlphaTex>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = NONE;
    AddressU = CLAMP; AddressV = CLAMP;
};

sampler2D LayerSampler = sampler_state {
    Texture = <gLayTex>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR;
    AddressU = WRAP; AddressV = WRAP;
};

struct TerrainOut {
    float4 pos : POSITION;
    float2 mask : TEXCOORD0;
    float2 layer : TEXCOORD1;
    float3 light : TEXCOORD2; // the sun's and the sky's light on the vertex
};

TerrainOut TerrainVS(float3 p : POSITION, float3 n : NORMAL) {
    TerrainOut o;
    float4 wp = float4(mul(float4(p, 1), gWorldMatrix).xyz, 1);
    o.pos = mul(wp, gViewProjectionMatrix);
    o.mask = mul(wp, gAlphaMat).xy;
    o.layer = mul(wp, gLayMat).xz;
    float3 wn = normalize(mul(n, (float3x3)gWorldMatrix));
    o.light = LumDirectionalLighting(wn) + LumHemisphericLighting(wn);
    return o;
}

float4 DepthVS(float3 p : POSITION, float3 n : NORMAL) : POSITION {
    return mul(float4(mul(float4(p, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
}

float4 BasePS(float2 mask : TEXCOORD0) : COLOR {
    clip(tex2D(AlphaSampler, mask).a - 0.5);
    return gBaseColor;
}

float4 LayerPS(float2 mask : TEXCOORD0, float2 layer : TEXCOORD1, float3 light : TEXCOORD2) : COLOR {
    return float4(tex2D(LayerSampler, layer).rgb * light, tex2D(AlphaSampler, mask).a);
}

float4 DepthPS() : COLOR {
    return float4(0, 0, 0, 1);
}

technique TerrainClient <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3";
> {
    pass Base {
        VertexShader = compile vs_2_0 TerrainVS();
        PixelShader = compile ps_2_0 BasePS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
    pass Layer < int LightCount_Directional = MAX_DIRECTIONAL_LIGHTS; int LightCount_Hemispheric = MAX_HEMI_LIGHTS; > {
        VertexShader = compile vs_2_0 TerrainVS();
        PixelShader = compile ps_2_0 LayerPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = EQUAL;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
        FogEnable = FALSE;
    }
}

technique TerrainClientShadow <
    int RenderMode = RM_SHADOWMAP;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3";
> {
    pass Base {
        VertexShader = compile vs_2_0 DepthVS();
        PixelShader = compile ps_2_0 DepthPS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
}
