// Work on parameters alone leaves the pixel program for the effect's
// preshader: the program the effect builds by default and the one it builds
// with D3DXSHADER_NO_PRESHADER, each run on the interpreter with the
// constants its effect left in the registers, compute the same bits for
// every pixel, whatever the parameters and however they changed (at a pass's
// start or by CommitChanges); the compiled form carries the preshader.
#include "../d3d9/d3d9_fixture.h"
#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"
#include "tests/support/quiet_state_manager.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace mvd3d9;

// Per light: the reciprocal of its radius, its colour times its strength, a
// normalised offset; the fog's squared density, negated; a matrix times a
// number vector; the fraction and inverse root of numbers made of parameters.
const char kLitFogSource[] = R"(
float4 LightColors[2];
float LightRadii[2];
float3 Offsets[2];
float FogDensity;
float4x4 Tint;
float4 PS(float4 t : TEXCOORD0, float3 n : TEXCOORD1) : COLOR {
    float d = length(t.xyz);
    float3 c = 0;
    for (int i = 0; i < 2; i++) {
        c += LightColors[i].rgb * LightColors[i].a * saturate(1 - d / LightRadii[i]);
        c += normalize(Offsets[i]) * dot(n, Offsets[i]);
    }
    float fog = exp2(-FogDensity * FogDensity * d);
    float3 m = mul(float4(0.5, 0.25, 2, 1), Tint).xyz;
    return float4(c * fog + m * t.w + frac(LightRadii[0] * 3.7) + rsqrt(abs(FogDensity) + 1), t.w);
}
technique T {
    pass P { PixelShader = compile ps_3_0 PS(); }
    pass Q { PixelShader = compile ps_3_0 PS(); }
}
)";

// A number in [lo, hi) from its coordinates.
float FromCoordinates(uint64_t a, uint64_t b, uint64_t c, float lo, float hi) {
    uint64_t z = a * 0x9E3779B97F4A7C15ull ^ (b + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull ^ c * 0x94D049BB133111EBull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return lo + (hi - lo) * float(z >> 40) / float(1ull << 24);
}

// The pixel constant registers as the effect leaves them.
class PixelRegisters : public mvtest::QuietStateManager {
public:
    float f[kVertexConstantsF][4] = {};
    int i[kConstantsI][4] = {};
    BOOL b[kConstantsB] = {};
    HRESULT SetPixelShaderConstantF(UINT r, const float* p, UINT n) override {
        if (r + n > kPixelConstantsF) return D3DERR_INVALIDCALL;
        std::memcpy(f[r], p, size_t(n) * 16);
        return D3D_OK;
    }
};

// A pass's pixel program: its tokens and its instructions (declarations and definitions left out).
struct PassProgram {
    std::vector<uint32_t> tokens;
    size_t instructions = 0;
};
PassProgram PassProgramOf(ID3DXEffect* fx, UINT pass) {
    D3DXPASS_DESC d = {};
    fx->GetPassDesc(fx->GetPass(fx->GetTechnique(0), pass), &d);
    PassProgram p;
    const uint32_t* t = reinterpret_cast<const uint32_t*>(d.pPixelShaderFunction);
    if (!t) return p;
    size_t i = 1;
    for (; t[i] != mvsh::kEndToken; i += 1 + mvsh::InstructionLength(t[i])) {
        uint32_t op = mvsh::InstructionOp(t[i]);
        p.instructions += op != mvsh::kOpDcl && op != mvsh::kOpDef;
    }
    p.tokens.assign(t, t + i + 1);
    return p;
}

class EffectPreshaderTest : public d3d9test::DeviceTest {
protected:
    ID3DXEffect* Create(const void* data, size_t bytes, DWORD flags) {
        ID3DXEffect* fx = nullptr;
        ID3DXBuffer* err = nullptr;
        HRESULT hr = D3DXCreateEffect(dev, data, UINT(bytes), nullptr, nullptr, flags, nullptr, &fx, &err);
        std::string text = err ? static_cast<const char*>(err->GetBufferPointer()) : "";
        if (err) err->Release();
        EXPECT_EQ(hr, D3D_OK) << text;
        return fx;
    }
};

TEST_F(EffectPreshaderTest, ProgramsComputeTheBitsTheyComputeWithoutAPreshader) {
    ID3DXEffectCompiler* compiler = nullptr;
    ASSERT_EQ(D3DXCreateEffectCompiler(kLitFogSource, UINT(sizeof kLitFogSource - 1), nullptr, nullptr, 0, &compiler, nullptr), D3D_OK);
    ID3DXBuffer* compiled = nullptr;
    ASSERT_EQ(compiler->CompileEffect(0, &compiled, nullptr), D3D_OK);
    compiler->Release();
    // From source, from the compiled form, and without a preshader: the last is the reference.
    ID3DXEffect* fx[3] = {Create(kLitFogSource, sizeof kLitFogSource - 1, 0),
                          Create(compiled->GetBufferPointer(), compiled->GetBufferSize(), 0),
                          Create(kLitFogSource, sizeof kLitFogSource - 1, D3DXSHADER_NO_PRESHADER)};
    compiled->Release();
    for (ID3DXEffect* e : fx) ASSERT_NE(e, nullptr);
    PixelRegisters regs[3];
    std::unique_ptr<PixelProgram> programs[3][2];
    for (int k = 0; k < 3; ++k) {
        fx[k]->SetStateManager(&regs[k]);
        for (UINT pass = 0; pass < 2; ++pass) {
            PassProgram p = PassProgramOf(fx[k], pass);
            programs[k][pass].reset(mvsh::Interpreter()->CreatePixelProgram(p.tokens.data(), p.tokens.size()));
            ASSERT_NE(programs[k][pass], nullptr);
            if (k == 2) EXPECT_LT(PassProgramOf(fx[0], pass).instructions, p.instructions);
        }
    }
    constexpr unsigned kQuads = 8;
    static float v[kQuads][4][kVaryingCount][4], pos[kQuads][4][4];
    const SamplerUnit* samplers[kMaxSamplers] = {};
    for (ID3DXEffect* e : fx) e->Begin(nullptr, D3DXFX_DONOTSAVESTATE);
    int pass = -1;
    for (unsigned round = 0; round < 48; ++round) {
        // New values every round: a zero radius and density now and then.
        float colors[2][4], radii[2], offsets[2][3];
        for (int i = 0; i < 2; ++i) {
            for (int l = 0; l < 4; ++l) colors[i][l] = FromCoordinates(1, i * 4 + l, round, -2, 4);
            radii[i] = round % 11 == 5 ? 0.0f : FromCoordinates(2, i, round, 0.1f, 8);
            for (int l = 0; l < 3; ++l) offsets[i][l] = FromCoordinates(3, i * 3 + l, round, -3, 3);
        }
        float density = round % 13 == 7 ? 0.0f : FromCoordinates(4, 0, round, -1, 1);
        D3DXMATRIX tint;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) tint.m[r][c] = FromCoordinates(5, r * 4 + c, round, -1, 1);
        // A round in four begins a pass (the other one each time); the rest commit changes.
        const bool begin = round % 4 == 0;
        for (ID3DXEffect* e : fx) {
            if (begin && pass >= 0) e->EndPass();
            ASSERT_EQ(e->SetValue("LightColors", colors, sizeof colors), D3D_OK);
            ASSERT_EQ(e->SetFloatArray("LightRadii", radii, 2), D3D_OK);
            ASSERT_EQ(e->SetValue("Offsets", offsets, sizeof offsets), D3D_OK);
            ASSERT_EQ(e->SetFloat("FogDensity", density), D3D_OK);
            ASSERT_EQ(e->SetMatrix("Tint", &tint), D3D_OK);
            if (begin) ASSERT_EQ(e->BeginPass(UINT((round / 4) % 2)), D3D_OK);
            else ASSERT_EQ(e->CommitChanges(), D3D_OK);
        }
        if (begin) pass = int((round / 4) % 2);
        for (unsigned q = 0; q < kQuads; ++q)
            for (unsigned p = 0; p < 4; ++p) {
                for (unsigned n = 0; n < kVaryingCount; ++n)
                    for (unsigned l = 0; l < 4; ++l) v[q][p][n][l] = FromCoordinates(6, n * 4 + l, (round * kQuads + q) * 4 + p, -6, 6);
                pos[q][p][0] = float(q * 2 + (p & 1)) + 0.5f;
                pos[q][p][1] = float(p >> 1) + 0.5f;
                pos[q][p][2] = 0.5f;
                pos[q][p][3] = 1;
            }
        PixelBatch batch{kQuads, v, pos, true};
        PixelOutput out[3][kQuads][4] = {};
        for (int k = 0; k < 3; ++k) programs[k][pass]->Run({regs[k].f, regs[k].i, regs[k].b}, samplers, batch, out[k]);
        for (int k = 0; k < 2; ++k)
            for (unsigned q = 0; q < kQuads; ++q)
                for (unsigned p = 0; p < 4; ++p)
                    for (unsigned l = 0; l < 4; ++l) {
                        float got = out[k][q][p].color[0][l], want = out[2][q][p].color[0][l];
                        ASSERT_EQ(std::memcmp(&got, &want, 4), 0)
                            << (k ? "compiled form" : "source") << ", round " << round << ", pixel " << q * 4 + p
                            << " lane " << l << ": " << got << " against " << want;
                    }
    }
    for (ID3DXEffect* e : fx) {
        e->EndPass();
        e->End();
        e->SetStateManager(nullptr);
        e->Release();
    }
}

} // namespace
