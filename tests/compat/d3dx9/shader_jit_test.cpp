// The compiling shader machine: which programs it compiles, the one WARNING
// for a program it leaves to the interpreter, and its routine cache (bounded,
// the least recently used dropped first). Its values against the
// interpreter's are the differential fuzz target's; every golden test of the
// machine runs on both machines.
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/shader_jit.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"
#include "tests/support/report_capture.h"

#include <gtest/gtest.h>

#include <memory>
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
