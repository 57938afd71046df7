// Effect compiler and runtime: errors, parameters and annotations, pools,
// per-technique usage, state managers and the compiled form.
#include "../d3d9/d3d9_fixture.h"

#include "compat/d3dx9/d3dx9effect.h"

#include <map>
#include <string>

using namespace d3d9test;

namespace {

// Source shared by most of the tests here, so an edit shows up in several of them. It declares
// eleven parameters in an order that ParametersSemanticsAndAnnotationsReadBack looks up by index,
// and two techniques: Fallback_Static comes first and so is current by default, while Textured
// carries the states that PassStatesGoThroughTheStateManagerOnly lists call by call. RM_NORMAL is
// not defined in the text; it has to come from kMacros.
const char kFallbackLike[] = R"(
string Phase = "Opaque";
float4x3 gWorldMatrix : World;
shared float4x4 gViewProjectionMatrix : ViewProjection;
float4 gColor : Diffuse < string UIName = "Colour"; int Order = 3; float Scale = 0.5; > = {0.8, 0.4, 0.8, 1};
float gFogScale[3] = {1, 2, 3};
bool gFlag = true;
int gCount = -7;
float2x2 gRot = {1, 2, 3, 4};
texture gTex < string Filename = "x.tga"; >;
sampler2D gSampler = sampler_state { Texture = <gTex>; MinFilter = LINEAR; AddressU = CLAMP; };
float gRef = 128;
struct VsOut { float4 pos : POSITION; };
float4 Project(float3 p) { return mul(float4(mul(float4(p, 1), gWorldMatrix), 1), gViewProjectionMatrix); }
VsOut MainVS(float3 p : POSITION) { VsOut o; o.pos = Project(p); return o; }
float4 MainPS() : COLOR { return tex2D(gSampler, float2(0, 0)) * gColor; }
float4 PlainPS() : COLOR { return float4(0.8, 0.4, 0.8, 1); }

technique Fallback_Static < string VertexDecl = "position0 float3"; int RenderMode = RM_NORMAL; int TransformMode = 2; >
{
    pass Fallback_Static_Pass0 < int PassFlags = 4; >
    {
        VertexShader = compile vs_2_0 MainVS();
        PixelShader = compile ps_2_0 PlainPS();
        FogEnable = false;
        CullMode = CCW;
    }
}
technique Textured
{
    pass P0 { PixelShader = compile ps_2_0 MainPS(); AlphaRef = <gRef>; Sampler[0] = <gSampler>; FVF = 0x102; }
    pass P1 { ZWriteEnable = FALSE; SrcBlend = SRCALPHA; DestBlend = INVSRCALPHA; }
}
)";

// The pair of null pointers ends the list. Without RM_NORMAL the RenderMode annotation of
// kFallbackLike would name an unknown constant, and the value 1 is read back by the tests.
const D3DXMACRO kMacros[] = {{"RM_NORMAL", "1"}, {nullptr, nullptr}};

// Serves include files from memory and counts how many are open, so a test can tell whether the
// compiler closes what it opens, also when compilation fails.
class Includes : public ID3DXInclude {
public:
    // File name, exactly as written in the #include, to contents. Open hands out pointers into
    // these strings, so an entry must stay unchanged while it is open.
    std::map<std::string, std::string> files;
    // Successful opens less closes: zero once a compilation is over, positive if a close was
    // missed, negative if one came twice.
    int open = 0;
    // Gives out the map's own bytes without a copy or a terminating length rule: the size is
    // passed separately. An unknown name fails before the count is raised, so no Close is expected
    // for it.
    HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override {
        auto it = files.find(name);
        if (it == files.end()) return D3DERR_NOTFOUND;
        *data = it->second.data();
        *bytes = UINT(it->second.size());
        ++open;
        return S_OK;
    }
    // There is nothing to free, as the map owns the bytes; the pointer passed in is ignored.
    HRESULT Close(const void*) override {
        --open;
        return S_OK;
    }
};

// Records every call; forwards nothing.
class RecordingStates : public ID3DXEffectStateManager {
public:
    // One entry per call, in call order. Tests compare the entire vector, so order and repeated
    // calls count as well as values.
    std::vector<std::string> log;
    // Starts at one for the test that holds the object on its stack. Release merely counts and
    // does not delete, so a test can check that the effect gave back its reference by finding one
    // again.
    ULONG refs = 1;
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE, const D3DMATRIX*) override { return Add("transform"); }
    HRESULT SetMaterial(const D3DMATERIAL9*) override { return Add("material"); }
    HRESULT SetLight(DWORD, const D3DLIGHT9*) override { return Add("light"); }
    HRESULT LightEnable(DWORD, BOOL) override { return Add("lightenable"); }
    // State and value are written in decimal: setting D3DRS_ALPHAREF (24) to 128 logs "rs 24=128".
    HRESULT SetRenderState(D3DRENDERSTATETYPE s, DWORD v) override {
        return Add("rs " + std::to_string(s) + "=" + std::to_string(v));
    }
    // Logs whether a texture was given rather than its address, which would differ from run to
    // run.
    HRESULT SetTexture(DWORD s, IDirect3DBaseTexture9* t) override {
        return Add("tex " + std::to_string(s) + (t ? " set" : " null"));
    }
    HRESULT SetTextureStageState(DWORD s, D3DTEXTURESTAGESTATETYPE t, DWORD v) override { return Add("tss"); }
    // Stage, then sampler state, then value: D3DSAMP_MINFILTER (6) set to D3DTEXF_LINEAR (2) on
    // stage 0 logs "samp 0 6=2".
    HRESULT SetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD v) override {
        return Add("samp " + std::to_string(s) + " " + std::to_string(t) + "=" + std::to_string(v));
    }
    HRESULT SetNPatchMode(float) override { return Add("npatch"); }
    HRESULT SetFVF(DWORD f) override { return Add("fvf " + std::to_string(f)); }
    HRESULT SetVertexShader(IDirect3DVertexShader9*) override { return Add("vs"); }
    // Constant setters log their name alone, so the tests see that constants were uploaded but not
    // which registers or values.
    HRESULT SetVertexShaderConstantF(UINT, const float*, UINT) override { return Add("vsf"); }
    HRESULT SetVertexShaderConstantI(UINT, const int*, UINT) override { return Add("vsi"); }
    HRESULT SetVertexShaderConstantB(UINT, const BOOL*, UINT) override { return Add("vsb"); }
    HRESULT SetPixelShader(IDirect3DPixelShader9*) override { return Add("ps"); }
    HRESULT SetPixelShaderConstantF(UINT, const float*, UINT) override { return Add("psf"); }
    HRESULT SetPixelShaderConstantI(UINT, const int*, UINT) override { return Add("psi"); }
    HRESULT SetPixelShaderConstantB(UINT, const BOOL*, UINT) override { return Add("psb"); }

private:
    // Reports success so that the effect carries on with its remaining states as it would on a
    // device.
    HRESULT Add(std::string s) {
        log.push_back(std::move(s));
        return D3D_OK;
    }
};

// Takes over the caller's reference: the buffer must not be used afterwards. The text is read up
// to its terminating zero, so this suits messages and not compiled effects, which may hold zeros.
std::string Text(ID3DXBuffer* b) {
    if (!b) return {};
    std::string s(static_cast<const char*>(b->GetBufferPointer()));
    b->Release();
    return s;
}

class EffectTest : public DeviceTest {
protected:
    // Builds an effect that is expected to compile without even a warning. The length is passed
    // explicitly, so `src` may be source text or the bytes of a compiled effect. Failures are
    // recorded without stopping the test, and the result may then be null, which is why callers
    // assert on it. The caller releases the effect.
    ID3DXEffect* Create(const std::string& src, ID3DXEffectPool* pool = nullptr, ID3DXInclude* inc = nullptr) {
        ID3DXEffect* fx = nullptr;
        ID3DXBuffer* errors = nullptr;
        HRESULT hr = D3DXCreateEffect(dev, src.data(), UINT(src.size()), kMacros, inc, 0x9000, pool, &fx, &errors);
        std::string msg = Text(errors);
        EXPECT_EQ(hr, D3D_OK) << msg;
        EXPECT_EQ(msg, "");
        return fx;
    }
    // The counterpart of Create for source that must fail: checks that no effect comes out and
    // returns the messages for the caller to search.
    std::string Error(const std::string& src, ID3DXInclude* inc = nullptr) {
        ID3DXEffect* fx = nullptr;
        ID3DXBuffer* errors = nullptr;
        HRESULT hr = D3DXCreateEffect(dev, src.data(), UINT(src.size()), kMacros, inc, 0, nullptr, &fx, &errors);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_EQ(fx, nullptr);
        return Text(errors);
    }
};

TEST_F(EffectTest, CompileErrorsNameFileAndLine) {
    Includes inc;
    inc.files["common.fxh"] = "float a;\n\nfloat4 b = {1, 2};\n";
    // Includes itself, so only a limit on nesting ends it; several levels are open when the error
    // comes, and they must all be closed again.
    inc.files["loop.fxh"] = "#include \"loop.fxh\"\n";
    inc.files["body.fxh"] = "float4 F() : COLOR\n{\n    return undefinedThing;\n}\n";
    // Each expectation is the start of a message, with file, line and text; "memory" stands for
    // source passed as a string.
    const struct {
        const char* src;
        const char* expected;
    } cases[] = {
        {"float a;\nfloaty b;\n", "memory(2): error: unknown type 'floaty'"},
        {"#include \"common.fxh\"\n", "common.fxh(3): error: initializer of 'b' has 2 values, 4 expected"},
        {"\n#include \"missing.fxh\"\n", "memory(2): error: cannot open include file \"missing.fxh\""},
        {"#include \"loop.fxh\"\n", "loop.fxh(1): error: #include nested too deeply"},
        {"#ifdef X\nfloat a;\n", "memory(1): error: #if without #endif"},
        {"#endif\n", "memory(1): error: #endif without #if"},
        {"#if 1 +\n#endif\n", "memory(1): error: bad #if expression"},
        {"#error stop here\n", "memory(1): error: #error stop here"},
        {"technique T { pass P {\n Blending = TRUE; } }", "memory(2): error: unknown state 'Blending'"},
        {"technique T { pass P {\n CullMode = SIDEWAYS; } }", "memory(2): error: 'SIDEWAYS' is not a value of state 'CullMode'"},
        {"technique T { pass P { VertexShader = compile vs_2_0 Nope(); } }", "memory(1): error: unknown function 'Nope'"},
        {"float4 F() { return 0; }\ntechnique T { pass P { PixelShader = compile vs_2_0 F(); } }",
         "memory(2): error: 'vs_2_0' is not a pixel shader profile"},
        {"float a;\nfloat a;\n", "memory(2): error: redefinition of 'a'"},
        {"float a\n", "memory(1): error: expected ';' but found end of file"},
        {"float4 F() {\n return 0;\n", "memory(1): error: unterminated function 'F'"},
        {"string s = \"open\n", "memory(1): error: unterminated string"},
        {"float a = UNDEFINED_NAME;", "memory(1): error: 'UNDEFINED_NAME' is not a constant"},
        {"float a[0];", "memory(1): error: array size must be a whole number from 1 to 65536"},
        {"#include \"body.fxh\"\ntechnique T { pass { PixelShader = compile ps_2_0 F(); } }",
         "body.fxh(3): error: undeclared identifier 'undefinedThing'"},
    };
    // One include handler serves all the cases, so a file left open by one would also upset the
    // count of those after it. The expected text is searched for within the messages, which may
    // hold more.
    for (const auto& c : cases) {
        std::string msg = Error(c.src, &inc);
        EXPECT_NE(msg.find(c.expected), std::string::npos) << c.src << "\n got: " << msg;
        EXPECT_EQ(inc.open, 0) << "every opened include is closed";
    }
}

TEST_F(EffectTest, PreprocessorMacrosConditionsAndIncludes) {
    Includes inc;
    // PICK drops its first argument, so PICK(1, 9) gives 9; a mix-up of the arguments would read
    // back as 1.
    inc.files["defs.fxh"] = "#define SCALE 2.5\n#define PICK(a, b) b\nfloat gFromInclude = PICK(1, 9);\n";
    // The first branch holds, so gA is 2.5 and the later #elif 1 must be skipped although its own
    // condition is true; the #error in the #else would fail the compilation if reached. RM_NORMAL
    // is defined, so gB is the int -1. The comment over two lines and the backslash before the
    // line end must both vanish before gC is parsed.
    const char* src = R"(#include "defs.fxh"
#if defined(RM_NORMAL) && RM_NORMAL == 1 && !defined(NOT_SET)
float gA = SCALE;
#elif 1
float gA = 0;
#else
#error never
#endif
#ifndef RM_NORMAL
float gB;
#else
int gB = -RM_NORMAL;
#endif
/* multi-line
   comment */ float gC = \
  3;
)";
    ID3DXEffect* fx = Create(src, nullptr, &inc);
    ASSERT_NE(fx, nullptr);
    float f = 0;
    INT i = 0;
    EXPECT_EQ(fx->GetFloat("gA", &f), D3D_OK);
    EXPECT_EQ(f, 2.5f);
    EXPECT_EQ(fx->GetInt("gB", &i), D3D_OK);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(fx->GetFloat("gFromInclude", &f), D3D_OK);
    EXPECT_EQ(f, 9.0f);
    EXPECT_EQ(fx->GetFloat("gC", &f), D3D_OK);
    EXPECT_EQ(f, 3.0f);
    D3DXEFFECT_DESC d;
    fx->GetDesc(&d);
    // gFromInclude, gA, gB and gC: declarations in skipped branches leave no parameters behind.
    EXPECT_EQ(d.Parameters, 4u);
    fx->Release();
}

TEST_F(EffectTest, ParametersSemanticsAndAnnotationsReadBack) {
    ID3DXEffect* fx = Create(kFallbackLike);
    ASSERT_NE(fx, nullptr);
    D3DXEFFECT_DESC ed;
    ASSERT_EQ(fx->GetDesc(&ed), D3D_OK);
    EXPECT_EQ(ed.Techniques, 2u);
    // In declaration order, as the loop uses the position here as the parameter index. Sizes are
    // those of the stored value: the float4x3 takes 4 * 3 * 4 = 48 bytes, the float array 3 * 4 =
    // 12, and strings, textures and samplers one pointer. An element count of 0 marks a parameter
    // that is not an array.
    const struct {
        const char* name;
        const char* semantic;
        D3DXPARAMETER_CLASS cls;
        D3DXPARAMETER_TYPE type;
        UINT rows, cols, elements, annotations, flags, bytes;
    } expect[] = {
        {"Phase", nullptr, D3DXPC_OBJECT, D3DXPT_STRING, 1, 1, 0, 0, 0, sizeof(void*)},
        {"gWorldMatrix", "World", D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 3, 0, 0, 0, 48},
        {"gViewProjectionMatrix", "ViewProjection", D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 4, 4, 0, 0,
         D3DX_PARAMETER_SHARED, 64},
        {"gColor", "Diffuse", D3DXPC_VECTOR, D3DXPT_FLOAT, 1, 4, 0, 3, 0, 16},
        {"gFogScale", nullptr, D3DXPC_SCALAR, D3DXPT_FLOAT, 1, 1, 3, 0, 0, 12},
        {"gFlag", nullptr, D3DXPC_SCALAR, D3DXPT_BOOL, 1, 1, 0, 0, 0, 4},
        {"gCount", nullptr, D3DXPC_SCALAR, D3DXPT_INT, 1, 1, 0, 0, 0, 4},
        {"gRot", nullptr, D3DXPC_MATRIX_COLUMNS, D3DXPT_FLOAT, 2, 2, 0, 0, 0, 16},
        {"gTex", nullptr, D3DXPC_OBJECT, D3DXPT_TEXTURE, 1, 1, 0, 1, 0, sizeof(void*)},
        {"gSampler", nullptr, D3DXPC_OBJECT, D3DXPT_SAMPLER2D, 1, 1, 0, 0, 0, sizeof(void*)},
    };
    // The extra one is gRef, declared last and left out of the table.
    ASSERT_EQ(ed.Parameters, std::size(expect) + 1);
    for (UINT i = 0; i < std::size(expect); ++i) {
        const auto& e = expect[i];
        D3DXHANDLE h = fx->GetParameter(nullptr, i);
        // Lookups by index, by name and by semantic must return the same handle, not merely
        // equivalent ones.
        EXPECT_EQ(fx->GetParameterByName(nullptr, e.name), h);
        D3DXPARAMETER_DESC d;
        ASSERT_EQ(fx->GetParameterDesc(h, &d), D3D_OK);
        EXPECT_STREQ(d.Name, e.name);
        if (e.semantic) {
            EXPECT_STREQ(d.Semantic, e.semantic);
            EXPECT_EQ(fx->GetParameterBySemantic(nullptr, e.semantic), h);
        } else {
            EXPECT_EQ(d.Semantic, nullptr) << e.name;
        }
        EXPECT_EQ(d.Class, e.cls) << e.name;
        EXPECT_EQ(d.Type, e.type) << e.name;
        EXPECT_EQ(d.Rows, e.rows) << e.name;
        EXPECT_EQ(d.Columns, e.cols) << e.name;
        EXPECT_EQ(d.Elements, e.elements) << e.name;
        EXPECT_EQ(d.Annotations, e.annotations) << e.name;
        EXPECT_EQ(d.Flags, e.flags) << e.name;
        EXPECT_EQ(d.Bytes, e.bytes) << e.name;
    }
    EXPECT_EQ(fx->GetParameterBySemantic(nullptr, "world"), fx->GetParameterByName(nullptr, "gWorldMatrix"))
        << "semantics match without regard to case";
    EXPECT_EQ(fx->GetParameterByName(nullptr, "Nope"), nullptr);

    const char* s = nullptr;
    ASSERT_EQ(fx->GetString("Phase", &s), D3D_OK);
    EXPECT_STREQ(s, "Opaque");
    float color[4];
    ASSERT_EQ(fx->GetFloatArray("gColor", color, 4), D3D_OK);
    EXPECT_EQ(color[1], 0.4f);
    // One float more than the vector holds: the call is refused rather than partly filled.
    EXPECT_EQ(fx->GetFloatArray("gColor", color, 5), D3DERR_INVALIDCALL);
    float fog[3];
    ASSERT_EQ(fx->GetFloatArray("gFogScale", fog, 3), D3D_OK);
    EXPECT_EQ(fog[2], 3.0f);
    float el = 0;
    // An element has a handle of its own and reads like a scalar. Indices run from 0 to 2 here, so
    // index 3 below gives null.
    ASSERT_EQ(fx->GetFloat(fx->GetParameterElement("gFogScale", 1), &el), D3D_OK);
    EXPECT_EQ(el, 2.0f);
    EXPECT_EQ(fx->GetParameterElement("gFogScale", 3), nullptr);
    BOOL b = FALSE;
    fx->GetBool("gFlag", &b);
    EXPECT_TRUE(b);
    INT n = 0;
    fx->GetInt("gCount", &n);
    EXPECT_EQ(n, -7);
    D3DXMATRIX rot;
    ASSERT_EQ(fx->GetMatrix("gRot", &rot), D3D_OK);
    EXPECT_EQ(rot.m[0][1], 2.0f) << "initializers are row by row";
    EXPECT_EQ(rot.m[1][0], 3.0f);
    float raw[4];
    // The initializer {1, 2, 3, 4} has the rows (1, 2) and (3, 4). GetMatrix returns it that way,
    // but the raw value is stored by columns, as 1, 3, 2, 4, so its second float is 3.
    ASSERT_EQ(fx->GetValue("gRot", raw, sizeof raw), D3D_OK);
    EXPECT_EQ(raw[1], 3.0f) << "stored one column a register";

    // Annotations of parameters, techniques and passes.
    D3DXHANDLE a = fx->GetAnnotationByName("gColor", "UIName");
    ASSERT_NE(a, nullptr);
    // Receives pointers to strings that are not freed here; they are all read before the effect is
    // released at the end.
    const char* text = nullptr;
    ASSERT_EQ(fx->GetValue(a, &text, D3DX_DEFAULT), D3D_OK);
    EXPECT_STREQ(text, "Colour");
    INT order = 0;
    // A parameter's name can stand in for its handle, as it does throughout these tests.
    fx->GetValue(fx->GetAnnotationByName("gColor", "Order"), &order, 4);
    EXPECT_EQ(order, 3);
    float scale = 0;
    // Annotations are numbered in the order written: UIName 0, Order 1, Scale 2.
    fx->GetFloat(fx->GetAnnotation("gColor", 2), &scale);
    EXPECT_EQ(scale, 0.5f);
    fx->GetString(fx->GetAnnotationByName("gTex", "Filename"), &text);
    EXPECT_STREQ(text, "x.tga");
    D3DXHANDLE t = fx->GetTechnique(0);
    D3DXTECHNIQUE_DESC td;
    ASSERT_EQ(fx->GetTechniqueDesc(t, &td), D3D_OK);
    EXPECT_STREQ(td.Name, "Fallback_Static");
    EXPECT_EQ(td.Passes, 1u);
    EXPECT_EQ(td.Annotations, 3u);
    fx->GetString(fx->GetAnnotationByName(t, "VertexDecl"), &text);
    EXPECT_STREQ(text, "position0 float3");
    INT mode = 0;
    fx->GetValue(fx->GetAnnotationByName(t, "RenderMode"), &mode, D3DX_DEFAULT);
    EXPECT_EQ(mode, 1) << "macros from the list";
    EXPECT_EQ(fx->GetAnnotationByName(t, "Missing"), nullptr);
    D3DXPASS_DESC pd;
    ASSERT_EQ(fx->GetPassDesc(fx->GetPass(t, 0), &pd), D3D_OK);
    EXPECT_STREQ(pd.Name, "Fallback_Static_Pass0");
    EXPECT_NE(pd.pVertexShaderFunction, nullptr);
    fx->GetValue(fx->GetAnnotationByName(fx->GetPass(t, 0), "PassFlags"), &mode, 4);
    EXPECT_EQ(mode, 4);
    // P1 of Textured sets render states alone, so neither shader has a function to report.
    ASSERT_EQ(fx->GetPassDesc(fx->GetPass("Textured", 1), &pd), D3D_OK);
    EXPECT_EQ(pd.pVertexShaderFunction, nullptr) << "fixed-function pass";
    // Fallback_Static has one pass, so index 1 is past the end.
    EXPECT_EQ(fx->GetPass(t, 1), nullptr);
    fx->Release();
}

TEST_F(EffectTest, MatrixSettersKeepTheRegisterLayout) {
    ID3DXEffect* fx = Create(kFallbackLike);
    ASSERT_NE(fx, nullptr);
    D3DXMATRIX m;
    // Each element spells its row and column, such as 23 for row 2, column 3, so a misplaced value
    // shows where it came from.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m.m[r][c] = float(r * 10 + c);
    // The float4x3 fills three registers of four floats, one for each column. After SetMatrix,
    // regs[1] is row 1 of column 0, which is 10, and regs[4] opens the second register with row 0
    // of column 1, which is 1.
    float regs[12];
    ASSERT_EQ(fx->SetMatrix("gWorldMatrix", &m), D3D_OK);
    fx->GetValue("gWorldMatrix", regs, sizeof regs);
    EXPECT_EQ(regs[1], 10.0f) << "register 0 is column 0";
    EXPECT_EQ(regs[4], 1.0f);
    // Now the registers take rows of `m`: regs[1] is m[0][1] = 1, and regs[11], the last float of
    // the third register, is m[2][3] = 23. Row 3 of `m` does not fit and is dropped.
    ASSERT_EQ(fx->SetMatrixTranspose("gWorldMatrix", &m), D3D_OK);
    fx->GetValue("gWorldMatrix", regs, sizeof regs);
    EXPECT_EQ(regs[1], 1.0f) << "transposed: register 0 is row 0";
    EXPECT_EQ(regs[11], 23.0f);
    const float packed[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Raw values go in as registers, with no transposition. Reading back as a matrix therefore
    // puts the fourth float at row 3 of column 0, and the ninth, which opens the third register,
    // at row 0 of column 2.
    ASSERT_EQ(fx->SetRawValue("gWorldMatrix", packed, 0, 48), D3D_OK);
    D3DXMATRIX back;
    fx->GetMatrix("gWorldMatrix", &back);
    EXPECT_EQ(back.m[3][0], 4.0f);
    EXPECT_EQ(back.m[0][2], 9.0f);
    // Offset 4 plus 48 bytes ends at 52, past the 48 of the value. The next two calls test a size
    // that is too large for a write and one that is too small for a read.
    EXPECT_EQ(fx->SetRawValue("gWorldMatrix", packed, 4, 48), D3DERR_INVALIDCALL);
    EXPECT_EQ(fx->SetValue("gWorldMatrix", packed, 52), D3DERR_INVALIDCALL);
    EXPECT_EQ(fx->GetValue("gWorldMatrix", regs, 44), D3DERR_INVALIDCALL);
    // A float4 is a vector, so the matrix setter refuses it even though it could hold one row.
    EXPECT_EQ(fx->SetMatrix("gColor", &m), D3DERR_INVALIDCALL);
    D3DXVECTOR4 v(1, 2, 3, 4), out;
    ASSERT_EQ(fx->SetVector("gColor", &v), D3D_OK);
    fx->GetVector("gColor", &out);
    EXPECT_EQ(out.w, 4.0f);
    fx->Release();
}

TEST_F(EffectTest, SharedParametersLiveOncePerPool) {
    ID3DXEffectPool* pool = nullptr;
    ASSERT_EQ(D3DXCreateEffectPool(&pool), D3D_OK);
    // `a` and `b` share the pool; `alone` is built from the same source as `a` without one, to
    // show that the `shared` keyword does nothing by itself.
    ID3DXEffect* a = Create(kFallbackLike, pool);
    ID3DXEffect* b = Create("shared float4x4 gViewProjectionMatrix : ViewProjection; float4x3 gWorldMatrix;", pool);
    ID3DXEffect* alone = Create(kFallbackLike);
    ASSERT_TRUE(a && b && alone);
    D3DXMATRIX m;
    // Counts 1 to 16 row by row, so row 2, column 3 holds 12.
    for (int i = 0; i < 16; ++i) m.m[i / 4][i % 4] = float(i + 1);
    ASSERT_EQ(a->SetMatrix("gViewProjectionMatrix", &m), D3D_OK);
    a->SetMatrix("gWorldMatrix", &m);
    D3DXMATRIX got;
    b->GetMatrix("gViewProjectionMatrix", &got);
    EXPECT_EQ(got.m[2][3], 12.0f);
    b->GetMatrix("gWorldMatrix", &got);
    EXPECT_EQ(got.m[2][2], 0.0f) << "unshared parameters stay apart";
    alone->GetMatrix("gViewProjectionMatrix", &got);
    EXPECT_EQ(got.m[2][3], 0.0f) << "no pool, no sharing";
    // Released before the next read on purpose: the shared value must belong to the pool or its
    // remaining users and not to the effect that wrote it.
    a->Release();
    b->GetMatrix("gViewProjectionMatrix", &got);
    EXPECT_EQ(got.m[2][3], 12.0f) << "outlives the effect that set it";

    // Same name as the pool's matrix but a float4. `b` is still alive here, so the pool still has
    // a float4x4 to compare it with.
    std::string bad = "shared float4 gViewProjectionMatrix;";
    ID3DXEffect* fx = nullptr;
    ID3DXBuffer* errors = nullptr;
    EXPECT_TRUE(FAILED(D3DXCreateEffect(dev, bad.data(), UINT(bad.size()), nullptr, nullptr, 0, pool, &fx, &errors)));
    EXPECT_NE(Text(errors).find("shared parameter 'gViewProjectionMatrix' differs"), std::string::npos);
    b->Release();
    alone->Release();
    // Zero only if the effects, including the one that failed to compile, gave back their
    // references to the pool, so this must come after their release.
    EXPECT_EQ(pool->Release(), 0u);
}

TEST_F(EffectTest, IsParameterUsedFollowsEachTechnique) {
    ID3DXEffect* fx = Create(kFallbackLike);
    ASSERT_NE(fx, nullptr);
    D3DXHANDLE fallback = fx->GetTechniqueByName("Fallback_Static"), textured = fx->GetTechniqueByName("Textured");
    // Use is traced through code and states, not through mere declaration: gFogScale and Phase are
    // declared but reach no technique. gColor is false for Fallback_Static because PlainPS returns
    // literal numbers.
    const struct {
        const char* param;
        bool inFallback, inTextured;
    } cases[] = {
        {"gWorldMatrix", true, false},           // through a called function
        {"gViewProjectionMatrix", true, false},
        {"gColor", false, true},
        {"gSampler", false, true},
        {"gTex", false, true},                    // through the sampler's states
        {"gRef", false, true},                    // a state's value
        {"gFogScale", false, false},
        {"Phase", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fx->IsParameterUsed(c.param, fallback), c.inFallback) << c.param;
        EXPECT_EQ(fx->IsParameterUsed(c.param, textured), c.inTextured) << c.param;
        // No technique has been set, so the current one is the first, Fallback_Static. This call
        // also passes a real handle where the two before it pass a name.
        EXPECT_EQ(fx->IsParameterUsed(fx->GetParameterByName(nullptr, c.param), nullptr), c.inFallback)
            << "null technique: the current one";
    }
    fx->Release();
}

TEST_F(EffectTest, PassStatesGoThroughTheStateManagerOnly) {
    ID3DXEffect* fx = Create(kFallbackLike);
    ASSERT_NE(fx, nullptr);
    // Must outlive the effect's hold on it, as it lives on the stack; its count is checked at the
    // end.
    RecordingStates rec;
    ASSERT_EQ(fx->SetStateManager(&rec), D3D_OK);
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    fx->SetTexture("gTex", tex);
    ASSERT_EQ(fx->SetTechnique("Textured"), D3D_OK);
    // Comes after the effect and texture are created, so the counts cover the passes alone.
    mvd3d9::ResetCallCounts(dev);
    UINT passes = 0;
    // The flags keep Begin and End from saving and restoring state, which could otherwise add
    // calls of their own.
    ASSERT_EQ(fx->Begin(&passes, D3DXFX_DONOTSAVESTATE | D3DXFX_DONOTSAVESHADERSTATE), D3D_OK);
    EXPECT_EQ(passes, 2u);
    ASSERT_EQ(fx->BeginPass(0), D3D_OK);
    // The pixel shader's sampler is bound by the pass itself; its colour goes to a constant register.
    std::vector<std::string> first = {"ps", "rs 24=128", "tex 0 set", "samp 0 6=2", "samp 0 1=3", "fvf 258", "psf"};
    // The render state is AlphaRef from gRef; the sampler states are MinFilter LINEAR (6=2) and
    // AddressU CLAMP (1=3); FVF 0x102 is 258 in decimal. The shader comes first and the constants
    // last.
    EXPECT_EQ(rec.log, first);
    rec.log.clear();
    EXPECT_EQ(fx->CommitChanges(), D3D_OK);
    EXPECT_TRUE(rec.log.empty()) << "nothing changed";
    // One parameter changed, so CommitChanges must send the one state that depends on it and not
    // the whole pass again.
    fx->SetFloat("gRef", 64);
    fx->CommitChanges();
    EXPECT_EQ(rec.log, std::vector<std::string>{"rs 24=64"});
    EXPECT_EQ(fx->BeginPass(1), D3DERR_INVALIDCALL) << "a pass is open";
    fx->EndPass();
    // Cleared after EndPass so that the next comparison sees what BeginPass(1) sends and nothing
    // earlier.
    rec.log.clear();
    fx->BeginPass(1);
    std::vector<std::string> second = {"rs 14=0", "rs 19=5", "rs 20=6"};
    // ZWRITEENABLE (14) off, SRCBLEND (19) to SRCALPHA (5) and DESTBLEND (20) to INVSRCALPHA (6),
    // in the order the pass lists them.
    EXPECT_EQ(rec.log, second);
    fx->EndPass();
    fx->End();
    for (auto call : {mvd3d9::Call::SetRenderState, mvd3d9::Call::SetTexture, mvd3d9::Call::SetSamplerState,
                      mvd3d9::Call::SetFVF, mvd3d9::Call::SetPixelShader})
        EXPECT_EQ(mvd3d9::CallCount(dev, call), 0u) << "nothing reaches the device directly";

    // Without a manager the effect's own one forwards to the device.
    fx->SetStateManager(nullptr);
    // The pass count is optional, so null is accepted.
    fx->Begin(nullptr, 0);
    fx->BeginPass(1);
    // The count was zero until now, so these are the three states of P1. It is read before End,
    // where restoring saved state could set more.
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::SetRenderState), 3u);
    DWORD v = 0;
    dev->GetRenderState(D3DRS_SRCBLEND, &v);
    EXPECT_EQ(v, DWORD(D3DBLEND_SRCALPHA));
    fx->EndPass();
    fx->End();
    EXPECT_EQ(fx->BeginPass(0), D3DERR_INVALIDCALL) << "outside Begin";
    fx->Release();
    EXPECT_EQ(rec.refs, 1u) << "the manager is released";
    // The test's own reference must be the last one, so this has to follow the effect's release.
    EXPECT_EQ(tex->Release(), 0u) << "the effect released the texture";
}

TEST_F(EffectTest, CompiledFormRoundTripsAndDamageIsRefused) {
    ID3DXEffectCompiler* compiler = nullptr;
    ID3DXBuffer* msgs = nullptr;
    ASSERT_EQ(D3DXCreateEffectCompiler(kFallbackLike, UINT(sizeof kFallbackLike - 1), kMacros, nullptr, 0x1105,
                                       &compiler, &msgs),
              D3D_OK);
    EXPECT_EQ(msgs, nullptr);
    ID3DXBuffer* blob = nullptr;
    ASSERT_EQ(compiler->CompileEffect(0x1105, &blob, &msgs), D3D_OK);
    EXPECT_EQ(msgs, nullptr);
    // The compiler goes before the blob is used: the compiled bytes must stand on their own.
    compiler->Release();
    // The length is given because compiled data can contain zero bytes, where a plain C string
    // would stop.
    std::string bytes(static_cast<const char*>(blob->GetBufferPointer()), blob->GetBufferSize());
    blob->Release();

    // The same creation call takes both forms, so this effect and the one from source can be
    // compared query by query.
    ID3DXEffect* fx = Create(bytes);
    ID3DXEffect* src = Create(kFallbackLike);
    ASSERT_TRUE(fx && src);
    D3DXEFFECT_DESC a, b;
    fx->GetDesc(&a);
    src->GetDesc(&b);
    EXPECT_EQ(a.Parameters, b.Parameters);
    EXPECT_EQ(a.Techniques, b.Techniques);
    for (UINT i = 0; i < a.Parameters; ++i) {
        D3DXPARAMETER_DESC da, db;
        fx->GetParameterDesc(fx->GetParameter(nullptr, i), &da);
        src->GetParameterDesc(src->GetParameter(nullptr, i), &db);
        EXPECT_STREQ(da.Name, db.Name);
        EXPECT_EQ(da.Bytes, db.Bytes);
        EXPECT_EQ(da.Flags, db.Flags);
        EXPECT_EQ(da.Annotations, db.Annotations);
        // Usage has to survive in the compiled form too, including the indirect kind, such as gTex
        // through its sampler.
        for (D3DXHANDLE t : {"Fallback_Static", "Textured"})
            EXPECT_EQ(fx->IsParameterUsed(fx->GetParameter(nullptr, i), t),
                      src->IsParameterUsed(src->GetParameter(nullptr, i), t));
    }
    float color[4];
    fx->GetFloatArray("gColor", color, 4);
    EXPECT_EQ(color[2], 0.8f);
    const char* text = nullptr;
    fx->GetString(fx->GetAnnotationByName("Fallback_Static", "VertexDecl"), &text);
    EXPECT_STREQ(text, "position0 float3");
    RecordingStates ra, rb;
    fx->SetStateManager(&ra);
    src->SetStateManager(&rb);
    // Both effects go through the same calls with separate recorders. Equal logs mean equal states
    // in equal order, without spelling out the list again.
    for (ID3DXEffect* e : {fx, src}) {
        e->SetTechnique("Textured");
        e->Begin(nullptr, 0);
        e->BeginPass(0);
        e->EndPass();
        e->End();
    }
    EXPECT_EQ(ra.log, rb.log);
    fx->Release();
    src->Release();

    // Every truncation, an older or a newer version and a count running past the end are refused.
    auto refused = [&](const std::string& b) {
        ID3DXEffect* e = nullptr;
        ID3DXBuffer* err = nullptr;
        HRESULT hr = D3DXCreateEffect(dev, b.data(), UINT(b.size()), nullptr, nullptr, 0, nullptr, &e, &err);
        Text(err);
        if (e) e->Release();
        // Other failures do not count: damaged data must be recognised as such and not, say, be
        // reported as a syntax error in source text.
        return hr == D3DXERR_INVALIDDATA;
    };
    // Cuts at each length from 4 up to one byte short of the whole, so an end of data in the
    // middle of any field is met.
    for (size_t n = 4; n < bytes.size(); ++n) ASSERT_TRUE(refused(bytes.substr(0, n))) << n;
    for (char version : {char(2), char(4)}) {
        std::string other = bytes;
        // The byte at offset 4 belongs to the version; the values tried lie on either side of the
        // accepted one.
        other[4] = version;
        EXPECT_TRUE(refused(other)) << int(version);
    }
    std::string huge = bytes;
    // Sets the 32-bit count at offset 8 to 4294967295 in either byte order, far more entries than
    // the data could hold.
    huge[8] = huge[9] = huge[10] = huge[11] = char(0xFF);
    EXPECT_TRUE(refused(huge));
}

// A value holding a default-pool texture would keep the device from being
// reset: loss drops those (in arrays and shared values too) and keeps managed ones.
TEST_F(EffectTest, DeviceLossDropsTheDefaultPoolTexturesOfValues) {
    // The pool lets a texture be set through one effect and dropped through the other's
    // OnLostDevice.
    ID3DXEffectPool* pool = nullptr;
    ASSERT_EQ(D3DXCreateEffectPool(&pool), D3D_OK);
    // One parameter for each way to hold a texture: `a` gets the default-pool target, `b` the
    // managed texture, `c` the target in its second element, and `d` the target as a shared value.
    ID3DXEffect* fx = Create("texture a; texture b; texture c[2]; shared texture d;", pool);
    ID3DXEffect* other = Create("shared texture d;", pool);
    ASSERT_TRUE(fx && other);
    IDirect3DTexture9* target = nullptr;
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              D3D_OK);
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
    ASSERT_EQ(fx->SetTexture("a", target), D3D_OK);
    ASSERT_EQ(fx->SetTexture("b", managed), D3D_OK);
    ASSERT_EQ(fx->SetTexture(fx->GetParameterElement("c", 1), target), D3D_OK);
    // Set through `other`, while only `fx` is told of the loss below, so dropping it depends on
    // the value being shared.
    ASSERT_EQ(other->SetTexture("d", target), D3D_OK);
    // A reset now would be refused: the values hold the target.
    D3DPRESENT_PARAMETERS pp = Params();
    EXPECT_TRUE(FAILED(dev->Reset(&pp)));

    ASSERT_EQ(fx->OnLostDevice(), D3D_OK);
    // A made-up non-null pointer, so that finding null afterwards proves GetTexture wrote it.
    IDirect3DBaseTexture9* got = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    ASSERT_EQ(fx->GetTexture("a", &got), D3D_OK);
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(fx->GetTexture(fx->GetParameterElement("c", 1), &got), D3D_OK);
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(other->GetTexture("d", &got), D3D_OK);
    EXPECT_EQ(got, nullptr);
    ASSERT_EQ(fx->GetTexture("b", &got), D3D_OK);
    EXPECT_EQ(got, managed);
    // GetTexture adds a reference for its caller; kept, it would spoil the managed texture's final
    // count.
    if (got) got->Release();
    // Checked before the reset, which can succeed only once nothing holds the default-pool
    // texture.
    EXPECT_EQ(target->Release(), 0u) << "no value keeps the target";
    EXPECT_EQ(dev->Reset(&pp), D3D_OK);
    EXPECT_EQ(fx->OnResetDevice(), D3D_OK);
    fx->Release();
    other->Release();
    // Both effects have to be gone before the pool's count can reach zero, and `fx` before that of
    // the managed texture it still holds.
    EXPECT_EQ(pool->Release(), 0u);
    EXPECT_EQ(managed->Release(), 0u);
}

// Needs no device, hence a plain TEST without the fixture. The last of the 16 bytes reads as zero
// without having been written, so new buffers come cleared.
TEST(EffectBuffer, HoldsItsBytes) {
    ID3DXBuffer* b = nullptr;
    ASSERT_EQ(D3DXCreateBuffer(16, &b), D3D_OK);
    EXPECT_EQ(b->GetBufferSize(), 16u);
    EXPECT_EQ(static_cast<unsigned char*>(b->GetBufferPointer())[15], 0);
    EXPECT_EQ(b->Release(), 0u);
    EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
}

} // namespace
