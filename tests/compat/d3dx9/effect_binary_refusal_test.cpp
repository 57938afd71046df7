// Compiled forms that are well framed but describe things the runtime cannot
// hold are refused when read, before any device object is made from them.
#include "compat/d3dx9/effect_internal.h"
#include "compat/d3dx9/shader_tokens.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace {

// Holds one of each thing the cases below damage: a texture parameter, compiled programs, a pixel
// shader state and a render state.
const char kSource[] = R"(
texture gTexture;
sampler2D gSampler = sampler_state { Texture = <gTexture>; };
float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(gSampler, uv); }
technique T { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); ZEnable = true; } }
)";

// Looks only in the first pass of the first technique and returns the first match, or null. The
// pointer leads into e, so a change made through it damages that effect. The cases use it without
// a check, so kSource must keep a state of each kind they ask for.
mvfx::State* FindState(mvfx::EffectData& e, mvfx::StateKind kind)
{
    for (auto& s : e.techniques.at(0).passes.at(0).states)
        if (s.kind == kind)
            return &s;
    return nullptr;
}

// One damage done to a copy of a compiled effect, named for the report.
struct Case {
    const char* what;
    // Changes the effect in place; it is handed a copy, never the shared compiled one.
    std::function<void(mvfx::EffectData&)> damage;
};

// Each damaged copy written out is refused when read back.
template <size_t N>
void ExpectEachRefused(const mvfx::EffectData& compiled, const Case (&cases)[N])
{
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one damage from adding to the next and hiding which of
        // them was refused.
        mvfx::EffectData e = compiled;
        c.damage(e);
        // Damaging the structure and then writing it, rather than editing bytes, leaves the
        // framing sound, so the refusal has to come from the content.
        const std::vector<uint8_t> bytes = mvfx::WriteBinary(e);
        mvfx::EffectData back;
        EXPECT_FALSE(mvfx::ReadBinary(bytes.data(), bytes.size(), &back)) << c.what;
    }
}

TEST(EffectBinaryRefusal, DamageTheReaderMustCatch)
{
    mvfx::EffectData compiled;
    std::string messages;
    // The size less one leaves out the literal's terminating null.
    ASSERT_TRUE(mvfx::CompileSource(kSource, sizeof kSource - 1, nullptr, nullptr, &compiled, &messages)) << messages;
    {
        // The undamaged effect must read back first; otherwise every case could be refused for a
        // reason of its own making.
        const std::vector<uint8_t> bytes = mvfx::WriteBinary(compiled);
        mvfx::EffectData back;
        ASSERT_TRUE(mvfx::ReadBinary(bytes.data(), bytes.size(), &back));
    }
    const Case cases[] = {
        // A comment token whose length runs past the end token: the device's
        // walk to the end token would leave the program.
        {"comment past the end",
         [](mvfx::EffectData& e) {
             auto& t = e.shaders.at(0).tokens;
             // Goes in right after the version token. The low half, 0xFFFE, marks a comment and
             // the bits above give its length, 0x7FFF or 32767 tokens, far more than the program
             // has.
             t.insert(t.begin() + 1, 0x7FFF0000u | 0xFFFEu);
         }},
        {"texture that is no object",
         [](mvfx::EffectData& e) {
             // The type stays a texture while the class says scalar, and the data shrinks to the 4
             // bytes of one number.
             for (auto& p : e.params)
                 if (p.type == D3DXPT_TEXTURE)
                     p.cls = D3DXPC_SCALAR, p.data.assign(4, 0);
         }},
        {"number that is an object",
         [](mvfx::EffectData& e) {
             // The reverse of the case above: the class says object and the data has a pointer's
             // size, but the type is a number.
             mvfx::Value v;
             v.name = "gOdd";
             v.cls = D3DXPC_OBJECT;
             v.type = D3DXPT_FLOAT;
             v.data.assign(sizeof(void*), 0);
             e.params.push_back(v);
         }},
        {"pixel shader state naming no program",
         [](mvfx::EffectData& e) {
             mvfx::State* s = FindState(e, mvfx::StateKind::PixelShader);
             // The state now names its program by a plain number, and 99 is past the programs this
             // effect holds.
             s->value = mvfx::ValueKind::Literal;
             s->literal = 99;
         }},
        {"state number outside the device's range",
         [](mvfx::EffectData& e) { FindState(e, mvfx::StateKind::Render)->index = 0xF8000000u; }},
    };
    ExpectEachRefused(compiled, cases);
}

// A preshader reads only its inputs (of number parameters) and the results
// of instructions before its own, and writes registers a program has.
const char kPreshaded[] = R"(
float4 gColor;
float gRadius;
texture gTexture;
float4 PS(float2 uv : TEXCOORD0) : COLOR { return gColor * (gColor.a / gRadius) * uv.x; }
technique T { pass P0 { PixelShader = compile ps_2_0 PS(); } }
)";

TEST(EffectBinaryRefusal, PreshadersReadOnlyWhatTheyHave)
{
    mvfx::EffectData compiled;
    std::string messages;
    // The product of gColor and gColor.a / gRadius depends on parameters alone, so it can be
    // worked out ahead of the pixel program; uv.x varies per pixel and cannot.
    ASSERT_TRUE(mvfx::CompileSource(kPreshaded, sizeof kPreshaded - 1, nullptr, nullptr, &compiled, &messages))
        << messages;
    // A single program, so index 0 below is the one with the preshader.
    ASSERT_EQ(compiled.shaders.size(), 1u);
    const mvfx::Preshader& pre = compiled.shaders[0].preshader;
    ASSERT_GE(pre.code.size(), 2u); // the reciprocal and the product
    {
        // Reading back must keep the preshader whole as well as accept it: the instruction count,
        // outputs, first register and input size are compared.
        const std::vector<uint8_t> bytes = mvfx::WriteBinary(compiled);
        mvfx::EffectData back;
        ASSERT_TRUE(mvfx::ReadBinary(bytes.data(), bytes.size(), &back));
        const mvfx::Preshader& p = back.shaders.at(0).preshader;
        EXPECT_EQ(p.code.size(), pre.code.size());
        EXPECT_EQ(p.outputs, pre.outputs);
        EXPECT_EQ(p.reg, pre.reg);
        EXPECT_EQ(p.InputRegisters(), pre.InputRegisters());
    }
    // The return type is spelled out as a reference; a plain auto would return a copy and the
    // damage would be lost.
    auto code = [](mvfx::EffectData& e) -> std::vector<mvfx::PreshaderIns>& { return e.shaders.at(0).preshader.code; };
    // Several cases go just one step past a limit. An output holds its instruction's number above
    // two low bits, so with 2 instructions the first bad value is 2 << 2 = 8. With one output
    // register, the start register becomes 256 - 1 + 1 = 256, one past the last.
    const Case cases[] = {
        {"a result read before it is made",
         [&](mvfx::EffectData& e) {
             // Instruction 0 has none before it, so even result 0 is its own and not yet made.
             code(e)[0].s[0].kind[0] = mvfx::PreshaderSrc::Result;
             code(e)[0].s[0].index[0] = 0;
         }},
        {"an input register past the inputs",
         [&](mvfx::EffectData& e) {
             // Input registers count from 0, so their number is the first index out of range.
             code(e)[0].s[0].kind[1] = mvfx::PreshaderSrc::Input;
             code(e)[0].s[0].index[1] = e.shaders[0].preshader.InputRegisters();
         }},
        {"a component past w", [&](mvfx::EffectData& e) { code(e)[0].s[0].comp[2] = 4; }},
        {"a source kind of no meaning", [&](mvfx::EffectData& e) { code(e)[0].s[0].kind[3] = 3; }},
        {"a modifier no program source has", [&](mvfx::EffectData& e) { code(e)[0].s[0].mod = 2; }},
        {"an operation it does not run", [&](mvfx::EffectData& e) { code(e)[0].op = mvsh::kOpTex; }},
        {"a source count other than the operation's", [&](mvfx::EffectData& e) { code(e)[0].ns = 3; }},
        {"an input of a texture",
         [&](mvfx::EffectData& e) {
             // The program never reads gTexture; it is declared so that this case has a parameter
             // without numbers to point the first input at.
             for (uint32_t i = 0; i < e.params.size(); ++i)
                 if (e.params[i].type == D3DXPT_TEXTURE) e.shaders[0].preshader.inputs.at(0).param = i;
         }},
        {"an output of an instruction past the code",
         [&](mvfx::EffectData& e) { e.shaders[0].preshader.outputs.at(0) = uint32_t(code(e).size()) << 2; }},
        {"outputs past the registers",
         [&](mvfx::EffectData& e) { e.shaders[0].preshader.reg = 256 - e.shaders[0].preshader.OutputRegisters() + 1; }},
        {"outputs not four a register", [&](mvfx::EffectData& e) { e.shaders[0].preshader.outputs.push_back(~0u); }},
    };
    ExpectEachRefused(compiled, cases);
}

} // namespace
