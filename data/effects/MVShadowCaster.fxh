// What a shadow caster writes into a shadow map, the counterpart of the
// maps' readers in MVLight.fxh: 1 - the caster's depth from the light, so
// that the map's cleared black lies beyond everything. A 2D map (spot or
// box light, camera-following map) takes the projected depth z / w; a cube
// map the distance from the light over the far plane.
// The shadow view draws both kinds with the same technique; cube faces are
// its only perspective maps with a near plane below 0.5 (2D perspective
// maps start at 0.5, cube faces at 0.05), which is how a caster tells them
// apart from the projection alone. For a perspective projection
//   _33 = q = far / (far - near), _43 = -q near, _34 = 1,
// so near = -_43 / _33 and 1 / far = (q - 1) / (q near).
#ifndef MV_SHADOW_CASTER_FXH
#define MV_SHADOW_CASTER_FXH

#include "LumShared.fxh"

struct ShadowCasterOut {
    float4 pos : POSITION;
    float4 clip : TEXCOORD0;
    // The point less the light's position, and 1 / far for a cube face
    // (0 for a 2D map).
    float4 offset : TEXCOORD1;
};

// The caster's point, already in the world.
ShadowCasterOut ShadowCasterVS(float3 world) {
    ShadowCasterOut o;
    o.pos = mul(float4(world, 1), gViewProjectionMatrix);
    o.clip = o.pos;
    float q = gProjectionMatrix[2].z;
    float qNear = -gProjectionMatrix[3].z;
    float cube = gProjectionMatrix[2].w * step(qNear, 0.25 * q);
    o.offset = float4(world - gWorldEyePos, cube * (q - 1) / max(qNear, 0.000001));
    return o;
}

float4 ShadowCasterPS(ShadowCasterOut i) : COLOR {
    float projected = i.clip.z / i.clip.w;
    float distance = length(i.offset.xyz) * i.offset.w;
    float depth = lerp(projected, distance, step(0.0000001, i.offset.w));
    return float4(1 - depth, 0, 0, 1);
}

// Depth tested and written, nearest caster wins; both sides drawn, as a
// light sees the back of a thin caster too.
#define SHADOW_CASTER_STATES \
    ZEnable = TRUE; \
    ZWriteEnable = TRUE; \
    ZFunc = LESSEQUAL; \
    CullMode = NONE; \
    AlphaBlendEnable = FALSE; \
    AlphaTestEnable = FALSE; \
    StencilEnable = FALSE; \
    FogEnable = FALSE; \
    ColorWriteEnable = 15;

#endif
