// Effect sources that ask the compiler for more storage or work than it
// gives, or mix array shapes: each is refused with a report at its line (or
// compiles to what it says) instead of overrunning memory or running for
// minutes.
#include "compat/d3dx9/effect_internal.h"

#include <gtest/gtest.h>

#include <string>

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
    ASSERT_EQ(e.params.size(), 1u);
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

} // namespace
