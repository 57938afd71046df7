// What the particle group effects share. The group writes the integer
// parameters: SrcBlend, DestBlend and BlendOp drive the blend states of the
// pass, FogIsEnabled switches fog, Direction picks the billboarding and
// FogColor (1 for diffuse blending, else 0) is kept for the group.
//
// The engine orders a declaration's elements by usage (position, blend
// weight, normal, colour, texture coordinates, tangent), so the sprite kinds
// declare the size as a blend weight and the oriented sprite's normal as
// texture coordinates: that order is then the vertex layout the group
// writes (size before colour, the normal after it).
//
// The corner rule of the sprite kinds: corner c (0, 1, 2, 3) sits at the
// offset (-1, +1), (+1, +1), (-1, -1), (+1, -1) from the particle, times its
// size (a half-extent: a sprite of size s covers 2s by 2s), the vertical
// offset further times (1 + stretch); the offset is then turned by the
// rotation (radians, counter-clockwise seen from the front) and laid in the
// billboard plane: Direction 3 faces the camera (the view's right and up
// axes), 0 lies in the world's Y-Z plane (right +z, up +y), 1 in the X-Z plane
// (right +x, up +z), 2 in the X-Y plane (right +x, up +y). Texture
// coordinates run from (0, 0) at corner 0 to (1, 1) at corner 3.
#ifndef LUM_PARTICLES_FXH
#define LUM_PARTICLES_FXH
#include "LumShared.fxh"

string Phase = "Translucent";

float4x4 gWorldMatrix : World;
int SrcBlend = 5;
int DestBlend = 2;
int BlendOp = 1;
int FogColor = 0;
int FogIsEnabled = 1;
int Direction = 3;

texture2D DiffuseTexture;
sampler2D DiffuseSampler = sampler_state {
    Texture = <DiffuseTexture>;
    AddressU = CLAMP;
    AddressV = CLAMP;
    MinFilter = POINT;
    MagFilter = POINT;
    MipFilter = NONE;
};

struct ParticleOut {
    float4 position : POSITION;
    float4 color : COLOR0;
    float2 uv : TEXCOORD0;
};

float4 ParticleClip(float3 p) {
    float3 wp = mul(float4(p, 1), gWorldMatrix).xyz;
    return mul(float4(wp, 1), gViewProjectionMatrix);
}

// The corner's offset in the sprite's own plane.
float2 CornerOffset(float corner, float size, float rotation, float stretch) {
    float lower = step(1.5, corner);
    float2 o = float2((corner - 2 * lower) * 2 - 1, 1 - 2 * lower);
    o = o * float2(size, size * (1 + stretch));
    float s = sin(rotation);
    float c = cos(rotation);
    return float2(o.x * c - o.y * s, o.x * s + o.y * c);
}

float2 CornerUV(float corner) {
    float lower = step(1.5, corner);
    return float2(corner - 2 * lower, lower);
}

// The billboard plane's right and up axes in the world.
void BillboardAxes(out float3 right, out float3 up) {
    right = float3(gViewMatrix[0].x, gViewMatrix[1].x, gViewMatrix[2].x);
    up = float3(gViewMatrix[0].y, gViewMatrix[1].y, gViewMatrix[2].y);
    if (Direction == 0) {
        right = float3(0, 0, 1);
        up = float3(0, 1, 0);
    }
    if (Direction == 1) {
        right = float3(1, 0, 0);
        up = float3(0, 0, 1);
    }
    if (Direction == 2) {
        right = float3(1, 0, 0);
        up = float3(0, 1, 0);
    }
}

float4 ParticleColor(float4 color : COLOR0) : COLOR {
    return color;
}

float4 ParticleTextured(float4 color : COLOR0, float2 uv : TEXCOORD0) : COLOR {
    return color * tex2D(DiffuseSampler, uv);
}

#define PARTICLE_PASS_STATES \
    ZEnable = TRUE; \
    ZWriteEnable = FALSE; \
    CullMode = NONE; \
    AlphaBlendEnable = TRUE; \
    SrcBlend = <SrcBlend>; \
    DestBlend = <DestBlend>; \
    BlendOp = <BlendOp>; \
    FogEnable = <FogIsEnabled>; \
    TextureFactor = <FogColor>; \
    Ambient = <Direction>;

#endif
