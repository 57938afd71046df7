// The compiling shader machine: which programs it compiles, the one WARNING
// for a program it leaves to the interpreter, and its routine cache (bounded,
// the least recently used dropped first), sampling compiled for the states of
// the units a run meets; small programs of each flow construct (branches per
// lane, loops with breaks, calls, predication, relative addressing, vertex
// programs) on both machines against values worked out by hand; routines
// made on the compile thread: runs before they are ready (the interpreter's
// bits, the program's first routine's for new sampler states), states met
// by many threads at once compiled once, a stop with routines queued; batches
// given as planes, and the routine kept for a draw number's batches. The rest of
// the comparison with the interpreter is the differential fuzz target's;
// every golden test of the machine runs on both machines.
#include "compat/d3d9/internal.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/shader_jit.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"
#include "tests/compat/d3dx9/shader_jit_support.h"
#include "tests/support/report_capture.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

using namespace mvsh;

// Named: the test sources are compiled twelve to a unit.
namespace shader_jit_test {

using shaderjittest::Arithmetic;
using shaderjittest::RunLanes;

// The same with an if on b0 around it.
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

// Created, with its routine made.
mvd3d9::PixelProgram* CreateCompiled(const std::vector<DWORD>& t) {
    mvd3d9::PixelProgram* p = Create(t);
    jit::WaitForCompiles();
    return p;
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

// Builds a token stream instruction by instruction.
struct Stream {
    std::vector<DWORD> t;
    explicit Stream(uint32_t version) { t.push_back(version); }
    Stream& I(uint32_t op, std::initializer_list<uint32_t> params, uint32_t control = 0, bool predicated = false) {
        t.push_back(Instruction(op, uint32_t(params.size()), control, predicated));
        t.insert(t.end(), params.begin(), params.end());
        return *this;
    }
    Stream& Def(uint32_t reg, float x, float y, float z, float w) {
        return I(kOpDef, {Dst(kRegConst, reg), FloatBits(x), FloatBits(y), FloatBits(z), FloatBits(w)});
    }
    Stream& DefI(uint32_t reg, int x, int y, int z) {
        return I(kOpDefI, {Dst(kRegConstInt, reg), uint32_t(x), uint32_t(y), uint32_t(z), 0});
    }
    std::vector<DWORD> End() const {
        std::vector<DWORD> r = t;
        r.push_back(kEndToken);
        return r;
    }
};

uint32_t Tmp(uint32_t n, uint32_t sw = kSwizzleIdentity, uint32_t mod = kSrcNone) { return Src(kRegTemp, n, sw, mod); }
uint32_t Cst(uint32_t n, uint32_t sw = kSwizzleIdentity) { return Src(kRegConst, n, sw); }
uint32_t In(uint32_t n, uint32_t sw = kSwizzleIdentity) { return Src(kRegInput, n, sw); }
uint32_t DTmp(uint32_t n, uint32_t mask = kWriteAll) { return Dst(kRegTemp, n, mask); }
const uint32_t kAL = Src(kRegLoop, 0);

// ps_3_0 reading texture coordinate 0 as v0.
Stream Pixel3() {
    Stream t(PixelVersion(3, 0));
    t.I(kOpDcl, {DclUsage(kUsageTexCoord, 0), Dst(kRegInput, 0)});
    return t;
}

struct Constants {
    float f[mvd3d9::kVertexConstantsF][4] = {};
    int i[mvd3d9::kConstantsI][4] = {};
    BOOL b[mvd3d9::kConstantsB] = {};
    mvd3d9::ShaderConstants Get() const { return {f, i, b}; }
};

// oC0 of the four pixels of one quad whose v0.x are `x`, on `machine`;
// `compiled` says whether the machine made a routine of the program.
struct Quad {
    float c[4][4];
    bool compiled;
};
Quad RunOnQuad(mvd3d9::ShaderMachine* machine, const std::vector<DWORD>& t, const Constants& k, const float x[4]) {
    Quad q{};
    std::unique_ptr<mvd3d9::PixelProgram> p(machine->CreatePixelProgram(t.data(), t.size()));
    EXPECT_NE(p, nullptr);
    if (!p) return q;
    jit::WaitForCompiles();
    q.compiled = jit::IsCompiled(p.get());
    static float v[1][4][mvd3d9::kVaryingCount][4];
    float pos[1][4][4] = {};
    for (unsigned px = 0; px < 4; ++px) {
        v[0][px][mvd3d9::kVaryingTex0][0] = x[px];
        v[0][px][mvd3d9::kVaryingTex0][1] = 0;
        v[0][px][mvd3d9::kVaryingTex0][2] = 0;
        v[0][px][mvd3d9::kVaryingTex0][3] = 1;
    }
    mvd3d9::PixelBatch b{1, v, pos, true};
    mvd3d9::PixelOutput o[1][4] = {};
    const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {};
    p->Run(k.Get(), samplers, b, o);
    for (unsigned px = 0; px < 4; ++px) std::memcpy(q.c[px], o[0][px].color[0], sizeof q.c[px]);
    return q;
}

// Both machines against the expected oC0 (x, y of each pixel); the compiling
// one made a routine where this build has the compiler.
void ExpectBoth(const char* name, const std::vector<DWORD>& t, const Constants& k, const float x[4],
                const float expected[4][2]) {
    for (mvd3d9::ShaderMachine* m : {Interpreter(), CompiledMachine()}) {
        const bool compiling = m == CompiledMachine();
        Quad q = RunOnQuad(m, t, k, x);
        EXPECT_EQ(q.compiled, compiling && CompiledAvailable()) << name;
        for (unsigned px = 0; px < 4; ++px) {
            EXPECT_EQ(q.c[px][0], expected[px][0]) << name << (compiling ? " compiled" : " interpreted") << " pixel " << px;
            EXPECT_EQ(q.c[px][1], expected[px][1]) << name << (compiling ? " compiled" : " interpreted") << " pixel " << px;
        }
    }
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

// ps_2_0: oC0 = texld(t0, s0) * c0, c0 = (1, 1, 1, a): a program of its own
// for each `a`.
std::vector<DWORD> SamplingScaled(float a) {
    return {PixelVersion(2, 0),
            Instruction(kOpDef, 5), Dst(kRegConst, 0), FloatBits(1), FloatBits(1), FloatBits(1), FloatBits(a),
            Instruction(kOpDcl, 2), DclUsage(0, 0), Dst(kRegTexture, 0),
            Instruction(kOpDcl, 2), DclSampler(kTexture2D), Dst(kRegSampler, 0),
            Instruction(kOpTex, 3), Dst(kRegTemp, 0), Src(kRegTexture, 0), Src(kRegSampler, 0),
            Instruction(kOpMul, 3), Dst(kRegColorOut, 0), Src(kRegTemp, 0), Src(kRegConst, 0),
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

// One 3 x 2 texture twice, clamped and wrapped: texel x = -2 is texel 0 (red
// 10) clamped and texel 1 (red 20) wrapped.
struct ClampedAndWrapped {
    RedTexture clamped = RedTexture({{{10, 20, 30}, {40, 50, 60}}});
    RedTexture wrapped = RedTexture({{{10, 20, 30}, {40, 50, 60}}});
    ClampedAndWrapped() {
        clamped.unit.addressU = clamped.unit.addressV = D3DTADDRESS_CLAMP;
        wrapped.unit.addressU = wrapped.unit.addressV = D3DTADDRESS_WRAP;
        clamped.Prepare();
        wrapped.Prepare();
    }
};

// `bytes` bytes that end where a page nothing may touch begins: a read or
// write past them faults, the compiled routine's too (which no sanitizer sees).
class Guarded {
public:
    explicit Guarded(size_t bytes) : page_(size_t(sysconf(_SC_PAGESIZE))) {
        span_ = (bytes + page_ - 1) / page_ * page_;
        base_ = static_cast<char*>(mmap(nullptr, span_ + page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) {
            base_ = nullptr;
            return;
        }
        mprotect(base_ + span_, page_, PROT_NONE);
        data_ = base_ + span_ - bytes;
    }
    ~Guarded() {
        if (base_) munmap(base_, span_ + page_);
    }
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;
    template <typename T> T* As() const { return reinterpret_cast<T*>(data_); }

private:
    size_t page_, span_ = 0;
    char* base_ = nullptr;
    char* data_ = nullptr;
};

} // namespace shader_jit_test

using namespace shader_jit_test;

TEST(ShaderCompiler, BranchesPerLaneWriteOnlyTheirLanesAndDerivativesReadEveryLane) {
    // v0.x = -1, 2, 0.5, 3: pixels 1 and 3 take the if (v0.x > 1).
    const float x[4] = {-1, 2, 0.5f, 3};
    Constants k;
    // if: r2 = 10 and r1 = dsx(v0.x) on the lanes taken; else r2 = 20.
    // oC0.x = r2; oC0.y = r1 + dsx(r2) after endif.
    auto t = Pixel3().Def(0, 1, 10, 20, 0)
                 .I(kOpIfc, {In(0, kSwizzleXXXX), Cst(0, kSwizzleXXXX)}, kCmpGt)
                 .I(kOpMov, {DTmp(2), Cst(0, kSwizzleYYYY)})
                 .I(kOpDsx, {DTmp(1), In(0, kSwizzleXXXX)})
                 .I(kOpElse, {})
                 .I(kOpMov, {DTmp(2), Cst(0, kSwizzleZZZZ)})
                 .I(kOpEndIf, {})
                 .I(kOpDsx, {DTmp(3), Tmp(2)})
                 .I(kOpAdd, {DTmp(3, kWriteY), Tmp(1), Tmp(3)})
                 .I(kOpMov, {Dst(kRegColorOut, 0, kWriteX | kWriteY), Tmp(2)})
                 .I(kOpMov, {Dst(kRegColorOut, 0, kWriteY), Tmp(3)})
                 .End();
    // dsx(v0.x) in the top row: 2 - -1 = 3, in the bottom row 3 - 0.5 = 2.5,
    // written on pixels 1 and 3 only; r2 = (20, 10, 20, 10), whose dsx is -10
    // in both rows.
    const float want[4][2] = {{20, 0 + -10.0f}, {10, 3 - 10.0f}, {20, 0 - 10.0f}, {10, 2.5f - 10}};
    ExpectBoth("ifc/else", t, k, x, want);

    // if b0 from the constant file: both ways, and the same for every lane.
    auto b = Pixel3().Def(0, 1, 10, 20, 0)
                 .I(kOpIf, {Src(kRegConstBool, 0)})
                 .I(kOpMov, {Dst(kRegColorOut, 0), Cst(0, kSwizzleYYYY)})
                 .I(kOpElse, {})
                 .I(kOpMov, {Dst(kRegColorOut, 0), Cst(0, kSwizzleZZZZ)})
                 .I(kOpEndIf, {})
                 .End();
    const float onTrue[4][2] = {{10, 10}, {10, 10}, {10, 10}, {10, 10}};
    const float onFalse[4][2] = {{20, 20}, {20, 20}, {20, 20}, {20, 20}};
    k.b[0] = TRUE;
    ExpectBoth("if b0 true", b, k, x, onTrue);
    k.b[0] = FALSE;
    ExpectBoth("if b0 false", b, k, x, onFalse);
}

TEST(ShaderCompiler, LoopsOverConstantsLeaveThroughBreaksLaneByLane) {
    // loop aL = 0, 1, 2, 3 (i0 from the constant file): r0.x += c[aL + 2].x *
    // v0.x, r0.y counts the iterations; breakc when r0.x >= 6.
    const float x[4] = {1, 2, 3, 0.5f};
    Constants k;
    k.i[0][0] = 4, k.i[0][1] = 0, k.i[0][2] = 1;
    k.f[0][1] = 6;
    const float light[4] = {1, 2, 4, 8};
    for (unsigned l = 0; l < 4; ++l) k.f[2 + l][0] = light[l];
    auto t = Pixel3().Def(1, 0, 1, 0, 0)
                 .I(kOpMov, {DTmp(0), Cst(1, kSwizzleXXXX)})
                 .I(kOpLoop, {kAL, Src(kRegConstInt, 0)})
                 .I(kOpMad, {DTmp(0, kWriteX), WithRelative(Cst(2)), kAL, In(0), Tmp(0)})
                 .I(kOpAdd, {DTmp(0, kWriteY), Tmp(0), Cst(1)})
                 .I(kOpBreakc, {Tmp(0, kSwizzleXXXX), Cst(0, kSwizzleYYYY)}, kCmpGe)
                 .I(kOpEndLoop, {})
                 .I(kOpMov, {Dst(kRegColorOut, 0), Tmp(0)})
                 .End();
    // Pixel 0: 1, 3, 7 (3 iterations); pixel 1: 2, 6 (2); pixel 2: 3, 9 (2);
    // pixel 3: 0.5, 1.5, 3.5, 7.5 (4, the loop's end and the break at once).
    const float want[4][2] = {{7, 3}, {6, 2}, {9, 2}, {7.5f, 4}};
    ExpectBoth("loop with breakc", t, k, x, want);

    // The same count as a rep, aL unset (0): c[aL + 2] is c2 every time.
    auto r = Pixel3().Def(1, 0, 1, 0, 0)
                 .I(kOpMov, {DTmp(0), Cst(1, kSwizzleXXXX)})
                 .I(kOpRep, {Src(kRegConstInt, 0)})
                 .I(kOpMad, {DTmp(0, kWriteX), WithRelative(Cst(2)), kAL, In(0), Tmp(0)})
                 .I(kOpAdd, {DTmp(0, kWriteY), Tmp(0), Cst(1)})
                 .I(kOpEndRep, {})
                 .I(kOpMov, {Dst(kRegColorOut, 0), Tmp(0)})
                 .End();
    const float reps[4][2] = {{4, 4}, {8, 4}, {12, 4}, {2, 4}};
    ExpectBoth("rep", r, k, x, reps);

    // No iteration at all when the count is 0.
    k.i[0][0] = 0;
    const float none[4][2] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    ExpectBoth("loop of no iteration", t, k, x, none);
}

TEST(ShaderCompiler, CallsRunTheirSubroutinesAndPredicatesMaskEachComponent) {
    const float x[4] = {-1, 2, 0.5f, 3};
    Constants k;
    k.b[1] = FALSE;
    // l0: r0 += 1; l1: r0 *= 3. call l0 twice, callnz l1 b1 (false: not
    // taken), callnz l1 !b1 (taken): (0 + 1 + 1) * 3 = 6.
    auto calls = Pixel3().Def(0, 1, 3, 0, 0)
                     .I(kOpCall, {Src(kRegLabel, 0)})
                     .I(kOpCall, {Src(kRegLabel, 0)})
                     .I(kOpCallNz, {Src(kRegLabel, 1), Src(kRegConstBool, 1)})
                     .I(kOpCallNz, {Src(kRegLabel, 1), Src(kRegConstBool, 1, kSwizzleIdentity, kSrcNot)})
                     .I(kOpMov, {Dst(kRegColorOut, 0), Tmp(0)})
                     .I(kOpRet, {})
                     .I(kOpLabel, {Src(kRegLabel, 0)})
                     .I(kOpAdd, {DTmp(0), Tmp(0), Cst(0, kSwizzleXXXX)})
                     .I(kOpRet, {})
                     .I(kOpLabel, {Src(kRegLabel, 1)})
                     .I(kOpMul, {DTmp(0), Tmp(0), Cst(0, kSwizzleYYYY)})
                     .I(kOpRet, {})
                     .End();
    const float six[4][2] = {{6, 6}, {6, 6}, {6, 6}, {6, 6}};
    ExpectBoth("call and callnz", calls, k, x, six);

    // p0.x = v0.x > 1, p0.y = v0.x < 0 (setp against c0 = (1, 0)); then
    // (p0) mov r0.xy, c1 writes x where p0.x, y where p0.y, and
    // (!p0.x) add r0.x, r0, c2 adds 5 where p0.x is off. if p0.y then oC0.y += 100.
    auto pred = Pixel3().Def(0, 1, 0, 0, 0)
                    .Def(1, 7, 9, 0, 0)
                    .Def(2, 5, 0, 0, 0)
                    .Def(3, 0, 100, 0, 0)
                    .I(kOpSetP, {Dst(kRegPredicate, 0, kWriteX), In(0, kSwizzleXXXX), Cst(0, kSwizzleXXXX)}, kCmpGt)
                    .I(kOpSetP, {Dst(kRegPredicate, 0, kWriteY), In(0, kSwizzleXXXX), Cst(0, kSwizzleYYYY)}, kCmpLt)
                    .I(kOpMov, {DTmp(0, kWriteX | kWriteY), Cst(1), Src(kRegPredicate, 0)}, 0, true)
                    .I(kOpAdd, {DTmp(0, kWriteX), Tmp(0), Cst(2), Src(kRegPredicate, 0, kSwizzleIdentity, kSrcNot)}, 0, true)
                    .I(kOpIf, {Src(kRegPredicate, 0, kSwizzleYYYY)})
                    .I(kOpAdd, {DTmp(0, kWriteY), Tmp(0), Cst(3)})
                    .I(kOpEndIf, {})
                    .I(kOpMov, {Dst(kRegColorOut, 0), Tmp(0)})
                    .End();
    // Pixel 0 (-1): p0 = (0, 1): x = 0 + 5, y = 9 + 100. Pixels 1 and 3
    // (> 1): p0 = (1, 0): x = 7, y = 0. Pixel 2 (0.5): p0 = (0, 0): x = 5, y = 0.
    const float want[4][2] = {{5, 109}, {7, 0}, {5, 0}, {7, 0}};
    ExpectBoth("setp and predicated writes", pred, k, x, want);
}

TEST(ShaderCompiler, VertexProgramsRunTheirBlockAsLanesWithAddressRegistersAndLoops) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    // vs_2_0: a0.x = v0.x (mova rounds); oT0.x = c[a0.x + 4].x; a loop over
    // c[aL] (aL = 1, 2) adds into oT0.y; vertices with v0.x > 2 add 100 to oT0.y.
    Stream t(VertexVersion(2, 0));
    t.I(kOpDcl, {DclUsage(kUsagePosition, 0), Dst(kRegInput, 0)})
        .DefI(0, 2, 1, 1)
        .Def(0, 0, 2, 100, 0)
        .I(kOpMova, {Dst(kRegAddr, 0, kWriteX), In(0, kSwizzleXXXX)})
        .I(kOpMov, {DTmp(0), WithRelative(Cst(4)), Src(kRegAddr, 0, kSwizzleXXXX)})
        .I(kOpLoop, {kAL, Src(kRegConstInt, 0)})
        .I(kOpAdd, {DTmp(0, kWriteY), Tmp(0), WithRelative(Cst(0, kSwizzleXXXX)), kAL})
        .I(kOpEndLoop, {})
        .I(kOpIfc, {In(0, kSwizzleXXXX), Cst(0, kSwizzleYYYY)}, kCmpGt)
        .I(kOpAdd, {DTmp(0, kWriteY), Tmp(0), Cst(0, kSwizzleZZZZ)})
        .I(kOpEndIf, {})
        .I(kOpMov, {Dst(kRegTexCrdOut, 0), Tmp(0)})
        .I(kOpMov, {Dst(kRegRastOut, kRastPosition), In(0)});
    auto tokens = t.End();
    std::unique_ptr<mvd3d9::VertexProgram> ref(Interpreter()->CreateVertexProgram(tokens.data(), tokens.size()));
    std::unique_ptr<mvd3d9::VertexProgram> jit(CompiledMachine()->CreateVertexProgram(tokens.data(), tokens.size()));
    jit::WaitForCompiles();
    ASSERT_NE(ref, nullptr);
    ASSERT_NE(jit, nullptr);
    EXPECT_TRUE(jit::IsCompiled(jit.get()));
    EXPECT_FALSE(jit::IsCompiled(ref.get()));
    Constants k;
    for (unsigned r = 0; r < 12; ++r) k.f[r][0] = float(r * r); // c[r].x = r^2
    // 70 vertices: a block of 64 and one of 6; v0.x = 0, 1, 2, 3, 4, 0, ...
    // and one at 300 (c[304] is past the constants: 0).
    std::vector<float> in(70 * mvd3d9::kMaxVertexInputs * 4, 0.0f);
    auto* regs = reinterpret_cast<float(*)[mvd3d9::kMaxVertexInputs][4]>(in.data());
    for (unsigned v = 0; v < 70; ++v) regs[v][0][0] = float(v % 5);
    regs[67][0][0] = 300;
    for (mvd3d9::VertexProgram* p : {ref.get(), jit.get()}) {
        std::vector<mvd3d9::VertexOutput> out(70);
        p->Run(k.Get(), regs, out.data(), 70);
        for (unsigned v = 0; v < 70; ++v) {
            const float a = regs[v][0][0];
            // oT0.x = (a + 4)^2 within the file; oT0.y = c1.x + c2.x = 1 + 4, plus 100 past 2.
            const float wantX = v == 67 ? 0.0f : (a + 4) * (a + 4);
            const float wantY = 5.0f + (a > 2 ? 100.0f : 0.0f);
            EXPECT_EQ(out[v].v[mvd3d9::kVaryingTex0][0], wantX) << v << (p == jit.get() ? " compiled" : "");
            EXPECT_EQ(out[v].v[mvd3d9::kVaryingTex0][1], wantY) << v << (p == jit.get() ? " compiled" : "");
            EXPECT_EQ(out[v].pos[0], a) << v;
        }
    }
}

TEST(ShaderCompiler, ASubroutineReadingARegisterBeforeTheMainProgramWritesItReadsZero) {
    // l0 reads r1 into r0; main calls l0, then writes r1. A register the
    // earlier program left in the thread's workspace must not show through.
    auto dirty = Pixel3().Def(0, 55, 55, 55, 55).I(kOpMov, {DTmp(1), Cst(0)}).I(kOpMov, {Dst(kRegColorOut, 0), Tmp(1)}).End();
    auto t = Pixel3().Def(0, 3, 3, 3, 3)
                 .I(kOpCall, {Src(kRegLabel, 0)})
                 .I(kOpMov, {DTmp(1), Cst(0)})
                 .I(kOpAdd, {Dst(kRegColorOut, 0), Tmp(0), Tmp(1)})
                 .I(kOpRet, {})
                 .I(kOpLabel, {Src(kRegLabel, 0)})
                 .I(kOpMov, {DTmp(0), Tmp(1)})
                 .I(kOpRet, {})
                 .End();
    const float x[4] = {0, 0, 0, 0};
    Constants k;
    for (mvd3d9::ShaderMachine* m : {Interpreter(), CompiledMachine()}) {
        RunOnQuad(m, dirty, k, x);
        Quad q = RunOnQuad(m, t, k, x);
        for (unsigned px = 0; px < 4; ++px) EXPECT_EQ(q.c[px][0], 3.0f) << px << (m == Interpreter() ? " interpreted" : "");
    }
}

TEST(ShaderCompiler, CompilesArithmeticAndFlowAndInterpretsAProgramBeyondARunsLimitsAfterOneWarning) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    mvtest::ReportCapture reports;
    std::unique_ptr<mvd3d9::PixelProgram> plain(CreateCompiled(Arithmetic(-7)));
    ASSERT_NE(plain, nullptr);
    EXPECT_TRUE(jit::IsCompiled(plain.get()));
    float out[4];
    RunOne(*plain, out);
    EXPECT_EQ(out[0], 3.0f); // -7 * 1 + 10
    EXPECT_EQ(out[3], 44.0f);
    EXPECT_TRUE(reports.reports.empty());

    std::unique_ptr<mvd3d9::PixelProgram> branching(CreateCompiled(Branching(-7)));
    ASSERT_NE(branching, nullptr);
    EXPECT_TRUE(jit::IsCompiled(branching.get()));
    RunOne(*branching, out);
    EXPECT_EQ(out[0], 3.0f);
    EXPECT_TRUE(reports.reports.empty());

    // Two loops counted by the constant file, one in the other: up to 255 x
    // 255 iterations, past the operations a run may execute (where the
    // interpreter stops part way). Created twice (as two shader objects of
    // one effect would be): one WARNING.
    auto nested = Stream(PixelVersion(3, 0))
                      .I(kOpRep, {Src(kRegConstInt, 0)})
                      .I(kOpRep, {Src(kRegConstInt, 1)})
                      .I(kOpAdd, {DTmp(0), Tmp(0), Cst(1)})
                      .I(kOpEndRep, {})
                      .I(kOpEndRep, {})
                      .I(kOpMov, {Dst(kRegColorOut, 0), Tmp(0)})
                      .End();
    std::unique_ptr<mvd3d9::PixelProgram> a(Create(nested)), b(Create(nested));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(jit::IsCompiled(a.get()));
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].level, int(corLevelWarning));
    EXPECT_NE(reports.reports[0].message.find("more operations than a run allows"), std::string::npos)
        << reports.reports[0].message;
}

TEST(ShaderCompiler, CacheIsBoundedAndDropsTheLeastRecentlyUsedRoutine) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    // Programs of their own (literals no other test uses), kept alive
    // throughout: a routine dropped from the cache still runs its programs.
    auto program = [](unsigned k) { return Arithmetic(1000.0f + float(k)); };
    std::vector<std::unique_ptr<mvd3d9::PixelProgram>> kept;
    const size_t start = jit::Compilations();
    for (unsigned k = 0; k < jit::kCacheRoutines; ++k) kept.emplace_back(Create(program(k)));
    jit::WaitForCompiles();
    EXPECT_EQ(jit::Compilations() - start, jit::kCacheRoutines);
    EXPECT_LE(jit::CachedRoutines(), jit::kCacheRoutines);

    // Program 0 used again (no compile), then one more: program 1 is now the
    // least recently used and goes.
    kept.emplace_back(CreateCompiled(program(0)));
    EXPECT_EQ(jit::Compilations() - start, jit::kCacheRoutines);
    kept.emplace_back(CreateCompiled(program(jit::kCacheRoutines)));
    EXPECT_EQ(jit::Compilations() - start, jit::kCacheRoutines + 1);
    EXPECT_EQ(jit::CachedRoutines(), jit::kCacheRoutines);
    kept.emplace_back(CreateCompiled(program(0)));
    EXPECT_EQ(jit::Compilations() - start, jit::kCacheRoutines + 1) << "program 0 stayed";
    kept.emplace_back(CreateCompiled(program(1)));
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
    std::unique_ptr<mvd3d9::PixelProgram> compiled(CreateCompiled(tokens));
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
    // Each states' runs before their routine is made (held: the program's
    // first routine, or theirs where the cache has it), then after.
    auto beforeAndAfter = [](auto&& check) {
        {
            jit::CompileHold held;
            check(" before");
        }
        jit::WaitForCompiles();
        check(" after");
    };
    for (const Case& k : cases) {
        t.unit.addressU = t.unit.addressV = k.mode;
        t.Prepare();
        beforeAndAfter([&](const char* when) {
            for (const mvd3d9::PixelProgram* p : {interpreted.get(), compiled.get()}) {
                float out[4][4];
                RunQuad(*p, &t.unit, coord, out);
                for (unsigned px = 0; px < 4; ++px) {
                    const bool border = k.red[px] == kBorder;
                    const float want[4] = {border ? 0.25f : float(k.red[px]) / 255.0f, border ? 0.5f : 0.0f,
                                           border ? 0.75f : 0.0f, 1.0f};
                    for (unsigned c = 0; c < 4; ++c)
                        EXPECT_EQ(out[px][c], want[c]) << "mode " << k.mode << " pixel " << px << " channel " << c
                                                       << (p == compiled.get() ? " compiled" : " interpreted") << when;
                }
            }
        });
    }

    // Bilinear, clamped: texel-space (1.5, 1.0) less the half texel is
    // (1, 0.5): texels (1, 0) and (1, 1) by halves; (1.5, 0.5) is texel
    // (1, 0)'s centre: that texel alone.
    t.unit.addressU = t.unit.addressV = D3DTADDRESS_CLAMP;
    t.unit.magFilter = t.unit.minFilter = D3DTEXF_LINEAR;
    t.Prepare();
    const float at[4][2] = {{0.5f, 0.5f}, {0.5f, 0.25f}, {0.5f, 0.5f}, {0.5f, 0.25f}};
    const float half = 0.5f * (20.0f / 255.0f) + 0.5f * (50.0f / 255.0f);
    beforeAndAfter([&](const char* when) {
        for (const mvd3d9::PixelProgram* p : {interpreted.get(), compiled.get()}) {
            float out[4][4];
            RunQuad(*p, &t.unit, at, out);
            EXPECT_EQ(out[0][0], half) << when;
            EXPECT_EQ(out[1][0], 20.0f / 255.0f) << when;
            EXPECT_EQ(out[1][3], 1.0f) << when;
        }
    });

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
        beforeAndAfter([&](const char* when) {
            for (const mvd3d9::PixelProgram* p : {interpreted.get(), compiled.get()}) {
                float out[4][4];
                RunQuad(*p, &mips.unit, wide, out);
                for (unsigned px = 0; px < 4; ++px)
                    EXPECT_EQ(out[px][0], 200.0f / 255.0f) << "mip " << mip << " pixel " << px << when;
                RunQuad(*p, &mips.unit, narrow, out);
                for (unsigned px = 0; px < 4; ++px)
                    EXPECT_EQ(out[px][0], 100.0f / 255.0f) << "mip " << mip << " pixel " << px << when;
            }
        });
    }
    for (const auto& r : reports.reports) ADD_FAILURE() << r.message;
}

TEST(ShaderCompiler, SamplesTenBitTexelsInTheirOwnMemory) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    mvtest::ReportCapture reports;
    const std::vector<DWORD> tokens = Sampling();
    std::unique_ptr<mvd3d9::PixelProgram> compiled(CreateCompiled(tokens));
    std::unique_ptr<mvd3d9::PixelProgram> interpreted(Interpreter()->CreatePixelProgram(tokens.data(), tokens.size()));
    ASSERT_TRUE(compiled && interpreted);
    ASSERT_TRUE(jit::IsCompiled(compiled.get()));

    // 2 x 2 texels in rows of 12 bytes (4 of padding, 0xDEADBEEF): ten-bit
    // red, green and blue over 1023, two-bit alpha over 3, the extremes 0
    // and 1023 and every alpha among them.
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
    // Bilinear at the centre: a quarter of each texel, summed in texel order.
    float centre[4];
    for (int k = 0; k < 4; ++k)
        centre[k] = ((0.25f * want[0][k] + 0.25f * want[1][k]) + 0.25f * want[2][k]) + 0.25f * want[3][k];
    // Each pixel of the quad at one texel's centre.
    const float atTexels[4][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.25f, 0.75f}, {0.75f, 0.75f}};
    const float atCentre[4][2] = {{0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, 0.5f}};
    for (const bool redHigh : {true, false}) {
        // Red in bits 20..29 (A2R10G10B10) or 0..9 (A2B10G10R10), green in 10..19, alpha in 30..31.
        std::vector<uint32_t> rows(6, 0xDEADBEEFu);
        for (int i = 0; i < 4; ++i) {
            const Texel& t = texels[i];
            rows[size_t(i >> 1) * 3 + size_t(i & 1)] = t.a << 30 | (redHigh ? t.r : t.b) << 20 | t.g << 10 | (redHigh ? t.b : t.r);
        }
        mvd3d9::SamplerUnit unit;
        unit.levels = 1;
        unit.level[0].w = unit.level[0].h = 2;
        unit.level[0].d = 1;
        unit.level[0].rowPitch = 12;
        unit.level[0].data = reinterpret_cast<const uint8_t*>(rows.data());
        ASSERT_TRUE(mvd3d9::InPlaceLayout(redHigh ? D3DFMT_A2R10G10B10 : D3DFMT_A2B10G10R10, unit.layout));
        unit.addressU = unit.addressV = D3DTADDRESS_CLAMP;
        for (const DWORD filter : {DWORD(D3DTEXF_POINT), DWORD(D3DTEXF_LINEAR)}) {
            unit.magFilter = unit.minFilter = filter;
            mvd3d9::PrepareSampler(unit);
            const bool linear = filter == D3DTEXF_LINEAR;
            for (const mvd3d9::PixelProgram* p : {interpreted.get(), compiled.get()}) {
                float out[4][4];
                RunQuad(*p, &unit, linear ? atCentre : atTexels, out);
                for (unsigned px = 0; px < 4; ++px)
                    for (unsigned c = 0; c < 4; ++c)
                        EXPECT_EQ(out[px][c], linear ? centre[c] : want[px][c])
                            << (redHigh ? "A2R10G10B10" : "A2B10G10R10") << (linear ? " bilinear" : " point")
                            << " pixel " << px << " channel " << c
                            << (p == compiled.get() ? " compiled" : " interpreted");
            }
        }
    }
    for (const auto& r : reports.reports) ADD_FAILURE() << r.message;
}

// Every lane of full batches reads its own texel, and every value of every
// channel decodes as its format defines it: a texture of each layout sampled
// in place whose texels number the values a channel can take (256, or 1024
// for ten bits), rows padded, its memory ending at a page nothing may touch;
// each run's 64 pixels take texels 37 apart, so that the lanes of each group
// read texels far apart and in no order.
TEST(ShaderCompiler, EveryLaneOfABatchFetchesItsOwnTexelAndEveryChannelValueDecodes) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    mvtest::ReportCapture reports;
    const std::vector<DWORD> tokens = Sampling();
    std::unique_ptr<mvd3d9::PixelProgram> compiled(CreateCompiled(tokens));
    std::unique_ptr<mvd3d9::PixelProgram> interpreted(Interpreter()->CreatePixelProgram(tokens.data(), tokens.size()));
    ASSERT_TRUE(compiled && interpreted);
    ASSERT_TRUE(jit::IsCompiled(compiled.get()));
    using L = mvd3d9::TexelLayout;
    struct Layout {
        const char* name;
        L layout;
        unsigned bytes, values;
    };
    const Layout layouts[] = {{"A8R8G8B8", L::kArgb8, 4, 256},      {"X8R8G8B8", L::kXrgb8, 4, 256},
                              {"A8L8", L::kA8L8, 2, 256},           {"A8", L::kA8, 1, 256},
                              {"L8", L::kL8, 1, 256},               {"A2R10G10B10", L::kArgb10, 4, 1024},
                              {"A2B10G10R10", L::kAbgr10, 4, 1024}, {"A32B32G32R32F", L::kRgba32F, 16, 256},
                              {"R32F", L::kR32F, 4, 256},           {"G32R32F", L::kG32R32F, 8, 256}};
    // Texel x's channels: 8 bits r = x, g = 255 - x, b = x ^ 0x5A, a = 7 x
    // mod 256 (each all 256 values); 10 bits r = x, g = 1023 - x, b = 5 x mod
    // 1024, a = x mod 4; floats whole and halves.
    auto channels = [](L layout, unsigned x, uint8_t* at, float want[4]) {
        const uint32_t r8 = x, g8 = 255 - x, b8 = x ^ 0x5A, a8 = (7 * x) & 255;
        const uint32_t r10 = x, g10 = 1023 - x, b10 = (5 * x) & 1023, a2 = x & 3;
        const float fx = float(x);
        uint32_t word = 0;
        switch (layout) {
        case L::kArgb8: case L::kXrgb8:
            word = a8 << 24 | r8 << 16 | g8 << 8 | b8;
            std::memcpy(at, &word, 4);
            want[0] = float(r8) / 255.0f, want[1] = float(g8) / 255.0f, want[2] = float(b8) / 255.0f;
            want[3] = layout == L::kXrgb8 ? 1.0f : float(a8) / 255.0f;
            break;
        case L::kA8L8:
            at[0] = uint8_t(r8), at[1] = uint8_t(a8);
            want[0] = want[1] = want[2] = float(r8) / 255.0f, want[3] = float(a8) / 255.0f;
            break;
        case L::kA8: case L::kL8:
            at[0] = uint8_t(r8);
            want[0] = want[1] = want[2] = layout == L::kA8 ? 0.0f : float(r8) / 255.0f;
            want[3] = layout == L::kA8 ? float(r8) / 255.0f : 1.0f;
            break;
        case L::kArgb10: case L::kAbgr10:
            word = a2 << 30 | (layout == L::kArgb10 ? r10 : b10) << 20 | g10 << 10 | (layout == L::kArgb10 ? b10 : r10);
            std::memcpy(at, &word, 4);
            want[0] = float(r10) / 1023.0f, want[1] = float(g10) / 1023.0f, want[2] = float(b10) / 1023.0f;
            want[3] = float(a2) / 3.0f;
            break;
        case L::kRgba32F: {
            const float f[4] = {fx, fx + 0.5f, -fx, fx * 0.25f};
            std::memcpy(at, f, 16);
            std::memcpy(want, f, 16);
            break;
        }
        case L::kR32F:
            want[0] = fx * 0.5f, want[1] = want[2] = want[3] = 1.0f;
            std::memcpy(at, &want[0], 4);
            break;
        default: // kG32R32F
            want[0] = fx + 0.5f, want[1] = -fx, want[2] = want[3] = 1.0f;
            std::memcpy(at, want, 8);
            break;
        }
    };
    constexpr unsigned kQuads = 16, kLanes = 4 * kQuads, kWidth = 32;
    for (const Layout& f : layouts) {
        const unsigned h = f.values / kWidth;
        const size_t pitch = kWidth * f.bytes + 8;
        Guarded memory(h * pitch);
        uint8_t* texels = memory.As<uint8_t>();
        ASSERT_TRUE(texels);
        std::memset(texels, 0xCD, h * pitch);
        std::vector<std::array<float, 4>> want(f.values);
        for (unsigned x = 0; x < f.values; ++x)
            channels(f.layout, x, texels + (x / kWidth) * pitch + (x % kWidth) * f.bytes, want[x].data());
        mvd3d9::SamplerUnit unit;
        unit.levels = 1;
        unit.level[0].w = int(kWidth);
        unit.level[0].h = int(h);
        unit.level[0].d = 1;
        unit.level[0].rowPitch = pitch;
        unit.level[0].data = texels;
        unit.layout = f.layout;
        unit.addressU = unit.addressV = D3DTADDRESS_CLAMP;
        mvd3d9::PrepareSampler(unit);
        static const float cf[mvd3d9::kPixelConstantsF][4] = {};
        mvd3d9::ShaderConstants c{cf, nullptr, nullptr};
        static float v[kQuads][4][mvd3d9::kVaryingCount][4];
        float pos[kQuads][4][4] = {};
        const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {&unit};
        for (unsigned run = 0; run < f.values / kLanes; ++run) {
            unsigned texel[kLanes];
            for (unsigned l = 0; l < kLanes; ++l) {
                texel[l] = (run * kLanes + l) * 37 % f.values;
                float* t = v[l / 4][l % 4][mvd3d9::kVaryingTex0];
                t[0] = (float(texel[l] % kWidth) + 0.5f) / float(kWidth);
                t[1] = (float(texel[l] / kWidth) + 0.5f) / float(h);
                t[2] = 0;
                t[3] = 1;
            }
            mvd3d9::PixelBatch b{kQuads, v, pos, true};
            for (const mvd3d9::PixelProgram* p : {interpreted.get(), compiled.get()}) {
                mvd3d9::PixelOutput o[kQuads][4] = {};
                p->Run(c, samplers, b, o);
                // The routine for these states is made on the first run; the second runs it.
                if (run == 0 && p == compiled.get()) {
                    jit::WaitForCompiles();
                    p->Run(c, samplers, b, o);
                }
                for (unsigned l = 0; l < kLanes; ++l)
                    for (unsigned k = 0; k < 4; ++k)
                        EXPECT_EQ(o[l / 4][l % 4].color[0][k], want[texel[l]][k])
                            << f.name << " texel " << texel[l] << " lane " << l << " channel " << k
                            << (p == compiled.get() ? " compiled" : " interpreted");
            }
        }
    }
    for (const auto& r : reports.reports) ADD_FAILURE() << r.message;
}

// Levels chosen for full batches, whose groups of quads the compiled code
// samples in one of two ways: every quad magnifying (the base level), or
// each quad on its own levels (the same for all, or not). 8 x 8 texels of
// red 40 over 4 x 4 of 100 and 2 x 2 of 200, point filtered, so that a
// level's texel is its red alone. A quad's pixels step d to the right and
// down: rho = 8 d, the level of detail log2 rho.
TEST(ShaderCompiler, FullBatchesOfQuadsOnTheSameOrTheirOwnLevelsEachReadTheirLevels) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    mvtest::ReportCapture reports;
    const std::vector<DWORD> tokens = Sampling();
    std::unique_ptr<mvd3d9::PixelProgram> compiled(CreateCompiled(tokens));
    std::unique_ptr<mvd3d9::PixelProgram> interpreted(Interpreter()->CreatePixelProgram(tokens.data(), tokens.size()));
    ASSERT_TRUE(compiled && interpreted);
    auto level = [](int n, int red) { return std::vector<std::vector<int>>(size_t(n), std::vector<int>(size_t(n), red)); };
    RedTexture mips({level(8, 40), level(4, 100), level(2, 200)});
    mips.unit.addressU = mips.unit.addressV = D3DTADDRESS_CLAMP;
    const float r40 = 40.0f / 255.0f, r100 = 100.0f / 255.0f, r200 = 200.0f / 255.0f;
    // rho 0.5 magnifies (level 0); rho 2 and 4 name levels 1 and 2; rho 3
    // lies between: linear mips blend levels 1 and 2 by log2(3) - 1, point
    // mips round to level 2.
    struct Step {
        float d, linear, point;
    };
    const float f3 = std::log2(3.0f) - 1.0f;
    const Step steps[] = {{0.0625f, r40, r40}, {0.25f, r100, r100}, {0.5f, r200, r200}, {0.375f, r100 + (r200 - r100) * f3, r200}};
    struct Batch {
        const char* name;
        unsigned step[4]; // quad q's step: steps[step[q % 4]]
    };
    const Batch batches[] = {{"all magnified", {0, 0, 0, 0}},
                             {"all on levels 1 and 2", {3, 3, 3, 3}},
                             {"all on level 1", {1, 1, 1, 1}},
                             {"each its own", {0, 1, 2, 3}},
                             {"magnified and not", {0, 3, 3, 0}}};
    constexpr unsigned kQuads = 16;
    static const float cf[mvd3d9::kPixelConstantsF][4] = {};
    mvd3d9::ShaderConstants c{cf, nullptr, nullptr};
    static float v[kQuads][4][mvd3d9::kVaryingCount][4];
    float pos[kQuads][4][4] = {};
    const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {&mips.unit};
    for (const DWORD mip : {DWORD(D3DTEXF_LINEAR), DWORD(D3DTEXF_POINT)}) {
        mips.unit.mipFilter = mip;
        mips.Prepare();
        for (const Batch& batch : batches) {
            for (unsigned q = 0; q < kQuads; ++q)
                for (unsigned px = 0; px < 4; ++px) {
                    const float d = steps[batch.step[q % 4]].d;
                    float* t = v[q][px][mvd3d9::kVaryingTex0];
                    t[0] = 0.3f + float(px & 1) * d;
                    t[1] = 0.3f + float(px >> 1) * d;
                    t[2] = 0;
                    t[3] = 1;
                }
            mvd3d9::PixelBatch b{kQuads, v, pos, true};
            for (const mvd3d9::PixelProgram* p : {interpreted.get(), compiled.get()}) {
                mvd3d9::PixelOutput o[kQuads][4] = {};
                // The routine for these states is made on the first run; the second runs it.
                p->Run(c, samplers, b, o);
                jit::WaitForCompiles();
                p->Run(c, samplers, b, o);
                for (unsigned q = 0; q < kQuads; ++q) {
                    const Step& st = steps[batch.step[q % 4]];
                    for (unsigned px = 0; px < 4; ++px)
                        EXPECT_EQ(o[q][px].color[0][0], mip == D3DTEXF_LINEAR ? st.linear : st.point)
                            << batch.name << (mip == D3DTEXF_LINEAR ? ", linear mips" : ", point mips") << ", quad "
                            << q << " pixel " << px << (p == compiled.get() ? " compiled" : " interpreted");
                }
            }
        }
    }
    for (const auto& r : reports.reports) ADD_FAILURE() << r.message;
}

TEST(ShaderCompiler, ThreadsRunningOneProgramWithUnitsOfTwoStatesEachGetTheirOwn) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    const std::vector<DWORD> tokens = Sampling();
    std::unique_ptr<mvd3d9::PixelProgram> p(CreateCompiled(tokens));
    ASSERT_TRUE(p && jit::IsCompiled(p.get()));
    // The texture of the first test clamped and wrapped: pixel 0 reads texel
    // x = -2, which is texel 0 (red 10) clamped and texel 1 (red 20) wrapped.
    ClampedAndWrapped textures;
    RedTexture &clamped = textures.clamped, &wrapped = textures.wrapped;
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

// The texture of the sampling tests clamped: the texels pixels 0 to 3 of
// RunQuad's coordinates below read have red 10, 30, 60 and 50.
const float kQuadCoords[4][2] = {{-0.5f, 0.25f}, {1.2f, 0.25f}, {1.9f, 0.75f}, {0.5f, 0.75f}};
const int kClampedRed[4] = {10, 30, 60, 50};

TEST(ShaderCompiler, RunsBeforeTheirRoutinesAreReadyGiveTheInterpretersBitsAndTheSameAfter) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    jit::WaitForCompiles();
    size_t start = jit::Compilations();

    // A pixel program held before its routine: oC0 = (0.3, 2, 3, 4) * 1 + (10, 20, 30, 40).
    const float want[4] = {0.3f + 10.0f, 22, 33, 44};
    std::unique_ptr<mvd3d9::PixelProgram> p;
    float before[4], after[4];
    {
        jit::CompileHold held;
        p.reset(Create(Arithmetic(0.3f)));
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(jit::IsCompiled(p.get()));
        RunOne(*p, before);
        EXPECT_EQ(jit::Compilations(), start) << "nothing is compiled while held";
    }
    jit::WaitForCompiles();
    EXPECT_TRUE(jit::IsCompiled(p.get()));
    EXPECT_EQ(jit::Compilations() - start, 1u);
    RunOne(*p, after);
    for (unsigned k = 0; k < 4; ++k) {
        EXPECT_EQ(before[k], want[k]) << k;
        EXPECT_EQ(after[k], want[k]) << k;
    }

    // A vertex program: oT0 = v0 * (3, 0.5, -2, 7.25) on a block of 5.
    Stream vs(VertexVersion(2, 0));
    vs.I(kOpDcl, {DclUsage(kUsagePosition, 0), Dst(kRegInput, 0)})
        .Def(0, 3, 0.5f, -2, 7.25f)
        .I(kOpMul, {Dst(kRegTexCrdOut, 0), In(0), Cst(0)})
        .I(kOpMov, {Dst(kRegRastOut, kRastPosition), In(0)});
    const std::vector<DWORD> vt = vs.End();
    float in[5][mvd3d9::kMaxVertexInputs][4] = {};
    for (auto& v : in) {
        v[0][0] = 1.5f, v[0][1] = 4, v[0][2] = 0.25f, v[0][3] = 2;
    }
    const float wantT[4] = {4.5f, 2, -0.5f, 14.5f};
    Constants k;
    std::unique_ptr<mvd3d9::VertexProgram> v;
    auto runVertices = [&](const char* when) {
        mvd3d9::VertexOutput out[5] = {};
        v->Run(k.Get(), in, out, 5);
        for (unsigned n = 0; n < 5; ++n)
            for (unsigned c = 0; c < 4; ++c)
                EXPECT_EQ(out[n].v[mvd3d9::kVaryingTex0][c], wantT[c]) << "vertex " << n << " " << c << when;
    };
    {
        jit::CompileHold held;
        v.reset(CompiledMachine()->CreateVertexProgram(vt.data(), vt.size()));
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(jit::IsCompiled(v.get()));
        runVertices(" before");
    }
    jit::WaitForCompiles();
    EXPECT_TRUE(jit::IsCompiled(v.get()));
    runVertices(" after");

    // New sampler states met once the program's first routine is ready: that
    // routine serves until theirs is made.
    std::unique_ptr<mvd3d9::PixelProgram> s(CreateCompiled(SamplingScaled(0.75f)));
    ASSERT_TRUE(s && jit::IsCompiled(s.get()));
    RedTexture t({{{10, 20, 30}, {40, 50, 60}}});
    t.unit.addressU = t.unit.addressV = D3DTADDRESS_CLAMP;
    t.Prepare();
    start = jit::Compilations();
    auto runSampling = [&](const char* when) {
        float out[4][4];
        RunQuad(*s, &t.unit, kQuadCoords, out);
        for (unsigned px = 0; px < 4; ++px) {
            const float wantPx[4] = {float(kClampedRed[px]) / 255.0f, 0, 0, 0.75f};
            for (unsigned c = 0; c < 4; ++c) EXPECT_EQ(out[px][c], wantPx[c]) << "pixel " << px << " " << c << when;
        }
    };
    {
        jit::CompileHold held;
        runSampling(" before");
        EXPECT_EQ(jit::Compilations(), start);
    }
    jit::WaitForCompiles();
    EXPECT_EQ(jit::Compilations() - start, 1u) << "the states' routine";
    runSampling(" after");
}

TEST(ShaderCompiler, ManyThreadsMeetingNewSamplerStatesAtOnceCompileEachOnce) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    // Two programs of the same tokens (two shader objects of one effect).
    std::unique_ptr<mvd3d9::PixelProgram> programs[2] = {std::unique_ptr<mvd3d9::PixelProgram>(Create(SamplingScaled(0.5f))),
                                                         std::unique_ptr<mvd3d9::PixelProgram>(Create(SamplingScaled(0.5f)))};
    jit::WaitForCompiles();
    for (const auto& p : programs) ASSERT_TRUE(p && jit::IsCompiled(p.get()));
    ClampedAndWrapped textures;
    RedTexture &clamped = textures.clamped, &wrapped = textures.wrapped;
    // Pixel 0 reads texel x = -2: texel 0 (red 10) clamped, texel 1 (red 20) wrapped.
    auto run = [&](const mvd3d9::PixelProgram& p, bool clamp) {
        float out[4][4];
        RunQuad(p, clamp ? &clamped.unit : &wrapped.unit, kQuadCoords, out);
        return out[0][0] == (clamp ? 10.0f : 20.0f) / 255.0f && out[0][3] == 0.5f;
    };
    const size_t start = jit::Compilations();
    constexpr unsigned kThreads = 8;
    std::atomic<int> wrong{0};
    {
        // Held: every thread meets both states before either is made.
        jit::CompileHold held;
        std::atomic<unsigned> ready{0};
        std::vector<std::thread> threads;
        for (unsigned n = 0; n < kThreads; ++n)
            threads.emplace_back([&, n] {
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                for (unsigned k = 0; k < 20; ++k)
                    if (!run(*programs[(k / 2 + n) % 2], (k + n) % 2 == 0)) wrong.fetch_add(1);
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(jit::Compilations(), start);
    }
    jit::WaitForCompiles();
    EXPECT_EQ(jit::Compilations() - start, 2u) << "each states' routine once";
    for (const auto& p : programs) {
        EXPECT_TRUE(run(*p, true));
        EXPECT_TRUE(run(*p, false));
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ShaderCompiler, StoppingWithRoutinesQueuedDropsThemAndTheirProgramsQueueThemAgain) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    jit::WaitForCompiles();
    std::vector<std::unique_ptr<mvd3d9::PixelProgram>> programs;
    auto expectRuns = [&](float first, const char* when) {
        for (size_t k = 0; k < programs.size(); ++k) {
            float out[4];
            RunOne(*programs[k], out);
            EXPECT_EQ(out[0], first + float(k) + 10.0f) << k << when;
            EXPECT_EQ(out[1], 22.0f) << k << when;
        }
    };
    {
        jit::CompileHold held;
        for (unsigned k = 0; k < 12; ++k) programs.emplace_back(Create(Arithmetic(3000.0f + float(k))));
        const size_t start = jit::Compilations();
        jit::StopCompiles(); // the thread waits on the hold: all twelve are dropped
        EXPECT_EQ(jit::Compilations(), start);
        for (const auto& p : programs) EXPECT_FALSE(jit::IsCompiled(p.get()));
        expectRuns(3000.0f, " stopped"); // and each queues its routine again
    }
    jit::WaitForCompiles();
    for (const auto& p : programs) EXPECT_TRUE(jit::IsCompiled(p.get()));
    expectRuns(3000.0f, " made again");

    // Stopped while it works: the routine begun ends, the rest is dropped,
    // and every program runs right before and after its routine is made.
    programs.clear();
    for (unsigned k = 0; k < 12; ++k) programs.emplace_back(Create(Arithmetic(4000.0f + float(k))));
    jit::StopCompiles();
    expectRuns(4000.0f, " stopped working");
    jit::WaitForCompiles();
    for (const auto& p : programs) EXPECT_TRUE(jit::IsCompiled(p.get()));
    expectRuns(4000.0f, " made");
}

TEST(ShaderCompiler, PixelProgramsReadEveryLanesInputsAndWriteEveryLanesOutputsOfBatchesOfAnySize) {
    // ps_3_0 over texture coordinate 0 (v0), colour 0 (v1), a normal (v2,
    // the first extra varying), vPos and vFace, to four targets and depth:
    // oC0 = v0.wzyx + vPos.xyxy, oC1 = v1 * vFace, oC2 = v2.yzwx,
    // oC3 = vPos (z and w read as zero), oDepth = v2.w.
    Stream s(PixelVersion(3, 0));
    s.I(kOpDcl, {DclUsage(kUsageTexCoord, 0), Dst(kRegInput, 0)})
        .I(kOpDcl, {DclUsage(kUsageColor, 0), Dst(kRegInput, 1)})
        .I(kOpDcl, {DclUsage(kUsageNormal, 0), Dst(kRegInput, 2)})
        .I(kOpDcl, {DclUsage(0, 0), Dst(kRegMiscType, kMiscPosition, kWriteX | kWriteY)})
        .I(kOpDcl, {DclUsage(0, 0), Dst(kRegMiscType, kMiscFace, kWriteX)})
        .I(kOpAdd, {Dst(kRegColorOut, 0), In(0, Swizzle(3, 2, 1, 0)), Src(kRegMiscType, kMiscPosition, Swizzle(0, 1, 0, 1))})
        .I(kOpMul, {Dst(kRegColorOut, 1), In(1), Src(kRegMiscType, kMiscFace, kSwizzleXXXX)})
        .I(kOpMov, {Dst(kRegColorOut, 2), In(2, Swizzle(1, 2, 3, 0))})
        .I(kOpMov, {Dst(kRegColorOut, 3), Src(kRegMiscType, kMiscPosition)})
        .I(kOpMov, {Dst(kRegDepthOut, 0, kWriteX), In(2, kSwizzleWWWW)});
    const std::vector<DWORD> t = s.End();
    Constants k;
    // Batches of one quad, of part of the compiler's group of lanes, of
    // several groups and part of another, and full; the batch's arrays hold
    // its quads exactly, so a read or write past them faults.
    for (unsigned quads : {1u, 3u, 5u, 16u}) {
        for (bool front : {true, false}) {
            using Varyings = float[4][mvd3d9::kVaryingCount][4];
            Guarded v(quads * sizeof(Varyings)), pos(quads * sizeof(float[4][4]));
            auto* vq = v.As<Varyings>();
            auto* pq = pos.As<float[4][4]>();
            ASSERT_TRUE(vq && pq);
            // Lane l (quad l / 4, pixel l % 4): v0 = 4 l + c + 0.25, v1 = -(l + c / 2),
            // v2 = 1000 + 8 l + c; at x = 2 q + (p & 1) + 0.5, y = (p >> 1) + 0.5, z 0.75, 1/w 2.
            for (unsigned l = 0; l < quads * 4; ++l) {
                for (unsigned c = 0; c < 4; ++c) {
                    vq[l / 4][l % 4][mvd3d9::kVaryingTex0][c] = float(4 * l + c) + 0.25f;
                    vq[l / 4][l % 4][mvd3d9::kVaryingColor0][c] = -(float(l) + float(c) * 0.5f);
                    vq[l / 4][l % 4][mvd3d9::kVaryingExtra0][c] = float(1000 + 8 * l + c);
                }
                const float at[4] = {float(2 * (l / 4) + (l & 1)) + 0.5f, float((l >> 1) & 1) + 0.5f, 0.75f, 2.0f};
                std::memcpy(pq[l / 4][l % 4], at, sizeof at);
            }
            mvd3d9::PixelBatch b{quads, vq, pq, front};
            for (mvd3d9::ShaderMachine* m : {Interpreter(), CompiledMachine()}) {
                const char* name = m == CompiledMachine() ? "compiled" : "interpreted";
                std::unique_ptr<mvd3d9::PixelProgram> p(m->CreatePixelProgram(t.data(), t.size()));
                ASSERT_NE(p, nullptr);
                jit::WaitForCompiles();
                EXPECT_EQ(jit::IsCompiled(p.get()), m == CompiledMachine() && CompiledAvailable());
                ASSERT_EQ(p->ExtraSemantic(0), mvd3d9::SemanticCode(kUsageNormal, 0));
                Guarded outputs(quads * sizeof(mvd3d9::PixelOutput[4]));
                mvd3d9::PixelOutput* out = outputs.As<mvd3d9::PixelOutput>();
                ASSERT_TRUE(out);
                for (unsigned l = 0; l < quads * 4; ++l) out[l] = mvd3d9::PixelOutput{};
                const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {};
                p->Run(k.Get(), samplers, b, outputs.As<mvd3d9::PixelOutput[4]>());
                for (unsigned l = 0; l < quads * 4; ++l) {
                    const mvd3d9::PixelOutput& o = out[l];
                    const float x = float(2 * (l / 4) + (l & 1)) + 0.5f, y = float((l >> 1) & 1) + 0.5f;
                    const float face = front ? 1.0f : -1.0f, fl = float(l), v2 = float(1000 + 8 * l);
                    const float want[4][4] = {
                        {4 * fl + 3.25f + x, 4 * fl + 2.25f + y, 4 * fl + 1.25f + x, 4 * fl + 0.25f + y},
                        {-fl * face, -(fl + 0.5f) * face, -(fl + 1.0f) * face, -(fl + 1.5f) * face},
                        {v2 + 1, v2 + 2, v2 + 3, v2},
                        {x, y, 0, 0}};
                    for (unsigned r = 0; r < 4; ++r)
                        for (unsigned c = 0; c < 4; ++c)
                            EXPECT_EQ(o.color[r][c], want[r][c])
                                << name << ", " << quads << " quads, lane " << l << " target " << r << " component " << c;
                    EXPECT_EQ(o.depth, v2 + 3) << name << ", " << quads << " quads, lane " << l;
                    EXPECT_FALSE(o.discard) << name << " lane " << l;
                }
            }
        }
    }
}

// A draw number keeps a program's choice of routine for its units' states
// for the batches that carry it (on the thread); another number chooses
// again, and the first number's choice holds when its batches come back.
TEST(ShaderCompiler, BatchesOfOneDrawNumberKeepTheRoutineForTheirUnitsAndOthersChooseTheirOwn) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    std::unique_ptr<mvd3d9::PixelProgram> p(CreateCompiled(Sampling()));
    ASSERT_TRUE(p && jit::IsCompiled(p.get()));
    // The texels of SamplesWithTheStatesOfEachRunsUnits, clamped and wrapped.
    ClampedAndWrapped textures;
    RedTexture &clamped = textures.clamped, &wrapped = textures.wrapped;
    const float coord[4][2] = {{-0.5f, 0.25f}, {1.2f, 0.25f}, {1.9f, 0.75f}, {0.5f, 0.75f}};
    const int clampedRed[4] = {10, 30, 60, 50}, wrappedRed[4] = {20, 10, 60, 50};
    static const float cf[mvd3d9::kPixelConstantsF][4] = {};
    const mvd3d9::ShaderConstants c{cf, nullptr, nullptr};
    float v[1][4][mvd3d9::kVaryingCount][4] = {};
    float pos[1][4][4] = {};
    for (unsigned px = 0; px < 4; ++px) {
        v[0][px][mvd3d9::kVaryingTex0][0] = coord[px][0];
        v[0][px][mvd3d9::kVaryingTex0][1] = coord[px][1];
        v[0][px][mvd3d9::kVaryingTex0][3] = 1;
    }
    struct Step {
        uint64_t draw;
        const RedTexture* texture;
        const int* red;
    };
    const Step steps[] = {{1, &clamped, clampedRed}, {1, &clamped, clampedRed}, {2, &wrapped, wrappedRed},
                          {2, &wrapped, wrappedRed}, {1, &clamped, clampedRed}, {0, &wrapped, wrappedRed}};
    for (const Step& s : steps) {
        const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {&s.texture->unit};
        const mvd3d9::PixelBatch b{1, v, pos, true, nullptr, s.draw};
        mvd3d9::PixelOutput o[1][4] = {};
        p->Run(c, samplers, b, o);
        jit::WaitForCompiles(); // the states' routine, for the next batches
        for (unsigned px = 0; px < 4; ++px)
            EXPECT_EQ(o[0][px].color[0][0], float(s.red[px]) / 255.0f)
                << "draw " << s.draw << (s.texture == &clamped ? " clamped" : " wrapped") << " pixel " << px;
    }
}

// A batch of one triangle given as its planes: each varying the program
// reads is ((a x + b y) + c) * w at the pixel, w = 1 / (1/w) (0 where 1/w is
// 0), its planes after those of the read varyings below it. The planes and
// positions are small binary fractions, so each value is exact; the routine,
// the interpreter it runs while its routine is held, and the interpreter
// given the values per pixel all match them.
TEST(ShaderCompiler, BatchesGivenAsPlanesInterpolateEachReadVaryingFromItsOwnPlanes) {
    // oC0 = v0 (texture coordinate 0), oC1 = v1 (colour 0), oC2 = v2 (a normal).
    Stream s(PixelVersion(3, 0));
    s.I(kOpDcl, {DclUsage(kUsageTexCoord, 0), Dst(kRegInput, 0)})
        .I(kOpDcl, {DclUsage(kUsageColor, 0), Dst(kRegInput, 1)})
        .I(kOpDcl, {DclUsage(kUsageNormal, 0), Dst(kRegInput, 2)})
        .I(kOpMov, {Dst(kRegColorOut, 0), In(0)})
        .I(kOpMov, {Dst(kRegColorOut, 1), In(1)})
        .I(kOpMov, {Dst(kRegColorOut, 2), In(2)});
    const std::vector<DWORD> t = s.End();
    // Varying n's component k: a = n + k + 1, b = -(k + 1) / 2, c = n / 4 - k;
    // the read varyings ascending (colour 0, texture coordinate 0, the first extra).
    const unsigned read[3] = {mvd3d9::kVaryingColor0, mvd3d9::kVaryingTex0, mvd3d9::kVaryingExtra0};
    const unsigned target[3] = {1, 0, 2}; // the output each is moved to
    auto a = [](unsigned n, unsigned k) { return float(n + k + 1); };
    auto b = [](unsigned, unsigned k) { return -float(k + 1) / 2; };
    auto c = [](unsigned n, unsigned k) { return float(n) / 4 - float(k); };
    float planes[3 * 12];
    for (unsigned i = 0; i < 3; ++i)
        for (unsigned k = 0; k < 4; ++k) {
            planes[12 * i + 3 * k] = a(read[i], k);
            planes[12 * i + 3 * k + 1] = b(read[i], k);
            planes[12 * i + 3 * k + 2] = c(read[i], k);
        }
    Constants consts;
    for (unsigned quads : {1u, 3u, 5u, 16u}) {
        // Lane l at x = 2 (q % 4) + (p & 1), y = 2 (q / 4) + (p >> 1); 1/w 0.5
        // or 4, and 0 at every fifth lane.
        float pos[mvd3d9::kBatchQuads][4][4] = {};
        static float v[mvd3d9::kBatchQuads][4][mvd3d9::kVaryingCount][4];
        float want[mvd3d9::kBatchQuads][4][3][4] = {};
        for (unsigned l = 0; l < quads * 4; ++l) {
            const unsigned q = l / 4, px = l % 4;
            const float x = float(2 * (q % 4) + (px & 1)), y = float(2 * (q / 4) + (px >> 1));
            const float rhw = l % 5 == 4 ? 0.0f : l % 2 ? 4.0f : 0.5f, w = rhw != 0 ? 1 / rhw : 0;
            const float at[4] = {x, y, 0.5f, rhw};
            std::memcpy(pos[q][px], at, sizeof at);
            for (unsigned i = 0; i < 3; ++i)
                for (unsigned k = 0; k < 4; ++k) {
                    const double plane = double(a(read[i], k)) * x + double(b(read[i], k)) * y + c(read[i], k);
                    want[q][px][target[i]][k] = float(plane * w);
                    v[q][px][read[i]][k] = float(plane * w);
                }
        }
        const mvd3d9::PixelBatch byPlanes{quads, nullptr, pos, true, planes};
        const mvd3d9::PixelBatch byPixel{quads, v, pos, true};
        auto check = [&](const mvd3d9::PixelProgram& p, const mvd3d9::PixelBatch& batch, const char* how) {
            mvd3d9::PixelOutput out[mvd3d9::kBatchQuads][4] = {};
            const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {};
            p.Run(consts.Get(), samplers, batch, out);
            for (unsigned l = 0; l < quads * 4; ++l)
                for (unsigned r = 0; r < 3; ++r)
                    for (unsigned k = 0; k < 4; ++k)
                        EXPECT_EQ(out[l / 4][l % 4].color[r][k], want[l / 4][l % 4][r][k])
                            << how << ", " << quads << " quads, lane " << l << " target " << r << " component " << k;
        };
        std::unique_ptr<mvd3d9::PixelProgram> interpreted(Interpreter()->CreatePixelProgram(t.data(), t.size()));
        ASSERT_NE(interpreted, nullptr);
        EXPECT_FALSE(interpreted->ReadsPlanes());
        check(*interpreted, byPixel, "interpreted per pixel");
        if (!CompiledAvailable()) continue;
        std::unique_ptr<mvd3d9::PixelProgram> compiled;
        {
            jit::CompileHold held;
            compiled.reset(Create(t));
            ASSERT_NE(compiled, nullptr);
            EXPECT_TRUE(compiled->ReadsPlanes());
            check(*compiled, byPlanes, "planes before the routine");
        }
        jit::WaitForCompiles();
        ASSERT_TRUE(jit::IsCompiled(compiled.get()));
        check(*compiled, byPlanes, "planes, compiled");
        check(*compiled, byPixel, "per pixel, compiled");
    }
}

namespace shader_jit_test {


// ps_3_0: oC0 = texldl(v0, s0), or texldd(v0, s0, v1, v2).
std::vector<DWORD> SamplingExplicit(bool gradients) {
    Stream t = Pixel3();
    t.I(kOpDcl, {DclUsage(kUsageTexCoord, 1), Dst(kRegInput, 1)});
    t.I(kOpDcl, {DclUsage(kUsageTexCoord, 2), Dst(kRegInput, 2)});
    t.I(kOpDcl, {DclSampler(kTexture2D), Dst(kRegSampler, 0)});
    if (gradients)
        t.I(kOpTexLdd, {DTmp(0), In(0), Src(kRegSampler, 0), In(1), In(2)});
    else
        t.I(kOpTexLdl, {DTmp(0), In(0), Src(kRegSampler, 0)});
    t.I(kOpMov, {Dst(kRegColorOut, 0), Tmp(0)});
    return t.End();
}

} // namespace shader_jit_test

// Each lane of a quad its own level: 4 x 4 texels of red 100 over 2 x 2 of
// 200, point filtered, so that a level's texel is its red alone and a blend
// between them 100 + 100 f (over 255).
TEST(ShaderCompiler, ExplicitLevelsAndGradientsPickEachLanesOwnLevel) {
    if (!CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    mvtest::ReportCapture reports;
    RedTexture mips({{{100, 100, 100, 100}, {100, 100, 100, 100}, {100, 100, 100, 100}, {100, 100, 100, 100}},
                     {{200, 200}, {200, 200}}});
    mips.unit.addressU = mips.unit.addressV = D3DTADDRESS_CLAMP;
    const float lo = 100.0f / 255.0f, hi = 200.0f / 255.0f;
    auto blend = [&](float f) { return lo + (hi - lo) * f; };
    struct Case {
        const char* name;
        bool gradients;
        DWORD mip;
        float lodBias;
        float w[4];       // texldl: each pixel's level of detail
        float step[4][2]; // texldd: each pixel's x gradient (u) and y gradient (v)
        float red[4];
    };
    // texldl: level = w + bias from the base level, top-clamped; at or below
    // zero it magnifies (level 0). texldd: rho = the longer gradient in level
    // 0's texels (4 a unit), the level log2 rho; rho 1.5 gives log2f(1.5).
    const Case cases[] = {
        {"texldl linear", false, D3DTEXF_LINEAR, 0, {0.25f, 1.0f, -1.0f, 5.0f}, {}, {blend(0.25f), hi, lo, hi}},
        {"texldl point", false, D3DTEXF_POINT, 0, {0.49f, 0.5f, 0.0f, 2.0f}, {}, {lo, hi, lo, hi}},
        {"texldl biased", false, D3DTEXF_LINEAR, 0.5f, {0.25f, -0.5f, 0.0f, -2.0f}, {}, {blend(0.75f), lo, blend(0.5f), lo}},
        {"texldl NaN", false, D3DTEXF_LINEAR, 0, {std::nanf(""), 0.5f, 0.5f, 0.5f}, {}, {lo, blend(0.5f), blend(0.5f), blend(0.5f)}},
        {"texldd linear", true, D3DTEXF_LINEAR, 0,
         {},
         {{0.5f, 0}, {0.25f, 0}, {0.375f, 0}, {0, 1}},
         {hi, lo, blend(std::log2(1.5f)), hi}},
        {"texldd point", true, D3DTEXF_POINT, 0, {}, {{0.375f, 0}, {0.25f, 0.25f}, {0, 0.3f}, {0.01f, 0}}, {hi, lo, lo, lo}},
    };
    for (const Case& k : cases) {
        mips.unit.mipFilter = k.mip;
        mips.unit.lodBias = k.lodBias;
        mips.Prepare();
        const std::vector<DWORD> tokens = SamplingExplicit(k.gradients);
        std::unique_ptr<mvd3d9::PixelProgram> compiled(CreateCompiled(tokens));
        std::unique_ptr<mvd3d9::PixelProgram> interpreted(Interpreter()->CreatePixelProgram(tokens.data(), tokens.size()));
        ASSERT_TRUE(compiled && interpreted);
        ASSERT_TRUE(jit::IsCompiled(compiled.get())) << k.name;
        float t0[4][4], t1[4][4] = {}, t2[4][4] = {};
        for (unsigned px = 0; px < 4; ++px) {
            t0[px][0] = t0[px][1] = 0.125f; // steps from it exact
            t0[px][2] = 0;
            t0[px][3] = k.w[px];
            t1[px][0] = k.step[px][0];
            t2[px][1] = k.step[px][1];
        }
        for (const mvd3d9::PixelProgram* p : {interpreted.get(), compiled.get()}) {
            float out[4][4];
            // The routine for these states is made on the first run; the second runs it.
            RunLanes(*p, &mips.unit, t0, t1, t2, out);
            jit::WaitForCompiles();
            RunLanes(*p, &mips.unit, t0, t1, t2, out);
            for (unsigned px = 0; px < 4; ++px) {
                EXPECT_EQ(out[px][0], k.red[px]) << k.name << " pixel " << px
                                                 << (p == compiled.get() ? " compiled" : " interpreted");
                EXPECT_EQ(out[px][3], 1.0f) << k.name << " pixel " << px;
            }
        }
    }
    for (const auto& r : reports.reports) ADD_FAILURE() << r.message;
}
