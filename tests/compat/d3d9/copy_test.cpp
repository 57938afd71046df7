// Surface copies between the formats the engine copies between: every value
// of the 16-bit formats, the 32-bit formats' channels, floats clamped into
// 8 bits, stretches, depth, odd sizes and rectangles at the surface's edge,
// on one raster thread and on eight. The expected pixels come from the
// formats' definitions: an n-bit channel is v / (2^n - 1), a float is
// clamped to 0..1 (NaN to 0), and a value is stored as the nearest one of
// the destination (halves up).
#include "tests/compat/d3d9/d3d9_fixture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>

namespace d3d9test {
namespace {

// Channels of a colour as exact fractions of one.
struct Rgba {
    double r, g, b, a;
};

double Channel(uint32_t v, unsigned bits) { return double(v) / double((1u << bits) - 1); }
uint32_t Store(double f, unsigned bits) {
    if (!(f > 0)) return 0; // NaN and below zero
    if (f > 1) f = 1;
    return uint32_t(std::floor(f * double((1u << bits) - 1) + 0.5));
}

// The channel layouts, from the formats' tables: bits from the top to the bottom.
Rgba Decode(D3DFORMAT f, const uint8_t* p) {
    uint32_t v = 0;
    std::memcpy(&v, p, f == D3DFMT_R5G6B5 || f == D3DFMT_X1R5G5B5 || f == D3DFMT_A1R5G5B5 || f == D3DFMT_A4R4G4B4 ||
                               f == D3DFMT_X4R4G4B4
                           ? 2
                           : 4);
    switch (f) {
    case D3DFMT_A8R8G8B8: return {Channel(v >> 16 & 255, 8), Channel(v >> 8 & 255, 8), Channel(v & 255, 8), Channel(v >> 24, 8)};
    case D3DFMT_X8R8G8B8: return {Channel(v >> 16 & 255, 8), Channel(v >> 8 & 255, 8), Channel(v & 255, 8), 1};
    case D3DFMT_A8B8G8R8: return {Channel(v & 255, 8), Channel(v >> 8 & 255, 8), Channel(v >> 16 & 255, 8), Channel(v >> 24, 8)};
    case D3DFMT_X8B8G8R8: return {Channel(v & 255, 8), Channel(v >> 8 & 255, 8), Channel(v >> 16 & 255, 8), 1};
    case D3DFMT_R5G6B5: return {Channel(v >> 11, 5), Channel(v >> 5 & 63, 6), Channel(v & 31, 5), 1};
    case D3DFMT_X1R5G5B5: return {Channel(v >> 10 & 31, 5), Channel(v >> 5 & 31, 5), Channel(v & 31, 5), 1};
    case D3DFMT_A1R5G5B5: return {Channel(v >> 10 & 31, 5), Channel(v >> 5 & 31, 5), Channel(v & 31, 5), double(v >> 15)};
    case D3DFMT_A4R4G4B4: return {Channel(v >> 8 & 15, 4), Channel(v >> 4 & 15, 4), Channel(v & 15, 4), Channel(v >> 12, 4)};
    case D3DFMT_X4R4G4B4: return {Channel(v >> 8 & 15, 4), Channel(v >> 4 & 15, 4), Channel(v & 15, 4), 1};
    default: ADD_FAILURE() << "no layout for format " << f; return {};
    }
}

// The stored bytes of a colour (little-endian value).
uint32_t Encode(D3DFORMAT f, const Rgba& c) {
    switch (f) {
    case D3DFMT_A8R8G8B8: return Store(c.a, 8) << 24 | Store(c.r, 8) << 16 | Store(c.g, 8) << 8 | Store(c.b, 8);
    case D3DFMT_X8R8G8B8: return 0xFFu << 24 | Store(c.r, 8) << 16 | Store(c.g, 8) << 8 | Store(c.b, 8);
    case D3DFMT_A8B8G8R8: return Store(c.a, 8) << 24 | Store(c.b, 8) << 16 | Store(c.g, 8) << 8 | Store(c.r, 8);
    case D3DFMT_X8B8G8R8: return 0xFFu << 24 | Store(c.b, 8) << 16 | Store(c.g, 8) << 8 | Store(c.r, 8);
    case D3DFMT_R5G6B5: return Store(c.r, 5) << 11 | Store(c.g, 6) << 5 | Store(c.b, 5);
    // One alpha bit: set from one half up.
    case D3DFMT_X1R5G5B5: return 1u << 15 | Store(c.r, 5) << 10 | Store(c.g, 5) << 5 | Store(c.b, 5);
    case D3DFMT_A1R5G5B5: return (c.a >= 0.5 ? 1u : 0u) << 15 | Store(c.r, 5) << 10 | Store(c.g, 5) << 5 | Store(c.b, 5);
    case D3DFMT_A4R4G4B4: return Store(c.a, 4) << 12 | Store(c.r, 4) << 8 | Store(c.g, 4) << 4 | Store(c.b, 4);
    case D3DFMT_X4R4G4B4: return 15u << 12 | Store(c.r, 4) << 8 | Store(c.g, 4) << 4 | Store(c.b, 4);
    default: ADD_FAILURE() << "no layout for format " << f; return 0;
    }
}

unsigned BytesOf(D3DFORMAT f) {
    switch (f) {
    case D3DFMT_R5G6B5: case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5: case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4:
    case D3DFMT_R16F:
        return 2;
    case D3DFMT_A16B16G16R16F: return 8;
    case D3DFMT_A32B32G32R32F: return 16;
    default: return 4;
    }
}

const D3DFORMAT k32[] = {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8};
const D3DFORMAT k16[] = {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_X4R4G4B4};

class CopyTest : public DeviceTest {
protected:
    IDirect3DSurface9* Make(UINT w, UINT h, D3DFORMAT f) {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(dev->CreateOffscreenPlainSurface(w, h, f, D3DPOOL_DEFAULT, &s, nullptr), D3D_OK);
        return s;
    }
    // Rows of w * bytes each, in and out.
    void Write(IDirect3DSurface9* s, const std::vector<uint8_t>& bytes) {
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        const size_t row = bytes.size() / d.Height;
        D3DLOCKED_RECT lr;
        ASSERT_EQ(s->LockRect(&lr, nullptr, 0), D3D_OK);
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, &bytes[y * row], row);
        s->UnlockRect();
    }
    std::vector<uint8_t> Bytes(IDirect3DSurface9* s) {
        D3DSURFACE_DESC d;
        s->GetDesc(&d);
        const size_t row = size_t(d.Width) * BytesOf(d.Format);
        std::vector<uint8_t> out(row * d.Height);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(s->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[y * row], static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch, row);
        s->UnlockRect();
        return out;
    }
    // The whole of a source of these bytes copied into a new surface of `to`.
    std::vector<uint8_t> Copy(D3DFORMAT from, D3DFORMAT to, UINT w, UINT h, const std::vector<uint8_t>& bytes,
                              UINT dw = 0, UINT dh = 0, D3DTEXTUREFILTERTYPE filter = D3DTEXF_NONE) {
        IDirect3DSurface9* a = Make(w, h, from);
        IDirect3DSurface9* b = Make(dw ? dw : w, dh ? dh : h, to);
        std::vector<uint8_t> out;
        if (a && b) {
            Write(a, bytes);
            EXPECT_EQ(dev->StretchRect(a, nullptr, b, nullptr, filter), D3D_OK);
            out = Bytes(b);
        }
        if (a) a->Release();
        if (b) b->Release();
        return out;
    }
    static uint32_t At(const std::vector<uint8_t>& bytes, size_t i, unsigned size) {
        uint32_t v = 0;
        std::memcpy(&v, &bytes[i * size], size);
        return v;
    }
};

// Every value of each 16-bit format into each 32-bit format, and from the
// 32-bit formats back: a round trip gives the stored value again (its
// unused bits set as an opaque format stores them).
TEST_F(CopyTest, SixteenBitFormatsEveryValueBothWays) {
    std::vector<uint8_t> all(65536 * 2);
    for (uint32_t v = 0; v < 65536; ++v) std::memcpy(&all[2 * v], &v, 2);
    for (D3DFORMAT from : k16)
        for (D3DFORMAT to : k32) {
            SCOPED_TRACE(testing::Message() << "format " << from << " into " << to);
            const std::vector<uint8_t> out = Copy(from, to, 256, 256, all);
            ASSERT_EQ(out.size(), all.size() * 2);
            int wrong = 0;
            for (uint32_t v = 0; v < 65536 && wrong < 5; ++v)
                if (At(out, v, 4) != Encode(to, Decode(from, &all[2 * v]))) {
                    ADD_FAILURE() << "value " << std::hex << v << ": " << At(out, v, 4) << " not "
                                  << Encode(to, Decode(from, &all[2 * v]));
                    ++wrong;
                }
            const std::vector<uint8_t> back = Copy(to, from, 256, 256, out);
            for (uint32_t v = 0; v < 65536 && wrong < 10; ++v) {
                // Formats without alpha store an opaque pixel; the alpha of a
                // 32-bit format without it comes back opaque too.
                const uint32_t expect = Encode(from, Decode(from, &all[2 * v]));
                const uint32_t kept =
                    (to == D3DFMT_X8R8G8B8 || to == D3DFMT_X8B8G8R8) ? Encode(from, {Decode(from, &all[2 * v]).r,
                                                                                     Decode(from, &all[2 * v]).g,
                                                                                     Decode(from, &all[2 * v]).b, 1})
                                                                      : expect;
                if (At(back, v, 2) != kept) {
                    ADD_FAILURE() << "round trip of " << std::hex << v << ": " << At(back, v, 2) << " not " << kept;
                    ++wrong;
                }
            }
        }
}

// 32-bit sources whose channels take every value (red the column, green the
// row, blue and alpha mixed from both) into every other format.
TEST_F(CopyTest, ThirtyTwoBitFormatsEveryChannelValue) {
    std::vector<uint8_t> src(256 * 256 * 4);
    for (uint32_t y = 0; y < 256; ++y)
        for (uint32_t x = 0; x < 256; ++x) {
            const uint32_t v = ((x + 5 * y) & 255) << 24 | x << 16 | y << 8 | ((7 * x + 3 * y) & 255);
            std::memcpy(&src[4 * (y * 256 + x)], &v, 4);
        }
    std::vector<D3DFORMAT> into(std::begin(k32), std::end(k32));
    into.insert(into.end(), std::begin(k16), std::end(k16));
    for (D3DFORMAT from : k32)
        for (D3DFORMAT to : into) {
            if (to == from) continue;
            SCOPED_TRACE(testing::Message() << "format " << from << " into " << to);
            const std::vector<uint8_t> out = Copy(from, to, 256, 256, src);
            ASSERT_EQ(out.size(), size_t(65536) * BytesOf(to));
            int wrong = 0;
            for (size_t i = 0; i < 65536 && wrong < 5; ++i)
                if (At(out, i, BytesOf(to)) != Encode(to, Decode(from, &src[4 * i]))) {
                    ADD_FAILURE() << "pixel " << i << ": " << std::hex << At(out, i, BytesOf(to)) << " not "
                                  << Encode(to, Decode(from, &src[4 * i]));
                    ++wrong;
                }
        }
}

// Floats into 8-bit channels: clamped to 0..1, NaN to zero, nearest value;
// 8-bit channels into floats: the float nearest v / 255.
TEST_F(CopyTest, FloatFormatsClampIntoEightBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Row {
        float value;
        uint32_t stored; // as an 8-bit channel
    };
    // 0.25 * 255 = 63.75, 0.6 * 255 = 153, 0.95 * 255 = 242.25.
    const Row rows[] = {{-1.0f, 0}, {0.0f, 0}, {0.25f, 64}, {0.6f, 153}, {0.95f, 242}, {1.0f, 255},
                        {1.5f, 255}, {inf, 255}, {-inf, 0},  {nan, 0}};
    const size_t n = std::size(rows);
    // A32B32G32R32F: red, green, blue, alpha floats. Each row's value in one
    // channel, the others fixed at 0.2 (51) and 1 (255).
    std::vector<uint8_t> src(n * 16);
    for (size_t i = 0; i < n; ++i) {
        const float px[4] = {rows[i].value, 0.2f, 1.0f, rows[i].value};
        std::memcpy(&src[16 * i], px, 16);
    }
    for (D3DFORMAT to : k32) {
        SCOPED_TRACE(testing::Message() << "into " << to);
        const std::vector<uint8_t> out = Copy(D3DFMT_A32B32G32R32F, to, UINT(n), 1, src);
        ASSERT_EQ(out.size(), n * 4);
        for (size_t i = 0; i < n; ++i) {
            const bool bgr = to == D3DFMT_A8B8G8R8 || to == D3DFMT_X8B8G8R8;
            const bool opaque = to == D3DFMT_X8R8G8B8 || to == D3DFMT_X8B8G8R8;
            const uint32_t r = rows[i].stored, g = 51, b = 255, a = opaque ? 255 : rows[i].stored;
            EXPECT_EQ(At(out, i, 4), bgr ? (a << 24 | b << 16 | g << 8 | r) : (a << 24 | r << 16 | g << 8 | b))
                << "value " << rows[i].value;
        }
    }
    // Half floats (A16B16G16R16F): 0x3400 is 0.25, 0x3C00 one, 0x4000 two,
    // 0xC000 minus two, 0x7C00 infinity, 0x7E00 NaN, 0x3266 is 0.19995 (51).
    const uint16_t halves[][4] = {{0x3400, 0x3C00, 0x4000, 0xC000}, {0x7C00, 0x7E00, 0x3266, 0x0000}};
    std::vector<uint8_t> hsrc(sizeof halves);
    std::memcpy(hsrc.data(), halves, sizeof halves);
    const std::vector<uint8_t> hout = Copy(D3DFMT_A16B16G16R16F, D3DFMT_A8R8G8B8, 2, 1, hsrc);
    ASSERT_EQ(hout.size(), 8u);
    EXPECT_EQ(At(hout, 0, 4), 0x0040FFFFu);
    EXPECT_EQ(At(hout, 1, 4), 0x00FF0033u);
    // R32F: green, blue and alpha are one.
    const float reds[3] = {0.25f, nan, 7.0f};
    std::vector<uint8_t> rsrc(sizeof reds);
    std::memcpy(rsrc.data(), reds, sizeof reds);
    const std::vector<uint8_t> rout = Copy(D3DFMT_R32F, D3DFMT_A8R8G8B8, 3, 1, rsrc);
    ASSERT_EQ(rout.size(), 12u);
    EXPECT_EQ(At(rout, 0, 4), 0xFF40FFFFu);
    EXPECT_EQ(At(rout, 1, 4), 0xFF00FFFFu);
    EXPECT_EQ(At(rout, 2, 4), 0xFFFFFFFFu);
    // And back: every 8-bit value as the float nearest v / 255.
    std::vector<uint8_t> bytes(256 * 4);
    for (uint32_t v = 0; v < 256; ++v) {
        const uint32_t px = v << 24 | v << 16 | (255 - v) << 8 | (v ^ 0x5A);
        std::memcpy(&bytes[4 * v], &px, 4);
    }
    const std::vector<uint8_t> floats = Copy(D3DFMT_A8R8G8B8, D3DFMT_A32B32G32R32F, 256, 1, bytes);
    ASSERT_EQ(floats.size(), 256u * 16);
    for (uint32_t v = 0; v < 256; ++v) {
        float px[4];
        std::memcpy(px, &floats[16 * v], 16);
        EXPECT_EQ(px[0], float(double(v) / 255.0)) << v;
        EXPECT_EQ(px[1], float(double(255 - v) / 255.0)) << v;
        EXPECT_EQ(px[2], float(double(v ^ 0x5A) / 255.0)) << v;
        EXPECT_EQ(px[3], float(double(v) / 255.0)) << v;
    }
}

// Point and linear stretches sample at the destination pixels' centres
// mapped into the source: 2 source pixels over 4 sit at -0.25, 0.25, 0.75
// and 1.25, so linear gives the first, 3/4 + 1/4, 1/4 + 3/4 and the last.
TEST_F(CopyTest, StretchesPointAndLinear) {
    const uint32_t two[2] = {0xFF000000u, 0xFFC8FC04u}; // red 0 and 200, green 0 and 252, blue 0 and 4
    std::vector<uint8_t> src(8);
    std::memcpy(src.data(), two, 8);
    const std::vector<uint8_t> linear = Copy(D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 2, 1, src, 4, 1, D3DTEXF_LINEAR);
    ASSERT_EQ(linear.size(), 16u);
    EXPECT_EQ(At(linear, 0, 4), 0xFF000000u);
    EXPECT_EQ(At(linear, 1, 4), 0xFF323F01u); // 50, 63, 1
    EXPECT_EQ(At(linear, 2, 4), 0xFF96BD03u); // 150, 189, 3
    EXPECT_EQ(At(linear, 3, 4), 0xFFC8FC04u);
    // Converting on the way: X8R8G8B8 into A8B8G8R8, the source's top byte not read.
    std::vector<uint8_t> xsrc(8);
    const uint32_t xtwo[2] = {0x12000000u, 0x34C8FC04u};
    std::memcpy(xsrc.data(), xtwo, 8);
    const std::vector<uint8_t> converted = Copy(D3DFMT_X8R8G8B8, D3DFMT_A8B8G8R8, 2, 1, xsrc, 4, 1, D3DTEXF_LINEAR);
    ASSERT_EQ(converted.size(), 16u);
    EXPECT_EQ(At(converted, 1, 4), 0xFF013F32u);
    EXPECT_EQ(At(converted, 2, 4), 0xFF03BD96u);
    // Point: each source pixel of 2 x 2 covers 3 x 3 of 6 x 6 (centres at
    // (x + 0.5) / 3 - 0.5, nearest: 0, 0, 0, 1, 1, 1); from R5G6B5.
    const uint16_t quad[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    std::vector<uint8_t> qsrc(8);
    std::memcpy(qsrc.data(), quad, 8);
    const std::vector<uint8_t> point = Copy(D3DFMT_R5G6B5, D3DFMT_A8R8G8B8, 2, 2, qsrc, 6, 6, D3DTEXF_POINT);
    ASSERT_EQ(point.size(), 36u * 4);
    const uint32_t expect[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
    for (unsigned y = 0; y < 6; ++y)
        for (unsigned x = 0; x < 6; ++x) EXPECT_EQ(At(point, y * 6 + x, 4), expect[(y / 3) * 2 + x / 3]) << x << "," << y;
    // A half float source point-stretched: through floats.
    const uint16_t hq[2][4] = {{0x3C00, 0x0000, 0x0000, 0x3C00}, {0x0000, 0x3400, 0x3C00, 0x3800}};
    std::vector<uint8_t> hsrc(16);
    std::memcpy(hsrc.data(), hq, 16);
    const std::vector<uint8_t> hp = Copy(D3DFMT_A16B16G16R16F, D3DFMT_A8R8G8B8, 2, 1, hsrc, 4, 2, D3DTEXF_POINT);
    ASSERT_EQ(hp.size(), 32u);
    for (unsigned y = 0; y < 2; ++y) {
        EXPECT_EQ(At(hp, y * 4 + 0, 4), 0xFFFF0000u);
        EXPECT_EQ(At(hp, y * 4 + 1, 4), 0xFFFF0000u);
        EXPECT_EQ(At(hp, y * 4 + 2, 4), 0x800040FFu);
        EXPECT_EQ(At(hp, y * 4 + 3, 4), 0x800040FFu);
    }
}

// Every half float into each 32-bit format, with the processor's half
// conversion where it has it and with the portable lanes: the value from
// the half's definition (sign, five exponent bits biased by 15, ten
// mantissa bits; subnormals at 2^-24 a step), clamped, NaN to zero.
TEST_F(CopyTest, EveryHalfIntoEachThirtyTwoBitFormat) {
    auto value = [](uint16_t h) {
        const int e = h >> 10 & 31, m = h & 1023;
        double v = e == 31 ? (m ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity())
                   : e == 0 ? std::ldexp(double(m), -24)
                            : std::ldexp(double(1024 + m), e - 25);
        return (h & 0x8000) ? -v : v;
    };
    const UINT w = 256, h = 64; // four halves a pixel: each of the 65536 once
    std::vector<uint8_t> src(size_t(w) * h * 8);
    for (size_t i = 0; i < 65536; ++i) {
        const uint16_t v = uint16_t(i);
        std::memcpy(&src[2 * i], &v, 2);
    }
    const unsigned before = mvd3d9::PixelLanes();
    for (unsigned lanes : {4u, 16u}) {
        mvd3d9::SetPixelLanes(lanes);
        SCOPED_TRACE(testing::Message() << mvd3d9::PixelLanes() << " pixel lanes");
        for (D3DFORMAT to : k32) {
            SCOPED_TRACE(testing::Message() << "into " << to);
            const std::vector<uint8_t> out = Copy(D3DFMT_A16B16G16R16F, to, w, h, src);
            ASSERT_EQ(out.size(), size_t(w) * h * 4);
            size_t wrong = 0;
            for (size_t p = 0; p < size_t(w) * h; ++p) {
                const Rgba c = {value(uint16_t(4 * p)), value(uint16_t(4 * p + 1)), value(uint16_t(4 * p + 2)),
                                value(uint16_t(4 * p + 3))};
                if (At(out, p, 4) != Encode(to, c) && wrong++ < 4)
                    ADD_FAILURE() << "halves from " << 4 * p << ": " << std::hex << At(out, p, 4) << " for "
                                  << Encode(to, c);
            }
            EXPECT_EQ(wrong, 0u);
        }
    }
    mvd3d9::SetPixelLanes(before);
}

// Every half float into 32-bit floats, with the processor's half conversion
// where it has it and with the portable lanes: the exact value from the
// half's definition, infinities kept, and a NaN's sign and ten mantissa bits
// kept in the float's top ones (a signalling NaN stays signalling).
TEST_F(CopyTest, EveryHalfIntoThirtyTwoBitFloats) {
    auto bits = [](uint16_t h) {
        const uint32_t sign = uint32_t(h & 0x8000) << 16, e = h >> 10 & 31, m = h & 1023;
        if (e == 31) return sign | 0x7F800000u | m << 13;
        const float v = e == 0 ? std::ldexp(float(m), -24) : std::ldexp(float(1024 + m), int(e) - 25);
        uint32_t b;
        std::memcpy(&b, &v, 4);
        return sign | b;
    };
    const UINT w = 256, h = 64;
    std::vector<uint8_t> src(size_t(w) * h * 8);
    for (size_t i = 0; i < 65536; ++i) {
        const uint16_t v = uint16_t(i);
        std::memcpy(&src[2 * i], &v, 2);
    }
    const unsigned before = mvd3d9::PixelLanes();
    for (unsigned lanes : {4u, 16u}) {
        mvd3d9::SetPixelLanes(lanes);
        SCOPED_TRACE(testing::Message() << mvd3d9::PixelLanes() << " pixel lanes");
        const std::vector<uint8_t> out = Copy(D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, w, h, src);
        ASSERT_EQ(out.size(), size_t(w) * h * 16);
        size_t wrong = 0;
        for (size_t i = 0; i < 65536; ++i)
            if (At(out, i, 4) != bits(uint16_t(i)) && wrong++ < 4)
                ADD_FAILURE() << "half " << std::hex << i << ": " << At(out, i, 4) << " for " << bits(uint16_t(i));
        EXPECT_EQ(wrong, 0u);
    }
    mvd3d9::SetPixelLanes(before);
}

// Odd sizes, one and eight raster threads: 1 x 1, a whole 1023 x 767 frame,
// a rectangle reaching the surface's right and bottom edges (what lies
// outside it kept), and a system-memory update at an offset.
TEST_F(CopyTest, OddSizesAndRectanglesOnOneAndEightThreads) {
    auto pattern = [](uint32_t x, uint32_t y) { return (x * 2654435761u) ^ (y * 40503u) ^ (x + y) << 13; };
    const UINT w = 1023, h = 767;
    std::vector<uint8_t> src(size_t(w) * h * 4);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t v = pattern(x, y);
            std::memcpy(&src[4 * (size_t(y) * w + x)], &v, 4);
        }
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " raster threads");
        mvd3d9::SetRasterThreads(dev, threads);
        // 1 x 1 in both directions.
        const uint32_t p = pattern(7, 3);
        std::vector<uint8_t> one(4);
        std::memcpy(one.data(), &p, 4);
        EXPECT_EQ(At(Copy(D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 1, 1, one), 0, 4), p | 0xFF000000u);
        EXPECT_EQ(At(Copy(D3DFMT_A8R8G8B8, D3DFMT_A8B8G8R8, 1, 1, one), 0, 4),
                  (p & 0xFF00FF00u) | (p >> 16 & 255) | (p & 255) << 16);
        // The whole frame, matching and converting.
        const std::vector<uint8_t> same = Copy(D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8, w, h, src);
        EXPECT_TRUE(same == src);
        const std::vector<uint8_t> opaque = Copy(D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, w, h, src);
        ASSERT_EQ(opaque.size(), src.size());
        size_t wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) wrong += At(opaque, size_t(y) * w + x, 4) != (pattern(x, y) | 0xFF000000u);
        EXPECT_EQ(wrong, 0u);
        // Half floats through floats (helpers join such a copy): each
        // channel one of eight halves of known 8-bit value (0.5 is 127.5: up).
        const uint16_t halves[8] = {0x0000, 0x3C00, 0x3800, 0x3400, 0xBC00, 0x7C00, 0x7E00, 0x3266};
        const uint32_t stored[8] = {0, 255, 128, 64, 0, 255, 0, 51};
        std::vector<uint8_t> hsrc(size_t(w) * h * 8);
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                for (uint32_t c = 0; c < 4; ++c)
                    std::memcpy(&hsrc[8 * (size_t(y) * w + x) + 2 * c], &halves[(x * 3 + y * 5 + c) % 8], 2);
        const std::vector<uint8_t> hout = Copy(D3DFMT_A16B16G16R16F, D3DFMT_A8R8G8B8, w, h, hsrc);
        ASSERT_EQ(hout.size(), src.size());
        wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t i = x * 3 + y * 5;
                const uint32_t expect = stored[(i + 3) % 8] << 24 | stored[i % 8] << 16 | stored[(i + 1) % 8] << 8 |
                                        stored[(i + 2) % 8];
                wrong += At(hout, size_t(y) * w + x, 4) != expect;
            }
        EXPECT_EQ(wrong, 0u);
        // From (3, 5) to the edges, into (1, 0) of a surface of the same size
        // cleared to a marker.
        IDirect3DSurface9* a = Make(w, h, D3DFMT_X8R8G8B8);
        IDirect3DSurface9* b = Make(w, h, D3DFMT_A8R8G8B8);
        ASSERT_TRUE(a && b);
        Write(a, src);
        ASSERT_EQ(dev->ColorFill(b, nullptr, 0x11223344u), D3D_OK);
        const RECT sr = {3, 5, LONG(w), LONG(h)}, dr = {1, 0, LONG(w) - 2, LONG(h) - 5};
        ASSERT_EQ(dev->StretchRect(a, &sr, b, &dr, D3DTEXF_NONE), D3D_OK);
        const std::vector<uint8_t> part = Bytes(b);
        wrong = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const bool inside = x >= 1 && x < w - 2 && y < h - 5;
                const uint32_t expect = inside ? (pattern(x + 2, y + 5) | 0xFF000000u) : 0x11223344u;
                wrong += At(part, size_t(y) * w + x, 4) != expect;
            }
        EXPECT_EQ(wrong, 0u);
        // A system-memory rectangle into the default pool at (1000, 760): to the edges.
        IDirect3DSurface9* sys = nullptr;
        ASSERT_EQ(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
        Write(sys, src);
        const RECT ur = {10, 20, 33, 27};
        const POINT at = {1000, 760};
        ASSERT_EQ(dev->UpdateSurface(sys, &ur, b, &at), D3D_OK);
        const std::vector<uint8_t> updated = Bytes(b);
        for (uint32_t y = 760; y < h; ++y)
            for (uint32_t x = 1000; x < w; ++x)
                ASSERT_EQ(At(updated, size_t(y) * w + x, 4), pattern(x - 990, y - 740)) << x << "," << y;
        EXPECT_EQ(At(updated, size_t(763) * w + 999, 4), 0x11223344u);
        sys->Release();
        a->Release();
        b->Release();
    }
}

// A multisampled target holds one sample a pixel: its resolve into a plain
// target, converting on the way, is the converted pixel.
TEST_F(CopyTest, MultisampleResolve) {
    IDirect3DSurface9* ms = nullptr;
    IDirect3DSurface9* plain = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(7, 5, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_4_SAMPLES, 0, FALSE, &ms, nullptr), D3D_OK);
    ASSERT_EQ(dev->CreateRenderTarget(7, 5, D3DFMT_A8B8G8R8, D3DMULTISAMPLE_NONE, 0, TRUE, &plain, nullptr), D3D_OK);
    const RECT corner = {5, 3, 7, 5};
    ASSERT_EQ(dev->ColorFill(ms, nullptr, 0x00336699u), D3D_OK);
    ASSERT_EQ(dev->ColorFill(ms, &corner, 0x80FEDCBAu), D3D_OK);
    ASSERT_EQ(dev->StretchRect(ms, nullptr, plain, nullptr, D3DTEXF_NONE), D3D_OK);
    const std::vector<uint8_t> px = Bytes(plain);
    ASSERT_EQ(px.size(), 7u * 5 * 4);
    for (unsigned y = 0; y < 5; ++y)
        for (unsigned x = 0; x < 7; ++x)
            EXPECT_EQ(At(px, y * 7 + x, 4), x >= 5 && y >= 3 ? 0xFFBADCFEu : 0xFF996633u) << x << "," << y;
    ms->Release();
    plain->Release();
}

// Depth and stencil copy whole between lockable depth surfaces.
TEST_F(CopyTest, DepthCopiesWhole) {
    IDirect3DSurface9* a = nullptr;
    IDirect3DSurface9* b = nullptr;
    ASSERT_EQ(dev->CreateDepthStencilSurface(5, 3, D3DFMT_D32F_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &a, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->CreateDepthStencilSurface(5, 3, D3DFMT_D32F_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE, &b, nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(a->LockRect(&lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const float z = float(y * 5 + x) / 16.0f;
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + 4 * x, &z, 4);
        }
    a->UnlockRect();
    ASSERT_EQ(dev->StretchRect(a, nullptr, b, nullptr, D3DTEXF_NONE), D3D_OK);
    ASSERT_EQ(b->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            float z;
            std::memcpy(&z, static_cast<const uint8_t*>(lr.pBits) + y * lr.Pitch + 4 * x, 4);
            EXPECT_EQ(z, float(y * 5 + x) / 16.0f) << x << "," << y;
        }
    b->UnlockRect();
    a->Release();
    b->Release();
}

// A copy between queued draws, on one raster thread and on eight: it takes
// what the draws before it left in the source, later draws into the source
// leave the copy alone, later draws into the destination cover it, a draw
// sampling the destination sees it, and a system-memory source changed
// after an update leaves the update as it was. Four by three tiles, the
// quads crossing tiles the copy writes and tiles it does not.
// The device's depth surface taken away (a reference kept for
// PutBackTargets) and depth testing off, for draws of colour alone.
IDirect3DSurface9* TakeDepthAway(IDirect3DDevice9* dev) {
    IDirect3DSurface9* depth = nullptr;
    dev->GetDepthStencilSurface(&depth);
    dev->SetDepthStencilSurface(nullptr);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    return depth;
}

// The back buffer as target 0 again, the depth surface TakeDepthAway took
// (its reference released) and depth testing on.
void PutBackTargets(IDirect3DDevice9* dev, IDirect3DSurface9* depth) {
    dev->SetRenderTarget(0, nullptr);
    IDirect3DSurface9* bb = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
    dev->SetRenderTarget(0, bb);
    bb->Release();
    dev->SetDepthStencilSurface(depth);
    if (depth) depth->Release();
    dev->SetRenderState(D3DRS_ZENABLE, TRUE);
}

TEST_F(CopyTest, CopiesBetweenQueuedDrawsKeepTheirOrder) {
    const UINT w = 256, h = 192;
    const uint32_t blue = 0xFF0000FFu, red = 0xFFFF0000u, green = 0xFF00FF00u, yellow = 0xFFFFFF00u,
                   grey = 0xFF808080u;
    struct Box {
        unsigned x0, y0, x1, y1;
        bool In(unsigned x, unsigned y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
    };
    const Box redBox = {10, 20, 100, 90}, greenBox = {50, 60, 200, 150}, yellowBox = {150, 100, 250, 180},
              updateBox = {0, 0, 256, 192};
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " raster threads");
        mvd3d9::SetRasterThreads(dev, threads);
        IDirect3DSurface9* a = nullptr;
        IDirect3DSurface9* shown = nullptr;
        IDirect3DTexture9* tex = nullptr;
        IDirect3DSurface9* b = nullptr;
        ASSERT_EQ(dev->CreateRenderTarget(w, h, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &a, nullptr), D3D_OK);
        ASSERT_EQ(dev->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &shown, nullptr),
                  D3D_OK);
        ASSERT_EQ(dev->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr),
                  D3D_OK);
        ASSERT_EQ(tex->GetSurfaceLevel(0, &b), D3D_OK);
        IDirect3DSurface9* depth = TakeDepthAway(dev);
        dev->SetTexture(0, nullptr);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);

        ASSERT_EQ(dev->SetRenderTarget(0, a), D3D_OK);
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, blue, 1, 0), D3D_OK);
        Quad(float(redBox.x0), float(redBox.y0), float(redBox.x1), float(redBox.y1), 0.5f, red);
        ASSERT_EQ(dev->StretchRect(a, nullptr, b, nullptr, D3DTEXF_NONE), D3D_OK);
        Quad(float(greenBox.x0), float(greenBox.y0), float(greenBox.x1), float(greenBox.y1), 0.5f, green);
        ASSERT_EQ(dev->SetRenderTarget(0, b), D3D_OK);
        Quad(float(yellowBox.x0), float(yellowBox.y0), float(yellowBox.x1), float(yellowBox.y1), 0.5f, yellow);
        // The destination sampled texel for pixel.
        ASSERT_EQ(dev->SetRenderTarget(0, shown), D3D_OK);
        dev->SetTexture(0, tex);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        Quad(0, 0, float(w), float(h), 0.5f, 0xFFFFFFFFu);
        dev->SetTexture(0, nullptr);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);

        // An update from system memory queued, then its source rewritten.
        IDirect3DSurface9* sys = nullptr;
        IDirect3DSurface9* updated = nullptr;
        ASSERT_EQ(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), D3D_OK);
        ASSERT_EQ(dev->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &updated, nullptr),
                  D3D_OK);
        std::vector<uint8_t> fill(size_t(w) * h * 4);
        for (size_t i = 0; i < size_t(w) * h; ++i) std::memcpy(&fill[4 * i], &grey, 4);
        Write(sys, fill);
        ASSERT_EQ(dev->SetRenderTarget(0, updated), D3D_OK);
        ASSERT_EQ(dev->Clear(0, nullptr, D3DCLEAR_TARGET, blue, 1, 0), D3D_OK);
        Quad(100, 100, 130, 130, 0.5f, red);
        ASSERT_EQ(dev->UpdateSurface(sys, nullptr, updated, nullptr), D3D_OK);
        Quad(120, 0, 200, 70, 0.5f, yellow);
        for (size_t i = 0; i < size_t(w) * h; ++i) std::memcpy(&fill[4 * i], &green, 4);
        Write(sys, fill);

        const std::vector<uint32_t> pa = Read(a), pb = Read(b), ps = Read(shown), pu = Read(updated);
        size_t wrongA = 0, wrongB = 0, wrongShown = 0, wrongUpdated = 0;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) {
                const uint32_t copied = redBox.In(x, y) ? red : blue;
                const uint32_t source = greenBox.In(x, y) ? green : copied;
                const uint32_t dest = yellowBox.In(x, y) ? yellow : copied;
                const uint32_t update = (x >= 120 && x < 200 && y < 70) ? yellow : updateBox.In(x, y) ? grey : blue;
                wrongA += DeviceTest::At(pa, x, y, w) != source;
                wrongB += DeviceTest::At(pb, x, y, w) != dest;
                wrongShown += DeviceTest::At(ps, x, y, w) != dest;
                wrongUpdated += DeviceTest::At(pu, x, y, w) != update;
            }
        EXPECT_EQ(wrongA, 0u);
        EXPECT_EQ(wrongB, 0u);
        EXPECT_EQ(wrongShown, 0u);
        EXPECT_EQ(wrongUpdated, 0u);
        EXPECT_EQ(DeviceTest::At(pb, 60, 70, w), red); // under the later green
        EXPECT_EQ(DeviceTest::At(pb, 199, 149, w), yellow);

        PutBackTargets(dev, depth);
        sys->Release();
        updated->Release();
        b->Release();
        tex->Release();
        shown->Release();
        a->Release();
    }
}

// Stretches (point and linear) and moved rectangles queued among draws, on
// one raster thread and on eight: with the source drawn before, the copy
// waits for nothing and nothing is finished for it. A draw queued before
// the copy either samples the destination (which keeps what it sampled:
// the copy writes other memory, the pixels around its rectangle kept) or
// draws where the copy writes (which covers it); a draw after it covers
// part of it, and a draw sampling the destination after that sees both.
// A draw queued into the source before the copy is finished first (the
// copy reads the source across tiles): the copy sees it.
// Each source channel runs in steps of 8 or 16, so that every linear blend
// (weights of 1/4 and 3/4 each way) is a whole 8-bit value worked out here.
TEST_F(CopyTest, StretchesAndMovedRectanglesQueuedAmongDraws) {
    const UINT w = 256, h = 192; // four by three tiles
    auto channels = [](int x, int y) {
        return std::array<int, 3>{8 * (x % 32), 8 * (y % 32), 16 * ((x / 32 + y / 32) % 16)};
    };
    auto pixel = [](const std::array<double, 3>& c) {
        return 0xFF000000u | uint32_t(std::lround(c[0])) << 16 | uint32_t(std::lround(c[1])) << 8 |
               uint32_t(std::lround(c[2]));
    };
    // A destination column's taps and the second tap's weight: at (x + 0.5)
    // source pixels per two destination pixels, less half a pixel.
    struct Taps {
        int a, b;
        double wb;
    };
    auto linearTaps = [](int first, int i, int size) {
        const int a = i % 2 == 0 ? first + i / 2 - 1 : first + (i - 1) / 2;
        return Taps{std::clamp(a, 0, size - 1), std::clamp(a + 1, 0, size - 1), i % 2 == 0 ? 0.75 : 0.25};
    };
    struct Row {
        const char* name;
        D3DTEXTUREFILTERTYPE filter;
        RECT sr, dr;
    };
    const Row rows[] = {
        {"point, twice the size", D3DTEXF_POINT, {40, 30, 120, 90}, {16, 8, 176, 128}},
        {"linear, twice the size from the corner", D3DTEXF_LINEAR, {0, 0, 100, 70}, {30, 50, 230, 190}},
        {"moved", D3DTEXF_NONE, {100, 50, 250, 180}, {3, 9, 153, 139}},
    };
    // The copy's pixel at (x, y) of the destination, inside its rectangle.
    auto copied = [&](const Row& row, int x, int y) {
        const int i = x - row.dr.left, j = y - row.dr.top;
        if (row.filter == D3DTEXF_NONE) {
            const auto c = channels(row.sr.left + i, row.sr.top + j);
            return pixel({double(c[0]), double(c[1]), double(c[2])});
        }
        if (row.filter == D3DTEXF_POINT) {
            const auto c = channels(row.sr.left + i / 2, row.sr.top + j / 2);
            return pixel({double(c[0]), double(c[1]), double(c[2])});
        }
        const Taps tx = linearTaps(row.sr.left, i, int(w)), ty = linearTaps(row.sr.top, j, int(h));
        std::array<double, 3> sum = {};
        for (int k = 0; k < 4; ++k) {
            const auto c = channels(k % 2 ? tx.b : tx.a, k / 2 ? ty.b : ty.a);
            const double weight = (k % 2 ? tx.wb : 1 - tx.wb) * (k / 2 ? ty.wb : 1 - ty.wb);
            for (int n = 0; n < 3; ++n) sum[size_t(n)] += weight * c[size_t(n)];
        }
        return pixel(sum);
    };
    const uint32_t grey = 0xFF808080u, green = 0xFF00FF00u, yellow = 0xFFFFFF00u, red = 0xFFFF0000u;
    const RECT greenBox = {0, 0, 140, 100}, yellowBox = {100, 60, 200, 160};
    auto in = [](const RECT& r, int x, int y) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };

    IDirect3DSurface9* depth = TakeDepthAway(dev);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    IDirect3DSurface9* src = nullptr;
    ASSERT_EQ(dev->CreateRenderTarget(w, h, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &src, nullptr), D3D_OK);
    std::vector<uint8_t> bytes(size_t(w) * h * 4);
    for (int y = 0; y < int(h); ++y)
        for (int x = 0; x < int(w); ++x) {
            const auto c = channels(x, y);
            const uint32_t v = 0x5A000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | uint32_t(c[2]);
            std::memcpy(&bytes[4 * (size_t(y) * w + size_t(x))], &v, 4);
        }
    enum class Before { kSampled, kDrawnOver, kSourceDrawn };
    for (unsigned threads : {1u, 8u})
        for (const Row& row : rows)
            for (Before before : {Before::kSampled, Before::kDrawnOver, Before::kSourceDrawn}) {
                const bool sampledBefore = before == Before::kSampled, redSource = before == Before::kSourceDrawn;
                SCOPED_TRACE(testing::Message() << threads << " raster threads, " << row.name << ", "
                                                << (sampledBefore ? "sampled" : redSource ? "source drawn" : "drawn over")
                                                << " before");
                mvd3d9::SetRasterThreads(dev, threads);
                IDirect3DTexture9* tex = nullptr;
                IDirect3DSurface9* dst = nullptr;
                IDirect3DSurface9* sampler = nullptr;
                IDirect3DSurface9* after = nullptr;
                ASSERT_EQ(dev->CreateTexture(w, h, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex,
                                             nullptr),
                          D3D_OK);
                ASSERT_EQ(tex->GetSurfaceLevel(0, &dst), D3D_OK);
                ASSERT_EQ(dev->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &sampler,
                                                  nullptr),
                          D3D_OK);
                ASSERT_EQ(dev->CreateRenderTarget(w, h, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &after,
                                                  nullptr),
                          D3D_OK);
                ASSERT_EQ(dev->ColorFill(dst, nullptr, grey), D3D_OK);
                ASSERT_EQ(dev->ColorFill(sampler, nullptr, 0), D3D_OK);
                Write(src, bytes);
                const mvd3d9::RasterStats start = mvd3d9::GetRasterStats(dev); // nothing queued from here

                if (sampledBefore) {
                    ASSERT_EQ(dev->SetRenderTarget(0, sampler), D3D_OK);
                    dev->SetTexture(0, tex);
                    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                    Quad(0, 0, float(w), float(h), 0.5f, 0xFFFFFFFFu);
                } else {
                    ASSERT_EQ(dev->SetRenderTarget(0, redSource ? src : dst), D3D_OK);
                    dev->SetTexture(0, nullptr);
                    dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
                    if (redSource)
                        Quad(0, 0, float(w), float(h), 0.5f, red);
                    else
                        Quad(float(greenBox.left), float(greenBox.top), float(greenBox.right),
                             float(greenBox.bottom), 0.5f, green);
                }
                ASSERT_EQ(dev->StretchRect(src, &row.sr, dst, &row.dr, row.filter), D3D_OK);
                ASSERT_EQ(dev->SetRenderTarget(0, dst), D3D_OK);
                dev->SetTexture(0, nullptr);
                dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
                Quad(float(yellowBox.left), float(yellowBox.top), float(yellowBox.right), float(yellowBox.bottom),
                     0.5f, yellow);
                ASSERT_EQ(dev->SetRenderTarget(0, after), D3D_OK);
                dev->SetTexture(0, tex);
                dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
                Quad(0, 0, float(w), float(h), 0.5f, 0xFFFFFFFFu);
                dev->SetTexture(0, nullptr);
                const mvd3d9::RasterStats end = mvd3d9::GetRasterStats(dev);
                const mvd3d9::CopyFlush cause =
                    row.filter == D3DTEXF_NONE ? mvd3d9::CopyFlush::Offset : mvd3d9::CopyFlush::Stretch;
                for (size_t k = 0; k < size_t(mvd3d9::CopyFlush::Count); ++k)
                    EXPECT_EQ(end.copyFlushes[k] - start.copyFlushes[k], redSource && k == size_t(cause) ? 1u : 0u)
                        << "copies that finished the queue first, cause " << k;

                const std::vector<uint32_t> pd = Read(dst), pb = Read(sampler), pa = Read(after);
                size_t wrongDst = 0, wrongBefore = 0, wrongAfter = 0;
                for (int y = 0; y < int(h); ++y)
                    for (int x = 0; x < int(w); ++x) {
                        const uint32_t old = before == Before::kDrawnOver && in(greenBox, x, y) ? green : grey;
                        const uint32_t expect = in(yellowBox, x, y) ? yellow
                                                : in(row.dr, x, y)  ? (redSource ? red : copied(row, x, y))
                                                                    : old;
                        const uint32_t got = DeviceTest::At(pd, unsigned(x), unsigned(y), w);
                        if (got != expect && wrongDst++ < 4)
                            ADD_FAILURE() << "destination at " << x << "," << y << ": " << std::hex << got << " for "
                                          << expect;
                        wrongAfter += DeviceTest::At(pa, unsigned(x), unsigned(y), w) != expect;
                        wrongBefore += DeviceTest::At(pb, unsigned(x), unsigned(y), w) != (sampledBefore ? grey : 0u);
                    }
                EXPECT_EQ(wrongDst, 0u);
                EXPECT_EQ(wrongAfter, 0u);
                EXPECT_EQ(wrongBefore, 0u);
                after->Release();
                sampler->Release();
                dst->Release();
                tex->Release();
            }
    PutBackTargets(dev, depth);
    src->Release();
}

// Compressed copies queued among draws, on one raster thread and on eight:
// DXT1 blocks moved into a texture at another block's place, and DXT1
// blocks stretched into an A8R8G8B8 surface (decoded when queued), each
// across tiles. A draw
// queued before them is not finished for them, and a draw after them
// samples what the block copy wrote.
TEST_F(CopyTest, CompressedCopiesQueuedAmongDraws) {
    // Colour 0 and colour 1 (R5G6B5, colour 0 the greater: four colours),
    // then a 2-bit index a pixel: all 0 is colour 0, all 1 is colour 1.
    struct Block {
        uint16_t c0, c1;
        uint32_t indices;
    };
    const Block blocks[4] = {{0xF800, 0x001F, 0}, {0xF800, 0x001F, 0x55555555u}, {0x07E0, 0, 0}, {0xFFFF, 0, 0}};
    const uint32_t colour[4] = {0xFFFF0000u, 0xFF0000FFu, 0xFF00FF00u, 0xFFFFFFFFu};
    const Block white = blocks[3];
    constexpr UINT kW = 128; // two by two tiles
    // A system-memory DXT1 surface of w x h, its blocks from `at`.
    auto blockSurface = [&](UINT w, UINT h, const std::function<Block(UINT, UINT)>& at) {
        IDirect3DSurface9* s = nullptr;
        EXPECT_EQ(dev->CreateOffscreenPlainSurface(w, h, D3DFMT_DXT1, D3DPOOL_SYSTEMMEM, &s, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        if (s && s->LockRect(&lr, nullptr, 0) == D3D_OK) {
            for (UINT by = 0; by < h / 4; ++by)
                for (UINT bx = 0; bx < w / 4; ++bx) {
                    const Block b = at(bx, by);
                    std::memcpy(static_cast<uint8_t*>(lr.pBits) + size_t(by) * lr.Pitch + 8 * bx, &b, 8);
                }
            s->UnlockRect();
        }
        return s;
    };
    IDirect3DSurface9* depth = TakeDepthAway(dev);
    dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " raster threads");
        mvd3d9::SetRasterThreads(dev, threads);
        IDirect3DSurface9* four = blockSurface(8, 8, [&](UINT bx, UINT by) { return blocks[by * 2 + bx]; });
        IDirect3DSurface9* whites = blockSurface(kW, kW, [&](UINT, UINT) { return white; });
        IDirect3DTexture9* tex = nullptr;
        IDirect3DSurface9 *level = nullptr, *plain = nullptr, *decoded = nullptr, *other = nullptr,
                          *shown = nullptr;
        ASSERT_EQ(dev->CreateTexture(kW, kW, 1, 0, D3DFMT_DXT1, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
        ASSERT_EQ(tex->GetSurfaceLevel(0, &level), D3D_OK);
        ASSERT_EQ(dev->CreateOffscreenPlainSurface(8, 8, D3DFMT_DXT1, D3DPOOL_DEFAULT, &plain, nullptr), D3D_OK);
        ASSERT_EQ(dev->CreateOffscreenPlainSurface(kW, kW, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &decoded, nullptr),
                  D3D_OK);
        ASSERT_EQ(dev->CreateRenderTarget(16, 16, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &other, nullptr),
                  D3D_OK);
        ASSERT_EQ(dev->CreateRenderTarget(kW, kW, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &shown, nullptr),
                  D3D_OK);
        ASSERT_TRUE(four && whites);
        ASSERT_EQ(dev->UpdateSurface(whites, nullptr, level, nullptr), D3D_OK);
        ASSERT_EQ(dev->UpdateSurface(four, nullptr, plain, nullptr), D3D_OK);
        const mvd3d9::RasterStats start = mvd3d9::GetRasterStats(dev);

        ASSERT_EQ(dev->SetRenderTarget(0, other), D3D_OK);
        dev->SetTexture(0, nullptr);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        Quad(0, 0, 16, 16, 0.5f, 0xFF123456u);
        const RECT all = {0, 0, 8, 8};
        const POINT at = {60, 60}; // across four tiles
        ASSERT_EQ(dev->UpdateSurface(four, &all, level, &at), D3D_OK);
        ASSERT_EQ(dev->StretchRect(plain, nullptr, decoded, nullptr, D3DTEXF_POINT), D3D_OK);
        ASSERT_EQ(dev->SetRenderTarget(0, shown), D3D_OK);
        dev->SetTexture(0, tex);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        Quad(0, 0, float(kW), float(kW), 0.5f, 0xFFFFFFFFu);
        dev->SetTexture(0, nullptr);
        const mvd3d9::RasterStats end = mvd3d9::GetRasterStats(dev);
        for (size_t k = 0; k < size_t(mvd3d9::CopyFlush::Count); ++k)
            EXPECT_EQ(end.copyFlushes[k], start.copyFlushes[k]) << "the copy finished the queue first, cause " << k;

        const std::vector<uint32_t> ps = Read(shown), po = Read(other);
        const std::vector<uint8_t> pd = Bytes(decoded);
        size_t wrongShown = 0, wrongDecoded = 0, wrongDrawn = 0;
        for (unsigned y = 0; y < kW; ++y)
            for (unsigned x = 0; x < kW; ++x) {
                const bool moved = x >= 60 && x < 68 && y >= 60 && y < 68;
                wrongShown +=
                    DeviceTest::At(ps, x, y, kW) != (moved ? colour[(y - 60) / 4 * 2 + (x - 60) / 4] : colour[3]);
                // 16 destination pixels a source pixel, 64 a block.
                wrongDecoded += At(pd, y * kW + x, 4) != colour[y / 64 * 2 + x / 64];
                if (x < 16 && y < 16) wrongDrawn += DeviceTest::At(po, x, y, 16) != 0xFF123456u;
            }
        EXPECT_EQ(wrongShown, 0u);
        EXPECT_EQ(wrongDecoded, 0u);
        EXPECT_EQ(wrongDrawn, 0u);
        shown->Release();
        other->Release();
        decoded->Release();
        plain->Release();
        level->Release();
        tex->Release();
        whites->Release();
        four->Release();
    }
    PutBackTargets(dev, depth);
}

} // namespace
} // namespace d3d9test
