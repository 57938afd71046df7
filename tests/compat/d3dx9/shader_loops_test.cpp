// Loops the compiler cannot unroll: counts set at run time and counted loops
// whose unrolled form would not fit the profile run by the shader model's
// own flow control, and render what they say.
#include "effect_draw.h"

#include "compat/d3dx9/shader_tokens.h"

#include <string>
#include <vector>

using namespace d3d9test;
using namespace fxtest;

namespace {

std::string WithProfiles(std::string s, const std::string& vs, const std::string& ps) {
    for (size_t at; (at = s.find("%VS")) != std::string::npos;) s.replace(at, 3, vs);
    for (size_t at; (at = s.find("%PS")) != std::string::npos;) s.replace(at, 3, ps);
    return s;
}

// The opcodes of a program's instructions, declarations and definitions left out.
std::vector<uint32_t> Ops(const DWORD* t) {
    std::vector<uint32_t> ops;
    for (size_t i = 1; t && t[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(t[i])) {
        uint32_t op = mvsh::InstructionOp(t[i]);
        if (op != mvsh::kOpDcl && op != mvsh::kOpDef && op != mvsh::kOpDefI) ops.push_back(op);
    }
    return ops;
}

class ShaderLoopsTest : public DeviceTest {
protected:
    ID3DXEffect* Create(const std::string& src, std::string* errors, DWORD flags = 0) {
        return CreateFromSource(dev, src, nullptr, errors, flags);
    }
    // A quad over the whole target; answers the pixel at (16, 48).
    uint32_t Draw(ID3DXEffect* fx) {
        DrawFullTarget(dev, fx);
        return At(ReadBack(), 16, 48);
    }
    std::vector<uint32_t> PassOps(ID3DXEffect* fx, bool pixel) {
        D3DXPASS_DESC pd;
        EXPECT_EQ(fx->GetPassDesc(fx->GetPass("T", 0), &pd), D3D_OK);
        return Ops(pixel ? pd.pPixelShaderFunction : pd.pVertexShaderFunction);
    }
};

// Lights summed per vertex up to a count set at run time: each adds its
// colour times saturate(dot(n, direction)).
const char* kLightLoop = R"(
float3 gNormal = {0, 0, 1};
float3 gLightDir[4];
float4 gLightColor[4];
int gNumLights;
struct VSOut { float4 pos : POSITION; float4 color : COLOR0; };
float3 Light(int i) { return gLightColor[i].rgb * saturate(dot(gNormal, gLightDir[i])); }
VSOut VS(float4 p : POSITION)
{
    VSOut o;
    o.pos = p;
    float3 sum = 0;
    for (int i = 0; i < gNumLights; i++) sum += Light(i);
    o.color = float4(sum, 1);
    return o;
}
float4 PS(float4 c : COLOR0) : COLOR { return c; }
technique T { pass P { VertexShader = compile %VS VS(); PixelShader = compile ps_2_0 PS(); } }
)";

TEST_F(ShaderLoopsTest, ALightLoopRunsAsManyTimesAsTheCountSays) {
    // Directions against the normal (0, 0, 1): 1, 0.8, -1 (saturated to 0), 0.8.
    const float dirs[4 * 3] = {0, 0, 1, 0, 0.6f, 0.8f, 0, 0, -1, 0.6f, 0, 0.8f};
    const float colors[4 * 4] = {0.4f, 0, 0, 0, 0, 0.5f, 0, 0, 1, 1, 1, 0, 0, 0, 0.5f, 0};
    // Per count, by hand: red 0.4 * 1 = 0.4 (102), green 0.5 * 0.8 = 0.4, the
    // third light faces away, blue 0.5 * 0.8 = 0.4.
    const struct {
        int count;
        uint32_t expected;
    } counts[] = {{0, Argb(255, 0, 0, 0)},     {1, Argb(255, 102, 0, 0)},   {2, Argb(255, 102, 102, 0)},
                  {3, Argb(255, 102, 102, 0)}, {4, Argb(255, 102, 102, 102)}};
    for (const char* profile : {"vs_2_a", "vs_3_0"}) {
        std::string errors;
        ID3DXEffect* fx = Create(WithProfiles(kLightLoop, profile, ""), &errors);
        ASSERT_NE(fx, nullptr) << profile << "\n" << errors;
        ASSERT_EQ(fx->SetValue("gLightDir", dirs, sizeof dirs), D3D_OK);
        ASSERT_EQ(fx->SetValue("gLightColor", colors, sizeof colors), D3D_OK);
        for (const auto& c : counts) {
            fx->SetInt("gNumLights", c.count);
            uint32_t got = Draw(fx);
            EXPECT_TRUE(Near(got, c.expected, 1))
                << profile << ", " << c.count << " lights: got " << std::hex << got << " want " << c.expected;
        }
        // sum = 0 and i = 0 into their registers, rep; the break on i >= count;
        // a0 from i, dp3 (saturated by min and max below 3_0), mad into sum;
        // i + 1; endrep; the position; the colour's rgb and its 1.
        using namespace mvsh;
        std::vector<uint32_t> want = {kOpMov, kOpMov, kOpRep, kOpBreakc, kOpMova, kOpDp3};
        if (std::string(profile) == "vs_2_a") want.insert(want.end(), {kOpMin, kOpMax});
        want.insert(want.end(), {kOpMad, kOpAdd, kOpEndRep, kOpMov, kOpMov, kOpMov});
        EXPECT_EQ(PassOps(fx, false), want) << profile;
        fx->Release();
    }
}

// Counted loops too long to unroll into the profile's slots: x runs through
// frac(x * A + B) * C 200 times.
const char* kLongLoop = R"(
float gA = 1;
float gB = 0.0078125;
float gC = 1;
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS() : COLOR
{
    float x = 0;
    for (int i = 0; i < 200; i++) x = frac(x * gA + gB) * gC;
    return float4(x, x, x, 1);
}
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile %PS PS(); } }
)";

// The same in a vertex shader of vs_2_0 (256 slots), 150 times.
const char* kLongVertexLoop = R"(
float gA = 1;
float gB = 0.0078125;
float gC = 1;
struct VSOut { float4 pos : POSITION; float4 color : COLOR0; };
VSOut VS(float4 p : POSITION)
{
    VSOut o;
    o.pos = p;
    o.color = float4(0, 0, 0, 1);
    for (int i = 0; i < 150; i++) o.color.g = frac(o.color.g * gA + gB) * gC;
    return o;
}
float4 PS(float4 c : COLOR0) : COLOR { return c; }
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

TEST_F(ShaderLoopsTest, ACountedLoopOverTheSlotsRunsByRep) {
    // 200 steps of 1/128 give 1.5625 exactly in binary; the fraction 0.5625
    // is 143.4 of 255.
    for (const char* profile : {"ps_2_a", "ps_3_0"}) {
        std::string errors;
        // Parameters alone feed the loop: the loop stays in the program only without a preshader.
        ID3DXEffect* fx = Create(WithProfiles(kLongLoop, "", profile), &errors, D3DXSHADER_NO_PRESHADER);
        ASSERT_NE(fx, nullptr) << profile << "\n" << errors;
        uint32_t got = Draw(fx);
        EXPECT_TRUE(Near(got, Argb(255, 143, 143, 143), 1)) << profile << ": got " << std::hex << got;
        // x = 0, rep, mad, frc, mul back into x, endrep; the colour's rgb, its
        // 1, the move out (3_0 moves the rgb and the 1 into the colour itself).
        using namespace mvsh;
        std::vector<uint32_t> want = {kOpMov, kOpRep, kOpMad, kOpFrc, kOpMul, kOpEndRep, kOpMov, kOpMov, kOpMov};
        if (std::string(profile) == "ps_3_0") want.pop_back();
        EXPECT_EQ(PassOps(fx, true), want) << profile;
        fx->Release();
    }
    // 150 / 128 = 1.171875: green 0.171875, 43.8 of 255. The colour lives in
    // a register through the loop: (0, 0, 0, 1) into it, rep, mad, frc, mul
    // into its green alone, endrep; the position, the colour out.
    std::string errors;
    ID3DXEffect* fx = Create(kLongVertexLoop, &errors, D3DXSHADER_NO_PRESHADER);
    ASSERT_NE(fx, nullptr) << errors;
    uint32_t got = Draw(fx);
    EXPECT_TRUE(Near(got, Argb(255, 0, 44, 0), 1)) << "vs_2_0: got " << std::hex << got;
    using namespace mvsh;
    const std::vector<uint32_t> want = {kOpMov, kOpRep, kOpMad, kOpFrc, kOpMul, kOpEndRep, kOpMov, kOpMov};
    EXPECT_EQ(PassOps(fx, false), want);
    fx->Release();
}

// Loops inside loops whose counts differ from pixel to pixel, and values
// the iterations swap.
TEST_F(ShaderLoopsTest, LoopsCarryTheirValuesFromIterationToIteration) {
    const char* nested = R"(
struct VSOut { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VSOut VS(float4 p : POSITION) { VSOut o; o.pos = p; o.uv = p.xy * float2(0.5, -0.5) + 0.5; return o; }
float4 PS(float2 uv : TEXCOORD0) : COLOR
{
    float s = 0;
    for (int i = 0; i < uv.x * 16 + 0.5; i++)
        for (int j = 0; j < i; j++) s += 1;
    return float4(s / 128, 0, 0, 1);
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }
)";
    const char* fibonacci = R"(
float gSteps;
float4 VS(float4 p : POSITION) : POSITION { return p; }
float4 PS() : COLOR
{
    float a = 0, b = 1;
    for (int i = 0; i < gSteps; i++) { float t = a; a = a + b; b = t; }
    return float4(a, b, 0, 255) / 255;
}
technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile %PS PS(); } }
)";
    std::string errors;
    ID3DXEffect* fx = Create(nested, &errors);
    ASSERT_NE(fx, nullptr) << errors;
    Draw(fx);
    auto px = ReadBack();
    // u = 0.25 at x = 16 runs i to 4: s = 0 + 1 + 2 + 3 + 4 = 10 (19.9 of 255);
    // u = 0.75 at x = 48 runs i to 12: s = 78 (155.4).
    EXPECT_TRUE(Near(At(px, 16, 48), Argb(255, 20, 0, 0), 1)) << std::hex << At(px, 16, 48);
    EXPECT_TRUE(Near(At(px, 48, 48), Argb(255, 155, 0, 0), 1)) << std::hex << At(px, 48, 48);
    fx->Release();
    for (const char* profile : {"ps_2_a", "ps_3_0"}) {
        fx = Create(WithProfiles(fibonacci, "", profile), &errors);
        ASSERT_NE(fx, nullptr) << profile << "\n" << errors;
        // (a, b) -> (a + b, a) ten times from (0, 1): (1, 0), (1, 1), (2, 1), (3, 2),
        // (5, 3), (8, 5), (13, 8), (21, 13), (34, 21), (55, 34); none leaves (0, 1).
        for (auto c : {std::pair<float, uint32_t>{10, Argb(255, 55, 34, 0)}, {0, Argb(255, 0, 1, 0)}}) {
            fx->SetFloat("gSteps", c.first);
            uint32_t got = Draw(fx);
            EXPECT_TRUE(Near(got, c.second, 1)) << profile << ", " << c.first << " steps: got " << std::hex << got;
        }
        fx->Release();
    }
}

TEST_F(ShaderLoopsTest, ProfilesWithoutFlowControlKeepTheirErrors) {
    const struct {
        std::string src;
        const char* error;
    } cases[] = {
        // vs_2_0 has rep but no break on a condition.
        {WithProfiles(kLightLoop, "vs_2_0", ""), "loop conditions must be known at compile time (loops are unrolled)"},
        // ps_2_0 has no flow control: the unrolled loop's slots stand.
        {WithProfiles(kLongLoop, "", "ps_2_0"), "needs 603 arithmetic instruction slots; the profile allows 64"},
        {WithProfiles(kLongLoop, "", "ps_2_b"), "needs 603 instruction slots; the profile allows 512"},
        {"float gN;\nfloat4 PS() : COLOR { for (int i = 0; i < gN; i++) { if (i > 2) return 1; } return 0; }\n"
         "technique T { pass P { PixelShader = compile ps_3_0 PS(); } }",
         "(2): error: 'return' inside a loop that is not unrolled is not supported"},
    };
    for (const auto& c : cases) {
        std::string errors;
        ID3DXEffect* fx = Create(c.src, &errors, D3DXSHADER_NO_PRESHADER);
        EXPECT_EQ(fx, nullptr);
        if (fx) fx->Release();
        EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    }
}

} // namespace

namespace {

// break leaves a loop run by rep with what the iteration did before it.
TEST_F(ShaderLoopsTest, BreakLeavesWithTheIterationsValues) {
    const std::string head = "float gN;\nfloat4 VS(float4 p : POSITION) : POSITION { return p; }\n"
                             "float4 PS() : COLOR {\n    float s = 0;\n";
    const std::string tail = "\n    return float4(s / 10, 0, 0, 1);\n}\n"
                             "technique T { pass P { VertexShader = compile vs_3_0 VS(); PixelShader = compile ps_3_0 PS(); } }\n";
    // By hand: s counts iterations until the break (s / 10 of 255).
    const struct {
        const char* body;
        float n;
        int red;
    } cases[] = {
        // 1, 2, 3: 3 > 2.5 leaves with 3 (a break before the add of the step would leave 2).
        {"for (int i = 0; i < gN; i++) { s += 1; if (s > 2.5) break; }", 10, 77},
        {"for (int i = 0; i < gN; i++) { s += 1; if (s > 2.5) break; }", 2, 51},
        {"for (int i = 0; i < gN; i++) { s += 1; break; }", 10, 26},
        // A counted loop that breaks runs by rep too: 5 of 100.
        {"for (int i = 0; i < 100; i++) { if (s > 4.5) break; s += 1; }", 0, 128},
        // The break of the inner loop leaves only it: 3 rounds of 2.
        {"for (int i = 0; i < 3; i++) for (int j = 0; j < gN; j++) { if (j > 1) break; s += 1; }", 10, 153},
    };
    for (const auto& c : cases) {
        std::string errors;
        ID3DXEffect* fx = Create(head + c.body + tail, &errors);
        ASSERT_NE(fx, nullptr) << c.body << "\n" << errors;
        fx->SetFloat("gN", c.n);
        uint32_t got = Draw(fx);
        EXPECT_TRUE(Near(got, Argb(255, c.red, 0, 0), 1)) << c.body << " (" << c.n << "): got " << std::hex << got;
        fx->Release();
    }
}

} // namespace
