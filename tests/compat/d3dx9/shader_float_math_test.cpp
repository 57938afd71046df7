// The shader machines' own exp2, log2, pow and sine and cosine
// (shader_float_math.h): their values at zeros, infinities, NaN, integers
// and powers of two beside the C library's; their error against the long
// double library over many arguments, at most the bound the header states;
// and the instructions that use them (exp, log, pow, sincos, lit) giving
// the same bits on both machines and the header's own, arguments past the
// trigonometric reduction's limit among ordinary ones in one group.
#include "compat/d3d9/internal.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/shader_float_math.h"
#include "compat/d3dx9/shader_jit.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace mvsh;

// Named: the test sources are compiled twelve to a unit.
namespace shader_float_math_test {

uint32_t Bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

float FromBits(uint32_t b) {
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}

// Equal bits, or both NaN (a NaN's payload is no result of ours).
bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || Bits(a) == Bits(b); }

// |got - exact| in units of the last place of the float nearest `exact`
// (the smallest denormal's below the normal range).
double UlpError(float got, long double exact) {
    // Past the largest float by half its unit or more, the nearest is infinite.
    if (std::fabs(exact) >= 0x1.ffffffp127L) return std::isinf(got) && (got > 0) == (exact > 0) ? 0 : INFINITY;
    if (std::isinf(got)) return INFINITY;
    long double a = std::fabs(exact);
    int e = a < 0x1p-126L ? -126 : std::ilogb(a);
    return double(std::fabs((long double)got - exact) / std::ldexp(1.0L, e - 23));
}

// The bound the header states for every function.
constexpr double kUlpBound = 0.5 + 0x1p-16;

TEST(ShaderFloatMath, SpecialValuesAreTheLibrarysAndExact) {
    const float inf = INFINITY, nan = NAN;
    struct Case {
        float x, want;
    };
    const Case exp2[] = {{0, 1}, {-0.0f, 1}, {1, 2}, {-1, 0.5f}, {0.5f, 1.41421354f}, {10, 1024}, {127, 0x1p127f},
                         {128, inf}, {1000, inf}, {-149, 0x1p-149f}, {-150, 0}, {-1000, 0}, {inf, inf}, {-inf, 0},
                         {nan, nan}};
    for (const Case& c : exp2) {
        EXPECT_TRUE(Same(fmath::Exp2(c.x), c.want)) << "exp2(" << c.x << ") = " << fmath::Exp2(c.x);
        EXPECT_TRUE(Same(std::exp2(c.x), c.want)) << "library exp2(" << c.x << ")";
    }
    const Case log2[] = {{1, 0}, {2, 1}, {0.5f, -1}, {0, -inf}, {-0.0f, -inf}, {inf, inf}, {nan, nan}, {-1, nan},
                         {-inf, nan}, {0x1p-149f, -149}, {0x1p-126f, -126}, {0x1p127f, 127}, {8, 3}};
    for (const Case& c : log2) {
        EXPECT_TRUE(Same(fmath::Log2(c.x), c.want)) << "log2(" << c.x << ") = " << fmath::Log2(c.x);
        EXPECT_TRUE(Same(std::log2(c.x), c.want)) << "library log2(" << c.x << ")";
    }
    struct Case2 {
        float x, y, want;
    };
    const Case2 pow[] = {
        {0, 0, 1},        {inf, 0, 1},      {nan, 0, 1},     {2, -0.0f, 1},   {1, nan, 1},       {1, inf, 1},
        {1, -inf, 1},     {0, 2, 0},        {0, 0.5f, 0},    {0, -1, inf},    {0, -inf, inf},    {0, inf, 0},
        {inf, 2, inf},    {inf, -2, 0},     {0.5f, inf, 0},  {2, inf, inf},   {0.5f, -inf, inf}, {2, -inf, 0},
        {nan, 1, nan},    {2, nan, nan},    {2, 10, 1024},   {4, 0.5f, 2},    {2, -149, 0x1p-149f}, {2, 128, inf},
        {2, -150, 0},     {10, 2, 100},     {0.25f, 1.5f, 0.125f}, {1e-20f, 3, 0}, {1e20f, 2, inf}};
    for (const Case2& c : pow) {
        EXPECT_TRUE(Same(fmath::Pow(c.x, c.y), c.want)) << "pow(" << c.x << ", " << c.y << ") = " << fmath::Pow(c.x, c.y);
        EXPECT_TRUE(Same(std::pow(c.x, c.y), c.want)) << "library pow(" << c.x << ", " << c.y << ")";
    }
    // sin, cos.
    struct Case3 {
        float x, sine, cosine;
    };
    const Case3 trig[] = {{0, 0, 1},          {-0.0f, -0.0f, 1},    {1e-30f, 1e-30f, 1}, {-1e-40f, -1e-40f, 1},
                          {inf, nan, nan},    {-inf, nan, nan},     {nan, nan, nan}};
    for (const Case3& c : trig) {
        float s, k;
        fmath::SinCos(c.x, s, k);
        EXPECT_TRUE(Same(s, c.sine) && Same(k, c.cosine)) << "sincos(" << c.x << ") = " << s << ", " << k;
        EXPECT_TRUE(Same(std::sin(c.x), c.sine) && Same(std::cos(c.x), c.cosine)) << "library sincos(" << c.x << ")";
    }
    // Beyond the reduction's limit, the library's own.
    for (float x : {fmath::kTrigLimit, -fmath::kTrigLimit, 1e9f, -3e20f, FLT_MAX}) {
        float s, k;
        fmath::SinCos(x, s, k);
        EXPECT_EQ(Bits(s), Bits(std::sin(x))) << x;
        EXPECT_EQ(Bits(k), Bits(std::cos(x))) << x;
    }
    // Every integer power of two, both ways, and x to the first power.
    for (int n = -149; n <= 127; ++n) {
        const float p = std::ldexp(1.0f, n);
        ASSERT_EQ(fmath::Exp2(float(n)), p) << n;
        ASSERT_EQ(fmath::Log2(p), float(n)) << n;
        ASSERT_EQ(fmath::Pow(2, float(n)), p) << n;
    }
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        float x = FromBits(random() & 0x7fffffffu);
        if (!std::isfinite(x)) continue;
        ASSERT_EQ(Bits(fmath::Pow(x, 1)), Bits(x)) << x;
    }
}

// Arguments of each function: random ones over its range, denser where the
// results change fastest.
TEST(ShaderFloatMath, ErrorsAgainstTheLongDoubleLibraryAreWithinTheStatedBound) {
    std::mt19937 random(124);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    struct Worst {
        const char* name;
        double ulps = 0;
        float x = 0, y = 0;
        void Add(double e, float at, float at2 = 0) {
            if (e > ulps) ulps = e, x = at, y = at2;
        }
    };
    Worst exp2{"exp2"}, log2{"log2"}, pow{"pow"}, sine{"sin"}, cosine{"cos"};
    for (int i = 0; i < 200000; ++i) {
        const float x = i % 2 ? uniform(-151, 129) : uniform(-1, 1);
        exp2.Add(UlpError(fmath::Exp2(x), std::exp2((long double)x)), x);
    }
    for (int i = 0; i < 200000; ++i) {
        // Any positive finite float, or one near 1 where log2 is near 0.
        float x = i % 2 ? FromBits(random() % 0x7f800000u) : uniform(0.5f, 2);
        if (x == 0) continue;
        log2.Add(UlpError(fmath::Log2(x), std::log2((long double)x)), x);
    }
    for (int i = 0; i < 200000; ++i) {
        float x = i % 3 == 0 ? uniform(0, 1e4f) : i % 3 == 1 ? uniform(0.9f, 1.1f) : FromBits(random() % 0x7f800000u);
        float y = i % 3 == 1 ? uniform(-1000, 1000) : uniform(-40, 40);
        long double t = (long double)y * std::log2((long double)x);
        if (x == 0 || std::fabs(t) > 150) continue;
        pow.Add(UlpError(fmath::Pow(x, y), std::pow((long double)x, (long double)y)), x, y);
    }
    auto trig = [&](float x) {
        float s, c;
        fmath::SinCos(x, s, c);
        sine.Add(UlpError(s, std::sin((long double)x)), x);
        cosine.Add(UlpError(c, std::cos((long double)x)), x);
    };
    for (int i = 0; i < 200000; ++i) {
        switch (i % 4) {
        case 0: trig(uniform(-10, 10)); break;
        case 1: trig(std::ldexp(uniform(-1, 1), int(random() % 27))); break;
        // The float nearest a multiple of pi/2, and its neighbours: the
        // reduction's hardest.
        case 2: {
            long double k = std::ldexp(1.0L, int(random() % 25)) * uniform(0.5f, 1) * 1.0L;
            float x = float(std::floor(k) * 1.5707963267948966192313216916397514L);
            trig(std::nextafter(std::nextafter(x, INFINITY), int(random() % 2) ? INFINITY : -INFINITY));
            trig(x);
            break;
        }
        default: trig(FromBits(random() % 0x4c800000u) * (random() % 2 ? 1 : -1)); break; // below 2^26
        }
    }
    for (const Worst* w : {&exp2, &log2, &pow, &sine, &cosine}) {
        EXPECT_LE(w->ulps, kUlpBound) << w->name << " at " << w->x << ", " << w->y;
        std::printf("%s: at most %.6f ulp\n", w->name, w->ulps);
    }
}

// oC0 of `program` for v0 = `inputs` (a pixel each), batches of full
// groups on `machine`.
std::vector<std::array<float, 4>> RunPixels(mvd3d9::ShaderMachine* machine, const std::vector<DWORD>& program,
                                            const std::vector<std::array<float, 4>>& inputs, bool* compiled) {
    std::unique_ptr<mvd3d9::PixelProgram> p(machine->CreatePixelProgram(program.data(), program.size()));
    EXPECT_NE(p, nullptr);
    std::vector<std::array<float, 4>> out;
    if (!p) return out;
    jit::WaitForCompiles();
    *compiled = jit::IsCompiled(p.get());
    static const float cf[mvd3d9::kPixelConstantsF][4] = {};
    mvd3d9::ShaderConstants c{cf, nullptr, nullptr};
    constexpr unsigned kQuads = 16;
    static float v[kQuads][4][mvd3d9::kVaryingCount][4];
    static float pos[kQuads][4][4];
    static mvd3d9::PixelOutput o[kQuads][4];
    const mvd3d9::SamplerUnit* samplers[mvd3d9::kMaxSamplers] = {};
    for (size_t at = 0; at < inputs.size(); at += kQuads * 4) {
        const unsigned quads = unsigned(std::min<size_t>(kQuads, (inputs.size() - at + 3) / 4));
        for (unsigned k = 0; k < quads * 4; ++k)
            for (unsigned j = 0; j < 4; ++j)
                v[k / 4][k % 4][mvd3d9::kVaryingTex0][j] = at + k < inputs.size() ? inputs[at + k][j] : 1.0f;
        mvd3d9::PixelBatch b{quads, v, pos, true};
        p->Run(c, samplers, b, o);
        for (unsigned k = 0; k < quads * 4 && at + k < inputs.size(); ++k)
            out.push_back({o[k / 4][k % 4].color[0][0], o[k / 4][k % 4].color[0][1], o[k / 4][k % 4].color[0][2],
                           o[k / 4][k % 4].color[0][3]});
    }
    return out;
}

TEST(ShaderFloatMath, InstructionsGiveTheSameBitsOnBothMachinesAsTheFunctions) {
    const uint32_t v0x = Src(kRegInput, 0, kSwizzleXXXX), v0y = Src(kRegInput, 0, kSwizzleYYYY);
    const uint32_t dcl[] = {Instruction(kOpDcl, 2), DclUsage(kUsageTexCoord, 0), Dst(kRegInput, 0)};
    // oC0 = (exp v0.x, log v0.x, pow(v0.x, v0.y), lit(1, v0.x, -, v0.y).z)
    std::vector<DWORD> scalar = {PixelVersion(3, 0)};
    scalar.insert(scalar.end(), std::begin(dcl), std::end(dcl));
    const std::vector<DWORD> scalarOps = {
        Instruction(kOpExp, 2), Dst(kRegTemp, 0, kWriteX), v0x,
        Instruction(kOpLog, 2), Dst(kRegTemp, 0, kWriteY), v0x,
        Instruction(kOpPow, 3), Dst(kRegTemp, 0, kWriteZ), v0x, v0y,
        Instruction(kOpLit, 2), Dst(kRegTemp, 1), Src(kRegInput, 0, Swizzle(3, 0, 0, 1)),
        Instruction(kOpMov, 2), Dst(kRegTemp, 0, kWriteW), Src(kRegTemp, 1, kSwizzleZZZZ),
        Instruction(kOpMov, 2), Dst(kRegColorOut, 0), Src(kRegTemp, 0),
        kEndToken};
    scalar.insert(scalar.end(), scalarOps.begin(), scalarOps.end());
    // oC0 = (cos v0.x, sin v0.x, sin v0.y, cos v0.y), the last two from
    // sincos writing one of them each.
    std::vector<DWORD> trig = {PixelVersion(3, 0)};
    trig.insert(trig.end(), std::begin(dcl), std::end(dcl));
    const std::vector<DWORD> trigOps = {
        Instruction(kOpSinCos, 2), Dst(kRegTemp, 0, kWriteX | kWriteY), v0x,
        Instruction(kOpSinCos, 2), Dst(kRegTemp, 1, kWriteY), v0y,
        Instruction(kOpSinCos, 2), Dst(kRegTemp, 2, kWriteX), v0y,
        Instruction(kOpMov, 2), Dst(kRegTemp, 0, kWriteZ), Src(kRegTemp, 1, kSwizzleYYYY),
        Instruction(kOpMov, 2), Dst(kRegTemp, 0, kWriteW), Src(kRegTemp, 2, kSwizzleXXXX),
        Instruction(kOpMov, 2), Dst(kRegColorOut, 0), Src(kRegTemp, 0),
        kEndToken};
    trig.insert(trig.end(), trigOps.begin(), trigOps.end());

    const float special[] = {0,         -0.0f,      1,         -1,       2,       0.5f,      127,      128,
                             -149,      -150,       INFINITY,  -INFINITY, NAN,    1e-40f,    -1e-40f,  3e38f,
                             1.5707964f, 3.1415927f, -100.25f, 1e7f,     fmath::kTrigLimit, -1e9f,  0.999f, 1.001f};
    std::vector<std::array<float, 4>> in;
    for (float x : special)
        for (float y : special) in.push_back({x, y, 0, 1});
    std::mt19937 random(3);
    for (int i = 0; i < 4000; ++i) {
        auto u = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
        // Mostly ordinary arguments; now and then one past the limit in a
        // group of ordinary ones.
        float y = random() % 97 == 0 ? 3e9f : u(-60, 60);
        in.push_back({u(0, 30), y, 0, 1});
        in.push_back({u(-1000, 1000), u(-8, 8), 0, 1});
    }
    for (const std::vector<DWORD>* program : {&scalar, &trig}) {
        bool compiled = false, interpreted = false;
        std::vector<std::array<float, 4>> a = RunPixels(Interpreter(), *program, in, &interpreted);
        std::vector<std::array<float, 4>> b = RunPixels(CompiledMachine(), *program, in, &compiled);
        EXPECT_FALSE(interpreted);
        EXPECT_EQ(compiled, CompiledAvailable());
        ASSERT_EQ(a.size(), in.size());
        ASSERT_EQ(b.size(), in.size());
        for (size_t i = 0; i < in.size(); ++i) {
            const float x = in[i][0], y = in[i][1];
            std::array<float, 4> want;
            if (program == &scalar) {
                const float lit = fmath::Pow(x, std::clamp(y, -128.0f, 128.0f));
                want = {fmath::Exp2(x), x == 0 ? -INFINITY : fmath::Log2(std::fabs(x)), fmath::Pow(std::fabs(x), y),
                        x > 0 ? lit : 0.0f};
            } else {
                float s, c, s2, c2;
                fmath::SinCos(x, s, c);
                fmath::SinCos(y, s2, c2);
                want = {c, s, s2, c2};
            }
            for (unsigned k = 0; k < 4; ++k) {
                ASSERT_TRUE(Same(a[i][k], want[k]))
                    << (program == &scalar ? "exp/log/pow/lit" : "sincos") << " interpreted, component " << k
                    << " at " << x << ", " << y << ": " << a[i][k] << " against " << want[k];
                ASSERT_TRUE(Same(b[i][k], want[k]))
                    << (program == &scalar ? "exp/log/pow/lit" : "sincos") << " compiled, component " << k << " at "
                    << x << ", " << y << ": " << b[i][k] << " against " << want[k];
            }
        }
    }
}

} // namespace shader_float_math_test
