// Vector functions of the extension math.
#include "compat/d3dx9/d3dx9math.h"
#include "compat/d3d9/refdevice.h"

#include <cmath>

// Computes lengths, products, transforms and splines of 3- and 4-component vectors in float, and
// also packs colours, builds planes and converts half-float arrays. Vectors are rows multiplied
// from the left, so a matrix's fourth row holds the translation. Cross products, transforms and
// splines finish every component in locals before writing, which lets the output be one of the
// inputs. The three transforms of a 3-vector differ in the fourth component: one divides by it,
// one leaves out translation, and one returns it undivided.
float D3DXVec3Length(const D3DXVECTOR3* v) { return std::sqrt(v->x * v->x + v->y * v->y + v->z * v->z); }

float D3DXVec3LengthSq(const D3DXVECTOR3* v) { return v->x * v->x + v->y * v->y + v->z * v->z; }

float D3DXVec3Dot(const D3DXVECTOR3* v1, const D3DXVECTOR3* v2) {
    return v1->x * v2->x + v1->y * v2->y + v1->z * v2->z;
}

// Order matters: X cross Y is Z, and swapping the arguments negates the result.
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* v1, const D3DXVECTOR3* v2) {
    const float x = v1->y * v2->z - v1->z * v2->y;
    const float y = v1->z * v2->x - v1->x * v2->z;
    const float z = v1->x * v2->y - v1->y * v2->x;
    out->x = x;
    out->y = y;
    out->z = z;
    return out;
}

D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v) {
    const float len = D3DXVec3Length(v);
    // Only an exact zero length is caught, to avoid dividing by it; the result is then the zero
    // vector, which D3DXMatrixRotationAxis can receive for its axis.
    if (len == 0.0f) {
        out->x = out->y = out->z = 0.0f;
        return out;
    }
    const float inv = 1.0f / len;
    out->x = v->x * inv;
    out->y = v->y * inv;
    out->z = v->z * inv;
    return out;
}

// Transforms a point with an implied w of 1 and projects the result back to w = 1: an intermediate
// (4, 2, 6) with w = 2 becomes (2, 1, 3). The point must not land on w = 0.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    const float x = v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + m->_41;
    const float y = v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + m->_42;
    const float z = v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + m->_43;
    const float w = v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + m->_44;
    // Affine matrices give w = 1 exactly; the division would change nothing
    // there and is the slowest step.
    if (w == 1.0f) {
        out->x = x;
        out->y = y;
        out->z = z;
        return out;
    }
    const float inv = 1.0f / w;
    out->x = x * inv;
    out->y = y * inv;
    out->z = z * inv;
    return out;
}

// For directions: the fourth row is left out, so translation has no effect. Length follows the
// matrix's scale. Surface normals under uneven scaling need the inverse transpose passed as m.
D3DXVECTOR3* D3DXVec3TransformNormal(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    const float x = v->x * m->_11 + v->y * m->_21 + v->z * m->_31;
    const float y = v->x * m->_12 + v->y * m->_22 + v->z * m->_32;
    const float z = v->x * m->_13 + v->y * m->_23 + v->z * m->_33;
    out->x = x;
    out->y = y;
    out->z = z;
    return out;
}

// Keeps w for the caller, which a projection needs when clipping comes before the divide.
D3DXVECTOR4* D3DXVec3Transform(D3DXVECTOR4* out, const D3DXVECTOR3* v, const D3DXMATRIX* m) {
    const float x = v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + m->_41;
    const float y = v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + m->_42;
    const float z = v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + m->_43;
    const float w = v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + m->_44;
    out->x = x;
    out->y = y;
    out->z = z;
    out->w = w;
    return out;
}

namespace {
// Catmull-Rom weight of one component.
inline float CatmullRom(float p0, float p1, float p2, float p3, float s, float s2, float s3) {
    // Returns the curve's value, not just a weight: p1 at s = 0 and p2 at s = 1, with slope (p2 -
    // p0) / 2 at p1. For 0, 0, 1, 1 and s = 0.5 it is 0.5 * (0.5 + 0.75 - 0.25) = 0.5.
    return 0.5f * (2.0f * p1 + (p2 - p0) * s + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * s2 +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * s3);
}
}  // namespace

// The curve runs from v1 to v2, while v0 and v3 only shape the tangents. Moving all four points on
// by one continues the path with matching position and slope.
D3DXVECTOR3* D3DXVec3CatmullRom(D3DXVECTOR3* out, const D3DXVECTOR3* v0, const D3DXVECTOR3* v1,
                                const D3DXVECTOR3* v2, const D3DXVECTOR3* v3, float s) {
    const float s2 = s * s, s3 = s2 * s;
    const float x = CatmullRom(v0->x, v1->x, v2->x, v3->x, s, s2, s3);
    const float y = CatmullRom(v0->y, v1->y, v2->y, v3->y, s, s2, s3);
    const float z = CatmullRom(v0->z, v1->z, v2->z, v3->z, s, s2, s3);
    out->x = x;
    out->y = y;
    out->z = z;
    return out;
}

float D3DXVec4Length(const D3DXVECTOR4* v) { return std::sqrt(D3DXVec4LengthSq(v)); }

float D3DXVec4LengthSq(const D3DXVECTOR4* v) { return v->x * v->x + v->y * v->y + v->z * v->z + v->w * v->w; }

float D3DXVec4Dot(const D3DXVECTOR4* v1, const D3DXVECTOR4* v2) {
    return v1->x * v2->x + v1->y * v2->y + v1->z * v2->z + v1->w * v2->w;
}

// The four-dimensional cross product: a vector perpendicular to all three inputs, found by
// expanding along v1 with alternating signs. The X, Y and Z unit vectors give (0, 0, 0, -1).
D3DXVECTOR4* D3DXVec4Cross(D3DXVECTOR4* out, const D3DXVECTOR4* v1, const D3DXVECTOR4* v2,
                           const D3DXVECTOR4* v3) {
    // 2x2 minors of the last two rows.
    const float xy = v2->x * v3->y - v2->y * v3->x;
    const float xz = v2->x * v3->z - v2->z * v3->x;
    const float xw = v2->x * v3->w - v2->w * v3->x;
    const float yz = v2->y * v3->z - v2->z * v3->y;
    const float yw = v2->y * v3->w - v2->w * v3->y;
    const float zw = v2->z * v3->w - v2->w * v3->z;
    const float x = v1->y * zw - v1->z * yw + v1->w * yz;
    const float y = -(v1->x * zw - v1->z * xw + v1->w * xz);
    const float z = v1->x * yw - v1->y * xw + v1->w * xy;
    const float w = -(v1->x * yz - v1->y * xz + v1->z * xy);
    out->x = x;
    out->y = y;
    out->z = z;
    out->w = w;
    return out;
}

// Divides by the length over all four components, which isn't a perspective divide: (0, 3, 0, 4)
// becomes (0, 0.6, 0, 0.8).
D3DXVECTOR4* D3DXVec4Normalize(D3DXVECTOR4* out, const D3DXVECTOR4* v) {
    const float len = D3DXVec4Length(v);
    if (len == 0.0f) {
        out->x = out->y = out->z = out->w = 0.0f;
        return out;
    }
    const float inv = 1.0f / len;
    out->x = v->x * inv;
    out->y = v->y * inv;
    out->z = v->z * inv;
    out->w = v->w * inv;
    return out;
}

// Here the vector's own w weights the translation row, so w = 1 moves a point and w = 0 leaves a
// direction unmoved.
D3DXVECTOR4* D3DXVec4Transform(D3DXVECTOR4* out, const D3DXVECTOR4* v, const D3DXMATRIX* m) {
    const float x = v->x * m->_11 + v->y * m->_21 + v->z * m->_31 + v->w * m->_41;
    const float y = v->x * m->_12 + v->y * m->_22 + v->z * m->_32 + v->w * m->_42;
    const float z = v->x * m->_13 + v->y * m->_23 + v->z * m->_33 + v->w * m->_43;
    const float w = v->x * m->_14 + v->y * m->_24 + v->z * m->_34 + v->w * m->_44;
    out->x = x;
    out->y = y;
    out->z = z;
    out->w = w;
    return out;
}

D3DXVECTOR4* D3DXVec4CatmullRom(D3DXVECTOR4* out, const D3DXVECTOR4* v0, const D3DXVECTOR4* v1,
                                const D3DXVECTOR4* v2, const D3DXVECTOR4* v3, float s) {
    const float s2 = s * s, s3 = s2 * s;
    const float x = CatmullRom(v0->x, v1->x, v2->x, v3->x, s, s2, s3);
    const float y = CatmullRom(v0->y, v1->y, v2->y, v3->y, s, s2, s3);
    const float z = CatmullRom(v0->z, v1->z, v2->z, v3->z, s, s2, s3);
    const float w = CatmullRom(v0->w, v1->w, v2->w, v3->w, s, s2, s3);
    out->x = x;
    out->y = y;
    out->z = z;
    out->w = w;
    return out;
}

// Packs the colour as 0xAARRGGBB, clamping each channel to 0..1 first. Red 1, green 0.5, blue 0
// and alpha 1 give 0xFFFF8000.
D3DXCOLOR::operator DWORD() const {
    auto channel = [](float f) -> DWORD {
        // The negated comparison is true for NaN as well; f <= 0 would let it through to an
        // undefined integer conversion.
        if (!(f > 0.0f)) return 0;   // also NaN
        if (f >= 1.0f) return 0xFF;
        // Adding 0.5 rounds to nearest: 0.5 gives 128, where truncation would give 127.
        return DWORD(f * 255.0f + 0.5f);
    };
    return (channel(a) << 24) | (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

D3DXPLANE* D3DXPlaneFromPointNormal(D3DXPLANE* out, const D3DXVECTOR3* point, const D3DXVECTOR3* normal) {
    out->a = normal->x;
    out->b = normal->y;
    out->c = normal->z;
    // Chosen so that a*x + b*y + c*z + d is 0 at the point: normal (0, 1, 0) through (0, 5, 0)
    // gives d = -5. The normal is stored as given, so that expression is a true distance only for
    // a unit normal.
    out->d = -D3DXVec3Dot(point, normal);
    return out;
}

// Both arrays must hold count elements; a count of 0 writes nothing.
D3DXFLOAT16* D3DXFloat32To16Array(D3DXFLOAT16* out, const float* in, UINT count) {
    for (UINT i = 0; i < count; ++i) out[i].value = mvd3d9::FloatToHalf(in[i]);
    return out;
}

float* D3DXFloat16To32Array(float* out, const D3DXFLOAT16* in, UINT count) {
    for (UINT i = 0; i < count; ++i) out[i] = mvd3d9::HalfToFloat(in[i].value);
    return out;
}
