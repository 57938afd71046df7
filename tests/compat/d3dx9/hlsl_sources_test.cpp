// Effect files as Direct3D 9 projects write them: the constructs ordinary
// effect sources use compile as written and render what they say.
#include "effect_draw.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/d3dx9math.h"
#include "compat/d3dx9/shader_tokens.h"
#include "tests/support/quiet_state_manager.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

using namespace d3d9test;

using fxtest::Argb;

namespace {

std::string ErrorText(ID3DXBuffer* b) { return fxtest::TakeText(b); }

// The field order is the layout that D3DFVF_XYZ | D3DFVF_TEX1 describes: three position floats,
// then one pair of texture coordinates, 20 bytes in all. Change the struct and the FVF in DrawQuad
// together, or the device reads the coordinates from the wrong offset.
struct HlslUvVertex {
    float x, y, z, u, v;
};

// Answers every include with one text and remembers the names asked for.
class NamedIncludes : public ID3DXInclude {
public:
    // Open hands out a pointer into this string, so it must stay unchanged while an effect is
    // being created. It must not include anything itself, because the nested include would be
    // answered with the same text again.
    std::string text;
    std::vector<std::string> names;
    // Records the name before answering, exactly as the preprocessor passed it, so a test can
    // compare the spelling. The include type and the parent data are ignored, and no name is
    // refused.
    HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override {
        names.push_back(name);
        *data = text.data();
        *bytes = UINT(text.size());
        return S_OK;
    }
    // Nothing to free: Open lent the buffer of `text` and allocated nothing.
    HRESULT Close(const void*) override { return S_OK; }
};

class HlslSourcesTest : public DeviceTest {
protected:
    // The HRESULT is dropped, so callers tell success from failure by the returned pointer, which
    // stays null when no effect is made. `errors` is overwritten on each call, and the caller must
    // release a non-null result.
    ID3DXEffect* Create(const std::string& src, std::string* errors, ID3DXInclude* inc = nullptr, DWORD flags = 0) {
        ID3DXEffect* fx = nullptr;
        ID3DXBuffer* err = nullptr;
        D3DXCreateEffect(dev, src.data(), UINT(src.size()), nullptr, inc, flags, nullptr, &fx, &err);
        *errors = ErrorText(err);
        return fx;
    }
    // A quad over the whole target, u running 0..1 left to right and v top to bottom.
    void DrawQuad(ID3DXEffect* fx) {
        // The target starts as opaque black, so a quad that fails to cover the sampled pixel reads
        // 0xFF000000 instead of the colour left by the case before.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        // Strip order: top left, top right, bottom left, bottom right. The positions are already
        // clip-space corners, so vertex shaders must pass them through or multiply by an identity
        // matrix for the quad to fill the target.
        const HlslUvVertex v[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        UINT passes = 0;
        // A failing ASSERT returns from this helper only; the calling test carries on and reads
        // back whatever the target then holds.
        ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
        for (UINT p = 0; p < passes; ++p) {
            ASSERT_EQ(fx->BeginPass(p), D3D_OK);
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(HlslUvVertex)), D3D_OK);
            fx->EndPass();
        }
        fx->End();
        // Unbinds both shaders so that the next effect starts from the fixed pipeline. An effect
        // whose pass sets only one stage would otherwise draw with a leftover shader in the other.
        dev->SetVertexShader(nullptr);
        dev->SetPixelShader(nullptr);
    }
};

// Pixel centres sit on whole screen coordinates: at pixel (16, 48) u = 16 / 64, v = 48 / 64.
constexpr float kU = 16.0f / 64, kV = 48.0f / 64;

// Each case is one whole effect: create it, draw the quad, then compare the pixel at (16, 48),
// where uv = (0.25, 0.75). Cases differ only in source and expected colour, so a new construct
// needs just a new row.
TEST_F(HlslSourcesTest, CommonSourcesThatWereRefusedCompileAndRender) {
    const char* vsOutAsPsIn = R"(
float4x4 WVP;
struct VSOut { float4 Position : POSITION0; float2 UV : TEXCOORD0; };
VSOut VS(float4 p : POSITION0, float2 uv : TEXCOORD0) { VSOut o; o.Position = mul(p, WVP); o.UV = uv; return o; }
float4 PS(VSOut i) : COLOR0 { return float4(i.UV, 0, 1); }
technique T { pass P { VertexShader = compile %VS VS(); PixelShader = compile %PS PS(); } }
)";
    // Fills in the two profile markers. `s` is taken by value, so one template serves several
    // profiles. Only the first occurrence of each marker is replaced, and a source without one
    // makes replace throw, since find returns npos.
    auto profiles = [](std::string s, const char* vs, const char* ps) {
        s.replace(s.find("%VS"), 3, vs);
        s.replace(s.find("%PS"), 3, ps);
        return s;
    };
    // The normal is (1, 0.5, 0.5); the matrix's fourth row must not take part.
    const char* vectorByBiggerMatrix = R"(
float4x4 World = {0.2, 0.4, 0, 9,  0.6, 0, 0.2, 9,  0, 0, 0.8, 9,  5, 5, 5, 1};
float3 Normal = {1, 0.5, 0.5};
struct VSOut { float4 Position : POSITION; float4 Color : COLOR0; };
VSOut VS(float4 p : POSITION) { VSOut o; o.Position = p; o.Color = float4(mul(Normal, World).xyz, 1); return o; }
float4 PS(float4 c : COLOR0) : COLOR0 { return c; }
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
    // Type names, `Technique`, `Pass` and `COMPILE` appear here in unusual letter cases. The
    // matrix is an identity, so the quad keeps its place and the output is plain gTint: (0.5,
    // 0.25, 1) becomes (128, 64, 255).
    const char* keywordCases = R"(
Texture gTex;
VECTOR gTint = {0.5, 0.25, 1, 1};
MATRIX gUnit = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
STRING gName = "tint";
sampler2D gS = sampler_state { Texture = <gTex>; };
float4 VS(float4 p : POSITION) : POSITION { return mul(p, gUnit); }
float4 PS() : COLOR { return gTint; }
Technique T { Pass P { VertexShader = COMPILE vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
    // With no vertex shader the fixed pipeline transforms the quad. Its matrices are identity by
    // default, so the corners still land on the target's corners and the pixel shows gTint.
    const char* nullShader = R"(
float4 gTint = {0.25, 0.5, 0.75, 1};
float4 PS() : COLOR { return gTint; }
technique T { pass P { VertexShader = null; PixelShader = compile ps_2_0 PS(); } }
)";
    // The same rounding as a write to an 8-bit target: 0.25 * 255 + 0.5 = 64.25 gives 64, and 0.75
    // * 255 + 0.5 = 191.75 gives 191.
    const int r = int(kU * 255 + 0.5f), g = int(kV * 255 + 0.5f);
    // The float3 case by hand: (1, 0.5, 0.5) times the upper three rows gives x = 0.2 + 0.3 = 0.5,
    // y = 0.4, z = 0.1 + 0.4 = 0.5, hence (128, 102, 128). If the fourth row of 5s or the column
    // of 9s leaked in, the channels would saturate.
    const struct {
        const char* what;
        std::string src;
        uint32_t expected;
    } cases[] = {
        {"vertex output struct as pixel input, ps_2_0", profiles(vsOutAsPsIn, "vs_2_0", "ps_2_0"), Argb(255, r, g, 0)},
        {"vertex output struct as pixel input, ps_3_0", profiles(vsOutAsPsIn, "vs_3_0", "ps_3_0"), Argb(255, r, g, 0)},
        {"float3 times float4x4", vectorByBiggerMatrix, Argb(255, 128, 102, 128)},
        {"effect keywords in other letter cases", keywordCases, Argb(255, 128, 64, 255)},
        {"null shader in lower case", nullShader, Argb(255, 64, 128, 191)},
    };
    for (const auto& c : cases) {
        std::string errors;
        ID3DXEffect* fx = Create(c.src, &errors);
        EXPECT_NE(fx, nullptr) << c.what << "\n" << errors;
        // A refused source is reported and skipped, so the remaining cases still run.
        if (!fx) continue;
        D3DXMATRIX unit;
        D3DXMatrixIdentity(&unit);
        // Only the first two sources declare WVP; for the others the call finds no such parameter,
        // and its result is ignored. Those two need it, because an unset matrix is all zeros and
        // would collapse the quad.
        fx->SetMatrix("WVP", &unit);
        DrawQuad(fx);
        uint32_t got = At(ReadBack(), 16, 48);
        EXPECT_TRUE(Near(got, c.expected, 1)) << c.what << ": got " << std::hex << got << " want " << c.expected;
        fx->Release();
    }
}

TEST_F(HlslSourcesTest, ThePixelStageRefusesAPositionItReads) {
    const char* src = R"(
struct VSOut { float4 Position : POSITION0; float2 UV : TEXCOORD0; };
float4 PS(VSOut i) : COLOR0 { return i.Position; }
technique T { pass P { PixelShader = compile %PS PS(); } }
)";
    for (const char* ps : {"ps_2_0", "ps_3_0"}) {
        std::string s = src, errors;
        s.replace(s.find("%PS"), 3, ps);
        ID3DXEffect* fx = Create(s, &errors);
        EXPECT_EQ(fx, nullptr) << ps;
        if (fx) fx->Release();
        EXPECT_NE(errors.find(std::string("memory(3): error: semantic 'POSITION0' is not a pixel input of ") + ps),
                  std::string::npos)
            << errors;
    }
}

// The two structs list their members in different orders, so inputs must be paired by semantic;
// pairing by position would hand `c` the normal. The output mixes all five inputs, so a wrong
// pairing shifts at least one channel.
TEST_F(HlslSourcesTest, ThreeZeroPixelShadersTakeAnySemanticTheVertexStageWrites) {
    // A tangent frame and two more coordinate sets, read in another order than written.
    const char* src = R"(
struct VSOut { float4 pos : POSITION; float3 n : NORMAL; float3 t : TANGENT; float3 b : BINORMAL;
               float2 a : TEXCOORD8; float2 c : TEXCOORD9; };
struct PSIn { float2 c : TEXCOORD9; float3 b : BINORMAL; float2 a : TEXCOORD8; float3 t : TANGENT; float3 n : NORMAL; };
VSOut VS(float4 p : POSITION, float2 uv : TEXCOORD0)
{
    VSOut o;
    o.pos = p;
    o.n = float3(0, 0, 1);
    o.t = float3(uv.x, 0, 0);
    o.b = float3(0, uv.y, 0);
    o.a = float2(0.25, 0.5);
    o.c = uv * 0.5;
    return o;
}
float4 PS(PSIn i) : COLOR { return float4(i.t.x + i.a.x, i.b.y * i.n.z, i.c.x + i.c.y, i.a.y); }
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
)";
    std::string errors;
    ID3DXEffect* fx = Create(src, &errors);
    ASSERT_NE(fx, nullptr) << errors;
    DrawQuad(fx);
    // uv = (0.25, 0.75): 0.25 + 0.25, 0.75 * 1, 0.125 + 0.375, 0.5.
    uint32_t got = At(ReadBack(), 16, 48);
    EXPECT_TRUE(Near(got, Argb(128, 128, 191, 128), 1)) << std::hex << got;
    fx->Release();
}

// Include names and string values follow different backslash rules, and this test pins both in one
// source.
TEST_F(HlslSourcesTest, IncludeNamesReachTheHandlerAsWritten) {
    NamedIncludes inc;
    inc.text = "// shared definitions\n";
    // After the C++ escapes the effect text holds one backslash in the first include, two in the
    // second and two in gPath.
    const std::string src = "#include \"sub\\defs.fxh\"\n#include <lib\\\\common.fxh>\n"
                            "string gPath = \"tex\\\\stone.dds\";\n";
    std::string errors;
    ID3DXEffect* fx = Create(src, &errors, &inc);
    ASSERT_NE(fx, nullptr) << errors;
    // Both names arrive with their backslashes untouched: the single one stays single and the
    // double one stays double. In gPath, by contrast, the double backslash is an escape and is
    // read back as one.
    EXPECT_EQ(inc.names, (std::vector<std::string>{"sub\\defs.fxh", "lib\\\\common.fxh"}));
    const char* path = nullptr;
    ASSERT_EQ(fx->GetString("gPath", &path), D3D_OK);
    EXPECT_STREQ(path, "tex\\stone.dds") << "string values keep their escapes";
    fx->Release();
}

} // namespace

namespace {

// Instructions of a program other than declarations and definitions, split
// into texture reads and the rest.
struct Counts {
    // Braces in the case tables fill these in order, so {13, 2} would mean 13 arithmetic
    // instructions and 2 texture ones. An empty {} stands for a stage without a shader.
    int alu = 0, tex = 0;
};
// A null program counts as zero of both, which is how passes without a vertex shader match {}.
Counts CountOf(const DWORD* t) {
    Counts c;
    // Token 0 is the version, so the walk starts at 1. Each step skips the instruction token and
    // its operands: a mad with one destination and three sources has length 4, so `i` moves by 5.
    // The program must finish with the end token, as nothing else bounds the loop.
    for (size_t i = 1; t && t[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(t[i])) {
        uint32_t op = mvsh::InstructionOp(t[i]);
        if (op == mvsh::kOpDcl || op == mvsh::kOpDef) continue;
        // texkill is counted with the texture reads although it samples nothing.
        if (op == mvsh::kOpTex || op == mvsh::kOpTexKill || op == mvsh::kOpTexLdl) ++c.tex;
        else ++c.alu;
    }
    return c;
}

// Counts are compared for equality, so a compiler change that emits fewer instructions fails here
// as well, and the table must then be recounted.
TEST_F(HlslSourcesTest, TypicalShadersCompileToTheInstructionsTheyNeed) {
    // The loop has a constant bound and ps_2_0 has no loop instructions, so it has to be unrolled
    // into 13 taps. That makes 26 + 1 + 12 + 1 = 40 arithmetic instructions, within the profile's
    // limit of 64, and 13 texture reads.
    const char* blur = R"(
texture gSrc;
sampler2D gS = sampler_state { Texture = <gSrc>; };
float gOffsets[13];
float gWeights[13];
float4 PS(float2 uv : TEXCOORD0) : COLOR
{
    float4 c = 0;
    for (int i = 0; i < 13; i++) c += tex2D(gS, uv + float2(gOffsets[i], 0)) * gWeights[i];
    return c;
}
technique T { pass P { PixelShader = compile ps_2_0 PS(); } }
)";
    // `mul(n, World)` takes a float3 and a float4x4, so only three components of the product are
    // needed: three dp3, where the position needs four dp4.
    const char* lit = R"(
float4x4 WVP;
float4x4 World;
float3 gToLight;
float4 gLightColor;
float4 gAmbient;
sampler2D gSampler;
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float3 n : TEXCOORD1; };
VSOut VS(float3 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0)
{
    VSOut o;
    o.pos = mul(float4(p, 1), WVP);
    o.uv = uv;
    o.n = mul(n, World);
    return o;
}
float4 PS(float2 uv : TEXCOORD0, float3 n : TEXCOORD1) : COLOR
{
    float4 t = tex2D(gSampler, uv);
    float d = saturate(dot(normalize(n), gToLight));
    return float4(t.rgb * (gAmbient.rgb + gLightColor.rgb * d), t.a);
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
    // Hand-counted from the operations each source asks for.
    const struct {
        const char* what;
        std::string src;
        Counts vs, ps;
    } cases[] = {
        // mad, mov to the colour.
        {"multiply-add", "float4 A; float4 B;\nfloat4 PS(float4 c : COLOR0) : COLOR { return c * A + B; }\n"
                         "technique T { pass P { PixelShader = compile ps_2_0 PS(); } }",
         {}, {2, 0}},
        // mul into y, one mov of the constant lanes, mov to the colour.
        {"constructor around a product", "float4 PS(float2 uv : TEXCOORD0) : COLOR { return float4(0, uv.x * uv.y, 0, 1); }\n"
                                         "technique T { pass P { PixelShader = compile ps_2_0 PS(); } }",
         {}, {3, 0}},
        // Per tap: add of the offset into x, mov of y, a texture read; mul then 12 mad; mov to the colour.
        {"13-tap blur", blur, {}, {13 * 2 + 1 + 12 + 1, 13}},
        // Vertex: two movs widen the position, four dp4 into the position, uv moved,
        // three dp3 into the normal's output. Pixel: nrm, dp3_sat, mad, mul, mov of
        // alpha, mov to the colour; one texture read.
        {"textured lit object", lit, {2 + 4 + 1 + 3, 0}, {6, 1}},
    };
    for (const auto& c : cases) {
        std::string errors;
        ID3DXEffect* fx = Create(c.src, &errors);
        ASSERT_NE(fx, nullptr) << c.what << "\n" << errors;
        D3DXPASS_DESC pd;
        // The pass is looked up by the technique's name used as a handle. The two function
        // pointers in the descriptor belong to the effect, so the counting has to finish before
        // Release.
        ASSERT_EQ(fx->GetPassDesc(fx->GetPass("T", 0), &pd), D3D_OK);
        Counts vs = CountOf(pd.pVertexShaderFunction), ps = CountOf(pd.pPixelShaderFunction);
        EXPECT_EQ(vs.alu, c.vs.alu) << c.what << " (vertex)";
        EXPECT_EQ(vs.tex, c.vs.tex) << c.what << " (vertex)";
        EXPECT_EQ(ps.alu, c.ps.alu) << c.what << " (pixel)";
        EXPECT_EQ(ps.tex, c.ps.tex) << c.what << " (pixel)";
        fx->Release();
    }
}

} // namespace

namespace {

// Three shapes of runaway macro, each of which must end in an error message and no effect, not in
// exhausted memory or stack: a chain of doubling names, nested doubling calls and plain deep
// nesting.
TEST_F(HlslSourcesTest, MacroExpansionIsBounded) {
    // Each macro doubles the one before: 2^40 tokens if expanded in full.
    std::string doubling = "#define A0 x x\n";
    for (int i = 1; i < 40; ++i)
        doubling += "#define A" + std::to_string(i) + " A" + std::to_string(i - 1) + " A" + std::to_string(i - 1) + "\n";
    doubling += "A39\n";
    std::string calls = "#define F(x) x x\n", deep = "#define G(x) x\n";
    // Every F repeats its argument, so 40 nested calls would turn the single 1 into 2^40 copies.
    for (int i = 0; i < 40; ++i) calls += "F(";
    calls += "1";
    for (int i = 0; i < 40; ++i) calls += ")";
    // G does not multiply its argument: all 100 calls together yield a single token. Only a limit
    // on depth can stop this one, which is why its message differs.
    for (int i = 0; i < 100; ++i) deep += "G(";
    deep += "1";
    for (int i = 0; i < 100; ++i) deep += ")";
    const struct {
        std::string src;
        const char* expected;
    } cases[] = {
        {doubling, "memory(41): error: macro expansion too large"},
        {calls + "\n", "memory(2): error: macro expansion too large"},
        {deep + "\n", "memory(2): error: macro expansion too deep"},
    };
    for (const auto& c : cases) {
        std::string errors;
        ID3DXEffect* fx = Create(c.src, &errors);
        EXPECT_EQ(fx, nullptr);
        if (fx) fx->Release();
        EXPECT_NE(errors.find(c.expected), std::string::npos) << errors;
    }
}

} // namespace

namespace {

// Each source defines PS and its parameters, then borrows the vertex shader and the technique from
// `pass`. Texture cases share one single-texel texture, so the result does not depend on uv or
// filtering.
TEST_F(HlslSourcesTest, DeclarationFormsOfOrdinaryEffectFiles) {
    const uint32_t texel = 0xFF336699;
    IDirect3DTexture9* tex = MakeTexture(1, 1, D3DFMT_A8R8G8B8, &texel, 4, 1);
    const std::string pass = "\nfloat4 VS(float4 p : POSITION) : POSITION { return p; }\n"
                             "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    // Some values by hand: the weights 0.125 + 0.25 + 0.5 = 0.875 give 223, read back from l[5],
    // the last of 3 * 2 elements. The uint case needs 3 * 0.25 computed in floats, 0.75 or 191;
    // integer arithmetic would turn 0.25 into 0.
    const struct {
        const char* what;
        std::string src;
        uint32_t expected;
    } cases[] = {
        {"a struct cast from zero",
         "struct Light { float4 color; float scale; };\n"
         "float4 PS() : COLOR { Light l = (Light)0; l.scale = 0.5; return l.color + l.scale; }" + pass,
         Argb(128, 128, 128, 128)},
        {"an array sized by a static constant",
         "static const int kTaps = 3;\nfloat gW[kTaps] = {0.125, 0.25, 0.5};\n"
         "float4 PS() : COLOR { float s = 0; for (int i = 0; i < kTaps; i++) s += gW[i]; float l[kTaps * 2]; l[5] = s; return l[5]; }" +
             pass,
         Argb(223, 223, 223, 223)},
        {"two parameters in one declaration",
         "float4 gA = {0.5, 0, 0, 1}, gB = {0, 0.25, 0, 0};\nfloat4 PS() : COLOR { return gA + gB; }" + pass,
         Argb(255, 128, 64, 0)},
        {"sampler states right after the name",
         "texture gTex;\nsampler2D gS { Texture = <gTex>; };\nsampler2D gUnused {};\n"
         "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(gS, uv); }" + pass,
         texel},
        {"a byte-order mark", "\xEF\xBB\xBF" "float4 gC = {0, 0, 1, 1};\nfloat4 PS() : COLOR { return gC; }" + pass,
         Argb(255, 0, 0, 255)},
        {"a uint parameter", "uint gSteps = 3;\nfloat4 PS() : COLOR { return gSteps * 0.25; }" + pass, Argb(191, 191, 191, 191)},
        {"SamplerState as the sampler type",
         "texture gTex;\nSamplerState gS = sampler_state { Texture = <gTex>; };\n"
         "float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(gS, uv); }" + pass,
         texel},
        {"a technique10 block beside the technique",
         "float4 gC = {1, 0, 0, 1};\nfloat4 PS() : COLOR { return gC; }\n"
         "technique10 T10 { pass P0 { SetVertexShader(CompileShader(vs_4_0, VS())); SetPixelShader(NULL); } }" + pass,
         Argb(255, 255, 0, 0)},
    };
    for (const auto& c : cases) {
        std::string errors;
        ID3DXEffect* fx = Create(c.src, &errors);
        EXPECT_NE(fx, nullptr) << c.what << "\n" << errors;
        if (!fx) continue;
        // Sources without gTex ignore this; the result is left unchecked because most cases have
        // no such parameter.
        fx->SetTexture("gTex", tex);
        D3DXEFFECT_DESC d;
        ASSERT_EQ(fx->GetDesc(&d), D3D_OK);
        // Exactly one technique is expected in each case, so the technique10 block must be passed
        // over without being listed. Its VS is not yet declared at that point and its vs_4_0
        // profile must not cause an error.
        EXPECT_EQ(d.Techniques, 1u) << c.what;
        DrawQuad(fx);
        uint32_t got = At(ReadBack(), 16, 48);
        EXPECT_TRUE(Near(got, c.expected, 1)) << c.what << ": got " << std::hex << got << " want " << c.expected;
        fx->Release();
    }
    tex->Release();
    std::string errors;
    // A source with a parameter and no technique is still a valid effect. The parameter types of
    // D3DX have no unsigned integer, so the uint is reported as D3DXPT_INT.
    ID3DXEffect* fx = Create("uint gSteps = 3;", &errors);
    ASSERT_NE(fx, nullptr) << errors;
    D3DXPARAMETER_DESC pd;
    ASSERT_EQ(fx->GetParameterDesc("gSteps", &pd), D3D_OK);
    EXPECT_EQ(pd.Type, D3DXPT_INT);
    fx->Release();
}

} // namespace

namespace {

// Records constant uploads and textures; forwards nothing.
class Uploads : public mvtest::QuietStateManager {
public:
    // One entry per call, in call order: "vsf 3+1" is one vertex constant register starting at c3,
    // and "tex 2" is a texture set on sampler 2. Values and texture pointers are not kept.
    std::vector<std::string> log;
    HRESULT SetTexture(DWORD s, IDirect3DBaseTexture9*) override { return Add("tex " + std::to_string(s)); }
    HRESULT SetVertexShaderConstantF(UINT r, const float*, UINT n) override {
        return Add("vsf " + std::to_string(r) + "+" + std::to_string(n));
    }
    HRESULT SetPixelShaderConstantF(UINT r, const float*, UINT n) override {
        return Add("psf " + std::to_string(r) + "+" + std::to_string(n));
    }

private:
    // Reports success for every call, so the effect goes on applying the rest of the pass.
    HRESULT Add(std::string s) {
        log.push_back(std::move(s));
        return D3D_OK;
    }
};

// Mixes bound and unbound parameters. gFirst and gEarly have no register of their own and are used
// beside bound ones, so the allocator must place them around c1, c3 and s2.
TEST_F(HlslSourcesTest, RegisterBindingsAreHonoured) {
    const char* src = R"(
float4 gFirst;
float4 gBound : register(c3);
float4 gPixelOnly : register(ps, c1);
texture gTex;
sampler2D gLate : register(s2) = sampler_state { Texture = <gTex>; };
sampler2D gEarly = sampler_state { Texture = <gTex>; };
float4 VS(float4 p : POSITION) : POSITION { return p * gFirst.x + gBound * gPixelOnly.x; }
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(gLate, uv) + tex2D(gEarly, uv) + gFirst + gBound + gPixelOnly; }
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
    std::string errors;
    // Where each parameter's registers go is looked at: the work on them stays in the programs.
    ID3DXEffect* fx = Create(src, &errors, nullptr, D3DXSHADER_NO_PRESHADER);
    ASSERT_NE(fx, nullptr) << errors;
    Uploads rec;
    // The recorder lives on the stack and the effect only points at it, so it is detached again
    // before the test ends. Nothing is drawn: applying the pass is enough to produce the calls.
    fx->SetStateManager(&rec);
    // With D3DXFX_DONOTSAVESTATE, Begin and End add no state saving or restoring, so the log holds
    // just what the pass sets.
    fx->Begin(nullptr, D3DXFX_DONOTSAVESTATE);
    fx->BeginPass(0);
    fx->EndPass();
    fx->End();
    fx->SetStateManager(nullptr);
    // Vertex: gFirst takes the lowest free c0, gBound c3, gPixelOnly (bound for pixels only) c1.
    // Pixel: gPixelOnly c1, gBound c3, gFirst c0; gLate s2, gEarly s0.
    std::vector<std::string> expected = {"vsf 0+1", "vsf 3+1", "vsf 1+1", "psf 0+1", "psf 3+1", "psf 1+1", "tex 2", "tex 0"};
    // The whole list is compared, so order matters as well as registers: vertex constants, pixel
    // constants, then textures, each group in the order the parameters are declared.
    EXPECT_EQ(rec.log, expected);
    fx->Release();
    const char* overlap = "float4x4 gM : register(c0);\nfloat4 gV : register(c2);\n"
                          "float4 VS(float4 p : POSITION) : POSITION { return mul(p, gM) + gV; }\n"
                          "technique T { pass P { VertexShader = compile vs_2_0 VS(); } }\n";
    EXPECT_EQ(Create(overlap, &errors), nullptr);
    EXPECT_NE(errors.find("memory(4): error: shader 'VS' (vs_2_0): the register of 'gV' overlaps another parameter's"),
              std::string::npos)
        << errors;
}

} // namespace

namespace {

// Each row is the body of a pixel shader that scales an intrinsic's result into 0..1, so that one
// pixel shows up to four answers.
TEST_F(HlslSourcesTest, IntrinsicsOfTheShaderModelsCompute) {
    // Two distinct texels, sampled with POINT filters: coordinate 0.25 hits the centre of the
    // first and 0.75 that of the second, so either lookup must return its texel unblended.
    const uint32_t texels[2] = {0xFF102030, 0xFF405060};
    IDirect3DTexture9* tex = MakeTexture(2, 1, D3DFMT_A8R8G8B8, texels, 8, 1);
    // This text ends inside the open brace of PS; the loop below adds the body, the closing brace
    // and the technique.
    const char* globals = R"(
float4 gV = {1.3, -0.7, 0.25, 2.5};
float3 gI = {0.6, 0, 0.8};
float4 gC = {0.2, 0.4, 0.6, 1};
float2x2 gM2 = {1, 2, 3, 4};
float3x3 gM3 = {2, 0, 0, 0, 0.5, 0, 0, 0, 0.5};
texture gTex;
sampler1D gS = sampler_state { Texture = <gTex>; MinFilter = POINT; MagFilter = POINT; };
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VSOut VS(float4 p : POSITION, float2 uv : TEXCOORD0) { VSOut o; o.pos = p; o.uv = uv; return o; }
float4 PS(float2 uv : TEXCOORD0) : COLOR {
)";
    // Worked by hand: fmod(1.3, 0.5) = 0.3, fmod(-0.7, 0.5) = -0.2, tan(pi/4) = 1,
    // atan2(1, 1) = pi/4, acos(0.5) = pi/3, asin(0.5) = pi/6, sinh(0.5) = 0.5211,
    // cosh(0.5) = 1.1276, tanh(0.5) = 0.4621; refract of (0.6, 0, 0.8) through
    // (0, 0, -1) at 0.5: k = 1 - 0.25 * (1 - 0.64) = 0.91, (0.3, 0, 0.4 + 0.5539).
    const struct {
        const char* body;
        // Picks the 3.0 profiles for both stages together, since a ps_3_0 shader has to be paired
        // with a vs_3_0 one. The derivative and tex2Dgrad rows need it because ps_2_0 has no
        // gradient instructions.
        bool sm3;
        // More by hand: lit(0.5, 0.5, 2) is (1, 0.5, 0.25, 1), rotated by .yzwx to (0.5, 0.25, 1,
        // 1). The determinant of gM2 is 4 - 6 = -2, times -0.25 = 0.5. uv.x grows by 1 / 64 per
        // pixel, so ddx times 32 is 0.5. D3DCOLORtoUBYTE4 swaps x and z, so (0.2, 0.4, 0.6) comes
        // out as (153, 102, 51).
        uint32_t expected;
    } cases[] = {
        {"return float4(fmod(gV.x, 0.5), -fmod(gV.y, 0.5), trunc(gV.w) * 0.25, round(gV.z * 2 + 0.1) * 0.5);", false,
         Argb(128, 77, 51, 128)},
        {"return float4(sign(gV.y) * -0.5, sign(gV.x) * 0.5, radians(gV.w * 36) / 3.14159265, degrees(gV.z) / 57.2957795);",
         false, Argb(64, 128, 128, 128)},
        {"return float4(tan(gV.z * 3.14159265) * 0.5, atan2(gV.z, gV.z) / 3.14159265, acos(gV.z * 2) / 3.14159265,"
         " asin(gV.z * 2) / 3.14159265 + 0.5);",
         true, Argb(170, 128, 64, 85)},
        {"float x = gV.z * 2; return float4(sinh(x), cosh(x) * 0.5, tanh(x), 1);", false, Argb(255, 133, 144, 118)},
        {"return lit(gV.z * 2, gV.z * 2, 2).yzwx;", false, Argb(255, 128, 64, 255)},
        {"return float4(-faceforward(float3(0.2, 0.4, 0.6), float3(0, 0, gV.z), float3(0, 0, 1)), 1);", false,
         Argb(255, 51, 102, 153)},
        {"return float4(refract(gI, float3(0, 0, -1), gV.z * 2), 1);", false, Argb(255, 77, 0, 243)},
        {"return float4(mul(float2(1, 0), transpose(gM2)) * 0.25, determinant(gM2) * -0.25, determinant(gM3));", false,
         Argb(128, 64, 191, 128)},
        {"return D3DCOLORtoUBYTE4(gC) / 255;", false, Argb(255, 153, 102, 51)},
        {"float s, c; sincos(gV.z * 3.14159265, s, c); return float4(s, c, 0, 1);", false, Argb(255, 180, 180, 0)},
        {"return tex1D(gS, 0.75 + uv.x * 0);", false, texels[1]},
        {"return float4(ddx(uv.x) * 32, ddy(uv.y) * 16, fwidth(uv.x) * 32, 1);", true, Argb(255, 128, 64, 128)},
        {"return tex2Dgrad((sampler2D)gS, float2(0.25, 0.5), float2(0, 0), float2(0, 0));", true, texels[0]},
    };
    for (const auto& c : cases) {
        std::string src = std::string(globals) + c.body + "\n}\ntechnique T { pass P { VertexShader = compile " +
                          (c.sm3 ? "vs_3_0" : "vs_2_0") + " VS(); PixelShader = compile " + (c.sm3 ? "ps_3_0" : "ps_2_0") +
                          " PS(); } }\n";
        std::string errors;
        ID3DXEffect* fx = Create(src, &errors);
        EXPECT_NE(fx, nullptr) << c.body << "\n" << errors;
        if (!fx) continue;
        fx->SetTexture("gTex", tex);
        DrawQuad(fx);
        uint32_t got = At(ReadBack(), 16, 48);
        // Allows a difference of 2 per channel where the other tests allow 1, as several of these
        // functions are approximated in the shader.
        EXPECT_TRUE(Near(got, c.expected, 2)) << c.body << ": got " << std::hex << got << " want " << c.expected;
        fx->Release();
    }
    tex->Release();
}

} // namespace

namespace {

// Opened in binary mode so that line ends reach the file as given. A failed ASSERT leaves only
// this helper, not the test that called it.
void WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

// Takes the same small effect through each way in: a narrow path, a wide path, a registered text
// and a compiled blob. The files are written under the working directory and stay there; the mkdir
// results are ignored, so a second run reuses the directories.
TEST_F(HlslSourcesTest, EffectsLoadFromFilesAndCompiledInTexts) {
    ::mkdir("fx_files", 0755);
    ::mkdir("fx_files/sub", 0755);
    const std::string pass = "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
                             "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    // The include is spelled with a backslash and other letter cases than the file sub/defs.fxh
    // written below, so opening it depends on the lookup tolerating both.
    WriteText("fx_files/main.fx", "#include \"SUB\\Defs.fxh\"\nfloat4 PS() : COLOR { return gTint; }\n" + pass);
    // Nested includes open beside the file that names them.
    WriteText("fx_files/sub/defs.fxh", "#include \"more.fxh\"\nfloat4 gTint = {HALF, HALF * 0.5, 0, 1};\n");
    // Lies in sub/ and is named without a directory by defs.fxh, so it is found only if the search
    // starts from the including file, not from main.fx.
    WriteText("fx_files/sub/more.fxh", "#define HALF 0.5\n");
    WriteText("fx_files/broken.fx", "float4 gTint = ;\n");
    const std::string text = "float4 gTint = {0, 0, 1, 1};\nfloat4 PS() : COLOR { return gTint; }\n" + pass;
    // Registers the text under a name that stands in for a module's resource; the lookup further
    // down passes a null module and finds it by that name alone.
    mvfx::RegisterEffectResource("BLUE_FX", text.data(), text.size());

    // Releases the effect it draws, so each successful create is rendered exactly once. `fx` keeps
    // the old address until the next create overwrites it.
    auto render = [&](ID3DXEffect* fx) {
        DrawQuad(fx);
        uint32_t px = At(ReadBack(), 16, 48);
        fx->Release();
        return px;
    };
    ID3DXEffect* fx = nullptr;
    ID3DXBuffer* err = nullptr;
    ASSERT_EQ(D3DXCreateEffectFromFileA(dev, "fx_files\\MAIN.fx", nullptr, nullptr, 0, nullptr, &fx, &err), D3D_OK)
        << ErrorText(err);
    // HALF comes from the innermost include: (0.5, 0.5 * 0.5, 0, 1) is (128, 64, 0) with full
    // alpha, which shows that both levels of include were read.
    EXPECT_TRUE(Near(render(fx), Argb(255, 128, 64, 0), 1));
    ASSERT_EQ(D3DXCreateEffectFromFileW(dev, L"fx_files/main.fx", nullptr, nullptr, 0, nullptr, &fx, nullptr), D3D_OK);
    EXPECT_TRUE(Near(render(fx), Argb(255, 128, 64, 0), 1));
    ASSERT_EQ(D3DXCreateEffectFromResourceA(dev, nullptr, "BLUE_FX", nullptr, nullptr, 0, nullptr, &fx, nullptr), D3D_OK);
    EXPECT_EQ(render(fx), Argb(255, 0, 0, 255));

    ID3DXEffectCompiler* compiler = nullptr;
    // The compiler is made without a device, and its output is then loaded through
    // D3DXCreateEffect. No include handler is passed there, as the blob must already contain
    // everything the included files supplied.
    ASSERT_EQ(D3DXCreateEffectCompilerFromFileA("fx_files/main.fx", nullptr, nullptr, 0, &compiler, nullptr), D3D_OK);
    ID3DXBuffer* blob = nullptr;
    ASSERT_EQ(compiler->CompileEffect(0, &blob, nullptr), D3D_OK);
    compiler->Release();
    ASSERT_EQ(D3DXCreateEffect(dev, blob->GetBufferPointer(), blob->GetBufferSize(), nullptr, nullptr, 0, nullptr, &fx,
                               nullptr),
              D3D_OK);
    blob->Release();
    EXPECT_TRUE(Near(render(fx), Argb(255, 128, 64, 0), 1));

    // A file that opens but does not compile gives E_FAIL and a message that starts with the path
    // as the caller wrote it; a file or resource that cannot be found gives D3DXERR_INVALIDDATA.
    EXPECT_EQ(D3DXCreateEffectFromFileA(dev, "fx_files/broken.fx", nullptr, nullptr, 0, nullptr, &fx, &err), E_FAIL);
    EXPECT_NE(ErrorText(err).find("fx_files/broken.fx(1): error: "), std::string::npos);
    EXPECT_EQ(D3DXCreateEffectFromFileA(dev, "fx_files/missing.fx", nullptr, nullptr, 0, nullptr, &fx, nullptr),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DXCreateEffectFromResourceA(dev, nullptr, "NO_SUCH_FX", nullptr, nullptr, 0, nullptr, &fx, nullptr),
              D3DXERR_INVALIDDATA);
    // Before the failing calls `fx` still held the address of the effect released by the last
    // render, so null here shows that a failed create clears its output.
    EXPECT_EQ(fx, nullptr);
}

} // namespace
