#pragma once
// Float triples read from and written to vertex bytes (any alignment), as
// the morph routines blend positions and normals.
#include "compat/d3dx9/d3dx9math.h"

#include <cstdint>
#include <cstring>

namespace anmMorph {

struct Vec3 {
    float x, y, z;
};

inline Vec3 Load(const uint8_t* p)
{
    Vec3 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store(uint8_t* p, const Vec3& v) { std::memcpy(p, &v, sizeof v); }

inline void AddScaled(Vec3& to, float w, const Vec3& v)
{
    to.x += w * v.x;
    to.y += w * v.y;
    to.z += w * v.z;
}

// As D3DXVec3Normalize: a zero vector stays zero.
inline Vec3 Normalized(const Vec3& v)
{
    D3DXVECTOR3 in(v.x, v.y, v.z), out;
    D3DXVec3Normalize(&out, &in);
    return {out.x, out.y, out.z};
}

} // namespace anmMorph
