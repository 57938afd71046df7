// Constructs of effect files: the vs_1_1 profile, pixel loops bounded by a
// count set at run time over parameter arrays, overloaded functions, the
// remaining render and sampler states, two pixel inputs of one semantic and
// a struct returned as another of the same layout. Each compiles a small
// effect and checks pixels or program words worked out by hand.
#include "effect_draw.h"

#include "compat/d3dx9/shader_tokens.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace d3d9test;
using namespace fxtest;

namespace {

std::string Replace(std::string s, const std::string& key, const std::string& with) {
    for (size_t at; (at = s.find(key)) != std::string::npos;) s.replace(at, key.size(), with);
    return s;
}

// The opcodes of a program's instructions, declarations and definitions left
// out (1_x tokens carry no length: each opcode has its own).
std::vector<uint32_t> Ops(const DWORD* t) {
    std::vector<uint32_t> ops;
    if (!t) return ops;
    bool v1 = mvsh::VersionMajor(t[0]) < 2;
    for (size_t i = 1; t[i] != mvsh::kEndToken;) {
        uint32_t op = mvsh::InstructionOp(t[i]);
        if (op != mvsh::kOpDcl && op != mvsh::kOpDef && op != mvsh::kOpDefI) ops.push_back(op);
        size_t len = v1 ? size_t(mvsh::FixedParamCount(op)) : mvsh::InstructionLength(t[i]);
        i += 1 + len;
    }
    return ops;
}

class HlslConstructsTest : public DeviceTest {
protected:
    ID3DXEffect* Create(const std::string& src, std::string* errors, DWORD flags = 0) {
        return CreateFromSource(dev, src, nullptr, errors, flags);
    }
    // A quad over the whole target; answers the pixel at (16, 48).
    uint32_t Draw(ID3DXEffect* fx) {
        DrawFullTarget(dev, fx);
        return At(ReadBack(), 16, 48);
    }
    const DWORD* Program(ID3DXEffect* fx, bool pixel) {
        D3DXPASS_DESC pd;
        EXPECT_EQ(fx->GetPassDesc(fx->GetPass("T", 0), &pd), D3D_OK);
        return pixel ? pd.pPixelShaderFunction : pd.pVertexShaderFunction;
    }
    void ExpectRefused(const std::string& src, const std::string& expected) {
        std::string errors;
        ID3DXEffect* fx = Create(src, &errors);
        EXPECT_EQ(fx, nullptr) << src;
        if (fx) fx->Release();
        EXPECT_NE(errors.find(expected), std::string::npos) << src << "\n got: " << errors;
    }
};

// Everything the vs_1_1 program does by macros of other instructions: an
// array read at a computed index through a0, normalize, cross, sin, pow, abs
// and lerp, in a colour that is the same at every vertex.
const char* kVs11 = R"(
float4 gColors[3];
float gPick;
float3 gA = {3, 0, 4};
float gAngle = 0.5235988;
float gBase = 0.5;
float gExp = 2;
float gNeg = -0.75;
float gT = 0.5;
struct VSOut { float4 pos : POSITION; float4 color : COLOR0; };
VSOut VS(float4 p : POSITION)
{
    VSOut o;
    o.pos = p;
    float3 n = normalize(gA);
    float3 c = cross(float3(1, 0, 0), float3(0, gT * 2, 0));
    float4 v = float4(n.x * 2 * sin(gAngle), abs(gNeg), lerp(0.2, 0.6, gT) * c.z, pow(gBase, gExp));
    o.color = v * gColors[gPick];
    return o;
}
float4 PS(float4 c : COLOR0) : COLOR { return c; }
technique T { pass P { VertexShader = compile vs_1_1 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

TEST_F(HlslConstructsTest, Vs11ProgramsUseOnlyItsInstructionsAndDrawTheirResult) {
    std::string errors;
    ID3DXEffect* fx = Create(kVs11, &errors);
    ASSERT_NE(fx, nullptr) << errors;
    // Element 2 is white, the others half grey: a wrong index halves the colour.
    const float colors[12] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 1, 1, 1, 1};
    ASSERT_EQ(fx->SetValue("gColors", colors, sizeof colors), D3D_OK);
    ASSERT_EQ(fx->SetFloat("gPick", 2), D3D_OK);
    // normalize(3, 0, 4).x = 0.6, times 2 sin(30 degrees) = 0.6 (153); |-0.75|
    // (191); lerp to 0.4 times cross((1,0,0), (0,1,0)).z = 1 (102); 0.5^2 = 0.25 (64).
    uint32_t got = Draw(fx);
    EXPECT_TRUE(Near(got, Argb(64, 153, 191, 102), 1)) << std::hex << got;

    const DWORD* vs = Program(fx, false);
    ASSERT_NE(vs, nullptr);
    EXPECT_EQ(vs[0], mvsh::VertexVersion(1, 1));
    using namespace mvsh;
    const std::vector<uint32_t> allowed = {kOpMov, kOpAdd, kOpMad, kOpMul, kOpRcp, kOpRsq, kOpDp3, kOpDp4, kOpMin,
                                           kOpMax, kOpSlt, kOpSge, kOpExp, kOpLog, kOpFrc};
    bool a0ByMov = false;
    std::vector<uint32_t> ops = Ops(vs);
    for (uint32_t op : ops)
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), op), allowed.end()) << "opcode " << op;
    // a0.x takes gPick through a plain mov.
    for (size_t i = 1; vs[i] != kEndToken; i += 1 + size_t(FixedParamCount(InstructionOp(vs[i])))) {
        if (InstructionOp(vs[i]) == kOpMov && ParamRegisterType(vs[i + 1]) == kRegAddr) a0ByMov = true;
    }
    EXPECT_TRUE(a0ByMov);
    fx->Release();

    // What vs_1_1 lacks stays refused; pixel 1_x profiles keep their error.
    const char* loop = R"(
int gCount;
float4 VS(float4 p : POSITION) : POSITION { for (int i = 0; i < gCount; i++) p.x += 0.1; return p; }
technique T { pass P { VertexShader = compile vs_1_1 VS(); } }
)";
    ExpectRefused(loop, "memory(3): error: loop conditions must be known at compile time (loops are unrolled)");
    ExpectRefused(Replace(kVs11, "ps_2_0", "ps_1_4"),
                  "error: profile 'ps_1_4' is not supported: use 2_0, 2_a, 2_b or 3_0");
    // 129 multiply-adds by a parameter run over the 128 slots.
    std::string many = "float gD;\nfloat4 VS(float4 p : POSITION) : POSITION\n{\n";
    for (int i = 0; i < 129; ++i) many += "    p.x = p.x * gD + " + std::to_string(i) + ";\n";
    many += "    return p;\n}\ntechnique T { pass P { VertexShader = compile vs_1_1 VS(); } }\n";
    ExpectRefused(many, "instruction slots; the profile allows 128");
}

// Point lights summed per pixel up to a count set at run time, their
// positions and colours in arrays of 8: each adds its colour times
// saturate(1 - distance / 4) at the point gPoint.
const char* kPointLights = R"(
float3 PointLightPositions[8];
float4 PointLightColors[8];
int PointLightCount;
float3 gPoint = {0, 0, 0};
float3 Term(int i) { return PointLightColors[i].rgb * saturate(1 - length(PointLightPositions[i] - gPoint) * 0.25); }
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS() : COLOR
{
    float3 sum = 0;
%BODY
    return float4(sum, 1);
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
)";

TEST_F(HlslConstructsTest, APixelLoopUpToACountIndexesItsArraysInUnrolledCopies) {
    const std::string loop = "    for (uint i = 0; i < PointLightCount; ++i) {\n"
                             "        sum += PointLightColors[i].rgb *\n"
                             "               saturate(1 - length(PointLightPositions[i] - gPoint) * 0.25);\n"
                             "    }";
    // The same with the arrays read in a function the counter is passed to.
    const std::string throughCall = "    for (uint i = 0; i < PointLightCount; ++i) sum += Term(i);";
    std::string byHand;
    for (int k = 0; k < 8; ++k) byHand += "    if (" + std::to_string(k) + " < PointLightCount) sum += Term(" + std::to_string(k) + ");\n";
    // Distances 2, 2, 3 and 0 give 0.5, 0.5, 0.25 and 1; the last four
    // lights sit on the point in white, so any copy past the count shows.
    const float positions[8 * 3] = {2, 0, 0, 0, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const float colors[8 * 4] = {0.8f, 0, 0, 0, 0, 0.8f, 0, 0, 0, 0, 0.8f, 0, 0.2f, 0.2f, 0.2f, 0,
                                 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0};
    const struct {
        int count;
        uint32_t expected;
    } counts[] = {{0, Argb(255, 0, 0, 0)},       {1, Argb(255, 102, 0, 0)},     {2, Argb(255, 102, 102, 0)},
                  {3, Argb(255, 102, 102, 51)},  {4, Argb(255, 153, 153, 102)}, {8, Argb(255, 255, 255, 255)}};
    const std::string bodies[3] = {loop, throughCall, byHand};
    const char* names[3] = {"loop", "loop through a call", "by hand"};
    size_t sizes[3] = {0, 0, 0};
    for (int which = 0; which < 3; ++which) {
        std::string errors;
        // The programs' own instructions are counted: the work on the count stays in them.
        ID3DXEffect* fx = Create(Replace(kPointLights, "%BODY", bodies[which]), &errors, D3DXSHADER_NO_PRESHADER);
        ASSERT_NE(fx, nullptr) << errors;
        ASSERT_EQ(fx->SetValue("PointLightPositions", positions, sizeof positions), D3D_OK);
        ASSERT_EQ(fx->SetValue("PointLightColors", colors, sizeof colors), D3D_OK);
        for (const auto& c : counts) {
            fx->SetInt("PointLightCount", c.count);
            uint32_t got = Draw(fx);
            EXPECT_TRUE(Near(got, c.expected, 1))
                << names[which] << ", " << c.count << " lights: got " << std::hex << got;
        }
        std::vector<uint32_t> ops = Ops(Program(fx, true));
        sizes[which] = ops.size();
        if (which < 2) {
            // One pass of a rep holding eight copies, each behind its break on the count.
            using namespace mvsh;
            EXPECT_EQ(std::count(ops.begin(), ops.end(), kOpRep), 1) << names[which];
            EXPECT_EQ(std::count(ops.begin(), ops.end(), kOpBreakc), 8) << names[which];
        }
        fx->Release();
    }
    // sum = 0, rep; per copy the break (comparing k with the count itself),
    // pos - p, dp3, rsq and rcp for the length, the saturated attenuation and
    // the mad into sum; endrep, the colour's rgb and its 1: 2 + 8 * 7 + 3.
    EXPECT_EQ(sizes[0], 61u);
    EXPECT_EQ(sizes[1], 61u);
    // Breaking out costs no more than the merges of the hand-written
    // branches (whose eight comparisons of the count are packed four to an
    // instruction), but for one mov: their last select writes the colour
    // itself, where the sum the loop carries is moved out of its register.
    EXPECT_LE(sizes[0], sizes[2] + 1);

    // No array length bounds a loop that indexes by another value.
    ExpectRefused(Replace(kPointLights, "%BODY",
                          "    for (int i = 0; i < PointLightCount; i++) { float j = i; sum += PointLightColors[j].rgb; }"),
                  "memory(11): error: indices must be known at compile time in pixel shaders (loops are unrolled)");
}

// grayscale of a float3 and of a float4, and a pick of float or float2.
const char* kOverloads = R"(
float4 gColor = {0.8, 0.4, 0, 1};
float3 grayscale(float3 c) { return dot(c, float3(0.25, 0.5, 0.25)).xxx; }
float4 grayscale(float4 c) { return float4(grayscale(c.rgb), c.a * 0.6); }
float pick(float x) { return 0.2; }
float pick(float2 x) { return 0.4; }
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS() : COLOR { return %CALL; }
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

TEST_F(HlslConstructsTest, OverloadsResolveByExactMatchThenPromotionThenTruncation) {
    // Grey 0.8 * 0.25 + 0.4 * 0.5 = 0.4 (102); pick's float answers 0.2 (51), its float2 0.4.
    const struct {
        const char* call;
        uint32_t expected;
    } cases[] = {
        {"grayscale(gColor)", Argb(153, 102, 102, 102)},
        {"float4(grayscale(gColor.rgb), 1)", Argb(255, 102, 102, 102)},
        // An int converts to float before it widens; an int2 converts to
        // float2 before it is cut to one component.
        {"float4(pick(1), pick(gColor.xy), pick(int2(1, 2)), 1)", Argb(255, 51, 102, 102)},
    };
    for (const auto& c : cases) {
        std::string errors;
        ID3DXEffect* fx = Create(Replace(kOverloads, "%CALL", c.call), &errors);
        ASSERT_NE(fx, nullptr) << c.call << "\n" << errors;
        uint32_t got = Draw(fx);
        EXPECT_TRUE(Near(got, c.expected, 1)) << c.call << ": got " << std::hex << got;
        fx->Release();
    }
    ExpectRefused(Replace(kOverloads, "%CALL", "grayscale(0.5).xxxx"),
                  "memory(8): error: ambiguous call to 'grayscale': 'float3 grayscale(float3)' and "
                  "'float4 grayscale(float4)' fit equally well");
    ExpectRefused(Replace(kOverloads, "%CALL", "grayscale(gColor.xy).xxxx"),
                  "memory(8): error: no overload of 'grayscale' takes (float2)");
    ExpectRefused(Replace(kOverloads, "float pick(float2 x)", "float pick(float y)"),
                  "memory(6): error: redefinition of 'pick'");
}

TEST_F(HlslConstructsTest, EveryRenderAndSamplerStateGoesThroughToTheDevice) {
    const char* src = R"(
texture gTex;
float gFogEnd = 0.75;
sampler2D gSampler = sampler_state { Texture = <gTex>; SRGBTexture = TRUE; ElementIndex = 3; };
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS() : COLOR { return tex2D(gSampler, float2(0.5, 0.5)); }
technique T { pass P {
    MultiSampleAntialias = FALSE;
    FogStart = 0.25;
    FogEnd = <gFogEnd>;
    PointSize_Max = 64;
    Wrap3 = V;
    FogTableMode = EXP2;
    DiffuseMaterialSource = COLOR2;
    SRGBWriteEnable = TRUE;
    AntialiasedLineEnable = TRUE;
    VertexShader = compile vs_2_0 VS();
    PixelShader = compile ps_2_0 PS();
} }
)";
    std::string errors;
    ID3DXEffect* fx = Create(src, &errors);
    ASSERT_NE(fx, nullptr) << errors;
    auto bits = [](float f) {
        DWORD d;
        std::memcpy(&d, &f, 4);
        return d;
    };
    const struct {
        D3DRENDERSTATETYPE state;
        DWORD expected;
    } states[] = {{D3DRS_MULTISAMPLEANTIALIAS, FALSE}, {D3DRS_FOGSTART, bits(0.25f)}, {D3DRS_FOGEND, bits(0.75f)},
                  {D3DRS_POINTSIZE_MAX, bits(64.0f)},  {D3DRS_WRAP3, 2},
                  {D3DRS_FOGTABLEMODE, 2},            {D3DRS_DIFFUSEMATERIALSOURCE, 2},
                  {D3DRS_SRGBWRITEENABLE, TRUE},      {D3DRS_ANTIALIASEDLINEENABLE, TRUE}};
    std::vector<DWORD> before;
    for (const auto& s : states) {
        DWORD v = 0;
        dev->GetRenderState(s.state, &v);
        before.push_back(v);
    }
    EXPECT_EQ(before[0], DWORD(TRUE));
    UINT passes = 0;
    ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
    ASSERT_EQ(fx->BeginPass(0), D3D_OK);
    for (const auto& s : states) {
        DWORD v = 0xDEADBEEF;
        EXPECT_EQ(dev->GetRenderState(s.state, &v), D3D_OK);
        EXPECT_EQ(v, s.expected) << "render state " << s.state;
    }
    DWORD srgb = 0, element = 0;
    dev->GetSamplerState(0, D3DSAMP_SRGBTEXTURE, &srgb);
    dev->GetSamplerState(0, D3DSAMP_ELEMENTINDEX, &element);
    EXPECT_EQ(srgb, DWORD(TRUE));
    EXPECT_EQ(element, 3u);
    fx->EndPass();
    fx->End();
    // End puts back what Begin found.
    for (size_t i = 0; i < before.size(); ++i) {
        DWORD v = 0xDEADBEEF;
        dev->GetRenderState(states[i].state, &v);
        EXPECT_EQ(v, before[i]) << "render state " << states[i].state;
    }
    fx->Release();
    ExpectRefused("technique T { pass P { MultiSampleAntialias = SRCALPHA; } }",
                  "memory(1): error: 'SRCALPHA' is not a value of state 'MultiSampleAntialias'");
}

// The vertex stage writes (0.2, 0.4, 0.6, 0.8) to TEXCOORD0; the pixel input
// struct reads it as a float4 and as a float2.
const char* kSameSemantic = R"(
struct VSOut { float4 pos : POSITION; float4 t : TEXCOORD0; };
VSOut VS(float4 p : POSITION) { VSOut o; o.pos = p; o.t = float4(0.2, 0.4, 0.6, 0.8); return o; }
struct PSIn { float4 Position : TEXCOORD0; float2 TexCoord : TEXCOORD0; };
float4 PS(PSIn i) : COLOR { return float4(i.TexCoord.yx, i.Position.zw); }
technique T { pass P { VertexShader = compile %VS VS(); PixelShader = compile %PS PS(); } }
)";

TEST_F(HlslConstructsTest, TwoPixelInputsOfOneSemanticReadTheSameRegister) {
    for (const auto& prof : {std::pair<const char*, const char*>{"vs_2_0", "ps_2_0"}, {"vs_3_0", "ps_3_0"}}) {
        std::string errors;
        ID3DXEffect* fx = Create(Replace(Replace(kSameSemantic, "%VS", prof.first), "%PS", prof.second), &errors);
        ASSERT_NE(fx, nullptr) << prof.second << "\n" << errors;
        // (0.4, 0.2, 0.6, 0.8): red 102, green 51, blue 153, alpha 204.
        uint32_t got = Draw(fx);
        EXPECT_TRUE(Near(got, Argb(204, 102, 51, 153), 1)) << prof.second << ": got " << std::hex << got;
        // One declaration of the register, all four components.
        const DWORD* ps = Program(fx, true);
        int dcls = 0;
        for (size_t i = 1; ps[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(ps[i]))
            if (mvsh::InstructionOp(ps[i]) == mvsh::kOpDcl && mvsh::ParamRegisterType(ps[i + 2]) != mvsh::kRegSampler) {
                ++dcls;
                EXPECT_EQ(mvsh::DstWriteMask(ps[i + 2]), mvsh::kWriteAll) << prof.second;
            }
        EXPECT_EQ(dcls, 1) << prof.second;
        fx->Release();
    }
}

// The vertex shader fills an H and returns it as a V: V's semantics place
// the members, so uv lands on TEXCOORD1 and taps on TEXCOORD0.
const char* kStructAs = R"(
struct H { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 taps : TEXCOORD1; };
struct V { float4 pos : POSITION; float2 coord : TEXCOORD1; float4 weights : TEXCOORD0; };
V VS(float4 p : POSITION)
{
    H o;
    o.pos = p;
    o.uv = float2(0.2, 0.4);
    o.taps = float4(0.6, 0.8, 0, 0);
    return o;
}
float4 PS(float2 t1 : TEXCOORD1, float4 t0 : TEXCOORD0) : COLOR { return float4(t1, t0.xy); }
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

TEST_F(HlslConstructsTest, AStructReturnsAsAnotherOfTheSameLayout) {
    std::string errors;
    ID3DXEffect* fx = Create(kStructAs, &errors);
    ASSERT_NE(fx, nullptr) << errors;
    // (0.2, 0.4, 0.6, 0.8): red 51, green 102, blue 153, alpha 204.
    uint32_t got = Draw(fx);
    EXPECT_TRUE(Near(got, Argb(204, 51, 102, 153), 1)) << std::hex << got;
    fx->Release();
    ExpectRefused(Replace(kStructAs, "float2 coord", "float3 coord"),
                  "memory(10): error: cannot return 'H' as 'V': member 2 ('uv') is float2, in 'V' float3");
    ExpectRefused(Replace(kStructAs, " float4 weights : TEXCOORD0;", ""),
                  "memory(10): error: cannot return 'H' as 'V': it has 3 members, 'V' 2");
}

} // namespace
