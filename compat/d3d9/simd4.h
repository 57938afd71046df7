#pragma once
// Four floats side by side (one RGBA colour): SSE2 on x86-64, where it is
// always present, plain floats elsewhere. Every operation gives exactly the
// result of the scalar code it replaces, NaN included.
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mvd3d9 {

#if defined(__SSE2__)
struct F4 {
    __m128 m;
};
inline F4 Load4(const float* p) { return {_mm_loadu_ps(p)}; }
inline void Store4(float* p, F4 a) { _mm_storeu_ps(p, a.m); }
inline F4 Splat4(float f) { return {_mm_set1_ps(f)}; }
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.m, b.m)}; }
inline F4 operator-(F4 a, F4 b) { return {_mm_sub_ps(a.m, b.m)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.m, b.m)}; }
// std::clamp(v, 0, 1) per channel: NaN stays NaN.
inline F4 Clamp01(F4 v) { return {_mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), v.m))}; }
inline float Lane3(F4 v) { return _mm_cvtss_f32(_mm_shuffle_ps(v.m, v.m, _MM_SHUFFLE(3, 3, 3, 3))); }
inline F4 WithLane3(F4 v, float a) {
    alignas(16) float t[4];
    _mm_store_ps(t, v.m);
    t[3] = a;
    return {_mm_load_ps(t)};
}
// A8R8G8B8 from RGBA: NaN to zero, clamped, rounded half up (x = 1: alpha 255).
inline uint32_t PackArgb(F4 c, bool opaque) {
    __m128 f = _mm_min_ps(_mm_max_ps(c.m, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    __m128i i = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(f, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    i = _mm_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2)); // b, g, r, a
    i = _mm_packs_epi32(i, i);
    i = _mm_packus_epi16(i, i);
    uint32_t v = uint32_t(_mm_cvtsi128_si32(i));
    return opaque ? v | 0xFF000000u : v;
}
// RGBA of an A8R8G8B8 value, each channel times 1/255.
inline F4 UnpackArgb(uint32_t v, bool opaque) {
    __m128i i = _mm_cvtsi32_si128(int(v));
    i = _mm_unpacklo_epi8(i, _mm_setzero_si128());
    i = _mm_unpacklo_epi16(i, _mm_setzero_si128());
    i = _mm_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2)); // r, g, b, a
    F4 c{_mm_mul_ps(_mm_cvtepi32_ps(i), _mm_set1_ps(1.0f / 255.0f))};
    return opaque ? WithLane3(c, 1.0f) : c;
}
// RGBA of an A8R8G8B8 texel, each channel divided by 255 as texture decoding does.
inline F4 DecodeArgb(uint32_t v, bool opaque) {
    __m128i i = _mm_cvtsi32_si128(int(v));
    i = _mm_unpacklo_epi8(i, _mm_setzero_si128());
    i = _mm_unpacklo_epi16(i, _mm_setzero_si128());
    i = _mm_shuffle_epi32(i, _MM_SHUFFLE(3, 0, 1, 2));
    F4 c{_mm_div_ps(_mm_cvtepi32_ps(i), _mm_set1_ps(255.0f))};
    return opaque ? WithLane3(c, 1.0f) : c;
}
// Per lane, a where the mask's lane is all ones, else b.
inline __m128i Select(__m128i m, __m128i a, __m128i b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
inline __m128 Select(__m128 m, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
// Four pixels side by side: one register per channel, a pixel per lane.
struct Lanes4 {
    __m128 r, g, b, a;
};
struct SamplerUnit;
// SampleLevel2D for four coordinates at once; each lane gives exactly what
// SampleLevel2D gives for its coordinate.
void SampleLevel2D4(const SamplerUnit& unit, unsigned level, bool linear, __m128 u, __m128 v, Lanes4& out);
#else
struct F4 {
    float v[4];
};
inline F4 Load4(const float* p) {
    F4 r;
    std::memcpy(r.v, p, 16);
    return r;
}
inline void Store4(float* p, F4 a) { std::memcpy(p, a.v, 16); }
inline F4 Splat4(float f) { return {{f, f, f, f}}; }
inline F4 operator+(F4 a, F4 b) { return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}}; }
inline F4 operator-(F4 a, F4 b) { return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}}; }
inline F4 operator*(F4 a, F4 b) { return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}}; }
inline F4 Clamp01(F4 a) {
    for (float& f : a.v) f = f < 0.0f ? 0.0f : (1.0f < f ? 1.0f : f);
    return a;
}
inline float Lane3(F4 v) { return v.v[3]; }
inline F4 WithLane3(F4 v, float a) {
    v.v[3] = a;
    return v;
}
inline uint32_t PackArgb(F4 c, bool opaque) {
    auto u = [](float f) {
        f = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
        return uint32_t(f * 255.0f + 0.5f);
    };
    return (opaque ? 255u : u(c.v[3])) << 24 | u(c.v[0]) << 16 | u(c.v[1]) << 8 | u(c.v[2]);
}
inline F4 UnpackArgb(uint32_t v, bool opaque) {
    constexpr float k = 1.0f / 255.0f;
    return {{float((v >> 16) & 255) * k, float((v >> 8) & 255) * k, float(v & 255) * k,
             opaque ? 1.0f : float(v >> 24) * k}};
}
inline F4 DecodeArgb(uint32_t v, bool opaque) {
    return {{float((v >> 16) & 255) / 255.0f, float((v >> 8) & 255) / 255.0f, float(v & 255) / 255.0f,
             opaque ? 1.0f : float(v >> 24) / 255.0f}};
}
#endif

} // namespace mvd3d9
