// Surface copies: row converters in lanes, plain row copies, point and linear
// stretches, depth and stencil, in bands of destination rows.
#include "compat/d3d9/copy.h"
#include "compat/d3d9/raster_wide.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace mvd3d9 {
// Named: the library is built in unity sources, whose unnamed namespaces are shared.
namespace copyrows {
namespace {

// ---- 8-bit channels of the 32-bit and 16-bit colour formats -------------------------
// Each channel is the nearest 8-bit value of the stored one (n bits to 8:
// round(v * 255 / (2^n - 1))) and back (round(v * (2^n - 1) / 255)): the
// integer forms give those roundings for every value, as the float decode and
// encode do.
inline uint32_t From5(uint32_t v) { return (v * 527 + 23) >> 6; }
// For example, a stored 32 gives (32 * 259 + 33) >> 6 = 130, the rounding of 129.52, and the top
// value 63 gives 255.
inline uint32_t From6(uint32_t v) { return (v * 259 + 33) >> 6; }
// No rounding is needed here, because 255 / 15 is exactly 17: 15 becomes 255 and 8 becomes 136.
inline uint32_t From4(uint32_t v) { return v * 17; }
// Scales an 8-bit value to 0..kMax with shifts in place of a division by 255. With kMax 31, 128
// gives t = 4096, then (4096 + 16) >> 8 = 16, the rounding of 15.56. The input must be at most
// 255, since a larger one could give a result too wide for its bit field.
template <unsigned kMax>
inline uint32_t To(uint32_t v) {
    const uint32_t t = v * kMax + 128;
    return (t + (t >> 8)) >> 8;
}

// These four go through memcpy because a pixel pointer need not be aligned for the wider type, and
// a cast would also break the aliasing rules. The value has the machine's byte order, which the
// shifts in Read and Write rely on.
inline uint32_t Rd32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t Rd16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// One pixel between Read and Write, each channel 0..255 in a 32-bit integer so that it can be
// shifted into place without a cast.
struct Rgba8 {
    uint32_t r, g, b, a;
};

// Every format other than the four 32-bit ones counts as 2 bytes, so this holds just for the
// formats that Read and Write accept.
template <D3DFORMAT F>
constexpr unsigned kBytes = (F == D3DFMT_A8R8G8B8 || F == D3DFMT_X8R8G8B8 || F == D3DFMT_A8B8G8R8 ||
                             F == D3DFMT_X8B8G8R8)
                                ? 4
                                : 2;

// Unpacks one pixel to 8-bit channels. A format with no alpha gives 255 whatever its unused bits
// hold, so those bits never reach a destination as alpha. A format outside the handled set stops
// the build at the static_assert.
template <D3DFORMAT F>
inline Rgba8 Read(const uint8_t* p) {
    if constexpr (F == D3DFMT_A8R8G8B8 || F == D3DFMT_X8R8G8B8) {
        const uint32_t v = Rd32(p);
        return {(v >> 16) & 255, (v >> 8) & 255, v & 255, F == D3DFMT_X8R8G8B8 ? 255 : v >> 24};
    } else if constexpr (F == D3DFMT_A8B8G8R8 || F == D3DFMT_X8B8G8R8) {
        const uint32_t v = Rd32(p);
        return {v & 255, (v >> 8) & 255, (v >> 16) & 255, F == D3DFMT_X8B8G8R8 ? 255 : v >> 24};
    } else if constexpr (F == D3DFMT_R5G6B5) {
        const uint32_t v = Rd16(p);
        return {From5(v >> 11), From6((v >> 5) & 63), From5(v & 31), 255};
    } else if constexpr (F == D3DFMT_X1R5G5B5 || F == D3DFMT_A1R5G5B5) {
        const uint32_t v = Rd16(p);
        return {From5((v >> 10) & 31), From5((v >> 5) & 31), From5(v & 31),
                F == D3DFMT_X1R5G5B5 ? 255 : (v >> 15) * 255};
    } else {
        static_assert(F == D3DFMT_A4R4G4B4 || F == D3DFMT_X4R4G4B4);
        const uint32_t v = Rd16(p);
        return {From4((v >> 8) & 15), From4((v >> 4) & 15), From4(v & 15),
                F == D3DFMT_X4R4G4B4 ? 255 : From4(v >> 12)};
    }
}

// The inverse of Read. The unused bits of an X format are written as ones, so the stored pixel
// also reads as opaque if its bits are taken as the matching alpha format. Channels must be
// 0..255: they are joined with no mask, and a larger one would spill into its neighbour.
template <D3DFORMAT F>
inline void Write(uint8_t* p, const Rgba8& c) {
    if constexpr (F == D3DFMT_A8R8G8B8 || F == D3DFMT_X8R8G8B8) {
        Wr32(p, ((F == D3DFMT_X8R8G8B8 ? 255 : c.a) << 24) | (c.r << 16) | (c.g << 8) | c.b);
    } else if constexpr (F == D3DFMT_A8B8G8R8 || F == D3DFMT_X8B8G8R8) {
        Wr32(p, ((F == D3DFMT_X8B8G8R8 ? 255 : c.a) << 24) | (c.b << 16) | (c.g << 8) | c.r);
    } else if constexpr (F == D3DFMT_R5G6B5) {
        Wr16(p, uint16_t((To<31>(c.r) << 11) | (To<63>(c.g) << 5) | To<31>(c.b)));
    } else if constexpr (F == D3DFMT_X1R5G5B5 || F == D3DFMT_A1R5G5B5) {
        // Alpha set from one half up.
        Wr16(p, uint16_t(((F == D3DFMT_X1R5G5B5 || c.a >= 128) ? 0x8000 : 0) | (To<31>(c.r) << 10) |
                         (To<31>(c.g) << 5) | To<31>(c.b)));
    } else {
        static_assert(F == D3DFMT_A4R4G4B4 || F == D3DFMT_X4R4G4B4);
        Wr16(p, uint16_t(((F == D3DFMT_X4R4G4B4 ? 15 : To<15>(c.a)) << 12) | (To<15>(c.r) << 8) |
                         (To<15>(c.g) << 4) | To<15>(c.b)));
    }
}

// The one-pixel-at-a-time reference for the lane versions: From16 and To16 hand it the pixels left
// after their last full eight, or the whole row when there is no SSE2. Both ways must therefore
// round alike, or the end of a row would differ from its start.
template <D3DFORMAT From, D3DFORMAT To>
void Convert(const uint8_t* s, uint8_t* d, size_t n) {
    for (size_t i = 0; i < n; ++i) Write<To>(d + i * kBytes<To>, Read<From>(s + i * kBytes<From>));
}

// The four 32-bit formats among themselves: red and blue swapped or not,
// alpha made opaque where either side has none.
template <bool kSwap, bool kOpaque>
void Convert32(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // The keep mask holds alpha and green, which stay where they are when red and blue change
    // places: 0x11223344 becomes 0x11443322.
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u)), keep = _mm_set1_epi32(int(0xFF00FF00u)),
                  low = _mm_set1_epi32(0xFF);
    // Runs only while four whole pixels remain, so nothing past the end of the row is read or
    // written; the loop below takes the last zero to three.
    for (; i + 4 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        if constexpr (kSwap)
            v = _mm_or_si128(_mm_and_si128(v, keep),
                             _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                          _mm_slli_epi32(_mm_and_si128(v, low), 16)));
        if constexpr (kOpaque) v = _mm_or_si128(v, opaque);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), v);
    }
#endif
    for (; i < n; ++i) {
        uint32_t v = Rd32(s + 4 * i);
        if constexpr (kSwap) v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFF) | ((v & 0xFF) << 16);
        if constexpr (kOpaque) v |= 0xFF000000u;
        Wr32(d + 4 * i, v);
    }
}

// The 32-bit format of a red-blue order and alpha.
template <bool kBgr, bool kOpaque>
constexpr D3DFORMAT k32 = kBgr ? (kOpaque ? D3DFMT_X8B8G8R8 : D3DFMT_A8B8G8R8)
                               : (kOpaque ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8);

#if defined(__SSE2__)
// n-bit channels (in 16-bit lanes) to 8 bits and back, as From5 ... and To<> do.
inline __m128i Widen5(__m128i v) {
    // The 16-bit product must not overflow: the largest sum is 31 * 527 + 23 = 16360, so keeping
    // just the low half of the multiplication loses nothing.
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(527)), _mm_set1_epi16(23)), 6);
}
inline __m128i Widen6(__m128i v) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(259)), _mm_set1_epi16(33)), 6);
}
inline __m128i Widen4(__m128i v) { return _mm_mullo_epi16(v, _mm_set1_epi16(17)); }
// The lane form of To<kMax>. For the largest multiplier used here, 63, the sum before the last
// shift is at most 16193 + 63 = 16256, which fits a 16-bit lane.
template <int kMax>
inline __m128i Narrow(__m128i v) {
    const __m128i t = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(kMax)), _mm_set1_epi16(128));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}
#endif

// A 16-bit format into a 32-bit one, eight pixels a step.
template <D3DFORMAT F, bool kBgr, bool kOpaque>
void From16(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    // Alpha starts as 255 in every lane and is replaced just for the two formats that store one.
    const __m128i m4 = _mm_set1_epi16(15), m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63),
                  full = _mm_set1_epi16(255);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        __m128i r, g, b, a = full;
        if constexpr (F == D3DFMT_R5G6B5) {
            r = Widen5(_mm_srli_epi16(v, 11));
            g = Widen6(_mm_and_si128(_mm_srli_epi16(v, 5), m6));
            b = Widen5(_mm_and_si128(v, m5));
        } else if constexpr (F == D3DFMT_X1R5G5B5 || F == D3DFMT_A1R5G5B5) {
            r = Widen5(_mm_and_si128(_mm_srli_epi16(v, 10), m5));
            g = Widen5(_mm_and_si128(_mm_srli_epi16(v, 5), m5));
            b = Widen5(_mm_and_si128(v, m5));
            // The arithmetic shift copies the top bit across the lane, giving 0xFFFF or 0, and the
            // mask makes that 255 or 0, as Read's (v >> 15) * 255 does.
            if constexpr (F == D3DFMT_A1R5G5B5) a = _mm_and_si128(_mm_srai_epi16(v, 15), full);
        } else {
            r = Widen4(_mm_and_si128(_mm_srli_epi16(v, 8), m4));
            g = Widen4(_mm_and_si128(_mm_srli_epi16(v, 4), m4));
            b = Widen4(_mm_and_si128(v, m4));
            if constexpr (F == D3DFMT_A4R4G4B4) a = Widen4(_mm_srli_epi16(v, 12));
        }
        // A 32-bit destination without alpha gets 255 even when the 16-bit source has alpha, which
        // matches what Write stores for the X formats.
        if constexpr (kOpaque) a = full;
        // Each pixel's bytes in memory: its low pair, then its high pair.
        const __m128i lo = _mm_or_si128(kBgr ? r : b, _mm_slli_epi16(g, 8));
        const __m128i hi = _mm_or_si128(kBgr ? b : r, _mm_slli_epi16(a, 8));
        // Interleaving the pairs gives whole pixels, the first four here and the last four in the
        // next store. R5G6B5 0xF800 into A8R8G8B8 has lo = 0 and hi = 0xFFFF, so the pixel is
        // 0xFFFF0000.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), _mm_unpacklo_epi16(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i + 16), _mm_unpackhi_epi16(lo, hi));
    }
#endif
    // Finishes the pixels that did not fill a step of eight; with none left the count is zero and
    // this does nothing.
    Convert<F, k32<kBgr, kOpaque>>(s + 2 * i, d + 4 * i, n - i);
}

// A 32-bit format into a 16-bit one, eight pixels a step: each channel of
// the eight gathered into 16-bit lanes (a signed pack of values below 256).
template <D3DFORMAT F, bool kBgr, bool kOpaque>
void To16(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i low = _mm_set1_epi32(255), alpha = _mm_set1_epi32(int(0xFF000000u));
    // Takes one byte out of each of eight pixels. The pack keeps their order, with v0's four in
    // the low lanes and v1's four in the high ones, so lane k belongs to pixel k of the step.
    auto channel = [&low](__m128i v0, __m128i v1, int shift) {
        return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(v0, shift), low),
                               _mm_and_si128(_mm_srli_epi32(v1, shift), low));
    };
    for (; i + 8 <= n; i += 8) {
        __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i + 16));
        // The source's unused byte is overwritten before the alpha is read, so an X source gives a
        // set alpha in A1R5G5B5 and A4R4G4B4.
        if constexpr (kOpaque) {
            v0 = _mm_or_si128(v0, alpha);
            v1 = _mm_or_si128(v1, alpha);
        }
        // Only the shifts for red and blue depend on the source order; from here on the code is
        // the same for both orders.
        const __m128i r = channel(v0, v1, kBgr ? 0 : 16), g = channel(v0, v1, 8), b = channel(v0, v1, kBgr ? 16 : 0);
        __m128i o;
        if constexpr (F == D3DFMT_R5G6B5) {
            o = _mm_or_si128(_mm_or_si128(_mm_slli_epi16(Narrow<31>(r), 11), _mm_slli_epi16(Narrow<63>(g), 5)),
                             Narrow<31>(b));
        } else if constexpr (F == D3DFMT_X1R5G5B5 || F == D3DFMT_A1R5G5B5) {
            __m128i top;
            // The two alpha cases differ in rounding: for A1R5G5B5 bit 7 of the alpha moves to bit
            // 15, which is the same test as Write's c.a >= 128, so 127 gives 0 and 128 gives
            // 0x8000.
            if constexpr (F == D3DFMT_X1R5G5B5) top = _mm_set1_epi16(int16_t(0x8000));
            else top = _mm_slli_epi16(_mm_and_si128(channel(v0, v1, 24), _mm_set1_epi16(0x80)), 8);
            o = _mm_or_si128(_mm_or_si128(top, _mm_slli_epi16(Narrow<31>(r), 10)),
                             _mm_or_si128(_mm_slli_epi16(Narrow<31>(g), 5), Narrow<31>(b)));
        } else {
            __m128i top;
            if constexpr (F == D3DFMT_X4R4G4B4) top = _mm_set1_epi16(int16_t(0xF000));
            else top = _mm_slli_epi16(Narrow<15>(channel(v0, v1, 24)), 12);
            o = _mm_or_si128(_mm_or_si128(top, _mm_slli_epi16(Narrow<15>(r), 8)),
                             _mm_or_si128(_mm_slli_epi16(Narrow<15>(g), 4), Narrow<15>(b)));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 2 * i), o);
    }
#endif
    // The template arguments swap sides compared with From16: here the 32-bit format is the one
    // read, and its X form makes Read return alpha 255 as the lanes do.
    Convert<k32<kBgr, kOpaque>, F>(s + 4 * i, d + 2 * i, n - i);
}

bool Is32(D3DFORMAT f) {
    return f == D3DFMT_A8R8G8B8 || f == D3DFMT_X8R8G8B8 || f == D3DFMT_A8B8G8R8 || f == D3DFMT_X8B8G8R8;
}
bool Bgr(D3DFORMAT f) { return f == D3DFMT_A8B8G8R8 || f == D3DFMT_X8B8G8R8; } // red in the low byte
bool NoAlpha(D3DFORMAT f) { return f == D3DFMT_X8R8G8B8 || f == D3DFMT_X8B8G8R8; }

// The converters between a 32-bit and a 16-bit format, either way.
template <bool kBgr, bool kOpaque>
RowConverter With16(D3DFORMAT other, bool from32) {
#define MV_PAIR(F)                                                                                            \
    case F:                                                                                                   \
        return from32 ? &To16<F, kBgr, kOpaque> : &From16<F, kBgr, kOpaque>;
    switch (other) {
        MV_PAIR(D3DFMT_R5G6B5)
        MV_PAIR(D3DFMT_X1R5G5B5)
        MV_PAIR(D3DFMT_A1R5G5B5)
        MV_PAIR(D3DFMT_A4R4G4B4)
        MV_PAIR(D3DFMT_X4R4G4B4)
    default:
        return nullptr;
    }
#undef MV_PAIR
}

// Turns the 32-bit format into template arguments. f32 must already have passed Is32: any other
// format would be treated as A8R8G8B8.
RowConverter Between32And16(D3DFORMAT f32, D3DFORMAT f16, bool from32) {
    if (Bgr(f32)) return NoAlpha(f32) ? With16<true, true>(f16, from32) : With16<true, false>(f16, from32);
    return NoAlpha(f32) ? With16<false, true>(f16, from32) : With16<false, false>(f16, from32);
}

// ---- floats -------------------------------------------------------------------------------
#if defined(__SSE2__)
// One pixel's four 32-bit channel values as RGBA floats (channel / 255).
template <bool kBgr>
inline void Unpack(__m128i p, float* out) {
    // Swaps lanes 0 and 2, so blue-first memory order becomes red first. The swap is its own
    // inverse, which is why Quantize uses the same shuffle to go back.
    if constexpr (!kBgr) p = _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 0, 1, 2));
    _mm_storeu_ps(out, _mm_div_ps(_mm_cvtepi32_ps(p), _mm_set1_ps(255.0f)));
}
// One pixel's RGBA floats as 32-bit channel values in memory order: NaN to
// zero, clamped, rounded half up.
template <bool kBgr>
inline __m128i Quantize(__m128 v) {
    // The operand order matters: _mm_max_ps returns its second operand when either one is NaN, so
    // a NaN becomes zero here. With the operands exchanged it would pass through to the
    // conversion.
    const __m128 c = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
    // Truncation after adding one half does the rounding without depending on the thread's
    // rounding mode: 0.5 gives 127.5 + 0.5 and so 128.
    __m128i p = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
    if constexpr (!kBgr) p = _mm_shuffle_epi32(p, _MM_SHUFFLE(3, 0, 1, 2));
    return p;
}
template <bool kBgr>
inline __m128i Quantize(const float* in) {
    return Quantize<kBgr>(_mm_loadu_ps(in));
}
#endif

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
// Half floats into a 32-bit format through the processor's half conversion,
// four pixels a step: exact, as HalfToFloat is. It quiets a signalling NaN,
// which changes nothing here: every NaN is stored as zero.
template <bool kBgr, bool kOpaque>
__attribute__((target("f16c"))) void HalvesTo32(const uint8_t* s, uint8_t* d, size_t n) {
    size_t i = 0;
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    for (; i + 4 <= n; i += 4) {
        // A pixel is four halves, 8 bytes, so each load holds two pixels. The conversion reads the
        // low four halves, and the unpack moves the second pixel down for its turn.
        const __m128i h0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * i));
        const __m128i h1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8 * i + 16));
        const __m128i q0 = Quantize<kBgr>(_mm_cvtph_ps(h0)), q1 = Quantize<kBgr>(_mm_cvtph_ps(_mm_unpackhi_epi64(h0, h0)));
        const __m128i q2 = Quantize<kBgr>(_mm_cvtph_ps(h1)), q3 = Quantize<kBgr>(_mm_cvtph_ps(_mm_unpackhi_epi64(h1, h1)));
        // Quantize leaves values of 0..255, so neither saturating pack changes one; they just
        // narrow 32 bits to 16 and then to 8 with the pixels in order.
        __m128i v = _mm_packus_epi16(_mm_packs_epi32(q0, q1), _mm_packs_epi32(q2, q3));
        if constexpr (kOpaque) v = _mm_or_si128(v, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), v);
    }
    // The last zero to three pixels take the portable functions, with the format rebuilt from the
    // template arguments so that order and opacity agree with the lanes.
    for (; i < n; ++i) {
        float f[4];
        for (int c = 0; c < 4; ++c) f[c] = HalfToFloat(Rd16(s + 8 * i + 2 * size_t(c)));
        EncodePixel(k32<kBgr, kOpaque>, f, d + 4 * i);
    }
}

// The processor's half conversion where it has it and the wide lanes are
// in use (turning them off takes the portable paths, as for draws).
bool ProcessorHalves() {
    // The processor is asked once and the answer kept, but WideLanesAvailable is called each time,
    // so its answer is not frozen with the first call. __get_cpuid returns 0 when the leaf does
    // not exist, which counts as no support.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_F16C);
    }();
    return has && WideLanesAvailable();
}

// Null means there is no direct way, either because the processor path is off or because the
// destination is not a 32-bit colour format; SurfaceCopy then goes through floats.
RowConverter FromHalves(D3DFORMAT to) {
    if (!ProcessorHalves()) return nullptr;
    switch (to) {
    case D3DFMT_A8R8G8B8: return &HalvesTo32<false, false>;
    case D3DFMT_X8R8G8B8: return &HalvesTo32<false, true>;
    case D3DFMT_A8B8G8R8: return &HalvesTo32<true, false>;
    case D3DFMT_X8B8G8R8: return &HalvesTo32<true, true>;
    default: return nullptr;
    }
}
#else
RowConverter FromHalves(D3DFORMAT) { return nullptr; }
#endif

// The 32-bit formats' pixels as RGBA floats, four pixels a step.
template <bool kBgr, bool kOpaque>
void Decode32(D3DFORMAT f, const uint8_t* s, float* out, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), alpha = _mm_set1_epi32(int(0xFF000000u));
    for (; i + 4 <= n; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i));
        if constexpr (kOpaque) v = _mm_or_si128(v, alpha);
        // Interleaving with zero widens each byte to 16 bits and then to 32, low half first, so
        // the four pixels reach `out` in their source order.
        const __m128i w0 = _mm_unpacklo_epi8(v, zero), w1 = _mm_unpackhi_epi8(v, zero);
        Unpack<kBgr>(_mm_unpacklo_epi16(w0, zero), out + 4 * i);
        Unpack<kBgr>(_mm_unpackhi_epi16(w0, zero), out + 4 * i + 4);
        Unpack<kBgr>(_mm_unpacklo_epi16(w1, zero), out + 4 * i + 8);
        Unpack<kBgr>(_mm_unpackhi_epi16(w1, zero), out + 4 * i + 12);
    }
#endif
    for (; i < n; ++i) DecodePixel(f, s + 4 * i, out + 4 * i);
}

// RGBA floats into a 32-bit format, four pixels a step.
template <bool kBgr, bool kOpaque>
void Encode32(D3DFORMAT f, const float* in, uint8_t* d, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    for (; i + 4 <= n; i += 4) {
        const float* p = in + 4 * i;
        // The first pack pair holds pixels 0 and 1, the second 2 and 3; after the byte pack they
        // lie in that order in memory.
        __m128i v = _mm_packus_epi16(_mm_packs_epi32(Quantize<kBgr>(p), Quantize<kBgr>(p + 4)),
                                     _mm_packs_epi32(Quantize<kBgr>(p + 8), Quantize<kBgr>(p + 12)));
        if constexpr (kOpaque) v = _mm_or_si128(v, alpha);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i), v);
    }
#endif
    for (; i < n; ++i) EncodePixel(f, in + 4 * i, d + 4 * i);
}

// The default case stands for A8R8G8B8, so callers test Is32 first; SourceFloats and EncodeFloats
// both do.
void Decode32(D3DFORMAT f, const uint8_t* s, float* out, size_t n) {
    switch (f) {
    case D3DFMT_X8R8G8B8: Decode32<false, true>(f, s, out, n); return;
    case D3DFMT_A8B8G8R8: Decode32<true, false>(f, s, out, n); return;
    case D3DFMT_X8B8G8R8: Decode32<true, true>(f, s, out, n); return;
    default: Decode32<false, false>(f, s, out, n); return;
    }
}
void Encode32(D3DFORMAT f, const float* in, uint8_t* d, size_t n) {
    switch (f) {
    case D3DFMT_X8R8G8B8: Encode32<false, true>(f, in, d, n); return;
    case D3DFMT_A8B8G8R8: Encode32<true, false>(f, in, d, n); return;
    case D3DFMT_X8B8G8R8: Encode32<true, true>(f, in, d, n); return;
    default: Encode32<false, false>(f, in, d, n); return;
    }
}

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
// Half floats into floats through the processor's half conversion, eight
// at a time, up to the first eight holding an infinity or NaN (the
// processor would quiet a signalling NaN, which the portable way keeps as it
// is). Returns how many it did.
__attribute__((target("f16c"))) size_t HalvesByProcessor(const uint8_t* s, float* out, size_t n) {
    size_t i = 0;
    const __m128i top = _mm_set1_epi16(0x7C00);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        // A half is an infinity or NaN exactly when its five exponent bits are all ones, so one
        // masked compare covers both. The test comes before the store, which leaves the whole
        // eight to the caller.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(v, top), top))) break;
        _mm_storeu_ps(out + i, _mm_cvtph_ps(v));
        _mm_storeu_ps(out + i + 4, _mm_cvtph_ps(_mm_unpackhi_epi64(v, v)));
    }
    return i;
}
#endif

// Declared ahead because Halves, defined next, falls back on it.
void HalvesPortable(const uint8_t* s, float* out, size_t n);

// Half floats into floats, as HalfToFloat gives them.
void Halves(const uint8_t* s, float* out, size_t n) {
    size_t i = 0;
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
    // Alternates between the two ways. With 24 halves and a NaN at index 10, the processor does
    // 0..7 and stops, the portable code does 8..15, and the processor then does 16..23.
    while (ProcessorHalves() && i + 8 <= n) {
        i += HalvesByProcessor(s + 2 * i, out + i, n - i);
        // Fewer than eight are left, so the processor stopped at the end and not at a special
        // value; the call after the loop takes the rest.
        if (i + 8 > n) break;
        // Eight with an infinity or NaN: the portable way for them.
        HalvesPortable(s + 2 * i, out + i, 8);
        i += 8;
    }
#endif
    HalvesPortable(s + 2 * i, out + i, n - i);
}

// Half floats into floats, eight at a time: the half's exponent and mantissa
// moved into a float's place and scaled by 2^112 (exact, subnormals
// included), infinities and NaN given the float's top exponent; the
// conversion HalfToFloat makes.
void HalvesPortable(const uint8_t* s, float* out, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), magnitude = _mm_set1_epi32(0x7FFF), sign = _mm_set1_epi32(0x8000),
                  top = _mm_set1_epi32(0x7F800000);
    // The scale's bits are the float 2^112. A half of 1.0, 0x3C00, shifted left by 13 is the float
    // 2^-112, and the product is 1.0 again.
    const __m128 scale = _mm_castsi128_ps(_mm_set1_epi32(0x77800000)), wide = _mm_set1_ps(65536.0f);
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * i));
        const __m128i h[2] = {_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)};
        for (int k = 0; k < 2; ++k) {
            __m128 f = _mm_mul_ps(_mm_castsi128_ps(_mm_slli_epi32(_mm_and_si128(h[k], magnitude), 13)), scale);
            __m128i b = _mm_castps_si128(f);
            // Finite halves end at 65504, while an exponent of all ones lands at 65536 or above
            // after scaling, so this comparison finds the infinities and NaNs. Setting all
            // exponent bits keeps the mantissa, so a NaN keeps its payload.
            b = _mm_or_si128(b, _mm_and_si128(_mm_castps_si128(_mm_cmpge_ps(f, wide)), top));
            // The sign goes in last, from bit 15 to bit 31: the comparison above needs the bare
            // magnitude, or negative infinity would miss it.
            b = _mm_or_si128(b, _mm_slli_epi32(_mm_and_si128(h[k], sign), 16));
            _mm_storeu_ps(out + i + 4 * size_t(k), _mm_castsi128_ps(b));
        }
    }
#endif
    for (; i < n; ++i) {
        uint16_t h;
        std::memcpy(&h, s + 2 * i, 2);
        out[i] = HalfToFloat(h);
    }
}

// Scratch rows of a thread, grown once.
float* Floats(unsigned which, size_t n) {
    thread_local std::vector<float> rows[4];
    if (rows[which].size() < n) rows[which].resize(n);
    return rows[which].data();
}
// There is one such row per thread, so a second request returns the same memory and may move it;
// just one user at a time can hold it.
uint8_t* Bytes(size_t n) {
    thread_local std::vector<uint8_t> row;
    if (row.size() < n) row.resize(n);
    return row.data();
}

// Pixels converted through floats this many at a time: the floats stay in the first cache.
constexpr int kChunk = 256;

} // namespace
} // namespace copyrows

RowConverter FindRowConverter(D3DFORMAT from, D3DFORMAT to) {
    using namespace copyrows;
    // Equal formats need no conversion; null also stands for pairs with no direct converter, so a
    // caller must compare the formats itself before it chooses the float path.
    if (from == to) return nullptr;
    if (Is32(from) && Is32(to)) {
        // Opaque if either side lacks alpha: an X source has no alpha to pass on, and an X
        // destination is filled with ones.
        const bool swap = Bgr(from) != Bgr(to), opaque = NoAlpha(from) || NoAlpha(to);
        if (swap) return opaque ? &Convert32<true, true> : &Convert32<true, false>;
        return opaque ? &Convert32<false, true> : &Convert32<false, false>;
    }
    // Must come before the test of `to`: a half-float source with a 32-bit destination would
    // otherwise be looked up as a 16-bit format and get null.
    if (from == D3DFMT_A16B16G16R16F) return FromHalves(to);
    if (Is32(from)) return Between32And16(from, to, true);
    // The 32-bit format goes first whichever side it is on, and the flag gives the direction. Two
    // 16-bit formats reach the null below and are converted through floats.
    if (Is32(to)) return Between32And16(to, from, false);
    return nullptr;
}

// Chooses the way to copy once, so that Run and RunRect only read the result. The images are held
// by reference and must outlive this object. The order of the tests matters: depth first, then raw
// copies, then conversions and stretches.
SurfaceCopy::SurfaceCopy(Image& dst, const RECT& dr, Image& src, const RECT& sr, bool linear,
                         const Image::RowBands& bands)
    : dst_(dst), src_(src), dr_(dr), sr_(sr) {
    using namespace copyrows;
    const int dw = dr.right - dr.left, dh = dr.bottom - dr.top, sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    const FormatInfo* di = FindFormat(dst.format);
    const FormatInfo* si = FindFormat(src.format);
    if (dst.IsDepth() && src.IsDepth()) {
        mode_ = kDepth;
        rows_ = unsigned(dh);
        return;
    }
    if (!di || !si) return;
    dstBytes_ = di->bytes;
    srcBytes_ = si->bytes;
    if (src.format == dst.format && sw == dw && sh == dh) {
        mode_ = di->compressed ? kBlocks : kRows;
        // For compressed formats a row is a row of 4x4 blocks, rounded up: a height of 10 gives 3
        // rows. Callers that split the work by rows_ count in that unit.
        rows_ = di->compressed ? unsigned((dh + 3) / 4) : unsigned(dh);
        // Joining the four coordinates with OR lets one mask test them all: a low bit set in any
        // of them means it is not a multiple of 4.
        blocksAligned_ = di->compressed && !((dr.left | dr.top | sr.left | sr.top) & 3);
        return;
    }
    // Blocks are not encoded: nothing is written into a compressed destination.
    if (di->compressed) return;
    // A compressed source is read as decoded floats by every path below, so convert_ is looked up
    // only for the others. A null converter is not a failure: the row functions then use
    // SourceFloats and EncodeFloats.
    if (si->compressed) decoded_ = src.Decoded(bands);
    else convert_ = FindRowConverter(src.format, dst.format);
    rows_ = unsigned(dh);
    if (sw == dw && sh == dh) {
        mode_ = kRows;
        return;
    }
    // The stretch's sample positions, as the sampler places them: a
    // destination pixel's centre mapped into the source rectangle.
    const int maxX = int(src.width) - 1, maxY = int(src.height) - 1;
    mode_ = linear ? kLinear : kPoint;
    // Linear stretches store two source positions for each destination pixel, at 2x and 2x + 1,
    // and the weight of the second one separately; point stretches store just one.
    colX_.resize(size_t(dw) * (linear ? 2 : 1));
    rowY_.resize(size_t(dh) * (linear ? 2 : 1));
    if (linear) {
        colA_.resize(size_t(dw));
        rowA_.resize(size_t(dh));
    }
    for (int x = 0; x < dw; ++x) {
        // Stretching 2 columns from left = 0 to 4 gives fx = -0.25, 0.25, 0.75, 1.25. Point
        // sampling then picks columns 0, 0, 1, 1.
        const float fx = sr.left + (x + 0.5f) * sw / float(dw) - 0.5f;
        if (linear) {
            // Floor, not a cast, because fx can be negative: -0.25 must give -1 with weight 0.75,
            // where a cast would give 0 and a negative weight.
            const int x0 = int(std::floor(fx));
            colA_[size_t(x)] = fx - x0;
            // Clamped to the surface, not to the source rectangle. In a 2-column source, x0 = -1
            // gives the pair 0, 0 and x0 = 1 the pair 1, 1; with both positions equal, the weight
            // no longer matters.
            colX_[2 * size_t(x)] = std::clamp(x0, 0, maxX);
            colX_[2 * size_t(x) + 1] = std::clamp(x0 + 1, 0, maxX);
        } else {
            colX_[size_t(x)] = std::clamp(int(std::floor(fx + 0.5f)), 0, maxX);
        }
    }
    for (int y = 0; y < dh; ++y) {
        const float fy = sr.top + (y + 0.5f) * sh / float(dh) - 0.5f;
        if (linear) {
            const int y0 = int(std::floor(fy));
            rowA_[size_t(y)] = fy - y0;
            rowY_[2 * size_t(y)] = std::clamp(y0, 0, maxY);
            rowY_[2 * size_t(y) + 1] = std::clamp(y0 + 1, 0, maxY);
        } else {
            rowY_[size_t(y)] = std::clamp(int(std::floor(fy + 0.5f)), 0, maxY);
        }
    }
}

void SurfaceCopy::Run(unsigned y0, unsigned y1) const {
    using namespace copyrows;
    // A band may reach past the last row and is cut here; y0 and y1 count in the unit of rows_,
    // which is block rows for kBlocks.
    y1 = std::min(y1, rows_);
    if (y0 >= y1) return;
    switch (mode_) {
    case kDepth: RunDepth(y0, y1); return;
    case kBlocks:
        // Row and the byte counts are in blocks here, hence the divisions by 4. The width is
        // rounded up so that a partial block at the right edge is copied whole.
        for (unsigned y = y0; y < y1; ++y)
            std::memcpy(dst_.Row(unsigned(dr_.top / 4) + y) + size_t(dr_.left / 4) * dstBytes_,
                        src_.Row(unsigned(sr_.top / 4) + y) + size_t(sr_.left / 4) * srcBytes_,
                        size_t((dr_.right - dr_.left + 3) / 4) * dstBytes_);
        return;
    case kRows: RunRows(y0, y1); return;
    case kPoint: RunPoint(y0, y1); return;
    case kLinear: RunLinear(y0, y1); return;
    }
}

void SurfaceCopy::RunRect(int x0, int y0, int x1, int y1) const {
    // Cuts a rectangle given in destination surface coordinates to dr_ and makes it relative to
    // it. With dr_ from 10 to 50, columns 0 to 30 become 0 to 20.
    x0 = std::max<int>(x0, dr_.left) - dr_.left;
    y0 = std::max<int>(y0, dr_.top) - dr_.top;
    x1 = std::min<int>(x1, dr_.right) - dr_.left;
    y1 = std::min<int>(y1, dr_.bottom) - dr_.top;
    // Past this test c1 is at least 1, which matters because the row functions take a c1 of zero
    // to mean the full width.
    if (x0 >= x1 || y0 >= y1 || rows_ == 0) return;
    const unsigned a = unsigned(y0), b = unsigned(y1), c0 = unsigned(x0), c1 = unsigned(x1);
    switch (mode_) {
    case kDepth: RunDepth(a, b, c0, c1); return;
    case kBlocks: {
        // Pieces start on a block: the rectangle does, and they split it at multiples of 4.
        const size_t n = size_t((c1 - c0 + 3) / 4) * dstBytes_;
        // Unlike Run, the rows arrive here in pixels and are turned into block rows: 4 to 10
        // becomes block rows 1 and 2.
        for (unsigned y = a / 4; y < (b + 3) / 4; ++y)
            std::memcpy(dst_.Row(unsigned(dr_.top / 4) + y) + size_t(dr_.left / 4 + int(c0 / 4)) * dstBytes_,
                        src_.Row(unsigned(sr_.top / 4) + y) + size_t(sr_.left / 4 + int(c0 / 4)) * srcBytes_, n);
        return;
    }
    case kRows: RunRows(a, b, c0, c1); return;
    case kPoint: RunPoint(a, b, c0, c1); return;
    case kLinear: RunLinear(a, b, c0, c1); return;
    }
}

void SurfaceCopy::RunDepth(unsigned y0, unsigned y1, unsigned c0, unsigned c1) const {
    using namespace copyrows;
    const int dw = dr_.right - dr_.left, dh = dr_.bottom - dr_.top, sw = sr_.right - sr_.left,
              sh = sr_.bottom - sr_.top;
    if (c1 == 0) c1 = unsigned(dw);
    for (unsigned y = y0; y < y1; ++y) {
        // Nearest row in integers, multiplied before dividing so that the fraction is not lost: 2
        // source rows over 4 give 0, 0, 1, 1. srow is the start of the surface row, without
        // sr_.left, while drow already includes dr_.left.
        const size_t srow = size_t(sr_.top + int(y) * sh / dh) * src_.width;
        const size_t drow = size_t(dr_.top + int(y)) * dst_.width + size_t(dr_.left);
        // With equal widths the columns map one to one and a row is a single run, even when the
        // height is stretched. Depth and stencil lie in separate arrays indexed by width, so both
        // need a copy.
        if (sw == dw) {
            const size_t s = srow + size_t(sr_.left) + c0, n = c1 - c0;
            std::memcpy(&dst_.z[drow + c0], &src_.z[s], n * sizeof(float));
            std::memcpy(&dst_.stencil[drow + c0], &src_.stencil[s], n);
            continue;
        }
        for (int x = int(c0); x < int(c1); ++x) {
            const size_t s = srow + size_t(sr_.left + x * sw / dw);
            dst_.z[drow + size_t(x)] = src_.z[s];
            dst_.stencil[drow + size_t(x)] = src_.stencil[s];
        }
    }
}

// Writes the pixels x0 up to but not including x1 of source row y as RGBA, so `out` needs room for
// 4 * (x1 - x0) floats. Coordinates are those of the whole source surface.
void SurfaceCopy::SourceFloats(int y, int x0, int x1, float* out) const {
    using namespace copyrows;
    if (decoded_) {
        // Decoded pixels are packed by width with no row padding, 4 floats or 16 bytes each, so
        // the pitch plays no part.
        std::memcpy(out, decoded_ + (size_t(y) * src_.width + size_t(x0)) * 4, size_t(x1 - x0) * 16);
        return;
    }
    const uint8_t* row = src_.Row(unsigned(y)) + size_t(x0) * srcBytes_;
    const size_t n = size_t(x1 - x0);
    if (Is32(src_.format)) {
        Decode32(src_.format, row, out, n);
        return;
    }
    switch (src_.format) {
    case D3DFMT_A32B32G32R32F: std::memcpy(out, row, n * 16); return;
    // The count is in halves, four to a pixel.
    case D3DFMT_A16B16G16R16F: Halves(row, out, n * 4); return;
    case D3DFMT_R32F:
        for (size_t i = 0; i < n; ++i, out += 4) {
            std::memcpy(out, row + 4 * i, 4);
            // Channels the format does not store read as one.
            out[1] = out[2] = out[3] = 1;
        }
        return;
    default: break;
    }
    for (int x = x0; x < x1; ++x, row += srcBytes_, out += 4) DecodePixel(src_.format, row, out);
}

void SurfaceCopy::EncodeFloats(const float* in, uint8_t* d, size_t n) const {
    using namespace copyrows;
    if (Is32(dst_.format)) {
        Encode32(dst_.format, in, d, n);
        return;
    }
    // The floats are stored as they are, so values outside 0..1 and NaN survive, unlike in the
    // 32-bit formats.
    if (dst_.format == D3DFMT_A32B32G32R32F) {
        std::memcpy(d, in, n * 16);
        return;
    }
    for (size_t i = 0; i < n; ++i, in += 4, d += dstBytes_) EncodePixel(dst_.format, in, d);
}

void SurfaceCopy::RunRows(unsigned y0, unsigned y1, unsigned c0, unsigned c1) const {
    using namespace copyrows;
    const size_t rw = size_t(dr_.right - dr_.left);
    // A c1 of zero stands for the full width; Run's calls give no columns.
    if (c1 == 0) c1 = unsigned(rw);
    const size_t dw = c1 - c0;
    const int sx = sr_.left + int(c0);
    const size_t dx = size_t(dr_.left) + c0;
    if (src_.format == dst_.format) {
        // Whole rows of equal pitch are one run of memory.
        if (dx == 0 && sx == 0 && dw == dst_.width && src_.pitch == dst_.pitch && dst_.pitch == dw * dstBytes_) {
            // The condition above also requires a pitch with no padding, so the single copy
            // touches nothing but pixels of these rows.
            std::memcpy(dst_.Row(unsigned(dr_.top) + y0), src_.Row(unsigned(sr_.top) + y0), size_t(y1 - y0) * dst_.pitch);
            return;
        }
        // Otherwise row by row, which leaves the padding and the pixels beside the rectangle
        // untouched.
        for (unsigned y = y0; y < y1; ++y)
            std::memcpy(dst_.Row(unsigned(dr_.top) + y) + dx * dstBytes_,
                        src_.Row(unsigned(sr_.top) + y) + size_t(sx) * srcBytes_, dw * dstBytes_);
        return;
    }
    float* f = Floats(0, size_t(kChunk) * 4);
    for (unsigned y = y0; y < y1; ++y) {
        uint8_t* d = dst_.Row(unsigned(dr_.top) + y) + dx * dstBytes_;
        if (convert_) {
            convert_(src_.Row(unsigned(sr_.top) + y) + size_t(sx) * srcBytes_, d, dw);
            continue;
        }
        // A row of 600 pixels goes through the same small buffer as 256, 256 and 88.
        for (size_t x = 0; x < dw; x += kChunk) {
            const size_t n = std::min<size_t>(kChunk, dw - x);
            SourceFloats(int(sr_.top + int(y)), sx + int(x), sx + int(x + n), f);
            EncodeFloats(f, d + x * dstBytes_, n);
        }
    }
}

void SurfaceCopy::RunPoint(unsigned y0, unsigned y1, unsigned c0, unsigned c1) const {
    using namespace copyrows;
    if (c1 == 0) c1 = unsigned(dr_.right - dr_.left);
    const size_t dw = c1 - c0;
    const bool same = src_.format == dst_.format;
    // The span bounds the source columns this piece reads, so a narrow piece does not decode a
    // whole row. The positions in colX count from the surface's left edge, so reads of the decoded
    // row subtract spanX0.
    const int spanX0 = SpanStart(c0), spanX1 = SpanEnd(c1);
    const size_t span = size_t(spanX1 - spanX0);
    const int* colX = colX_.data() + c0;
    // Scratch memory is taken just for the path in use: none for equal formats, raw source pixels
    // for a converter, and two float rows otherwise.
    uint8_t* gathered = convert_ ? Bytes(dw * srcBytes_) : nullptr;
    float* srcF = (same || convert_) ? nullptr : Floats(0, span * 4);
    float* outF = (same || convert_) ? nullptr : Floats(1, dw * 4);
    int decodedRow = -1;
    const uint8_t* previous = nullptr; // the piece's last row
    for (unsigned y = y0; y < y1; ++y) {
        const int sy = rowY_[y];
        const uint8_t* s = src_.Row(unsigned(sy));
        uint8_t* d = dst_.Row(unsigned(dr_.top) + y) + (size_t(dr_.left) + c0) * dstBytes_;
        // A row that samples the source row the last one did is that row again.
        if (previous && sy == rowY_[y - 1]) {
            // Copies the finished destination row above instead of sampling again. previous starts
            // as null, so the first row of a piece is always made afresh and never read from a row
            // that another band may still be writing.
            std::memcpy(d, previous, dw * dstBytes_);
            previous = d;
            continue;
        }
        previous = d;
        if (same || convert_) {
            // Equal formats are gathered straight into the destination; with a converter the
            // picked pixels are first lined up, because it reads its source pixels one after
            // another.
            uint8_t* to = same ? d : gathered;
            // The usual sizes have loops of their own so that the memcpy length is a constant,
            // which a compiler can turn into one load and store.
            if (srcBytes_ == 4) {
                for (size_t x = 0; x < dw; ++x) std::memcpy(to + 4 * x, s + 4 * size_t(colX[x]), 4);
            } else if (srcBytes_ == 2) {
                for (size_t x = 0; x < dw; ++x) std::memcpy(to + 2 * x, s + 2 * size_t(colX[x]), 2);
            } else {
                for (size_t x = 0; x < dw; ++x)
                    std::memcpy(to + srcBytes_ * x, s + srcBytes_ * size_t(colX[x]), srcBytes_);
            }
            if (convert_) convert_(gathered, d, dw);
            continue;
        }
        if (sy != decodedRow) {
            SourceFloats(sy, spanX0, spanX1, srcF);
            decodedRow = sy;
        }
        for (size_t x = 0; x < dw; ++x) std::memcpy(outF + 4 * x, srcF + 4 * size_t(colX[x] - spanX0), 16);
        EncodeFloats(outF, d, dw);
    }
}

void SurfaceCopy::RunLinear(unsigned y0, unsigned y1, unsigned c0, unsigned c1) const {
    using namespace copyrows;
    if (c1 == 0) c1 = unsigned(dr_.right - dr_.left);
    const size_t dw = c1 - c0;
    const int spanX0 = SpanStart(c0), spanX1 = SpanEnd(c1);
    const size_t span = size_t(spanX1 - spanX0);
    // Two positions per column, hence twice the offset, while the weights have one per column.
    const int* colX = colX_.data() + 2 * size_t(c0);
    const float* colA = colA_.data() + c0;
    // A destination pixel is (t0 (1 - ax) + t1 ax) (1 - ay) + (t2 (1 - ax) + t3 ax) ay:
    // each source row's horizontal blends are made once and kept while the
    // next destination rows read them too.
    float* source = Floats(0, span * 4);
    float* rows[2] = {Floats(1, dw * 4), Floats(2, dw * 4)};
    float* out = Floats(3, dw * 4);
    // -1 marks an empty slot; the stored rows are clamped to zero or more, so it matches none of
    // them.
    int held[2] = {-1, -1};
    // Row sy's blends, made into the slot that does not hold `keep`.
    auto fetch = [&](int sy, int keep) -> const float* {
        for (int k = 0; k < 2; ++k)
            if (held[k] == sy) return rows[k];
        // Slot 0 is reused unless it holds the other row this destination row needs. Enlarging 2
        // rows to 4 asks for the pairs 0 0, 0 1, 0 1, 1 1, and each source row is decoded and
        // blended just once.
        const int k = held[0] == keep ? 1 : 0;
        SourceFloats(sy, spanX0, spanX1, source);
        float* h = rows[k];
        for (size_t x = 0; x < dw; ++x) {
            const float ax = colA[x];
            const float* t0 = source + 4 * size_t(colX[2 * x] - spanX0);
            const float* t1 = source + 4 * size_t(colX[2 * x + 1] - spanX0);
#if defined(__SSE2__)
            _mm_storeu_ps(h + 4 * x, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(t0), _mm_set1_ps(1 - ax)),
                                                _mm_mul_ps(_mm_loadu_ps(t1), _mm_set1_ps(ax))));
#else
            for (int c = 0; c < 4; ++c) h[4 * x + c] = t0[c] * (1 - ax) + t1[c] * ax;
#endif
        }
        held[k] = sy;
        return h;
    };
    for (unsigned y = y0; y < y1; ++y) {
        const int ya = rowY_[2 * size_t(y)], yb = rowY_[2 * size_t(y) + 1];
        // Each call names the other row as the one to keep: the first must not discard a row the
        // second would find, and the second must not overwrite the one `top` points to. When ya
        // equals yb, both return the same slot.
        const float* top = fetch(ya, yb);
        const float* bottom = fetch(yb, ya);
        const float ay = rowA_[y];
#if defined(__SSE2__)
        const __m128 by = _mm_set1_ps(1 - ay), fy = _mm_set1_ps(ay);
        for (size_t i = 0; i < 4 * dw; i += 4)
            _mm_storeu_ps(out + i, _mm_add_ps(_mm_mul_ps(_mm_loadu_ps(top + i), by),
                                              _mm_mul_ps(_mm_loadu_ps(bottom + i), fy)));
#else
        for (size_t i = 0; i < 4 * dw; ++i) out[i] = top[i] * (1 - ay) + bottom[i] * ay;
#endif
        // Blending is done wholly in floats and rounded once, here, as the row is stored in the
        // destination format.
        EncodeFloats(out, dst_.Row(unsigned(dr_.top) + y) + (size_t(dr_.left) + c0) * dstBytes_, dw);
    }
}

} // namespace mvd3d9
