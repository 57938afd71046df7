// What every light of the deferred lighting shares: the values the lighting
// phase binds by semantic, the surface point read back from the G-buffer,
// the vertex stage of the light volumes and the additive pass states.
//
// The G-buffer's depth (target 1) is the projected depth z / w of the
// surface, so the point a pixel shows is, in the light's own frame,
//   P = (x, y, depth, 1) * ProjToLightView, divided by its w,
// with (x, y) the pixel's position in clip space; the light's world matrix
// Light2World brings it into the world, where the normals live.
// A shadow map holds, per texel, 1 - the nearest caster's depth from the
// light, the depth divided by the map's far plane (ShadowParams.z): its
// distance for a cube map, its projected depth z / w for a 2D map. A texel
// no caster covers keeps the map's clear value, black, and so lies beyond
// everything. A point whose own depth lies beyond the caster's loses
// ShadowOpacity of the light, faded in over g_ShadowSoftness world units:
//   shadow = 1 - ShadowOpacity * saturate((own - (1 - stored)) * far / max(g_ShadowSoftness, 0.01))
// and keeps all of it while ShadowMapTextureEnable is off.
// Every light writes the diffuse light it adds into target 0 and the
// specular light into target 1, both scaled by OO_LIGHT_MULTIPLIER, with
// additive blending.
#ifndef MV_LIGHT_FXH
#define MV_LIGHT_FXH

#include "LumShared.fxh"
#include "MVGBuffer.fxh"

string Phase = "DeferredLighting";

float4x4 ProjToLightView : ProjToLightView;
float4x4 Light2World : Light2World;
float3 LightInvScale : LightInvScale = float3(1, 1, 1);
bool SpecularEnable : SpecularEnable = true;
float2 HalfPixelSize : HalfPixelSize = float2(0, 0);
bool ShadowMapTextureEnable : ShadowMapTextureEnable = false;
float ShadowOpacity : ShadowOpacity = 1;
float4 ShadowParams : ShadowParams = float4(0, 0.05, 1, 0);
// The identity until a map is drawn: a light without one must not divide
// by the zero matrix's w (its NaN would wipe out the light).
float4x4 ShadowViewProj : ShadowViewProj = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
texture ShadowMapTexture2D : ShadowMapTexture2D;
textureCUBE ShadowMapTextureCube : ShadowMapTextureCube;
sampler2D ShadowSampler2D = sampler_state { Texture = <ShadowMapTexture2D>; MinFilter = POINT; MagFilter = POINT; MipFilter = NONE; AddressU = BORDER; AddressV = BORDER; BorderColor = 0; };
samplerCUBE ShadowSamplerCube = sampler_state { Texture = <ShadowMapTextureCube>; MinFilter = POINT; MagFilter = POINT; MipFilter = NONE; };
float g_ShadowSoftness = 0.5;
float LIGHT_MULTIPLIER = 1.0;
float OO_LIGHT_MULTIPLIER = 1.0;

struct LightVSOut {
    float4 pos : POSITION;
    float4 clip : TEXCOORD0;
};

// The volume's own placement, which the volume hands to the technique: the
// light's matrix with the kind's size (range, cone, box) as its scale.
float4x4 VolumeWorld : World;

// A volume placed in the world by its own matrix.
LightVSOut VolumeVS(float3 p : POSITION) {
    LightVSOut o;
    o.pos = mul(float4(mul(float4(p, 1), VolumeWorld).xyz, 1), gViewProjectionMatrix);
    o.clip = o.pos;
    return o;
}

// The global lights' quad, already in clip space.
LightVSOut QuadVS(float3 p : POSITION) {
    LightVSOut o;
    o.pos = float4(p, 1);
    o.clip = o.pos;
    return o;
}

struct LightSurface {
    float3 local;    // the point in the light's frame
    float3 world;    // the point in the world
    float3 normal;   // the surface normal as the G-buffer holds it (unit length)
    float specularIntensity;
    float specularPower;
};

LightSurface ReadLightSurface(float4 clip) {
    LightSurface s;
    float2 ndc = clip.xy / clip.w;
    GBufferTexel g = ReadGBuffer(ndc * float2(0.5, -0.5) + 0.5 + HalfPixelSize);
    float4 p = mul(float4(ndc, g.depth, 1), ProjToLightView);
    s.local = p.xyz / p.w;
    s.world = mul(float4(s.local, 1), Light2World).xyz;
    s.normal = g.normal;
    s.specularIntensity = g.specularIntensity;
    s.specularPower = g.specularPower;
    return s;
}

struct LightOut {
    float4 diffuse : COLOR0;
    float4 specular : COLOR1;
};

// The pixel stage's profile: the 2.0 build has room for the diffuse light
// and the shadow only, so its highlights are 0.
#if defined(V2a_SHADERS_AVAILABLE) || defined(V2b_SHADERS_AVAILABLE)
#define LIGHT_PS COMPILE_PS_2x
#define LIGHT_RICH 1
#else
#define LIGHT_PS compile ps_2_0
#define LIGHT_RICH 0
#endif

// Blinn-Phong highlight towards the eye for light arriving along the unit
// direction toLight.
float Highlight(LightSurface s, float3 toLight) {
#if LIGHT_RICH
    float3 h = normalize(toLight + normalize(gWorldEyePos - s.world));
    return pow(saturate(dot(s.normal, h)), max(s.specularPower, 1)) * s.specularIntensity * SpecularEnable;
#else
    return 0;
#endif
}

// The shadow's slope far / max(g_ShadowSoftness, 0.01), which the vertex
// stages work out once for the pixel stages.
float ShadowSlope() {
    return ShadowParams.z / max(g_ShadowSoftness, 0.01);
}

float Shadow(float stored, float own, float slope) {
    // (own - (1 - stored)) * slope, in two multiply-adds for the 2.0 build's budget.
    float ownPart = own * slope - slope;
    return 1 - ShadowOpacity * ShadowMapTextureEnable * saturate(stored * slope + ownPart);
}

// The shadow of a 2D map over the world point. A point outside the map's
// square or beyond its far plane is not shadowed by anything the map does
// not hold: the map reads as its cleared black outside its square (the
// sampler's border), and a depth past the far plane counts as the far
// plane, where only a caster the map holds lies in front.
float Shadow2D(float3 world, float slope) {
    // The phase hands over the view-projection as the global effect keeps
    // it, transposed: a column-vector product.
    float4 p = mul(ShadowViewProj, float4(world, 1));
    float3 ndc = p.xyz / max(p.w, 0.00001);
    return Shadow(tex2D(ShadowSampler2D, ndc.xy * float2(0.5, -0.5) + 0.5).r, min(ndc.z, 1), slope);
}

LightOut Accumulate(float3 diffuse, float3 specular) {
    LightOut o;
    o.diffuse = float4(diffuse * OO_LIGHT_MULTIPLIER, 1);
    o.specular = float4(specular * OO_LIGHT_MULTIPLIER, 1);
    return o;
}

#define LIGHT_BLEND_STATES \
    ZEnable = FALSE; \
    ZWriteEnable = FALSE; \
    Lighting = FALSE; \
    FogEnable = FALSE; \
    AlphaTestEnable = FALSE; \
    AlphaBlendEnable = TRUE; \
    SrcBlend = ONE; \
    DestBlend = ONE; \
    ColorWriteEnable = 15;

// The global lights' quad covers every pixel once.
#define LIGHT_QUAD_STATES LIGHT_BLEND_STATES CullMode = NONE;

// A volume adds its light once per pixel through its far side only, also
// while the eye is inside it.
#define LIGHT_VOLUME_STATES LIGHT_BLEND_STATES CullMode = CW;

// The plain-view technique: the volume drawn as nothing (no colour
// written), so views of every render mode find a technique.
float4 NoLightPS() : COLOR { return float4(0, 0, 0, 0); }

#define PLAIN_TECHNIQUE(NAME, VS) \
    technique NAME < int RenderMode = RM_NORMAL; int TransformMode = TM_STATIC; string VertexDecl = "position0 float3"; > { \
        pass P0 { \
            VertexShader = compile vs_2_0 VS(); \
            PixelShader = compile ps_2_0 NoLightPS(); \
            ZEnable = FALSE; ZWriteEnable = FALSE; CullMode = NONE; AlphaBlendEnable = FALSE; ColorWriteEnable = 0; \
        } \
    }

#endif
