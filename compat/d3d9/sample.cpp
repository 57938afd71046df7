// Texture sampling: addressing, point and linear filters, mip selection,
// cube and volume textures; and the process-wide shader machine.
#include "compat/d3d9/internal.h"
#include "compat/d3d9/simd4.h"
#include "compat/d3d9/texel_address.h"

#include <algorithm>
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

} // namespace

void SetShaderMachine(ShaderMachine* m) { gMachine = m; }
ShaderMachine* GetShaderMachine() { return gMachine; }

void SampleLevel(const SamplerUnit* u, const float coord[4], float lod, float out[4]) {
    if (!u || !u->levels) {
        out[0] = out[1] = out[2] = 0;
        out[3] = 1;
        return;
    }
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
    float c[4][4];
    for (int p = 0; p < 4; ++p) {
        std::memcpy(c[p], coord[p], 16);
        if (projected && c[p][3] != 0)
            for (int k = 0; k < 3; ++k) c[p][k] /= c[p][3];
    }
    const SamplerUnit::Level& l0 = u->level[std::min(u->maxMipLevel, u->levels - 1)];
    float sx = float(l0.w), sy = float(l0.h), sz = u->kind == SamplerUnit::kVolume ? float(l0.d) : 0.0f;
    float dir[4][3];
    if (u->kind == SamplerUnit::kCube) {
        // Derivatives taken on the face of the first pixel.
        for (int p = 0; p < 4; ++p) CubeFace(c[p], dir[p]);
        sx *= 1;
        sz = 0;
    } else {
        for (int p = 0; p < 4; ++p) std::memcpy(dir[p], c[p], 12);
    }
    auto len = [&](int a, int b) {
        float dx = (dir[b][0] - dir[a][0]) * sx, dy = (dir[b][1] - dir[a][1]) * sy, dz = (dir[b][2] - dir[a][2]) * sz;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    };
    float rho = std::max(len(0, 1), len(0, 2));
    float lod = rho > 0 ? std::log2(rho) : -16.0f;
    lod += lodBias + u->lodBias;
    for (int p = 0; p < 4; ++p)
        if (mask & (1u << p)) SampleAt(*u, c[p], lod, out[p]);
}

void SampleQuad(const SamplerUnit* u, const float (*coord)[4], float (*out)[4], float lodBias, bool projected) {
    SampleQuadMasked(u, coord, out, lodBias, projected, 0xF);
}

} // namespace mvd3d9
