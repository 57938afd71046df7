// Pixel formats: sizes, and conversion between native texels and RGBA floats.
#include "compat/d3d9/internal.h"

#include <algorithm>
#include <cmath>

namespace mvd3d9 {
namespace {

// format, bytes, compressed, depth, depthBits, stencilBits, rt, texture, float, colorBits
const FormatInfo kFormats[] = {
    {D3DFMT_R8G8B8, 3, false, false, 0, 0, false, true, false, 24},
    {D3DFMT_A8R8G8B8, 4, false, false, 0, 0, true, true, false, 32},
    {D3DFMT_X8R8G8B8, 4, false, false, 0, 0, true, true, false, 32},
    {D3DFMT_R5G6B5, 2, false, false, 0, 0, true, true, false, 16},
    {D3DFMT_X1R5G5B5, 2, false, false, 0, 0, true, true, false, 16},
    {D3DFMT_A1R5G5B5, 2, false, false, 0, 0, true, true, false, 16},
    // 4-bit targets hold glyph pages.
    {D3DFMT_A4R4G4B4, 2, false, false, 0, 0, true, true, false, 16},
    {D3DFMT_X4R4G4B4, 2, false, false, 0, 0, true, true, false, 16},
    {D3DFMT_A8, 1, false, false, 0, 0, false, true, false, 8},
    {D3DFMT_A2B10G10R10, 4, false, false, 0, 0, true, true, false, 32},
    {D3DFMT_A2R10G10B10, 4, false, false, 0, 0, true, true, false, 32},
    {D3DFMT_A8B8G8R8, 4, false, false, 0, 0, true, true, false, 32},
    {D3DFMT_X8B8G8R8, 4, false, false, 0, 0, true, true, false, 32},
    {D3DFMT_G16R16, 4, false, false, 0, 0, true, true, false, 32},
    {D3DFMT_A16B16G16R16, 8, false, false, 0, 0, true, true, false, 64},
    {D3DFMT_L8, 1, false, false, 0, 0, false, true, false, 8},
    {D3DFMT_A8L8, 2, false, false, 0, 0, false, true, false, 16},
    {D3DFMT_L16, 2, false, false, 0, 0, false, true, false, 16},
    {D3DFMT_V8U8, 2, false, false, 0, 0, false, true, false, 16},
    {D3DFMT_Q8W8V8U8, 4, false, false, 0, 0, false, true, false, 32},
    {D3DFMT_V16U16, 4, false, false, 0, 0, false, true, false, 32},
    {D3DFMT_DXT1, 8, true, false, 0, 0, false, true, false, 0},
    {D3DFMT_DXT2, 16, true, false, 0, 0, false, true, false, 0},
    {D3DFMT_DXT3, 16, true, false, 0, 0, false, true, false, 0},
    {D3DFMT_DXT4, 16, true, false, 0, 0, false, true, false, 0},
    {D3DFMT_DXT5, 16, true, false, 0, 0, false, true, false, 0},
    {D3DFMT_D16_LOCKABLE, 2, false, true, 16, 0, false, false, false, 0},
    {D3DFMT_D32, 4, false, true, 32, 0, false, false, false, 0},
    {D3DFMT_D15S1, 2, false, true, 15, 1, false, false, false, 0},
    {D3DFMT_D24S8, 4, false, true, 24, 8, false, false, false, 0},
    {D3DFMT_D24X8, 4, false, true, 24, 0, false, false, false, 0},
    {D3DFMT_D24X4S4, 4, false, true, 24, 4, false, false, false, 0},
    {D3DFMT_D16, 2, false, true, 16, 0, false, false, false, 0},
    {D3DFMT_D32F_LOCKABLE, 4, false, true, 32, 0, false, false, true, 0},
    {D3DFMT_D24FS8, 4, false, true, 24, 8, false, false, true, 0},
    {D3DFMT_R16F, 2, false, false, 0, 0, true, true, true, 16},
    {D3DFMT_G16R16F, 4, false, false, 0, 0, true, true, true, 32},
    {D3DFMT_A16B16G16R16F, 8, false, false, 0, 0, true, true, true, 64},
    {D3DFMT_R32F, 4, false, false, 0, 0, true, true, true, 32},
    {D3DFMT_G32R32F, 8, false, false, 0, 0, true, true, true, 64},
    {D3DFMT_A32B32G32R32F, 16, false, false, 0, 0, true, true, true, 128},
};

// The divisor is the largest code of the given width, so all ones maps to exactly 1: 31 in 5 bits
// gives 31/31. The width must stay below 32, since the shift is done on a 32-bit one.
inline float Unorm(uint32_t v, unsigned bits) { return float(v) / float((1u << bits) - 1); }
// Inverse of Unorm, clamping first so that the result fits in its bits and callers can shift and
// OR fields together without masking them.
inline uint32_t ToUnorm(float f, unsigned bits) {
    // NaN goes to zero; rounding half up.
    f = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
    // With 8 bits, 0.5 becomes 127.5 + 0.5 = 128, and 1.0 becomes 255.5, which truncates to 255.
    return uint32_t(f * float((1u << bits) - 1) + 0.5f);
}
// Two's complement has one more negative code than positive: -128/127 is about -1.008, so the
// clamp makes both -128 and -127 read as -1.
inline float Snorm8(uint8_t v) { return std::max(-1.0f, float(int8_t(v)) / 127.0f); }
inline float Snorm16(uint16_t v) { return std::max(-1.0f, float(int16_t(v)) / 32767.0f); }
// These helpers go through memcpy because a texel may sit at any byte address: a 3-byte format or
// an odd pitch would break a direct cast. The shifts applied to the loaded values expect
// little-endian memory, with the lowest byte in the low bits.
inline uint32_t Rd32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint16_t Rd16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline void Wr32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Wr16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline float RdF(const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; }
inline void WrF(uint8_t* p, float v) { std::memcpy(p, &v, 4); }

// Serves both R5G6B5 pixels and the two endpoint colours of a DXT block. Green has 6 bits and so
// its own divisor, 63; alpha is always 1.
void Color565(uint16_t c, float out[4]) {
    out[0] = Unorm((c >> 11) & 31, 5);
    out[1] = Unorm((c >> 5) & 63, 6);
    out[2] = Unorm(c & 31, 5);
    out[3] = 1;
}

// One 4x4 DXT block into 16 RGBA texels.
void DecodeBlock(D3DFORMAT f, const uint8_t* b, float out[16][4]) {
    // A DXT1 block is 8 bytes of colour alone. The other block formats are 16 bytes, with 8 bytes
    // of alpha ahead of the same colour layout.
    const uint8_t* colorBlock = (f == D3DFMT_DXT1) ? b : b + 8;
    uint16_t c0 = Rd16(colorBlock), c1 = Rd16(colorBlock + 2);
    uint32_t idx = Rd32(colorBlock + 4);
    float pal[4][4];
    Color565(c0, pal[0]);
    Color565(c1, pal[1]);
    // In DXT1 the order of the raw endpoint values picks the mode: c0 > c1 gives four opaque
    // colours, otherwise three colours and a transparent black. The other block formats carry
    // their own alpha, so they use four colours whatever the order.
    bool fourColor = f != D3DFMT_DXT1 || c0 > c1;
    for (int k = 0; k < 4; ++k) {
        if (fourColor) {
            // The loop includes the alpha channel, which is 1 in both endpoints, so the blended
            // entries stay opaque. For red endpoints 1 and 0, the two entries are 2/3 and 1/3.
            pal[2][k] = (2 * pal[0][k] + pal[1][k]) / 3;
            pal[3][k] = (pal[0][k] + 2 * pal[1][k]) / 3;
        } else {
            pal[2][k] = (pal[0][k] + pal[1][k]) / 2;
            pal[3][k] = 0;
        }
    }
    if (!fourColor) pal[3][3] = 0;
    for (int i = 0; i < 16; ++i) {
        // Two bits a texel, row by row from the low end: texel 5 (row 1, column 1) uses bits 10
        // and 11.
        const float* c = pal[(idx >> (2 * i)) & 3];
        std::memcpy(out[i], c, sizeof(float) * 4);
    }
    // The colour step has filled in alpha from the palette; for the formats with an alpha block,
    // this overwrites it.
    if (f == D3DFMT_DXT2 || f == D3DFMT_DXT3) {
        for (int i = 0; i < 16; ++i) {
            // Four bits a texel, low nibble first: texel 5 takes the high nibble of b[2].
            unsigned a = (b[i / 2] >> ((i & 1) * 4)) & 15;
            out[i][3] = Unorm(a, 4);
        }
    } else if (f == D3DFMT_DXT4 || f == D3DFMT_DXT5) {
        float a0 = b[0] / 255.0f, a1 = b[1] / 255.0f, ap[8];
        ap[0] = a0;
        ap[1] = a1;
        // As with DXT1 colour, the order of the endpoints picks the mode. If the first is greater,
        // six values are spaced between them; with 255 and 0, entry 2 is 6/7. Otherwise only four
        // are spaced between them, and entries 6 and 7 are exactly 0 and 1.
        if (b[0] > b[1]) {
            for (int i = 1; i < 7; ++i) ap[i + 1] = ((7 - i) * a0 + i * a1) / 7;
        } else {
            for (int i = 1; i < 5; ++i) ap[i + 1] = ((5 - i) * a0 + i * a1) / 5;
            ap[6] = 0;
            ap[7] = 1;
        }
        // The sixteen 3-bit indices straddle byte boundaries, so the six bytes are first joined
        // into one 48-bit number, lowest byte first. Texel 5 then reads bits 15 to 17.
        uint64_t bits = 0;
        for (int i = 0; i < 6; ++i) bits |= uint64_t(b[2 + i]) << (8 * i);
        for (int i = 0; i < 16; ++i) out[i][3] = ap[(bits >> (3 * i)) & 7];
    }
    // Must follow the alpha decode, whose result is the divisor. Texels of zero alpha are left as
    // they are to avoid dividing by zero, and the result is capped at 1 because colour and alpha
    // are quantised separately and the quotient can go slightly above it.
    if (f == D3DFMT_DXT2 || f == D3DFMT_DXT4) {
        // Premultiplied: undo so that sampling sees straight colour.
        for (int i = 0; i < 16; ++i)
            if (out[i][3] > 0)
                for (int k = 0; k < 3; ++k) out[i][k] = std::min(1.0f, out[i][k] / out[i][3]);
    }
}

} // namespace

// A linear search of the table. The pointer refers to static storage, so it can be kept; null
// means the format is not listed, and callers have to check for it.
const FormatInfo* FindFormat(D3DFORMAT f) {
    for (const FormatInfo& i : kFormats)
        if (i.format == f) return &i;
    return nullptr;
}

// Rows are packed with no padding: R8G8B8 at width 5 takes 15 bytes. For block formats the pitch
// covers a row of blocks, with partial blocks rounded up: DXT1 at width 5 takes 2 blocks, 16
// bytes. An unlisted format gives 0.
unsigned RowPitch(D3DFORMAT f, unsigned width) {
    const FormatInfo* i = FindFormat(f);
    if (!i) return 0;
    if (i->compressed) return std::max(1u, (width + 3) / 4) * i->bytes;
    return width * i->bytes;
}

// Counts the rows that RowPitch measures, so pitch times this is the size of a slice. A DXT image
// 2 pixels high still has one row of blocks.
unsigned RowCount(D3DFORMAT f, unsigned height) {
    const FormatInfo* i = FindFormat(f);
    if (i && i->compressed) return std::max(1u, (height + 3) / 4);
    return height;
}

float HalfToFloat(uint16_t h) {
    // The sign is moved from bit 15 to bit 31, ready to be ORed into the 32-bit pattern.
    uint32_t sign = uint32_t(h & 0x8000) << 16, exp = (h >> 10) & 31, man = h & 1023, bits;
    if (exp == 0) {
        if (man == 0) {
            bits = sign;
        } else {
            // Subnormal halves have no implicit leading one; their value is man * 2^-24. All of
            // them are exact as floats, so nothing is rounded here.
            float v = std::ldexp(float(man), -24);
            return sign ? -v : v;
        }
    } else if (exp == 31) {
        // Infinity and NaN keep the all-ones exponent; carrying the mantissa over keeps a NaN a
        // NaN.
        bits = sign | 0x7F800000u | (man << 13);
    } else {
        // 112 is the difference of the exponent biases, 127 - 15. For 0x3C00 the exponent 15
        // becomes 127, which is 1.0.
        bits = sign | ((exp + 112) << 23) | (man << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Rounds to the nearest half, ties to the even one. The cases are taken in order: infinity or NaN,
// too large, too small for a normal half, then the normal range.
uint16_t FloatToHalf(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    uint16_t sign = uint16_t((b >> 16) & 0x8000);
    // The exponent is rebiased for a half and kept signed, since small floats take it to zero or
    // below: 1.0 gives 15, and 2^-24 gives -9.
    int exp = int((b >> 23) & 255) - 127 + 15;
    uint32_t man = b & 0x7FFFFF;
    // A NaN becomes a quiet NaN with its payload dropped; without the extra mantissa bit it would
    // turn into infinity.
    if (((b >> 23) & 255) == 255) return uint16_t(sign | 0x7C00 | (man ? 0x200 : 0));
    if (exp >= 31) return uint16_t(sign | 0x7C00);
    if (exp <= 0) {
        // Anything below 2^-25 is less than half of the smallest subnormal, so it becomes a zero
        // that keeps its sign. This also bounds the shift below to 24.
        if (exp < -10) return sign;
        // A subnormal half stores no implicit one, so the float's has to be made explicit before
        // shifting. For 2^-24, exp is -9, the shift is 23, and 0x800000 >> 23 gives a mantissa of
        // 1.
        man |= 0x800000;
        unsigned shift = unsigned(14 - exp);
        uint32_t half = man >> shift;
        uint32_t rest = man & ((1u << shift) - 1), mid = 1u << (shift - 1);
        // If rounding carries out of the ten mantissa bits, it lands in the exponent field and
        // gives the smallest normal half, which is the right neighbour.
        if (rest > mid || (rest == mid && (half & 1))) ++half;
        return uint16_t(sign | half);
    }
    uint32_t half = (uint32_t(exp) << 10) | (man >> 13);
    uint32_t rest = man & 0x1FFF;
    // The carry may run into the exponent here too, by design. 65520 lies midway above the largest
    // half, 0x7BFF; that is odd, so it rounds up to 0x7C00, infinity.
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
    return uint16_t(sign | half);
}

namespace {
// DecodePixel's body, inlined where a row of one format is decoded: the
// format a constant there, the choice is made once a row.
inline __attribute__((always_inline)) void DecodeOne(D3DFORMAT f, const uint8_t* p, float o[4]) {
    uint32_t v;
    // Output is always red, green, blue, alpha, whatever the order in memory. Channels a format
    // lacks get fixed values: alpha is 1, missing colour channels are 1 in the red-only and
    // red-green formats, and A8 has black colour.
    switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        v = Rd32(p);
        o[0] = ((v >> 16) & 255) / 255.0f;
        o[1] = ((v >> 8) & 255) / 255.0f;
        o[2] = (v & 255) / 255.0f;
        // The X formats ignore the stored top byte, which may hold anything, and read as opaque.
        o[3] = f == D3DFMT_X8R8G8B8 ? 1.0f : (v >> 24) / 255.0f;
        return;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        v = Rd32(p);
        o[0] = (v & 255) / 255.0f;
        o[1] = ((v >> 8) & 255) / 255.0f;
        o[2] = ((v >> 16) & 255) / 255.0f;
        o[3] = f == D3DFMT_X8B8G8R8 ? 1.0f : (v >> 24) / 255.0f;
        return;
    case D3DFMT_R8G8B8:
        o[0] = p[2] / 255.0f;
        o[1] = p[1] / 255.0f;
        o[2] = p[0] / 255.0f;
        o[3] = 1;
        return;
    case D3DFMT_R5G6B5:
        Color565(Rd16(p), o);
        return;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        v = Rd16(p);
        o[0] = Unorm((v >> 10) & 31, 5);
        o[1] = Unorm((v >> 5) & 31, 5);
        o[2] = Unorm(v & 31, 5);
        // The value was read as 16 bits, so the shift leaves just the alpha bit, 0 or 1.
        o[3] = f == D3DFMT_X1R5G5B5 ? 1.0f : float(v >> 15);
        return;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        v = Rd16(p);
        o[0] = Unorm((v >> 8) & 15, 4);
        o[1] = Unorm((v >> 4) & 15, 4);
        o[2] = Unorm(v & 15, 4);
        o[3] = f == D3DFMT_X4R4G4B4 ? 1.0f : Unorm(v >> 12, 4);
        return;
    case D3DFMT_A8:
        o[0] = o[1] = o[2] = 0;
        o[3] = p[0] / 255.0f;
        return;
    case D3DFMT_L8:
        o[0] = o[1] = o[2] = p[0] / 255.0f;
        o[3] = 1;
        return;
    case D3DFMT_A8L8:
        o[0] = o[1] = o[2] = p[0] / 255.0f;
        o[3] = p[1] / 255.0f;
        return;
    case D3DFMT_L16:
        o[0] = o[1] = o[2] = Rd16(p) / 65535.0f;
        o[3] = 1;
        return;
    case D3DFMT_A2B10G10R10:
        v = Rd32(p);
        o[0] = Unorm(v & 1023, 10);
        o[1] = Unorm((v >> 10) & 1023, 10);
        o[2] = Unorm((v >> 20) & 1023, 10);
        o[3] = Unorm(v >> 30, 2);
        return;
    case D3DFMT_A2R10G10B10:
        v = Rd32(p);
        o[2] = Unorm(v & 1023, 10);
        o[1] = Unorm((v >> 10) & 1023, 10);
        o[0] = Unorm((v >> 20) & 1023, 10);
        o[3] = Unorm(v >> 30, 2);
        return;
    case D3DFMT_G16R16:
        o[0] = Rd16(p) / 65535.0f;
        o[1] = Rd16(p + 2) / 65535.0f;
        o[2] = 1;
        o[3] = 1;
        return;
    case D3DFMT_A16B16G16R16:
        for (int k = 0; k < 4; ++k) o[k] = Rd16(p + 2 * k) / 65535.0f;
        return;
    case D3DFMT_V8U8:
        o[0] = Snorm8(p[0]);
        o[1] = Snorm8(p[1]);
        o[2] = 1;
        o[3] = 1;
        return;
    case D3DFMT_Q8W8V8U8:
        for (int k = 0; k < 4; ++k) o[k] = Snorm8(p[k]);
        return;
    case D3DFMT_V16U16:
        o[0] = Snorm16(Rd16(p));
        o[1] = Snorm16(Rd16(p + 2));
        o[2] = 1;
        o[3] = 1;
        return;
    case D3DFMT_R16F:
        o[0] = HalfToFloat(Rd16(p));
        o[1] = o[2] = o[3] = 1;
        return;
    case D3DFMT_G16R16F:
        o[0] = HalfToFloat(Rd16(p));
        o[1] = HalfToFloat(Rd16(p + 2));
        o[2] = o[3] = 1;
        return;
    case D3DFMT_A16B16G16R16F:
        for (int k = 0; k < 4; ++k) o[k] = HalfToFloat(Rd16(p + 2 * k));
        return;
    case D3DFMT_R32F:
        o[0] = RdF(p);
        o[1] = o[2] = o[3] = 1;
        return;
    case D3DFMT_G32R32F:
        o[0] = RdF(p);
        o[1] = RdF(p + 4);
        o[2] = o[3] = 1;
        return;
    case D3DFMT_A32B32G32R32F:
        for (int k = 0; k < 4; ++k) o[k] = RdF(p + 4 * k);
        return;
    default:
        // Opaque black for formats with no case here, among them the block formats, which cannot
        // be decoded a pixel at a time and go through DecodeBlock instead. The source is not read.
        o[0] = o[1] = o[2] = 0;
        o[3] = 1;
        return;
    }
}

template <D3DFORMAT F>
void DecodeRowOf(const uint8_t* row, unsigned bytes, unsigned w, float* out) {
    // The index is widened before multiplying so that the offsets are not computed in 32 bits.
    // `out` takes four floats a pixel.
    for (unsigned x = 0; x < w; ++x) DecodeOne(F, row + size_t(x) * bytes, out + size_t(x) * 4);
}
void DecodeRowAny(D3DFORMAT f, const uint8_t* row, unsigned bytes, unsigned w, float* out) {
    for (unsigned x = 0; x < w; ++x) DecodeOne(f, row + size_t(x) * bytes, out + size_t(x) * 4);
}
using DecodeRowFn = void (*)(const uint8_t*, unsigned, unsigned, float*);
// The formats drawn to and the common texture formats; the rest decode
// through the general switch a pixel.
DecodeRowFn FindRowDecoder(D3DFORMAT f) {
    // Null is not an error: DecodeRows then uses DecodeRowAny, which gives the same values. A case
    // added here must name the same format on both sides, since the returned function no longer
    // sees which format was asked for.
    switch (f) {
    case D3DFMT_A8R8G8B8: return DecodeRowOf<D3DFMT_A8R8G8B8>;
    case D3DFMT_X8R8G8B8: return DecodeRowOf<D3DFMT_X8R8G8B8>;
    case D3DFMT_A8B8G8R8: return DecodeRowOf<D3DFMT_A8B8G8R8>;
    case D3DFMT_X8B8G8R8: return DecodeRowOf<D3DFMT_X8B8G8R8>;
    case D3DFMT_R5G6B5: return DecodeRowOf<D3DFMT_R5G6B5>;
    case D3DFMT_A1R5G5B5: return DecodeRowOf<D3DFMT_A1R5G5B5>;
    case D3DFMT_A4R4G4B4: return DecodeRowOf<D3DFMT_A4R4G4B4>;
    case D3DFMT_A8: return DecodeRowOf<D3DFMT_A8>;
    case D3DFMT_L8: return DecodeRowOf<D3DFMT_L8>;
    case D3DFMT_A8L8: return DecodeRowOf<D3DFMT_A8L8>;
    case D3DFMT_A2R10G10B10: return DecodeRowOf<D3DFMT_A2R10G10B10>;
    case D3DFMT_A2B10G10R10: return DecodeRowOf<D3DFMT_A2B10G10R10>;
    case D3DFMT_G16R16: return DecodeRowOf<D3DFMT_G16R16>;
    case D3DFMT_A16B16G16R16: return DecodeRowOf<D3DFMT_A16B16G16R16>;
    case D3DFMT_R16F: return DecodeRowOf<D3DFMT_R16F>;
    case D3DFMT_G16R16F: return DecodeRowOf<D3DFMT_G16R16F>;
    case D3DFMT_A16B16G16R16F: return DecodeRowOf<D3DFMT_A16B16G16R16F>;
    case D3DFMT_R32F: return DecodeRowOf<D3DFMT_R32F>;
    case D3DFMT_G32R32F: return DecodeRowOf<D3DFMT_G32R32F>;
    case D3DFMT_A32B32G32R32F: return DecodeRowOf<D3DFMT_A32B32G32R32F>;
    default: return nullptr;
    }
}
} // namespace

void DecodePixel(D3DFORMAT f, const uint8_t* p, float o[4]) { DecodeOne(f, p, o); }

// Packs in the same channel order as DecodeOne unpacks. Integer formats clamp to 0..1 through
// ToUnorm, while the float formats store values outside that range. Channels the format lacks are
// dropped.
void EncodePixel(D3DFORMAT f, const float c[4], uint8_t* p) {
    switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        // The unused byte of an X format is written as 255, so the stored pixel has full alpha if
        // its memory is read as the A format.
        Wr32(p, (ToUnorm(f == D3DFMT_X8R8G8B8 ? 1.0f : c[3], 8) << 24) | (ToUnorm(c[0], 8) << 16) |
                    (ToUnorm(c[1], 8) << 8) | ToUnorm(c[2], 8));
        return;
    case D3DFMT_A8B8G8R8:
    case D3DFMT_X8B8G8R8:
        Wr32(p, (ToUnorm(f == D3DFMT_X8B8G8R8 ? 1.0f : c[3], 8) << 24) | (ToUnorm(c[2], 8) << 16) |
                    (ToUnorm(c[1], 8) << 8) | ToUnorm(c[0], 8));
        return;
    case D3DFMT_R8G8B8:
        p[0] = uint8_t(ToUnorm(c[2], 8));
        p[1] = uint8_t(ToUnorm(c[1], 8));
        p[2] = uint8_t(ToUnorm(c[0], 8));
        return;
    case D3DFMT_R5G6B5:
        Wr16(p, uint16_t((ToUnorm(c[0], 5) << 11) | (ToUnorm(c[1], 6) << 5) | ToUnorm(c[2], 5)));
        return;
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        // One bit of alpha: 0.5 and above sets it, and the X format always does.
        Wr16(p, uint16_t(((f == D3DFMT_X1R5G5B5 || c[3] >= 0.5f) ? 0x8000 : 0) | (ToUnorm(c[0], 5) << 10) |
                         (ToUnorm(c[1], 5) << 5) | ToUnorm(c[2], 5)));
        return;
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        Wr16(p, uint16_t((ToUnorm(f == D3DFMT_X4R4G4B4 ? 1.0f : c[3], 4) << 12) | (ToUnorm(c[0], 4) << 8) |
                         (ToUnorm(c[1], 4) << 4) | ToUnorm(c[2], 4)));
        return;
    case D3DFMT_A8:
        p[0] = uint8_t(ToUnorm(c[3], 8));
        return;
    case D3DFMT_L8:
        // Luminance is taken from red alone, not from a weighted sum of the channels.
        p[0] = uint8_t(ToUnorm(c[0], 8));
        return;
    case D3DFMT_A8L8:
        p[0] = uint8_t(ToUnorm(c[0], 8));
        p[1] = uint8_t(ToUnorm(c[3], 8));
        return;
    case D3DFMT_L16:
        Wr16(p, uint16_t(ToUnorm(c[0], 16)));
        return;
    case D3DFMT_A2B10G10R10:
        Wr32(p, (ToUnorm(c[3], 2) << 30) | (ToUnorm(c[2], 10) << 20) | (ToUnorm(c[1], 10) << 10) |
                    ToUnorm(c[0], 10));
        return;
    case D3DFMT_A2R10G10B10:
        Wr32(p, (ToUnorm(c[3], 2) << 30) | (ToUnorm(c[0], 10) << 20) | (ToUnorm(c[1], 10) << 10) |
                    ToUnorm(c[2], 10));
        return;
    case D3DFMT_G16R16:
        Wr16(p, uint16_t(ToUnorm(c[0], 16)));
        Wr16(p + 2, uint16_t(ToUnorm(c[1], 16)));
        return;
    case D3DFMT_A16B16G16R16:
        for (int k = 0; k < 4; ++k) Wr16(p + 2 * k, uint16_t(ToUnorm(c[k], 16)));
        return;
    case D3DFMT_R16F:
        Wr16(p, FloatToHalf(c[0]));
        return;
    case D3DFMT_G16R16F:
        Wr16(p, FloatToHalf(c[0]));
        Wr16(p + 2, FloatToHalf(c[1]));
        return;
    case D3DFMT_A16B16G16R16F:
        for (int k = 0; k < 4; ++k) Wr16(p + 2 * k, FloatToHalf(c[k]));
        return;
    case D3DFMT_R32F:
        WrF(p, c[0]);
        return;
    case D3DFMT_G32R32F:
        WrF(p, c[0]);
        WrF(p + 4, c[1]);
        return;
    case D3DFMT_A32B32G32R32F:
        for (int k = 0; k < 4; ++k) WrF(p + 4 * k, c[k]);
        return;
    default:
        // Formats without a case, such as the signed, block and depth ones, leave the destination
        // untouched. None of them is marked as a render target in kFormats.
        return;
    }
}

namespace {
// Rows of pixels, or of blocks for the block formats.
unsigned DecodeRowCount(D3DFORMAT f, unsigned h) {
    // Unlike RowCount, this gives 0 block rows for a height of 0, so there is nothing to decode.
    const FormatInfo* info = FindFormat(f);
    return info && info->compressed ? (h + 3) / 4 : h;
}

// Rows [r0, r1) of an image of w x h pixels into its float copy `out`.
void DecodeRows(D3DFORMAT f, const uint8_t* bits, unsigned pitch, unsigned w, unsigned h, unsigned r0, unsigned r1,
                float* out) {
    const FormatInfo* info = FindFormat(f);
    if (!info) {
        // An unlisted format has no known texel size, so `bits` is never read and the rows are
        // filled with opaque black.
        for (size_t i = size_t(r0) * w; i < size_t(std::min(r1, h)) * w; ++i) {
            out[4 * i + 0] = out[4 * i + 1] = out[4 * i + 2] = 0;
            out[4 * i + 3] = 1;
        }
        return;
    }
    if (info->compressed) {
        float block[16][4];
        // Here r0 and r1 count rows of blocks, each covering four pixel rows. Bands that do not
        // overlap write separate parts of `out`, which is what lets them run at the same time.
        for (unsigned by = r0; by < std::min(r1, (h + 3) / 4); ++by)
            for (unsigned bx = 0; bx < (w + 3) / 4; ++bx) {
                DecodeBlock(f, bits + size_t(by) * pitch + size_t(bx) * info->bytes, block);
                for (unsigned j = 0; j < 4; ++j)
                    for (unsigned i = 0; i < 4; ++i) {
                        unsigned x = bx * 4 + i, y = by * 4 + j;
                        // Blocks at the right and bottom edges can reach past the image, and `out`
                        // holds only w * h pixels. With w = 5, the second block contributes only
                        // its first column; without the test the others would spill into the next
                        // row.
                        if (x < w && y < h) std::memcpy(out + (size_t(y) * w + x) * 4, block[j * 4 + i], 16);
                    }
            }
        return;
    }
    // Looked up once for the whole band, so the pixel loop does not choose by format again.
    const DecodeRowFn row = FindRowDecoder(f);
    for (unsigned y = r0; y < std::min(r1, h); ++y) {
        const uint8_t* from = bits + size_t(y) * pitch;
        float* to = out + size_t(y) * w * 4;
        if (row) row(from, info->bytes, w, to);
        else DecodeRowAny(f, from, info->bytes, w, to);
    }
}

} // namespace

// Decodes the slice as a single band on the calling thread. `out` must have room for w * h * 4
// floats.
void DecodeSlice(D3DFORMAT f, const uint8_t* bits, unsigned pitch, unsigned w, unsigned h, float* out) {
    DecodeRows(f, bits, pitch, w, h, 0, DecodeRowCount(f, h), out);
}

void Image::Allocate(D3DFORMAT f, unsigned w, unsigned h, unsigned d) {
    // Drops any held clear, which belonged to the previous contents; settling it later would write
    // an old value over the new image.
    held = {};
    format = f;
    width = w;
    height = h;
    depth = d;
    const FormatInfo* info = FindFormat(f);
    // Depth formats keep their values in `z` and `stencil` rather than in native memory, starting
    // at the far depth 1 and stencil 0. IsDepth relies on `z` being filled here. The arrays cover
    // one slice, whatever `d` is.
    if (info && info->depth) {
        pitch = w * info->bytes;
        slicePitch = pitch * h;
        z.assign(size_t(w) * h, 1.0f);
        stencil.assign(size_t(w) * h, 0);
        return;
    }
    pitch = RowPitch(f, w);
    slicePitch = pitch * RowCount(f, h);
    // Native memory starts zeroed, with the slices one after another. An unlisted format has a
    // pitch of 0 and so gets no memory.
    bits.assign(size_t(slicePitch) * d, 0);
}

const float* Image::Decoded(const RowBands& bands) {
    // Has to come before the native memory is read, because while a clear is held that memory does
    // not contain the image's pixels.
    Settle();
    // The copy is reused until `version` moves, so code that changes the pixels must bump it or
    // sampling keeps seeing old texels. The initial versions, 1 and 0, differ, so a new image is
    // decoded on first use.
    if (decodedVersion != version || decoded.empty()) {
        // May reallocate, so a pointer returned by an earlier call should not be kept across a
        // change of the image.
        decoded.resize(size_t(width) * height * depth * 4);
        const unsigned rows = DecodeRowCount(format, height);
        for (unsigned s = 0; s < depth; ++s) {
            const uint8_t* from = bits.data() + size_t(s) * slicePitch;
            float* to = decoded.data() + size_t(s) * width * height * 4;
            // Captures this loop's locals by reference, so `bands` has to finish all its pieces
            // before it returns; a piece still running later would use dead variables. The pieces
            // must also cover every row, as the copy is marked current afterwards.
            auto band = [&](size_t r0, size_t r1) {
                DecodeRows(format, from, pitch, width, height, unsigned(r0), unsigned(r1), to);
            };
            if (bands) bands(rows, band);
            else band(0, rows);
        }
        // Set only once all slices are decoded, so that a decode cut short by an exception is not
        // taken for a current copy.
        decodedVersion = version;
    }
    return decoded.data();
}

} // namespace mvd3d9
