// Shader functions compiled by the effect compiler: what they compute when
// the device's shader machine runs them, the registers they are given, the
// errors outside the language subset, and the passes that set them.
#include "../d3d9/d3d9_fixture.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/shader_tokens.h"
#include "tests/support/quiet_state_manager.h"

#include <string>
#include <vector>

using namespace d3d9test;

namespace {

// Compiles small effects from source text and checks them in three ways: by the pixel they draw,
// by the tokens of their programs, and by the calls they make to a recording state manager. Most
// drawing tests go through Create and DrawQuad and then read the target back; error tests give
// Create a string and search it for the expected message. Text serves both by turning the error
// buffer into a string and releasing it, with a null buffer giving an empty string. Effects belong
// to the test that created them.
std::string Text(ID3DXBuffer* b) {
    if (!b) return {};
    std::string s(static_cast<const char*>(b->GetBufferPointer()));
    b->Release();
    return s;
}

// Twelve bytes, matching D3DFVF_XYZ; DrawQuad passes the size as its vertex stride.
struct PosVertex {
    float x, y, z;
};

// Shared steps for the tests below. Shade goes all the way from an expression to its colour, while
// Create and DrawQuad are for tests that set parameters or inspect the effect in between.
class ShaderCompileTest : public DeviceTest {
protected:
    // Passing errors tells Create that failure may be expected: the message is handed over and the
    // result is not checked. Without it, a failure is recorded together with the message and the
    // source. Either way the effect can be null, and a non-null one is the caller's to release.
    ID3DXEffect* Create(const std::string& src, std::string* errors = nullptr, DWORD flags = 0) {
        ID3DXEffect* fx = nullptr;
        ID3DXBuffer* err = nullptr;
        HRESULT hr = D3DXCreateEffect(dev, src.data(), UINT(src.size()), nullptr, nullptr, flags, nullptr, &fx, &err);
        // Text also releases the buffer, so err must not be touched after this.
        std::string msg = Text(err);
        if (errors) *errors = msg;
        else EXPECT_EQ(hr, D3D_OK) << msg << "\n" << src;
        return fx;
    }
    // Draws a quad over the whole target through the effect's first technique.
    void DrawQuad(ID3DXEffect* fx) {
        // Opaque black is what a pixel reads when nothing was drawn there. Tests for clip and for
        // moved quads compare against it.
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        // Strip order: top left, top right, bottom left, bottom right. The corners are already in
        // clip space from -1 to 1, so a pass-through vertex function covers the whole target.
        const PosVertex v[4] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
        dev->SetFVF(D3DFVF_XYZ);
        UINT passes = 0;
        // Flags of 0 make End put back the states the passes changed. The ASSERT macros leave the
        // function on failure, which requires it to return void.
        ASSERT_EQ(fx->Begin(&passes, 0), D3D_OK);
        for (UINT p = 0; p < passes; ++p) {
            ASSERT_EQ(fx->BeginPass(p), D3D_OK);
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(PosVertex)), D3D_OK);
            fx->EndPass();
        }
        fx->End();
    }
    static void Identity(ID3DXEffect* fx, const char* name) {
        D3DXMATRIX m;
        D3DXMatrixIdentity(&m);
        fx->SetMatrix(name, &m);
    }
    // The colour a pixel function returns, through a pass-through vertex function.
    uint32_t Shade(const std::string& globals, const std::string& body, bool sm3 = false) {
        // The globals come first, then a vertex function that sets uv to 0, then the body as the
        // whole pixel function. A body therefore has to return a float4, and may read uv.
        std::string src = globals + R"(
float4 PassVS(float3 p : POSITION, out float2 uv : TEXCOORD0) : POSITION { uv = 0; return float4(p, 1); }
float4 ShadePS(float2 uv : TEXCOORD0) : COLOR {
)" + body + "\n}\ntechnique T { pass P { VertexShader = compile " + (sm3 ? "vs_3_0" : "vs_2_0") +
                          " PassVS(); PixelShader = compile " + (sm3 ? "ps_3_0" : "ps_2_0") + " ShadePS(); } }\n";
        ID3DXEffect* fx = Create(src);
        // Create has already recorded the failure, so 0 only ends the helper early.
        if (!fx) return 0;
        DrawQuad(fx);
        // The picture is already in the target, so the effect is not needed for reading it.
        fx->Release();
        return At(ReadBack(), 10, 20);
    }
};

// Arguments must lie between 0 and 255; a larger one would spill into the next channel.
constexpr uint32_t Argb(int a, int r, int g, int b) { return uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b); }

// The float4x3 product has only three components, so the source adds w = 1 again before the second
// multiplication. That is the extra mov the test below expects between the two groups of dp4.
const char kFallback[] = R"(
string Phase = "Opaque";
float4x3 gWorldMatrix : World;
shared float4x4 gViewProjectionMatrix : ViewProjection;
float4 FallbackVS(float3 pos : POSITION) : POSITION
{
    return mul(float4(mul(float4(pos, 1), gWorldMatrix), 1), gViewProjectionMatrix);
}
float4 FallbackPS() : COLOR { return float4(0.8, 0.4, 0.8, 1); }
technique Fallback_Static < string VertexDecl = "position0 float3"; int RenderMode = 0; int TransformMode = 0; >
{
    pass Fallback_Static_Pass0
    {
        VertexShader = compile vs_2_0 FallbackVS();
        PixelShader = compile ps_2_0 FallbackPS();
        FogEnable = false;
    }
}
)";

TEST_F(ShaderCompileTest, FallbackEffectRendersItsColourThroughBothMatrices) {
    ID3DXEffect* fx = Create(kFallback);
    ASSERT_NE(fx, nullptr);
    ASSERT_EQ(fx->ValidateTechnique("Fallback_Static"), D3D_OK);
    // World halves x; view-projection moves it right by half the screen.
    D3DXMATRIX world, vp;
    // In numbers: x from -1 to 1 becomes -0.5 to 0.5 and then 0 to 1. Pixel 40 is then inside the
    // quad, and pixel 10 keeps the clear colour.
    D3DXMatrixScaling(&world, 0.5f, 1, 1);
    D3DXMatrixTranslation(&vp, 0.5f, 0, 0);
    ASSERT_EQ(fx->SetMatrix("gWorldMatrix", &world), D3D_OK);
    ASSERT_EQ(fx->SetMatrix("gViewProjectionMatrix", &vp), D3D_OK);
    DrawQuad(fx);
    auto px = ReadBack();
    EXPECT_TRUE(Near(At(px, 40, 32), Argb(255, 204, 102, 204), 1)) << std::hex << At(px, 40, 32);
    EXPECT_EQ(At(px, 10, 32), 0xFF000000u) << "left of the moved quad stays clear";
    // The position widened (two movs), three dp4, w set, four dp4 straight into oPos; one mov into oC0.
    D3DXPASS_DESC pd;
    ASSERT_EQ(fx->GetPassDesc(fx->GetPass("Fallback_Static", 0), &pd), D3D_OK);
    std::vector<uint32_t> ops;
    // Both programs are walked in turn, so the vertex operations precede the pixel ones in ops.
    // Token 0 is the version; after it, an instruction takes one token plus its InstructionLength.
    // Declarations and constant definitions are skipped because they compute nothing.
    for (const DWORD* t : {pd.pVertexShaderFunction, pd.pPixelShaderFunction})
        for (size_t i = 1; t[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(t[i]))
            if (mvsh::InstructionOp(t[i]) != mvsh::kOpDcl && mvsh::InstructionOp(t[i]) != mvsh::kOpDef)
                ops.push_back(mvsh::InstructionOp(t[i]));
    using namespace mvsh;
    // The first ten belong to the vertex program, the last mov to the pixel program. A change in
    // the compiler's instruction choice shows up here even when the picture stays the same.
    std::vector<uint32_t> expected = {kOpMov, kOpMov, kOpDp4, kOpDp4, kOpDp4, kOpMov,
                                      kOpDp4, kOpDp4, kOpDp4, kOpDp4, kOpMov};
    EXPECT_EQ(ops, expected);
    fx->Release();
}

TEST_F(ShaderCompileTest, PixelFunctionsComputeWhatTheLanguageSays) {
    // The values are easy to follow by hand: gColor's 0.25, 0.5 and 0.75 come out as 64, 128 and
    // 191. Fake and Early return from inside a branch, and Split and Brighten write through their
    // parameters, so calls with more than a plain result are covered.
    const char* globals = R"(
float4 gColor = {0.25, 0.5, 0.75, 1};
float gHalf = 0.5;
float3 gDir = {0, 0, 2};
bool gOn = true;
float4 gRows[3] = {{0.1, 0, 0, 0}, {0.2, 0, 0, 0}, {0.3, 0, 0, 0}};
float2x2 gM = {1, 0.5, 0, 1};
static const float kScale = 2 * 0.25;
struct Light { float3 color; float power; };
float4 Twice(float4 c) { return c * 2; }
void Split(float4 c, out float a, out float3 b) { a = c.a; b = c.rgb; }
void Brighten(inout float4 c, float by) { c.rgb += by; }
float4x4 gBig = {1, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1};
float Fake(float x) { if (x > 0.5) return 1; return 0.25; }
void Early(inout float4 c, float at) { c = float4(1, 0, 0, 1); if (gHalf > at) return; c.g = 1; c.r = 0; }
)";
    // Expected colours are the formula's result held to 0..1 and scaled to 255. Summing gRows
    // gives 0.1 + 0.2 + 0.3 = 0.6, or 153. mul(float2(0.5, 1), gM) takes the vector as a row: x is
    // 0.5 and y is 0.25 + 1 = 1.25, which saturates to 255. clip(0.5 - 0.75) is negative, so the
    // pixel is dropped and the clear colour remains.
    const struct {
        const char* body;
        uint32_t expected;
    } cases[] = {
        {"return gColor;", Argb(255, 64, 128, 191)},
        {"return gColor.bgra;", Argb(255, 191, 128, 64)},
        {"float4 c = 0; c.xz = gColor.yw; return c;", Argb(0, 128, 0, 255)},
        {"return float4(gColor.rg * gHalf, gHalf + 0.25, 1);", Argb(255, 32, 64, 191)},
        {"return saturate(gColor * 4 - 1.5);", Argb(255, 0, 128, 255)},
        {"return float4(gColor.r < gColor.g, gColor.r >= gColor.g, gColor.b == 0.75, gColor.a != 1);", Argb(0, 255, 0, 255)},
        {"return gOn ? gColor : 1 - gColor;", Argb(255, 64, 128, 191)},
        {"float4 c = gColor; if (gColor.r > 0.5) c = 0; else c.r = 1; return c;", Argb(255, 255, 128, 191)},
        {"float s = 0; for (int i = 0; i < 3; i++) s += gRows[i].x; return float4(s, 0, 0, 1);", Argb(255, 153, 0, 0)},
        {"return Twice(gColor) * 0.5;", Argb(255, 64, 128, 191)},
        {"float a; float3 b; Split(gColor, a, b); return float4(b.b, a, 0, 1);", Argb(255, 191, 255, 0)},
        {"return float4(Fake(gColor.r), Fake(gColor.b), 0, 1);", Argb(255, 64, 255, 0)},
        {"return float4(dot(gColor.rgb, float3(1, 1, 0)), length(gDir) * 0.25, normalize(gDir).z, 1);",
         Argb(255, 191, 128, 255)},
        {"return float4(cross(float3(1, 0, 0), float3(0, 1, 0)), 1);", Argb(255, 0, 0, 255)},
        {"return float4(lerp(0, 1, gHalf), min(gHalf, 0.25), max(gHalf, 0.75), abs(-gHalf));", Argb(128, 128, 64, 191)},
        {"return float4(pow(gHalf, 2), sqrt(0.25), rsqrt(4), frac(1.75));", Argb(191, 64, 128, 128)},
        {"return float4(exp(0) * 0.5, log(1) + 0.5, floor(gHalf * 3) * 0.25, clamp(gHalf * 3, 0, 0.75));",
         Argb(191, 128, 128, 64)},
        {"return float4(step(0.4, gHalf), step(0.6, gHalf), smoothstep(0, 1, gHalf), 1);", Argb(255, 255, 0, 128)},
        {"return float4(reflect(float3(1, -1, 0), float3(0, 1, 0)) * 0.5 + 0.5, 1);", Argb(255, 255, 255, 128)},
        {"float2 v = mul(float2(gHalf, 1), gM); return float4(v, mul(gM, float2(1, 0)).y, 1);", Argb(255, 128, 255, 0)},
        {"Light l; l.color = gColor.rgb; l.power = kScale; return float4(l.color * l.power, 1);", Argb(255, 32, 64, 96)},
        {"float3x3 m = float3x3(1, 0, 0, 0, 0.5, 0, 0, 0, 0.25); return float4(mul(float3(1, 1, 1), m), 1);",
         Argb(255, 255, 128, 64)},
        {"return float4(sin(gHalf * 3.14159265) * 0.5, cos(gHalf * 2 * 3.14159265 * 3) * 0.5 + 0.5, sin(1.5708), 1);",
         Argb(255, 128, 0, 255)},
        {"return float4(sin(gHalf * 2 * 3.14159265 * 5 + 1.5708), any(gDir), all(gDir), 1);", Argb(255, 0, 255, 0)},
        {"float4 c = gColor; Brighten(c, 0.25); c.rgb -= 0.25; c.a *= gHalf; return c;", Argb(128, 64, 128, 191)},
        {"float3x3 m = (float3x3)gBig; return float4(mul(float3(1, 1, 1), m * 2) * 0.5, m[1].y);", Argb(128, 255, 128, 64)},
        {"return float4(gBig._m00, gBig._22, gBig[2].z, gM._12);", Argb(128, 255, 128, 64)},
        {"float4 c = 0; for (int i = 0; i < 4; ++i) { if (i == 2) c.g = 1; else c.r += 0.25 * (i > 0 ? 1 : 0); } return c;",
         Argb(0, 128, 255, 0)},
        {"float4 c = 0; for (int i = 0; i < 3; i++) c[i] = gColor[2 - i]; return c;", Argb(0, 191, 128, 64)},
        {"clip(gHalf - 0.75); return 1;", Argb(255, 0, 0, 0)},
        {"if (gHalf > 0.25) return gColor; clip(-1); return 0;", Argb(255, 64, 128, 191)},
        {"return float4(uv, 0, 1);", Argb(255, 0, 0, 0)},
        // An out parameter keeps what it had where an earlier return was taken.
        {"float4 c = 0; Early(c, 0.25); return c;", Argb(255, 255, 0, 0)},
        {"float4 c = 0; Early(c, 0.75); return c;", Argb(255, 0, 255, 0)},
    };
    for (bool sm3 : {false, true})
        for (const auto& c : cases) {
            // Every body is compiled for both shader models and must give the same colour within
            // two steps.
            uint32_t got = Shade(globals, c.body, sm3);
            EXPECT_TRUE(Near(got, c.expected, 2))
                << c.body << (sm3 ? " (3_0)" : " (2_0)") << "\n got " << std::hex << got << " want " << c.expected;
        }
}

TEST_F(ShaderCompileTest, TexturedAndLitPixelsMatchTheirFormula) {
    // The four texels are equal, so the result depends on the lighting formula and not on which
    // texel is hit.
    const uint32_t texels[4] = {0xFF804020, 0xFF804020, 0xFF804020, 0xFF804020};
    IDirect3DTexture9* tex = MakeTexture(2, 2, D3DFMT_A8R8G8B8, texels, 8, 2);
    // The normal and the negated light direction are both (0, 0, -1), so their dot product is 1
    // and diffuse is 0.5. With the ambient 0.25 the texel is scaled by 0.75: 128, 64 and 32 become
    // 96, 48 and 24. Alpha comes unscaled from the texture.
    const char* src = R"(
texture gTex;
sampler2D gSampler = sampler_state { Texture = <gTex>; MinFilter = POINT; MagFilter = POINT; };
float3 gLightDir = {0, 0, 1};
float4 gLightColor = {1, 1, 1, 1};
float4 gAmbient = {0.25, 0.25, 0.25, 0};
struct VsOut { float4 pos : POSITION; float2 uv : TEXCOORD0; float3 normal : TEXCOORD1; };
VsOut LitVS(float3 p : POSITION)
{
    VsOut o;
    o.pos = float4(p, 1);
    o.uv = p.xy * 0.5 + 0.5;
    o.normal = float3(0, 0, -1);
    return o;
}
float4 LitPS(float2 uv : TEXCOORD0, float3 n : TEXCOORD1) : COLOR
{
    float diffuse = saturate(dot(normalize(n), -gLightDir)) * 0.5;
    float4 base = tex2D(gSampler, uv);
    return float4(base.rgb * (gAmbient.rgb + gLightColor.rgb * diffuse), base.a);
}
technique T { pass P { VertexShader = compile vs_2_0 LitVS(); PixelShader = compile ps_2_0 LitPS(); } }
)";
    ID3DXEffect* fx = Create(src);
    ASSERT_NE(fx, nullptr);
    fx->SetTexture("gTex", tex);
    DrawQuad(fx);
    // (0.25 + 0.5) of each channel.
    EXPECT_TRUE(Near(At(ReadBack(), 30, 30), Argb(255, 96, 48, 24), 1)) << std::hex << At(ReadBack(), 30, 30);
    fx->Release();
    tex->Release();
}

// Declarations and registers in a program's tokens.
struct Decoded {
    std::vector<std::pair<uint32_t, uint32_t>> dcls; // declaration token, register token
    std::vector<uint32_t> ops;
};
// Splits a program into its declarations and its other instructions. The walk starts behind the
// version token and stops only at the end token, so t must be a complete program.
Decoded Decode(const DWORD* t) {
    Decoded d;
    for (size_t i = 1; t[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(t[i])) {
        uint32_t op = mvsh::InstructionOp(t[i]);
        // A declaration has two operand tokens: what is declared, then the register with its write
        // mask. Both are kept, so a test can compare them as a pair.
        if (op == mvsh::kOpDcl) d.dcls.push_back({t[i + 1], t[i + 2]});
        else d.ops.push_back(op);
    }
    return d;
}

// Records shader objects, constant uploads and textures; forwards nothing.
class Constants : public mvtest::QuietStateManager {
public:
    // Calls in the order they arrive. "vsf 4+1" means vertex constants from register 4, one
    // register long; "tex 1" names only the stage and looks the same for a null texture.
    std::vector<std::string> log;
    HRESULT SetTexture(DWORD s, IDirect3DBaseTexture9*) override { return Add("tex " + std::to_string(s)); }
    HRESULT SetVertexShader(IDirect3DVertexShader9* s) override { return Add(s ? "vs" : "vs null"); }
    HRESULT SetVertexShaderConstantF(UINT r, const float*, UINT n) override {
        return Add("vsf " + std::to_string(r) + "+" + std::to_string(n));
    }
    HRESULT SetPixelShader(IDirect3DPixelShader9* s) override { return Add(s ? "ps" : "ps null"); }
    HRESULT SetPixelShaderConstantF(UINT r, const float*, UINT n) override {
        return Add("psf " + std::to_string(r) + "+" + std::to_string(n));
    }

private:
    // Reports success, so the effect carries on as if a device had taken the state.
    HRESULT Add(std::string s) {
        log.push_back(std::move(s));
        return D3D_OK;
    }
};

TEST_F(ShaderCompileTest, InputsOutputsConstantsAndSamplersGetTheirRegisters) {
    // The parameters differ in who reads them: gWorldViewProj only the vertex program, gTint both
    // programs, gUnused neither. The expected uploads and the IsParameterUsed checks follow from
    // that.
    const char* src = R"(
float4 gUnused;
float4x4 gWorldViewProj : WorldViewProjection;
float4 gTint;
texture gBaseTex;
texture gEnvTex;
sampler2D gBase = sampler_state { Texture = <gBaseTex>; };
samplerCUBE gEnv = sampler_state { Texture = <gEnvTex>; };
struct In { float3 pos : POSITION; float3 normal : NORMAL; float2 uv : TEXCOORD0; };
struct Out { float4 pos : POSITION; float2 uv : TEXCOORD0; float4 color : COLOR0; float3 dir : TEXCOORD3; };
Out VS(In i) { Out o; o.pos = mul(float4(i.pos, 1), gWorldViewProj); o.uv = i.uv; o.color = gTint; o.dir = i.normal; return o; }
float4 PS(float2 uv : TEXCOORD0, float4 c : COLOR0, float3 dir : TEXCOORD3) : COLOR
{ return tex2D(gBase, uv) * c + texCUBE(gEnv, dir) * gTint; }
technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
    ID3DXEffect* fx = Create(src);
    ASSERT_NE(fx, nullptr);
    D3DXPASS_DESC pd;
    ASSERT_EQ(fx->GetPassDesc(fx->GetPass("T", 0), &pd), D3D_OK);
    ASSERT_TRUE(pd.pVertexShaderFunction && pd.pPixelShaderFunction);
    // The first token of a program is its version, here 2.0 for both.
    EXPECT_EQ(pd.pVertexShaderFunction[0], mvsh::VertexVersion(2, 0));
    EXPECT_EQ(pd.pPixelShaderFunction[0], mvsh::PixelVersion(2, 0));
    using namespace mvsh;
    Decoded vs = Decode(pd.pVertexShaderFunction);
    // Registers v0 to v2 follow the order of the members in struct In.
    std::vector<std::pair<uint32_t, uint32_t>> vsDcl = {{DclUsage(kUsagePosition, 0), Dst(kRegInput, 0)},
                                                        {DclUsage(kUsageNormal, 0), Dst(kRegInput, 1)},
                                                        {DclUsage(kUsageTexCoord, 0), Dst(kRegInput, 2)}};
    EXPECT_EQ(vs.dcls, vsDcl) << "vertex inputs by semantic, in order";
    Decoded ps = Decode(pd.pPixelShaderFunction);
    // The write mask follows the width of the input: two components for uv, three for dir.
    // TEXCOORD3 becomes t3, so texture registers keep the number of their semantic and leave gaps.
    std::vector<std::pair<uint32_t, uint32_t>> psDcl = {{DclUsage(0, 0), Dst(kRegTexture, 0, kWriteX | kWriteY)},
                                                        {DclUsage(0, 0), Dst(kRegInput, 0, kWriteAll)},
                                                        {DclUsage(0, 0), Dst(kRegTexture, 3, kWriteX | kWriteY | kWriteZ)},
                                                        {DclSampler(kTexture2D), Dst(kRegSampler, 0)},
                                                        {DclSampler(kTextureCube), Dst(kRegSampler, 1)}};
    EXPECT_EQ(ps.dcls, psDcl) << "colours in v#, coordinates in t#, samplers in declaration order";

    // The parameters a pass uploads: registers in declaration order, only those read.
    Constants rec;
    // rec lives on this function's stack, so it has to be detached again before the function ends.
    fx->SetStateManager(&rec);
    // The counts checked further down then cover only what the effect does from here on.
    mvd3d9::ResetCallCounts(dev);
    // With nothing saved there is nothing to restore, so the log holds just what the pass sets.
    fx->Begin(nullptr, D3DXFX_DONOTSAVESTATE);
    fx->BeginPass(0);
    // The matrix fills vertex registers 0 to 3, which puts gTint in 4. The pixel program numbers
    // its constants separately and has gTint in 0. gUnused gets no register and no upload.
    std::vector<std::string> expected = {"vs", "ps", "vsf 0+4", "vsf 4+1", "psf 0+1", "tex 0", "tex 1"};
    EXPECT_EQ(rec.log, expected);
    rec.log.clear();
    D3DXVECTOR4 tint(1, 0, 0, 1);
    // One parameter feeds both programs, so a single change causes two uploads. The matrix did not
    // change and must not appear again.
    fx->SetVector("gTint", &tint);
    fx->CommitChanges();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"vsf 4+1", "psf 0+1"})) << "changed values only";
    // A sampler's texture set after BeginPass reaches its stage at the next commit.
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(dev->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
    rec.log.clear();
    // gEnv is the second sampler declared, so its texture belongs to stage 1, and stage 0 stays
    // untouched.
    fx->SetTexture("gEnvTex", t);
    fx->CommitChanges();
    EXPECT_EQ(rec.log, (std::vector<std::string>{"tex 1"}));
    // Clears the parameter before the test gives up its own reference to the texture.
    fx->SetTexture("gEnvTex", nullptr);
    t->Release();
    fx->EndPass();
    fx->End();
    for (auto call : {mvd3d9::Call::SetVertexShader, mvd3d9::Call::SetPixelShader, mvd3d9::Call::SetVertexShaderConstantF,
                      mvd3d9::Call::SetPixelShaderConstantF, mvd3d9::Call::SetTexture})
        EXPECT_EQ(mvd3d9::CallCount(dev, call), 0u) << "shader states reach the manager, not the device";
    // Detaches rec; the effect is still queried and released after this.
    fx->SetStateManager(nullptr);

    // A sampler counts as used when the program samples it, and so does the texture named in its
    // state.
    for (const char* name : {"gWorldViewProj", "gTint", "gBase", "gEnv", "gBaseTex", "gEnvTex"}) EXPECT_TRUE(fx->IsParameterUsed(name, "T")) << name;
    EXPECT_FALSE(fx->IsParameterUsed("gUnused", "T"));
    fx->Release();
}

TEST_F(ShaderCompileTest, IsParameterUsedCountsOnlyWhatTheProgramsRead) {
    // PS mentions three parameters but its result depends on gLive alone. The value of
    // gOverwritten is replaced before it is read, and the branch with gDeadBranch hangs on a
    // constant false. Mentioning a parameter in a function must not be enough to count as using
    // it.
    const char* src = R"(
float4 gLive;
float4 gDeadBranch;
float4 gOverwritten;
float4 gOtherTechnique;
static const bool kNever = false;
float4 PS() : COLOR
{
    float4 c = gOverwritten;
    c = gLive;
    if (kNever) c = gDeadBranch;
    return c;
}
float4 PS2() : COLOR { return gOtherTechnique; }
technique A { pass { PixelShader = compile ps_2_0 PS(); } }
technique B { pass { PixelShader = compile ps_2_0 PS2(); } }
)";
    ID3DXEffect* fx = Create(src);
    ASSERT_NE(fx, nullptr);
    const struct {
        const char* param;
        bool inA, inB;
    } cases[] = {{"gLive", true, false}, {"gDeadBranch", false, false}, {"gOverwritten", false, false},
                 {"gOtherTechnique", false, true}};
    // Both techniques are asked about each parameter, so use in one must not leak into the other.
    for (const auto& c : cases) {
        EXPECT_EQ(fx->IsParameterUsed(c.param, "A"), c.inA) << c.param;
        EXPECT_EQ(fx->IsParameterUsed(c.param, "B"), c.inB) << c.param;
    }
    fx->Release();
}

TEST_F(ShaderCompileTest, OutsideTheSubsetIsAnErrorWithFileAndLine) {
    auto fn = [](const std::string& body, const char* profile = "ps_2_0") {
        return "float4 gA; float4 gArr[4]; int gN = 2;\nfloat4 F(float2 uv : TEXCOORD0) : COLOR\n{\n" + body +
               "\n}\ntechnique T { pass P { PixelShader = compile " + profile + " F(); } }\n";
    };
    std::string many;
    for (int i = 0; i < 40; ++i) many += "c = c * gA + float4(uv, " + std::to_string(i) + ", 1); c = normalize(c.xyz).xyzz;\n";
    // Nesting deep enough to exhaust a stack.
    auto nested = [](const char* open, const char* close, const std::string& inner) {
        // Builds 5000 opening pieces, the inner text and 5000 closing pieces. The compiler has to
        // answer with an error rather than recurse that deep.
        std::string out;
        for (int i = 0; i < 5000; ++i) out += open;
        out += inner;
        for (int i = 0; i < 5000; ++i) out += close;
        return out;
    };
    // Thirteen values alive at once.
    std::string live, sum = "a0";
    // Together with the sum built below, which reads a0 to a12 in one expression, this keeps all
    // thirteen values needed until the return. ps_2_0 has twelve temporary registers, one too few.
    for (int i = 0; i < 13; ++i) live += "    float4 a" + std::to_string(i) + " = gA * " + std::to_string(i + 2) + " + uv.x;\n";
    for (int i = 1; i < 13; ++i) sum += " + a" + std::to_string(i);
    // The text before the colon gives file and line, with "memory" as the name for source passed
    // in directly. An error found while parsing names the offending line, while a profile limit
    // such as the 201 slots names the line of the compile statement. The huge literals are
    // expected to stop at the ends of the int range instead of wrapping to an index that looks
    // valid.
    const struct {
        std::string src;
        const char* expected;
    } cases[] = {
        {fn("    while (true) {}\n    return 0;"), "memory(4): error: 'while' is not supported"},
        {fn("    float4 c = 0;\n    for (int i = 0; i < gN; i++) c += gA;\n    return c;"),
         "memory(5): error: loop conditions must be known at compile time"},
        {fn("    return gArr[gN];"), "memory(4): error: indices must be known at compile time"},
        {fn("    return gArr[4];"), "memory(4): error: array index 4 out of range"},
        // Literals past the int range stay out of range.
        {fn("    return gArr[3e9];"), "memory(4): error: array index 2147483647 out of range"},
        {fn("    return gArr[-3e9];"), "memory(4): error: array index -2147483648 out of range"},
        {fn("    return gA[1e10];"), "memory(4): error: vector index 2147483647 out of range"},
        {fn("    return noise(gA);"), "memory(4): error: unknown function 'noise'"},
        {fn("    int k = 1;\n    return k << 2;"), "memory(5): error: bitwise operator '<<' is not supported"},
        {fn("    return undefinedName;"), "memory(4): error: undeclared identifier 'undefinedName'"},
        {fn("    float3 v = gA.xyq;\n    return 0;"), "memory(4): error: invalid swizzle 'xyq'"},
        {fn("    float4 v = float2(1, 2);\n    return v;"), "memory(4): error: cannot convert float2 to float4"},
        {fn("    gA.xx = 1;\n    return 0;"), "memory(4): error: the left side cannot be assigned to"},
        {fn("    return tex2Dlod(gA, float4(uv, 0, 0));"), "memory(4): error: 'tex2Dlod' needs a sampler"},
        {fn("    float4 c = gA;\n" + many + "    return c;"),
         "memory(47): error: shader 'F' (ps_2_0) needs 201 arithmetic instruction slots; the profile allows 64"},
        {fn("    return 0;", "ps_1_4"), "memory(6): error: profile 'ps_1_4' is not supported"},
        {fn("    return 0;", "ps_3_2"), "memory(6): error: profile 'ps_3_2' is not supported"},
        {fn(live + "    return " + sum + ";"), "error: shader 'F' (ps_2_0) needs more than 12 temporary registers"},
        {"float a = " + nested("(", ")", "1") + ";", "memory(1): error: constant nested too deeply"},
        {"float4 a[2] = " + nested("{", "}", "1") + ";", "memory(1): error: initializer nested too deeply"},
        {"#if " + nested("(", ")", "1") + "\n#endif\n", "memory(1): error: bad #if expression"},
        {fn("    return " + nested("(", ")", "gA") + ";"), "memory(4): error: expressions or statements nested too deeply"},
        {fn("    " + nested("{", "}", "") + "\n    return 0;"), "memory(4): error: expressions or statements nested too deeply"},
        {"\nfloat4 F(float4 p) : POSITION { return p; }\ntechnique T { pass { VertexShader = compile vs_2_0 F(); } }",
         "memory(2): error: input 'p' has no semantic"},
        {"float4 F(float4 p : POSITION) : TEXCOORD0 { return p; }\ntechnique T { pass { VertexShader = compile vs_2_0 F(); } }",
         "memory(1): error: vertex shader 'F' does not write a POSITION"},
        {"sampler2D s;\nfloat4 F(float4 p : POSITION) : POSITION\n{ return tex2D(s, p.xy); }\ntechnique T { pass { VertexShader = compile vs_2_0 F(); } }",
         "memory(3): error: 'tex2D' is not available to vs_2_0"},
        {"float G(float x) { return G(x); }\nfloat4 F() : COLOR { return G(1); }\ntechnique T { pass { PixelShader = compile ps_2_0 F(); } }",
         "memory(1): error: recursive call of 'G'"},
        {"float G(float x) { return x; }\nfloat G(float y) { return y; }\n", "memory(2): error: redefinition of 'G'"},
        {"struct Empty {\n};\nEmpty e;\n", "memory(2): error: struct 'Empty' has no members"},
        {"static float s = 1;\nfloat4 F() : COLOR\n{\n    s = 2;\n    return s;\n}\ntechnique T { pass { PixelShader = compile ps_2_0 F(); } }",
         "memory(4): error: the left side cannot be assigned to"},
    };
    for (const auto& c : cases) {
        std::string msg;
        // Giving Create a message string keeps it from treating the expected failure as a test
        // failure.
        ID3DXEffect* fx = Create(c.src, &msg);
        EXPECT_EQ(fx, nullptr) << c.src;
        if (fx) fx->Release();
        EXPECT_NE(msg.find(c.expected), std::string::npos) << c.src << "\n got: " << msg;
    }
    // The same code fits the larger profile.
    for (const std::string& body : {"    float4 c = gA;\n" + many + "    return c;", live + "    return " + sum + ";"}) {
        std::string msg;
        // ps_2_b has more instruction slots and temporary registers than ps_2_0, so the two bodies
        // refused above for their size must now compile. That shows the limits belong to the
        // profile and not to the language.
        ID3DXEffect* fx = Create(fn(body, "ps_2_b"), &msg);
        EXPECT_NE(fx, nullptr) << msg;
        if (fx) fx->Release();
    }
}

TEST_F(ShaderCompileTest, EndRestoresWhatThePassesChangedUnlessTold) {
    // The pass sets render states and AddressU directly. MinFilter comes from the sampler the
    // pixel shader reads, so the test covers states that reach the device by either way.
    const char* src = R"(
sampler2D gS = sampler_state { MinFilter = POINT; };
float4 PS(float2 uv : TEXCOORD0) : COLOR { return tex2D(gS, uv); }
technique T { pass { CullMode = CW; ZWriteEnable = FALSE; AddressU[0] = MIRROR; PixelShader = compile ps_2_0 PS(); } }
)";
    ID3DXEffect* fx = Create(src);
    ASSERT_NE(fx, nullptr);
    // The three flags say whether that kind of state is back at its old value after End. The full
    // flag turns off restoring for all three kinds, the other two for one kind each.
    const struct {
        DWORD flags;
        bool render, sampler, shader;
    } cases[] = {
        {0, true, true, true},
        {D3DXFX_DONOTSAVESTATE, false, false, false},
        {D3DXFX_DONOTSAVESHADERSTATE, true, true, false},
        {D3DXFX_DONOTSAVESAMPLERSTATE, true, false, true},
    };
    for (const auto& c : cases) {
        // The starting values are set again in each round, because a round that does not restore
        // leaves the pass's values on the device. They all differ from what the pass sets, so a
        // restored value can be told from a left one.
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        dev->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        dev->SetPixelShader(nullptr);
        // Begin decides from the flags what to save, so the starting values must be on the device
        // by now.
        fx->Begin(nullptr, c.flags);
        fx->BeginPass(0);
        DWORD v = 0;
        dev->GetRenderState(D3DRS_CULLMODE, &v);
        EXPECT_EQ(v, DWORD(D3DCULL_CW)) << "the pass's state is set";
        fx->EndPass();
        fx->End();
        dev->GetRenderState(D3DRS_CULLMODE, &v);
        EXPECT_EQ(v, DWORD(c.render ? D3DCULL_NONE : D3DCULL_CW)) << c.flags;
        dev->GetRenderState(D3DRS_ZWRITEENABLE, &v);
        EXPECT_EQ(v, DWORD(c.render ? TRUE : FALSE)) << c.flags;
        dev->GetSamplerState(0, D3DSAMP_ADDRESSU, &v);
        EXPECT_EQ(v, DWORD(c.sampler ? D3DTADDRESS_WRAP : D3DTADDRESS_MIRROR)) << c.flags;
        dev->GetSamplerState(0, D3DSAMP_MINFILTER, &v);
        EXPECT_EQ(v, DWORD(c.sampler ? D3DTEXF_LINEAR : D3DTEXF_POINT)) << "the shader's sampler too: " << c.flags;
        IDirect3DPixelShader9* ps = nullptr;
        dev->GetPixelShader(&ps);
        // No shader was set before Begin, so a null pointer means the old state is back.
        EXPECT_EQ(ps == nullptr, c.shader) << c.flags;
        // GetPixelShader adds a reference to the shader it returns, which has to be given back.
        if (ps) ps->Release();
    }
    dev->SetPixelShader(nullptr);
    fx->Release();
}

TEST_F(ShaderCompileTest, TypedefsAndInitializerArithmetic) {
    // (1 + 1) / 4 must come out as 0.5, so the division is not done in whole numbers. TINT is a
    // typedef of a typedef and has to resolve to a float4.
    const char* src = R"(
typedef float4 COLOUR;
typedef COLOUR TINT;
TINT gTint = {0.5 * 0.5, (1 + 1) / 4, 1 - 0.25, -(-1)};
float gScaled = 2 * 3 + 1;
COLOUR PS() : COLOR { COLOUR c = gTint; return c; }
technique T { pass { PixelShader = compile ps_2_0 PS(); } }
)";
    ID3DXEffect* fx = Create(src);
    ASSERT_NE(fx, nullptr);
    float v[4] = {};
    fx->GetFloatArray("gTint", v, 4);
    // Exact comparison works here because these values have exact float forms.
    EXPECT_EQ(v[0], 0.25f);
    EXPECT_EQ(v[1], 0.5f);
    EXPECT_EQ(v[2], 0.75f);
    EXPECT_EQ(v[3], 1.0f);
    float s = 0;
    fx->GetFloat("gScaled", &s);
    // 2 * 3 + 1 is 7; adding first would give 8.
    EXPECT_EQ(s, 7.0f) << "precedence of * over +";
    D3DXPARAMETER_DESC d;
    fx->GetParameterDesc("gTint", &d);
    // The description shows the type behind the typedefs, a vector of four columns.
    EXPECT_EQ(d.Class, D3DXPC_VECTOR);
    EXPECT_EQ(d.Columns, 4u);
    fx->Release();
    std::string msg;
    EXPECT_EQ(Create("float a = 1 / 0;", &msg), nullptr);
    EXPECT_NE(msg.find("memory(1): error: division by zero in a constant"), std::string::npos) << msg;
}

} // namespace

namespace {

TEST_F(ShaderCompileTest, StructParametersHoldRecordsElementByElement) {
    // A record is 3 + 1 + 4 = 8 floats. The initializer lists the members of both records one
    // after another. The colour is (1, 0, 0) * 0.5 + (0, 1, 0) * 0.25, or 128, 64, 0, and alpha is
    // direction.y of the second record, which is 1.
    const char* src = R"(
struct DirLight { float3 color; float intensity; float4 direction; };
DirLight gDirLight[2] = {{1, 0, 0}, 0.5, {0, 0, 1, 0}, {0, 1, 0}, 0.25, {0, 1, 0, 0}};
int gNumDirLights = 2;
float4 PS() : COLOR
{
    float3 c = 0;
    for (int i = 0; i < 2; i++) c += gDirLight[i].color * gDirLight[i].intensity;
    return float4(c, gDirLight[1].direction.y);
}
float4 PassVS(float3 p : POSITION) : POSITION { return float4(p, 1); }
technique T { pass { VertexShader = compile vs_2_0 PassVS(); PixelShader = compile ps_2_0 PS(); } }
)";
    ID3DXEffect* fx = Create(src);
    ASSERT_NE(fx, nullptr);
    D3DXHANDLE arr = fx->GetParameterByName(nullptr, "gDirLight");
    D3DXPARAMETER_DESC d;
    ASSERT_EQ(fx->GetParameterDesc(arr, &d), D3D_OK);
    EXPECT_EQ(d.Class, D3DXPC_STRUCT);
    EXPECT_EQ(d.Elements, 2u);
    EXPECT_EQ(d.StructMembers, 3u);
    // Two records of 32 bytes, with no padding between members or elements.
    EXPECT_EQ(d.Bytes, 64u);
    D3DXHANDLE e1 = fx->GetParameterElement(arr, 1);
    ASSERT_EQ(fx->GetParameterDesc(e1, &d), D3D_OK);
    EXPECT_EQ(d.Bytes, 32u) << "an element is one 8-float record";
    // The name is looked up inside element 1, so this is the intensity of the second record and
    // not of the first.
    D3DXHANDLE power = fx->GetParameterByName(e1, "intensity");
    ASSERT_NE(power, nullptr);
    // Looking a member up by position or by name must lead to the same handle.
    EXPECT_EQ(fx->GetParameter(e1, 1), power);
    float f = 0;
    ASSERT_EQ(fx->GetFloat(power, &f), D3D_OK);
    EXPECT_EQ(f, 0.25f) << "initializers fill members in order";
    ASSERT_EQ(fx->GetParameterDesc(power, &d), D3D_OK);
    EXPECT_EQ(d.Class, D3DXPC_SCALAR);
    EXPECT_STREQ(d.Name, "intensity");

    DrawQuad(fx);
    EXPECT_TRUE(Near(At(ReadBack(), 5, 5), Argb(255, 128, 64, 0), 1)) << std::hex << At(ReadBack(), 5, 5);

    // A record set whole through its element reaches the registers member by member.
    const float record[8] = {0, 0, 1, 1, 0, 0.5f, 0, 0};
    // The record means colour (0, 0, 1), intensity 1 and direction (0, 0.5, 0, 0). With the first
    // light unchanged the sum is (0.5, 0, 1) and alpha is 0.5, giving 128, 128, 0, 255.
    ASSERT_EQ(fx->SetValue(e1, record, sizeof record), D3D_OK);
    // Four bytes more than the record holds are refused, and the draw below still shows the values
    // set before.
    EXPECT_EQ(fx->SetValue(e1, record, sizeof record + 4), D3DERR_INVALIDCALL);
    DrawQuad(fx);
    EXPECT_TRUE(Near(At(ReadBack(), 5, 5), Argb(128, 128, 0, 255), 1)) << std::hex << At(ReadBack(), 5, 5);
    fx->Release();

    // The compiled form keeps the members.
    ID3DXEffectCompiler* compiler = nullptr;
    ASSERT_EQ(D3DXCreateEffectCompiler(src, UINT(strlen(src)), nullptr, nullptr, 0, &compiler, nullptr), D3D_OK);
    ID3DXBuffer* blob = nullptr;
    ASSERT_EQ(compiler->CompileEffect(0, &blob, nullptr), D3D_OK);
    compiler->Release();
    // The length is given explicitly because binary data can contain zero bytes, at which a plain
    // C string would end.
    std::string bytes(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
    blob->Release();
    // Create hands its bytes to the same call whether they are source or compiled form.
    fx = Create(bytes);
    ASSERT_NE(fx, nullptr);
    ASSERT_EQ(fx->GetFloat(fx->GetParameterByName(fx->GetParameterElement("gDirLight", 1), "intensity"), &f), D3D_OK);
    EXPECT_EQ(f, 0.25f);
    // The new effect starts from the initializers, not from the record set on the first one, so
    // the first colour is back.
    DrawQuad(fx);
    EXPECT_TRUE(Near(At(ReadBack(), 5, 5), Argb(255, 128, 64, 0), 1)) << std::hex << At(ReadBack(), 5, 5);
    fx->Release();
}

} // namespace

namespace {

// Position plus one float that the shader uses as an array index, declared to the device as a
// coordinate set of size one.
struct IndexedVertex {
    float x, y, z, index;
};

TEST_F(ShaderCompileTest, VertexShadersIndexParameterArraysByComputedValues) {
    // The matrix is picked by i and the tint by i + 1, so the test covers an index used directly
    // and one with an offset. Both arrays are read with a value known only when the vertex is
    // processed.
    const char* src = R"(
float4x3 gWorldArray[3] : WorldArray;
float4 gTints[3] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}};
struct Out { float4 pos : POSITION; float4 color : COLOR0; };
Out VS(float3 p : POSITION, float i : TEXCOORD0)
{
    Out o;
    o.pos = float4(mul(float4(p, 1), gWorldArray[i]), 1);
    o.color = gTints[i + 1];
    return o;
}
float4 PS(float4 c : COLOR0) : COLOR { return c; }
technique T { pass { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";
    ID3DXEffect* fx = Create(src);
    ASSERT_NE(fx, nullptr);
    // Element 1 moves the quad into the right half.
    D3DXMATRIX m[3];
    D3DXMatrixIdentity(&m[0]);
    D3DXMatrixTranslation(&m[1], 1, 0, 0);
    D3DXMatrixIdentity(&m[2]);
    float packed[3][12];
    // A float4x3 takes three registers, one per column, with the four rows as components. Value
    // m[r][c] therefore goes to c * 4 + r; the translation m[3][0] = 1 of element 1 lands in
    // packed[1][3].
    for (int e = 0; e < 3; ++e)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) packed[e][c * 4 + r] = m[e].m[r][c];
    // The raw bytes have to be in register layout already, which is why the matrices were repacked
    // above.
    ASSERT_EQ(fx->SetRawValue("gWorldArray", packed, 0, sizeof packed), D3D_OK);
    // The quad covers x from -1 to 0 and carries index 1 in each corner. Matrix 1 moves it to
    // 0..1; matrices 0 and 2 are identities and would leave it on the left.
    const IndexedVertex v[4] = {{-1, 1, 0.5f, 1}, {0, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {0, -1, 0.5f, 1}};
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    dev->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0));
    fx->Begin(nullptr, 0);
    fx->BeginPass(0);
    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(IndexedVertex)), D3D_OK);
    fx->EndPass();
    fx->End();
    auto px = ReadBack();
    EXPECT_EQ(At(px, 48, 32), Argb(255, 0, 0, 255)) << std::hex << At(px, 48, 32) << ": element 1's matrix, element 2's tint";
    // The left half must stay clear. Colour here would mean that another element's matrix was
    // used.
    EXPECT_EQ(At(px, 16, 32), 0xFF000000u);
    D3DXPASS_DESC pd;
    fx->GetPassDesc(fx->GetPass("T", 0), &pd);
    bool mova = false;
    // mova loads the address register, so finding it shows that the program indexes its constants
    // while running.
    for (size_t i = 1; pd.pVertexShaderFunction[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(pd.pVertexShaderFunction[i]))
        mova = mova || mvsh::InstructionOp(pd.pVertexShaderFunction[i]) == mvsh::kOpMova;
    EXPECT_TRUE(mova);
    fx->Release();
}

} // namespace

namespace {

TEST_F(ShaderCompileTest, ArrayRangesUploadOnlyTheirElements) {
    const char* src = R"(
float4 gFirst;
float4 gArr[4];
float4 PS() : COLOR { return gFirst + gArr[0] + gArr[1] + gArr[2] + gArr[3]; }
technique T { pass { PixelShader = compile ps_2_0 PS(); } }
)";
    // The array's own uploads are looked at: the sum stays in the program.
    ID3DXEffect* fx = Create(src, nullptr, D3DXSHADER_NO_PRESHADER);
    ASSERT_NE(fx, nullptr);
    Constants rec;
    fx->SetStateManager(&rec);
    // gFirst has register 0 and gArr registers 1 to 4. The end of a range is exclusive: 1 to 3
    // covers elements 1 and 2, in registers 2 and 3, logged as "psf 2+2". The range 2 to 2 is
    // empty and uploads nothing of the array.
    const struct {
        UINT start, end;
        std::vector<std::string> log;
    } cases[] = {
        {0, 4, {"ps", "psf 0+1", "psf 1+4"}},
        {1, 3, {"ps", "psf 0+1", "psf 2+2"}},
        {2, 2, {"ps", "psf 0+1"}},
    };
    for (const auto& c : cases) {
        // The range is set before Begin, and the following pass must upload only the part it
        // covers.
        ASSERT_EQ(fx->SetArrayRange("gArr", c.start, c.end), D3D_OK);
        rec.log.clear();
        fx->Begin(nullptr, D3DXFX_DONOTSAVESTATE);
        fx->BeginPass(0);
        fx->EndPass();
        fx->End();
        EXPECT_EQ(rec.log, c.log) << c.start << ".." << c.end;
    }
    // The array has four elements, so an end of 5 is refused; so is a range on gFirst, which is no
    // array.
    EXPECT_EQ(fx->SetArrayRange("gArr", 3, 5), D3DERR_INVALIDCALL);
    EXPECT_EQ(fx->SetArrayRange("gFirst", 0, 1), D3DERR_INVALIDCALL);
    // The recorder is a local object, so the effect must let go of it before this test ends.
    fx->SetStateManager(nullptr);
    fx->Release();
}

} // namespace

namespace {

TEST_F(ShaderCompileTest, TextureReadsOfEachKindSampleTheirTexel) {
    // Four different colours, so the result tells which texel was read. They are stored row by
    // row: 0 and 1 on top, 2 and 3 below.
    const uint32_t texels[4] = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
    IDirect3DTexture9* tex = MakeTexture(2, 2, D3DFMT_A8R8G8B8, texels, 8, 2);
    const char* globals = R"(
texture gTex;
sampler2D gS = sampler_state { Texture = <gTex>; MinFilter = POINT; MagFilter = POINT; MipFilter = NONE; };
)";
    // Coordinates of 0.25 and 0.75 are texel centres in a 2x2 texture. tex2Dproj divides by the
    // last component: 1.5 / 2 = 0.75 and 0.5 / 2 = 0.25, which is texel 1. The bias and the level
    // of detail are 0 and change nothing.
    const struct {
        const char* body;
        bool sm3;
        uint32_t expected;
    } cases[] = {
        {"return tex2D(gS, float2(0.25, 0.25));", false, texels[0]},
        {"return tex2D(gS, uv * 0 + float2(0.75, 0.25));", false, texels[1]},
        {"return tex2Dproj(gS, float4(1.5, 0.5, 0, 2));", false, texels[1]},
        {"return tex2Dbias(gS, float4(0.25, 0.75, 0, 0));", false, texels[2]},
        {"return tex2Dlod(gS, float4(0.75, 0.75, 0, 0));", true, texels[3]},
        {"float4 t = tex2D(gS, float2(0.75, 0.75)); return t.bgra;", true, 0xFFC0B0A0u},
    };
    for (const auto& c : cases) {
        // Shade cannot be used here, because gTex must be set between creating the effect and
        // drawing.
        std::string src = std::string(globals) + R"(
float4 PassVS(float3 p : POSITION, out float2 uv : TEXCOORD0) : POSITION { uv = 0; return float4(p, 1); }
float4 ShadePS(float2 uv : TEXCOORD0) : COLOR {
)" + c.body + "\n}\ntechnique T { pass P { VertexShader = compile " + (c.sm3 ? "vs_3_0" : "vs_2_0") +
                          " PassVS(); PixelShader = compile " + (c.sm3 ? "ps_3_0" : "ps_2_0") + " ShadePS(); } }\n";
        ID3DXEffect* fx = Create(src);
        ASSERT_NE(fx, nullptr);
        fx->SetTexture("gTex", tex);
        DrawQuad(fx);
        // Point filtering returns a texel unchanged, so the colours must match exactly.
        EXPECT_EQ(At(ReadBack(), 20, 20), c.expected) << c.body << " got " << std::hex << At(ReadBack(), 20, 20);
        fx->Release();
    }
    tex->Release();
}

} // namespace

namespace {

TEST_F(ShaderCompileTest, PixelPositionAndFaceReachThreeZeroPixelShaders) {
    const char* src = R"(
float4 PassVS(float3 p : POSITION) : POSITION { return float4(p, 1); }
float4 PS(float2 pos : VPOS, float face : VFACE) : COLOR { return float4(pos / 64, face > 0, 1); }
technique T { pass P { VertexShader = compile vs_3_0 PassVS(); PixelShader = compile ps_3_0 PS(); } }
)";
    ID3DXEffect* fx = Create(src);
    ASSERT_NE(fx, nullptr);
    DrawQuad(fx);
    // The pixel at (10, 20) gets its own position: 10 / 64 is about 40 of 255 and 20 / 64 about
    // 80. Blue is 255 because VFACE is positive for this quad.
    EXPECT_TRUE(Near(At(ReadBack(), 10, 20), Argb(255, 40, 80, 255), 1)) << std::hex << At(ReadBack(), 10, 20);
    fx->Release();
    std::string msg;
    EXPECT_EQ(Create("float4 PS(float2 pos : VPOS) : COLOR { return pos.xyxy; }\n"
                     "technique T { pass P { PixelShader = compile ps_2_0 PS(); } }",
                     &msg),
              nullptr);
    EXPECT_NE(msg.find("memory(1): error: semantic 'VPOS' is not a pixel input of ps_2_0"), std::string::npos) << msg;
    // Before 3_0 the pixel stage has only its colour and texture registers.
    EXPECT_EQ(Create("float4 PS(float2 t : TEXCOORD8) : COLOR { return t.xyxy; }\n"
                     "technique T { pass P { PixelShader = compile ps_2_a PS(); } }",
                     &msg),
              nullptr);
    // ps_2_a has eight texture coordinate registers, t0 to t7, so TEXCOORD8 has none to go to. The
    // message names the profile from the compile statement.
    EXPECT_NE(msg.find("memory(1): error: semantic 'TEXCOORD8' is not a pixel input of ps_2_a"), std::string::npos) << msg;
}

} // namespace
