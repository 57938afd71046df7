/*
 * Moves values between stored key records and the states an animation works with, through one
 * overload per key kind. Sample in the header finds the keys around a time and calls CopyKey or
 * Interpolate; BlendStates mixes two finished states, and IsEqual compares them. The transform
 * overloads of CopyKey and Interpolate write just the parts their kind carries, so the caller has
 * to fill the state beforehand. No function here keeps data between calls or limits u or w to the
 * range 0 to 1.
 */
#include "lumarc/animation/anmKeyframes.h"

#include "ostrel2/math/matUtils.h"

#include <cstring>
#include <type_traits>

namespace {

// u is not clamped: 0.25 between 2 and 6 gives 3, while 1.5 runs past b and gives 8.
float Lerp(float a, float b, float u) { return a + (b - a) * u; }

matVector3 Lerp(const matVector3& a, const matVector3& b, float u)
{
    return matVector3(Lerp(a.x, b.x, u), Lerp(a.y, b.y, u), Lerp(a.z, b.z, u));
}

matQuaternion Slerp(const matQuaternion& a, const matQuaternion& b, float u)
{
    return matQuaternion::Slerp(a, b, u);
}

bool Near(float a, float b, float tolerance) { return matIsNearlyEqual(a, b, tolerance, tolerance); }

bool Near(const matVector3& a, const matVector3& b, float tolerance)
{
    return Near(a.x, b.x, tolerance) && Near(a.y, b.y, tolerance) && Near(a.z, b.z, tolerance);
}

// The tolerance applies to each quaternion component, not to an angle. The second comparison
// negates all of b, because flipping only some components would describe a different rotation.
bool NearRotation(const matQuaternion& a, const matQuaternion& b, float tolerance)
{
    const auto same = [tolerance](const matQuaternion& p, const matQuaternion& q) {
        return Near(p.x, q.x, tolerance) && Near(p.y, q.y, tolerance) && Near(p.z, q.z, tolerance) &&
               Near(p.w, q.w, tolerance);
    };
    // q and -q are one rotation.
    return same(a, b) || same(a, matQuaternion(-b.x, -b.y, -b.z, -b.w));
}

// The UV key's payload and the UV state are the same seven leading floats.
struct UVFloats {
    // The order is scaleU, scaleV, rotation[0..2], offsetU, offsetV. A key's time is the eighth
    // float and stays outside.
    float v[7];
};
// Copies the first 28 bytes of x, so T must begin with those seven floats. Going through memcpy
// avoids reading one struct type through a pointer to another.
template <class T>
UVFloats ToFloats(const T& x)
{
    UVFloats f;
    std::memcpy(f.v, &x, sizeof f.v);
    return f;
}
// Overwrites only the first 28 bytes of x; when x is a KeyframeUV its time survives.
template <class T>
void FromFloats(const UVFloats& f, T& x)
{
    std::memcpy(&x, f.v, sizeof f.v);
}
UVFloats Lerp(const UVFloats& a, const UVFloats& b, float u)
{
    UVFloats r;
    for (int i = 0; i < 7; ++i)
        r.v[i] = Lerp(a.v[i], b.v[i], u);
    return r;
}

}  // namespace

namespace anmKeys {

// The size check rules out padding in the state, and standard layout puts the first member of both
// types at offset 0. The memcpy calls in ToFloats and FromFloats depend on both; a field added or
// moved in one struct alone would silently mix up the values.
static_assert(sizeof(anmUVState) == 7 * sizeof(float) && std::is_standard_layout_v<KeyframeUV> &&
              std::is_standard_layout_v<anmUVState>);

void CopyKey(const KeyframeSRT& k, anmTransformState& s)
{
    s.scale = k.scale;
    s.rotation = k.rotation;
    s.translation = k.translation;
}
// The scale already in the state is kept, as this kind has none.
void CopyKey(const KeyframeRT& k, anmTransformState& s)
{
    s.rotation = k.rotation;
    s.translation = k.translation;
}
void CopyKey(const KeyframeST& k, anmTransformState& s)
{
    s.scale = k.scale;
    s.translation = k.translation;
}
void CopyKey(const KeyframeSR& k, anmTransformState& s)
{
    s.scale = k.scale;
    s.rotation = k.rotation;
}
void CopyKey(const KeyframeR& k, anmTransformState& s) { s.rotation = k.rotation; }
void CopyKey(const KeyframeS& k, anmTransformState& s) { s.scale = k.scale; }
void CopyKey(const KeyframeT& k, anmTransformState& s) { s.translation = k.translation; }
void CopyKey(const KeyframeF& k, float& s) { s = k.value; }
void CopyKey(const KeyframeUV& k, anmUVState& s) { FromFloats(ToFloats(k), s); }
void CopyKey(const KeyframeColor& k, matColor& s) { s = k.color; }

// None of the CopyToKey overloads sets the key's time; the caller has to do that itself.
void CopyToKey(const anmTransformState& s, KeyframeSRT& k)
{
    k.scale = s.scale;
    k.rotation = s.rotation;
    k.translation = s.translation;
}
void CopyToKey(const anmTransformState& s, KeyframeRT& k)
{
    k.rotation = s.rotation;
    k.translation = s.translation;
}
void CopyToKey(const anmTransformState& s, KeyframeST& k)
{
    k.scale = s.scale;
    k.translation = s.translation;
}
void CopyToKey(const anmTransformState& s, KeyframeSR& k)
{
    k.scale = s.scale;
    k.rotation = s.rotation;
}
void CopyToKey(const anmTransformState& s, KeyframeR& k) { k.rotation = s.rotation; }
void CopyToKey(const anmTransformState& s, KeyframeS& k) { k.scale = s.scale; }
void CopyToKey(const anmTransformState& s, KeyframeT& k) { k.translation = s.translation; }
void CopyToKey(const float& s, KeyframeF& k) { k.value = s; }
void CopyToKey(const anmUVState& s, KeyframeUV& k) { FromFloats(ToFloats(s), k); }
void CopyToKey(const matColor& s, KeyframeColor& k) { k.color = s; }

// Sample passes u as (t - a.time) / (b.time - a.time): keys at 1 and 3 sampled at 1.5 give u =
// 0.25. Rotations go through Slerp, the other parts through a straight line per component.
void Interpolate(const KeyframeSRT& a, const KeyframeSRT& b, float u, anmTransformState& s)
{
    s.scale = Lerp(a.scale, b.scale, u);
    s.rotation = Slerp(a.rotation, b.rotation, u);
    s.translation = Lerp(a.translation, b.translation, u);
}
void Interpolate(const KeyframeRT& a, const KeyframeRT& b, float u, anmTransformState& s)
{
    s.rotation = Slerp(a.rotation, b.rotation, u);
    s.translation = Lerp(a.translation, b.translation, u);
}
void Interpolate(const KeyframeST& a, const KeyframeST& b, float u, anmTransformState& s)
{
    s.scale = Lerp(a.scale, b.scale, u);
    s.translation = Lerp(a.translation, b.translation, u);
}
void Interpolate(const KeyframeSR& a, const KeyframeSR& b, float u, anmTransformState& s)
{
    s.scale = Lerp(a.scale, b.scale, u);
    s.rotation = Slerp(a.rotation, b.rotation, u);
}
void Interpolate(const KeyframeR& a, const KeyframeR& b, float u, anmTransformState& s)
{
    s.rotation = Slerp(a.rotation, b.rotation, u);
}
void Interpolate(const KeyframeS& a, const KeyframeS& b, float u, anmTransformState& s)
{
    s.scale = Lerp(a.scale, b.scale, u);
}
void Interpolate(const KeyframeT& a, const KeyframeT& b, float u, anmTransformState& s)
{
    s.translation = Lerp(a.translation, b.translation, u);
}
void Interpolate(const KeyframeF& a, const KeyframeF& b, float u, float& s) { s = Lerp(a.value, b.value, u); }
void Interpolate(const KeyframeUV& a, const KeyframeUV& b, float u, anmUVState& s)
{
    // All seven floats, the three rotation values included, are interpolated linearly and
    // independently.
    FromFloats(Lerp(ToFloats(a), ToFloats(b), u), s);
}
void Interpolate(const KeyframeColor& a, const KeyframeColor& b, float u, matColor& s)
{
    matColorLerp(a.color, b.color, u, s);
}

// Unlike Interpolate, this always mixes all three parts, so both inputs must be completely filled
// even if a track drives only one of them. Each part is computed before it is stored, so out may
// be the same object as a or b.
void BlendStates(anmTransformState& out, const anmTransformState& a, const anmTransformState& b, float w)
{
    out.scale = Lerp(a.scale, b.scale, w);
    out.rotation = Slerp(a.rotation, b.rotation, w);
    out.translation = Lerp(a.translation, b.translation, w);
}
void BlendStates(float& out, const float& a, const float& b, float w) { out = Lerp(a, b, w); }
void BlendStates(anmUVState& out, const anmUVState& a, const anmUVState& b, float w)
{
    FromFloats(Lerp(ToFloats(a), ToFloats(b), w), out);
}
void BlendStates(matColor& out, const matColor& a, const matColor& b, float w) { matColorLerp(a, b, w, out); }

// One part outside its tolerance makes the states differ. Rotation is held a hundred times tighter
// than scale and translation.
bool IsEqual(const anmTransformState& a, const anmTransformState& b)
{
    return Near(a.scale, b.scale, 0.0001f) && Near(a.translation, b.translation, 0.0001f) &&
           NearRotation(a.rotation, b.rotation, 0.000001f);
}
bool IsEqual(const float& a, const float& b) { return Near(a, b, 0.00001f); }
// Compared by name instead of through UVFloats, because the rotation values need a tighter
// tolerance than the scales and offsets.
bool IsEqual(const anmUVState& a, const anmUVState& b)
{
    return Near(a.scaleU, b.scaleU, 0.0001f) && Near(a.scaleV, b.scaleV, 0.0001f) &&
           Near(a.offsetU, b.offsetU, 0.0001f) && Near(a.offsetV, b.offsetV, 0.0001f) &&
           Near(a.rotation[0], b.rotation[0], 0.000001f) && Near(a.rotation[1], b.rotation[1], 0.000001f) &&
           Near(a.rotation[2], b.rotation[2], 0.000001f);
}
// Colors are compared exactly, without a tolerance: the smallest difference in one channel counts,
// and a NaN channel makes a color unequal even to itself.
bool IsEqual(const matColor& a, const matColor& b)
{
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

}  // namespace anmKeys
