/*
 * Answers size questions about Direct3D surface formats and converts single texels. Colour
 * conversion has a 32-bit ARGB value as its common middle form: unpacking widens a texel to it,
 * packing narrows it again, and ConvertPixel chains the two. The block decoder produces the same
 * ARGB form from one texel of a DXT surface. Size queries answer 0 for formats they do not cover,
 * and callers have to test for that.
 */
#include "lumarc/graphics/Effects/effSurfaceFormat.h"

#include "ostrel2/core/corDebugOutput.h"
#include "ostrel2/core/corErrorHandler.h"

#include <cstring>

namespace effSurfaceFormat {
namespace {

const char* const kSource = "effSurfaceFormat";

constexpr D3DFORMAT kDXT1 = D3DFORMAT(MAKEFOURCC('D', 'X', 'T', '1'));
constexpr D3DFORMAT kDXT2 = D3DFORMAT(MAKEFOURCC('D', 'X', 'T', '2'));
constexpr D3DFORMAT kDXT3 = D3DFORMAT(MAKEFOURCC('D', 'X', 'T', '3'));
constexpr D3DFORMAT kDXT4 = D3DFORMAT(MAKEFOURCC('D', 'X', 'T', '4'));
constexpr D3DFORMAT kDXT5 = D3DFORMAT(MAKEFOURCC('D', 'X', 'T', '5'));

void Unimplemented() { COR_REPORT(kSource, corLevelError, "Unimplemented code reached"); }

// The top bits are repeated in the low ones so that full intensity stays full: 31 becomes 248 | 7
// = 255, where a plain shift would stop at 248. 16 becomes 128 | 4 = 132.
uint32_t Widen5(uint32_t v) { return v << 3 | v >> 2; }
uint32_t Widen6(uint32_t v) { return v << 2 | v >> 4; }
uint32_t Widen4(uint32_t v) { return v << 4 | v; }

// Put together byte by byte, low byte first, so the address needs no alignment.
uint16_t Read16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Bytes a texel of the plain formats; 0 for formats without a plain size.
uint32_t BytesPerTexel(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_A8: case D3DFMT_P8: case D3DFMT_L8:
        return 1;
    case D3DFMT_R5G6B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_A8P8: case D3DFMT_A8L8:
    case D3DFMT_V8U8: case D3DFMT_D15S1: case D3DFMT_D16: case D3DFMT_R16F: case D3DFMT_CxV8U8:
        return 2;
    // The 24-bit depth formats count three bytes, as the engine always sized them.
    case D3DFMT_R8G8B8: case D3DFMT_D24S8: case D3DFMT_D24X8: case D3DFMT_D24X4S4:
        return 3;
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_A2R10G10B10: case D3DFMT_Q8W8V8U8:
    case D3DFMT_V16U16: case D3DFMT_D32: case D3DFMT_G16R16F: case D3DFMT_R32F:
        return 4;
    case D3DFMT_A16B16G16R16: case D3DFMT_Q16W16V16U16: case D3DFMT_A16B16G16R16F: case D3DFMT_G32R32F:
        return 8;
    case D3DFMT_A32B32G32R32F:
        return 16;
    default:
        return 0;
    }
}

} // namespace

// Covers fewer formats than BytesPerTexel: depth, palette, bump and compressed formats give 0
// here, which makes ConvertPixel refuse them.
uint32_t GetBitsPerPixel(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_R8G8B8:
        return 24;
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8: case D3DFMT_A2R10G10B10: case D3DFMT_G16R16F: case D3DFMT_R32F:
        return 32;
    case D3DFMT_R5G6B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_A8L8: case D3DFMT_R16F:
        return 16;
    case D3DFMT_A8: case D3DFMT_L8:
        return 8;
    case D3DFMT_A16B16G16R16: case D3DFMT_A16B16G16R16F: case D3DFMT_G32R32F:
        return 64;
    case D3DFMT_A32B32G32R32F:
        return 128;
    default:
        return 0;
    }
}

// The size is for tightly packed rows, without any pitch padding. The product is 32-bit, so the
// dimensions must keep it below 4 GB.
uint32_t GetSurfaceSize(uint32_t width, D3DFORMAT format, uint32_t height)
{
    if (IsCompressed(format)) {
        // Whole blocks: a 6x6 level still takes 2x2 blocks.
        const uint32_t across = width < 4 ? 1 : (width + 3) / 4;
        const uint32_t down = height < 4 ? 1 : (height + 3) / 4;
        // DXT1 blocks take 8 bytes and the others 16, so a 6x6 level needs 32 or 64 bytes. A side
        // of 0 still counts as one block, whereas plain formats then give 0.
        return across * down * (format == kDXT1 ? 8 : 16);
    }
    const uint32_t bytes = BytesPerTexel(format);
    if (bytes == 0) {
        corDebugPrintf("Unsupported texture format: %d\n", int(format));
        Unimplemented();
        return 0;
    }
    return width * height * bytes;
}

// Counts depth bits only, so D24S8 gives 24 without its stencil; formats that are not listed give
// 0.
uint32_t GetDepthBits(D3DFORMAT format)
{
    switch (format) {
    case D3DFMT_D32:
        return 32;
    case D3DFMT_D15S1:
        return 15;
    case D3DFMT_D24S8: case D3DFMT_D24X8: case D3DFMT_D24X4S4:
        return 24;
    case D3DFMT_D16:
        return 16;
    default:
        return 0;
    }
}

bool IsCompressed(D3DFORMAT format)
{
    return format == kDXT1 || format == kDXT2 || format == kDXT3 || format == kDXT4 || format == kDXT5;
}

// Narrows by dropping low bits, without rounding. For R5G6B5, 0xFF336699 gives red 6, green 25 and
// blue 19, packed as 0x3333. An unlisted format returns false and leaves the output untouched.
bool PackColor(D3DFORMAT format, void* out, uint32_t argb)
{
    const uint32_t a = argb >> 24, r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    uint16_t texel16;
    switch (format) {
    case D3DFMT_A8R8G8B8:
        std::memcpy(out, &argb, 4);
        return true;
    case D3DFMT_X8R8G8B8: {
        const uint32_t opaque = argb | 0xFF000000u;
        std::memcpy(out, &opaque, 4);
        return true;
    }
    case D3DFMT_R5G6B5:
        texel16 = uint16_t((r >> 3) << 11 | (g >> 2) << 5 | b >> 3);
        break;
    case D3DFMT_A1R5G5B5:
        // The single alpha bit is set for any alpha other than 0, so even alpha 1 comes back from
        // UnpackColor as 255.
        texel16 = uint16_t((a ? 0x8000 : 0) | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3);
        break;
    case D3DFMT_A4R4G4B4:
        texel16 = uint16_t((a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4);
        break;
    default:
        Unimplemented();
        return false;
    }
    std::memcpy(out, &texel16, 2);
    return true;
}

// Formats without alpha come back opaque. The R5G6B5 texel 0x3333 gives 0xFF31659C, so bits lost
// in packing are not restored. An unlisted format reports an error and yields 0, which is also a
// valid transparent black; the output pointer may be null.
uint32_t UnpackColor(D3DFORMAT format, const void* texel, uint32_t* out)
{
    const auto* p = static_cast<const uint8_t*>(texel);
    uint32_t color = 0;
    switch (format) {
    case D3DFMT_A8R8G8B8:
        std::memcpy(&color, p, 4);
        break;
    case D3DFMT_X8R8G8B8:
        std::memcpy(&color, p, 4);
        color |= 0xFF000000u;
        break;
    case D3DFMT_R5G6B5: {
        const uint32_t t = Read16(p);
        color = 0xFF000000u | Widen5(t >> 11) << 16 | Widen6((t >> 5) & 0x3F) << 8 | Widen5(t & 0x1F);
        break;
    }
    case D3DFMT_A1R5G5B5: {
        const uint32_t t = Read16(p);
        color = ((t & 0x8000) ? 0xFF000000u : 0) | Widen5((t >> 10) & 0x1F) << 16 | Widen5((t >> 5) & 0x1F) << 8 |
                Widen5(t & 0x1F);
        break;
    }
    case D3DFMT_A4R4G4B4: {
        const uint32_t t = Read16(p);
        color = Widen4(t >> 12) << 24 | Widen4((t >> 8) & 0xF) << 16 | Widen4((t >> 4) & 0xF) << 8 | Widen4(t & 0xF);
        break;
    }
    default:
        Unimplemented();
        break;
    }
    if (out)
        *out = color;
    return color;
}

bool ConvertPixel(D3DFORMAT sourceFormat, const void* source, D3DFORMAT targetFormat, void* target)
{
    const uint32_t sourceBits = GetBitsPerPixel(sourceFormat), targetBits = GetBitsPerPixel(targetFormat);
    // Only the widths are tested here, before anything is written. R8G8B8 with its 24 bits is
    // refused, and true says no more than that both widths were 16 or 32.
    if ((sourceBits != 16 && sourceBits != 32) || (targetBits != 16 && targetBits != 32))
        return false;
    uint32_t argb = 0;
    UnpackColor(sourceFormat, source, &argb);
    PackColor(targetFormat, target, argb);
    return true;
}

// Decodes one texel without expanding its whole block. The pitch is the byte distance between rows
// of blocks, not rows of texels: for x = 5, y = 6 in DXT5 the block starts at pitch + 16, and the
// texel is column 1, row 2 within it. DXT2 and DXT4 are read like DXT3 and DXT5, so colour
// premultiplied by alpha is returned that way.
uint32_t DecodeBlockTexel(int x, int y, const void* bits, int pitch, uint32_t* out, D3DFORMAT format)
{
    const bool dxt1 = format == kDXT1;
    const auto* block = static_cast<const uint8_t*>(bits) + ptrdiff_t(pitch) * (y >> 2) + (x >> 2) * (dxt1 ? 8 : 16);
    const uint8_t* colorPart = dxt1 ? block : block + 8;
    const int column = x & 3, row = y & 3;

    uint32_t alpha = 255;
    if (format == kDXT2 || format == kDXT3) {
        // Explicit alpha has one 16-bit word for each row and four bits for each texel, the
        // leftmost in the lowest bits; a stored 8 widens to 0x88.
        const uint32_t word = Read16(block + 2 * row);
        alpha = Widen4((word >> (4 * column)) & 0xF);
    } else if (format == kDXT4 || format == kDXT5) {
        const uint32_t a0 = block[0], a1 = block[1];
        // Rows 0-1 in bytes 2-4, rows 2-3 in bytes 5-7, three bits a texel.
        const uint8_t* half = block + (row < 2 ? 2 : 5);
        const uint32_t indices = uint32_t(half[0]) | uint32_t(half[1]) << 8 | uint32_t(half[2]) << 16;
        // Two rows share the 24 bits, so the odd row starts 12 bits up: column 1 of row 3 is at
        // bit 3 * 5 = 15.
        const uint32_t i = (indices >> (3 * (column + 4 * (row & 1)))) & 7;
        // The order of the end points selects the scale. With a0 = 200 and a1 = 100 there are six
        // steps between, and index 2 gives (1200 + 100 + 3) / 7 = 186. With a0 = 100 and a1 = 200
        // there are four, index 2 gives (400 + 200 + 2) / 5 = 120, and indices 6 and 7 mean 0 and
        // 255. The added 3 and 2 round to nearest.
        if (i == 0)
            alpha = a0;
        else if (i == 1)
            alpha = a1;
        else if (a0 > a1)
            alpha = ((8 - i) * a0 + (i - 1) * a1 + 3) / 7;
        else if (i <= 5)
            alpha = ((6 - i) * a0 + (i - 1) * a1 + 2) / 5;
        else
            alpha = i == 6 ? 0 : 255;
    }

    const uint32_t c0 = Read16(colorPart), c1 = Read16(colorPart + 2);
    const uint32_t word = Read16(colorPart + (row < 2 ? 4 : 6));
    const uint32_t index = (word >> (2 * (column + 4 * (row & 1)))) & 3;
    const uint32_t e0[3] = {Widen5(c0 >> 11), Widen6((c0 >> 5) & 0x3F), Widen5(c0 & 0x1F)};
    const uint32_t e1[3] = {Widen5(c1 >> 11), Widen6((c1 >> 5) & 0x3F), Widen5(c1 & 0x1F)};
    uint32_t rgb[3];
    // The raw 16-bit end points are compared, not the widened channels. Only DXT1 with c0 <= c1
    // uses the halfway colour and black; the other cases mix in thirds. Each term is truncated on
    // its own, so two equal channels of 101 mix to 67 + 33 = 100.
    for (int c = 0; c < 3; ++c) {
        if (index == 0)
            rgb[c] = e0[c];
        else if (index == 1)
            rgb[c] = e1[c];
        else if (c0 > c1 || !dxt1)
            rgb[c] = index == 2 ? 2 * e0[c] / 3 + e1[c] / 3 : e0[c] / 3 + 2 * e1[c] / 3;
        else
            rgb[c] = index == 2 ? e0[c] / 2 + e1[c] / 2 : 0;
    }
    // The fourth entry of DXT1's three-colour mode is transparent as well as black. The other
    // formats keep the alpha decoded above.
    if (dxt1 && c0 <= c1 && index == 3)
        alpha = 0;
    const uint32_t color = alpha << 24 | rgb[0] << 16 | rgb[1] << 8 | rgb[2];
    if (out)
        *out = color;
    return color;
}

bool IsPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// The result is strictly greater than the input: 5 gives 8, but 8 gives 16. Zero gives 1, and from
// 0x80000000 upwards the result is 0 because the next power does not fit in 32 bits.
uint32_t NextPowerOfTwo(uint32_t value)
{
    if (value == 0)
        return 1;
    int high = 31;
    // Ends at the highest set bit; the early return for 0 is what guarantees there is one.
    while (!(value >> high))
        --high;
    return high == 31 ? 0 : 2u << high;
}

} // namespace effSurfaceFormat
