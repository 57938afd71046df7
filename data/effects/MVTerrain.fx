// The tool terrain's cells: each layer pass blends up to three layer
// textures through one alpha texture. The alpha texture's alpha holds the
// first layer's visible opacity halved (plus 128 where the texel is no
// terrain, which is not drawn), blue the second layer's and green the
// third's. The opacities are what stays visible of each layer under the
// later ones, so the first pass writes its layers' sum and every later pass
// adds its own. Positions map to alpha-texture coordinates through gAlphaMat
// (its x and y) and to each layer's coordinates through gLayerMat (its x and
// z); the diffuse and ambient colours scale the layers. Technique mode two draws the cells; mode one fades them out from
// gStartFadeDist at gFadeRate per unit of distance from the eye.
#include "LumShared.fxh"

string Phase = "Terrain";

float4x4 gWorldMatrix : World;
float4 MatDiffuse = float4(1, 1, 1, 1);
float4 MatAmbient = float4(1, 1, 1, 1);
float4 MatEmissive = float4(0, 0, 0, 1);
int gNumLayers = 0;
float4x4 gLayerMat[3];
float4x4 gAlphaMat;
float gStartFadeDist = 300.0;
float gFadeRate = 0.02;
texture gLay1Tex;
texture gLay2Tex;
texture gLay3Tex;
texture gAlphaTex;

sampler2D AlphaSampler = sampler_state {
    Texture = <gAlphaTex>;
    MinFilter = POINT; MagFilter = POINT; MipFilter = NONE;
    AddressU = CLAMP; AddressV = CLAMP;
};
sampler2D Layer1Sampler = sampler_state {
    Texture = <gLay1Tex>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR;
    AddressU = WRAP; AddressV = WRAP;
};
sampler2D Layer2Sampler = sampler_state {
    Texture = <gLay2Tex>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR;
    AddressU = WRAP; AddressV = WRAP;
};
sampler2D Layer3Sampler = sampler_state {
    Texture = <gLay3Tex>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR;
    AddressU = WRAP; AddressV = WRAP;
};

struct CellOut {
    float4 pos : POSITION;
    float3 alpha : TEXCOORD0; // alpha-texture coordinates, then the fade
    float2 lay1 : TEXCOORD1;
    float2 lay2 : TEXCOORD2;
    float2 lay3 : TEXCOORD3;
};

CellOut CellVS(float3 p : POSITION, float3 n : NORMAL) {
    CellOut o;
    float4 wp = float4(mul(float4(p, 1), gWorldMatrix).xyz, 1);
    o.pos = mul(wp, gViewProjectionMatrix);
    o.alpha.xy = mul(wp, gAlphaMat).xy;
    o.alpha.z = saturate(1 - (distance(wp.xyz, gWorldEyePos) - gStartFadeDist) * gFadeRate);
    o.lay1 = mul(wp, gLayerMat[0]).xz;
    o.lay2 = mul(wp, gLayerMat[1]).xz;
    o.lay3 = mul(wp, gLayerMat[2]).xz;
    return o;
}

float4 DepthVS(float3 p : POSITION, float3 n : NORMAL) : POSITION {
    return mul(float4(mul(float4(p, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
}

// The pass's layers summed by their visible opacities.
float3 Layers(float3 alpha, float2 lay1, float2 lay2, float2 lay3) {
    float4 a = tex2D(AlphaSampler, alpha.xy);
    clip(0.5 - a.a);
    float n = gNumLayers;
    float3 c = tex2D(Layer1Sampler, lay1).rgb * (a.a * 2) * step(0.5, n);
    c += tex2D(Layer2Sampler, lay2).rgb * a.b * step(1.5, n);
    c += tex2D(Layer3Sampler, lay3).rgb * a.g * step(2.5, n);
    return c * MatDiffuse.rgb * MatAmbient.rgb + MatEmissive.rgb;
}

float4 CellPS(float3 alpha : TEXCOORD0, float2 lay1 : TEXCOORD1, float2 lay2 : TEXCOORD2,
              float2 lay3 : TEXCOORD3) : COLOR {
    return float4(Layers(alpha, lay1, lay2, lay3), 1);
}

float4 FadePS(float3 alpha : TEXCOORD0, float2 lay1 : TEXCOORD1, float2 lay2 : TEXCOORD2,
              float2 lay3 : TEXCOORD3) : COLOR {
    return float4(Layers(alpha, lay1, lay2, lay3), alpha.z);
}

float4 DepthPS() : COLOR {
    return float4(0, 0, 0, 1);
}

technique TerrainCell <
    int RenderMode = RM_NORMAL;
    int TechniqueMode = TEM_TWO;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3";
> {
    pass First {
        VertexShader = compile vs_2_0 CellVS();
        PixelShader = compile ps_2_0 CellPS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
    pass Later {
        VertexShader = compile vs_2_0 CellVS();
        PixelShader = compile ps_2_0 CellPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = EQUAL;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = ONE;
        DestBlend = ONE;
        FogEnable = FALSE;
    }
}

technique TerrainCellFading <
    int RenderMode = RM_NORMAL;
    int TechniqueMode = TEM_ONE;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3";
> {
    pass First {
        VertexShader = compile vs_2_0 CellVS();
        PixelShader = compile ps_2_0 FadePS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
        FogEnable = FALSE;
    }
    pass Later {
        VertexShader = compile vs_2_0 CellVS();
        PixelShader = compile ps_2_0 FadePS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = EQUAL;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = ONE;
        FogEnable = FALSE;
    }
}

technique TerrainCellShadow <
    int RenderMode = RM_SHADOWMAP;
    int TechniqueMode = TEM_ONE;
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
