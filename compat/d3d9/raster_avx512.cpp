// Sixteen pixels at once on the fast path: two rows of eight pixels (a row
// of four quads) in AVX-512 lanes, row r in lanes 8r to 8r + 7 from the left,
// as the rows lie in memory; the passing pixels of rows not wholly drawn
// wait, and sixteen of them take the lanes wherever they lie. Every lane does the float operations of the four-pixel code in the
// same order (no fused multiply-adds), so the pixels are the same as the
// eight- and four-pixel lanes give. Depth and colour rows are read and
// written under masks, and waiting pixels one by one, so a pixel left out is
// never touched. Texels are read lane by lane, four floats at a time, never
// gathered.
//
// Only this file is built for AVX-512, and it is reached only when the
// processor has it. Like raster_avx2.cpp it calls no inline function or
// template of a header.
#include "compat/d3d9/raster_wide.h"

#if defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512DQ__) && defined(__AVX512VL__)
#include "compat/d3d9/raster.h"
#include "compat/d3d9/texel_address.h"

#include <immintrin.h>

namespace mvd3d9 {

const bool kLanes16Built = true;

namespace {

struct Lanes16 {
    __m512 r, g, b, a;
};

inline __m512 Plane16(const float* pp, __m512 x, __m512 y) {
    return _mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(pp[0]), x), _mm512_mul_ps(_mm512_set1_ps(pp[1]), y)),
                         _mm512_set1_ps(pp[2]));
}

// Floor per lane: the values the samplers' Floor gives, but for -0, which
// stays -0 (the samplers give +0): it only reaches the texel index, and a
// coordinate less a half is never -0.
inline __m512 Floor16(__m512 f) { return _mm512_roundscale_ps(f, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC); }

// Texel indices along one axis (-1: the border colour), lane by lane: the
// modes without a mask.
__attribute__((noinline)) __m512i AddressLanes16(DWORD mode, __m512i i, int n) {
    alignas(64) int v[16];
    _mm512_store_si512(v, i);
    for (int k = 0; k < 16; ++k) v[k] = TexelAddress(mode, v[k], n);
    return _mm512_load_si512(v);
}

inline __attribute__((always_inline)) __m512i Address16(DWORD mode, __m512i i, int n) {
    if (mode == D3DTADDRESS_WRAP && (n & (n - 1)) == 0) return _mm512_and_si512(i, _mm512_set1_epi32(n - 1));
    return AddressLanes16(mode, i, n);
}

// Texels as loaded (chunk j of c[k] holds lane k + 4j's RGBA) to RGBA lanes:
// a 4x4 transpose per 128-bit chunk.
inline void Transpose16(const __m512 c[4], Lanes16& out) {
    const __m512 t0 = _mm512_unpacklo_ps(c[0], c[1]), t1 = _mm512_unpacklo_ps(c[2], c[3]);
    const __m512 t2 = _mm512_unpackhi_ps(c[0], c[1]), t3 = _mm512_unpackhi_ps(c[2], c[3]);
    out.r = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t0), _mm512_castps_pd(t1)));
    out.g = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t0), _mm512_castps_pd(t1)));
    out.b = _mm512_castpd_ps(_mm512_unpacklo_pd(_mm512_castps_pd(t2), _mm512_castps_pd(t3)));
    out.a = _mm512_castpd_ps(_mm512_unpackhi_pd(_mm512_castps_pd(t2), _mm512_castps_pd(t3)));
}

// Four 128-bit rows as the chunks of one register.
inline __m512 Chunks(const float* p0, const float* p1, const float* p2, const float* p3) {
    __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(p0));
    v = _mm512_insertf32x4(v, _mm_loadu_ps(p1), 1);
    v = _mm512_insertf32x4(v, _mm_loadu_ps(p2), 2);
    return _mm512_insertf32x4(v, _mm_loadu_ps(p3), 3);
}

// Sixteen texels of the float copy as RGBA lanes; with `border`, a lane whose
// index on either axis is -1 takes the border colour.
inline void Texels16(const WideTex& l, __m512i ix, __m512i iy, Lanes16& out) {
    __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(iy, _mm512_set1_epi32(l.w)), ix);
    if (l.border) {
        const __m512i zero = _mm512_setzero_si512();
        const __mmask16 outside = _mm512_cmpgt_epi32_mask(zero, ix) | _mm512_cmpgt_epi32_mask(zero, iy);
        at = _mm512_mask_mov_epi32(at, outside, _mm512_set1_epi32(-1));
    }
    alignas(64) int n[16];
    _mm512_store_si512(n, at);
    const float* base = l.texels;
    auto texel = [&](int k) { return n[k] < 0 ? l.borderColor : base + size_t(unsigned(n[k])) * 4; };
    __m512 c[4];
    for (int k = 0; k < 4; ++k) c[k] = Chunks(texel(k), texel(k + 4), texel(k + 8), texel(k + 12));
    Transpose16(c, out);
}

// SampleLevel2D for sixteen coordinates.
inline __attribute__((always_inline)) void SampleLevel2D16(const WideTex& l, __m512 u, __m512 v, Lanes16& out) {
    __m512 fx = _mm512_mul_ps(u, _mm512_set1_ps(float(l.w))), fy = _mm512_mul_ps(v, _mm512_set1_ps(float(l.h)));
    if (!l.linear) {
        Texels16(l, Address16(l.addressU, _mm512_cvttps_epi32(Floor16(fx)), l.w),
                 Address16(l.addressV, _mm512_cvttps_epi32(Floor16(fy)), l.h), out);
        return;
    }
    const __m512 half = _mm512_set1_ps(0.5f), one = _mm512_set1_ps(1.0f);
    fx = _mm512_sub_ps(fx, half);
    fy = _mm512_sub_ps(fy, half);
    const __m512 x0 = Floor16(fx), y0 = Floor16(fy);
    const __m512 ax = _mm512_sub_ps(fx, x0), ay = _mm512_sub_ps(fy, y0);
    // As in the eight-pixel code: with finite texels not negative, an axis
    // whose second texel has the weight zero in every lane leaves it out.
    const __m512 zero = _mm512_setzero_ps();
    const bool finite = l.finite;
    const int nx = finite && _mm512_cmp_ps_mask(ax, zero, _CMP_EQ_OQ) == 0xFFFF ? 1 : 2;
    const int ny = finite && _mm512_cmp_ps_mask(ay, zero, _CMP_EQ_OQ) == 0xFFFF ? 1 : 2;
    const __m512i xi = _mm512_cvttps_epi32(x0), yi = _mm512_cvttps_epi32(y0), inc = _mm512_set1_epi32(1);
    if (nx == 1 && ny == 1) {
        Texels16(l, Address16(l.addressU, xi, l.w), Address16(l.addressV, yi, l.h), out);
        return;
    }
    __m512i ix[2], iy[2];
    ix[0] = Address16(l.addressU, xi, l.w);
    if (nx == 2) ix[1] = Address16(l.addressU, _mm512_add_epi32(xi, inc), l.w);
    iy[0] = Address16(l.addressV, yi, l.h);
    if (ny == 2) iy[1] = Address16(l.addressV, _mm512_add_epi32(yi, inc), l.h);
    const bool adjacent = nx == 2 && !l.border &&
                          _mm512_cmpeq_epi32_mask(ix[1], _mm512_add_epi32(ix[0], inc)) == 0xFFFF;
    if (nx == 2 && ny == 2) {
        // Lanes k, k + 4, k + 8 and k + 12 weighted and summed with their
        // channels side by side, per channel the products and sums of the
        // loop below in its order. Where every lane's two texels of a row lie
        // side by side they are read together.
        const __m512 bx = _mm512_sub_ps(one, ax), by = _mm512_sub_ps(one, ay);
        const __m512 w[4] = {_mm512_mul_ps(bx, by), _mm512_mul_ps(ax, by), _mm512_mul_ps(bx, ay), _mm512_mul_ps(ax, ay)};
        const __m512i rowW = _mm512_set1_epi32(l.w);
        // Texel numbers of each row and side (-1: the border colour).
        alignas(64) int n[2][2][16];
        for (int row = 0; row < 2; ++row)
            for (int side = 0; side < (adjacent ? 1 : 2); ++side) {
                __m512i at = _mm512_add_epi32(_mm512_mullo_epi32(iy[row], rowW), ix[side]);
                if (l.border) {
                    const __m512i none = _mm512_setzero_si512();
                    at = _mm512_mask_mov_epi32(at,
                                               _mm512_cmpgt_epi32_mask(none, ix[side]) |
                                                   _mm512_cmpgt_epi32_mask(none, iy[row]),
                                               _mm512_set1_epi32(-1));
                }
                _mm512_store_si512(n[row][side], at);
            }
        const float* base = l.texels;
        auto pair = [&](int row, int k) { return _mm256_loadu_ps(base + size_t(unsigned(n[row][0][k])) * 4); };
        auto texel = [&](int row, int side, int k) {
            const int i = n[row][side][k];
            return i < 0 ? l.borderColor : base + size_t(unsigned(i)) * 4;
        };
        auto texels = [&](int row, int side, int k) {
            return Chunks(texel(row, side, k), texel(row, side, k + 4), texel(row, side, k + 8), texel(row, side, k + 12));
        };
        __m512 sums[4];
        // Lane k + 4j's weight over chunk j: element k of each chunk.
        auto spread = [](__m512 v, int k) {
            switch (k) {
            case 0: return _mm512_shuffle_ps(v, v, 0x00);
            case 1: return _mm512_shuffle_ps(v, v, 0x55);
            case 2: return _mm512_shuffle_ps(v, v, 0xAA);
            default: return _mm512_shuffle_ps(v, v, 0xFF);
            }
        };
        for (int k = 0; k < 4; ++k) {
            __m512 sum = zero;
            for (int row = 0; row < 2; ++row) {
                __m512 left, right;
                if (adjacent) {
                    const __m512 a = _mm512_insertf32x8(_mm512_castps256_ps512(pair(row, k)), pair(row, k + 4), 1);
                    const __m512 b = _mm512_insertf32x8(_mm512_castps256_ps512(pair(row, k + 8)), pair(row, k + 12), 1);
                    left = _mm512_shuffle_f32x4(a, b, _MM_SHUFFLE(2, 0, 2, 0));
                    right = _mm512_shuffle_f32x4(a, b, _MM_SHUFFLE(3, 1, 3, 1));
                } else {
                    left = texels(row, 0, k);
                    right = texels(row, 1, k);
                }
                sum = _mm512_add_ps(sum, _mm512_mul_ps(spread(w[2 * row], k), left));
                sum = _mm512_add_ps(sum, _mm512_mul_ps(spread(w[2 * row + 1], k), right));
            }
            sums[k] = sum;
        }
        Transpose16(sums, out);
        return;
    }
    __m512 r = zero, g = r, b = r, a = r;
    for (int dy = 0; dy < ny; ++dy) {
        const __m512 wy = dy ? ay : _mm512_sub_ps(one, ay);
        for (int dx = 0; dx < nx; ++dx) {
            const __m512 w = _mm512_mul_ps(dx ? ax : _mm512_sub_ps(one, ax), wy);
            Lanes16 t;
            Texels16(l, ix[dx], iy[dy], t);
            r = _mm512_add_ps(r, _mm512_mul_ps(w, t.r));
            g = _mm512_add_ps(g, _mm512_mul_ps(w, t.g));
            b = _mm512_add_ps(b, _mm512_mul_ps(w, t.b));
            a = _mm512_add_ps(a, _mm512_mul_ps(w, t.a));
        }
    }
    out = {r, g, b, a};
}

// The quantised depths of the sixteen pixels: per lane what QuantizeDepth gives.
inline __m512 Depth16(const WideTarget& rs, __m512 x, __m512 y) {
    __m512 z = _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(rs.zPlane[0]), x),
                                                         _mm512_mul_ps(_mm512_set1_ps(rs.zPlane[1]), y)),
                                           _mm512_set1_ps(rs.zPlane[2])),
                             _mm512_set1_ps(rs.bias));
    z = _mm512_min_ps(_mm512_set1_ps(1.0f), _mm512_max_ps(_mm512_setzero_ps(), z)); // NaN stays NaN
    if (rs.depthBits == 16 || rs.depthBits == 15) {
        const __m512 n = _mm512_set1_ps(rs.depthBits == 16 ? 65535.0f : 32767.0f), r = _mm512_set1_ps(8388608.0f);
        return _mm512_div_ps(_mm512_sub_ps(_mm512_add_ps(_mm512_mul_ps(z, n), r), r), n);
    }
    if (rs.depthBits == 24) {
        // In floats: see PairDepth8.
        const __m512 t = _mm512_mul_ps(z, _mm512_set1_ps(16777216.0f));
        const __m512 whole = _mm512_roundscale_ps(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __mmask16 up = _mm512_cmp_ps_mask(_mm512_sub_ps(t, whole), _mm512_set1_ps(0.5f), _CMP_GT_OQ);
        const __m512 n = _mm512_add_ps(whole, _mm512_maskz_mov_ps(up, _mm512_set1_ps(1.0f)));
        const __m512i x = _mm512_castps_si512(_mm512_mul_ps(n, _mm512_set1_ps(1.0f / 16777216.0f)));
        const __mmask16 above = _mm512_cmp_ps_mask(n, _mm512_setzero_ps(), _CMP_NEQ_OQ);
        const __m512 q = _mm512_castsi512_ps(_mm512_mask_add_epi32(x, above, x, _mm512_set1_epi32(1)));
        return _mm512_mask_add_ps(q, _mm512_cmp_ps_mask(z, _mm512_set1_ps(0.5f), _CMP_NLE_UQ), z, _mm512_setzero_ps());
    }
    return z;
}

// The lanes whose depth `q` passes the test against `d`.
inline unsigned DepthPass16(const WideTarget& rs, __m512 q, __m512 d) {
    switch (rs.zFunc) {
    case D3DCMP_NEVER: return 0;
    case D3DCMP_LESS: return _mm512_cmp_ps_mask(q, d, _CMP_LT_OQ);
    case D3DCMP_EQUAL: return _mm512_cmp_ps_mask(q, d, _CMP_EQ_OQ);
    case D3DCMP_LESSEQUAL: return _mm512_cmp_ps_mask(q, d, _CMP_LE_OQ);
    case D3DCMP_GREATER: return _mm512_cmp_ps_mask(q, d, _CMP_GT_OQ);
    case D3DCMP_NOTEQUAL: return _mm512_cmp_ps_mask(q, d, _CMP_NEQ_UQ);
    case D3DCMP_GREATEREQUAL: return _mm512_cmp_ps_mask(q, d, _CMP_GE_OQ);
    default: return 0xFFFF;
    }
}

// The depth test and write of the pixels in `mask`; returns those that pass.
inline unsigned DepthTest16(const WideTarget& rs, __m512 q, float* row0, size_t depthW, unsigned mask) {
    const unsigned m0 = mask & 0xFFu, m1 = mask >> 8;
    float* row1 = m1 ? row0 + depthW : nullptr;
    const __m256 a = _mm256_maskz_loadu_ps(__mmask8(m0), row0);
    const __m256 b = m1 ? _mm256_maskz_loadu_ps(__mmask8(m1), row1) : _mm256_setzero_ps();
    const unsigned passed = DepthPass16(rs, q, _mm512_insertf32x8(_mm512_castps256_ps512(a), b, 1)) & mask;
    if (!rs.zWrite || !passed) return passed;
    const unsigned p0 = passed & 0xFFu, p1 = passed >> 8;
    if (p0) _mm256_mask_storeu_ps(row0, __mmask8(p0), _mm512_castps512_ps256(q));
    if (p1) _mm256_mask_storeu_ps(row1, __mmask8(p1), _mm512_extractf32x8_ps(q, 1));
    return passed;
}

// 1/w per lane: 0 where the interpolated 1/w is 0.
inline __m512 W16(const float* plane, __m512 x, __m512 y) {
    const __m512 rhw = Plane16(plane, x, y);
    return _mm512_maskz_div_ps(_mm512_cmp_ps_mask(rhw, _mm512_setzero_ps(), _CMP_NEQ_UQ), _mm512_set1_ps(1.0f), rhw);
}

// The 32-bit colours of the sixteen lanes: ShadeQuad4 of each quad (with
// `kModulate`, one stage modulating its texture by the diffuse colour), over
// `old` (the target's pixels in lane order) where the draw blends.
template <bool kModulate>
inline __attribute__((always_inline)) __m512i ShadeLanes16(const WideTarget& rs, __m512 x, __m512 y, __m512i old) {
    const FastPlan& fp = rs.fp;
    const float* pl = rs.planes;
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    const __m512 w = rs.flatW ? _mm512_set1_ps(rs.w) : W16(rs.wPlane, x, y);
    auto at = [&](unsigned p) { return _mm512_mul_ps(Plane16(pl + p, x, y), w); };
    auto clamp01 = [&](__m512 v) { return _mm512_min_ps(one, _mm512_max_ps(zero, v)); };
    Lanes16 diffuse{zero, zero, zero, zero};
    if (fp.color0 && rs.flatColor)
        diffuse = {_mm512_set1_ps(rs.diffuse[0]), _mm512_set1_ps(rs.diffuse[1]), _mm512_set1_ps(rs.diffuse[2]),
                   _mm512_set1_ps(rs.diffuse[3])};
    else if (fp.color0)
        diffuse = {at(fp.colorPlane), at(fp.colorPlane + 3), at(fp.colorPlane + 6), at(fp.colorPlane + 9)};
    Lanes16 current = diffuse;
    const Lanes16 factor{_mm512_set1_ps(rs.factor[0]), _mm512_set1_ps(rs.factor[1]), _mm512_set1_ps(rs.factor[2]),
                         _mm512_set1_ps(rs.factor[3])};
    if (kModulate) {
        Lanes16 tex;
        SampleLevel2D16(rs.tex[0], at(fp.stage[0].texPlane), at(fp.stage[0].texPlane + 3), tex);
        current = {clamp01(_mm512_mul_ps(tex.r, diffuse.r)), clamp01(_mm512_mul_ps(tex.g, diffuse.g)),
                   clamp01(_mm512_mul_ps(tex.b, diffuse.b)), clamp01(_mm512_mul_ps(tex.a, diffuse.a))};
    }
    for (unsigned s = 0; s < (kModulate ? 0u : fp.stages); ++s) {
        const FastStage& st = fp.stage[s];
        Lanes16 tex{one, one, one, one};
        if (st.sample && st.unit) SampleLevel2D16(rs.tex[s], at(st.texPlane), at(st.texPlane + 3), tex);
        auto arg = [&](uint8_t a) -> const Lanes16& {
            switch (a) {
            case kFastTexture: return tex;
            case kFastDiffuse: return diffuse;
            case kFastFactor: return factor;
            default: return current;
            }
        };
        auto op = [&](uint8_t o, const Lanes16& a1, const Lanes16& a2, __m512 Lanes16::*c) {
            return clamp01(o == 1 ? a1.*c : o == 2 ? a2.*c : _mm512_mul_ps(a1.*c, a2.*c));
        };
        const Lanes16 &c1 = arg(st.colorArg1), &c2 = arg(st.colorArg2);
        Lanes16 next{op(st.colorOp, c1, c2, &Lanes16::r), op(st.colorOp, c1, c2, &Lanes16::g),
                     op(st.colorOp, c1, c2, &Lanes16::b), current.a};
        if (st.alphaOp) next.a = op(st.alphaOp, arg(st.alphaArg1), arg(st.alphaArg2), &Lanes16::a);
        current = next;
    }
    Lanes16 src = current;
    if (!kModulate) src = {clamp01(current.r), clamp01(current.g), clamp01(current.b), clamp01(current.a)};
    const __m512 k255 = _mm512_set1_ps(255.0f), half = _mm512_set1_ps(0.5f);
    auto pack = [&](__m512 c) {
        const __m512 f = _mm512_min_ps(_mm512_max_ps(c, zero), one); // NaN to zero
        return _mm512_cvttps_epi32(_mm512_add_ps(_mm512_mul_ps(f, k255), half));
    };
    if (fp.blend) {
        const __m512i o = old;
        const __m512i m8 = _mm512_set1_epi32(255);
        const __m512 k = _mm512_set1_ps(1.0f / 255.0f);
        const Lanes16 dst{_mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(o, 16), m8)), k),
                          _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(o, 8), m8)), k),
                          _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_and_si512(o, m8)), k),
                          fp.opaqueTarget ? one : _mm512_mul_ps(_mm512_cvtepi32_ps(_mm512_srli_epi32(o, 24)), k)};
        const __m512 sa = src.a, ia = _mm512_sub_ps(one, sa);
        auto mix = [&](__m512 sc, __m512 dc) { return _mm512_add_ps(_mm512_mul_ps(sc, sa), _mm512_mul_ps(dc, ia)); };
        src = {mix(src.r, dst.r), mix(src.g, dst.g), mix(src.b, dst.b), mix(src.a, dst.a)};
    }
    __m512i v = _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi32(pack(src.r), 16), _mm512_slli_epi32(pack(src.g), 8)),
                                pack(src.b));
    return _mm512_or_si512(v,
                           fp.opaqueTarget ? _mm512_set1_epi32(int(0xFF000000u)) : _mm512_slli_epi32(pack(src.a), 24));
}

// The colours of the pixels in `live` of two rows of eight.
template <bool kModulate>
inline __attribute__((always_inline)) void Shade16(const WideTarget& rs, __m512 x, __m512 y, uint8_t* row0, size_t pitch,
                                                   unsigned live) {
    const unsigned m0 = live & 0xFFu, m1 = live >> 8;
    // Row 1 only when one of its pixels is drawn: it may lie past the target.
    int* rows[2] = {reinterpret_cast<int*>(row0), m1 ? reinterpret_cast<int*>(row0 + pitch) : nullptr};
    __m512i old = _mm512_setzero_si512();
    if (rs.fp.blend) {
        const __m256i a = _mm256_maskz_loadu_epi32(__mmask8(m0), rows[0]);
        const __m256i b = m1 ? _mm256_maskz_loadu_epi32(__mmask8(m1), rows[1]) : _mm256_setzero_si256();
        old = _mm512_inserti32x8(_mm512_castsi256_si512(a), b, 1);
    }
    const __m512i v = ShadeLanes16<kModulate>(rs, x, y, old);
    if (m0) _mm256_mask_storeu_epi32(rows[0], __mmask8(m0), _mm512_castsi512_si256(v));
    if (m1) _mm256_mask_storeu_epi32(rows[1], __mmask8(m1), _mm512_extracti32x8_epi32(v, 1));
}

// Lane k's pixel of the rows y and y + 1 from bx: (bx + k % 8, y + k / 8).
inline __m512 LaneX(int bx) {
    return _mm512_add_ps(_mm512_set1_ps(float(bx)), _mm512_setr_ps(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7));
}
inline __m512 LaneY(int y) {
    return _mm512_add_ps(_mm512_set1_ps(float(y)), _mm512_setr_ps(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
}
inline __m512i LaneXi(int bx) {
    return _mm512_add_epi32(_mm512_set1_epi32(bx), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7));
}
inline __m512i LaneYi(int y) {
    return _mm512_add_epi32(_mm512_set1_epi32(y), _mm512_setr_epi32(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1));
}

// The first `n` (1 to 16) waiting pixels; lanes past them repeat the first
// pixel, their colours not stored.
template <bool kModulate>
void ShadeWaiting16(const WideTarget& rs, const WaitingPixels& w, unsigned n) {
    __m512i xi = _mm512_load_si512(w.x), yi = _mm512_load_si512(w.y);
    if (n < 16) {
        const __mmask16 live = __mmask16((1u << n) - 1);
        xi = _mm512_mask_mov_epi32(_mm512_set1_epi32(w.x[0]), live, xi);
        yi = _mm512_mask_mov_epi32(_mm512_set1_epi32(w.y[0]), live, yi);
    }
    uint32_t* at[16];
    for (unsigned k = 0; k < n; ++k)
        at[k] = reinterpret_cast<uint32_t*>(rs.color + size_t(w.y[k]) * rs.pitch) + w.x[k];
    alignas(64) uint32_t c[16] = {};
    if (rs.fp.blend)
        for (unsigned k = 0; k < n; ++k) c[k] = *at[k];
    const __m512i v =
        ShadeLanes16<kModulate>(rs, _mm512_cvtepi32_ps(xi), _mm512_cvtepi32_ps(yi), _mm512_load_si512(c));
    _mm512_store_si512(c, v);
    for (unsigned k = 0; k < n; ++k) *at[k] = c[k];
}

// The pixels of `passed` of the rows at (bx, qy) join the waiting ones;
// sixteen of them are shaded once there are.
template <bool kModulate>
inline void Wait16(const WideTarget& rs, WaitingPixels& w, int bx, int qy, unsigned passed) {
    const __mmask16 m = __mmask16(passed);
    _mm512_storeu_si512(w.x + w.n, _mm512_maskz_compress_epi32(m, LaneXi(bx)));
    _mm512_storeu_si512(w.y + w.n, _mm512_maskz_compress_epi32(m, LaneYi(qy)));
    w.n += unsigned(__builtin_popcount(passed));
    if (w.n < 16) return;
    ShadeWaiting16<kModulate>(rs, w, 16);
    w.n -= 16;
    _mm512_store_si512(w.x, _mm512_load_si512(w.x + 16));
    _mm512_store_si512(w.y, _mm512_load_si512(w.y + 16));
}

template <bool kModulate>
unsigned FastBlock16T(const WideTarget& rs, int bx, int by, const uint16_t rowMasks[4], WaitingPixels& waiting) {
    unsigned drawn = 0;
    const __m512 x = LaneX(bx);
    for (int row = 0; row < 4; ++row) {
        const unsigned mask = rowMasks[row];
        if (!mask) continue;
        const int qy = by + 2 * row;
        const __m512 y = LaneY(qy);
        unsigned passed = mask;
        if (rs.zTest)
            passed = DepthTest16(rs, rs.flatDepth ? _mm512_set1_ps(rs.z) : Depth16(rs, x, y),
                                 rs.depth + size_t(qy) * rs.depthW + size_t(bx), rs.depthW, mask);
        drawn += unsigned(__builtin_popcount(passed));
        if (!passed || !rs.fp.write) continue;
        // Two whole rows fill the lanes themselves; the rest wait for company.
        if (passed == 0xFFFF)
            Shade16<kModulate>(rs, x, y, rs.color + size_t(qy) * rs.pitch + size_t(bx) * 4, rs.pitch, passed);
        else
            Wait16<kModulate>(rs, waiting, bx, qy, passed);
    }
    return drawn;
}

} // namespace

bool BlockCoverage16(const TriSetup& t, int bx, int by, int x0, int y0, int x1, int y1, uint16_t rowMasks[4]) {
    unsigned cols = 0xFF;
    if (x0 > bx) cols &= 0xFFu << (x0 - bx);
    if (x1 < bx + 7) cols &= 0xFFu >> (bx + 7 - x1);
    // The edge functions of a row's eight pixels, a 64-bit lane each, from
    // the first row in the bounds to the last.
    const int first = y0 > by ? y0 - by : 0, last = y1 - by < 7 ? y1 - by : 7;
    const __m512i steps = _mm512_setr_epi64(0, 1, 2, 3, 4, 5, 6, 7);
    __m512i e[3], down[3];
    for (int i = 0; i < 3; ++i) {
        const int64_t sx = t.a[i] * 256,
                      at = t.a[i] * (int64_t(bx) << 8) + t.b[i] * (int64_t(by + first) << 8) + t.c[i];
        e[i] = _mm512_add_epi64(_mm512_set1_epi64(at), _mm512_mullo_epi64(_mm512_set1_epi64(sx), steps));
        down[i] = _mm512_set1_epi64(t.b[i] * 256);
    }
    unsigned rows[8] = {}, any = 0;
    for (int r = first; r <= last; ++r) {
        // Inside where no edge function is negative.
        const unsigned negative = _mm512_movepi64_mask(_mm512_or_si512(_mm512_or_si512(e[0], e[1]), e[2]));
        rows[r] = ~negative & cols;
        any |= rows[r];
        for (int i = 0; i < 3; ++i) e[i] = _mm512_add_epi64(e[i], down[i]);
    }
    for (int q = 0; q < 4; ++q) rowMasks[q] = uint16_t(rows[2 * q] | rows[2 * q + 1] << 8);
    return any != 0;
}

unsigned FastBlock16(const WideTarget& rs, int bx, int by, const uint16_t rowMasks[4], WaitingPixels& waiting) {
    return rs.modulate ? FastBlock16T<true>(rs, bx, by, rowMasks, waiting)
                       : FastBlock16T<false>(rs, bx, by, rowMasks, waiting);
}

void FlushPixels16(const WideTarget& rs, WaitingPixels& waiting) {
    if (waiting.n && rs.modulate)
        ShadeWaiting16<true>(rs, waiting, waiting.n);
    else if (waiting.n)
        ShadeWaiting16<false>(rs, waiting, waiting.n);
    waiting.n = 0;
}

void ShadeRows16(const WideTarget& rs, int bx, int y, unsigned row0, unsigned row1) {
    const unsigned live = row0 | row1 << 8;
    if (!live) return;
    uint8_t* at = rs.color + size_t(y) * rs.pitch + size_t(bx) * 4;
    if (rs.modulate)
        Shade16<true>(rs, LaneX(bx), LaneY(y), at, rs.pitch, live);
    else
        Shade16<false>(rs, LaneX(bx), LaneY(y), at, rs.pitch, live);
}

} // namespace mvd3d9

#else

namespace mvd3d9 {
const bool kLanes16Built = false;
unsigned FastBlock16(const WideTarget&, int, int, const uint16_t[4], WaitingPixels&) { return 0; }
void FlushPixels16(const WideTarget&, WaitingPixels&) {}
bool BlockCoverage16(const TriSetup&, int, int, int, int, int, int, uint16_t[4]) { return false; }
void ShadeRows16(const WideTarget&, int, int, unsigned, unsigned) {}
} // namespace mvd3d9

#endif
