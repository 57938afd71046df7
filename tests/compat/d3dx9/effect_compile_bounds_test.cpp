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

} // namespace
