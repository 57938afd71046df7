// Cube and volume textures sampled by pixel programs, on the interpreter and
// as compiled routines (which sample them inline once a run meets their
// states), against values worked out by hand: each face's centre, its edges
// and corners (ties between axes), a NaN direction, a bilinear step; the
// level of detail from the face coordinates of a quad's pixels, across a
// seam too, for texld, texldl and texldd; a volume's three address modes, a
// texel's neighbours in its trilinear filter (those of weight zero left out,
// infinite ones among them) and a level of detail made of the depth's steps.
// Texels are the float copy a draw makes of these textures; each says where
// it is: (face, x, y, level) on a cube, (x, y, z, 1 + level) in a volume.
#include "compat/d3d9/internal.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/shader_jit.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"
#include "tests/compat/d3dx9/shader_jit_support.h"
#include "tests/support/report_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace mvsh;

// Named: the test sources are compiled twelve to a unit.
namespace shader_jit_cube_test {

enum class Op { kTexld, kTexldl, kTexldd };

// ps_3_0: oC0 = texld(v0, s0), texldl(v0, s0) or texldd(v0, s0, v1, v2)
// from a cube or volume sampler; `tag` (an unused literal) makes each test's
// program its own, so that its routines are its own in the cache.
std::vector<DWORD> Program(Op op, uint32_t textureType, float tag) {
    std::vector<DWORD> t = {PixelVersion(3, 0),
                            Instruction(kOpDef, 5), Dst(kRegConst, 7), FloatBits(tag), FloatBits(0), FloatBits(0), FloatBits(0)};
    for (uint32_t k = 0; k < 3; ++k) {
        const DWORD dcl[] = {Instruction(kOpDcl, 2), DclUsage(kUsageTexCoord, k), Dst(kRegInput, k)};
        t.insert(t.end(), std::begin(dcl), std::end(dcl));
    }
    const DWORD sampler[] = {Instruction(kOpDcl, 2), DclSampler(textureType), Dst(kRegSampler, 0)};
    t.insert(t.end(), std::begin(sampler), std::end(sampler));
    if (op == Op::kTexldd) {
        const DWORD s[] = {Instruction(kOpTexLdd, 5), Dst(kRegTemp, 0), Src(kRegInput, 0), Src(kRegSampler, 0),
                           Src(kRegInput, 1), Src(kRegInput, 2)};
        t.insert(t.end(), std::begin(s), std::end(s));
    } else {
        const DWORD s[] = {Instruction(op == Op::kTexldl ? kOpTexLdl : kOpTex, 3), Dst(kRegTemp, 0), Src(kRegInput, 0),
                           Src(kRegSampler, 0)};
        t.insert(t.end(), std::begin(s), std::end(s));
    }
    const DWORD out[] = {Instruction(kOpMov, 2), Dst(kRegColorOut, 0), Src(kRegTemp, 0), kEndToken};
    t.insert(t.end(), std::begin(out), std::end(out));
    return t;
}

using Lanes = float[4][4]; // a quad's pixels, four components each

using shaderjittest::RunLanes;

// A program on both machines; the compiled one with its routine made.
struct Programs {
    std::unique_ptr<mvd3d9::PixelProgram> interpreted, compiled;
    explicit Programs(const std::vector<DWORD>& t)
        : interpreted(Interpreter()->CreatePixelProgram(t.data(), t.size())),
          compiled(CompiledMachine()->CreatePixelProgram(t.data(), t.size())) {
        jit::WaitForCompiles();
    }
    // Runs the quad on each (the compiled one a second time once the routine
    // for the unit's states is made) and checks every pixel's colour.
    void Expect(const char* name, const mvd3d9::SamplerUnit& unit, const Lanes& v0, const Lanes& v1, const Lanes& v2,
                const Lanes& want) const {
        for (const mvd3d9::PixelProgram* p : {interpreted.get(), compiled.get()}) {
            Lanes out;
            RunLanes(*p, &unit, v0, v1, v2, out);
            if (p == compiled.get()) {
                jit::WaitForCompiles();
                RunLanes(*p, &unit, v0, v1, v2, out);
            }
            for (unsigned px = 0; px < 4; ++px)
                for (unsigned k = 0; k < 4; ++k)
                    EXPECT_EQ(out[px][k], want[px][k]) << name << " pixel " << px << " channel " << k
                                                        << (p == compiled.get() ? " compiled" : " interpreted");
        }
    }
    // Whether a run with the unit makes a routine for its states: its
    // sampling compiled inline, where a unit left to the device's sampler
    // keeps the program's first routine.
    bool CompilesFor(const mvd3d9::SamplerUnit& unit) const {
        const size_t before = jit::Compilations();
        Lanes zero = {}, out;
        RunLanes(*compiled, &unit, zero, zero, zero, out);
        jit::WaitForCompiles();
        return jit::Compilations() > before;
    }
};

// A cube of `size` texels a side and its mip chain to `levels` levels;
// texel (x, y) of face f at level l is (f, x, y, l).
struct Cube {
    std::vector<std::vector<float>> texels; // by level, then face
    mvd3d9::SamplerUnit unit;
    Cube(int size, unsigned levels) {
        unit.kind = mvd3d9::SamplerUnit::kCube;
        for (unsigned l = 0; l < levels; ++l, size /= 2) {
            mvd3d9::SamplerUnit::Level& lv = unit.level[l];
            lv.w = lv.h = size;
            lv.d = 1;
            for (unsigned f = 0; f < 6; ++f) {
                std::vector<float>& face = texels.emplace_back();
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x) face.insert(face.end(), {float(f), float(x), float(y), float(l)});
            }
        }
        for (unsigned l = 0; l < levels; ++l)
            for (unsigned f = 0; f < 6; ++f) unit.level[l].texels[f] = texels[l * 6 + f].data();
        unit.levels = levels;
        unit.addressU = unit.addressV = D3DTADDRESS_WRAP; // a cube clamps whatever its modes
    }
};

// A volume of `size` texels a side and its mip chain to `levels` levels;
// texel (x, y, z) at level l is (x, y, z, 1 + l).
struct Volume {
    std::vector<std::vector<float>> texels;
    mvd3d9::SamplerUnit unit;
    Volume(int size, unsigned levels) {
        unit.kind = mvd3d9::SamplerUnit::kVolume;
        texels.resize(levels);
        for (unsigned l = 0; l < levels; ++l, size /= 2) {
            mvd3d9::SamplerUnit::Level& lv = unit.level[l];
            lv.w = lv.h = lv.d = size;
            for (int z = 0; z < size; ++z)
                for (int y = 0; y < size; ++y)
                    for (int x = 0; x < size; ++x)
                        texels[l].insert(texels[l].end(), {float(x), float(y), float(z), float(1 + l)});
            lv.texels[0] = texels[l].data();
        }
        unit.levels = levels;
    }
    float* At(int x, int y, int z) {
        const int n = unit.level[0].w;
        return &texels[0][size_t((z * n + y) * n + x) * 4];
    }
};

const Lanes kZero = {};

} // namespace shader_jit_cube_test

using namespace shader_jit_cube_test;

TEST(ShaderCompilerCube, DirectionsPickTheFaceOfTheirMajorAxisAndItsTexel) {
    mvtest::ReportCapture reports;
    Programs texld(Program(Op::kTexld, kTextureCube, 1));
    ASSERT_TRUE(texld.interpreted && texld.compiled);
    // 4 x 4 texels a face, one level, point sampled (clamped): face
    // coordinate s over the major axis's length m, (s / m + 1) / 2, times 4,
    // floored; 0.6 gives texel 3, -0.6 texel 0, 0.2 texel 2, -0.2 texel 1,
    // 0 texel 2 and +-1 texels 0 and 3.
    Cube cube(4, 1);
    if (CompiledAvailable()) EXPECT_TRUE(texld.CompilesFor(cube.unit));
    struct Case {
        const char* name;
        float d[3];
        float want[3]; // face, x, y
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {"+x centre", {2, 0, 0}, {0, 2, 2}},
        {"-x centre", {-1, 0, 0}, {1, 2, 2}},
        {"+y centre", {0, 3, 0}, {2, 2, 2}},
        {"-y centre", {0, -1, 0}, {3, 2, 2}},
        {"+z centre", {0, 0, 1}, {4, 2, 2}},
        {"-z centre", {0, 0, -0.5f}, {5, 2, 2}},
        // s and t of each face: +x (-z, -y), -x (z, -y), +y (x, z), -y (x, -z), +z (x, -y), -z (-x, -y).
        {"+x off centre", {1, -0.2f, 0.6f}, {0, 0, 2}},
        {"-x off centre", {-1, -0.2f, 0.6f}, {1, 3, 2}},
        {"+y off centre", {0.6f, 1, -0.2f}, {2, 3, 1}},
        {"-y off centre", {0.6f, -1, -0.2f}, {3, 3, 2}},
        {"+z off centre", {0.6f, -0.2f, 1}, {4, 3, 2}},
        {"-z off centre", {0.6f, -0.2f, -1}, {5, 0, 2}},
        // Ties: x before y and z, y before z.
        {"edge x = z", {1, 0, 1}, {0, 0, 2}},
        {"edge -x = -z", {-1, 0, -1}, {1, 0, 2}},
        {"edge x = y", {1, 1, 0}, {0, 2, 0}},
        {"edge y = z", {0, 1, 1}, {2, 2, 3}},
        {"edge -y = -z", {0, -1, -1}, {3, 2, 3}},
        {"corner +++", {1, 1, 1}, {0, 0, 0}},
        {"corner ---", {-1, -1, -1}, {1, 0, 3}},
        {"corner -++", {-1, 1, 1}, {1, 3, 0}},
        // No direction: +x, its length taken as one; a NaN x is no major
        // axis (y is) and its s NaN, an index clamped to 0.
        {"zero", {0, 0, 0}, {0, 2, 2}},
        {"NaN x", {nan, 1, 0}, {2, 0, 2}},
    };
    const size_t count = sizeof cases / sizeof cases[0];
    for (size_t at = 0; at < count; at += 4) {
        // Four directions a quad (each lane its own face), named together.
        Lanes v0, want;
        std::string names;
        for (unsigned px = 0; px < 4; ++px) {
            const Case& k = cases[std::min(at + px, count - 1)];
            names += (px ? ", " : "") + std::string(k.name);
            v0[px][0] = k.d[0];
            v0[px][1] = k.d[1];
            v0[px][2] = k.d[2];
            v0[px][3] = 1;
            want[px][0] = k.want[0];
            want[px][1] = k.want[1];
            want[px][2] = k.want[2];
            want[px][3] = 0;
        }
        texld.Expect(names.c_str(), cube.unit, v0, kZero, kZero, want);
    }

    // Bilinear on +x at s = -0.5 (face coordinates (0.25, 0.5), texel-space
    // (1, 2)): texels (0, 1), (1, 1), (0, 2), (1, 2), a quarter each.
    cube.unit.magFilter = cube.unit.minFilter = D3DTEXF_LINEAR;
    Lanes v0, want;
    for (unsigned px = 0; px < 4; ++px) {
        const float d[4] = {1, 0, 0.5f, 1}, w[4] = {0, 0.5f, 1.5f, 0};
        std::copy(d, d + 4, v0[px]);
        std::copy(w, w + 4, want[px]);
    }
    texld.Expect("bilinear", cube.unit, v0, kZero, kZero, want);
    for (const auto& r : reports.reports) ADD_FAILURE() << r.message;
}

// Two levels (4 x 4 and 2 x 2 a face), point sampled with point mips: a
// pixel's level is its texel's last channel. The level of detail is log2
// of the longer of the quad's steps in face coordinates times 4 (level 0's
// size), rounded to a level; each pixel then reads its own face's texel
// ((s + 1) / 2 times the level's size, floored).
TEST(ShaderCompilerCube, LevelsOfDetailComeFromTheFaceCoordinatesOfAQuadsPixels) {
    mvtest::ReportCapture reports;
    Cube cube(4, 2);
    cube.unit.mipFilter = D3DTEXF_POINT;
    struct Case {
        const char* name;
        Op op;
        float d[4][4];  // v0 of each pixel: a direction (texldl: its level in w)
        float dx[4][3]; // texldd: each pixel's x gradient
        float want[4][4]; // face, x, y, level
    };
    const Case cases[] = {
        // +z: s = x / 2 + 1/2 on the face. Steps of 0.1 in x are 0.2 texels
        // (magnified: level 0); of 0.5, one texel (log2 1 = 0: level 0); of
        // 0.75, 1.5 texels (log2 1.5 = 0.58: level 1).
        {"small steps", Op::kTexld, {{-0.5f, 0, 1, 1}, {-0.4f, 0, 1, 1}, {-0.5f, 0.1f, 1, 1}, {-0.4f, 0.1f, 1, 1}}, {},
         {{4, 1, 2, 0}, {4, 1, 2, 0}, {4, 1, 1, 0}, {4, 1, 1, 0}}},
        {"one texel", Op::kTexld, {{-0.5f, 0, 1, 1}, {0, 0, 1, 1}, {-0.5f, 0, 1, 1}, {0, 0, 1, 1}}, {},
         {{4, 1, 2, 0}, {4, 2, 2, 0}, {4, 1, 2, 0}, {4, 2, 2, 0}}},
        {"one and a half", Op::kTexld, {{-0.5f, 0, 1, 1}, {0.25f, 0, 1, 1}, {-0.5f, 0, 1, 1}, {0.25f, 0, 1, 1}}, {},
         {{4, 0, 1, 1}, {4, 1, 1, 1}, {4, 0, 1, 1}, {4, 1, 1, 1}}},
        // Across the seam of +x and +z: close directions, far face
        // coordinates (s 0.05 on +x, 0.95 on +z): 3.6 texels, level 1.
        {"seam", Op::kTexld, {{1, 0, 0.9f, 1}, {0.9f, 0, 1, 1}, {1, 0.1f, 0.9f, 1}, {0.9f, 0.1f, 1, 1}}, {},
         {{0, 0, 1, 1}, {4, 1, 1, 1}, {0, 0, 0, 1}, {4, 1, 0, 1}}},
        // texldl: each pixel's w its level of detail, rounded (at or below zero: level 0).
        {"texldl", Op::kTexldl, {{0, 0, 1, 0.4f}, {0, 0, 1, 0.6f}, {0, 0, 1, -1}, {0, 0, 1, 1}}, {},
         {{4, 2, 2, 0}, {4, 1, 1, 1}, {4, 2, 2, 0}, {4, 1, 1, 1}}},
        // texldd: each pixel's own x gradient from (0, 0, 1): 0.75 in x is
        // 1.5 texels (level 1), 0.1 is 0.2 (level 0); across the seam to
        // +x (s 0.5 on +z to 0 on +x): 2 texels, level 1.
        {"texldd", Op::kTexldd, {{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}, {0, 0, 1, 1}},
         {{0.75f, 0, 0}, {0.1f, 0, 0}, {0, 0.75f, 0}, {1, 0, 0}},
         {{4, 1, 1, 1}, {4, 2, 2, 0}, {4, 1, 1, 1}, {4, 1, 1, 1}}},
    };
    for (const Case& k : cases) {
        const uint32_t op = uint32_t(k.op);
        Programs programs(Program(k.op, kTextureCube, 2 + float(op)));
        ASSERT_TRUE(programs.interpreted && programs.compiled);
        Lanes v0, v1 = {};
        for (unsigned px = 0; px < 4; ++px) {
            std::copy(k.d[px], k.d[px] + 4, v0[px]);
            std::copy(k.dx[px], k.dx[px] + 3, v1[px]);
        }
        if (CompiledAvailable() && k.op == Op::kTexld && k.name == cases[0].name)
            EXPECT_TRUE(programs.CompilesFor(cube.unit));
        programs.Expect(k.name, cube.unit, v0, v1, kZero, k.want);
    }
    for (const auto& r : reports.reports) ADD_FAILURE() << r.message;
}

TEST(ShaderCompilerCube, VolumesAddressEachAxisByItsModeAndFilterAmongNeighbours) {
    mvtest::ReportCapture reports;
    Programs texld(Program(Op::kTexld, kTextureVolume, 10));
    ASSERT_TRUE(texld.interpreted && texld.compiled);
    constexpr float kB = -1; // the border colour
    // 3 x 3 x 3 texels, point sampled: coordinate c is texel floor(3c)
    // before its axis's mode: 0.5 -> 1, 0.1 -> 0, 0.9 -> 2, -0.1 -> -1,
    // -0.5 -> -2, 1.2 and 1.5 -> 3 and 4.
    Volume small(3, 1);
    for (float& v : small.unit.border) v = 0.25f;
    struct Mode {
        const char* name;
        DWORD u, v, w;
        float c[3];
        float want[3]; // texel x, y, z, or kB
    };
    const DWORD kWrap = D3DTADDRESS_WRAP, kMirror = D3DTADDRESS_MIRROR, kClamp = D3DTADDRESS_CLAMP,
                kBorder = D3DTADDRESS_BORDER, kOnce = D3DTADDRESS_MIRRORONCE;
    const Mode modes[] = {
        {"inside", kClamp, kClamp, kClamp, {0.5f, 0.1f, 0.9f}, {1, 0, 2}},
        {"w wrap -1", kClamp, kClamp, kWrap, {0.1f, 0.9f, -0.1f}, {0, 2, 2}},
        {"w mirror -1", kClamp, kClamp, kMirror, {0.1f, 0.9f, -0.1f}, {0, 2, 0}},
        {"w mirror 4", kClamp, kClamp, kMirror, {0.1f, 0.9f, 1.5f}, {0, 2, 1}},
        {"w clamp 4", kClamp, kClamp, kClamp, {0.1f, 0.9f, 1.5f}, {0, 2, 2}},
        {"w border 4", kClamp, kClamp, kBorder, {0.1f, 0.9f, 1.5f}, {kB, kB, kB}},
        {"w mirror once 4", kClamp, kClamp, kOnce, {0.1f, 0.9f, 1.5f}, {0, 2, 2}},
        {"w mirror once -2", kClamp, kClamp, kOnce, {0.1f, 0.9f, -0.5f}, {0, 2, 1}},
        // Each axis its own mode: u wraps 3 to 0, v mirrors -1 to 0, w clamps 4 to 2.
        {"u wrap v mirror", kWrap, kMirror, kClamp, {1.2f, -0.1f, 1.5f}, {0, 0, 2}},
        {"u border", kBorder, kWrap, kWrap, {1.2f, 0.5f, 0.5f}, {kB, kB, kB}},
        {"v border", kWrap, kBorder, kWrap, {0.5f, -0.1f, 0.5f}, {kB, kB, kB}},
    };
    if (CompiledAvailable()) EXPECT_TRUE(texld.CompilesFor(small.unit));
    for (const Mode& m : modes) {
        small.unit.addressU = m.u;
        small.unit.addressV = m.v;
        small.unit.addressW = m.w;
        Lanes v0, want;
        for (unsigned px = 0; px < 4; ++px) {
            const float c[4] = {m.c[0], m.c[1], m.c[2], 1};
            std::copy(c, c + 4, v0[px]);
            const bool border = m.want[0] == kB;
            const float w[4] = {border ? 0.25f : m.want[0], border ? 0.25f : m.want[1], border ? 0.25f : m.want[2],
                                border ? 0.25f : 1};
            std::copy(w, w + 4, want[px]);
        }
        texld.Expect(m.name, small.unit, v0, kZero, kZero, want);
    }

    // 4 x 4 x 4 texels over 2 x 2 x 2, trilinear, clamped. Infinite and NaN
    // texels beside texel (1, 1, 1): weighted zero, they are left out.
    Volume big(4, 2);
    for (unsigned k = 0; k < 4; ++k) {
        big.At(1, 2, 1)[k] = INFINITY;
        big.At(1, 1, 2)[k] = std::nanf("");
    }
    big.unit.addressU = big.unit.addressV = big.unit.addressW = kClamp;
    big.unit.magFilter = big.unit.minFilter = D3DTEXF_LINEAR;
    big.unit.mipFilter = D3DTEXF_POINT;
    // A program of its own: the first one's table of states is full.
    Programs trilinear(Program(Op::kTexld, kTextureVolume, 11));
    ASSERT_TRUE(trilinear.interpreted && trilinear.compiled);
    if (CompiledAvailable()) EXPECT_TRUE(trilinear.CompilesFor(big.unit));
    struct Filter {
        const char* name;
        float c[4][3]; // each pixel's coordinate
        float want[4][4];
    };
    // Texel i's centre is at (i + 0.5) / 4. At texel (1, 1, 1)'s centre:
    // that texel alone. A quarter texel towards x = 2: 3/4 of it and 1/4 of
    // (2, 1, 1). At the corner of texels 0 and 1 on every axis: an eighth
    // of each of the eight. A step of 0.5 in depth alone is 2 texels
    // (level 1, its texels' w 2: (0.5 * 2 - 0.5) of the 2 x 2 x 2 level's
    // texel centres 0.25 and 0.75); of 0.0625, a quarter (magnified: level
    // 0, whose depth 0.125 and 0.0625 read only its first slice).
    const Filter filters[] = {
        {"texel centre", {{0.375f, 0.375f, 0.375f}, {0.375f, 0.375f, 0.375f}, {0.375f, 0.375f, 0.375f}, {0.375f, 0.375f, 0.375f}},
         {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}},
        {"quarter texel", {{0.4375f, 0.375f, 0.375f}, {0.4375f, 0.375f, 0.375f}, {0.4375f, 0.375f, 0.375f}, {0.4375f, 0.375f, 0.375f}},
         {{1.25f, 1, 1, 1}, {1.25f, 1, 1, 1}, {1.25f, 1, 1, 1}, {1.25f, 1, 1, 1}}},
        {"eight texels", {{0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f}, {0.25f, 0.25f, 0.25f}},
         {{0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.5f, 0.5f, 0.5f, 1}}},
        {"depth steps", {{0.5f, 0.5f, 0.125f}, {0.5f, 0.5f, 0.625f}, {0.5f, 0.5f, 0.125f}, {0.5f, 0.5f, 0.625f}},
         {{0.5f, 0.5f, 0, 2}, {0.5f, 0.5f, 0.75f, 2}, {0.5f, 0.5f, 0, 2}, {0.5f, 0.5f, 0.75f, 2}}},
        {"small depth steps", {{0.5f, 0.5f, 0.125f}, {0.5f, 0.5f, 0.0625f}, {0.5f, 0.5f, 0.125f}, {0.5f, 0.5f, 0.0625f}},
         {{1.5f, 1.5f, 0, 1}, {1.5f, 1.5f, 0, 1}, {1.5f, 1.5f, 0, 1}, {1.5f, 1.5f, 0, 1}}},
    };
    for (const Filter& f : filters) {
        Lanes v0;
        for (unsigned px = 0; px < 4; ++px) {
            const float c[4] = {f.c[px][0], f.c[px][1], f.c[px][2], 1};
            std::copy(c, c + 4, v0[px]);
        }
        trilinear.Expect(f.name, big.unit, v0, kZero, kZero, f.want);
    }
    for (const auto& r : reports.reports) ADD_FAILURE() << r.message;
}
