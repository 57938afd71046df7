// Effect sources that ask the compiler for more storage or work than it
// gives, or mix array shapes: each is refused with a report at its line (or
// compiles to what it says) instead of overrunning memory or running for
// minutes.
#include "effect_draw.h"

#include "compat/d3dx9/effect_internal.h"
#include "compat/d3dx9/shader_tokens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace d3d9test;
using namespace fxtest;

namespace {

bool Compile(const std::string& src, mvfx::EffectData* e, std::string* messages) {
    return mvfx::CompileSource(src.data(), src.size(), nullptr, nullptr, e, messages);
}

std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

struct Refusal {
    const char* what;
    std::string src;
    std::string expected;
};

void ExpectRefused(const Refusal& c) {
    mvfx::EffectData e;
    std::string messages;
    EXPECT_FALSE(Compile(c.src, &e, &messages)) << c.what;
    EXPECT_NE(messages.find(c.expected), std::string::npos) << c.what << "\n got: " << messages;
}

// H is 1024 float4x4 (64 bytes each) and a float: 65540 bytes, 1025 values.
const char kBigRecord[] = "struct A { float4x4 a, b, c, d; };\n"
                          "struct B { A a, b, c, d; };\n"
                          "struct C { B a, b, c, d; };\n"
                          "struct D { C a, b, c, d; };\n"
                          "struct E { D a, b, c, d; };\n"
                          "struct H { E e; float x; };\n";

TEST(EffectCompileBounds, StructParametersPastTheStorageCapAreRefused) {
    const Refusal cases[] = {
        // 65536 * 65540 bytes is 2^32 + 262144: kept in 32 bits it was 262144.
        {"wraps past 4 GiB", std::string(kBigRecord) + "H h[65536];\n",
         "memory(7): error: parameter 'h' takes 4295229440 bytes, more than 16777216"},
        // The initializer's values were written past those 262144 bytes.
        {"wraps, with values", std::string(kBigRecord) + "H h[65536] = {" + Repeat("0, ", 65540) + "0};\n",
         "memory(7): error: parameter 'h' takes 4295229440 bytes, more than 16777216"},
        {"32 MiB", std::string(kBigRecord) + "float f;\nH h[512];\n",
         "memory(8): error: parameter 'h' takes 33556480 bytes, more than 16777216"},
    };
    for (const Refusal& c : cases) ExpectRefused(c);

    // Just under the cap: 255 records of 65540 bytes.
    mvfx::EffectData e;
    std::string messages;
    ASSERT_TRUE(Compile(std::string(kBigRecord) + "H h[255];\n", &e, &messages)) << messages;
    ASSERT_FALSE(e.params.empty());
    EXPECT_EQ(e.params[0].data.size(), 16712700u);
}

// `type m0, m1, ...` of n members, each with `suffix` after its name.
std::string Members(const std::string& type, int n, const std::string& suffix = "") {
    std::string out = type;
    for (int i = 0; i < n; ++i) out += (i ? ", m" : " m") + std::to_string(i) + suffix;
    return out + ";";
}

// A pixel function of `body` compiled for ps_3_0 (room for the loops below).
std::string Pixel(const std::string& globals, const std::string& body, const std::string& params = "") {
    return globals + "float4 F(" + params + ") : COLOR\n{\n" + body + "\n}\n" +
           "technique T { pass P { PixelShader = compile ps_3_0 F(); } }\n";
}

TEST(EffectCompileBounds, StructValuesAreBoundedAndChargedLeafByLeaf) {
    const std::string tooComplex = "error: shader function too complex to compile";
    // S holds 64 float4, T 64 S: 4096 values, the most a struct may hold.
    const std::string st = "struct S { " + Members("float4", 64) + " };\nstruct T { " + Members("S", 64) + " };\n";
    const std::string sIn = "struct S { " + Members("float4", 64, " : TEXCOORD0") + " };\nstruct T { " +
                            Members("S", 64) + " };\n";
    std::string inputs;
    for (int i = 0; i < 20000; ++i) inputs += (i ? ", T a" : "T a") + std::to_string(i);
    const Refusal cases[] = {
        // 16, 256, 4096 and then 65536 matrices.
        {"struct of 65536 values",
         "struct L0 { " + Members("float4x4", 16) + " };\nstruct L1 { " + Members("L0", 16) + " };\nstruct L2 { " +
             Members("L1", 16) + " };\nstruct L3 { " + Members("L2", 16) + " };\nL3 p;\n",
         "memory(4): error: struct 'L3' holds 65536 values, more than 4096"},
        // 4096 records of 4096 values: 16.7 million values built one by one.
        {"local array of records", Pixel(st, "    T x[4096];\n    return 0;"), "memory(5): " + tooComplex},
        // Each read of the parameter or the local built all 4096 values again.
        {"parameter record read in loops",
         Pixel(st + "T gT;\n",
               "    float4 c = 0;\n    for (int i = 0; i < 1024; i++) for (int j = 0; j < 64; j++) c += gT.m0.m0;\n"
               "    return c;"),
         "memory(7): " + tooComplex},
        {"local record read in loops",
         Pixel(st, "    T t;\n    float4 c = 0;\n    for (int i = 0; i < 1024; i++) for (int j = 0; j < 64; j++) "
                   "c += t.m0.m0;\n    return c;"),
         "memory(7): " + tooComplex},
        {"record inputs", Pixel(sIn, "    return a0.m0.m0;", inputs), "memory(3): " + tooComplex},
    };
    for (const Refusal& c : cases) ExpectRefused(c);
}

// Work the budget did not count: each of these ran for minutes before it
// compiled (or failed for another reason); now the budget refuses it.
TEST(EffectCompileBounds, EveryStatementOperandAndSkippedTokenIsWork) {
    const std::string tooComplex = "error: shader function too complex to compile";
    // f5 calls f4 eight times, f4 f3 ..., so f0 runs 32768 times.
    std::string calls = "float f0(float x) { " + Repeat(";", 100000) + " return x; }";
    for (int k = 1; k <= 5; ++k) {
        const std::string callee = "f" + std::to_string(k - 1) + "(x)";
        calls += " float f" + std::to_string(k) + "(float x) { return " + Repeat(callee + " + ", 7) + callee + "; }";
    }
    const Refusal cases[] = {
        // A million iterations of a thousand empty statements.
        {"statements unrolled",
         Pixel("", "    for (int i = 0; i < 1024; i++) for (int j = 0; j < 1024; j++) { " + Repeat(";", 1000) +
                       " }\n    return 0;"),
         "memory(3): " + tooComplex},
        // 65536 iterations of 10000 operands: a sum of 100 negations of negations.
        {"operands unrolled",
         Pixel("", "    float4 c = 0;\n    for (int i = 0; i < 1024; i++) for (int j = 0; j < 64; j++) c = " +
                       Repeat(Repeat("- ", 99) + "1 + ", 99) + Repeat("- ", 99) + "1;\n    return c;"),
         "memory(4): " + tooComplex},
        // 65536 iterations of 10000 swizzles.
        {"swizzles unrolled",
         Pixel("", "    float4 c = 0;\n    for (int i = 0; i < 1024; i++) for (int j = 0; j < 64; j++) c = c" +
                       Repeat(".x", 10000) + ";\n    return c;"),
         "memory(4): " + tooComplex},
        {"statements inlined", Pixel(calls + "\n", "    return f5(1);"), "memory(1): " + tooComplex},
        // A branch never taken, walked a million times.
        {"branch skipped",
         Pixel("", "    float4 c = 0;\n    for (int i = 0; i < 1024; i++) for (int j = 0; j < 1024; j++) if (0) { " +
                       Repeat("c += 1; ", 1000) + "}\n    return c;"),
         "memory(4): " + tooComplex},
    };
    for (const Refusal& c : cases) ExpectRefused(c);
}

// The numbers the program's constant definitions hold, lane by lane.
std::vector<float> Defined(const mvfx::Shader& sh) {
    std::vector<float> out;
    const std::vector<uint32_t>& t = sh.tokens;
    for (size_t i = 1; i < t.size() && t[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(t[i])) {
        if (mvsh::InstructionOp(t[i]) != mvsh::kOpDef || i + 5 >= t.size()) continue;
        for (size_t k = 0; k < 4; ++k) {
            float f;
            std::memcpy(&f, &t[i + 2 + k], sizeof f);
            out.push_back(f);
        }
    }
    return out;
}

// Counted loops whose iterations alone charge more than the budget are
// refused before the first is unrolled (a million took half a minute to
// reach the budget): the work charged up to the refusal is the same for a
// million iterations as for eight million. Loops whose counter the body may
// change are not counted ahead and compile as before.
TEST(EffectCompileBounds, NestedCountedLoopsAreRefusedBeforeTheyUnroll) {
    const std::string tooComplex = "memory(4): error: shader function too complex to compile";
    const std::string million = "for (int i = 0; i < 1024; i++) for (int j = 0; j < 1024; j++)";
    const struct {
        const char* what;
        std::string loops;
    } cases[] = {
        // The same tokens but for the outer count.
        {"a million iterations", "for (int k = 0; k < 1; k++) " + million + " c += 1;"},
        {"eight million iterations", "for (int k = 0; k < 8; k++) " + million + " c += 1;"},
        {"two loops of a thousand", million + " c += 1;"},
        {"a million empty iterations", million + " ;"},
        {"counting down, stepping by two",
         "for (float i = 2047; i >= 0; i -= 2) for (int j = 1023; j > -1; --j) { c.x += j; }"},
        {"the inner loop in a block, under an attribute",
         "[unroll] for (int i = 0; i <= 1023; ++i) { [unroll] for (int j = 0; j < 1024; j += 1) { c += i; } }"},
    };
    uint64_t first = 0;
    for (const auto& c : cases) {
        mvfx::EffectData e;
        std::string messages;
        EXPECT_FALSE(Compile(Pixel("", "    float4 c = 0;\n    " + c.loops + "\n    return c;"), &e, &messages))
            << c.what;
        EXPECT_NE(messages.find(tooComplex), std::string::npos) << c.what << "\n got: " << messages;
        // Only the statement before the loops and their header were compiled.
        const uint64_t work = mvfx::LastShaderWork();
        EXPECT_LT(work, 64u) << c.what;
        if (&c == &cases[0]) first = work;
        if (&c == &cases[1]) EXPECT_EQ(work, first) << "eight times the iterations, the same work before the refusal";
    }

    // Each of these runs its inner loop once or twice (the counter moved
    // by the body, a function's inout parameter or another loop's step), so
    // it compiles to the numbers it sums.
    const struct {
        const char* what;
        std::string globals, loops;
        float sum;
    } compiled[] = {
        {"moved by the body", "", "for (int i = 0; i < 1024; i++) { for (int j = 0; j < 1024; j++) c += 1; i += 1023; }",
         1024},
        {"moved by a call", "void Jump(inout int n) { n = n + 1023; }\n",
         "for (int i = 0; i < 1024; i++) { for (int j = 0; j < 1024; j++) c += 1; Jump(i); }", 1024},
        {"moved by the inner loop", "", "for (int i = 0; i < 1024; i++) for (int j = 0; j < 1024; j++) { c += 1; i++; }",
         1024},
        {"moved by an assignment", "",
         "for (int i = 0; i < 1024; i++) { for (int j = 0; j < 1024; j++) c += 1; i = 2047 - i; }", 1024},
        {"moved by a decrement", "",
         "for (int i = 0; i < 1024; i++) { for (int j = 0; j < 512; j++) c += 1; --i; i = i + 1024; }", 512},
    };
    for (const auto& c : compiled) {
        mvfx::EffectData e;
        std::string messages;
        ASSERT_TRUE(Compile(Pixel(c.globals, "    float4 c = 0;\n    " + c.loops + "\n    return c;"), &e, &messages))
            << c.what << "\n" << messages;
        ASSERT_EQ(e.shaders.size(), 1u) << c.what;
        const std::vector<float> defined = Defined(e.shaders[0]);
        EXPECT_NE(std::find(defined.begin(), defined.end(), c.sum), defined.end()) << c.what << "\n" << ::testing::PrintToString(defined);
    }
}

// A pixel loop up to a run-time count is bounded by the arrays its counter
// indexes; finding them walked to the closing bracket of every index and
// call, over and over for nested ones (hours for these). The nesting itself
// stays an error.
TEST(EffectCompileBounds, LoopBoundsReadNestedBracketsOnce) {
    const std::string globals = "float P[4];\nfloat n;\nfloat G(float x) { return x; }\n";
    const std::string loop = "    float4 c = 0;\n    for (int i = 0; i < n; i++) c += ";
    const std::string deep = "memory(7): error: expressions or statements nested too deeply";
    const Refusal cases[] = {
        {"indices", Pixel(globals, loop + Repeat("P[", 40000) + "i" + Repeat("]", 40000) + ";\n    return c;"), deep},
        {"calls", Pixel(globals, loop + Repeat("G(", 40000) + "i" + Repeat(")", 40000) + ";\n    return c;"), deep},
    };
    for (const Refusal& c : cases) ExpectRefused(c);
}

// `prefix` + "0" ... `prefix` + (n-1), each followed by `after`.
std::string Numbered(const std::string& prefix, int n, const std::string& after) {
    std::string out;
    for (int i = 0; i < n; ++i) out += prefix + std::to_string(i) + after;
    return out;
}

// Each name declared was looked for among all declared before it (and a
// parameter read in a shader among all parameters): quadratic, minutes for these.
TEST(EffectCompileBounds, NamesAreFoundWithoutWalkingEveryOtherName) {
    const int n = 200000;
    std::string params = Numbered("p", n, ", ");
    params.resize(params.size() - 2);
    using Effect = mvfx::EffectData;
    using Probe = std::function<std::string(const Effect&)>;
    const Probe lastParam = [](const Effect& e) { return e.params.empty() ? "" : e.params.back().name; };
    const Probe lastAnnotation = [](const Effect& e) {
        return e.params.empty() || e.params[0].annotations.empty() ? "" : e.params[0].annotations.back().name;
    };
    const Probe lastTechnique = [](const Effect& e) { return e.techniques.empty() ? "" : e.techniques.back().name; };
    const Probe lastType = [](const Effect& e) { return e.params.empty() ? "" : e.params.back().typeName; };
    const Probe usedParams = [](const Effect& e) {
        std::string used;
        for (const mvfx::Technique& t : e.techniques)
            for (uint32_t p : t.usedParams) used += std::to_string(p) + " ";
        return used;
    };
    const struct {
        const char* what;
        std::string src;
        // What the compiled effect holds last: it found every name before it.
        const Probe& last;
        std::string expected;
    } cases[] = {
        {"parameters", "float " + params + ";\n", lastParam, "p199999"},
        {"annotations", "float x < " + Numbered("float a", n, " = 1; ") + ">;\n", lastAnnotation, "a199999"},
        {"techniques", Numbered("technique t", n, " { }\n"), lastTechnique, "t199999"},
        {"structs", Numbered("struct S", n, " { float a; };\n") + "S199999 s;\n", lastType, "S199999"},
        // 160000 reads of the last of 200000 parameters: the program reads it alone.
        {"parameter reads",
         Pixel("float " + params + ";\n", "    float4 c = 0;\n    for (int i = 0; i < 64; i++) c = (" +
                                              Repeat("p199999, ", 2499) + "p199999);\n    return c;"),
         usedParams, "199999 "},
    };
    for (const auto& c : cases) {
        Effect e;
        std::string messages;
        ASSERT_TRUE(Compile(c.src, &e, &messages)) << c.what << ": " << messages;
        EXPECT_EQ(c.last(e), c.expected) << c.what;
    }
    // Names still compare exactly: one letter's case makes another name.
    mvfx::EffectData e;
    std::string messages;
    EXPECT_TRUE(Compile("float a, A;\ntechnique t { }\ntechnique T { }\nstruct S { float a, A; };\n"
                        "float b < float c = 1; float C = 2; >;\n",
                        &e, &messages))
        << messages;
    ExpectRefused({"member twice", "struct S { " + Numbered("float m", n, "; ") + "float m0; };\n",
                   "memory(1): error: duplicate member 'm0'"});
}

// A pass state taking its program from a shader array brought the
// parameters of every program the array holds, each state walking all 65536
// slots again: minutes for these.
TEST(EffectCompileBounds, AShaderArrayIsWalkedOncePerEffect) {
    // S0 ... S15, the parameters 0 to 15, and a pass setting each in turn.
    std::string arrays = Numbered("S", 16, "[65536], ");
    arrays = "vertexshader " + arrays.substr(0, arrays.size() - 2) + ";\n";
    const std::string each = Numbered("VertexShader = S", 16, "; ");
    std::vector<uint32_t> all;
    for (uint32_t k = 0; k < 16; ++k) all.push_back(k);
    const struct {
        const char* what;
        std::string src;
        const char* last; // technique
        std::vector<uint32_t> used;
    } cases[] = {
        {"states", arrays + "technique T { pass P { " + Repeat("VertexShader = S0; ", 600000) + "} }\n", "T", {0}},
        {"techniques", arrays + Numbered("technique T", 50000, " { pass { " + each + "} }\n"), "T49999", all},
    };
    for (const auto& c : cases) {
        mvfx::EffectData e;
        std::string messages;
        ASSERT_TRUE(Compile(c.src, &e, &messages)) << c.what << ": " << messages;
        ASSERT_FALSE(e.techniques.empty()) << c.what;
        EXPECT_EQ(e.techniques.back().name, c.last) << c.what;
        // The arrays; their empty slots read nothing.
        for (const mvfx::Technique& t : e.techniques) ASSERT_EQ(t.usedParams, c.used) << c.what;
    }
}

TEST(EffectCompileBounds, ArraysConvertOnlyToArraysOfTheirLengthAndElementType) {
    const Refusal cases[] = {
        // y[3] and y[4] were read past the two records x holds.
        {"records, longer",
         Pixel("struct S { float4 a; float4 b; float4 c; };\n",
               "    S x[2];\n    x[0].a = 1;\n    S y[5] = x;\n    return y[4].c;"),
         "memory(6): error: array sizes differ"},
        // The record array was taken for the one record the function returns.
        {"records as one",
         "struct S { float4 c : COLOR0; };\nS F()\n{\n    S x[2];\n    x[0].c = 1;\n    return x;\n}\n"
         "technique T { pass P { PixelShader = compile ps_2_0 F(); } }\n",
         "memory(6): error: array sizes differ"},
        // a kept float2 elements, and a[1].w was written past the two lanes of one.
        {"narrower elements",
         Pixel("", "    float2 b[4];\n    float4 a[4] = b;\n    sincos(1, a[1].w, a[1].z);\n    return a[1];"),
         "memory(4): error: cannot convert float2[4] to float4[4]"},
        {"other element type, assigned",
         Pixel("float4 P[4];\n", "    float3 a[4];\n    a = P;\n    return a[0].xyzz;"),
         "memory(5): error: cannot convert float4[4] to float3[4]"},
    };
    for (const Refusal& c : cases) ExpectRefused(c);
}

class EffectCompileBoundsDraw : public DeviceTest {};

// A local array set from a parameter array holds copies of its elements:
// writing one changes the local only (it wrote through an empty element list).
TEST_F(EffectCompileBoundsDraw, LocalArraysHoldCopiesOfParameterArrays) {
    const char* src = R"(
float4 P[4];
struct R { float4 a; float4 b; };
R Q[2];
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS() : COLOR
{
    float4 a[4] = P;
    a[1] = 0;
    R r[2];
    r = Q;
    r[0].a = 1;
    r[1].b = 1;
    return a[1] + a[2] + r[1].a + r[0].b;
}
technique T { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
    std::string errors;
    ID3DXEffect* fx = CreateFromSource(dev, src, nullptr, &errors);
    ASSERT_NE(fx, nullptr) << errors;
    const float p[16] = {0.9f, 0.9f, 0.9f, 0.9f, 0.8f, 0.8f, 0.8f, 0.8f,
                         0.2f, 0.2f, 0.2f, 0.5f, 0.7f, 0.7f, 0.7f, 0.7f};
    const float q[16] = {0.3f, 0.3f, 0.3f, 0.3f, 0.1f, 0.2f, 0.0f, 0.0f,
                         0.2f, 0.4f, 0.0f, 0.5f, 0.6f, 0.6f, 0.6f, 0.6f};
    ASSERT_EQ(fx->SetValue("P", p, sizeof p), D3D_OK);
    ASSERT_EQ(fx->SetValue("Q", q, sizeof q), D3D_OK);
    DrawFullTarget(dev, fx);
    // a[1] is 0, a[2] P[2], r[1].a Q[1].a and r[0].b Q[0].b: (0.5, 0.8, 0.2, 1).
    const uint32_t got = At(ReadBack(), 16, 48);
    EXPECT_TRUE(Near(got, Argb(255, 128, 204, 51))) << std::hex << got;
    fx->Release();
}

} // namespace
