/*
 * Converts colours between floats and packed bytes and interpolates both kinds. The packed results
 * pass through SetFromFloats and PackChannel, which round and limit the channels, while the float
 * interpolations finish with Saturate. Because of that last step, a spline or an extrapolation may
 * leave the nominal range on the way without spoiling the result.
 */
#include "ostrel2/math/matColor.h"

#include <cmath>

#include "compat/d3dx9/d3dx9math.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matUtils.h"

namespace {
constexpr float kByteScale = 0.003921569f;  // 1/255

inline D3DXVECTOR4 ToVec4(const matColor& c) { return D3DXVECTOR4(c.r, c.g, c.b, c.a); }

inline D3DXVECTOR4 ToVec4(const matColorInt& c) {
    return D3DXVECTOR4(float(c.GetRed()), float(c.GetGreen()), float(c.GetBlue()), float(c.GetAlpha()));
}

// Limits come before the cast because converting an out-of-range float to an integer is undefined.
// In the default rounding mode 2.5 gives 2, 127.5 gives 128 and 300 gives 255.
inline uint32_t PackChannel(float f) {
    // NaN counts as 0 so every input gives a defined byte.
    if (!(f == f)) return 0;
    const float rounded = std::nearbyint(f);
    if (rounded <= 0.0f) return 0;
    if (rounded >= 255.0f) return 255;
    return uint32_t(rounded);
}
}  // namespace

void matColor::FromD3DColor(uint32_t packed) {
    r = float((packed >> 16) & 0xFF) * kByteScale;
    g = float((packed >> 8) & 0xFF) * kByteScale;
    b = float(packed & 0xFF) * kByteScale;
    a = float((packed >> 24) & 0xFF) * kByteScale;
}

void matColor::Saturate() { Saturate(*this, *this); }

// The result is complete in v before out is written, so c and out may be the same object, as the
// in-place form requires.
void matColor::Saturate(const matColor& c, matColor& out) {
    const D3DXVECTOR4 v = matVec4Clamp(ToVec4(c), ToVec4(SaturateMin), ToVec4(SaturateMax));
    out = matColor(v.x, v.y, v.z, v.w);
}

void matColorInt::SetFromFloats(float red, float green, float blue, float alpha) {
    value = PackChannel(blue) | (PackChannel(green) << 8) | (PackChannel(red) << 16) | (PackChannel(alpha) << 24);
}

void matColorInt::FromColor(const matColor& c) { SetFromFloats(c.r * 255.0f, c.g * 255.0f, c.b * 255.0f, c.a * 255.0f); }

void matColorIntLerp(const matColorInt& from, const matColorInt& to, float t, matColorInt& out) {
    t = matClamp(t, 0.0f, 1.0f);
    // The difference is signed, so falling channels work: 200 to 100 at t = 0.25 gives 200 - 25 =
    // 175.
    auto lerp = [t](uint8_t a, uint8_t b) { return float(a) + t * float(int(b) - int(a)); };
    out.SetFromFloats(lerp(from.GetRed(), to.GetRed()), lerp(from.GetGreen(), to.GetGreen()),
                      lerp(from.GetBlue(), to.GetBlue()), lerp(from.GetAlpha(), to.GetAlpha()));
}

void matColorIntCatmullRom(const matColorInt& c0, const matColorInt& c1, const matColorInt& c2,
                           const matColorInt& c3, float t, matColorInt& out) {
    t = matClamp(t, 0.0f, 1.0f);
    const D3DXVECTOR4 v0 = ToVec4(c0), v1 = ToVec4(c1), v2 = ToVec4(c2), v3 = ToVec4(c3);
    D3DXVECTOR4 v;
    D3DXVec4CatmullRom(&v, &v0, &v1, &v2, &v3, t);
    // The spline can overshoot its points: channels 0, 255, 255, 0 at t = 0.5 give 286.875, which
    // is packed as 255.
    out.SetFromFloats(v.x, v.y, v.z, v.w);
}

void matColorLerp(const matColor& from, const matColor& to, float t, matColor& out) {
    // An unlimited t extrapolates: 0.2 to 0.5 at t = 3 gives 1.1, which Saturate then limits to 1.
    out = from + (to - from) * t;
    out.Saturate();
}

void matColorCatmullRom(const matColor& c0, const matColor& c1, const matColor& c2, const matColor& c3, float t,
                        matColor& out) {
    t = matClamp(t, 0.0f, 1.0f);
    const D3DXVECTOR4 v0 = ToVec4(c0), v1 = ToVec4(c1), v2 = ToVec4(c2), v3 = ToVec4(c3);
    D3DXVECTOR4 v;
    D3DXVec4CatmullRom(&v, &v0, &v1, &v2, &v3, t);
    out = matColor(v.x, v.y, v.z, v.w);
    out.Saturate();
}
