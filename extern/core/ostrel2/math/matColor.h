#pragma once
// Float colour (r, g, b, a; nominal range 0..1) and the packed 32-bit colour
// word of the graphics device: blue in bits 0-7, green 8-15, red 16-23 and
// alpha 24-31, so the bytes in memory are blue, green, red, alpha.
#include <cstdint>

class matColor {
public:
    float r, g, b, a;

    constexpr matColor() : r(0.0f), g(0.0f), b(0.0f), a(1.0f) {}  // opaque black
    constexpr matColor(float fr, float fg, float fb, float fa) : r(fr), g(fg), b(fb), a(fa) {}

    // Each byte of the packed word times 1/255.
    void FromD3DColor(uint32_t packed);
    // Each component limited to 0..1, in place or into out.
    void Saturate();
    static void Saturate(const matColor& c, matColor& out);

    matColor operator+(const matColor& c) const { return matColor(r + c.r, g + c.g, b + c.b, a + c.a); }
    matColor operator-(const matColor& c) const { return matColor(r - c.r, g - c.g, b - c.b, a - c.a); }
    matColor operator*(float f) const { return matColor(r * f, g * f, b * f, a * f); }
    // Exact comparisons, no tolerance.
    bool operator==(const matColor& c) const { return r == c.r && g == c.g && b == c.b && a == c.a; }
    bool operator!=(const matColor& c) const { return !(*this == c); }

    // The bounds of the colour interpolations.
    static const matColor SaturateMin;
    static const matColor SaturateMax;
};

inline constexpr matColor matColor::SaturateMin(0.0f, 0.0f, 0.0f, 0.0f);
inline constexpr matColor matColor::SaturateMax(1.0f, 1.0f, 1.0f, 1.0f);

class matColorInt {
public:
    uint32_t value;

    constexpr matColorInt() : value(0xFFFFFFFFu) {}  // opaque white
    constexpr explicit matColorInt(uint32_t packed) : value(packed) {}
    constexpr matColorInt(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha)
        : value(uint32_t(blue) | (uint32_t(green) << 8) | (uint32_t(red) << 16) | (uint32_t(alpha) << 24)) {}

    constexpr uint8_t GetBlue() const { return uint8_t(value); }
    constexpr uint8_t GetGreen() const { return uint8_t(value >> 8); }
    constexpr uint8_t GetRed() const { return uint8_t(value >> 16); }
    constexpr uint8_t GetAlpha() const { return uint8_t(value >> 24); }

    // Channels in 0..255: each rounded to nearest (ties to even), then limited
    // to 0..255.
    void SetFromFloats(float red, float green, float blue, float alpha);
    // Each component times 255, then SetFromFloats.
    void FromColor(const matColor& c);

    bool operator==(const matColorInt& c) const { return value == c.value; }
    bool operator!=(const matColorInt& c) const { return value != c.value; }

    static const matColorInt White;
};

inline constexpr matColorInt matColorInt::White(0xFFFFFFFFu);

static_assert(sizeof(matColor) == 16 && sizeof(matColorInt) == 4);

// t limited to 0..1, per channel on the byte values, packed by SetFromFloats.
void matColorIntLerp(const matColorInt& from, const matColorInt& to, float t, matColorInt& out);
// t limited to 0..1; a spline through c1 (t = 0) and c2 (t = 1).
void matColorIntCatmullRom(const matColorInt& c0, const matColorInt& c1, const matColorInt& c2,
                           const matColorInt& c3, float t, matColorInt& out);
// t unlimited, then saturated.
void matColorLerp(const matColor& from, const matColor& to, float t, matColor& out);
// t limited to 0..1, then saturated.
void matColorCatmullRom(const matColor& c0, const matColor& c1, const matColor& c2, const matColor& c3, float t,
                        matColor& out);
