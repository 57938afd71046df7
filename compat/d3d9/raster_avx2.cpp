// Eight pixels at once on the fast path: a row of eight in AVX2 lanes, as
// it lies in memory; the passing pixels of a row not wholly drawn wait, and
// eight of them take the lanes wherever they lie. Every lane does the float operations of the four-pixel code in the same
// order (no fused multiply-adds), so the pixels are the same.
//
// Only this file is built for AVX2, and it is reached only when the
// processor has it. It calls no inline function or template of a header
// (texel_address.h has internal linkage): a shared copy built here could
// stand in for the other files' copies on any processor.
#include "compat/d3d9/raster_wide.h"

#if defined(__AVX2__)
#include "compat/d3d9/raster.h"
#include "compat/d3d9/texel_address.h"

#include <immintrin.h>
#include <math.h>

namespace mvd3d9 {

const bool kWideLanesBuilt = true;

namespace {

struct Lanes8 {
    __m256 r, g, b, a;
};

inline __m256 Plane8(const float* pp, __m256 x, __m256 y) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(pp[0]), x), _mm256_mul_ps(_mm256_set1_ps(pp[1]), y)),
                         _mm256_set1_ps(pp[2]));
}

// Floor per lane: the values the samplers' Floor gives, but for -0, which
// stays -0 (the samplers give +0): it only reaches the texel index, and a
// coordinate less a half is never -0.
inline __m256 Floor8(__m256 f) { return _mm256_round_ps(f, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }

// Texel indices of eight lanes along one axis (-1: the border colour), lane
// by lane: the modes without a mask.
__attribute__((noinline)) __m256i AddressLanes8(DWORD mode, __m256i i, int n) {
    alignas(32) int v[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), i);
    for (int k = 0; k < 8; ++k) v[k] = TexelAddress(mode, v[k], n);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
}

// Texel indices of eight lanes along one axis (-1: the border colour);
// power-of-two wrapping by a mask, in line.
inline __attribute__((always_inline)) __m256i Address8(DWORD mode, __m256i i, int n) {
    if (mode == D3DTADDRESS_WRAP && (n & (n - 1)) == 0) return _mm256_and_si256(i, _mm256_set1_epi32(n - 1));
    return AddressLanes8(mode, i, n);
}

// Texels as loaded (lane k's RGBA in c[k] low half, lane k + 4's in its high
// half) to RGBA lanes: a 4x4 transpose per half.
inline void Transpose8(const __m256 c[4], Lanes8& out) {
    const __m256 t0 = _mm256_unpacklo_ps(c[0], c[1]), t1 = _mm256_unpacklo_ps(c[2], c[3]);
    const __m256 t2 = _mm256_unpackhi_ps(c[0], c[1]), t3 = _mm256_unpackhi_ps(c[2], c[3]);
    out.r = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
    out.g = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t0), _mm256_castps_pd(t1)));
    out.b = _mm256_castpd_ps(_mm256_unpacklo_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
    out.a = _mm256_castpd_ps(_mm256_unpackhi_pd(_mm256_castps_pd(t2), _mm256_castps_pd(t3)));
}

// Eight texels of the float copy as RGBA lanes; with `border`, a lane whose
// index on either axis is -1 takes the border colour (only the border mode
// gives -1).
inline void Texels8(const WideTex& l, __m256i ix, __m256i iy, Lanes8& out) {
    const bool border = l.border;
    __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_set1_epi32(l.w)), ix);
    if (border) {
        const __m256i zero = _mm256_setzero_si256();
        at = _mm256_or_si256(at, _mm256_or_si256(_mm256_cmpgt_epi32(zero, ix), _mm256_cmpgt_epi32(zero, iy)));
    }
    alignas(32) int n[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(n), at);
    const float* base = l.texels;
    __m256 c[4];
    if (border) {
        auto texel = [&](int k) { return n[k] < 0 ? l.borderColor : base + size_t(unsigned(n[k])) * 4; };
        for (int k = 0; k < 4; ++k)
            c[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(texel(k))), _mm_loadu_ps(texel(k + 4)), 1);
    } else {
        for (int k = 0; k < 4; ++k)
            c[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + size_t(unsigned(n[k])) * 4)),
                                        _mm_loadu_ps(base + size_t(unsigned(n[k + 4])) * 4), 1);
    }
    Transpose8(c, out);
}

// The texels at ix and ix + 1 of row iy, each as RGBA lanes (out[0], out[1]);
// ix + 1 must lie in the row and no lane may take the border colour.
inline void TexelPairs8(const WideTex& l, __m256i ix, __m256i iy, Lanes8 out[2]) {
    const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_set1_epi32(l.w)), ix);
    alignas(32) int n[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(n), at);
    const float* base = l.texels;
    __m256 c[2][4];
    for (int k = 0; k < 4; ++k) {
        const __m256 lo = _mm256_loadu_ps(base + size_t(unsigned(n[k])) * 4);
        const __m256 hi = _mm256_loadu_ps(base + size_t(unsigned(n[k + 4])) * 4);
        c[0][k] = _mm256_permute2f128_ps(lo, hi, 0x20);
        c[1][k] = _mm256_permute2f128_ps(lo, hi, 0x31);
    }
    for (int d = 0; d < 2; ++d) Transpose8(c[d], out[d]);
}

// Two lanes' texel pairs of a row in their own 8-bit memory (bytes 0-7 of
// each 128-bit half: the left texel, then the right one) as the float copy
// holds them, RGBA (out[0] left, out[1] right; the low half one lane, the
// high half the other). A byte n is n / 255 rounded: m = n (2^16 + 2^8 + 1)
// lies below n / 255 by more than half an ulp of m and less than one (n >
// 0), so n / 255 rounds to the float just above m 2^-24 (checked for every
// byte), without a division.
inline __attribute__((always_inline)) void DecodePairs8(__m256i t, bool opaque, __m256 out[2]) {
    // Each channel's byte three times (r at byte 2, g 1, b 0, a 3).
    const __m256i three[2] = {_mm256_setr_epi8(2, 2, 2, -1, 1, 1, 1, -1, 0, 0, 0, -1, 3, 3, 3, -1, 2, 2, 2, -1, 1, 1,
                                               1, -1, 0, 0, 0, -1, 3, 3, 3, -1),
                              _mm256_setr_epi8(6, 6, 6, -1, 5, 5, 5, -1, 4, 4, 4, -1, 7, 7, 7, -1, 6, 6, 6, -1, 5, 5,
                                               5, -1, 4, 4, 4, -1, 7, 7, 7, -1)};
    const __m256 scale = _mm256_set1_ps(0x1p-24f);
    for (int side = 0; side < 2; ++side) {
        const __m256i m = _mm256_shuffle_epi8(t, three[side]);
        const __m256i below = _mm256_castps_si256(_mm256_mul_ps(_mm256_cvtepi32_ps(m), scale));
        const __m256 v = _mm256_castsi256_ps(_mm256_sub_epi32(below, _mm256_cmpgt_epi32(m, _mm256_setzero_si256())));
        out[side] = opaque ? _mm256_blend_ps(v, _mm256_set1_ps(1.0f), 0x88) : v;
    }
}

// The 8-bit texels of a level whose float copy would crowd the cache (a
// quarter of a megabyte, half the second-level cache of many processors),
// read in place at four bytes a texel; smaller copies are read as they are,
// with no decoding.
inline const uint8_t* InPlaceBits(const SamplerUnit::Level& l) {
    return size_t(l.w) * size_t(l.h) * 16 > (size_t(1) << 18) ? l.bits : nullptr;
}

// Whether a pixel's step at the middle of the triangle's bounds moves more
// than a texel of a w x h level along either axis of the coordinates whose
// planes (times 1/w) start at `plane`: then neighbouring pixels seldom share
// texels, and the reads, not the decoding, cost most. Where the triangle
// magnifies, the float copy's texels are read again and again from the cache.
inline bool Minifies(const TriSetup& t, const float* plane, int w, int h) {
    const float cx = 0.5f * float(t.minX + t.maxX), cy = 0.5f * float(t.minY + t.maxY);
    const float q = t.w[0] * cx + t.w[1] * cy + t.w[2], qq = q * q;
    if (!(qq > 0) || qq - qq != 0) return false;
    for (int k = 0; k < 2; ++k) {
        const float* p = plane + 3 * k;
        const float c = p[0] * cx + p[1] * cy + p[2], n = float(k ? h : w);
        const float dx = (p[0] * q - c * t.w[0]) / qq * n, dy = (p[1] * q - c * t.w[1]) / qq * n;
        if (__builtin_fabsf(dx) > 1 || __builtin_fabsf(dy) > 1) return true;
    }
    return false;
}

// SampleLevel2D for eight coordinates.
inline __attribute__((always_inline)) void SampleLevel2D8(const WideTex& l, __m256 u, __m256 v, Lanes8& out) {
    __m256 fx = _mm256_mul_ps(u, _mm256_set1_ps(float(l.w))), fy = _mm256_mul_ps(v, _mm256_set1_ps(float(l.h)));
    if (!l.linear) {
        Texels8(l, Address8(l.addressU, _mm256_cvttps_epi32(Floor8(fx)), l.w),
                Address8(l.addressV, _mm256_cvttps_epi32(Floor8(fy)), l.h), out);
        return;
    }
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    fx = _mm256_sub_ps(fx, half);
    fy = _mm256_sub_ps(fy, half);
    const __m256 x0 = Floor8(fx), y0 = Floor8(fy);
    const __m256 ax = _mm256_sub_ps(fx, x0), ay = _mm256_sub_ps(fy, y0);
    // Coordinates on texel centres (a texture laid texel on pixel) give the
    // second texel of an axis the weight zero in every lane. With 8-bit
    // texels and the border colour, all finite and not negative, that texel
    // adds a zero to a sum that is never -0: it is left out. A NaN weight is
    // no zero, and one made NaN by the other axis already made the sum NaN.
    const __m256 zero = _mm256_setzero_ps();
    const bool finite = l.finite;
    const int nx = finite && _mm256_movemask_ps(_mm256_cmp_ps(ax, zero, _CMP_EQ_OQ)) == 0xFF ? 1 : 2;
    const int ny = finite && _mm256_movemask_ps(_mm256_cmp_ps(ay, zero, _CMP_EQ_OQ)) == 0xFF ? 1 : 2;
    const __m256i xi = _mm256_cvttps_epi32(x0), yi = _mm256_cvttps_epi32(y0), inc = _mm256_set1_epi32(1);
    if (nx == 1 && ny == 1) {
        // One texel of weight 1 added to +0: the texel itself.
        Texels8(l, Address8(l.addressU, xi, l.w), Address8(l.addressV, yi, l.h), out);
        return;
    }
    __m256i ix[2], iy[2];
    ix[0] = Address8(l.addressU, xi, l.w);
    if (nx == 2) ix[1] = Address8(l.addressU, _mm256_add_epi32(xi, inc), l.w);
    iy[0] = Address8(l.addressV, yi, l.h);
    if (ny == 2) iy[1] = Address8(l.addressV, _mm256_add_epi32(yi, inc), l.h);
    // Where no lane's right texel wraps to the row's start, a lane's two
    // texels of a row lie side by side and are read together.
    const bool adjacent = nx == 2 && !l.border &&
                          _mm256_movemask_epi8(_mm256_cmpeq_epi32(ix[1], _mm256_add_epi32(ix[0], inc))) == -1;
    if (nx == 2 && ny == 2) {
        // The four texels of every lane weighted and summed with their four
        // channels side by side (lanes k and k + 4 in a register) and then
        // turned into channel lanes: per channel the products and sums of
        // the loop below, in its order. Where every lane's two texels of a
        // row lie side by side they are read together.
        const __m256 bx = _mm256_sub_ps(one, ax), by = _mm256_sub_ps(one, ay);
        const __m256 w[4] = {_mm256_mul_ps(bx, by), _mm256_mul_ps(ax, by), _mm256_mul_ps(bx, ay), _mm256_mul_ps(ax, ay)};
        if (adjacent && l.bits) {
            // The texels in place: each lane's pair of a row is eight bytes.
            // Per channel the products and sums below, in their order.
            alignas(32) int at[2][8];
            const __m256i pitch = _mm256_set1_epi32(int(l.pitch)), four = _mm256_slli_epi32(ix[0], 2);
            for (int row = 0; row < 2; ++row)
                _mm256_store_si256(reinterpret_cast<__m256i*>(at[row]),
                                   _mm256_add_epi32(_mm256_mullo_epi32(iy[row], pitch), four));
            __m256 sums[4];
            for (int k = 0; k < 4; ++k) {
                const __m256i pick = _mm256_set1_epi32(k);
                __m256 sum = zero;
                for (int row = 0; row < 2; ++row) {
                    const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l.bits + unsigned(at[row][k])));
                    const __m128i hi =
                        _mm_loadl_epi64(reinterpret_cast<const __m128i*>(l.bits + unsigned(at[row][k + 4])));
                    __m256 pair[2];
                    DecodePairs8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), l.opaque, pair);
                    sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permutevar_ps(w[2 * row], pick), pair[0]));
                    sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permutevar_ps(w[2 * row + 1], pick), pair[1]));
                }
                sums[k] = sum;
            }
            Transpose8(sums, out);
            return;
        }
        const __m256i rowW = _mm256_set1_epi32(l.w);
        // Texel numbers of each row and side (-1: the border colour).
        alignas(32) int n[2][2][8];
        for (int row = 0; row < 2; ++row)
            for (int side = 0; side < (adjacent ? 1 : 2); ++side) {
                __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iy[row], rowW), ix[side]);
                if (l.border) {
                    const __m256i none = _mm256_setzero_si256();
                    at = _mm256_or_si256(at, _mm256_or_si256(_mm256_cmpgt_epi32(none, ix[side]),
                                                             _mm256_cmpgt_epi32(none, iy[row])));
                }
                _mm256_store_si256(reinterpret_cast<__m256i*>(n[row][side]), at);
            }
        const float* base = l.texels;
        auto texel = [&](int row, int side, int k) {
            const int i = n[row][side][k];
            return i < 0 ? l.borderColor : base + size_t(unsigned(i)) * 4;
        };
        auto texels = [&](int row, int side, int k) {
            return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(texel(row, side, k))),
                                        _mm_loadu_ps(texel(row, side, k + 4)), 1);
        };
        __m256 sums[4];
        for (int k = 0; k < 4; ++k) {
            // Lane k's weights in the low half, lane k + 4's in the high half.
            const __m256i pick = _mm256_set1_epi32(k);
            __m256 sum = zero;
            for (int row = 0; row < 2; ++row) {
                __m256 left, right;
                if (adjacent) {
                    const __m256 lo = _mm256_loadu_ps(base + size_t(unsigned(n[row][0][k])) * 4);
                    const __m256 hi = _mm256_loadu_ps(base + size_t(unsigned(n[row][0][k + 4])) * 4);
                    left = _mm256_permute2f128_ps(lo, hi, 0x20);
                    right = _mm256_permute2f128_ps(lo, hi, 0x31);
                } else {
                    left = texels(row, 0, k);
                    right = texels(row, 1, k);
                }
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permutevar_ps(w[2 * row], pick), left));
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permutevar_ps(w[2 * row + 1], pick), right));
            }
            sums[k] = sum;
        }
        Transpose8(sums, out);
        return;
    }
    __m256 r = zero, g = r, b = r, a = r;
    for (int dy = 0; dy < ny; ++dy) {
        const __m256 wy = dy ? ay : _mm256_sub_ps(one, ay);
        Lanes8 row[2];
        if (adjacent) TexelPairs8(l, ix[0], iy[dy], row);
        for (int dx = 0; dx < nx; ++dx) {
            const __m256 w = _mm256_mul_ps(dx ? ax : _mm256_sub_ps(one, ax), wy);
            Lanes8 t;
            if (adjacent)
                t = row[dx];
            else
                Texels8(l, ix[dx], iy[dy], t);
            r = _mm256_add_ps(r, _mm256_mul_ps(w, t.r));
            g = _mm256_add_ps(g, _mm256_mul_ps(w, t.g));
            b = _mm256_add_ps(b, _mm256_mul_ps(w, t.b));
            a = _mm256_add_ps(a, _mm256_mul_ps(w, t.a));
        }
    }
    out = {r, g, b, a};
}

// ---- sampling by each quad's level of detail, a pixel a lane --------------------------
// Each lane gives what the unit's quad routine gives its pixel: the level of
// detail from the steps of the pixel's quad (its coordinates worked out at
// the quad's top left pixel and the pixels right of and below it, as the
// general path interpolates them), the choice of levels and weight made as
// the samplers make it, each level filtered from its float copy with the
// products and sums of the four-pixel filter in its order. A lane's level is
// its own.

// The samplers' choice (ChooseLevels) for each lane's quad whose longer step
// is rho texels, in lanes: the levels of each lane (second: the first where
// it takes one), the weight of the second and the lanes that take two
// (all ones). True when some lane takes two. Per lane the operations of
// ChooseLevels, in its order; only the logarithm is taken lane by lane, once
// for a run of lanes whose steps are the same to the bit (a quad's lanes).
inline bool ChooseQuads8(const SamplerUnit& u, __m256 rho, __m256i& first, __m256i& second, __m256& weight,
                         __m256& two) {
    const unsigned base = u.maxMipLevel < u.levels - 1 ? u.maxMipLevel : u.levels - 1;
    const __m256i baseLanes = _mm256_set1_epi32(int(base));
    weight = _mm256_setzero_ps();
    two = _mm256_setzero_ps();
    // Without a bias, and with no level beyond the base to choose, only
    // whether a quad magnifies could matter, and either way it reads the
    // base level alone.
    if ((0.0f + u.lodBias == 0 && u.maxMipLevel >= u.levels - 1) || u.mipFilter == D3DTEXF_NONE) {
        first = second = baseLanes;
        return false;
    }
    alignas(32) float r[8], logs[8];
    alignas(32) int bits[8];
    _mm256_store_ps(r, rho);
    _mm256_store_si256(reinterpret_cast<__m256i*>(bits), _mm256_castps_si256(rho));
    // Without a bias a quad whose step is no more than a texel magnifies
    // (the logarithm of a step up to one is not above zero): it needs none.
    const bool unbiased = 0.0f + u.lodBias == 0;
    for (int k = 0; k < 8; ++k)
        logs[k] = k > 0 && bits[k] == bits[k - 1] ? logs[k - 1]
                  : r[k] > (unbiased ? 1.0f : 0.0f) ? log2f(r[k])
                                                    : -16.0f;
    const __m256 lod = _mm256_add_ps(_mm256_load_ps(logs), _mm256_set1_ps(0.0f + u.lodBias));
    const __m256 magnify = _mm256_cmp_ps(lod, _mm256_setzero_ps(), _CMP_LE_OQ);
    // The level, no higher than the last; NaN: the base.
    __m256 level = _mm256_min_ps(_mm256_set1_ps(float(u.levels - 1)), _mm256_add_ps(_mm256_set1_ps(float(base)), lod));
    level = _mm256_blendv_ps(level, _mm256_set1_ps(float(base)), _mm256_cmp_ps(level, level, _CMP_UNORD_Q));
    const __m256i magnified = _mm256_castps_si256(magnify);
    if (u.mipFilter == D3DTEXF_POINT) {
        const __m256i nearest = _mm256_cvttps_epi32(
            _mm256_round_ps(_mm256_add_ps(level, _mm256_set1_ps(0.5f)), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC));
        first = second = _mm256_blendv_epi8(nearest, baseLanes, magnified);
        return false;
    }
    const __m256 whole = _mm256_round_ps(level, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256i l0 = _mm256_cvttps_epi32(whole);
    const __m256i l1 = _mm256_min_epi32(_mm256_add_epi32(l0, _mm256_set1_epi32(1)), _mm256_set1_epi32(int(u.levels - 1)));
    const __m256 f = _mm256_sub_ps(level, _mm256_cvtepi32_ps(l0));
    // Two levels where the fraction is above zero and there is a next level.
    const __m256 takesTwo = _mm256_andnot_ps(
        _mm256_or_ps(magnify, _mm256_or_ps(_mm256_cmp_ps(f, _mm256_setzero_ps(), _CMP_LE_OQ),
                                           _mm256_castsi256_ps(_mm256_cmpeq_epi32(l1, l0)))),
        _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
    first = _mm256_blendv_epi8(l0, baseLanes, magnified);
    second = _mm256_blendv_epi8(first, l1, _mm256_castps_si256(takesTwo));
    weight = f;
    two = takesTwo;
    return _mm256_movemask_ps(takesTwo) != 0;
}

// TexelAddress per lane along an axis of n[k] texels in lane k (nv the
// same in a register); `pow2`: every n[k] a power of two.
__attribute__((noinline)) __m256i AddressLevelLanes8(DWORD mode, __m256i i, const int n[8]) {
    alignas(32) int v[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(v), i);
    for (int k = 0; k < 8; ++k) v[k] = TexelAddress(mode, v[k], n[k]);
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(v));
}
inline __attribute__((always_inline)) __m256i AddressLevels8(DWORD mode, __m256i i, const int n[8], __m256i nv,
                                                             bool pow2) {
    if (mode == D3DTADDRESS_WRAP && pow2) return _mm256_and_si256(i, _mm256_sub_epi32(nv, _mm256_set1_epi32(1)));
    return AddressLevelLanes8(mode, i, n);
}

// The lanes' levels: sizes (in registers and lane by lane), first texels
// of the float copy. Level l is the first halved l times, no side below one
// (LodLanesApply): the sizes are worked out in the registers, as a size put
// together lane by lane in memory and read back whole waits for its stores.
struct LaneLevels {
    __m256i wv, hv;
    alignas(32) int w[8];
    alignas(32) int h[8];
    const float* texels[8];
    bool pow2;
    LaneLevels(const SamplerUnit& u, __m256i level) {
        const __m256i one = _mm256_set1_epi32(1);
        wv = _mm256_max_epi32(one, _mm256_srlv_epi32(_mm256_set1_epi32(u.level[0].w), level));
        hv = _mm256_max_epi32(one, _mm256_srlv_epi32(_mm256_set1_epi32(u.level[0].h), level));
        _mm256_store_si256(reinterpret_cast<__m256i*>(w), wv);
        _mm256_store_si256(reinterpret_cast<__m256i*>(h), hv);
        alignas(32) int n[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(n), level);
        for (int k = 0; k < 8; ++k) texels[k] = u.level[n[k]].texels[0];
        // Halving a power of two gives one.
        pow2 = (u.level[0].w & (u.level[0].w - 1)) == 0 && (u.level[0].h & (u.level[0].h - 1)) == 0;
    }
};

// Texels of the lanes' levels as RGBA lanes; with `border`, a lane whose
// index on either axis is -1 takes the border colour.
inline void TexelLevels8(const SamplerUnit& u, const LaneLevels& lv, __m256i rowW, bool border, __m256i ix,
                         __m256i iy, Lanes8& out) {
    __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(iy, rowW), ix);
    if (border) {
        const __m256i zero = _mm256_setzero_si256();
        at = _mm256_or_si256(at, _mm256_or_si256(_mm256_cmpgt_epi32(zero, ix), _mm256_cmpgt_epi32(zero, iy)));
    }
    alignas(32) int n[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(n), at);
    auto texel = [&](int k) { return n[k] < 0 ? u.border : lv.texels[k] + size_t(unsigned(n[k])) * 4; };
    __m256 c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(texel(k))), _mm_loadu_ps(texel(k + 4)), 1);
    Transpose8(c, out);
}

// The four-pixel filter of each lane's level at its coordinates.
inline void FilterLevels8(const SamplerUnit& u, __m256i level, bool linear, __m256 cu, __m256 cv, Lanes8& out) {
    const int first = _mm256_cvtsi256_si32(level);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(level, _mm256_set1_epi32(first))) == -1) {
        // Every lane reads one level: the one-level filter, whose products
        // and sums are these, in this order. The level of detail picks
        // levels of about a texel a pixel, whose float copies stay in the
        // cache.
        const SamplerUnit::Level& l = u.level[first];
        const bool border = u.addressU == D3DTADDRESS_BORDER || u.addressV == D3DTADDRESS_BORDER;
        const WideTex one{l.texels[0], l.w,      l.h,      u.addressU, u.addressV, border,  l.bits != nullptr,
                          linear,      u.border, nullptr, nullptr,    l.pitch,    l.opaque};
        SampleLevel2D8(one, cu, cv, out);
        return;
    }
    const LaneLevels lv(u, level);
    const DWORD mu = u.addressU, mv = u.addressV;
    const bool border = mu == D3DTADDRESS_BORDER || mv == D3DTADDRESS_BORDER;
    const __m256i wv = lv.wv, hv = lv.hv;
    __m256 fx = _mm256_mul_ps(cu, _mm256_cvtepi32_ps(wv));
    __m256 fy = _mm256_mul_ps(cv, _mm256_cvtepi32_ps(hv));
    if (!linear) {
        TexelLevels8(u, lv, wv, border, AddressLevels8(mu, _mm256_cvttps_epi32(Floor8(fx)), lv.w, wv, lv.pow2),
                     AddressLevels8(mv, _mm256_cvttps_epi32(Floor8(fy)), lv.h, hv, lv.pow2), out);
        return;
    }
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    fx = _mm256_sub_ps(fx, half);
    fy = _mm256_sub_ps(fy, half);
    const __m256 x0 = Floor8(fx), y0 = Floor8(fy);
    const __m256 ax = _mm256_sub_ps(fx, x0), ay = _mm256_sub_ps(fy, y0);
    const __m256i xi = _mm256_cvttps_epi32(x0), yi = _mm256_cvttps_epi32(y0), inc = _mm256_set1_epi32(1);
    const __m256i ix[2] = {AddressLevels8(mu, xi, lv.w, wv, lv.pow2),
                           AddressLevels8(mu, _mm256_add_epi32(xi, inc), lv.w, wv, lv.pow2)};
    const __m256i iy[2] = {AddressLevels8(mv, yi, lv.h, hv, lv.pow2),
                           AddressLevels8(mv, _mm256_add_epi32(yi, inc), lv.h, hv, lv.pow2)};
    const __m256 zero = _mm256_setzero_ps();
    if (!border && _mm256_movemask_epi8(_mm256_cmpeq_epi32(ix[1], _mm256_add_epi32(ix[0], inc))) == -1) {
        // Every lane's two texels of a row lie side by side: read together,
        // weighted and summed with their four channels side by side (lanes k
        // and k + 4 in a register), then turned into channel lanes; per
        // channel the products and sums of the loop below, in its order.
        const __m256 bx = _mm256_sub_ps(one, ax), by = _mm256_sub_ps(one, ay);
        const __m256 w[4] = {_mm256_mul_ps(bx, by), _mm256_mul_ps(ax, by), _mm256_mul_ps(bx, ay), _mm256_mul_ps(ax, ay)};
        alignas(32) int n[2][8];
        for (int row = 0; row < 2; ++row)
            _mm256_store_si256(reinterpret_cast<__m256i*>(n[row]), _mm256_add_epi32(_mm256_mullo_epi32(iy[row], wv), ix[0]));
        __m256 sums[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i pick = _mm256_set1_epi32(k);
            __m256 sum = zero;
            for (int row = 0; row < 2; ++row) {
                const __m256 lo = _mm256_loadu_ps(lv.texels[k] + size_t(unsigned(n[row][k])) * 4);
                const __m256 hi = _mm256_loadu_ps(lv.texels[k + 4] + size_t(unsigned(n[row][k + 4])) * 4);
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permutevar_ps(w[2 * row], pick),
                                                       _mm256_permute2f128_ps(lo, hi, 0x20)));
                sum = _mm256_add_ps(sum, _mm256_mul_ps(_mm256_permutevar_ps(w[2 * row + 1], pick),
                                                       _mm256_permute2f128_ps(lo, hi, 0x31)));
            }
            sums[k] = sum;
        }
        Transpose8(sums, out);
        return;
    }
    __m256 r = zero, g = r, bl = r, al = r;
    for (int dy = 0; dy < 2; ++dy) {
        const __m256 wy = dy ? ay : _mm256_sub_ps(one, ay);
        for (int dx = 0; dx < 2; ++dx) {
            const __m256 w = _mm256_mul_ps(dx ? ax : _mm256_sub_ps(one, ax), wy);
            Lanes8 t;
            TexelLevels8(u, lv, wv, border, ix[dx], iy[dy], t);
            r = _mm256_add_ps(r, _mm256_mul_ps(w, t.r));
            g = _mm256_add_ps(g, _mm256_mul_ps(w, t.g));
            bl = _mm256_add_ps(bl, _mm256_mul_ps(w, t.b));
            al = _mm256_add_ps(al, _mm256_mul_ps(w, t.a));
        }
    }
    out = {r, g, bl, al};
}

// Lanes under the bits of `mask` all ones, the others zero.
inline __m256i LaneMask8(unsigned mask) {
    const __m256i bits = _mm256_and_si256(_mm256_set1_epi32(int(mask)), _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128));
    return _mm256_xor_si256(_mm256_cmpeq_epi32(bits, _mm256_setzero_si256()), _mm256_set1_epi32(-1));
}

// The quantised depths of the eight pixels: per lane what QuantizeDepth gives.
inline __m256 Depth8(const WideTarget& rs, __m256 x, __m256 y) {
    __m256 z = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(rs.zPlane[0]), x),
                                                         _mm256_mul_ps(_mm256_set1_ps(rs.zPlane[1]), y)),
                                           _mm256_set1_ps(rs.zPlane[2])),
                             _mm256_set1_ps(rs.bias));
    z = _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), z)); // NaN stays NaN
    if (rs.depthBits == 16 || rs.depthBits == 15) {
        const __m256 n = _mm256_set1_ps(rs.depthBits == 16 ? 65535.0f : 32767.0f), r = _mm256_set1_ps(8388608.0f);
        return _mm256_div_ps(_mm256_sub_ps(_mm256_add_ps(_mm256_mul_ps(z, n), r), r), n);
    }
    if (rs.depthBits == 24) {
        // Above a half the depth is z itself (below, it is rounded as follows):
        // a row wholly above skips the rounding.
        if (_mm256_movemask_ps(_mm256_cmp_ps(z, _mm256_set1_ps(0.5f), _CMP_NLE_UQ)) == 0xFF)
            return _mm256_add_ps(z, _mm256_setzero_ps());
        // What QuantizeDepth rounds in doubles, in floats (checked for every
        // float the clamp gives): with t = 2^24 z, the nearest integer n to
        // (2^24 - 1) z is floor(t), one more where t's fraction is above a
        // half, for z up to a half, and n / (2^24 - 1) is the float just
        // above n / 2^24 (n > 0); above a half the depth is z itself. NaN
        // stays NaN, quietened as the doubles do.
        const __m256 t = _mm256_mul_ps(z, _mm256_set1_ps(16777216.0f));
        const __m256 whole = _mm256_round_ps(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m256 up = _mm256_cmp_ps(_mm256_sub_ps(t, whole), _mm256_set1_ps(0.5f), _CMP_GT_OQ);
        const __m256 n = _mm256_add_ps(whole, _mm256_and_ps(up, _mm256_set1_ps(1.0f)));
        const __m256i x = _mm256_castps_si256(_mm256_mul_ps(n, _mm256_set1_ps(1.0f / 16777216.0f)));
        const __m256i above = _mm256_castps_si256(_mm256_cmp_ps(n, _mm256_setzero_ps(), _CMP_NEQ_OQ));
        const __m256 q = _mm256_castsi256_ps(_mm256_sub_epi32(x, above));
        return _mm256_blendv_ps(q, _mm256_add_ps(z, _mm256_setzero_ps()),
                                _mm256_cmp_ps(z, _mm256_set1_ps(0.5f), _CMP_NLE_UQ));
    }
    return z;
}

// The depth test and write of the pixels in `mask` of the row at `row`;
// returns those that pass. A pixel left out keeps its value; with `inRow`
// (all eight lie in the buffer's row, and in the tile of the calling thread)
// it is read and written back as it was, as one blended store costs less
// than a masked one.
inline unsigned DepthTest8(const WideTarget& rs, __m256 q, float* row, unsigned mask, bool inRow) {
    const __m256 d = mask == 0xFF || inRow ? _mm256_loadu_ps(row) : _mm256_maskload_ps(row, LaneMask8(mask));
    __m256 pass;
    switch (rs.zFunc) {
    case D3DCMP_NEVER: pass = _mm256_setzero_ps(); break;
    case D3DCMP_LESS: pass = _mm256_cmp_ps(q, d, _CMP_LT_OQ); break;
    case D3DCMP_EQUAL: pass = _mm256_cmp_ps(q, d, _CMP_EQ_OQ); break;
    case D3DCMP_LESSEQUAL: pass = _mm256_cmp_ps(q, d, _CMP_LE_OQ); break;
    case D3DCMP_GREATER: pass = _mm256_cmp_ps(q, d, _CMP_GT_OQ); break;
    case D3DCMP_NOTEQUAL: pass = _mm256_cmp_ps(q, d, _CMP_NEQ_UQ); break;
    case D3DCMP_GREATEREQUAL: pass = _mm256_cmp_ps(q, d, _CMP_GE_OQ); break;
    default: pass = _mm256_castsi256_ps(_mm256_set1_epi32(-1)); break;
    }
    const unsigned passed = unsigned(_mm256_movemask_ps(pass)) & mask;
    if (!rs.zWrite || !passed) return passed;
    if (passed == 0xFF) {
        _mm256_storeu_ps(row, q);
    } else if (inRow) {
        _mm256_storeu_ps(row, _mm256_blendv_ps(d, q, _mm256_castsi256_ps(LaneMask8(passed))));
    } else {
        alignas(32) float v[8];
        _mm256_store_ps(v, q);
        for (int k = 0; k < 8; ++k)
            if (passed & (1u << k)) row[k] = v[k];
    }
    return passed;
}

// 1/w per lane: 0 where the interpolated 1/w is 0.
inline __m256 W8(const float* plane, __m256 x, __m256 y) {
    const __m256 rhw = Plane8(plane, x, y);
    return _mm256_and_ps(_mm256_cmp_ps(rhw, _mm256_setzero_ps(), _CMP_NEQ_UQ), _mm256_div_ps(_mm256_set1_ps(1.0f), rhw));
}

bool ChooseQuadLanes8(const WideTarget& rs, const SamplerUnit& u, unsigned plane, __m256i qxi, __m256i qyi,
                      __m256i& first, __m256i& second, __m256& f, __m256& mask);

// The unit's quad routine for each lane's pixel at (x, y) (whole
// numbers), whose coordinates' first two components are cu and cv, with the
// levels its quad chooses (ChooseQuadLanes8), or the last eight lanes chose
// where they were the same quads.
void SampleLod8(const WideTarget& rs, const SamplerUnit& u, unsigned plane, __m256 x, __m256 y, __m256 cu, __m256 cv,
                Lanes8& out) {
    const __m256i even = _mm256_set1_epi32(~1);
    const __m256i qxi = _mm256_and_si256(_mm256_cvttps_epi32(x), even), qyi = _mm256_and_si256(_mm256_cvttps_epi32(y), even);
    const bool linear = u.magFilter >= D3DTEXF_LINEAR; // the same minified (LodLanesApply)
    WideTarget::LodChoice& memo = rs.lodChoice;
    __m256i first, second;
    __m256 f, mask;
    bool any;
    if (memo.plane == plane &&
        _mm256_movemask_epi8(_mm256_and_si256(
            _mm256_cmpeq_epi32(qxi, _mm256_load_si256(reinterpret_cast<const __m256i*>(memo.qx))),
            _mm256_cmpeq_epi32(qyi, _mm256_load_si256(reinterpret_cast<const __m256i*>(memo.qy))))) == -1) {
        first = _mm256_load_si256(reinterpret_cast<const __m256i*>(memo.first));
        second = _mm256_load_si256(reinterpret_cast<const __m256i*>(memo.second));
        f = _mm256_load_ps(memo.weight);
        mask = _mm256_load_ps(memo.two);
        any = memo.any;
    } else {
        any = ChooseQuadLanes8(rs, u, plane, qxi, qyi, first, second, f, mask);
        memo.plane = plane;
        _mm256_store_si256(reinterpret_cast<__m256i*>(memo.qx), qxi);
        _mm256_store_si256(reinterpret_cast<__m256i*>(memo.qy), qyi);
        _mm256_store_si256(reinterpret_cast<__m256i*>(memo.first), first);
        _mm256_store_si256(reinterpret_cast<__m256i*>(memo.second), second);
        _mm256_store_ps(memo.weight, f);
        _mm256_store_ps(memo.two, mask);
        memo.any = any;
    }
    FilterLevels8(u, first, linear, cu, cv, out);
    if (!any) return;
    Lanes8 next;
    FilterLevels8(u, second, linear, cu, cv, next);
    // a + (b - a) f, in the lanes that take two levels.
    auto blend = [&](__m256 a, __m256 b) {
        return _mm256_blendv_ps(a, _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(b, a), f)), mask);
    };
    out = {blend(out.r, next.r), blend(out.g, next.g), blend(out.b, next.b), blend(out.a, next.a)};
}

// The levels (ChooseQuads8) of each lane's quad whose top left pixel is at
// (qxi, qyi): the coordinates' first three components at that pixel, the one
// right of it and the one below give the quad's steps in texels of the base
// level (a 2D unit's third component weighs nothing), the longer of the two
// its level of detail.
bool ChooseQuadLanes8(const WideTarget& rs, const SamplerUnit& u, unsigned plane, __m256i qxi, __m256i qyi,
                      __m256i& first, __m256i& second, __m256& f, __m256& mask) {
    const __m256 qx = _mm256_cvtepi32_ps(qxi), qy = _mm256_cvtepi32_ps(qyi);
    const __m256 one = _mm256_set1_ps(1.0f);
    auto coords = [&](__m256 px, __m256 py, __m256 c[3]) {
        const __m256 w = rs.flatW ? _mm256_set1_ps(rs.w) : W8(rs.wPlane, px, py);
        for (int k = 0; k < 3; ++k) c[k] = _mm256_mul_ps(Plane8(rs.planes + plane + 3 * k, px, py), w);
    };
    __m256 c0[3], c1[3], c2[3];
    coords(qx, qy, c0);
    coords(_mm256_add_ps(qx, one), qy, c1);
    coords(qx, _mm256_add_ps(qy, one), c2);
    const SamplerUnit::Level& l0 = u.level[u.maxMipLevel < u.levels - 1 ? u.maxMipLevel : u.levels - 1];
    const __m256 s[3] = {_mm256_set1_ps(float(l0.w)), _mm256_set1_ps(float(l0.h)), _mm256_setzero_ps()};
    auto len = [&](const __m256 b[3]) {
        __m256 d[3];
        for (int k = 0; k < 3; ++k) d[k] = _mm256_mul_ps(_mm256_sub_ps(b[k], c0[k]), s[k]);
        return _mm256_sqrt_ps(
            _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(d[0], d[0]), _mm256_mul_ps(d[1], d[1])), _mm256_mul_ps(d[2], d[2])));
    };
    const __m256 right = len(c1), down = len(c2);
    // The greater, the first where they are unordered.
    const __m256 longer = _mm256_blendv_ps(right, down, _mm256_cmp_ps(right, down, _CMP_LT_OQ));
    return ChooseQuads8(u, longer, first, second, f, mask);
}

// The 32-bit colours of the eight lanes: ShadeQuad4 of their pixels, over
// `old` (the target's pixels in lane order) where the draw blends. With
// `kModulate` the draw is one stage modulating its texture by the diffuse
// colour in colour and alpha (ModulatesTexture): the same products, without
// looking up the stage's operations and arguments per pair.
template <bool kModulate>
inline __attribute__((always_inline)) __m256i ShadeLanes8(const WideTarget& rs, __m256 x, __m256 y, __m256i old) {
    const FastPlan& fp = rs.fp;
    const WideTarget& target = rs;
    const float* pl = rs.planes;
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const __m256 w = target.flatW ? _mm256_set1_ps(target.w) : W8(rs.wPlane, x, y);
    auto at = [&](unsigned p) { return _mm256_mul_ps(Plane8(pl + p, x, y), w); };
    auto clamp01 = [&](__m256 v) { return _mm256_min_ps(one, _mm256_max_ps(zero, v)); };
    Lanes8 diffuse{zero, zero, zero, zero};
    if (fp.color0 && target.flatColor)
        diffuse = {_mm256_set1_ps(target.diffuse[0]), _mm256_set1_ps(target.diffuse[1]), _mm256_set1_ps(target.diffuse[2]),
                   _mm256_set1_ps(target.diffuse[3])};
    else if (fp.color0)
        diffuse = {at(fp.colorPlane), at(fp.colorPlane + 3), at(fp.colorPlane + 6), at(fp.colorPlane + 9)};
    Lanes8 current = diffuse;
    const Lanes8 factor{_mm256_set1_ps(rs.factor[0]), _mm256_set1_ps(rs.factor[1]), _mm256_set1_ps(rs.factor[2]),
                        _mm256_set1_ps(rs.factor[3])};
    // A stage sampling by the quad's level of detail works out each lane's quad.
    auto sample = [&](const WideTex& l, unsigned plane, Lanes8& tex) {
        if (l.unit)
            SampleLod8(rs, *l.unit, plane, x, y, at(plane), at(plane + 3), tex);
        else
            SampleLevel2D8(l, at(plane), at(plane + 3), tex);
    };
    if (kModulate) {
        Lanes8 tex;
        sample(rs.tex[0], fp.stage[0].texPlane, tex);
        if (rs.colorScale != 1.0f) {
            // Twice or four times the product as (2 t) d and (4 t) d; alpha once.
            const __m256 k = _mm256_set1_ps(rs.colorScale);
            tex = {_mm256_mul_ps(k, tex.r), _mm256_mul_ps(k, tex.g), _mm256_mul_ps(k, tex.b), tex.a};
        }
        current = {clamp01(_mm256_mul_ps(tex.r, diffuse.r)), clamp01(_mm256_mul_ps(tex.g, diffuse.g)),
                   clamp01(_mm256_mul_ps(tex.b, diffuse.b)), clamp01(_mm256_mul_ps(tex.a, diffuse.a))};
    }
    for (unsigned s = 0; s < (kModulate ? 0u : fp.stages); ++s) {
        const FastStage& st = fp.stage[s];
        Lanes8 tex{one, one, one, one};
        if (st.sample && st.unit) sample(rs.tex[s], st.texPlane, tex);
        auto arg = [&](uint8_t a) -> const Lanes8& {
            switch (a) {
            case kFastTexture: return tex;
            case kFastDiffuse: return diffuse;
            case kFastFactor: return factor;
            default: return current;
            }
        };
        // Each operation's arguments are looked up once for all four
        // channels; the scaled products as (2 a1) a2 and (4 a1) a2.
        auto op = [&](uint8_t o, const Lanes8& a1, const Lanes8& a2, __m256 Lanes8::*c) {
            return clamp01(o == 1   ? a1.*c
                           : o == 2 ? a2.*c
                           : o == 3 ? _mm256_mul_ps(a1.*c, a2.*c)
                                    : _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(o == 4 ? 2.0f : 4.0f), a1.*c), a2.*c));
        };
        const Lanes8 &c1 = arg(st.colorArg1), &c2 = arg(st.colorArg2);
        Lanes8 next{op(st.colorOp, c1, c2, &Lanes8::r), op(st.colorOp, c1, c2, &Lanes8::g),
                    op(st.colorOp, c1, c2, &Lanes8::b), current.a};
        if (st.alphaOp) next.a = op(st.alphaOp, arg(st.alphaArg1), arg(st.alphaArg2), &Lanes8::a);
        current = next;
    }
    if (fp.specular) {
        // Added to the stages' colour, at most one (a NaN sum gives one),
        // before the fog.
        auto add = [&](__m256 c, unsigned p) { return _mm256_min_ps(_mm256_add_ps(c, at(p)), one); };
        current = {add(current.r, fp.specularPlane), add(current.g, fp.specularPlane + 3),
                   add(current.b, fp.specularPlane + 6), current.a};
    }
    if (fp.fog) {
        // Toward the fog colour by the clamped factor, before the colour is clamped.
        const __m256 f = clamp01(at(fp.fogPlane)), keep = _mm256_sub_ps(one, f);
        auto fog = [&](__m256 c, float color) {
            return _mm256_add_ps(_mm256_mul_ps(f, c), _mm256_mul_ps(keep, _mm256_set1_ps(color)));
        };
        current = {fog(current.r, rs.fogColor[0]), fog(current.g, rs.fogColor[1]), fog(current.b, rs.fogColor[2]),
                   current.a};
    }
    // The modulated colour is clamped already, and clamping again gives the
    // same value in every lane (NaN and -0 included); fogged or with the
    // specular colour added, it is not.
    Lanes8 src = current;
    if (!kModulate || fp.fog || fp.specular) src = {clamp01(current.r), clamp01(current.g), clamp01(current.b), clamp01(current.a)};
    const __m256 k255 = _mm256_set1_ps(255.0f), half = _mm256_set1_ps(0.5f);
    auto pack = [&](__m256 c) {
        const __m256 f = _mm256_min_ps(_mm256_max_ps(c, zero), one); // NaN to zero
        return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(f, k255), half));
    };
    if (fp.blend) {
        const __m256i o = old;
        const __m256i m8 = _mm256_set1_epi32(255);
        const __m256 k = _mm256_set1_ps(1.0f / 255.0f);
        const Lanes8 dst{_mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(o, 16), m8)), k),
                         _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(o, 8), m8)), k),
                         _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(o, m8)), k),
                         fp.opaqueTarget ? one : _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(o, 24)), k)};
        const __m256 a = src.a, ia = _mm256_sub_ps(one, a);
        auto mix = [&](__m256 sc, __m256 dc) { return _mm256_add_ps(_mm256_mul_ps(sc, a), _mm256_mul_ps(dc, ia)); };
        src = {mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), mix(src.a, dst.a)};
    }
    __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(pack(src.r), 16), _mm256_slli_epi32(pack(src.g), 8)),
                                pack(src.b));
    return _mm256_or_si256(v,
                           fp.opaqueTarget ? _mm256_set1_epi32(int(0xFF000000u)) : _mm256_slli_epi32(pack(src.a), 24));
}

// The colours of the pixels in `live` of the row at `row`. With `inRow` (the
// eight lie in the target's row, in the calling thread's tile) the others
// are read and written back as they were: one blended store costs less than
// a masked one or eight.
template <bool kModulate>
inline __attribute__((always_inline)) void ShadeRow8(const WideTarget& rs, __m256 x, __m256 y, uint8_t* row,
                                                     unsigned live, bool inRow = false) {
    uint32_t* at = reinterpret_cast<uint32_t*>(row);
    __m256i o = _mm256_setzero_si256();
    if (rs.fp.blend || (inRow && live != 0xFF))
        o = live == 0xFF || inRow ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
                                  : _mm256_maskload_epi32(reinterpret_cast<const int*>(at), LaneMask8(live));
    const __m256i v = ShadeLanes8<kModulate>(rs, x, y, o);
    if (live == 0xFF) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), v);
        return;
    }
    if (inRow) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(at), _mm256_blendv_epi8(o, v, LaneMask8(live)));
        return;
    }
    alignas(32) uint32_t out[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(out), v);
    for (int k = 0; k < 8; ++k)
        if (live & (1u << k)) at[k] = out[k];
}

} // namespace

bool BlockCoverage8(const TriSetup& t, int bx, int by, int x0, int y0, int x1, int y1, uint16_t rowMasks[4]) {
    // The block's columns in [x0, x1] (the bounds meet the block).
    unsigned cols = 0xFF;
    if (x0 > bx) cols &= 0xFFu << (x0 - bx);
    if (x1 < bx + 7) cols &= 0xFFu >> (bx + 7 - x1);
    const int first = y0 > by ? y0 - by : 0, last = y1 - by < 7 ? y1 - by : 7;
    // Where no edge changes by 2^30 or more across the block, its signs there
    // are those of eight 32-bit lanes a row: an edge's value at the block's
    // corner beyond +-2^30 keeps its sign all over the block, and so does
    // the value clamped to +-2^30.
    bool narrow = true;
    for (int i = 0; i < 3; ++i) {
        const int64_t ax = t.a[i] < 0 ? -t.a[i] : t.a[i], bx2 = t.b[i] < 0 ? -t.b[i] : t.b[i];
        narrow = narrow && ax < (int64_t(1) << 20) && bx2 < (int64_t(1) << 20) &&
                 7 * (ax + bx2) * 256 < (int64_t(1) << 30);
    }
    if (narrow) {
        constexpr int64_t kFar = int64_t(1) << 30;
        __m256i e[3], down[3];
        for (int i = 0; i < 3; ++i) {
            const int64_t at = t.a[i] * (int64_t(bx) << 8) + t.b[i] * (int64_t(by + first) << 8) + t.c[i];
            const int c0 = int(at < -kFar ? -kFar : at > kFar ? kFar : at), sx = int(t.a[i] * 256);
            e[i] = _mm256_add_epi32(_mm256_set1_epi32(c0),
                                    _mm256_mullo_epi32(_mm256_set1_epi32(sx), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
            down[i] = _mm256_set1_epi32(int(t.b[i] * 256));
        }
        unsigned rows[8] = {}, any = 0;
        for (int r = first; r <= last; ++r) {
            const __m256i v = _mm256_or_si256(_mm256_or_si256(e[0], e[1]), e[2]);
            rows[r] = ~unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(v))) & cols;
            any |= rows[r];
            for (int i = 0; i < 3; ++i) e[i] = _mm256_add_epi32(e[i], down[i]);
        }
        for (int q = 0; q < 4; ++q) rowMasks[q] = uint16_t(rows[2 * q] | rows[2 * q + 1] << 8);
        return any != 0;
    }
    // Otherwise the edge functions of a row's eight pixels, four 64-bit
    // lanes a half, from the first row in the bounds to the last.
    __m256i e[3][2], down[3];
    for (int i = 0; i < 3; ++i) {
        const int64_t sx = t.a[i] * 256,
                      at = t.a[i] * (int64_t(bx) << 8) + t.b[i] * (int64_t(by + first) << 8) + t.c[i];
        e[i][0] = _mm256_setr_epi64x(at, at + sx, at + 2 * sx, at + 3 * sx);
        e[i][1] = _mm256_add_epi64(e[i][0], _mm256_set1_epi64x(4 * sx));
        down[i] = _mm256_set1_epi64x(t.b[i] * 256);
    }
    unsigned rows[8] = {}, any = 0;
    for (int r = first; r <= last; ++r) {
        // Inside where no edge function is negative.
        const __m256i lo = _mm256_or_si256(_mm256_or_si256(e[0][0], e[1][0]), e[2][0]);
        const __m256i hi = _mm256_or_si256(_mm256_or_si256(e[0][1], e[1][1]), e[2][1]);
        const unsigned negative = unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(lo))) |
                                  unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(hi))) << 4;
        rows[r] = ~negative & cols;
        any |= rows[r];
        for (int i = 0; i < 3; ++i) {
            e[i][0] = _mm256_add_epi64(e[i][0], down[i]);
            e[i][1] = _mm256_add_epi64(e[i][1], down[i]);
        }
    }
    for (int q = 0; q < 4; ++q) rowMasks[q] = uint16_t(rows[2 * q] | rows[2 * q + 1] << 8);
    return any != 0;
}

namespace {
// The lane numbers of the set bits of a byte, from the lowest, three bits
// each: the order in which a row's passing pixels join the waiting ones.
struct CompactTable {
    uint32_t lanes[256];
    constexpr CompactTable() : lanes() {
        for (unsigned v = 0; v < 256; ++v)
            for (unsigned k = 0, n = 0; k < 8; ++k)
                if (v & (1u << k)) lanes[v] |= k << (3 * n++);
    }
};
constexpr CompactTable kCompact;

// The first `n` (1 to 8) waiting pixels; lanes past them repeat the first
// pixel, their colours not stored.
template <bool kModulate>
void ShadeWaiting8(const WideTarget& rs, const WaitingPixels& w, unsigned n) {
    __m256i xi = _mm256_load_si256(reinterpret_cast<const __m256i*>(w.x));
    __m256i yi = _mm256_load_si256(reinterpret_cast<const __m256i*>(w.y));
    if (n < 8) {
        const __m256i live = _mm256_cmpgt_epi32(_mm256_set1_epi32(int(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        xi = _mm256_blendv_epi8(_mm256_set1_epi32(w.x[0]), xi, live);
        yi = _mm256_blendv_epi8(_mm256_set1_epi32(w.y[0]), yi, live);
    }
    uint32_t* at[8];
    for (unsigned k = 0; k < n; ++k)
        at[k] = reinterpret_cast<uint32_t*>(rs.color + size_t(w.y[k]) * rs.pitch) + w.x[k];
    alignas(32) uint32_t c[8] = {};
    if (rs.fp.blend)
        for (unsigned k = 0; k < n; ++k) c[k] = *at[k];
    const __m256i v = ShadeLanes8<kModulate>(rs, _mm256_cvtepi32_ps(xi), _mm256_cvtepi32_ps(yi),
                                             _mm256_load_si256(reinterpret_cast<const __m256i*>(c)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(c), v);
    for (unsigned k = 0; k < n; ++k) *at[k] = c[k];
}

// The pixels of `passed` of the row at (x, y) join the waiting ones; eight
// of them are shaded once there are.
template <bool kModulate>
inline void Wait8(const WideTarget& rs, WaitingPixels& w, int x, int y, unsigned passed) {
    const __m256i pick = _mm256_and_si256(_mm256_srlv_epi32(_mm256_set1_epi32(int(kCompact.lanes[passed])),
                                                            _mm256_setr_epi32(0, 3, 6, 9, 12, 15, 18, 21)),
                                          _mm256_set1_epi32(7));
    const __m256i xi = _mm256_add_epi32(_mm256_set1_epi32(x), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    const __m256i yi = _mm256_set1_epi32(y);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.x + w.n), _mm256_permutevar8x32_epi32(xi, pick));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(w.y + w.n), _mm256_permutevar8x32_epi32(yi, pick));
    w.n += unsigned(__builtin_popcount(passed));
    if (w.n < 8) return;
    ShadeWaiting8<kModulate>(rs, w, 8);
    w.n -= 8;
    _mm256_store_si256(reinterpret_cast<__m256i*>(w.x),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(w.x + 8)));
    _mm256_store_si256(reinterpret_cast<__m256i*>(w.y),
                       _mm256_load_si256(reinterpret_cast<const __m256i*>(w.y + 8)));
}

template <bool kModulate>
unsigned FastBlock8T(const WideTarget& rs, int bx, int by, const uint16_t rowMasks[4], WaitingPixels& waiting) {
    unsigned drawn = 0;
    const __m256 x = _mm256_add_ps(_mm256_set1_ps(float(bx)), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
    const bool inRow = size_t(bx) + 8 <= rs.depthW, colorInRow = size_t(bx) * 4 + 32 <= rs.pitch;
    for (int r = 0; r < 8; ++r) {
        const unsigned mask = (rowMasks[r >> 1] >> (8 * (r & 1))) & 0xFFu;
        if (!mask) continue;
        const int py = by + r;
        const __m256 y = _mm256_set1_ps(float(py));
        unsigned passed = mask;
        if (rs.zTest)
            passed = DepthTest8(rs, rs.flatDepth ? _mm256_set1_ps(rs.z) : Depth8(rs, x, y),
                                rs.depth + size_t(py) * rs.depthW + size_t(bx), mask, inRow);
        drawn += unsigned(__builtin_popcount(passed));
        if (!passed || !rs.fp.write) continue;
        // A whole row fills the lanes itself, and so does one of six pixels or
        // more (lanes left idle cost less than gathering the pixels); the
        // rest wait for company.
        if (passed == 0xFF || (colorInRow && __builtin_popcount(passed) >= 6))
            ShadeRow8<kModulate>(rs, x, y, rs.color + size_t(py) * rs.pitch + size_t(bx) * 4, passed, colorInRow);
        else
            Wait8<kModulate>(rs, waiting, bx, py, passed);
    }
    return drawn;
}
} // namespace

unsigned FastBlock8(const WideTarget& rs, int bx, int by, const uint16_t rowMasks[4], WaitingPixels& waiting) {
    return rs.modulate ? FastBlock8T<true>(rs, bx, by, rowMasks, waiting)
                       : FastBlock8T<false>(rs, bx, by, rowMasks, waiting);
}

void FlushPixels8(const WideTarget& rs, WaitingPixels& waiting) {
    if (waiting.n && rs.modulate)
        ShadeWaiting8<true>(rs, waiting, waiting.n);
    else if (waiting.n)
        ShadeWaiting8<false>(rs, waiting, waiting.n);
    waiting.n = 0;
}

void ShadeRows8(const WideTarget& rs, int bx, int y, unsigned row0, unsigned row1) {
    const __m256 x = _mm256_add_ps(_mm256_set1_ps(float(bx)), _mm256_setr_ps(0, 1, 2, 3, 4, 5, 6, 7));
    for (int r = 0; r < 2; ++r) {
        const unsigned live = r ? row1 : row0;
        if (!live) continue;
        const __m256 fy = _mm256_set1_ps(float(y + r));
        uint8_t* at = rs.color + size_t(y + r) * rs.pitch + size_t(bx) * 4;
        if (rs.modulate)
            ShadeRow8<true>(rs, x, fy, at, live);
        else
            ShadeRow8<false>(rs, x, fy, at, live);
    }
}

namespace {
// ---- the general path's colour writes, two quads in eight lanes ---------------------
// Lanes 0-3 hold the first quad's pixels, 4-7 the second's; each lane does
// what the quad-at-a-time write does to its pixel, in the same order.

// The quad's stored words (at[p] pixel p): both rows' pairs loaded whole when
// all four are shown, else lane by lane, zero where not shown.
inline __m128i LoadWords4(uint8_t* const at[4], unsigned shown) {
    if (shown == 0xF)
        return _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[0])),
                                  _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at[2])));
    auto lane = [&](int p) {
        uint32_t v = 0;
        if (shown & (1u << p)) __builtin_memcpy(&v, at[p], 4);
        return int(v);
    };
    return _mm_setr_epi32(lane(0), lane(1), lane(2), lane(3));
}

inline void StoreWords4(uint8_t* const at[4], unsigned shown, __m128i word) {
    if (shown == 0xF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at[0]), word);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(at[2]), _mm_unpackhi_epi64(word, word));
        return;
    }
    alignas(16) uint32_t words[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(words), word);
    for (unsigned m = shown; m; m &= m - 1) __builtin_memcpy(at[__builtin_ctz(m)], &words[__builtin_ctz(m)], 4);
}

// NaN to zero, clamped, rounded half up, as the format's encoding does.
inline __m256i Unorm8(__m256 v, float n) {
    const __m256 f = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(f, _mm256_set1_ps(n)), _mm256_set1_ps(0.5f)));
}

template <WideFormat F, WideBlend B>
void WriteQuads8T(const WideWrite& w, unsigned t, const unsigned* which, unsigned n, const int* qx, const int* qy,
                  const unsigned* shown, const PixelOutput (*out)[4]) {
    constexpr bool k10 = F == WideFormat::kA2R10G10B10;
    const __m256 one = _mm256_set1_ps(1.0f);
    for (unsigned k = 0; k < n; k += 2) {
        // An odd last quad fills both halves; only the first is stored.
        const unsigned qa = which[k], qb = k + 1 < n ? which[k + 1] : qa;
        const PixelOutput* oa = out[qa];
        const PixelOutput* ob = out[qb];
        uint8_t* ra = w.bits + size_t(qy[qa]) * w.pitch + size_t(qx[qa]) * 4;
        uint8_t* rb = w.bits + size_t(qy[qb]) * w.pitch + size_t(qx[qb]) * 4;
        uint8_t* at[2][4] = {{ra, ra + 4, ra + w.pitch, ra + w.pitch + 4}, {rb, rb + 4, rb + w.pitch, rb + w.pitch + 4}};
        __m256 c[4];
        for (int p = 0; p < 4; ++p)
            c[p] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(oa[p].color[t])), _mm_loadu_ps(ob[p].color[t]),
                                        1);
        // Pixels to channels in each half: c[k] channel k, red to alpha.
        {
            const __m256 t0 = _mm256_unpacklo_ps(c[0], c[1]), t1 = _mm256_unpackhi_ps(c[0], c[1]);
            const __m256 t2 = _mm256_unpacklo_ps(c[2], c[3]), t3 = _mm256_unpackhi_ps(c[2], c[3]);
            c[0] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
            c[1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
            c[2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
            c[3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
        }
        for (__m256& v : c) v = _mm256_min_ps(one, _mm256_max_ps(_mm256_setzero_ps(), v));
        __m256 res[4];
        if constexpr (B == WideBlend::kStore) {
            for (int j = 0; j < 4; ++j) res[j] = c[j];
        } else {
            const __m256i wd = _mm256_inserti128_si256(_mm256_castsi128_si256(LoadWords4(at[0], shown[qa])),
                                                       LoadWords4(at[1], shown[qb]), 1);
            __m256 d[4];
            if constexpr (k10) {
                const __m256i ten = _mm256_set1_epi32(1023);
                const __m256 n10 = _mm256_set1_ps(1023.0f);
                d[0] = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(wd, 20), ten)), n10);
                d[1] = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(wd, 10), ten)), n10);
                d[2] = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_and_si256(wd, ten)), n10);
                d[3] = _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(wd, 30)), _mm256_set1_ps(3.0f));
            } else {
                const __m256i byte = _mm256_set1_epi32(255);
                const __m256 kb = _mm256_set1_ps(1.0f / 255.0f);
                d[0] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(wd, 16), byte)), kb);
                d[1] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(wd, 8), byte)), kb);
                d[2] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(wd, byte)), kb);
                d[3] = F == WideFormat::kXrgb8 ? one : _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(wd, 24)), kb);
            }
            for (int j = 0; j < 4; ++j) {
                __m256 r;
                if constexpr (B == WideBlend::kKeep)
                    r = c[j];
                else if constexpr (B == WideBlend::kSrcAlpha)
                    r = _mm256_add_ps(_mm256_mul_ps(c[j], c[3]), _mm256_mul_ps(d[j], _mm256_sub_ps(one, c[3])));
                else
                    r = _mm256_add_ps(_mm256_mul_ps(c[j], one), _mm256_mul_ps(d[j], one));
                res[j] = (w.channels & (1u << j)) ? r : d[j];
            }
        }
        __m256i word;
        if constexpr (k10) {
            word = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi32(Unorm8(res[3], 3.0f), 30), _mm256_slli_epi32(Unorm8(res[0], 1023.0f), 20)),
                _mm256_or_si256(_mm256_slli_epi32(Unorm8(res[1], 1023.0f), 10), Unorm8(res[2], 1023.0f)));
        } else {
            word = _mm256_or_si256(
                _mm256_or_si256(_mm256_slli_epi32(Unorm8(res[3], 255.0f), 24), _mm256_slli_epi32(Unorm8(res[0], 255.0f), 16)),
                _mm256_or_si256(_mm256_slli_epi32(Unorm8(res[1], 255.0f), 8), Unorm8(res[2], 255.0f)));
            if constexpr (F == WideFormat::kXrgb8) word = _mm256_or_si256(word, _mm256_set1_epi32(int(0xFF000000u)));
        }
        StoreWords4(at[0], shown[qa], _mm256_castsi256_si128(word));
        if (k + 1 < n) StoreWords4(at[1], shown[qb], _mm256_extracti128_si256(word, 1));
    }
}

template <WideFormat F>
void WriteQuads8F(const WideWrite& w, unsigned t, const unsigned* which, unsigned n, const int* qx, const int* qy,
                  const unsigned* shown, const PixelOutput (*out)[4]) {
    switch (w.blend) {
    case WideBlend::kStore: return WriteQuads8T<F, WideBlend::kStore>(w, t, which, n, qx, qy, shown, out);
    case WideBlend::kKeep: return WriteQuads8T<F, WideBlend::kKeep>(w, t, which, n, qx, qy, shown, out);
    case WideBlend::kSrcAlpha: return WriteQuads8T<F, WideBlend::kSrcAlpha>(w, t, which, n, qx, qy, shown, out);
    case WideBlend::kOneOne: return WriteQuads8T<F, WideBlend::kOneOne>(w, t, which, n, qx, qy, shown, out);
    }
}
} // namespace

void WriteQuads8(const WideWrite& w, unsigned t, const unsigned* which, unsigned n, const int* qx, const int* qy,
                 const unsigned* shown, const PixelOutput (*out)[4]) {
    switch (w.format) {
    case WideFormat::kArgb8: return WriteQuads8F<WideFormat::kArgb8>(w, t, which, n, qx, qy, shown, out);
    case WideFormat::kXrgb8: return WriteQuads8F<WideFormat::kXrgb8>(w, t, which, n, qx, qy, shown, out);
    case WideFormat::kA2R10G10B10: return WriteQuads8F<WideFormat::kA2R10G10B10>(w, t, which, n, qx, qy, shown, out);
    }
}

void SampleLevelLanes8(const SamplerUnit& u, unsigned level, bool linear, bool inPlace, const float cu[8],
                       const float cv[8], float out[4][8]) {
    const SamplerUnit::Level& l = u.level[level];
    const bool border = u.addressU == D3DTADDRESS_BORDER || u.addressV == D3DTADDRESS_BORDER;
    const WideTex tex{l.texels[0], l.w,      l.h,      u.addressU, u.addressV,   border, l.bits != nullptr,
                      linear,      u.border, nullptr,  inPlace ? InPlaceBits(l) : nullptr, l.pitch, l.opaque};
    Lanes8 c;
    SampleLevel2D8(tex, _mm256_loadu_ps(cu), _mm256_loadu_ps(cv), c);
    _mm256_storeu_ps(out[0], c.r);
    _mm256_storeu_ps(out[1], c.g);
    _mm256_storeu_ps(out[2], c.b);
    _mm256_storeu_ps(out[3], c.a);
}

bool LodLanesApply(const RasterState& rs) {
    const FastPlan& fp = rs.fast;
    for (unsigned s = 0; s < fp.stages; ++s) {
        const FastStage& st = fp.stage[s];
        if (!st.lod || !st.sample || !st.unit) continue;
        const SamplerUnit& u = *st.unit;
        if (u.kind != SamplerUnit::k2D || u.levels < 1 || u.levels > 16) return false;
        if ((u.magFilter >= D3DTEXF_LINEAR) != (u.minFilter >= D3DTEXF_LINEAR)) return false;
        // Each level the one before halved, no side below one (LaneLevels).
        for (unsigned l = 0; l < u.levels; ++l) {
            const int w = u.level[0].w >> l, h = u.level[0].h >> l;
            if (!u.level[l].texels[0] || u.level[l].w != (w > 1 ? w : 1) || u.level[l].h != (h > 1 ? h : 1))
                return false;
        }
    }
    return true;
}

namespace {
// One stage whose colour (once, twice or four times) and alpha are the
// texture times the diffuse colour (the current colour of the first stage is
// the diffuse one), in that order.
bool ModulatesTexture(const FastPlan& fp) {
    if (fp.stages != 1) return false;
    const FastStage& st = fp.stage[0];
    auto diffuse = [](uint8_t a) { return a == kFastDiffuse || a == kFastCurrent; };
    return st.sample && st.unit && st.colorOp >= 3 && st.alphaOp == 3 && st.colorArg1 == kFastTexture &&
           st.alphaArg1 == kFastTexture && diffuse(st.colorArg2) && diffuse(st.alphaArg2);
}
} // namespace

void PrepareWideTriangle(const RasterState& rs, const TriSetup& t, const float* planes, float bias,
                         WideTarget& target) {
    target.fp = rs.fast;
    for (unsigned s = 0; s < target.fp.stages; ++s) {
        const FastStage& st = target.fp.stage[s];
        if (!st.sample || !st.unit) continue;
        const SamplerUnit& u = *st.unit;
        const SamplerUnit::Level& l = u.level[st.level];
        const bool border = u.addressU == D3DTADDRESS_BORDER || u.addressV == D3DTADDRESS_BORDER;
        target.tex[s] = {l.texels[0], l.w,          l.h,      u.addressU,           u.addressV, border,
                         l.bits != nullptr, st.linear, u.border, st.lod ? &u : nullptr,
                         st.lod || !InPlaceBits(l) || !Minifies(t, planes + st.texPlane, l.w, l.h) ? nullptr : l.bits,
                         l.pitch, l.opaque};
    }
    for (int k = 0; k < 4; ++k) target.factor[k] = rs.textureFactor[k];
    for (int k = 0; k < 3; ++k) target.fogColor[k] = rs.fogColor[k];
    target.zFunc = rs.zFunc;
    target.zTest = target.depth && rs.zEnable;
    target.zWrite = rs.zWrite;
    target.depthBits = rs.depthBits;
    for (int k = 0; k < 3; ++k) {
        target.zPlane[k] = t.z[k];
        target.wPlane[k] = t.w[k];
    }
    target.bias = bias;
    target.planes = planes;
    target.lodChoice.plane = ~0u;
    // A plane whose slopes are both zero has the same value at every pixel:
    // zero times a pixel coordinate (never negative) is the slope itself, so
    // the value at (0, 0) is the value everywhere, bit for bit.
    const __m256 zero = _mm256_setzero_ps();
    target.flatDepth = t.z[0] == 0 && t.z[1] == 0;
    if (target.flatDepth) target.z = _mm256_cvtss_f32(Depth8(target, zero, zero));
    target.flatW = t.w[0] == 0 && t.w[1] == 0;
    if (target.flatW) target.w = _mm256_cvtss_f32(W8(t.w, zero, zero));
    // The diffuse colour of a triangle of one colour and one 1/w.
    const FastPlan& fp = target.fp;
    const float* c = planes + fp.colorPlane;
    target.flatColor = fp.color0 && target.flatW;
    target.modulate = ModulatesTexture(fp);
    target.colorScale = target.modulate && fp.stage[0].colorOp == 4 ? 2.0f
                        : target.modulate && fp.stage[0].colorOp == 5 ? 4.0f
                                                                        : 1.0f;
    for (int k = 0; k < 4 && target.flatColor; ++k) target.flatColor = c[3 * k] == 0 && c[3 * k + 1] == 0;
    for (int k = 0; k < 4 && target.flatColor; ++k)
        target.diffuse[k] = _mm256_cvtss_f32(_mm256_mul_ps(Plane8(c + 3 * k, zero, zero), _mm256_set1_ps(target.w)));
}

} // namespace mvd3d9

#else

namespace mvd3d9 {
const bool kWideLanesBuilt = false;
unsigned FastBlock8(const WideTarget&, int, int, const uint16_t[4], WaitingPixels&) { return 0; }
void FlushPixels8(const WideTarget&, WaitingPixels&) {}
void ShadeRows8(const WideTarget&, int, int, unsigned, unsigned) {}
bool LodLanesApply(const RasterState&) { return false; }
void SampleLevelLanes8(const SamplerUnit&, unsigned, bool, bool, const float*, const float*, float (*)[8]) {}
bool BlockCoverage8(const TriSetup&, int, int, int, int, int, int, uint16_t[4]) { return false; }
void PrepareWideTriangle(const RasterState&, const TriSetup&, const float*, float, WideTarget&) {}
void WriteQuads8(const WideWrite&, unsigned, const unsigned*, unsigned, const int*, const int*, const unsigned*,
                 const PixelOutput (*)[4]) {}
} // namespace mvd3d9

#endif
