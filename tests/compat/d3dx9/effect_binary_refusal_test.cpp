// Compiled forms that are well framed but describe things the runtime cannot
// hold are refused when read, before any device object is made from them.
#include "compat/d3dx9/effect_internal.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

const char kSource[] = R"(
texture gTexture;
sampler2D gSampler = sampler_state { Texture = <gTexture>; };
float4 VS(float3 p : POSITION) : POSITION { return float4(p, 1); }
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(gSampler, uv); }
technique T { pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); ZEnable = true; } }
)";

mvfx::State* FindState(mvfx::EffectData& e, mvfx::StateKind kind)
{
    for (auto& s : e.techniques.at(0).passes.at(0).states)
        if (s.kind == kind)
            return &s;
    return nullptr;
}

TEST(EffectBinaryRefusal, DamageTheReaderMustCatch)
{
    mvfx::EffectData compiled;
    std::string messages;
    ASSERT_TRUE(mvfx::CompileSource(kSource, sizeof kSource - 1, nullptr, nullptr, &compiled, &messages)) << messages;
    {
        const std::vector<uint8_t> bytes = mvfx::WriteBinary(compiled);
        mvfx::EffectData back;
        ASSERT_TRUE(mvfx::ReadBinary(bytes.data(), bytes.size(), &back));
    }
    struct Case {
        const char* what;
        std::function<void(mvfx::EffectData&)> damage;
    };
    const Case cases[] = {
        // A comment token whose length runs past the end token: the device's
        // walk to the end token would leave the program.
        {"comment past the end",
         [](mvfx::EffectData& e) {
             auto& t = e.shaders.at(0).tokens;
             t.insert(t.begin() + 1, 0x7FFF0000u | 0xFFFEu);
         }},
        {"texture that is no object",
         [](mvfx::EffectData& e) {
             for (auto& p : e.params)
                 if (p.type == D3DXPT_TEXTURE)
                     p.cls = D3DXPC_SCALAR, p.data.assign(4, 0);
         }},
        {"number that is an object",
         [](mvfx::EffectData& e) {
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
             s->value = mvfx::ValueKind::Literal;
             s->literal = 99;
         }},
        {"state number outside the device's range",
         [](mvfx::EffectData& e) { FindState(e, mvfx::StateKind::Render)->index = 0xF8000000u; }},
    };
    for (const Case& c : cases) {
        mvfx::EffectData e = compiled;
        c.damage(e);
        const std::vector<uint8_t> bytes = mvfx::WriteBinary(e);
        mvfx::EffectData back;
        EXPECT_FALSE(mvfx::ReadBinary(bytes.data(), bytes.size(), &back)) << c.what;
    }
}

} // namespace
