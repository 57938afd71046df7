// Texture sampling: addressing, point and linear filters, mip selection,
// cube and volume textures; and the process-wide shader machine.
#include "compat/d3d9/internal.h"
#include "compat/d3d9/simd4.h"
#include "compat/d3d9/texel_address.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mvd3d9 {
namespace {

std::atomic<ShaderMachine*> gMachine{nullptr};

// floor without a library call: exact for every float (large values and NaN
// take the library's way).
inline float Floor(float f) {
    if (!(std::fabs(f) < 8388608.0f)) return std::floor(f);
    float t = float(int(f));
    return t > f ? t - 1.0f : t;
}

// The texel index at texel-space coordinate f. NaN and values past int's
// range (from vertex bytes or shader output) give INT_MIN, as the wide
// lanes' conversion does, so both paths address the same texel.
inline int FloorIndex(float f) {
    if (std::fabs(f) < 8388608.0f) {
        const int i = int(f);
        return float(i) > f ? i - 1 : i;
    }
    // Floats this large are whole already.
    return f >= -2147483648.0f && f < 2147483648.0f ? int(f) : INT_MIN;
}

inline void Texel(const SamplerUnit& u, const SamplerUnit::Level& l, int face, int x, int y, int z, float out[4]) {
    int ix = TexelAddress(u.kind == SamplerUnit::kCube ? DWORD(D3DTADDRESS_CLAMP) : u.addressU, x, l.w);
    int iy = TexelAddress(u.kind == SamplerUnit::kCube ? DWORD(D3DTADDRESS_CLAMP) : u.addressV, y, l.h);
    int iz = u.kind == SamplerUnit::kVolume ? TexelAddress(u.addressW, z, l.d) : 0;
    if (ix < 0 || iy < 0 || iz < 0) {
        std::memcpy(out, u.border, 16);
        return;
    }
    const float* t = l.texels[face] + ((size_t(iz) * l.h + iy) * l.w + ix) * 4;
    std::memcpy(out, t, 16);
}

// Linear filtering along one axis at texel-space coordinate f: the first of
// the two texels and the weight of the second.
inline int LinearAxis(float f, float& weight) {
    f -= 0.5f;
    float f0 = Floor(f);
    weight = f - f0;
    return FloorIndex(f0);
}

void FilterLevel(const SamplerUnit& u, unsigned level, int face, const float c[3], bool linear, float out[4]) {
    const SamplerUnit::Level& l = u.level[level];
    float fx = c[0] * float(l.w), fy = c[1] * float(l.h), fz = c[2] * float(l.d);
    bool vol = u.kind == SamplerUnit::kVolume;
    if (!linear) {
        Texel(u, l, face, FloorIndex(fx), FloorIndex(fy), FloorIndex(fz), out);
        return;
    }
    float ax, ay;
    int x0 = LinearAxis(fx, ax), y0 = LinearAxis(fy, ay);
    if (!vol) {
        // Addresses of the four texels, worked out once per axis.
        bool cube = u.kind == SamplerUnit::kCube;
        DWORD mu = cube ? DWORD(D3DTADDRESS_CLAMP) : u.addressU, mv = cube ? DWORD(D3DTADDRESS_CLAMP) : u.addressV;
        int ix[2] = {TexelAddress(mu, x0, l.w), TexelAddress(mu, x0 + 1, l.w)};
        int iy[2] = {TexelAddress(mv, y0, l.h), TexelAddress(mv, y0 + 1, l.h)};
        const float* base = l.texels[face];
        const float* t[4];
        float w[4];
        for (int dy = 0; dy < 2; ++dy) {
            float wy = dy ? ay : 1 - ay;
            for (int dx = 0; dx < 2; ++dx) {
                w[dy * 2 + dx] = (dx ? ax : 1 - ax) * wy;
                t[dy * 2 + dx] =
                    (ix[dx] < 0 || iy[dy] < 0) ? u.border : base + (size_t(iy[dy]) * l.w + ix[dx]) * 4;
            }
        }
        // The four channels side by side: the same products and sums, in the same order.
#if defined(__SSE2__)
        __m128 acc = _mm_setzero_ps();
        for (int k = 0; k < 4; ++k) acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(t[k])));
        _mm_storeu_ps(out, acc);
#else
        for (int c = 0; c < 4; ++c) {
            float acc = 0;
            for (int k = 0; k < 4; ++k) acc += w[k] * t[k][c];
            out[c] = acc;
        }
#endif
        return;
    }
    float az;
    int z0 = LinearAxis(fz, az);
    float acc[4] = {0, 0, 0, 0}, t[4];
    for (int dz = 0; dz < 2; ++dz)
        for (int dy = 0; dy < 2; ++dy)
            for (int dx = 0; dx < 2; ++dx) {
                float w = (dx ? ax : 1 - ax) * (dy ? ay : 1 - ay) * (dz ? az : 1 - az);
                if (w == 0) continue;
                Texel(u, l, face, x0 + dx, y0 + dy, z0 + dz, t);
                for (int k = 0; k < 4; ++k) acc[k] += w * t[k];
            }
    std::memcpy(out, acc, 16);
}

// Cube direction -> face and face coordinates in [0,1].
int CubeFace(const float d[3], float uv[3]) {
    float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
    int face;
    float sc, tc, ma;
    if (ax >= ay && ax >= az) {
        face = d[0] >= 0 ? 0 : 1;
        ma = ax;
        sc = d[0] >= 0 ? -d[2] : d[2];
        tc = -d[1];
    } else if (ay >= az) {
        face = d[1] >= 0 ? 2 : 3;
        ma = ay;
        sc = d[0];
        tc = d[1] >= 0 ? d[2] : -d[2];
    } else {
        face = d[2] >= 0 ? 4 : 5;
        ma = az;
        sc = d[2] >= 0 ? d[0] : -d[0];
        tc = -d[1];
    }
    if (ma == 0) ma = 1;
    uv[0] = (sc / ma + 1) * 0.5f;
    uv[1] = (tc / ma + 1) * 0.5f;
    uv[2] = 0;
    return face;
}

// The longer of the quad's two steps (to the right and down) in texels of
// the base level.
float QuadRho(const SamplerUnit& u, const float (*c)[4]) {
    const SamplerUnit::Level& l0 = u.level[std::min(u.maxMipLevel, u.levels - 1)];
    float sx = float(l0.w), sy = float(l0.h), sz = u.kind == SamplerUnit::kVolume ? float(l0.d) : 0.0f;
    float dir[4][3];
    if (u.kind == SamplerUnit::kCube) {
        // Derivatives taken on the face of the first pixel.
        for (int p = 0; p < 4; ++p) CubeFace(c[p], dir[p]);
        sz = 0;
    } else {
        for (int p = 0; p < 4; ++p) std::memcpy(dir[p], c[p], 12);
    }
    auto len = [&](int a, int b) {
        float dx = (dir[b][0] - dir[a][0]) * sx, dy = (dir[b][1] - dir[a][1]) * sy, dz = (dir[b][2] - dir[a][2]) * sz;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    return std::max(len(0, 1), len(0, 2));
}

// The quad's level of detail: log2 of QuadRho plus the biases.
float QuadLod(const SamplerUnit& u, const float (*c)[4], float lodBias) {
    float rho = QuadRho(u, c);
    float lod = rho > 0 ? std::log2(rho) : -16.0f;
    return lod + (lodBias + u.lodBias);
}

void SampleAt(const SamplerUnit& u, const float coord[4], float lod, float out[4]) {
    float c[3] = {coord[0], coord[1], coord[2]};
    int face = 0;
    if (u.kind == SamplerUnit::kCube) face = CubeFace(coord, c);
    unsigned base = std::min(u.maxMipLevel, u.levels - 1);
    bool magnify = lod <= 0;
    bool linear = (magnify ? u.magFilter : u.minFilter) >= D3DTEXF_LINEAR;
    if (magnify || u.mipFilter == D3DTEXF_NONE) {
        FilterLevel(u, base, face, c, linear, out);
        return;
    }
    float level = float(base) + lod;
    float top = float(u.levels - 1);
    level = std::min(level, top);
    // A bias of NaN (a sampler state's bits) names no level: the base one.
    if (std::isnan(level)) level = float(base);
    if (u.mipFilter == D3DTEXF_POINT) {
        FilterLevel(u, unsigned(std::lrint(std::floor(level + 0.5f))), face, c, linear, out);
        return;
    }
    unsigned l0 = unsigned(std::floor(level));
    unsigned l1 = std::min(l0 + 1, u.levels - 1);
    float f = level - float(l0);
    float a[4], b[4];
    FilterLevel(u, l0, face, c, linear, a);
    if (f <= 0 || l1 == l0) {
        std::memcpy(out, a, 16);
        return;
    }
    FilterLevel(u, l1, face, c, linear, b);
    for (int k = 0; k < 4; ++k) out[k] = a[k] + (b[k] - a[k]) * f;
}

#if defined(__SSE2__)
// ---- sampling specialised per draw ----------------------------------------------------
// A 2D unit's filters are chosen once per draw for its texel layout and
// address modes: four pixels of a quad go through them side by side, one a
// lane, with no test of a state per texel. Each gives exactly the values of
// FilterLevel on the float copy, NaN included: the same products and sums in
// the same order, and texels decoded as DecodePixel decodes them.

// Floor per lane: the same values as Floor.
inline __m128 Floor4(__m128 f) {
    const __m128 big = _mm_set1_ps(8388608.0f);
    const __m128 absf = _mm_and_ps(f, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    __m128 t = _mm_cvtepi32_ps(_mm_cvttps_epi32(f));
    t = _mm_sub_ps(t, _mm_and_ps(_mm_cmpgt_ps(t, f), _mm_set1_ps(1.0f)));
    int far = _mm_movemask_ps(_mm_cmpnlt_ps(absf, big)); // large or NaN
    if (far) {
        alignas(16) float in[4], res[4];
        _mm_store_ps(in, f);
        _mm_store_ps(res, t);
        for (int k = 0; k < 4; ++k)
            if (far & (1 << k)) res[k] = std::floor(in[k]);
        t = _mm_load_ps(res);
    }
    return t;
}

// FloorIndex per lane.
inline __m128i FloorIndex4(__m128 f) {
    const __m128 absf = _mm_and_ps(f, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    const __m128i t = _mm_cvttps_epi32(f); // INT_MIN past int's range and for NaN, as FloorIndex gives
    const __m128 down = _mm_and_ps(_mm_cmpgt_ps(_mm_cvtepi32_ps(t), f), _mm_cmplt_ps(absf, _mm_set1_ps(8388608.0f)));
    return _mm_add_epi32(t, _mm_castps_si128(down));
}


// TexelAddress per lane for address mode Mode; Mode 0 takes `mode` as it is
// (axes of different modes, and values no mode names, which clamp).
template <DWORD Mode>
inline __m128i AxisAddress4(__m128i i, int n, DWORD mode) {
    const __m128i top = _mm_set1_epi32(n - 1), zero = _mm_setzero_si128();
    if constexpr (Mode == D3DTADDRESS_CLAMP) {
        i = Select(_mm_cmpgt_epi32(i, top), top, i);
        return _mm_andnot_si128(_mm_cmplt_epi32(i, zero), i);
    } else if constexpr (Mode == D3DTADDRESS_BORDER) {
        return _mm_or_si128(i, _mm_or_si128(_mm_cmplt_epi32(i, zero), _mm_cmpgt_epi32(i, top)));
    } else if constexpr (Mode == D3DTADDRESS_MIRRORONCE) {
        const __m128i m = _mm_xor_si128(i, _mm_srai_epi32(i, 31)); // -1 - i below zero
        return Select(_mm_cmpgt_epi32(m, top), top, m);
    } else {
        if (Mode == D3DTADDRESS_WRAP && (n & (n - 1)) == 0) return _mm_and_si128(i, top);
        alignas(16) int v[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(v), i);
        for (int k = 0; k < 4; ++k) v[k] = TexelAddress(Mode ? Mode : mode, v[k], n);
        return _mm_load_si128(reinterpret_cast<const __m128i*>(v));
    }
}

inline uint32_t Read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline uint16_t Read16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// HalfToFloat per lane (the half in each lane's low 16 bits).
inline __m128 HalfToFloat4(__m128i h) {
    const __m128i exp = _mm_and_si128(h, _mm_set1_epi32(0x7C00)), man = _mm_and_si128(h, _mm_set1_epi32(0x3FF));
    const __m128i sign = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16);
    const __m128i normal = _mm_add_epi32(_mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7FFF)), 13),
                                         _mm_set1_epi32(112 << 23));
    const __m128i special = _mm_or_si128(_mm_slli_epi32(man, 13), _mm_set1_epi32(0x7F800000));
    // Subnormal halves (and zero): the mantissa times 2^-24, exact.
    const __m128i tiny = _mm_castps_si128(_mm_mul_ps(_mm_cvtepi32_ps(man), _mm_set1_ps(1.0f / 16777216.0f)));
    __m128i bits = Select(_mm_cmpeq_epi32(exp, _mm_set1_epi32(0x7C00)), special, normal);
    bits = Select(_mm_cmpeq_epi32(exp, _mm_setzero_si128()), tiny, bits);
    return _mm_castsi128_ps(_mm_or_si128(bits, sign));
}

// Four texels of layout L at p[0..3] as channel lanes, decoded as DecodePixel does.
template <TexelLayout L>
inline void LoadTexels4(const uint8_t* const p[4], __m128 c[4]) {
    const __m128 one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f);
    const __m128i low = _mm_set1_epi32(255);
    auto unorm8 = [&](__m128i v) { return _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(v, low)), scale); };
    if constexpr (L == TexelLayout::kRgba32F) {
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) c[k] = _mm_loadu_ps(reinterpret_cast<const float*>(p[k]));
        _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    } else if constexpr (L == TexelLayout::kArgb8 || L == TexelLayout::kXrgb8) {
        const __m128i v = _mm_setr_epi32(int(Read32(p[0])), int(Read32(p[1])), int(Read32(p[2])), int(Read32(p[3])));
        c[0] = unorm8(_mm_srli_epi32(v, 16));
        c[1] = unorm8(_mm_srli_epi32(v, 8));
        c[2] = unorm8(v);
        c[3] = L == TexelLayout::kXrgb8 ? one : unorm8(_mm_srli_epi32(v, 24));
    } else if constexpr (L == TexelLayout::kR32F || L == TexelLayout::kG32R32F) {
        c[0] = _mm_castsi128_ps(
            _mm_setr_epi32(int(Read32(p[0])), int(Read32(p[1])), int(Read32(p[2])), int(Read32(p[3]))));
        c[1] = L == TexelLayout::kR32F ? one
                                       : _mm_castsi128_ps(_mm_setr_epi32(int(Read32(p[0] + 4)), int(Read32(p[1] + 4)),
                                                                         int(Read32(p[2] + 4)), int(Read32(p[3] + 4))));
        c[2] = c[3] = one;
    } else if constexpr (L == TexelLayout::kRgba16F) {
        auto pair = [&](int a, int b) {
            return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[a])),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p[b])));
        };
        const __m128i t01 = pair(0, 1), t23 = pair(2, 3); // r0 g0 b0 a0 r1 g1 b1 a1, r2 ... a3
        const __m128i x = _mm_unpacklo_epi16(t01, t23), y = _mm_unpackhi_epi16(t01, t23); // r0 r2 g0 g2 ..., r1 r3 ...
        const __m128i rg = _mm_unpacklo_epi16(x, y), ba = _mm_unpackhi_epi16(x, y);      // r0 r1 r2 r3 g0 ...
        const __m128i zero = _mm_setzero_si128();
        c[0] = HalfToFloat4(_mm_unpacklo_epi16(rg, zero));
        c[1] = HalfToFloat4(_mm_unpackhi_epi16(rg, zero));
        c[2] = HalfToFloat4(_mm_unpacklo_epi16(ba, zero));
        c[3] = HalfToFloat4(_mm_unpackhi_epi16(ba, zero));
    } else if constexpr (L == TexelLayout::kArgb10 || L == TexelLayout::kAbgr10) {
        // Ten bits a colour channel over 1023, two of alpha over 3.
        const __m128i v = _mm_setr_epi32(int(Read32(p[0])), int(Read32(p[1])), int(Read32(p[2])), int(Read32(p[3])));
        const __m128i ten = _mm_set1_epi32(1023);
        const __m128 max10 = _mm_set1_ps(1023.0f);
        auto unorm10 = [&](__m128i x) { return _mm_div_ps(_mm_cvtepi32_ps(_mm_and_si128(x, ten)), max10); };
        const __m128 bits0 = unorm10(v), bits20 = unorm10(_mm_srli_epi32(v, 20));
        c[0] = L == TexelLayout::kArgb10 ? bits20 : bits0;
        c[1] = unorm10(_mm_srli_epi32(v, 10));
        c[2] = L == TexelLayout::kArgb10 ? bits0 : bits20;
        c[3] = _mm_div_ps(_mm_cvtepi32_ps(_mm_srli_epi32(v, 30)), _mm_set1_ps(3.0f));
    } else if constexpr (L == TexelLayout::kA8 || L == TexelLayout::kL8) {
        const __m128 v = unorm8(_mm_setr_epi32(p[0][0], p[1][0], p[2][0], p[3][0]));
        if (L == TexelLayout::kA8) {
            c[0] = c[1] = c[2] = _mm_setzero_ps();
            c[3] = v;
        } else {
            c[0] = c[1] = c[2] = v;
            c[3] = one;
        }
    } else {
        static_assert(L == TexelLayout::kA8L8);
        const __m128i v = _mm_setr_epi32(Read16(p[0]), Read16(p[1]), Read16(p[2]), Read16(p[3]));
        c[0] = c[1] = c[2] = unorm8(v);
        c[3] = unorm8(_mm_srli_epi32(v, 8));
    }
}

template <TexelLayout L>
constexpr size_t kTexelBytes = L == TexelLayout::kRgba32F                               ? 16
                               : L == TexelLayout::kRgba16F || L == TexelLayout::kG32R32F ? 8
                               : L == TexelLayout::kA8 || L == TexelLayout::kL8           ? 1
                               : L == TexelLayout::kA8L8                                  ? 2
                                                                                          : 4;

// The texels at (ix, iy), one a lane; with `border`, lanes whose index is -1
// on either axis take the border colour.
template <TexelLayout L, bool Border>
inline void GatherTexels4(const SamplerUnit& u, const SamplerUnit::Level& l, __m128i ix, __m128i iy, __m128 c[4]) {
    __m128i out;
    if constexpr (Border) {
        out = _mm_or_si128(_mm_cmplt_epi32(ix, _mm_setzero_si128()), _mm_cmplt_epi32(iy, _mm_setzero_si128()));
        ix = _mm_andnot_si128(out, ix); // read texel 0 where the border colour goes
        iy = _mm_andnot_si128(out, iy);
    }
    const uint8_t* p[4];
    if (l.rowPitch < 32768 && l.w < 32768 && l.h < 32768) {
        // Each lane's byte offset in one multiply-add of 16-bit halves: x
        // times the texel's bytes plus y times the row's, below 2^31.
        const __m128i xy = _mm_or_si128(ix, _mm_slli_epi32(iy, 16));
        const __m128i at = _mm_madd_epi16(xy, _mm_set1_epi32(int(kTexelBytes<L>) | int(l.rowPitch) << 16));
        alignas(16) unsigned o[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(o), at);
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) p[k] = l.data + o[k];
    } else {
        alignas(16) int x[4], y[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(x), ix);
        _mm_store_si128(reinterpret_cast<__m128i*>(y), iy);
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) p[k] = l.data + size_t(y[k]) * l.rowPitch + size_t(x[k]) * kTexelBytes<L>;
    }
    LoadTexels4<L>(p, c);
    if constexpr (Border) {
        const __m128 m = _mm_castsi128_ps(out);
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) c[k] = Select(m, _mm_set1_ps(u.border[k]), c[k]);
    }
}

// FilterLevel of a 2D level at four coordinates: point or linear, for layout
// L and address mode Mode on both axes (0: the unit's modes as they are).
template <TexelLayout L, DWORD Mode, bool Linear>
inline __attribute__((always_inline)) void FilterCore(const SamplerUnit& u, const SamplerUnit::Level& l, __m128 cu,
                                                      __m128 cv, __m128 out[4]) {
    const DWORD mu = u.addressU, mv = u.addressV;
    const bool border = mu == D3DTADDRESS_BORDER || mv == D3DTADDRESS_BORDER;
    auto texels = [&](__m128i ix, __m128i iy, __m128 c[4]) {
        if constexpr (Mode == D3DTADDRESS_BORDER) {
            GatherTexels4<L, true>(u, l, ix, iy, c);
        } else if constexpr (Mode == 0) {
            if (border) GatherTexels4<L, true>(u, l, ix, iy, c);
            else GatherTexels4<L, false>(u, l, ix, iy, c);
        } else {
            GatherTexels4<L, false>(u, l, ix, iy, c);
        }
    };
    __m128 fx = _mm_mul_ps(cu, _mm_set1_ps(float(l.w)));
    __m128 fy = _mm_mul_ps(cv, _mm_set1_ps(float(l.h)));
    if constexpr (!Linear) {
        texels(AxisAddress4<Mode>(FloorIndex4(fx), l.w, mu), AxisAddress4<Mode>(FloorIndex4(fy), l.h, mv), out);
    } else {
        // LinearAxis per lane.
        const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
        fx = _mm_sub_ps(fx, half);
        fy = _mm_sub_ps(fy, half);
        const __m128 x0 = Floor4(fx), y0 = Floor4(fy);
        const __m128 ax = _mm_sub_ps(fx, x0), ay = _mm_sub_ps(fy, y0);
        const __m128 bx = _mm_sub_ps(one, ax), by = _mm_sub_ps(one, ay);
        const __m128i xi = _mm_cvttps_epi32(x0), yi = _mm_cvttps_epi32(y0), inc = _mm_set1_epi32(1);
        const __m128i ix[2] = {AxisAddress4<Mode>(xi, l.w, mu), AxisAddress4<Mode>(_mm_add_epi32(xi, inc), l.w, mu)};
        const __m128i iy[2] = {AxisAddress4<Mode>(yi, l.h, mv), AxisAddress4<Mode>(_mm_add_epi32(yi, inc), l.h, mv)};
        const __m128 w[4] = {_mm_mul_ps(bx, by), _mm_mul_ps(ax, by), _mm_mul_ps(bx, ay), _mm_mul_ps(ax, ay)};
        #pragma GCC unroll 4
        for (int ch = 0; ch < 4; ++ch) out[ch] = _mm_setzero_ps();
        #pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            __m128 c[4];
            texels(ix[k & 1], iy[k >> 1], c);
            #pragma GCC unroll 4
            for (int ch = 0; ch < 4; ++ch) out[ch] = _mm_add_ps(out[ch], _mm_mul_ps(w[k], c[ch]));
        }
    }
}

template <TexelLayout L, DWORD Mode, bool Linear>
void FilterLanes(const SamplerUnit& u, unsigned level, const float cu[4], const float cv[4], float out[4][4]) {
    __m128 o[4];
    FilterCore<L, Mode, Linear>(u, u.level[level], _mm_loadu_ps(cu), _mm_loadu_ps(cv), o);
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) _mm_storeu_ps(out[k], o[k]);
}

// A whole quad of a unit whose level and filter the level of detail cannot
// change, its coordinates and colours turned between pixels and lanes here.
template <TexelLayout L, DWORD Mode, bool Linear>
void QuadOneLevel(const SamplerUnit& u, const float (*c)[4], float (*out)[4], float, unsigned mask) {
    __m128 x = _mm_loadu_ps(c[0]), y = _mm_loadu_ps(c[1]), z = _mm_loadu_ps(c[2]), w = _mm_loadu_ps(c[3]);
    _MM_TRANSPOSE4_PS(x, y, z, w);
    __m128 o[4];
    FilterCore<L, Mode, Linear>(u, u.level[std::min(u.maxMipLevel, u.levels - 1)], x, y, o);
    _MM_TRANSPOSE4_PS(o[0], o[1], o[2], o[3]);
    if (mask == 0xF) {
        #pragma GCC unroll 4
        for (int p = 0; p < 4; ++p) _mm_storeu_ps(out[p], o[p]);
        return;
    }
    #pragma GCC unroll 4
    for (int p = 0; p < 4; ++p)
        if (mask & (1u << p)) _mm_storeu_ps(out[p], o[p]);
}

} // namespace

LevelChoice ChooseLevels(const SamplerUnit& u, float lod) {
    unsigned base = std::min(u.maxMipLevel, u.levels - 1);
    bool magnify = lod <= 0;
    LevelChoice c{(magnify ? u.magFilter : u.minFilter) >= D3DTEXF_LINEAR, 1, {base, base}, 0};
    if (magnify || u.mipFilter == D3DTEXF_NONE) return c;
    float level = float(base) + lod;
    float top = float(u.levels - 1);
    level = std::min(level, top);
    if (std::isnan(level)) level = float(base);
    if (u.mipFilter == D3DTEXF_POINT) {
        c.level[0] = unsigned(std::lrint(std::floor(level + 0.5f)));
        return c;
    }
    unsigned l0 = unsigned(std::floor(level));
    unsigned l1 = std::min(l0 + 1, u.levels - 1);
    float f = level - float(l0);
    c.level[0] = l0;
    if (f <= 0 || l1 == l0) return c;
    c.count = 2;
    c.level[1] = l1;
    c.weight = f;
    return c;
}

namespace {

// The trilinear blend: a + (b - a) * f per channel.
inline void Blend(__m128 a[4], const __m128 b[4], float f) {
    const __m128 fv = _mm_set1_ps(f);
    #pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) a[k] = _mm_add_ps(a[k], _mm_mul_ps(_mm_sub_ps(b[k], a[k]), fv));
}

// SampleAt for four coordinates at once (one level of detail for all four).
void SampleLanesAt(const SamplerUnit& u, const float cu[4], const float cv[4], float lod, float out[4][4]) {
    const LevelChoice c = ChooseLevels(u, lod);
    u.filter[c.linear](u, c.level[0], cu, cv, out);
    if (c.count == 1) return;
    alignas(16) float b[4][4];
    u.filter[c.linear](u, c.level[1], cu, cv, b);
    __m128 a[4], bl[4];
    for (int k = 0; k < 4; ++k) {
        a[k] = _mm_loadu_ps(out[k]);
        bl[k] = _mm_load_ps(b[k]);
    }
    Blend(a, bl, c.weight);
    for (int k = 0; k < 4; ++k) _mm_storeu_ps(out[k], a[k]);
}

// A whole quad of a unit whose level of detail picks its level or filter:
// worked out once for the quad, from its steps.
template <TexelLayout L, DWORD Mode>
void QuadLevels(const SamplerUnit& u, const float (*c)[4], float (*out)[4], float lodBias, unsigned mask) {
    float lod;
    if (lodBias + u.lodBias == 0 && (u.mipFilter == D3DTEXF_NONE || u.maxMipLevel >= u.levels - 1)) {
        // Only whether the quad magnifies matters: log2 of rho is above zero
        // exactly where rho is above one (QuadLod takes a NaN rho as -16).
        lod = QuadRho(u, c) > 1 ? 1.0f : 0.0f;
    } else {
        lod = QuadLod(u, c, lodBias);
    }
    const LevelChoice choice = ChooseLevels(u, lod);
    __m128 x = _mm_loadu_ps(c[0]), y = _mm_loadu_ps(c[1]), z = _mm_loadu_ps(c[2]), w = _mm_loadu_ps(c[3]);
    _MM_TRANSPOSE4_PS(x, y, z, w);
    __m128 o[2][4];
    for (unsigned i = 0; i < choice.count; ++i) {
        const SamplerUnit::Level& l = u.level[choice.level[i]];
        if (choice.linear) FilterCore<L, Mode, true>(u, l, x, y, o[i]);
        else FilterCore<L, Mode, false>(u, l, x, y, o[i]);
    }
    if (choice.count == 2) Blend(o[0], o[1], choice.weight);
    _MM_TRANSPOSE4_PS(o[0][0], o[0][1], o[0][2], o[0][3]);
    #pragma GCC unroll 4
    for (int p = 0; p < 4; ++p)
        if (mask & (1u << p)) _mm_storeu_ps(out[p], o[0][p]);
}
struct FilterPair {
    std::array<SampleLanesFn, 2> lanes;
    std::array<SampleQuadFn, 2> oneLevel; // point, linear
    SampleQuadFn levels;
};
template <TexelLayout L, DWORD Mode>
constexpr FilterPair kFilters = {{FilterLanes<L, Mode, false>, FilterLanes<L, Mode, true>},
                                 {QuadOneLevel<L, Mode, false>, QuadOneLevel<L, Mode, true>},
                                 QuadLevels<L, Mode>};
// By address mode: 0 for the unit's own modes, then D3DTADDRESS_WRAP .. D3DTADDRESS_MIRRORONCE.
template <TexelLayout L>
constexpr std::array<FilterPair, 6> kModes = {kFilters<L, 0>,
                                              kFilters<L, D3DTADDRESS_WRAP>,
                                              kFilters<L, D3DTADDRESS_MIRROR>,
                                              kFilters<L, D3DTADDRESS_CLAMP>,
                                              kFilters<L, D3DTADDRESS_BORDER>,
                                              kFilters<L, D3DTADDRESS_MIRRORONCE>};
constexpr std::array<std::array<FilterPair, 6>, 11> kLayouts = {
    kModes<TexelLayout::kRgba32F>, kModes<TexelLayout::kArgb8>,   kModes<TexelLayout::kXrgb8>,
    kModes<TexelLayout::kR32F>,    kModes<TexelLayout::kG32R32F>, kModes<TexelLayout::kRgba16F>,
    kModes<TexelLayout::kA8>,      kModes<TexelLayout::kL8>,      kModes<TexelLayout::kA8L8>,
    kModes<TexelLayout::kArgb10>,  kModes<TexelLayout::kAbgr10>};
static_assert(kLayouts.size() == size_t(TexelLayout::kAbgr10) + 1, "a filter set for every layout");
#endif

} // namespace

void SetShaderMachine(ShaderMachine* m) { gMachine = m; }
ShaderMachine* GetShaderMachine() { return gMachine; }

void SampleLevel(const SamplerUnit* u, const float coord[4], float lod, float out[4]) {
    if (!u || !u->levels) {
        out[0] = out[1] = out[2] = 0;
        out[3] = 1;
        return;
    }
#if defined(__SSE2__)
    if (u->filter[0]) {
        alignas(16) const float cu[4] = {coord[0], coord[0], coord[0], coord[0]};
        alignas(16) const float cv[4] = {coord[1], coord[1], coord[1], coord[1]};
        alignas(16) float res[4][4];
        SampleLanesAt(*u, cu, cv, lod + u->lodBias, res);
        for (int k = 0; k < 4; ++k) out[k] = res[k][0];
        return;
    }
#endif
    SampleAt(*u, coord, lod + u->lodBias, out);
}

void SampleLevel2D(const SamplerUnit& unit, unsigned level, bool linear, float u, float v, float out[4]) {
    const SamplerUnit::Level& l = unit.level[level];
    if (!l.bits) {
        const float c[3] = {u, v, 0};
        FilterLevel(unit, level, 0, c, linear, out);
        return;
    }
    // 8-bit texels, decoded on the fly to the values of the float copy.
    auto texel = [&](int ix, int iy) {
        if (ix < 0 || iy < 0) return Load4(unit.border);
        uint32_t t;
        std::memcpy(&t, l.bits + size_t(iy) * l.pitch + size_t(ix) * 4, 4);
        return DecodeArgb(t, l.opaque);
    };
    float fx = u * float(l.w), fy = v * float(l.h);
    if (!linear) {
        Store4(out, texel(TexelAddress(unit.addressU, FloorIndex(fx), l.w),
                          TexelAddress(unit.addressV, FloorIndex(fy), l.h)));
        return;
    }
    float ax, ay;
    int x0 = LinearAxis(fx, ax), y0 = LinearAxis(fy, ay);
    int ix[2] = {TexelAddress(unit.addressU, x0, l.w), TexelAddress(unit.addressU, x0 + 1, l.w)};
    int iy[2] = {TexelAddress(unit.addressV, y0, l.h), TexelAddress(unit.addressV, y0 + 1, l.h)};
    F4 acc = Splat4(0);
    for (int dy = 0; dy < 2; ++dy) {
        float wy = dy ? ay : 1 - ay;
        for (int dx = 0; dx < 2; ++dx) acc = acc + Splat4((dx ? ax : 1 - ax) * wy) * texel(ix[dx], iy[dy]);
    }
    Store4(out, acc);
}

#if defined(__SSE2__)
namespace {
// Texel indices of four lanes along one axis (-1: the border colour).
inline void Address4(DWORD mode, __m128i i, int n, int out[4]) {
    if (mode == D3DTADDRESS_WRAP && (n & (n - 1)) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_and_si128(i, _mm_set1_epi32(n - 1)));
        return;
    }
    alignas(16) int in[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(in), i);
    for (int k = 0; k < 4; ++k) out[k] = TexelAddress(mode, in[k], n);
}

// Four texels of the float copy as RGBA lanes; lanes whose index is the
// border take the border colour.
inline void Texels4(const SamplerUnit& u, const SamplerUnit::Level& l, const int ix[4], const int iy[4],
                    Lanes4& out) {
    __m128 c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = _mm_loadu_ps(ix[k] < 0 || iy[k] < 0 ? u.border : l.texels[0] + (size_t(iy[k]) * l.w + ix[k]) * 4);
    _MM_TRANSPOSE4_PS(c[0], c[1], c[2], c[3]);
    out = {c[0], c[1], c[2], c[3]};
}

} // namespace

void SampleLevel2D4(const SamplerUnit& unit, unsigned level, bool linear, __m128 u, __m128 v, Lanes4& out) {
    const SamplerUnit::Level& l = unit.level[level];
    __m128 fx = _mm_mul_ps(u, _mm_set1_ps(float(l.w))), fy = _mm_mul_ps(v, _mm_set1_ps(float(l.h)));
    int ix[2][4], iy[2][4];
    if (!linear) {
        Address4(unit.addressU, _mm_cvttps_epi32(Floor4(fx)), l.w, ix[0]);
        Address4(unit.addressV, _mm_cvttps_epi32(Floor4(fy)), l.h, iy[0]);
        Texels4(unit, l, ix[0], iy[0], out);
        return;
    }
    // LinearAxis per lane.
    const __m128 half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f);
    fx = _mm_sub_ps(fx, half);
    fy = _mm_sub_ps(fy, half);
    const __m128 x0 = Floor4(fx), y0 = Floor4(fy);
    const __m128 ax = _mm_sub_ps(fx, x0), ay = _mm_sub_ps(fy, y0);
    const __m128i xi = _mm_cvttps_epi32(x0), yi = _mm_cvttps_epi32(y0), inc = _mm_set1_epi32(1);
    Address4(unit.addressU, xi, l.w, ix[0]);
    Address4(unit.addressU, _mm_add_epi32(xi, inc), l.w, ix[1]);
    Address4(unit.addressV, yi, l.h, iy[0]);
    Address4(unit.addressV, _mm_add_epi32(yi, inc), l.h, iy[1]);
    __m128 r = _mm_setzero_ps(), g = r, b = r, a = r;
    for (int dy = 0; dy < 2; ++dy) {
        const __m128 wy = dy ? ay : _mm_sub_ps(one, ay);
        for (int dx = 0; dx < 2; ++dx) {
            const __m128 w = _mm_mul_ps(dx ? ax : _mm_sub_ps(one, ax), wy);
            Lanes4 t;
            Texels4(unit, l, ix[dx], iy[dy], t);
            r = _mm_add_ps(r, _mm_mul_ps(w, t.r));
            g = _mm_add_ps(g, _mm_mul_ps(w, t.g));
            b = _mm_add_ps(b, _mm_mul_ps(w, t.b));
            a = _mm_add_ps(a, _mm_mul_ps(w, t.a));
        }
    }
    out = {r, g, b, a};
}
#endif

void SampleQuadMasked(const SamplerUnit* u, const float (*coord)[4], float (*out)[4], float lodBias, bool projected,
                      unsigned mask) {
    if (!u || !u->levels) {
        for (int p = 0; p < 4; ++p) {
            out[p][0] = out[p][1] = out[p][2] = 0;
            out[p][3] = 1;
        }
        return;
    }
#if defined(__SSE2__)
    if (u->quad && !projected) {
        u->quad(*u, coord, out, lodBias, mask);
        return;
    }
#endif
    float c[4][4];
    for (int p = 0; p < 4; ++p) {
        std::memcpy(c[p], coord[p], 16);
        if (projected && c[p][3] != 0)
            for (int k = 0; k < 3; ++k) c[p][k] /= c[p][3];
    }
#if defined(__SSE2__)
    if (u->quad) {
        u->quad(*u, c, out, lodBias, mask);
        return;
    }
#endif
    float lod = QuadLod(*u, c, lodBias);
    for (int p = 0; p < 4; ++p)
        if (mask & (1u << p)) SampleAt(*u, c[p], lod, out[p]);
}

void SampleQuad(const SamplerUnit* u, const float (*coord)[4], float (*out)[4], float lodBias, bool projected) {
    SampleQuadMasked(u, coord, out, lodBias, projected, 0xF);
}

bool InPlaceLayout(D3DFORMAT f, TexelLayout& layout) {
#if defined(__SSE2__)
    switch (f) {
    case D3DFMT_A8R8G8B8: layout = TexelLayout::kArgb8; return true;
    case D3DFMT_X8R8G8B8: layout = TexelLayout::kXrgb8; return true;
    case D3DFMT_A32B32G32R32F: layout = TexelLayout::kRgba32F; return true;
    case D3DFMT_R32F: layout = TexelLayout::kR32F; return true;
    case D3DFMT_G32R32F: layout = TexelLayout::kG32R32F; return true;
    case D3DFMT_A16B16G16R16F: layout = TexelLayout::kRgba16F; return true;
    case D3DFMT_A8: layout = TexelLayout::kA8; return true;
    case D3DFMT_L8: layout = TexelLayout::kL8; return true;
    case D3DFMT_A8L8: layout = TexelLayout::kA8L8; return true;
    case D3DFMT_A2R10G10B10: layout = TexelLayout::kArgb10; return true;
    case D3DFMT_A2B10G10R10: layout = TexelLayout::kAbgr10; return true;
    default: return false;
    }
#else
    (void)f;
    (void)layout;
    return false;
#endif
}

void PrepareSampler(SamplerUnit& u) {
    u.filter[0] = u.filter[1] = nullptr;
    u.quad = nullptr;
    u.lodFree = false;
#if defined(__SSE2__)
    if (u.kind != SamplerUnit::k2D || !u.levels || u.levels > 16) return;
    for (unsigned l = 0; l < u.levels; ++l)
        if (!u.level[l].data || u.level[l].w < 1 || u.level[l].h < 1) return;
    const DWORD mode = u.addressU == u.addressV && u.addressU >= D3DTADDRESS_WRAP && u.addressU <= D3DTADDRESS_MIRRORONCE
                           ? u.addressU
                           : 0;
    const FilterPair& f = kLayouts[size_t(u.layout)][mode];
    u.filter[0] = f.lanes[0];
    u.filter[1] = f.lanes[1];
    // The level of detail picks the level and the filter: where neither can
    // change, it is not worked out.
    const bool oneLevel = u.mipFilter == D3DTEXF_NONE || u.maxMipLevel >= u.levels - 1;
    u.lodFree = oneLevel && (u.magFilter >= D3DTEXF_LINEAR) == (u.minFilter >= D3DTEXF_LINEAR);
    u.quad = u.lodFree ? f.oneLevel[u.magFilter >= D3DTEXF_LINEAR] : f.levels;
#endif
}

} // namespace mvd3d9
