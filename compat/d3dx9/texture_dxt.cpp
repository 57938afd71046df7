// DXT block encoding: colour endpoints on the block's principal axis, each
// texel given the nearest of the palette the device decodes.
#include "compat/d3dx9/texture_internal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mvtex {
namespace {

// Packs RGBA float images into 4x4 texel blocks, one block at a time with nothing carried from one
// to the next. EncodeDXT gathers the texels of a block, then writes 8 bytes of colour for DXT1, or
// 8 bytes of alpha followed by 8 of colour for the rest. Colour endpoints are rounded to 565 and
// expanded again before indices are picked, so the choice accounts for the rounding. There is no
// mode flag: the numeric order of the two stored endpoints tells the decoder which palette to
// build, so they must be in their final order before the palette and indices are computed.
uint16_t To565(const float c[3]) {
    auto q = [](float v, int max) { return unsigned(std::lrint(std::clamp(v, 0.0f, 1.0f) * float(max))); };
    return uint16_t(q(c[0], 31) << 11 | q(c[1], 63) << 5 | q(c[2], 31));
}

void From565(uint16_t v, float c[3]) {
    c[0] = float((v >> 11) & 31) / 31.0f;
    c[1] = float((v >> 5) & 63) / 63.0f;
    c[2] = float(v & 31) / 31.0f;
}

// Squared distance is enough, since results are only compared with each other.
float Dist(const float a[3], const float b[3]) {
    float d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
    return d0 * d0 + d1 * d1 + d2 * d2;
}

// The colour half of a block: two 565 endpoints and 2-bit indices. With
// `transparent`, texels whose flag is set take index 3 of the three-colour mode.
void ColourBlock(const float px[16][4], const bool* transparent, uint8_t* out) {
    // Transparent texels are left out of the mean, covariance and extent, so their invisible
    // colour cannot pull the endpoints.
    float mean[3] = {0, 0, 0};
    int n = 0;
    for (int i = 0; i < 16; ++i) {
        if (transparent && transparent[i]) continue;
        for (int k = 0; k < 3; ++k) mean[k] += px[i][k];
        ++n;
    }
    // A block with every texel transparent keeps both endpoints at 0; equal endpoints still select
    // the three-colour mode, and each texel takes index 3.
    uint16_t c0 = 0, c1 = 0;
    if (n > 0) {
        for (float& m : mean) m /= float(n);
        float cov[6] = {0, 0, 0, 0, 0, 0}; // xx xy xz yy yz zz
        for (int i = 0; i < 16; ++i) {
            if (transparent && transparent[i]) continue;
            float d[3] = {px[i][0] - mean[0], px[i][1] - mean[1], px[i][2] - mean[2]};
            cov[0] += d[0] * d[0];
            cov[1] += d[0] * d[1];
            cov[2] += d[0] * d[2];
            cov[3] += d[1] * d[1];
            cov[4] += d[1] * d[2];
            cov[5] += d[2] * d[2];
        }
        // Power iteration from the covariance column of the widest channel (a fixed
        // start can be orthogonal to the axis, as for a red-to-blue ramp).
        const float m3[3][3] = {{cov[0], cov[1], cov[2]}, {cov[1], cov[3], cov[4]}, {cov[2], cov[4], cov[5]}};
        // The largest diagonal entry is the largest variance, so its column is nonzero whenever
        // the colours differ at all.
        int wide = cov[0] >= cov[3] && cov[0] >= cov[5] ? 0 : cov[3] >= cov[5] ? 1 : 2;
        float axis[3] = {m3[wide][0], m3[wide][1], m3[wide][2]};
        float alen = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        // In a block of one colour the covariance is zero: the axis stays zero, the iteration is
        // skipped and both endpoints land on the mean.
        if (alen > 0)
            for (float& a : axis) a /= alen;
        for (int it = 0; it < 8 && alen > 0; ++it) {
            float v[3] = {cov[0] * axis[0] + cov[1] * axis[1] + cov[2] * axis[2],
                          cov[1] * axis[0] + cov[3] * axis[1] + cov[4] * axis[2],
                          cov[2] * axis[0] + cov[4] * axis[1] + cov[5] * axis[2]};
            float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            // Stopping here keeps the last normalised axis instead of dividing by a vanishing
            // length.
            if (len < 1e-12f) break;
            for (int k = 0; k < 3; ++k) axis[k] = v[k] / len;
        }
        float lo = 0, hi = 0;
        for (int i = 0; i < 16; ++i) {
            if (transparent && transparent[i]) continue;
            float t = (px[i][0] - mean[0]) * axis[0] + (px[i][1] - mean[1]) * axis[1] + (px[i][2] - mean[2]) * axis[2];
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
        float a[3], b[3];
        for (int k = 0; k < 3; ++k) {
            a[k] = mean[k] + axis[k] * hi;
            b[k] = mean[k] + axis[k] * lo;
        }
        // The ends of the axis segment can fall outside 0..1; To565 clamps them.
        c0 = To565(a);
        c1 = To565(b);
    }
    // Four colours need c0 > c1, three (with transparency) c0 <= c1.
    if (transparent ? c0 > c1 : c0 < c1) std::swap(c0, c1);
    float pal[4][3];
    From565(c0, pal[0]);
    From565(c1, pal[1]);
    // Equal endpoints are not four-colour mode even without transparency. Such a block uses index
    // 0 throughout, which decodes to the same colour in either mode.
    bool four = !transparent && c0 > c1;
    for (int k = 0; k < 3; ++k) {
        if (four) {
            pal[2][k] = (2 * pal[0][k] + pal[1][k]) / 3;
            pal[3][k] = (pal[0][k] + 2 * pal[1][k]) / 3;
        } else {
            pal[2][k] = (pal[0][k] + pal[1][k]) / 2;
            pal[3][k] = 0;
        }
    }
    // In three-colour mode entry 3 is the transparent one, so the distance search must not reach
    // it.
    int choices = four ? 4 : 3;
    uint32_t idx = 0;
    for (int i = 0; i < 16; ++i) {
        int best = 0;
        if (transparent && transparent[i]) {
            best = 3;
        } else if (c0 != c1) {
            float bestD = Dist(px[i], pal[0]);
            for (int j = 1; j < choices; ++j) {
                float d = Dist(px[i], pal[j]);
                if (d < bestD) { bestD = d; best = j; }
            }
        }
        // Texel i owns bits 2i and 2i+1: texel 5 with index 2 sets 2 << 10, or 0x800.
        idx |= uint32_t(best) << (2 * i);
    }
    // Endpoints and indices are stored low byte first, whatever the host's byte order.
    out[0] = uint8_t(c0);
    out[1] = uint8_t(c0 >> 8);
    out[2] = uint8_t(c1);
    out[3] = uint8_t(c1 >> 8);
    for (int k = 0; k < 4; ++k) out[4 + k] = uint8_t(idx >> (8 * k));
}

uint8_t Byte(float v) { return uint8_t(std::lrint(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

// Four bits of alpha a texel, the even texel in the low nibble: alpha 1 in texel 3 sets the high
// nibble of out[1]. The nibbles are ORed in, so the bytes must be cleared first.
void ExplicitAlpha(const float px[16][4], uint8_t* out) {
    std::memset(out, 0, 8);
    for (int i = 0; i < 16; ++i) {
        unsigned a = unsigned(std::lrint(std::clamp(px[i][3], 0.0f, 1.0f) * 15.0f));
        out[i / 2] |= uint8_t(a << ((i & 1) * 4));
    }
}

// Maximum first and minimum second selects the eight-value mode. When all alphas are equal the
// indices stay 0, which decodes to a0.
void InterpolatedAlpha(const float px[16][4], uint8_t* out) {
    uint8_t a[16], a0 = 0, a1 = 255;
    for (int i = 0; i < 16; ++i) {
        a[i] = Byte(px[i][3]);
        a0 = std::max(a0, a[i]);
        a1 = std::min(a1, a[i]);
    }
    out[0] = a0;
    out[1] = a1;
    uint64_t bits = 0;
    if (a0 > a1) {
        float pal[8] = {float(a0), float(a1)};
        // Entries 2 to 7 step evenly from a0 towards a1: with 255 and 45 they are 225, 195, 165,
        // 135, 105 and 75.
        for (int i = 1; i < 7; ++i) pal[i + 1] = float((7 - i) * a0 + i * a1) / 7.0f;
        for (int i = 0; i < 16; ++i) {
            int best = 0;
            for (int j = 1; j < 8; ++j)
                if (std::fabs(pal[j] - a[i]) < std::fabs(pal[best] - a[i])) best = j;
            bits |= uint64_t(best) << (3 * i);
        }
    }
    // Sixteen 3-bit indices fill 48 bits, written low byte first after the two endpoints.
    for (int k = 0; k < 6; ++k) out[2 + k] = uint8_t(bits >> (8 * k));
}

} // namespace

void EncodeDXT(D3DFORMAT f, const float* rgba, unsigned w, unsigned h, uint8_t* out, unsigned pitch) {
    // The input rows are tightly packed, while pitch is the distance in bytes between rows of
    // blocks. Partial blocks count as whole ones: a 5 x 5 image takes 2 x 2 blocks.
    size_t blockBytes = f == D3DFMT_DXT1 ? 8 : 16;
    bool premultiplied = f == D3DFMT_DXT2 || f == D3DFMT_DXT4;
    for (unsigned by = 0; by < (h + 3) / 4; ++by)
        for (unsigned bx = 0; bx < (w + 3) / 4; ++bx) {
            float px[16][4];
            bool transparent[16];
            bool anyTransparent = false;
            for (int i = 0; i < 16; ++i) {
                // Texels past the edge repeat the last row and column.
                unsigned x = std::min(bx * 4 + unsigned(i % 4), w - 1), y = std::min(by * 4 + unsigned(i / 4), h - 1);
                std::memcpy(px[i], rgba + (size_t(y) * w + x) * 4, 16);
                // DXT2 and DXT4 hold colour already multiplied by alpha, so this must come before
                // the endpoints are fitted.
                if (premultiplied)
                    for (int k = 0; k < 3; ++k) px[i][k] *= px[i][3];
                transparent[i] = px[i][3] < 0.5f;
                anyTransparent |= transparent[i];
            }
            uint8_t* block = out + size_t(by) * pitch + bx * blockBytes;
            if (f == D3DFMT_DXT1) {
                // A null flag array keeps an opaque block in four-colour mode; one transparent
                // texel costs the whole block a palette colour.
                ColourBlock(px, anyTransparent ? transparent : nullptr, block);
                continue;
            }
            if (f == D3DFMT_DXT2 || f == D3DFMT_DXT3) ExplicitAlpha(px, block);
            else InterpolatedAlpha(px, block);
            ColourBlock(px, nullptr, block + 8);
        }
}

} // namespace mvtex
