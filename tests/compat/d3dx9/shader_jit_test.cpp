// The compiling shader machine: which programs it compiles, the one WARNING
// for a program it leaves to the interpreter, and its routine cache (bounded,
// the least recently used dropped first), sampling compiled for the states of
// the units a run meets. Its values against the interpreter's are the
// differential fuzz target's; every golden test of the machine runs on both
// machines.
#include "compat/d3d9/internal.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/shader_jit.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"
#include "tests/support/report_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace mvsh;

// Named: the test sources are compiled twelve to a unit.
namespace shader_jit_test {

// ps_3_0: oC0 = c0 * v0 + c1, c0 = (x, 2, 3, 4) literal, c1 from the constants.
std::vector<DWORD> Arithmetic(float x) {
    return {PixelVersion(3, 0),
            Instruction(kOpDef, 5), Dst(kRegConst, 0), FloatBits(x), FloatBits(2), FloatBits(3), FloatBits(4),
            Instruction(kOpDcl, 2), DclUsage(kUsageTexCoord, 0), Dst(kRegInput, 0),
            Instruction(kOpMad, 4), Dst(kRegColorOut, 0), Src(kRegConst, 0), Src(kRegInput, 0), Src(kRegConst, 1),
            kEndToken};
}

// The same with an if on b0 around it (flow control, not compiled yet).
std::vector<DWORD> Branching(float x) {
    return {PixelVersion(3, 0),
            Instruction(kOpDef, 5), Dst(kRegConst, 0), FloatBits(x), FloatBits(2), FloatBits(3), FloatBits(4),
            Instruction(kOpDcl, 2), DclUsage(kUsageTexCoord, 0), Dst(kRegInput, 0),
            Instruction(kOpIf, 1), Src(kRegConstBool, 0),
            Instruction(kOpMad, 4), Dst(kRegColorOut, 0), Src(kRegConst, 0), Src(kRegInput, 0), Src(kRegConst, 1),
            Instruction(kOpEndIf, 0),
            kEndToken};
}

mvd3d9::PixelProgram* Create(const std::vector<DWORD>& t) {
    return CompiledMachine()->CreatePixelProgram(t.data(), t.size());
}

// oC0 of pixel 0 with v0 = (1, 1, 1, 1), c1 = (10, 20, 30, 40), b0 true.
void RunOne(const mvd3d9::PixelProgram& p, float out[4]) {
    static float cf[mvd3d9::kPixelConstantsF][4] = {{0, 0, 0, 0}, {10, 20, 30, 40}};
    int ci[mvd3d9::kConstantsI][4] = {};
    BOOL cb[mvd3d9::kConstantsB] = {TRUE};
    mvd3d9::ShaderConstants c{cf, ci, cb};
    static float v[1][4][mvd3d9::kVaryingCount][4];
    float pos[1][4][4] = {};
    for (auto& px : v[0])
        for (float& x : px[mvd3d9::kVaryingTex0]) x = 1;
    mvd3d9::PixelBatch b{1, v, pos, true};
    mvd3d9::PixelOutput o[1][4] = {};
    const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {};
    p.Run(c, samplers, b, o);
    for (int k = 0; k < 4; ++k) out[k] = o[0][0].color[0][k];
}

// ps_2_0: oC0 = texld(t0, s0).
std::vector<DWORD> Sampling() {
    return {PixelVersion(2, 0),
            Instruction(kOpDcl, 2), DclUsage(0, 0), Dst(kRegTexture, 0),
            Instruction(kOpDcl, 2), DclSampler(kTexture2D), Dst(kRegSampler, 0),
            Instruction(kOpTex, 3), Dst(kRegTemp, 0), Src(kRegTexture, 0), Src(kRegSampler, 0),
            Instruction(kOpMov, 2), Dst(kRegColorOut, 0), Src(kRegTemp, 0),
            kEndToken};
}

// One quad with t0 = coord[p] at pixel p; oC0 of each pixel.
void RunQuad(const mvd3d9::PixelProgram& p, const mvd3d9::SamplerUnit* unit, const float (&coord)[4][2],
             float (&out)[4][4]) {
    static const float cf[mvd3d9::kPixelConstantsF][4] = {};
    mvd3d9::ShaderConstants c{cf, nullptr, nullptr};
    float v[1][4][mvd3d9::kVaryingCount][4] = {}; // one a caller: threads run it at once
    float pos[1][4][4] = {};
    for (unsigned px = 0; px < 4; ++px) {
        float* t = v[0][px][mvd3d9::kVaryingTex0];
        t[0] = coord[px][0];
        t[1] = coord[px][1];
        t[2] = 0;
        t[3] = 1;
    }
    mvd3d9::PixelBatch b{1, v, pos, true};
    mvd3d9::PixelOutput o[1][4] = {};
    const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {unit};
    p.Run(c, samplers, b, o);
    for (unsigned px = 0; px < 4; ++px)
        for (unsigned k = 0; k < 4; ++k) out[px][k] = o[0][px].color[0][k];
}

// A8R8G8B8 texels of red r, opaque, in rows of `pitch` bytes.
struct RedTexture {
    std::vector<uint32_t> texels;
    mvd3d9::SamplerUnit unit;
    // rows[l]: level l's red values, row by row; a spare texel ends each row.
    RedTexture(std::initializer_list<std::vector<std::vector<int>>> levels) {
        size_t total = 0;
        for (const auto& rows : levels) total += rows.size() * (rows[0].size() + 1);
        texels.assign(total, 0xDEADBEEFu);
        size_t at = 0;
        for (const auto& rows : levels) {
            mvd3d9::SamplerUnit::Level& lv = unit.level[unit.levels++];
            lv.w = int(rows[0].size());
            lv.h = int(rows.size());
            lv.d = 1;
            lv.rowPitch = (rows[0].size() + 1) * 4;
            lv.data = reinterpret_cast<const uint8_t*>(&texels[at]);
            for (const auto& row : rows) {
                for (size_t x = 0; x < row.size(); ++x) texels[at + x] = 0xFF000000u | uint32_t(row[x]) << 16;
                at += row.size() + 1;
            }
        }
        unit.layout = mvd3d9::TexelLayout::kArgb8;
        unit.border[0] = 0.25f;
        unit.border[1] = 0.5f;
        unit.border[2] = 0.75f;
        unit.border[3] = 1.0f;
    }
    void Prepare() { mvd3d9::PrepareSampler(unit); }
};

} // namespace shader_jit_test

using namespace shader_jit_test;

TEST(ShaderCompiler, CompilesArithmeticAndInterpretsFlowControlAfterOneWarning) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    mvtest::ReportCapture reports;
    std::unique_ptr<mvd3d9::PixelProgram> plain(Create(Arithmetic(-7)));
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(jit::IsCompiled(plain.get()));
    float out[4];
    RunOne(*plain, out);
    EXPECT_EQ(out[0], 3.0f); // -7 * 1 + 10
    EXPECT_EQ(out[3], 44.0f);
    EXPECT_TRUE(reports.reports.empty());

    // Created twice (as two shader objects of one effect would be): one WARNING.
    std::unique_ptr<mvd3d9::PixelProgram> a(Create(Branching(-7))), b(Create(Branching(-7)));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(jit::IsCompiled(a.get()));
    RunOne(*a, out);
    EXPECT_EQ(out[0], 3.0f);
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].level, int(corLevelWarning));
    EXPECT_NE(reports.reports[0].message.find("flow control"), std::string::npos) << reports.reports[0].message;
}

TEST(ShaderCompiler, CacheIsBoundedAndDropsTheLeastRecentlyUsedRoutine) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    // Programs of their own (literals no other test uses), kept alive
    // throughout: a routine dropped from the cache still runs its programs.
    auto program = [](unsigned k) { return Arithmetic(1000.0f + float(k)); };
    std::vector<std::unique_ptr<mvd3d9::PixelProgram>> kept;
    const size_t start = jit::Compilations();
    for (unsigned k = 0; k < jit::kCacheRoutines; ++k) kept.emplace_back(Create(program(k)));
    EXPECT_EQ(jit::Compilations() - start, jit::kCacheRoutines);
    EXPECT_LE(jit::CachedRoutines(), jit::kCacheRoutines);

    // Program 0 used again (no compile), then one more: program 1 is now the
    // least recently used and goes.
    kept.emplace_back(Create(program(0)));
    EXPECT_EQ(jit::Compilations() - start, jit::kCacheRoutines);
    kept.emplace_back(Create(program(jit::kCacheRoutines)));
    EXPECT_EQ(jit::Compilations() - start, jit::kCacheRoutines + 1);
    EXPECT_EQ(jit::CachedRoutines(), jit::kCacheRoutines);
    kept.emplace_back(Create(program(0)));
    EXPECT_EQ(jit::Compilations() - start, jit::kCacheRoutines + 1) << "program 0 stayed";
    kept.emplace_back(Create(program(1)));
    EXPECT_EQ(jit::Compilations() - start, jit::kCacheRoutines + 2) << "program 1 was dropped";
    EXPECT_EQ(jit::CachedRoutines(), jit::kCacheRoutines);

    // Every program runs, the ones whose routine left the cache too.
    for (unsigned k : {0u, 1u, 2u, 100u}) {
        ASSERT_TRUE(jit::IsCompiled(kept[k].get()));
        float out[4];
        RunOne(*kept[k], out);
        EXPECT_EQ(out[0], 1000.0f + float(k) + 10.0f) << k;
    }
}

TEST(ShaderCompiler, SamplesWithTheStatesOfEachRunsUnits) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    mvtest::ReportCapture reports;
    const std::vector<DWORD> tokens = Sampling();
    std::unique_ptr<mvd3d9::PixelProgram> compiled(Create(tokens));
    std::unique_ptr<mvd3d9::PixelProgram> interpreted(Interpreter()->CreatePixelProgram(tokens.data(), tokens.size()));
    ASSERT_TRUE(compiled && interpreted);
    ASSERT_TRUE(jit::IsCompiled(compiled.get()));

    // 3 x 2 texels (an odd width: no mask wraps it), point sampled at texel
    // x = -2, 3, 5 and 1 (u times 3, floored), y = 0, 0, 1, 1.
    RedTexture t({{{10, 20, 30}, {40, 50, 60}}});
    const float coord[4][2] = {{-0.5f, 0.25f}, {1.2f, 0.25f}, {1.9f, 0.75f}, {0.5f, 0.75f}};
    constexpr int kBorder = -1;
    struct Case {
        DWORD mode;
        int red[4]; // each pixel's texel red, or the border colour
    };
    const Case cases[] = {
        {D3DTADDRESS_CLAMP, {10, 30, 60, 50}},
        {D3DTADDRESS_WRAP, {20, 10, 60, 50}},
        {D3DTADDRESS_MIRROR, {20, 30, 40, 50}},
        {D3DTADDRESS_MIRRORONCE, {20, 30, 60, 50}},
        {D3DTADDRESS_BORDER, {kBorder, kBorder, kBorder, 50}},
        {D3DTADDRESS_CLAMP, {10, 30, 60, 50}}, // the first states again: their routine again
    };
    for (const Case& k : cases) {
        t.unit.addressU = t.unit.addressV = k.mode;
        t.Prepare();
        for (const mvd3d9::PixelProgram* p : {interpreted.get(), compiled.get()}) {
            float out[4][4];
            RunQuad(*p, &t.unit, coord, out);
            for (unsigned px = 0; px < 4; ++px) {
                const bool border = k.red[px] == kBorder;
                const float want[4] = {border ? 0.25f : float(k.red[px]) / 255.0f, border ? 0.5f : 0.0f,
                                       border ? 0.75f : 0.0f, 1.0f};
                for (unsigned c = 0; c < 4; ++c)
                    EXPECT_EQ(out[px][c], want[c]) << "mode " << k.mode << " pixel " << px << " channel " << c
                                                   << (p == compiled.get() ? " compiled" : " interpreted");
            }
        }
    }

    // Bilinear, clamped: texel-space (1.5, 1.0) less the half texel is
    // (1, 0.5): texels (1, 0) and (1, 1) by halves; (1.5, 0.5) is texel
    // (1, 0)'s centre: that texel alone.
    t.unit.addressU = t.unit.addressV = D3DTADDRESS_CLAMP;
    t.unit.magFilter = t.unit.minFilter = D3DTEXF_LINEAR;
    t.Prepare();
    const float at[4][2] = {{0.5f, 0.5f}, {0.5f, 0.25f}, {0.5f, 0.5f}, {0.5f, 0.25f}};
    const float half = 0.5f * (20.0f / 255.0f) + 0.5f * (50.0f / 255.0f);
    for (const mvd3d9::PixelProgram* p : {interpreted.get(), compiled.get()}) {
        float out[4][4];
        RunQuad(*p, &t.unit, at, out);
        EXPECT_EQ(out[0][0], half);
        EXPECT_EQ(out[1][0], 20.0f / 255.0f);
        EXPECT_EQ(out[1][3], 1.0f);
    }

    // Mips chosen once a quad: 4 x 4 texels of red 100 over 2 x 2 of 200. A
    // step of half the texture (rho 2, level of detail 1) reads level 1; a
    // step of 0.025 (rho 0.1) magnifies: level 0.
    RedTexture mips({{{100, 100, 100, 100}, {100, 100, 100, 100}, {100, 100, 100, 100}, {100, 100, 100, 100}},
                     {{200, 200}, {200, 200}}});
    mips.unit.addressU = mips.unit.addressV = D3DTADDRESS_CLAMP;
    for (DWORD mip : {DWORD(D3DTEXF_POINT), DWORD(D3DTEXF_LINEAR)}) {
        mips.unit.mipFilter = mip;
        mips.Prepare();
        const float wide[4][2] = {{0.1f, 0.1f}, {0.6f, 0.1f}, {0.1f, 0.1f}, {0.6f, 0.1f}};
        const float narrow[4][2] = {{0.1f, 0.1f}, {0.125f, 0.1f}, {0.1f, 0.1f}, {0.125f, 0.1f}};
        for (const mvd3d9::PixelProgram* p : {interpreted.get(), compiled.get()}) {
            float out[4][4];
            RunQuad(*p, &mips.unit, wide, out);
            for (unsigned px = 0; px < 4; ++px) EXPECT_EQ(out[px][0], 200.0f / 255.0f) << "mip " << mip << " pixel " << px;
            RunQuad(*p, &mips.unit, narrow, out);
            for (unsigned px = 0; px < 4; ++px) EXPECT_EQ(out[px][0], 100.0f / 255.0f) << "mip " << mip << " pixel " << px;
        }
    }
    for (const auto& r : reports.reports) ADD_FAILURE() << r.message;
}

TEST(ShaderCompiler, ThreadsRunningOneProgramWithUnitsOfTwoStatesEachGetTheirOwn) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    const std::vector<DWORD> tokens = Sampling();
    std::unique_ptr<mvd3d9::PixelProgram> p(Create(tokens));
    ASSERT_TRUE(p && jit::IsCompiled(p.get()));
    // The texture of the first test clamped and wrapped: pixel 0 reads texel
    // x = -2, which is texel 0 (red 10) clamped and texel 1 (red 20) wrapped.
    RedTexture clamped({{{10, 20, 30}, {40, 50, 60}}}), wrapped({{{10, 20, 30}, {40, 50, 60}}});
    clamped.unit.addressU = clamped.unit.addressV = D3DTADDRESS_CLAMP;
    wrapped.unit.addressU = wrapped.unit.addressV = D3DTADDRESS_WRAP;
    clamped.Prepare();
    wrapped.Prepare();
    const float coord[4][2] = {{-0.5f, 0.25f}, {1.2f, 0.25f}, {1.9f, 0.75f}, {0.5f, 0.75f}};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (unsigned k = 0; k < 40; ++k) {
                const bool clamp = (k + t) % 2 == 0;
                float out[4][4];
                RunQuad(*p, clamp ? &clamped.unit : &wrapped.unit, coord, out);
                if (out[0][0] != (clamp ? 10.0f : 20.0f) / 255.0f) wrong.fetch_add(1);
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}
