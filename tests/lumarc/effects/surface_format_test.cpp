// Surface formats: sizes (DXT levels in whole blocks), bit counts, colour
// packing and the S3TC texel decoder, against values worked out by hand.
#include "support/effects_fixture.h"

#include "compat/win32/debugoutput.h"
#include "lumarc/graphics/Effects/effSurfaceFormat.h"

#include <cstring>

namespace {

using namespace effSurfaceFormat;

constexpr D3DFORMAT kDXT1 = D3DFORMAT(MAKEFOURCC('D', 'X', 'T', '1'));
constexpr D3DFORMAT kDXT3 = D3DFORMAT(MAKEFOURCC('D', 'X', 'T', '3'));
constexpr D3DFORMAT kDXT5 = D3DFORMAT(MAKEFOURCC('D', 'X', 'T', '5'));

void CollectDebug(const char* text, void* user) { *static_cast<std::string*>(user) += text; }

TEST(SurfaceFormat, SizesBitsAndDepthBits)
{
    // The fields follow the argument order of GetSurfaceSize, with the format between width and
    // height.
    struct Case {
        uint32_t w;
        D3DFORMAT f;
        uint32_t h;
        uint32_t bytes;
    } cases[] = {
        {256, D3DFMT_A8R8G8B8, 256, 262144},
        {64, D3DFMT_D24S8, 64, 12288},         // three bytes a texel
        {3, D3DFMT_R8G8B8, 3, 27},
        {4, D3DFMT_A32B32G32R32F, 2, 128},
        {8, D3DFMT_L8, 2, 16},
        {2, kDXT1, 2, 8},                      // one block at least
        {256, kDXT5, 128, 32768},              // 64 x 32 blocks of 16 bytes
        {6, kDXT1, 6, 32},                     // 2 x 2 blocks: the partial ones count
        {12, kDXT3, 12, 144},                  // 3 x 3 blocks
        {5, kDXT5, 1, 32},                     // 2 x 1 blocks
    };
    // Uncompressed sizes are plain products without row padding: 3 x 3 texels of three bytes give
    // 27, not 36. Compressed sides round up to blocks of four, so 6 texels need (6 + 3) / 4 = 2
    // blocks.
    for (const Case& c : cases)
        EXPECT_EQ(GetSurfaceSize(c.w, c.f, c.h), c.bytes) << c.w << "x" << c.h << " format " << c.f;

    efftest::Reports reports;
    std::string debug;
    DebugOutputSink old = SetDebugOutputSink(CollectDebug, &debug);
    // An unsupported format gives size 0 and leaves two traces, a debug line with the format's
    // number and one report.
    EXPECT_EQ(GetSurfaceSize(16, D3DFMT_X1R5G5B5, 16), 0u);
    SetDebugOutputSink(old, nullptr);
    EXPECT_NE(debug.find("Unsupported texture format: 24\n"), std::string::npos) << debug;
    EXPECT_EQ(reports.Count("Unimplemented code reached"), 1);

    // Colour formats answer only in bits and depth formats only in depth, where stencil bits are
    // not counted. Compressed formats and the unsupported X1R5G5B5 give 0 for both.
    struct Bits {
        D3DFORMAT f;
        uint32_t bits, depth;
        bool compressed;
    } bits[] = {
        {D3DFMT_R8G8B8, 24, 0, false},   {D3DFMT_A2R10G10B10, 32, 0, false}, {D3DFMT_A8L8, 16, 0, false},
        {D3DFMT_A8, 8, 0, false},        {D3DFMT_G32R32F, 64, 0, false},     {D3DFMT_A32B32G32R32F, 128, 0, false},
        {kDXT1, 0, 0, true},             {kDXT5, 0, 0, true},                {D3DFMT_D32, 0, 32, false},
        {D3DFMT_D15S1, 0, 15, false},    {D3DFMT_D24X4S4, 0, 24, false},     {D3DFMT_D16, 0, 16, false},
        {D3DFMT_X1R5G5B5, 0, 0, false},
    };
    for (const Bits& b : bits) {
        EXPECT_EQ(GetBitsPerPixel(b.f), b.bits) << b.f;
        EXPECT_EQ(GetDepthBits(b.f), b.depth) << b.f;
        EXPECT_EQ(IsCompressed(b.f), b.compressed) << b.f;
    }

    EXPECT_EQ(NextPowerOfTwo(300), 512u);
    EXPECT_EQ(NextPowerOfTwo(0), 1u);
    // The result is strictly greater than the argument, so callers that want to keep an exact
    // power have to test IsPowerOfTwo first.
    EXPECT_EQ(NextPowerOfTwo(256), 512u) << "a power of two doubles";
    EXPECT_FALSE(IsPowerOfTwo(0));
    EXPECT_TRUE(IsPowerOfTwo(256));
    EXPECT_FALSE(IsPowerOfTwo(300));
}

TEST(SurfaceFormat, PackAndUnpack)
{
    struct Case {
        D3DFORMAT f;
        uint32_t color;
        uint32_t texel;
        uint32_t back; // the texel unpacked again
    } cases[] = {
        {D3DFMT_R5G6B5, 0xFFFF8040, 0xFC08, 0xFFFF8242},
        {D3DFMT_A1R5G5B5, 0x01FF0000, 0xFC00, 0xFFFF0000},
        {D3DFMT_A1R5G5B5, 0x00FF0000, 0x7C00, 0x00FF0000},
        {D3DFMT_A4R4G4B4, 0x80FF4010, 0x8F41, 0x88FF4411},
        {D3DFMT_X8R8G8B8, 0x12345678, 0xFF345678, 0xFF345678},
        {D3DFMT_A8R8G8B8, 0x12345678, 0x12345678, 0x12345678},
    };
    // For R5G6B5, 0xFFFF8040 keeps red 31, green 0x80 >> 2 = 32 and blue 0x40 >> 3 = 8, which
    // makes 0xFC08. Unpacking widens green 32 to 0x82 and blue 8 to 0x42, so the trip loses low
    // bits. In A1R5G5B5 an alpha of 1 already sets the bit, and X8R8G8B8 always comes back opaque.
    for (const Case& c : cases) {
        // Sixteen-bit formats fill only the low half on a little-endian machine, so the zero start
        // is what lets the whole value be compared.
        uint32_t texel = 0;
        EXPECT_TRUE(PackColor(c.f, &texel, c.color));
        EXPECT_EQ(texel, c.texel) << std::hex << c.color << " format " << std::dec << c.f;
        uint32_t out = 0;
        // The colour is both returned and stored through the pointer. The null passed further down
        // shows that the pointer is optional.
        EXPECT_EQ(UnpackColor(c.f, &texel, &out), c.back);
        EXPECT_EQ(out, c.back);
    }

    efftest::Reports reports;
    uint32_t untouched = 0xDEADBEEF;
    EXPECT_FALSE(PackColor(D3DFMT_L8, &untouched, 0xFFFFFFFF));
    EXPECT_EQ(untouched, 0xDEADBEEFu) << "nothing written for an unsupported format";
    EXPECT_EQ(UnpackColor(D3DFMT_L8, &untouched, nullptr), 0u);
    EXPECT_EQ(reports.Count("Unimplemented code reached"), 2);

    uint16_t source = 0xFC08;
    uint32_t target = 0;
    // This is the first table row's round trip in one call: 0xFC08 unpacks to 0xFFFF8242, which
    // A8R8G8B8 stores unchanged.
    EXPECT_TRUE(ConvertPixel(D3DFMT_R5G6B5, &source, D3DFMT_A8R8G8B8, &target));
    EXPECT_EQ(target, 0xFFFF8242u);
    target = 7;
    // A source format that cannot be unpacked makes the conversion fail and leaves the target as
    // it was.
    EXPECT_FALSE(ConvertPixel(D3DFMT_L8, &source, D3DFMT_A8R8G8B8, &target));
    EXPECT_EQ(target, 7u);
}

// One 4x4 block: colour endpoints and the 2-bit indices of its first row.
struct ColorBlock {
    // The endpoints are R5G6B5 values, and their order matters: in DXT1, c0 > c1 selects four
    // colours, otherwise three plus transparent black.
    uint16_t c0, c1;
    uint8_t indexRow[4];
};

void PutColorBlock(uint8_t* at, const ColorBlock& b)
{
    std::memcpy(at, &b.c0, 2);
    std::memcpy(at + 2, &b.c1, 2);
    // The leftmost texel sits in the lowest two bits, so {2, 3, 0, 1} becomes 2 + 12 + 0 + 64 =
    // 0x4E. Rows 1 to 3 are not written and keep the caller's bytes.
    at[4] = uint8_t(b.indexRow[0] | b.indexRow[1] << 2 | b.indexRow[2] << 4 | b.indexRow[3] << 6);
}

TEST(SurfaceFormat, DecodesBlockTexels)
{
    struct Case {
        ColorBlock block;
        uint32_t expected[4]; // texels (0..3, 0)
    } cases[] = {
        // Three-colour mode: halfway, then transparent black.
        {{0x0000, 0xFFFF, {2, 3, 0, 1}}, {0xFF7F7F7F, 0x00000000, 0xFF000000, 0xFFFFFFFF}},
        // Four-colour mode: thirds.
        {{0xFFFF, 0x0000, {2, 3, 0, 1}}, {0xFFAAAAAA, 0xFF555555, 0xFFFFFFFF, 0xFF000000}},
    };
    // Indices 0 and 1 pick the endpoints themselves. Index 2 gives 255 / 2 = 0x7F in the first
    // case and 2 * 255 / 3 = 0xAA in the second, where index 3 gives 0x55.
    for (const Case& c : cases) {
        uint8_t block[8] = {};
        PutColorBlock(block, c.block);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(DecodeBlockTexel(x, 0, block, 8, nullptr, kDXT1), c.expected[x]) << "texel " << x;
    }

    // A 8x8 DXT1 surface (two blocks a row): only block (1, 1) is white.
    uint8_t surface[32] = {};
    // The pitch counts bytes per row of blocks, here 2 * 8 = 16, so block (1, 1) starts at 16 + 8.
    PutColorBlock(surface + 16 + 8, {0xFFFF, 0xFFFF, {0, 0, 0, 0}});
    EXPECT_EQ(DecodeBlockTexel(5, 4, surface, 16, nullptr, kDXT1), 0xFFFFFFFFu);
    // Texel (3, 4) falls in block (0, 1), which is all zero: index 0 of a black endpoint, still
    // opaque.
    EXPECT_EQ(DecodeBlockTexel(3, 4, surface, 16, nullptr, kDXT1), 0xFF000000u);

    // DXT5 alpha: texel (0, 2) takes index 2 of the second half of the indices.
    uint8_t dxt5[16] = {255, 0, 0, 0, 0, 2, 0, 0};
    // Texel (0, 2) is number 8, so its three bits start at bit 24 of the indices, in byte 2 + 3 =
    // 5. As 255 > 0 the eight-step ramp applies, and index 2 gives 1533 / 7 = 219.
    EXPECT_EQ(DecodeBlockTexel(0, 2, dxt5, 16, nullptr, kDXT5) >> 24, (6u * 255 + 3) / 7);
    // With the first alpha not above the second, only four steps are interpolated and indices 6
    // and 7 mean 0 and 255. The index of texel 2 straddles two bytes: its low bits are here and
    // its top bit is in the next, zero byte.
    const uint8_t fiveStep[16] = {0, 255, 6 | 7 << 3 | 2 << 6};
    EXPECT_EQ(DecodeBlockTexel(0, 0, fiveStep, 16, nullptr, kDXT5) >> 24, 0u);   // index 6
    EXPECT_EQ(DecodeBlockTexel(1, 0, fiveStep, 16, nullptr, kDXT5) >> 24, 255u); // index 7
    EXPECT_EQ(DecodeBlockTexel(2, 0, fiveStep, 16, nullptr, kDXT5) >> 24, 51u);  // (255 + 2) / 5
    // DXT3: four bits a texel, row 1 column 2.
    uint8_t dxt3[16] = {0, 0, 0x00, 0x09};
    // Each row takes two bytes, so row 1 starts at byte 2 and column 2 is the low half of byte 3.
    // The value 9 widens to 9 * 17 = 0x99.
    EXPECT_EQ(DecodeBlockTexel(2, 1, dxt3, 16, nullptr, kDXT3) >> 24, 0x99u);
}

} // namespace
