// Texture sampling: the filters chosen once per draw for a unit's layout and
// address modes, against values worked out from the formats' and filters'
// definitions, on each path (the general one on the float copy, the
// specialised ones on the float copy and in the texture's own memory).
#include "d3d9_fixture.h"

#include "compat/d3d9/internal.h"
#include "compat/d3d9/raster_wide.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// A named namespace: the program's sources are compiled several to a unit.
namespace sampling_test {

using namespace d3d9test;
using mvd3d9::SamplerUnit;

enum class Path { kGeneral, kCopy, kInPlace };
const char* Name(Path p) { return p == Path::kGeneral ? "general" : p == Path::kCopy ? "float copy" : "in place"; }

struct States {
    DWORD addressU = D3DTADDRESS_CLAMP, addressV = D3DTADDRESS_CLAMP;
    DWORD mag = D3DTEXF_POINT, min = D3DTEXF_POINT, mip = D3DTEXF_NONE;
    float lodBias = 0;
    unsigned maxMip = 0;
    float border[4] = {0, 0, 0, 0};
};

// A 2D texture's levels in their own format, and their float copies. Rows
// are packed, or followed by `pad` bytes no texel owns (0xA5 each).
class TestTexture {
public:
    TestTexture(D3DFORMAT f, unsigned bytes) : format_(f), bytes_(bytes) {}
    void AddLevel(int w, int h, std::vector<uint8_t> bits, size_t pad = 0) {
        ASSERT_EQ(bits.size(), size_t(w) * h * bytes_);
        const size_t row = size_t(w) * bytes_, pitch = row + pad;
        std::vector<uint8_t> rows(pitch * size_t(h), 0xA5);
        for (int y = 0; y < h; ++y) std::memcpy(&rows[pitch * size_t(y)], &bits[row * size_t(y)], row);
        levels_.push_back({w, h, pitch, std::move(rows), std::vector<float>(size_t(w) * h * 4)});
        Level& l = levels_.back();
        ASSERT_TRUE(mvd3d9::DecodeTexels(format_, l.bits.data(), unsigned(pitch), unsigned(w), unsigned(h),
                                         l.copy.data()));
    }
    SamplerUnit Unit(Path path, const States& s) const {
        SamplerUnit u;
        u.kind = SamplerUnit::k2D;
        u.levels = unsigned(levels_.size());
        for (size_t i = 0; i < levels_.size(); ++i) {
            const Level& l = levels_[i];
            SamplerUnit::Level& to = u.level[i];
            to.w = l.w;
            to.h = l.h;
            to.d = 1;
            to.texels[0] = path == Path::kInPlace ? nullptr : l.copy.data();
            to.data = path == Path::kInPlace ? l.bits.data() : reinterpret_cast<const uint8_t*>(l.copy.data());
            to.rowPitch = path == Path::kInPlace ? l.pitch : size_t(l.w) * 16;
        }
        u.addressU = s.addressU;
        u.addressV = s.addressV;
        u.magFilter = s.mag;
        u.minFilter = s.min;
        u.mipFilter = s.mip;
        u.lodBias = s.lodBias;
        u.maxMipLevel = s.maxMip;
        std::memcpy(u.border, s.border, sizeof u.border);
        u.layout = mvd3d9::TexelLayout::kRgba32F;
        if (path == Path::kInPlace) {
            EXPECT_TRUE(mvd3d9::InPlaceLayout(format_, u.layout));
        }
        if (path != Path::kGeneral) {
            mvd3d9::PrepareSampler(u);
            EXPECT_NE(u.filter[0], nullptr);
        }
        return u;
    }

private:
    struct Level {
        int w, h;
        size_t pitch;
        std::vector<uint8_t> bits;
        std::vector<float> copy;
    };
    D3DFORMAT format_;
    unsigned bytes_;
    std::vector<Level> levels_;
};

constexpr Path kPaths[] = {Path::kGeneral, Path::kCopy, Path::kInPlace};

std::vector<uint8_t> Argb(std::initializer_list<uint32_t> texels) {
    std::vector<uint8_t> b;
    for (uint32_t t : texels)
        for (int k = 0; k < 4; ++k) b.push_back(uint8_t(t >> (8 * k)));
    return b;
}
template <class T>
std::vector<uint8_t> Bytes(std::initializer_list<T> values) {
    std::vector<uint8_t> b(values.size() * sizeof(T));
    std::memcpy(b.data(), values.begin(), b.size());
    return b;
}
// An A8R8G8B8 texel's channels as the format defines them: each byte over 255.
void Unorm(uint32_t t, float out[4]) {
    out[0] = float((t >> 16) & 255) / 255.0f;
    out[1] = float((t >> 8) & 255) / 255.0f;
    out[2] = float(t & 255) / 255.0f;
    out[3] = float(t >> 24) / 255.0f;
}

// One quad: pixel p at (u + (p & 1) * du, v + (p >> 1) * dv).
void Quad(const SamplerUnit& unit, float u, float v, float du, float dv, float out[4][4]) {
    float c[4][4];
    for (int p = 0; p < 4; ++p) {
        c[p][0] = u + float(p & 1) * du;
        c[p][1] = v + float(p >> 1) * dv;
        c[p][2] = 0;
        c[p][3] = 1;
    }
    mvd3d9::SampleQuad(&unit, c, out, 0, false);
}
// The first pixel of a quad that magnifies (steps of nothing).
void At(const SamplerUnit& unit, float u, float v, float out[4]) {
    float q[4][4];
    Quad(unit, u, v, 0, 0, q);
    std::memcpy(out, q[0], 16);
}

void ExpectColour(const float got[4], const float want[4], const std::string& what) {
    for (int k = 0; k < 4; ++k) {
        if (std::isnan(want[k])) {
            EXPECT_TRUE(std::isnan(got[k])) << what << " channel " << k;
        } else {
            EXPECT_EQ(got[k], want[k]) << what << " channel " << k;
        }
    }
}

// 3 x 2 A8R8G8B8: odd width, even height; texel (x, y) has red 40x + 10 and green 60y + 20.
uint32_t OddTexel(int x, int y) { return 0xFF000033u | uint32_t(40 * x + 10) << 16 | uint32_t(60 * y + 20) << 8; }
TestTexture OddTexture() {
    TestTexture t(D3DFMT_A8R8G8B8, 4);
    t.AddLevel(3, 2, Argb({OddTexel(0, 0), OddTexel(1, 0), OddTexel(2, 0), OddTexel(0, 1), OddTexel(1, 1),
                           OddTexel(2, 1)}));
    return t;
}

TEST(Sampling, PointSamplesAddressAnOddSizedTextureByEachMode) {
    const TestTexture tex = OddTexture();
    constexpr int B = -1; // the border colour
    // u across 3 texels (v = 0.25: row 0), then v across 2 (u = 0.5: column 1).
    struct Case {
        DWORD mode;
        float coord;
        int texel;
    };
    const Case alongU[] = {
        // 3u = 1.5, 3.6, -0.3, 5.7, -4.5: texel columns 1, 3, -1, 5, -5 before addressing.
        {D3DTADDRESS_WRAP, 0.5f, 1},       {D3DTADDRESS_WRAP, 1.2f, 0},       {D3DTADDRESS_WRAP, -0.1f, 2},
        {D3DTADDRESS_WRAP, 1.9f, 2},       {D3DTADDRESS_WRAP, -1.5f, 1},      {D3DTADDRESS_MIRROR, 1.2f, 2},
        {D3DTADDRESS_MIRROR, -0.1f, 0},    {D3DTADDRESS_MIRROR, 1.9f, 0},     {D3DTADDRESS_MIRROR, -1.5f, 1},
        {D3DTADDRESS_MIRRORONCE, 1.2f, 2}, {D3DTADDRESS_MIRRORONCE, -0.1f, 0}, {D3DTADDRESS_MIRRORONCE, -1.5f, 2},
        {D3DTADDRESS_CLAMP, 1.2f, 2},      {D3DTADDRESS_CLAMP, -1.5f, 0},     {D3DTADDRESS_BORDER, 0.5f, 1},
        {D3DTADDRESS_BORDER, 1.2f, B},     {D3DTADDRESS_BORDER, -0.1f, B},
    };
    const Case alongV[] = {
        // 2v = 2.6, -0.6: texel rows 2, -1.
        {D3DTADDRESS_WRAP, 1.3f, 0},   {D3DTADDRESS_WRAP, -0.3f, 1},   {D3DTADDRESS_MIRROR, 1.3f, 1},
        {D3DTADDRESS_MIRROR, -0.3f, 0}, {D3DTADDRESS_MIRRORONCE, 1.3f, 1}, {D3DTADDRESS_CLAMP, 1.3f, 1},
        {D3DTADDRESS_CLAMP, -0.3f, 0}, {D3DTADDRESS_BORDER, 1.3f, B},   {D3DTADDRESS_BORDER, -0.3f, B},
    };
    const float border[4] = {1, 0, 0.5f, 0.25f};
    for (Path path : kPaths) {
        for (int axis = 0; axis < 2; ++axis)
            for (const Case& c : axis ? std::vector<Case>(std::begin(alongV), std::end(alongV))
                                      : std::vector<Case>(std::begin(alongU), std::end(alongU)))
                for (int both = 0; both < 2; ++both) {
                    // The other axis (its coordinate inside) of the same mode, or clamped.
                    States s;
                    (axis ? s.addressV : s.addressU) = c.mode;
                    if (both) s.addressU = s.addressV = c.mode;
                    std::memcpy(s.border, border, sizeof border);
                    const SamplerUnit unit = tex.Unit(path, s);
                    float got[4], want[4];
                    At(unit, axis ? 0.5f : c.coord, axis ? c.coord : 0.25f, got);
                    if (c.texel == B) std::memcpy(want, border, sizeof want);
                    else Unorm(axis ? OddTexel(1, c.texel) : OddTexel(c.texel, 0), want);
                    ExpectColour(got, want,
                                 std::string(Name(path)) + (axis ? " v " : " u ") + std::to_string(c.coord) +
                                     " mode " + std::to_string(c.mode) + (both ? " on both axes" : ""));
                }
        // Both axes of one mode (the routine made for it) and of two.
        States both;
        both.addressU = both.addressV = D3DTADDRESS_WRAP;
        float got[4], want[4];
        At(tex.Unit(path, both), 1.2f, -0.3f, got);
        Unorm(OddTexel(0, 1), want);
        ExpectColour(got, want, std::string(Name(path)) + " wrap on both axes");
        both.addressU = D3DTADDRESS_MIRROR;
        both.addressV = D3DTADDRESS_BORDER;
        std::memcpy(both.border, border, sizeof border);
        At(tex.Unit(path, both), -0.1f, 0.75f, got);
        Unorm(OddTexel(0, 1), want);
        ExpectColour(got, want, std::string(Name(path)) + " mirror and border");
    }
}

TEST(Sampling, BilinearWeightsTheFourTexelsAroundTheCoordinate) {
    // R32F 2 x 2: rows (0, 1) and (2, 4); green, blue and alpha read as one.
    TestTexture tex(D3DFMT_R32F, 4);
    tex.AddLevel(2, 2, Bytes<float>({0, 1, 2, 4}));
    struct Case {
        DWORD mode;
        float u, v;
        float red, green;
    };
    const float border[4] = {0.5f, 0.25f, 1, 1};
    const Case cases[] = {
        // 2u - 0.5 = 0.25, 2v - 0.5 = 0.5: weights 3/8, 1/8, 3/8, 1/8 of 0, 1, 2, 4.
        {D3DTADDRESS_CLAMP, 0.375f, 0.5f, 1.375f, 1},
        // u = 0: half of column -1 and half of column 0, on row 1 (weight 1) and row 2 (weight 0).
        {D3DTADDRESS_WRAP, 0, 0.75f, 3, 1},
        {D3DTADDRESS_CLAMP, 0, 0.75f, 2, 1},
        {D3DTADDRESS_BORDER, 0, 0.75f, 0.5f * 0.5f + 0.5f * 2, 0.5f * 0.25f + 0.5f * 1},
        // u = 1: columns 1 and 2, and 2 mirrors to 1.
        {D3DTADDRESS_MIRROR, 1, 0.25f, 1, 1},
        {D3DTADDRESS_MIRRORONCE, 1, 0.25f, 1, 1},
    };
    for (Path path : kPaths)
        for (const Case& c : cases) {
            States s;
            s.addressU = s.addressV = c.mode;
            s.mag = s.min = D3DTEXF_LINEAR;
            std::memcpy(s.border, border, sizeof border);
            float got[4];
            At(tex.Unit(path, s), c.u, c.v, got);
            const float want[4] = {c.red, c.green, 1, 1};
            ExpectColour(got, want, std::string(Name(path)) + " mode " + std::to_string(c.mode) + " at " +
                                        std::to_string(c.u) + ", " + std::to_string(c.v));
        }
}

TEST(Sampling, FormatsReadInPlaceGiveTheirDefinedValues) {
    // Half floats: 1, -2, 0.5, 2^-24 (the least subnormal); infinity, -0,
    // 65504 (the largest), 1023 * 2^-24 (the largest subnormal); and a NaN.
    TestTexture half(D3DFMT_A16B16G16R16F, 8);
    half.AddLevel(3, 1, Bytes<uint16_t>({0x3C00, 0xC000, 0x3800, 0x0001, 0x7C00, 0x8000, 0x7BFF, 0x03FF, 0x7E00,
                                         0x3C00, 0x3C00, 0x3C00}));
    const float inf = INFINITY, nan = NAN;
    const float halves[3][4] = {{1, -2, 0.5f, std::ldexp(1.0f, -24)},
                                {inf, -0.0f, 65504, std::ldexp(1023.0f, -24)},
                                {nan, 1, 1, 1}};
    TestTexture g32(D3DFMT_G32R32F, 8);
    g32.AddLevel(1, 1, Bytes<float>({-3.5f, 1e30f}));
    TestTexture a8(D3DFMT_A8, 1), l8(D3DFMT_L8, 1), a8l8(D3DFMT_A8L8, 2), xrgb(D3DFMT_X8R8G8B8, 4);
    a8.AddLevel(1, 1, {0x80});
    l8.AddLevel(1, 1, {0x33});
    a8l8.AddLevel(1, 1, {0x33, 0xCC});
    xrgb.AddLevel(1, 1, Argb({0x12345678}));
    for (Path path : kPaths) {
        const SamplerUnit unit = half.Unit(path, States());
        for (int x = 0; x < 3; ++x) {
            float got[4];
            At(unit, (float(x) + 0.5f) / 3, 0.5f, got);
            ExpectColour(got, halves[x], std::string(Name(path)) + " half texel " + std::to_string(x));
            if (x == 1) {
                EXPECT_TRUE(std::signbit(got[1])) << "-0 keeps its sign";
            }
        }
        struct One {
            const TestTexture* tex;
            float want[4];
            const char* name;
        };
        const One ones[] = {
            {&g32, {-3.5f, 1e30f, 1, 1}, "G32R32F"},
            {&a8, {0, 0, 0, 128 / 255.0f}, "A8"},
            {&l8, {51 / 255.0f, 51 / 255.0f, 51 / 255.0f, 1}, "L8"},
            {&a8l8, {51 / 255.0f, 51 / 255.0f, 51 / 255.0f, 204 / 255.0f}, "A8L8"},
            {&xrgb, {0x34 / 255.0f, 0x56 / 255.0f, 0x78 / 255.0f, 1}, "X8R8G8B8"},
        };
        for (const One& o : ones) {
            float got[4];
            At(o.tex->Unit(path, States()), 0.5f, 0.5f, got);
            ExpectColour(got, o.want, std::string(Name(path)) + " " + o.name);
        }
    }
}

// A texel of ten-bit colour channels and a two-bit alpha: red in bits 20..29
// (A2R10G10B10) or 0..9 (A2B10G10R10), green in 10..19, alpha in 30..31.
uint32_t TenBit(bool redHigh, uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    return a << 30 | (redHigh ? r : b) << 20 | g << 10 | (redHigh ? b : r);
}

TEST(Sampling, TenBitFormatsReadInPlaceGiveTheirDefinedValues) {
    // 2 x 2 texels, each row followed by 4 bytes of padding: the extremes 0
    // and 1023 in every channel, alpha 0 to 3, and the values between.
    struct Texel {
        uint32_t r, g, b, a;
    };
    const Texel texels[4] = {{1023, 0, 512, 3}, {0, 1023, 1, 0}, {341, 682, 1023, 1}, {1, 2, 3, 2}};
    float want[4][4];
    for (int i = 0; i < 4; ++i) {
        want[i][0] = float(texels[i].r) / 1023.0f;
        want[i][1] = float(texels[i].g) / 1023.0f;
        want[i][2] = float(texels[i].b) / 1023.0f;
        want[i][3] = float(texels[i].a) / 3.0f;
    }
    // Bilinear at the texture's centre: a quarter of each texel, summed in texel order.
    float centre[4];
    for (int k = 0; k < 4; ++k) centre[k] = ((0.25f * want[0][k] + 0.25f * want[1][k]) + 0.25f * want[2][k]) + 0.25f * want[3][k];
    for (const bool redHigh : {true, false}) {
        const char* name = redHigh ? "A2R10G10B10" : "A2B10G10R10";
        std::vector<uint32_t> words;
        for (const Texel& t : texels) words.push_back(TenBit(redHigh, t.r, t.g, t.b, t.a));
        TestTexture tex(redHigh ? D3DFMT_A2R10G10B10 : D3DFMT_A2B10G10R10, 4);
        tex.AddLevel(2, 2, Bytes<uint32_t>({words[0], words[1], words[2], words[3]}), 4);
        for (Path path : kPaths) {
            const std::string what = std::string(Name(path)) + " " + name;
            const SamplerUnit point = tex.Unit(path, States());
            for (int i = 0; i < 4; ++i) {
                float got[4];
                At(point, (float(i & 1) + 0.5f) / 2, (float(i >> 1) + 0.5f) / 2, got);
                ExpectColour(got, want[i], what + " texel " + std::to_string(i));
            }
            States s;
            s.mag = s.min = D3DTEXF_LINEAR;
            float got[4];
            At(tex.Unit(path, s), 0.5f, 0.5f, got);
            ExpectColour(got, centre, what + " bilinear at the centre");
        }
    }
}

TEST(Sampling, MipLevelAndFilterChangeAtTheLevelOfDetailBoundaries) {
    // 8 x 8 with four levels, each of one colour: red 0x10, 0x40, 0x80, 0xF0.
    const uint32_t colour[4] = {0xFF100000, 0xFF400000, 0xFF800000, 0xFFF00000};
    TestTexture mips(D3DFMT_A8R8G8B8, 4);
    for (int l = 0, side = 8; l < 4; ++l, side /= 2) {
        std::vector<uint8_t> bits;
        for (int i = 0; i < side * side; ++i) {
            auto t = Argb({colour[l]});
            bits.insert(bits.end(), t.begin(), t.end());
        }
        mips.AddLevel(side, side, bits);
    }
    auto red = [&](int level) { return float((colour[level] >> 16) & 255) / 255.0f; };
    // rho is the quad's step du in texels of the base level (8 wide, or 2 for
    // level 2); every step and coordinate here is exact in binary.
    struct Case {
        DWORD mip;
        float du, lodBias;
        unsigned maxMip;
        float want;
    };
    const float trilinear3 = red(1) + (red(2) - red(1)) * (std::log2(3.0f) - 1);
    const Case cases[] = {
        {D3DTEXF_POINT, 0.125f, 0, 0, red(0)},    // rho 1, lod 0: magnified, the base level
        {D3DTEXF_POINT, 0.25f, 0, 0, red(1)},     // rho 2, lod 1
        {D3DTEXF_POINT, 0.34375f, 0, 0, red(1)},  // rho 2.75, lod 1.46: rounds to 1 (the boundary is 2 sqrt 2)
        {D3DTEXF_POINT, 0.359375f, 0, 0, red(2)}, // rho 2.875, lod 1.52: rounds to 2
        {D3DTEXF_POINT, 8, 0, 0, red(3)},         // rho 64, lod 6: the last level
        {D3DTEXF_POINT, 0.5f, -1, 0, red(1)},     // lod 2, biased to 1
        {D3DTEXF_POINT, 0.5f, 0, 2, red(2)},      // base level 2 (2 wide): rho 1, magnified
        {D3DTEXF_POINT, 1, 0, 2, red(3)},         // rho 2: one level past the base
        {D3DTEXF_LINEAR, 0.5f, 0, 0, red(2)},     // lod 2 exactly: level 2 alone
        {D3DTEXF_LINEAR, 0.375f, 0, 0, trilinear3}, // lod log2 3: levels 1 and 2 blended by its fraction
        {D3DTEXF_NONE, 8, 0, 0, red(0)},
    };
    for (Path path : kPaths)
        for (const Case& c : cases) {
            States s;
            s.mip = c.mip;
            s.lodBias = c.lodBias;
            s.maxMip = c.maxMip;
            const SamplerUnit unit = mips.Unit(path, s);
            float q[4][4];
            Quad(unit, 0.25f, 0.25f, c.du, 0, q);
            for (int p = 0; p < 4; ++p)
                EXPECT_FLOAT_EQ(q[p][0], c.want) << Name(path) << " du " << c.du << " pixel " << p;
        }

    // Linear magnification, point minification, no mips: at u = 0.5 of (0, 1)
    // the linear filter gives 0.5 and the point filter 1.
    TestTexture two(D3DFMT_R32F, 4);
    two.AddLevel(2, 1, Bytes<float>({0, 1}));
    struct Switch {
        float du, lodBias, want;
    };
    const Switch switches[] = {
        {0.5f, 0, 0.5f},     // rho 1: lod 0, magnified
        {0.5001f, 0, 1},     // rho just past 1
        {0.6f, -0.5f, 0.5f}, // rho 1.2: lod 0.26 biased below 0
        {0.4f, 0.5f, 1},     // rho 0.8: lod -0.32 biased above 0
    };
    for (Path path : kPaths)
        for (const Switch& c : switches) {
            States s;
            s.mag = D3DTEXF_LINEAR;
            s.lodBias = c.lodBias;
            float q[4][4];
            Quad(two.Unit(path, s), 0.5f, 0.5f, c.du, 0, q);
            EXPECT_EQ(q[0][0], c.want) << Name(path) << " du " << c.du << " bias " << c.lodBias;
        }

    // An explicit level of detail: the level rounds at one half.
    for (Path path : kPaths) {
        States s;
        s.mip = D3DTEXF_POINT;
        const SamplerUnit unit = mips.Unit(path, s);
        const float coord[4] = {0.3f, 0.3f, 0, 0};
        const std::pair<float, int> at[] = {{-1, 0}, {0, 0}, {0.49f, 0}, {0.5f, 1}, {2.6f, 3}, {9, 3}};
        for (auto [lod, level] : at) {
            float out[4];
            mvd3d9::SampleLevel(&unit, coord, lod, out);
            EXPECT_EQ(out[0], red(level)) << Name(path) << " lod " << lod;
        }
    }
}

TEST(Sampling, ProjectedQuadsAndPixelsOutsideTheMask) {
    const TestTexture tex = OddTexture();
    for (Path path : kPaths) {
        const SamplerUnit unit = tex.Unit(path, States());
        // (u, v) times w: divided back to texels (0, 0), (2, 0), (0, 1), (2, 1).
        const float uv[4][2] = {{0.1f, 0.2f}, {0.9f, 0.2f}, {0.1f, 0.8f}, {0.9f, 0.8f}};
        float c[4][4], out[4][4];
        for (int p = 0; p < 4; ++p) {
            const float w = float(p + 2);
            c[p][0] = uv[p][0] * w;
            c[p][1] = uv[p][1] * w;
            c[p][2] = 0;
            c[p][3] = w;
            for (int k = 0; k < 4; ++k) out[p][k] = -7;
        }
        mvd3d9::SampleQuadMasked(&unit, c, out, 0, true, 0x9);
        const int texel[4][2] = {{0, 0}, {2, 0}, {0, 1}, {2, 1}};
        for (int p = 0; p < 4; ++p) {
            float want[4] = {-7, -7, -7, -7};
            if (p == 0 || p == 3) Unorm(OddTexel(texel[p][0], texel[p][1]), want);
            ExpectColour(out[p], want, std::string(Name(path)) + " pixel " + std::to_string(p));
        }
    }
}

// The specialised filters against the general path on random textures,
// states and coordinates (non-finite and huge ones among them): the same
// bits, NaN for NaN.
TEST(Sampling, SpecialisedFiltersGiveTheGeneralPathsBits) {
    std::mt19937 rng(7);
    struct Format {
        D3DFORMAT f;
        unsigned bytes;
        bool floats;
    };
    const Format formats[] = {{D3DFMT_A8R8G8B8, 4, false},      {D3DFMT_X8R8G8B8, 4, false},
                              {D3DFMT_R32F, 4, true},           {D3DFMT_G32R32F, 8, true},
                              {D3DFMT_A32B32G32R32F, 16, true}, {D3DFMT_A16B16G16R16F, 8, false},
                              {D3DFMT_A8, 1, false},            {D3DFMT_L8, 1, false},
                              {D3DFMT_A8L8, 2, false},          {D3DFMT_A2R10G10B10, 4, false},
                              {D3DFMT_A2B10G10R10, 4, false}};
    const float specials[] = {NAN, INFINITY, -INFINITY, 1e10f, -1e10f, 8388608.5f, -0.0f, 3e9f, -2147483648.0f};
    std::uniform_real_distribution<float> coord(-2.5f, 2.5f);
    auto pick = [&](float near) {
        const unsigned r = rng() % 16;
        if (r == 0) return specials[rng() % std::size(specials)];
        return near + coord(rng) * (r < 8 ? 0.01f : 1.0f);
    };
    for (const Format& fm : formats)
        for (int round = 0; round < 40; ++round) {
            TestTexture tex(fm.f, fm.bytes);
            int w = 1 + int(rng() % 9), h = 1 + int(rng() % 9);
            const unsigned levels = 1 + rng() % 3;
            for (unsigned l = 0; l < levels; ++l) {
                std::vector<uint8_t> bits(size_t(w) * h * fm.bytes);
                if (fm.floats) {
                    for (size_t i = 0; i < bits.size(); i += 4) {
                        const float v = rng() % 50 == 0 ? specials[rng() % 3] : coord(rng) * 100;
                        std::memcpy(&bits[i], &v, 4);
                    }
                } else {
                    for (uint8_t& b : bits) b = uint8_t(rng());
                }
                tex.AddLevel(w, h, bits);
                w = std::max(1, w / 2);
                h = std::max(1, h / 2);
            }
            States s;
            s.addressU = 1 + rng() % 5;
            s.addressV = rng() % 2 ? s.addressU : 1 + rng() % 5;
            s.mag = rng() % 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
            s.min = rng() % 2 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
            s.mip = rng() % 3;
            s.lodBias = rng() % 4 == 0 ? coord(rng) : 0;
            s.maxMip = rng() % 3;
            for (float& b : s.border) b = float(rng() % 256) / 255.0f;
            const SamplerUnit general = tex.Unit(Path::kGeneral, s), copy = tex.Unit(Path::kCopy, s),
                              own = tex.Unit(Path::kInPlace, s);
            for (int q = 0; q < 30; ++q) {
                const float u0 = coord(rng), v0 = coord(rng);
                float c[4][4];
                for (int p = 0; p < 4; ++p) {
                    c[p][0] = pick(u0);
                    c[p][1] = pick(v0);
                    c[p][2] = 0;
                    c[p][3] = 1;
                }
                const float bias = rng() % 4 == 0 ? coord(rng) : 0;
                float want[4][4], got[2][4][4];
                mvd3d9::SampleQuad(&general, c, want, bias, false);
                mvd3d9::SampleQuad(&copy, c, got[0], bias, false);
                mvd3d9::SampleQuad(&own, c, got[1], bias, false);
                float one[3][4];
                const float lod = pick(0);
                mvd3d9::SampleLevel(&general, c[0], lod, one[0]);
                mvd3d9::SampleLevel(&copy, c[0], lod, one[1]);
                mvd3d9::SampleLevel(&own, c[0], lod, one[2]);
                auto same = [](float a, float b) {
                    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, 4) == 0;
                };
                for (int p = 0; p < 4; ++p)
                    for (int k = 0; k < 4; ++k)
                        for (int g = 0; g < 2; ++g)
                            ASSERT_TRUE(same(got[g][p][k], want[p][k]))
                                << "format " << fm.f << (g ? " in place" : " float copy") << " pixel " << p
                                << " channel " << k << ": " << got[g][p][k] << " for " << want[p][k] << " at "
                                << c[p][0] << ", " << c[p][1] << " modes " << s.addressU << "/" << s.addressV
                                << " filters " << s.mag << "/" << s.min << "/" << s.mip;
                for (int k = 0; k < 4; ++k)
                    ASSERT_TRUE(same(one[1][k], one[0][k]) && same(one[2][k], one[0][k]))
                        << "format " << fm.f << " at lod " << lod << " channel " << k;
            }
        }
}

// ---- the device: render targets read in their own memory -----------------------------
// Positions as given; the first coordinate set passed on.
class SamplingVS : public mvd3d9::VertexProgram {
public:
    unsigned InputCount() const override { return 2; }
    mvd3d9::InputBinding Input(unsigned n) const override {
        return n == 0 ? mvd3d9::InputBinding{D3DDECLUSAGE_POSITION, 0, 0}
                      : mvd3d9::InputBinding{D3DDECLUSAGE_TEXCOORD, 0, 1};
    }
    unsigned OutputMask() const override { return 1u << mvd3d9::kVaryingTex0; }
    void Run(const mvd3d9::ShaderConstants&, const float (*in)[mvd3d9::kMaxVertexInputs][4],
             mvd3d9::VertexOutput* out, unsigned count) const override {
        for (unsigned k = 0; k < count; ++k) {
            std::memcpy(out[k].pos, in[k][0], 12);
            out[k].pos[3] = 1;
            std::memcpy(out[k].v[mvd3d9::kVaryingTex0], in[k][1], 16);
        }
    }
};
// Sampler 0 at the coordinate where c1.x is 1, else c0.
class SamplingPS : public mvd3d9::PixelProgram {
public:
    unsigned InputMask() const override { return 1u << mvd3d9::kVaryingTex0; }
    bool WritesDepth() const override { return false; }
    bool Discards() const override { return false; }
    unsigned RenderTargetCount() const override { return 1; }
    void Run(const mvd3d9::ShaderConstants& c, const SamplerUnit* const* samplers, const mvd3d9::PixelBatch& b,
             mvd3d9::PixelOutput (*out)[4]) const override {
        for (unsigned q = 0; q < b.quads; ++q) {
            float coord[4][4], tex[4][4];
            for (int p = 0; p < 4; ++p) std::memcpy(coord[p], b.v[q][p][mvd3d9::kVaryingTex0], 16);
            mvd3d9::SampleQuad(samplers[0], coord, tex, 0, false);
            for (int p = 0; p < 4; ++p) {
                std::memcpy(out[q][p].color[0], c.f[1][0] == 1 ? tex[p] : c.f[0], 16);
                out[q][p].discard = false;
            }
        }
    }
};
class SamplingMachine : public mvd3d9::ShaderMachine {
public:
    mvd3d9::VertexProgram* CreateVertexProgram(const DWORD*, size_t) override { return new SamplingVS; }
    mvd3d9::PixelProgram* CreatePixelProgram(const DWORD*, size_t) override { return new SamplingPS; }
};

class SamplingDeviceTest : public DeviceTest {
protected:
    void SetUp() override {
        previous_ = mvd3d9::GetShaderMachine();
        mvd3d9::SetShaderMachine(&machine_);
        DeviceTest::SetUp();
    }
    void TearDown() override {
        DeviceTest::TearDown();
        mvd3d9::SetShaderMachine(previous_);
    }
    // The whole target, its coordinate u running from `u0` at the left to `u1` at the right.
    void Cover(float u0, float u1) {
        struct V {
            float x, y, z, u, v;
        } v[4] = {{-1, 1, 0.5f, u0, 0}, {1, 1, 0.5f, u1, 0}, {-1, -1, 0.5f, u0, 1}, {1, -1, 0.5f, u1, 1}};
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
    }
    void Constant(float red, bool sample) {
        const float c[2][4] = {{red, 0, 0, 1}, {sample ? 1.0f : 0.0f, 0, 0, 0}};
        dev->SetPixelShaderConstantF(0, c[0], 2);
    }
    SamplingMachine machine_;
    mvd3d9::ShaderMachine* previous_ = nullptr;
};

const DWORD kSamplingVS[] = {D3DVS_VERSION(3, 0), 0x0000FFFF};
const DWORD kSamplingPS[] = {D3DPS_VERSION(3, 0), 0x0000FFFF};

TEST_F(SamplingDeviceTest, ATargetReadInPlaceIsNotDrawnOverBeforeTheDrawsThatReadIt) {
    // An R32F target four tiles wide, its left half 0x40 / 255 and its right
    // 0xC0 / 255, read mirrored into an A8R8G8B8 one: a tile of the copy reads
    // another tile of the source. Then the source is drawn over (or cleared
    // by rectangle), and the copy must still show what it read before.
    constexpr UINT kW = 256, kH = 64;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(dev->CreateVertexShader(kSamplingVS, &vs), D3D_OK);
    ASSERT_EQ(dev->CreatePixelShader(kSamplingPS, &ps), D3D_OK);
    dev->SetVertexShader(vs);
    dev->SetPixelShader(ps);
    IDirect3DSurface9* bb = nullptr;
    dev->GetRenderTarget(0, &bb);
    dev->SetDepthStencilSurface(nullptr);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    for (int overwrite = 0; overwrite < 2; ++overwrite) {
        IDirect3DTexture9 *source = nullptr, *copy = nullptr;
        ASSERT_EQ(dev->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &source, nullptr),
                  D3D_OK);
        ASSERT_EQ(dev->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &copy, nullptr),
                  D3D_OK);
        IDirect3DSurface9 *src = nullptr, *dst = nullptr;
        source->GetSurfaceLevel(0, &src);
        copy->GetSurfaceLevel(0, &dst);
        dev->SetRenderTarget(0, src);
        const D3DRECT halves[2] = {{0, 0, LONG(kW / 2), LONG(kH)}, {LONG(kW / 2), 0, LONG(kW), LONG(kH)}};
        dev->Clear(1, &halves[0], D3DCLEAR_TARGET, 0xFF400000, 1, 0);
        dev->Clear(1, &halves[1], D3DCLEAR_TARGET, 0xFFC00000, 1, 0);
        dev->SetRenderTarget(0, dst);
        dev->SetTexture(0, source);
        Constant(0, true);
        Cover(1, 0);
        dev->SetTexture(0, nullptr);
        dev->SetRenderTarget(0, src);
        if (overwrite == 0) {
            Constant(128 / 255.0f, false);
            Cover(0, 1);
        } else {
            const D3DRECT all = {0, 0, LONG(kW), LONG(kH) - 1}; // not whole: queued, not held
            dev->Clear(1, &all, D3DCLEAR_TARGET, 0xFF800000, 1, 0);
        }
        dev->SetRenderTarget(0, bb);
        const std::vector<uint32_t> px = Read(dst);
        // R32F reads as (r, 1, 1, 1). Pixel centres sit on whole coordinates:
        // pixel x reads texel 256 - x (clamped).
        for (UINT x : {0u, 60u, 128u})
            EXPECT_EQ(px[10 * kW + x], 0xFFC0FFFFu) << (overwrite ? "cleared" : "drawn over") << " at x " << x;
        for (UINT x : {129u, 200u, 255u})
            EXPECT_EQ(px[10 * kW + x], 0xFF40FFFFu) << (overwrite ? "cleared" : "drawn over") << " at x " << x;
        src->Release();
        dst->Release();
        source->Release();
        copy->Release();
    }
    bb->Release();
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
}

TEST_F(SamplingDeviceTest, APartialCopyIntoATextureReadInPlaceLeavesTheQueuedDrawsItsOldPixels) {
    // An A8R8G8B8 texture four tiles wide, its left half 0x40 red and its
    // right 0xC0, read mirrored in its own memory by a queued draw; then a
    // green surface stretched into its left half, queued too (nothing is
    // finished for it). The draw's tiles read the texture's other tiles: it
    // still sees the old pixels, and the texture holds the copy beside them.
    constexpr UINT kW = 256, kH = 64;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(dev->CreateVertexShader(kSamplingVS, &vs), D3D_OK);
    ASSERT_EQ(dev->CreatePixelShader(kSamplingPS, &ps), D3D_OK);
    dev->SetVertexShader(vs);
    dev->SetPixelShader(ps);
    IDirect3DSurface9* bb = nullptr;
    dev->GetRenderTarget(0, &bb);
    dev->SetDepthStencilSurface(nullptr);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " raster threads");
        mvd3d9::SetRasterThreads(dev, threads);
        IDirect3DTexture9* texture = nullptr;
        IDirect3DSurface9 *tex = nullptr, *green = nullptr, *shown = nullptr;
        ASSERT_EQ(dev->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                     nullptr),
                  D3D_OK);
        texture->GetSurfaceLevel(0, &tex);
        ASSERT_EQ(dev->CreateRenderTarget(64, 32, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &green, nullptr),
                  D3D_OK);
        ASSERT_EQ(dev->CreateRenderTarget(kW, kH, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &shown, nullptr),
                  D3D_OK);
        const RECT left = {0, 0, LONG(kW / 2), LONG(kH)}, right = {LONG(kW / 2), 0, LONG(kW), LONG(kH)};
        ASSERT_EQ(dev->ColorFill(tex, &left, 0xFF400000), D3D_OK);
        ASSERT_EQ(dev->ColorFill(tex, &right, 0xFFC00000), D3D_OK);
        ASSERT_EQ(dev->ColorFill(green, nullptr, 0xFF00FF00), D3D_OK);
        const mvd3d9::RasterStats start = mvd3d9::GetRasterStats(dev);
        dev->SetRenderTarget(0, shown);
        dev->SetTexture(0, texture);
        Constant(0, true);
        Cover(1, 0);
        dev->SetTexture(0, nullptr);
        ASSERT_EQ(dev->StretchRect(green, nullptr, tex, &left, D3DTEXF_POINT), D3D_OK);
        const mvd3d9::RasterStats end = mvd3d9::GetRasterStats(dev);
        for (size_t k = 0; k < size_t(mvd3d9::CopyFlush::Count); ++k)
            EXPECT_EQ(end.copyFlushes[k], start.copyFlushes[k]) << "the copy finished the queue first, cause " << k;
        dev->SetRenderTarget(0, bb);
        const std::vector<uint32_t> px = Read(shown), copied = Read(tex);
        // Pixel x reads texel 256 - x (clamped).
        for (UINT y : {0u, 40u})
            for (UINT x = 0; x < kW; ++x) {
                ASSERT_EQ(px[y * kW + x], x <= 128 ? 0xFFC00000u : 0xFF400000u) << "drawn at " << x << "," << y;
                ASSERT_EQ(copied[y * kW + x], x < 128 ? 0xFF00FF00u : 0xFFC00000u) << "copied at " << x << "," << y;
            }
        shown->Release();
        green->Release();
        tex->Release();
        texture->Release();
    }
    bb->Release();
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
}

TEST_F(SamplingDeviceTest, ATargetReadThroughItsFloatCopyIsDecodedWholeOnEveryThreadCount) {
    // An R5G6B5 target (read through the float copy) of 64 rows, more than
    // one band of the decode, its quadrants cleared to four colours, then
    // drawn into an A8R8G8B8 target texel for texel. Each channel goes to
    // the nearest 5- or 6-bit value and back to the nearest 8-bit one:
    // 0x40 -> 8/31 -> 0x42, 0xC0 -> 23/31 -> 0xBD (5 bits), 0x80 -> 32/63 -> 0x82 (6 bits).
    constexpr UINT kW = 256, kH = 64;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(dev->CreateVertexShader(kSamplingVS, &vs), D3D_OK);
    ASSERT_EQ(dev->CreatePixelShader(kSamplingPS, &ps), D3D_OK);
    dev->SetVertexShader(vs);
    dev->SetPixelShader(ps);
    IDirect3DSurface9* bb = nullptr;
    dev->GetRenderTarget(0, &bb);
    dev->SetDepthStencilSurface(nullptr);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    const D3DRECT quadrants[4] = {{0, 0, LONG(kW / 2), LONG(kH / 2)},
                                  {LONG(kW / 2), 0, LONG(kW), LONG(kH / 2)},
                                  {0, LONG(kH / 2), LONG(kW / 2), LONG(kH)},
                                  {LONG(kW / 2), LONG(kH / 2), LONG(kW), LONG(kH)}};
    const D3DCOLOR cleared[4] = {0xFF400000, 0xFFC00000, 0xFF0000C0, 0xFF008000};
    const uint32_t read[4] = {0xFF420000, 0xFFBD0000, 0xFF0000BD, 0xFF008200};
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " raster threads");
        mvd3d9::SetRasterThreads(dev, threads);
        IDirect3DTexture9 *source = nullptr, *copy = nullptr;
        ASSERT_EQ(dev->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &source, nullptr),
                  D3D_OK);
        ASSERT_EQ(dev->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &copy, nullptr),
                  D3D_OK);
        IDirect3DSurface9 *src = nullptr, *dst = nullptr;
        source->GetSurfaceLevel(0, &src);
        copy->GetSurfaceLevel(0, &dst);
        dev->SetRenderTarget(0, src);
        for (int q = 0; q < 4; ++q) dev->Clear(1, &quadrants[q], D3DCLEAR_TARGET, cleared[q], 1, 0);
        dev->SetRenderTarget(0, dst);
        dev->SetTexture(0, source);
        Constant(0, true);
        Cover(0, 1);
        dev->SetTexture(0, nullptr);
        dev->SetRenderTarget(0, bb);
        const std::vector<uint32_t> px = Read(dst);
        for (UINT y : {0u, 17u, 31u, 32u, 50u, 63u})
            for (UINT x : {0u, 100u, 127u, 128u, 255u})
                EXPECT_EQ(px[y * kW + x], read[(y >= kH / 2 ? 2 : 0) + (x >= kW / 2 ? 1 : 0)]) << "at " << x << ", " << y;
        src->Release();
        dst->Release();
        source->Release();
        copy->Release();
    }
    bb->Release();
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
}

TEST_F(SamplingDeviceTest, ACopyOverATextureQueuedDrawsReadLeavesThemWhatTheyRead) {
    // An R32F texture four tiles wide, its left half 0x40 / 255 and its right
    // 0xC0 / 255, read mirrored in its own memory by a queued draw; then a
    // copy over the whole texture (0x80 / 255) is queued, and a draw after
    // it reads the texture again. The first draw shows the halves, the
    // second the copy, on one raster thread and on eight.
    constexpr UINT kW = 256, kH = 64;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(dev->CreateVertexShader(kSamplingVS, &vs), D3D_OK);
    ASSERT_EQ(dev->CreatePixelShader(kSamplingPS, &ps), D3D_OK);
    dev->SetVertexShader(vs);
    dev->SetPixelShader(ps);
    IDirect3DSurface9* bb = nullptr;
    dev->GetRenderTarget(0, &bb);
    dev->SetDepthStencilSurface(nullptr);
    dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << threads << " raster threads");
        mvd3d9::SetRasterThreads(dev, threads);
        IDirect3DTexture9 *texture = nullptr, *before = nullptr, *after = nullptr;
        ASSERT_EQ(dev->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_R32F, D3DPOOL_DEFAULT, &texture, nullptr),
                  D3D_OK);
        ASSERT_EQ(dev->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &before, nullptr),
                  D3D_OK);
        ASSERT_EQ(dev->CreateTexture(kW, kH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &after, nullptr),
                  D3D_OK);
        IDirect3DSurface9 *tex = nullptr, *first = nullptr, *second = nullptr, *other = nullptr;
        texture->GetSurfaceLevel(0, &tex);
        before->GetSurfaceLevel(0, &first);
        after->GetSurfaceLevel(0, &second);
        ASSERT_EQ(dev->CreateRenderTarget(kW, kH, D3DFMT_R32F, D3DMULTISAMPLE_NONE, 0, FALSE, &other, nullptr), D3D_OK);
        dev->SetRenderTarget(0, tex);
        const D3DRECT halves[2] = {{0, 0, LONG(kW / 2), LONG(kH)}, {LONG(kW / 2), 0, LONG(kW), LONG(kH)}};
        dev->Clear(1, &halves[0], D3DCLEAR_TARGET, 0xFF400000, 1, 0);
        dev->Clear(1, &halves[1], D3DCLEAR_TARGET, 0xFFC00000, 1, 0);
        dev->SetRenderTarget(0, first);
        dev->SetTexture(0, texture);
        Constant(0, true);
        Cover(1, 0);
        dev->SetTexture(0, nullptr);
        dev->SetRenderTarget(0, other);
        const D3DRECT most = {0, 0, LONG(kW), LONG(kH) - 1}; // not whole: queued, not held
        dev->Clear(1, &most, D3DCLEAR_TARGET, 0xFF800000, 1, 0);
        const D3DRECT last = {0, LONG(kH) - 1, LONG(kW), LONG(kH)};
        dev->Clear(1, &last, D3DCLEAR_TARGET, 0xFF800000, 1, 0);
        ASSERT_EQ(dev->StretchRect(other, nullptr, tex, nullptr, D3DTEXF_NONE), D3D_OK);
        dev->SetRenderTarget(0, second);
        dev->SetTexture(0, texture);
        Cover(1, 0);
        dev->SetTexture(0, nullptr);
        dev->SetRenderTarget(0, bb);
        const std::vector<uint32_t> a = Read(first), b = Read(second);
        // R32F reads as (r, 1, 1, 1); pixel x reads texel 256 - x (clamped).
        size_t wrong = 0;
        for (UINT y = 0; y < kH; ++y)
            for (UINT x = 0; x < kW; ++x) {
                wrong += a[y * kW + x] != (x <= 128 ? 0xFFC0FFFFu : 0xFF40FFFFu);
                wrong += b[y * kW + x] != 0xFF80FFFFu;
            }
        EXPECT_EQ(wrong, 0u);
        other->Release();
        tex->Release();
        first->Release();
        second->Release();
        texture->Release();
        before->Release();
        after->Release();
    }
    bb->Release();
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    vs->Release();
    ps->Release();
}

// The eight-pixel code's bilinear samples of a level of 8-bit texels large
// enough to be read in its own memory: the bits it gives from the level's
// float copy (DecodeTexels), and those of the one-pixel sampler, with every
// byte value in every channel among the texels, in each address mode (the
// border's and clamp's pairs not side by side at the edges).
TEST(Sampling, EightLanesReadLargeLevelsInTheirOwnMemoryWithTheFloatCopysBits) {
    if (!mvd3d9::kWideLanesBuilt || !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no eight-pixel lanes here";
    constexpr int kW = 256, kH = 128;
    constexpr size_t kPitch = kW * 4 + 12;
    std::vector<uint8_t> bits(kPitch * kH, 0xA5);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const uint32_t t = uint32_t(x) | uint32_t((x * 3 + y) & 255) << 8 | uint32_t((x ^ (y * 5)) & 255) << 16 |
                               uint32_t((x * 7 + y * 11) & 255) << 24;
            std::memcpy(&bits[kPitch * size_t(y) + size_t(x) * 4], &t, 4);
        }
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> near(-0.6f, 1.6f), step(-0.02f, 0.02f);
    const float specials[] = {NAN, INFINITY, -INFINITY, 1e10f, -0.0f, 8388608.5f};
    for (D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
        std::vector<float> copy(size_t(kW) * kH * 4);
        ASSERT_TRUE(mvd3d9::DecodeTexels(f, bits.data(), unsigned(kPitch), kW, kH, copy.data()));
        for (DWORD mode : {D3DTADDRESS_WRAP, D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP, D3DTADDRESS_BORDER}) {
            SCOPED_TRACE(std::to_string(f) + " mode " + std::to_string(mode));
            SamplerUnit u;
            u.levels = 1;
            SamplerUnit::Level& l = u.level[0];
            l.texels[0] = copy.data();
            l.w = kW;
            l.h = kH;
            l.d = 1;
            l.bits = bits.data();
            l.pitch = unsigned(kPitch);
            l.opaque = f == D3DFMT_X8R8G8B8;
            u.addressU = u.addressV = mode;
            const float border[4] = {0.25f, 0.5f, 1.0f, 0.75f};
            std::memcpy(u.border, border, sizeof border);
            unsigned mismatches = 0;
            for (int round = 0; round < 3000 && mismatches < 8; ++round) {
                // Eight nearby coordinates, as a row of pixels has; now and
                // then one that is not finite or far out.
                float cu[8], cv[8];
                const float u0 = near(rng), v0 = near(rng);
                for (int k = 0; k < 8; ++k) {
                    cu[k] = rng() % 64 == 0 ? specials[rng() % std::size(specials)] : u0 + step(rng);
                    cv[k] = rng() % 64 == 0 ? specials[rng() % std::size(specials)] : v0 + step(rng);
                }
                float inPlace[4][8], fromCopy[4][8];
                mvd3d9::SampleLevelLanes8(u, 0, true, true, cu, cv, inPlace);
                mvd3d9::SampleLevelLanes8(u, 0, true, false, cu, cv, fromCopy);
                for (int k = 0; k < 8; ++k) {
                    float one[4];
                    mvd3d9::SampleLevel2D(u, 0, true, cu[k], cv[k], one);
                    for (int c = 0; c < 4; ++c) {
                        uint32_t a, b, o;
                        std::memcpy(&a, &inPlace[c][k], 4);
                        std::memcpy(&b, &fromCopy[c][k], 4);
                        std::memcpy(&o, &one[c], 4);
                        const bool finite = std::isfinite(cu[k]) && std::isfinite(cv[k]);
                        if (a != b || (finite && a != o)) {
                            ++mismatches;
                            ADD_FAILURE() << "at (" << cu[k] << ", " << cv[k] << ") channel " << c << ": in place "
                                          << inPlace[c][k] << ", float copy " << fromCopy[c][k] << ", one pixel "
                                          << one[c];
                        }
                    }
                }
            }
        }
    }
}

} // namespace sampling_test
