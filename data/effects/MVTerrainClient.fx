// The game's terrain: a base pass over every visible chunk, then one pass
// per painted layer blending the layer's texture through its alpha mask.
// Positions map to mask coordinates through gAlphaMat and to the layer's
// texture coordinates through gLayMat (its x and z). The base mask is the
// alpha of the base pass's mask: where it is 0 (a hole) nothing is drawn,
// and the layer passes only draw where the base pass left its depth. The
// layers are lit per vertex by the frame's sun and sky ambient, and by the
// point lights the piece's light triage hands the layer pass
// (TERRAIN_POINT_LIGHTS of them, the most a triage keeps of a kind), each
// falling off by its own attenuation out to its range as the bodies'
// materials light them. With 3.0 shaders the point lights are lit per
// pixel: the terrain's triangles grow large where the ground is flat, too
// large to carry a lantern's pool of light at their corners. The 2.0 pixel
// stage has no room for the light array, so there they are lit per vertex.
// A deferred-lighting view lights the ground with its light volumes
// instead: the base pass writes the whole G-buffer (the base colour, the
// depth, the normal, no glow), each layer pass blends its texture into the
// diffuse colour alone, the one target the piece leaves bound for them.
#include "LumShared.fxh"
#include "LumLighting.fxh"
#include "MVGBuffer.fxh"

#define TERRAIN_POINT_LIGHTS 3
#if defined(V3x_SHADERS_AVAILABLE)
#define TERRAIN_LAYER_VS compile vs_3_0
#define TERRAIN_LAYER_PS compile ps_3_0
#define TERRAIN_PIXEL_POINTS 1
#else
#define TERRAIN_LAYER_VS compile vs_2_0
#define TERRAIN_LAYER_PS compile ps_2_0
#define TERRAIN_PIXEL_POINTS 0
#endif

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
    float3 world : TEXCOORD3; // the vertex's world position and normal, for the point lights
    float3 normal : TEXCOORD4;
};

TerrainOut TerrainVS(float3 p : POSITION, float3 n : NORMAL) {
    TerrainOut o;
    float4 wp = float4(mul(float4(p, 1), gWorldMatrix).xyz, 1);
    o.pos = mul(wp, gViewProjectionMatrix);
    o.mask = mul(wp, gAlphaMat).xy;
    o.layer = mul(wp, gLayMat).xz;
    float3 wn = normalize(mul(n, (float3x3)gWorldMatrix));
    o.light = LumDirectionalLighting(wn) + LumHemisphericLighting(wn);
#if !TERRAIN_PIXEL_POINTS
    for (int i = 0; i < TERRAIN_POINT_LIGHTS; i++)
        o.light += LumOnePointLight(i, wp.xyz, wn);
#endif
    o.world = wp.xyz;
    o.normal = wn;
    return o;
}

// The base pass writes depth and the hole mask only: no light to reckon.
TerrainOut BaseVS(float3 p : POSITION, float3 n : NORMAL) {
    TerrainOut o;
    float4 wp = float4(mul(float4(p, 1), gWorldMatrix).xyz, 1);
    o.pos = mul(wp, gViewProjectionMatrix);
    o.mask = mul(wp, gAlphaMat).xy;
    o.layer = 0;
    o.light = 0;
    o.world = 0;
    o.normal = 0;
    return o;
}

float4 DepthVS(float3 p : POSITION, float3 n : NORMAL) : POSITION {
    return mul(float4(mul(float4(p, 1), gWorldMatrix).xyz, 1), gViewProjectionMatrix);
}

float4 BasePS(float2 mask : TEXCOORD0) : COLOR {
    clip(tex2D(AlphaSampler, mask).a - 0.5);
    return gBaseColor;
}

float4 LayerPS(float2 mask : TEXCOORD0, float2 layer : TEXCOORD1, float3 light : TEXCOORD2, float3 world : TEXCOORD3,
               float3 normal : TEXCOORD4) : COLOR {
    float3 points = 0;
#if TERRAIN_PIXEL_POINTS
    for (int i = 0; i < TERRAIN_POINT_LIGHTS; i++)
        points += LumOnePointLight(i, world, normal);
#endif
    return float4(tex2D(LayerSampler, layer).rgb * (light + points), tex2D(AlphaSampler, mask).a);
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
        VertexShader = compile vs_2_0 BaseVS();
        PixelShader = compile ps_2_0 BasePS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
    }
    pass Layer < int LightCount_Directional = MAX_DIRECTIONAL_LIGHTS; int LightCount_Hemispheric = MAX_HEMI_LIGHTS;
                 int LightCount_Point = TERRAIN_POINT_LIGHTS; > {
        VertexShader = TERRAIN_LAYER_VS TerrainVS();
        PixelShader = TERRAIN_LAYER_PS LayerPS();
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

struct TerrainSurfaceOut {
    float4 pos : POSITION;
    float2 mask : TEXCOORD0;
    float2 layer : TEXCOORD1;
    float4 clip : TEXCOORD2;
    float3 normal : TEXCOORD3;
};

TerrainSurfaceOut SurfaceVS(float3 p : POSITION, float3 n : NORMAL) {
    TerrainSurfaceOut o;
    float4 wp = float4(mul(float4(p, 1), gWorldMatrix).xyz, 1);
    o.pos = mul(wp, gViewProjectionMatrix);
    o.mask = mul(wp, gAlphaMat).xy;
    o.layer = mul(wp, gLayMat).xz;
    o.clip = o.pos;
    o.normal = mul(n, (float3x3)gWorldMatrix);
    return o;
}

GBufferOut SurfaceBasePS(TerrainSurfaceOut i) {
    clip(tex2D(AlphaSampler, i.mask).a - 0.5);
    return WriteGBuffer(i.clip, gBaseColor.rgb, 0, normalize(i.normal), 1, float3(0, 0, 0));
}

float4 SurfaceLayerPS(TerrainSurfaceOut i) : COLOR {
    return float4(tex2D(LayerSampler, i.layer).rgb, tex2D(AlphaSampler, i.mask).a);
}

technique TerrainClientDeferred <
    int RenderMode = RM_DEFERREDLIGHTING;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3";
> {
    pass Base {
        VertexShader = compile vs_2_0 SurfaceVS();
        PixelShader = compile ps_2_0 SurfaceBasePS();
        ZEnable = TRUE;
        ZWriteEnable = TRUE;
        ZFunc = LESSEQUAL;
        CullMode = NONE;
        AlphaBlendEnable = FALSE;
        FogEnable = FALSE;
        ColorWriteEnable = 15;
    }
    // The blend's factor is the mask's alpha; the diffuse target's own
    // alpha (the specular intensity, none on the ground) stays as written.
    pass Layer {
        VertexShader = compile vs_2_0 SurfaceVS();
        PixelShader = compile ps_2_0 SurfaceLayerPS();
        ZEnable = TRUE;
        ZWriteEnable = FALSE;
        ZFunc = EQUAL;
        CullMode = NONE;
        AlphaBlendEnable = TRUE;
        SrcBlend = SRCALPHA;
        DestBlend = INVSRCALPHA;
        FogEnable = FALSE;
        ColorWriteEnable = 7;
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
