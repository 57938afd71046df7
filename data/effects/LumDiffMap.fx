// The engine's textured, lit material: the diffuse texture times the
// material colour under the lights of the light arrays, plus the ambient
// and emissive colours, for rigid and skinned pieces (skinned ones take
// fewer point lights: the bone blend needs the shader room). The one pass
// carries the ambient and emissive colours too, so it draws under no light.
// Blending and depth writes are the phase's: opaque in the opaque phase,
// blended by the diffuse alpha when a body is faded into the translucent one,
// added to the frame at colour x alpha in the additive one (afterimages).
// A deferred-lighting view takes the surface into its G-buffer instead: the
// textured diffuse colour, the normal and, as glow, the ambient and
// emissive colours the lights do not reach; a shadow map takes the piece as
// a caster.
#include "LumShared.fxh"
#include "LumLighting.fxh"
#include "LumSkinning.fxh"
#include "MVGBuffer.fxh"
#include "MVShadowCaster.fxh"

string Phase = "Opaque";

float4x4 gWorldMatrix : World;
float4 MatDiffuse : Diffuse = float4(1, 1, 1, 1);
float4 MatAmbient : Ambient = float4(0, 0, 0, 1);
float4 MatEmissive : Emissive = float4(0, 0, 0, 1);
// Set by the tools with the other colours; this material has no highlight.
float4 MatSpecular : Specular = float4(0, 0, 0, 1);
// An afterimage's fade, from 1 down to 0: a factor on the alpha.
float Additive = 1.0;
// The tools find the texture by this semantic (markers, ground plane).
texture DiffuseTexture : DiffuseMap;

sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseTexture>;
    MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = LINEAR;
    AddressU = WRAP; AddressV = WRAP;
};

struct DiffMapOut {
    float4 pos : POSITION;
    float4 light : COLOR0;
    float2 uv : TEXCOORD0;
};

// Stored colours carry the modulate scale, so the light reaching the pixel
// shader is at that scale too (saturated there, taken back in the pixel shader).
DiffMapOut LitVertex(float3 worldPos, float3 light, float2 uv) {
    DiffMapOut o;
    o.pos = mul(float4(worldPos, 1), gViewProjectionMatrix);
    float3 lit = MatDiffuse.rgb * light + MatAmbient.rgb + MatEmissive.rgb;
    o.light = float4(saturate(lit), MatDiffuse.a * Additive);
    o.uv = uv;
    return o;
}

DiffMapOut StaticVS(float3 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
    float3 wp = mul(float4(p, 1), gWorldMatrix).xyz;
    return LitVertex(wp, LumLighting(wp, normalize(mul(n, (float3x3)gWorldMatrix))), uv);
}

DiffMapOut SkinnedVS(float3 p : POSITION, float4 weights : BLENDWEIGHT, float4 indices : BLENDINDICES,
                     float3 n : NORMAL, float2 uv : TEXCOORD0) {
    float3 wp = LumSkinPosition(p, weights, indices);
    return LitVertex(wp, LumFewLighting(wp, normalize(LumSkinNormal(n, weights, indices))), uv);
}

float4 DiffMapPS(float4 light : COLOR0, float2 uv : TEXCOORD0) : COLOR {
    float4 t = tex2D(DiffuseSampler, uv);
    return float4(t.rgb * light.rgb / gModulateScale, t.a * light.a);
}

technique DiffMap_Static <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_STATIC;
    float ComplexityFactor = 1.0;
    string VertexDecl = "position0 float3 normal0 float3 tex0 float2";
> {
    pass P0 < int LightCount_Directional = MAX_DIRECTIONAL_LIGHTS; int LightCount_Hemispheric = MAX_HEMI_LIGHTS;
              int LightCount_Point = MAX_POINT_LIGHTS; int PassFlags = PF_REQUIRED; > {
        VertexShader = compile vs_2_0 StaticVS();
        PixelShader = compile ps_2_0 DiffMapPS();
        ZEnable = TRUE;
        CullMode = CCW;
        FogEnable = FALSE;
    }
}

technique DiffMap_Skinned <
    int RenderMode = RM_NORMAL;
    int TransformMode = TM_SKINNING;
    float ComplexityFactor = 1.0;
    string VertexDecl = "position0 float3 blendweight float4 blendindices ubyte4 normal0 float3 tex0 float2";
> {
    pass P0 < int LightCount_Directional = MAX_DIRECTIONAL_LIGHTS; int LightCount_Hemispheric = MAX_HEMI_LIGHTS;
              int LightCount_Point = LUM_FEW_POINT_LIGHTS; int PassFlags = PF_REQUIRED; > {
        VertexShader = compile vs_2_0 SkinnedVS();
        PixelShader = compile ps_2_0 DiffMapPS();
        ZEnable = TRUE;
        CullMode = CCW;
        FogEnable = FALSE;
    }
}

struct DiffMapSurfaceOut {
    float4 pos : POSITION;
    float4 clip : TEXCOORD0;
    float2 uv : TEXCOORD1;
    float3 normal : TEXCOORD2;
};

DiffMapSurfaceOut SurfaceVertex(float3 worldPos, float3 normal, float2 uv) {
    DiffMapSurfaceOut o;
    o.pos = mul(float4(worldPos, 1), gViewProjectionMatrix);
    o.clip = o.pos;
    o.uv = uv;
    o.normal = normal;
    return o;
}

DiffMapSurfaceOut StaticSurfaceVS(float3 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
    return SurfaceVertex(mul(float4(p, 1), gWorldMatrix).xyz, mul(n, (float3x3)gWorldMatrix), uv);
}

DiffMapSurfaceOut SkinnedSurfaceVS(float3 p : POSITION, float4 weights : BLENDWEIGHT, float4 indices : BLENDINDICES,
                                   float3 n : NORMAL, float2 uv : TEXCOORD0) {
    return SurfaceVertex(LumSkinPosition(p, weights, indices), LumSkinNormal(n, weights, indices), uv);
}

// The stored colours come back from the modulate scale: the G-buffer holds
// what the surface reflects, the lights bring their own scale.
GBufferOut SurfacePS(DiffMapSurfaceOut i) {
    float3 t = tex2D(DiffuseSampler, i.uv).rgb;
    float3 diffuse = t * MatDiffuse.rgb / gModulateScale;
    float3 glow = t * (MatAmbient.rgb + MatEmissive.rgb) / gModulateScale;
    return WriteGBuffer(i.clip, diffuse, 0, normalize(i.normal), 1, glow);
}

ShadowCasterOut StaticCasterVS(float3 p : POSITION) {
    return ShadowCasterVS(mul(float4(p, 1), gWorldMatrix).xyz);
}

ShadowCasterOut SkinnedCasterVS(float3 p : POSITION, float4 weights : BLENDWEIGHT, float4 indices : BLENDINDICES) {
    return ShadowCasterVS(LumSkinPosition(p, weights, indices));
}

#define DIFFMAP_SURFACE_STATES \
    ZEnable = TRUE; \
    ZWriteEnable = TRUE; \
    ZFunc = LESSEQUAL; \
    CullMode = CCW; \
    AlphaBlendEnable = FALSE; \
    FogEnable = FALSE; \
    ColorWriteEnable = 15;

technique DiffMap_StaticDeferred <
    int RenderMode = RM_DEFERREDLIGHTING;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3 tex0 float2";
> {
    pass P0 {
        VertexShader = compile vs_2_0 StaticSurfaceVS();
        PixelShader = compile ps_2_0 SurfacePS();
        DIFFMAP_SURFACE_STATES
    }
}

technique DiffMap_SkinnedDeferred <
    int RenderMode = RM_DEFERREDLIGHTING;
    int TransformMode = TM_SKINNING;
    string VertexDecl = "position0 float3 blendweight float4 blendindices ubyte4 normal0 float3 tex0 float2";
> {
    pass P0 {
        VertexShader = compile vs_2_0 SkinnedSurfaceVS();
        PixelShader = compile ps_2_0 SurfacePS();
        DIFFMAP_SURFACE_STATES
    }
}

technique DiffMap_StaticCaster <
    int RenderMode = RM_SHADOWMAP;
    int TransformMode = TM_STATIC;
    string VertexDecl = "position0 float3 normal0 float3 tex0 float2";
> {
    pass P0 {
        VertexShader = compile vs_2_0 StaticCasterVS();
        PixelShader = compile ps_2_0 ShadowCasterPS();
        SHADOW_CASTER_STATES
    }
}

technique DiffMap_SkinnedCaster <
    int RenderMode = RM_SHADOWMAP;
    int TransformMode = TM_SKINNING;
    string VertexDecl = "position0 float3 blendweight float4 blendindices ubyte4 normal0 float3 tex0 float2";
> {
    pass P0 {
        VertexShader = compile vs_2_0 SkinnedCasterVS();
        PixelShader = compile ps_2_0 ShadowCasterPS();
        SHADOW_CASTER_STATES
    }
}
