// Shader parameters and arrays of them: a pass picks its program from an
// array by a parameter, and a library effect's arrays reach every effect
// made later in the same pool.
#include "effect_draw.h"

#include <string>

using namespace d3d9test;
using namespace fxtest;

namespace {

// The library: one vertex program per light count, summing the colours of
// the first n lights, in a shared array.
const char* kLibrary = R"(
shared float4 gLightColor[4];
shared float gNumLights;
float4 LightVS(float4 p : POSITION, uniform int n, out float4 c : COLOR0) : POSITION
{
    c = float4(0, 0, 0, 1);
    for (int i = 0; i < n; i++) c.rgb += gLightColor[i].rgb;
    return p;
}
shared VertexShader gLightVS[3] = { compile vs_2_0 LightVS(0), compile vs_2_0 LightVS(1), compile vs_2_0 LightVS(2) };
bool PrecompilingSupported = true;
technique T0 { pass P0 {} }
)";

// A user effect: declares the shared names without programs and picks by the count.
const char* kUser = R"(
shared float4 gLightColor[4];
shared float gNumLights;
shared VertexShader gLightVS[3];
float4 PS(float4 c : COLOR0) : COLOR { return c; }
technique ByCount { pass P { VertexShader = (gLightVS[gNumLights]); PixelShader = compile ps_2_0 PS(); } }
technique OneLess { pass P { VertexShader = <gLightVS[gNumLights - 1]>; PixelShader = compile ps_2_0 PS(); } }
technique Second { pass P { VertexShader = (gLightVS[1]); PixelShader = compile ps_2_0 PS(); } }
)";

// Creates effects either straight from source or by way of the compiled form, and draws them to
// read back one pixel. Both ways hand the caller a reference to release. The tests set parameters
// first and draw afterwards, because the pass picks its vertex program from the parameter values
// of that moment.
class ShaderArraysTest : public DeviceTest {
protected:
    ID3DXEffect* Create(const std::string& src, ID3DXEffectPool* pool, std::string* errors) {
        return CreateFromSource(dev, src, pool, errors);
    }
    // The library as its compiled form, as the engine keeps libraries.
    ID3DXEffect* CreateCompiled(const std::string& src, ID3DXEffectPool* pool) {
        // Compiles the source to a binary and creates the effect from that binary. A failing step
        // records a test failure and yields null, so callers must check the result.
        ID3DXEffectCompiler* c = nullptr;
        EXPECT_EQ(D3DXCreateEffectCompiler(src.data(), UINT(src.size()), nullptr, nullptr, 0, &c, nullptr), D3D_OK);
        if (!c) return nullptr;
        ID3DXBuffer* bin = nullptr;
        EXPECT_EQ(c->CompileEffect(0, &bin, nullptr), D3D_OK);
        // The binary is a buffer of its own, so the compiler can go before the buffer is used.
        c->Release();
        if (!bin) return nullptr;
        ID3DXEffect* fx = nullptr;
        EXPECT_EQ(D3DXCreateEffect(dev, bin->GetBufferPointer(), UINT(bin->GetBufferSize()), nullptr, nullptr, 0, pool,
                                   &fx, nullptr),
                  D3D_OK);
        // The effect is returned after its binary has been released, so the tests also depend on
        // the effect keeping nothing that points into it.
        bin->Release();
        return fx;
    }
    // The colour comes from the vertex program and is equal at all corners, so one pixel stands
    // for the whole target.
    uint32_t Draw(ID3DXEffect* fx, const char* technique) {
        EXPECT_EQ(fx->SetTechnique(technique), D3D_OK) << technique;
        DrawFullTarget(dev, fx);
        return At(ReadBack(), 16, 48);
    }
};

TEST_F(ShaderArraysTest, ALibrarysShaderArrayServesEffectsInItsPool) {
    // The same checks run with the library built from source and from its compiled form; sharing
    // through the pool must not depend on which it was.
    for (bool compiled : {false, true}) {
        ID3DXEffectPool* pool = nullptr;
        ASSERT_EQ(D3DXCreateEffectPool(&pool), D3D_OK);
        std::string errors;
        // Only the source route fills errors; the compiled route reports its failures inside
        // CreateCompiled.
        ID3DXEffect* lib = compiled ? CreateCompiled(kLibrary, pool) : Create(kLibrary, pool, &errors);
        ASSERT_NE(lib, nullptr) << errors;
        // Created after the library and in the same pool. Its source declares gLightVS without
        // programs, so what it draws with must come from the library's array.
        ID3DXEffect* user = Create(kUser, pool, &errors);
        ASSERT_NE(user, nullptr) << errors;
        // The library may go: the pool keeps the array and its programs.
        lib->Release();
        // Lights red 0.2, green 0.4, blue 0.6 (51, 102, 153).
        const float colors[16] = {0.2f, 0, 0, 0, 0, 0.4f, 0, 0, 0, 0, 0.6f, 0, 1, 1, 1, 0};
        // Sixteen floats fill the four float4 elements. The largest program adds two lights, so
        // the blue third and white fourth must not appear in any result.
        ASSERT_EQ(user->SetValue("gLightColor", colors, sizeof colors), D3D_OK);
        // The array has three programs, numbered 0 to 2. A count of 7 is held at the last one,
        // which adds red and green: 51 and 102. OneLess with a count of 0 asks for index -1 and is
        // held at the first, which adds nothing and leaves black.
        const struct {
            const char* technique;
            float count;
            uint32_t expected;
        } cases[] = {
            {"ByCount", 0, Argb(255, 0, 0, 0)},        {"ByCount", 1, Argb(255, 51, 0, 0)},
            {"ByCount", 2, Argb(255, 51, 102, 0)},     {"ByCount", 7, Argb(255, 51, 102, 0)}, // kept inside the array
            {"OneLess", 2, Argb(255, 51, 0, 0)},       {"OneLess", 0, Argb(255, 0, 0, 0)},
            {"Second", 0, Argb(255, 51, 0, 0)},
        };
        for (const auto& c : cases) {
            // The count is set before the technique is drawn, since it decides which program the
            // pass uses.
            user->SetFloat("gNumLights", c.count);
            uint32_t got = Draw(user, c.technique);
            // One step of tolerance per channel allows for rounding when a float such as 0.2
            // becomes 51.
            EXPECT_TRUE(Near(got, c.expected, 1))
                << (compiled ? "compiled, " : "") << c.technique << " " << c.count << ": got " << std::hex << got;
        }
        // The pass's program follows the count; the count is a parameter the technique uses.
        D3DXPASS_DESC one, two;
        // The description is taken once per count. The pass is the same, so differing function
        // pointers show that the index is evaluated anew for each query.
        user->SetFloat("gNumLights", 1);
        ASSERT_EQ(user->GetPassDesc(user->GetPass("ByCount", 0), &one), D3D_OK);
        user->SetFloat("gNumLights", 2);
        ASSERT_EQ(user->GetPassDesc(user->GetPass("ByCount", 0), &two), D3D_OK);
        EXPECT_NE(one.pVertexShaderFunction, nullptr);
        EXPECT_NE(one.pVertexShaderFunction, two.pVertexShaderFunction);
        // A parameter that only serves as an index still counts as used. Second has the fixed
        // index 1 and must not report it.
        EXPECT_TRUE(user->IsParameterUsed("gNumLights", "ByCount"));
        EXPECT_FALSE(user->IsParameterUsed("gNumLights", "Second"));
        EXPECT_EQ(user->ValidateTechnique(user->GetTechniqueByName("ByCount")), D3D_OK);
        // Programs come from sources: raw bytes cannot replace them.
        void* raw[3] = {};
        EXPECT_EQ(user->SetValue("gLightVS", raw, sizeof raw), D3DERR_INVALIDCALL);
        // The device is relieved of the effect's shaders before the effect and its pool are
        // released, and the next round starts without them.
        dev->SetVertexShader(nullptr);
        dev->SetPixelShader(nullptr);
        user->Release();
        pool->Release();
    }
}

TEST_F(ShaderArraysTest, ShaderParametersOutsideAPoolAndTheirErrors) {
    // Without a pool an effect picks from its own array; a single shader parameter works as one element.
    const char* own = R"(
float gWhich;
float4 VS(float4 p : POSITION, uniform float k, out float4 c : COLOR0) : POSITION { c = float4(k, 0, 0, 1); return p; }
VertexShader gOne = compile vs_2_0 VS(0.6);
VertexShader gTwo[2] = { compile vs_2_0 VS(0.2), compile vs_2_0 VS(0.4) };
float4 PS(float4 c : COLOR0) : COLOR { return c; }
technique Single { pass P { VertexShader = (gOne); PixelShader = compile ps_2_0 PS(); } }
technique Picked { pass P { VertexShader = (gTwo[gWhich]); PixelShader = compile ps_2_0 PS(); } }
)";
    std::string errors;
    ID3DXEffect* fx = Create(own, nullptr, &errors);
    ASSERT_NE(fx, nullptr) << errors;
    // gOne passes 0.6 to the program as its uniform, and 0.6 * 255 = 153.
    EXPECT_TRUE(Near(Draw(fx, "Single"), Argb(255, 153, 0, 0), 1));
    // Index 1 selects the program compiled with 0.4, giving 102; going back to index 0 below gives
    // 0.2 and 51, so the choice is not fixed at the first draw.
    fx->SetFloat("gWhich", 1);
    EXPECT_TRUE(Near(Draw(fx, "Picked"), Argb(255, 102, 0, 0), 1));
    fx->SetFloat("gWhich", 0);
    EXPECT_TRUE(Near(Draw(fx, "Picked"), Argb(255, 51, 0, 0), 1));
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    fx->Release();

    const std::string head = "float4 VS(float4 p : POSITION) : POSITION { return p; }\n"
                             "float4 PS() : COLOR { return 1; }\nfloat gN;\n";
    // NULL counts as an array element, so the second case fails for its index and not for its
    // initializer. A constant index past the end is a compile error, unlike a computed one, which
    // the test above expects to be held inside the array.
    const struct {
        std::string src;
        const char* error;
    } cases[] = {
        {head + "PixelShader gP = compile ps_2_0 PS();\n"
                "technique T { pass P { VertexShader = (gP); } }",
         "(5): error: parameter 'gP' does not fit state 'VertexShader'"},
        {head + "VertexShader gV[2] = { compile vs_2_0 VS(), NULL };\n"
                "technique T { pass P { VertexShader = (gV[2]); } }",
         "(5): error: shader index out of range for 'gV'"},
        {head + "VertexShader gV[2] = { compile vs_2_0 VS() };\ntechnique T { pass P { } }",
         "(4): error: initializer of 'gV' has 1 shaders, 2 expected"},
        {head + "VertexShader gV = compile ps_2_0 PS();\ntechnique T { pass P { } }",
         "(4): error: 'ps_2_0' is not a vertex shader profile"},
        {head + "texture gT;\nVertexShader gV[2];\ntechnique T { pass P { VertexShader = (gV[gT]); } }",
         "(6): error: 'gT' is not a number parameter"},
    };
    for (const auto& c : cases) {
        fx = Create(c.src, nullptr, &errors);
        EXPECT_EQ(fx, nullptr) << c.src;
        if (fx) fx->Release();
        // Looks for a part of the text, so whatever name precedes the line number does not matter.
        EXPECT_NE(errors.find(c.error), std::string::npos) << errors;
    }
}

} // namespace
