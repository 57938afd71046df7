// The output merge of shader draws: blending into each colour format the
// targets use, the colour write mask, the alpha test, depth rounding and
// stencil operations, with every pixel's depth tested before the program
// runs and after it (a program that may discard or writes its own depth).
// Expected values are worked from the blend, stencil and depth formulas and
// the formats' encodings.
#include "d3d9_fixture.h"

#include "compat/d3d9/shader_machine.h"

#include <cmath>
#include <optional>

using namespace d3d9test;

// Named: the folder's sources share a compile, and theirs hold names alike.
namespace merge_cases {

// Position and colour through unchanged.
class PositionVS : public mvd3d9::VertexProgram {
public:
    unsigned InputCount() const override { return 1; }
    mvd3d9::InputBinding Input(unsigned) const override { return {D3DDECLUSAGE_POSITION, 0, 0}; }
    unsigned OutputMask() const override { return 0; }
    void Run(const mvd3d9::ShaderConstants&, const float (*in)[mvd3d9::kMaxVertexInputs][4],
             mvd3d9::VertexOutput* out, unsigned count) const override {
        for (unsigned k = 0; k < count; ++k) {
            for (int i = 0; i < 3; ++i) out[k].pos[i] = in[k][0][i];
            out[k].pos[3] = 1;
        }
    }
};

// Colour c0 everywhere. Late: declares that it may discard (it never does),
// so that depth and stencil are tested after it runs; depth: writes c1.x as
// the pixel's depth.
enum class Stage { kEarly, kLate, kDepth };
class ColourPS : public mvd3d9::PixelProgram {
public:
    explicit ColourPS(Stage s) : m_stage(s) {}
    unsigned InputMask() const override { return 0; }
    bool WritesDepth() const override { return m_stage == Stage::kDepth; }
    bool Discards() const override { return m_stage == Stage::kLate; }
    unsigned RenderTargetCount() const override { return 1; }
    void Run(const mvd3d9::ShaderConstants& c, const mvd3d9::SamplerUnit* const*, const mvd3d9::PixelBatch& b,
             mvd3d9::PixelOutput (*out)[4]) const override {
        for (unsigned q = 0; q < b.quads; ++q)
            for (int p = 0; p < 4; ++p) {
                std::memcpy(out[q][p].color[0], c.f[0], 16);
                out[q][p].depth = c.f[1][0];
                out[q][p].discard = false;
            }
    }

private:
    Stage m_stage;
};

// Each pixel's own colour, from its position: the first pattern (c0.x 0)
// or the second (c0.x 1), the second's red past both ends of [0, 1].
void PatternColour(int pattern, int x, int y, float c[4]) {
    if (pattern == 0) {
        c[0] = float(x) / 63.0f;
        c[1] = float(y) / 63.0f;
        c[2] = float((x * 5 + y * 3) % 32) / 31.0f;
        c[3] = float((x + 2 * y) % 16) / 15.0f;
    } else {
        c[0] = float((x * 3 + y) % 64) / 63.0f * 1.5f - 0.25f;
        c[1] = float((x + y * 7) % 64) / 63.0f;
        c[2] = 1.0f - float(x) / 63.0f;
        c[3] = float((x * 11 + y * 5) % 17) / 16.0f;
    }
}
class PatternPS : public mvd3d9::PixelProgram {
public:
    unsigned InputMask() const override { return 0; }
    bool WritesDepth() const override { return false; }
    bool Discards() const override { return false; }
    unsigned RenderTargetCount() const override { return 1; }
    void Run(const mvd3d9::ShaderConstants& c, const mvd3d9::SamplerUnit* const*, const mvd3d9::PixelBatch& b,
             mvd3d9::PixelOutput (*out)[4]) const override {
        for (unsigned q = 0; q < b.quads; ++q)
            for (int p = 0; p < 4; ++p) {
                PatternColour(int(c.f[0][0]), int(b.pos[q][p][0]), int(b.pos[q][p][1]), out[q][p].color[0]);
                out[q][p].discard = false;
            }
    }
};

class MergeMachine : public mvd3d9::ShaderMachine {
public:
    mvd3d9::VertexProgram* CreateVertexProgram(const DWORD* t, size_t n) override {
        return n == 3 && t[1] == 1 ? new PositionVS : nullptr;
    }
    mvd3d9::PixelProgram* CreatePixelProgram(const DWORD* t, size_t n) override {
        if (n == 3 && t[1] == 13) return new PatternPS;
        if (n != 3 || t[1] < 10 || t[1] > 12) return nullptr;
        return new ColourPS(Stage(t[1] - 10));
    }
};

const DWORD kVS[] = {D3DVS_VERSION(3, 0), 1, 0x0000FFFF};
const DWORD kPS[3][3] = {{D3DPS_VERSION(3, 0), 10, 0x0000FFFF},
                         {D3DPS_VERSION(3, 0), 11, 0x0000FFFF},
                         {D3DPS_VERSION(3, 0), 12, 0x0000FFFF}};
const char* const kStageNames[3] = {"depth before the program", "depth after the program", "program depth"};

class MachineSwap {
public:
    explicit MachineSwap(mvd3d9::ShaderMachine* machine) : m_previous(mvd3d9::GetShaderMachine()) {
        mvd3d9::SetShaderMachine(machine);
    }
    ~MachineSwap() { mvd3d9::SetShaderMachine(m_previous); }
    MachineSwap(const MachineSwap&) = delete;
    MachineSwap& operator=(const MachineSwap&) = delete;

private:
    mvd3d9::ShaderMachine* m_previous;
};

class MergeTest : public DeviceTest {
protected:
    void SetUp() override {
        swap.emplace(&machine);
        DeviceTest::SetUp();
        ASSERT_EQ(dev->CreateVertexShader(kVS, &vs), D3D_OK);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(dev->CreatePixelShader(kPS[i], &ps[i]), D3D_OK);
        dev->SetVertexShader(vs);
        dev->SetPixelShader(ps[0]);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
    }
    void TearDown() override {
        if (dev) {
            dev->SetVertexShader(nullptr);
            dev->SetPixelShader(nullptr);
            dev->SetRenderTarget(0, nullptr);
        }
        if (vs) vs->Release();
        for (auto* p : ps)
            if (p) p->Release();
        DeviceTest::TearDown();
        swap.reset();
    }
    // The whole target at depth z in colour c (and program depth `depth`).
    void Draw(const float c[4], float z = 0.5f, float depth = 0.0f) {
        const float depthConst[4] = {depth, 0, 0, 0};
        dev->SetPixelShaderConstantF(0, c, 1);
        dev->SetPixelShaderConstantF(1, depthConst, 1);
        const float v[4][3] = {{-1, 1, z}, {1, 1, z}, {-1, -1, z}, {1, -1, z}};
        dev->SetFVF(D3DFVF_XYZ);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof v[0]), D3D_OK);
    }
    // The bytes of the pixel at (x, y) of a lockable target.
    template <class T>
    T Pixel(IDirect3DSurface9* rt, unsigned x, unsigned y) {
        D3DLOCKED_RECT lr;
        T v{};
        EXPECT_EQ(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::memcpy(&v, static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch + x * sizeof(T), sizeof(T));
        rt->UnlockRect();
        return v;
    }
    MergeMachine machine;
    std::optional<MachineSwap> swap;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps[3] = {};
};

struct Blend {
    DWORD src, dst, op;
    bool separate = false;
    DWORD srcA = D3DBLEND_ONE, dstA = D3DBLEND_ZERO, opA = D3DBLENDOP_ADD;
};

void SetBlend(IDirect3DDevice9* dev, const Blend& b, DWORD mask) {
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    dev->SetRenderState(D3DRS_SRCBLEND, b.src);
    dev->SetRenderState(D3DRS_DESTBLEND, b.dst);
    dev->SetRenderState(D3DRS_BLENDOP, b.op);
    dev->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, b.separate);
    dev->SetRenderState(D3DRS_SRCBLENDALPHA, b.srcA);
    dev->SetRenderState(D3DRS_DESTBLENDALPHA, b.dstA);
    dev->SetRenderState(D3DRS_BLENDOPALPHA, b.opA);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, mask);
}

void ResetBlend(IDirect3DDevice9* dev) {
    dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    dev->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
    dev->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
}

// A first draw stores the target's value unblended, a second blends over it.
// Each format's formula: 10-bit channels are trunc(1023 c + 0.5) (alpha
// trunc(3 a + 0.5)) of the clamped colour and read back as n / 1023 (n / 3);
// half and single floats hold the blend unclamped.
TEST_F(MergeTest, BlendsEveryTargetFormatFromItsStoredValue) {
    const float first10[4] = {0.25f, 0.5f, 0.125f, 0.0f};  // stored 256, 512, 128, alpha 0
    const float src10[4] = {0.3f, 0.2f, 0.6f, 0.9f};
    const float firstHalf[4] = {1.0f, 0.5f, -2.0f, 0.25f};
    const float srcHalf[4] = {0.5f, 0.25f, 3.0f, 0.5f};
    const float first8[4] = {0.5f, 0.5f, 0.5f, 1.0f};        // stored 128 each, alpha 255
    const float src8[4] = {0.3f, 0.1f, 0.7f, 0.6f};
    const float first32[4] = {2.0f, 0, 0, 0};
    const float src32[4] = {6.0f, 0, 0, 0.25f};
    const float neg32[4] = {-1.5f, 0, 0, 0.25f};
    struct Case {
        const char* name;
        D3DFORMAT format;
        const float* first;
        const float* src;
        Blend blend;
        DWORD mask;
        uint64_t expected; // the pixel's bytes, little-endian
    } cases[] = {
        // 0.3 + 256/1023 -> 563, 0.2 + 512/1023 -> 717, 0.6 + 128/1023 -> 742, alpha 0.9 * 3 + 0.5 -> 3.
        {"10-bit, one, one", D3DFMT_A2R10G10B10, first10, src10, {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD}, 0xF,
         (3ull << 30) | (563u << 20) | (717u << 10) | 742u},
        // Red 0.3 * 0.9 + 256/1023 * 0.1 -> 302, alpha 0.81 * 3 + 0.5 -> 2; green and blue kept.
        {"10-bit, source alpha, red and alpha written", D3DFMT_A2R10G10B10, first10, src10,
         {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD},
         D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_ALPHA, (2ull << 30) | (302u << 20) | (512u << 10) | 128u},
        // 6 * 0.25 + 2 * 0.75.
        {"single float, source alpha", D3DFMT_R32F, first32, src32,
         {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD}, 0xF, 0x40400000u /* 3 */},
        // 2 * 1 - 6 * 1.
        {"single float, reverse subtract", D3DFMT_R32F, first32, src32,
         {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT}, 0xF, 0xC0800000u /* -4 */},
        {"single float, min", D3DFMT_R32F, first32, neg32, {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MIN}, 0xF,
         0xBFC00000u /* -1.5 */},
        // The stored alpha of a single float target is one: 6 * 0 + 2 * 1.
        {"single float, inverse dest alpha, dest alpha", D3DFMT_R32F, first32, src32,
         {D3DBLEND_INVDESTALPHA, D3DBLEND_DESTALPHA, D3DBLENDOP_ADD}, 0xF, 0x40000000u /* 2 */},
        {"single float, red not written", D3DFMT_R32F, first32, src32,
         {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD}, D3DCOLORWRITEENABLE_GREEN, 0x40000000u /* 2 */},
        // (1.5, 0.75, 1, 0.75).
        {"half floats, one, one", D3DFMT_A16B16G16R16F, firstHalf, srcHalf,
         {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD}, 0xF, 0x3A00'3C00'3A00'3E00ull},
        // Colour as above, alpha 0.5 * 0 + 0.25 * 1.
        {"half floats, alpha apart", D3DFMT_A16B16G16R16F, firstHalf, srcHalf,
         {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, true, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD}, 0xF,
         0x3400'3C00'3A00'3E00ull},
        // s - d: (-0.5, -0.25, 5, 0.25).
        {"half floats, subtract", D3DFMT_A16B16G16R16F, firstHalf, srcHalf,
         {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_SUBTRACT}, 0xF, 0x3400'4500'B400'B800ull},
        // (1, 0.5, 3, 0.5).
        {"half floats, max", D3DFMT_A16B16G16R16F, firstHalf, srcHalf, {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX},
         0xF, 0x3800'4200'3800'3C00ull},
        // s d: (0.5, 0.125, -6, 0.125).
        {"half floats, dest colour, zero", D3DFMT_A16B16G16R16F, firstHalf, srcHalf,
         {D3DBLEND_DESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD}, 0xF, 0x3000'C600'3000'3800ull},
        // min(0.5, 1 - 0.25) in colour, one in alpha, plus d: (1.25, 0.625, -0.5, 0.75).
        {"half floats, source alpha saturated, one", D3DFMT_A16B16G16R16F, firstHalf, srcHalf,
         {D3DBLEND_SRCALPHASAT, D3DBLEND_ONE, D3DBLENDOP_ADD}, 0xF, 0x3A00'B800'3900'3D00ull},
        // d - s * 0.6 with d 128/255 (alpha 1): 82, 113, 21, alpha 163.
        {"8-bit, reverse subtract, source alpha", D3DFMT_A8R8G8B8, first8, src8,
         {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT}, 0xF, 0xA3527115u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DSurface9* rt = nullptr;
        ASSERT_EQ(dev->CreateRenderTarget(kSize, kSize, c.format, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr), D3D_OK);
        dev->SetRenderTarget(0, rt);
        for (int stage = 0; stage < 2; ++stage) {
            SCOPED_TRACE(kStageNames[stage]);
            dev->SetPixelShader(ps[stage]);
            ResetBlend(dev);
            Draw(c.first);
            SetBlend(dev, c.blend, c.mask);
            Draw(c.src);
            ResetBlend(dev);
            const unsigned bytes = c.format == D3DFMT_A16B16G16R16F ? 8 : 4;
            for (const unsigned x : {0u, 33u, 63u}) {
                uint64_t got = 0;
                if (bytes == 8)
                    got = Pixel<uint64_t>(rt, x, 17);
                else
                    got = Pixel<uint32_t>(rt, x, 17);
                EXPECT_EQ(got, c.expected) << std::hex << "at " << std::dec << x;
            }
        }
        dev->SetRenderTarget(0, nullptr);
        IDirect3DSurface9* bb = nullptr;
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
        dev->SetRenderTarget(0, bb);
        bb->Release();
        rt->Release();
    }
}

// The alpha test compares the alpha rounded to eight bits with the
// reference: 128.4 rounds to 128, 128.6 to 129, a negative alpha clamps to 0.
TEST_F(MergeTest, AlphaTestComparesTheRoundedAlpha) {
    struct Case {
        DWORD func, ref;
        float alpha;
        bool drawn;
    } cases[] = {
        {D3DCMP_GREATER, 128, 128.4f / 255, false}, {D3DCMP_GREATER, 128, 128.6f / 255, true},
        {D3DCMP_EQUAL, 128, 128.4f / 255, true},    {D3DCMP_LESS, 1, -0.5f, true},
        {D3DCMP_LESSEQUAL, 0, 1.0f / 255, false},   {D3DCMP_GREATEREQUAL, 255, 2.0f, true},
        {D3DCMP_NOTEQUAL, 64, 64.0f / 255, false},  {D3DCMP_NEVER, 0, 0.5f, false},
    };
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "func " << c.func << " ref " << c.ref << " alpha " << c.alpha * 255);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        dev->SetRenderState(D3DRS_ALPHAFUNC, c.func);
        dev->SetRenderState(D3DRS_ALPHAREF, c.ref);
        const float colour[4] = {0, 1, 0, c.alpha};
        Draw(colour);
        EXPECT_EQ(At(ReadBack(), 20, 20) & 0x00FFFFFFu, c.drawn ? 0x0000FF00u : 0u);
    }
    dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
}

// Each stencil operation on each outcome, from a stored 0x85 (0xFF where it
// wraps), against reference 3, then an EQUAL pass shows where the stencil
// holds the value worked by hand: (s & ~mask) | (op(s) & mask).
TEST_F(MergeTest, StencilOperationsOnEachOutcome) {
    enum Outcome { kStencilFails, kDepthFails, kPasses };
    struct Case {
        const char* name;
        Outcome outcome;
        DWORD op;
        DWORD stored, writeMask, expected;
    } cases[] = {
        {"keep on a stencil fail", kStencilFails, D3DSTENCILOP_KEEP, 0x85, 0xFF, 0x85},
        {"zero on a stencil fail", kStencilFails, D3DSTENCILOP_ZERO, 0x85, 0xFF, 0x00},
        {"replace on a depth fail", kDepthFails, D3DSTENCILOP_REPLACE, 0x85, 0xFF, 0x03},
        {"saturating increment of 0xFF", kPasses, D3DSTENCILOP_INCRSAT, 0xFF, 0xFF, 0xFF},
        {"saturating decrement", kDepthFails, D3DSTENCILOP_DECRSAT, 0x85, 0xFF, 0x84},
        {"saturating decrement of 0", kPasses, D3DSTENCILOP_DECRSAT, 0x00, 0xFF, 0x00},
        {"invert", kPasses, D3DSTENCILOP_INVERT, 0x85, 0xFF, 0x7A},
        {"invert, low bits written", kPasses, D3DSTENCILOP_INVERT, 0x85, 0x0F, 0x8A},
        {"increment wraps", kPasses, D3DSTENCILOP_INCR, 0xFF, 0xFF, 0x00},
        {"decrement wraps", kStencilFails, D3DSTENCILOP_DECR, 0x00, 0xFF, 0xFF},
        {"increment", kPasses, D3DSTENCILOP_INCR, 0x85, 0xFF, 0x86},
    };
    for (int stage = 0; stage < 3; ++stage) {
        SCOPED_TRACE(kStageNames[stage]);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            dev->SetPixelShader(ps[stage]);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 0.5f, c.stored);
            dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
            dev->SetRenderState(D3DRS_STENCILREF, 3);
            dev->SetRenderState(D3DRS_STENCILMASK, 0xFF);
            dev->SetRenderState(D3DRS_STENCILWRITEMASK, c.writeMask);
            dev->SetRenderState(D3DRS_STENCILFUNC, c.outcome == kStencilFails ? D3DCMP_NEVER : D3DCMP_ALWAYS);
            dev->SetRenderState(D3DRS_STENCILFAIL, c.outcome == kStencilFails ? c.op : DWORD(D3DSTENCILOP_KEEP));
            dev->SetRenderState(D3DRS_STENCILZFAIL, c.outcome == kDepthFails ? c.op : DWORD(D3DSTENCILOP_KEEP));
            dev->SetRenderState(D3DRS_STENCILPASS, c.outcome == kPasses ? c.op : DWORD(D3DSTENCILOP_KEEP));
            dev->SetRenderState(D3DRS_ZENABLE, TRUE);
            dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
            // Depth 0.75 fails LESS against the cleared 0.5; 0.25 passes.
            dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
            const float red[4] = {1, 0, 0, 1};
            const float z = c.outcome == kDepthFails ? 0.75f : 0.25f;
            Draw(red, z, z);
            dev->SetRenderState(D3DRS_ZENABLE, FALSE);
            dev->SetPixelShader(ps[0]);
            dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
            dev->SetRenderState(D3DRS_STENCILREF, c.expected);
            dev->SetRenderState(D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP);
            dev->SetRenderState(D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP);
            dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
            const float green[4] = {0, 1, 0, 1};
            Draw(green);
            dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
            const auto px = ReadBack();
            for (const unsigned x : {0u, 31u, 63u})
                EXPECT_EQ(At(px, x, 40), 0xFF00FF00u) << "stencil " << std::hex << c.expected << " at " << std::dec << x;
        }
    }
}

// Depth is tested as the depth format rounds it: 16 bits n / 65535 with n
// the nearest integer to 65535 z, 24 bits n / 16777215 with n nearest to
// 16777215 z (the float nearest each quotient). A buffer cleared to that
// float passes an EQUAL test at the depths that round to n and fails at the
// next step.
TEST_F(MergeTest, DepthRoundsToTheFormatBeforeTheTest) {
    struct Case {
        D3DFORMAT format;
        float stored;
        float same[2], next;
    } cases[] = {
        // 65535 z: 32768.16 and 32767.83 round to 32768; 32761.2 does not.
        {D3DFMT_D16, float(32768 / 65535.0), {0.50001f, 0.500005f}, 0.4999f},
        // 16777215 z: 4194303.75 and 4194304.0 (0.25 + 2^-26) round to 4194304; 4194305.75 does not.
        {D3DFMT_D24S8, float(4194304 / 16777215.0), {0.25f, 0.25f + 0x1p-26f}, 0.25f + 0x1p-23f},
        // 0.25 (2^-26) rounds to 0, 1.25 to 1.
        {D3DFMT_D24X8, 0.0f, {0x1p-26f, 0.0f}, 0x1p-24f + 0x1p-26f},
        // 1 - 2^-24 and 1.25 - 2^-24 (2^-24 + 2^-26) round to 1.
        {D3DFMT_D24S8, float(1 / 16777215.0), {0x1p-24f, 0x1p-24f + 0x1p-26f}, 0x1p-23f},
        // Above a half the quotient rounds back to the depth itself.
        {D3DFMT_D24S8, 0.75f, {0.75f, 0.75f}, 0.75f + 0x1p-24f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " stored " << c.stored);
        IDirect3DSurface9* depth = nullptr;
        ASSERT_EQ(dev->CreateDepthStencilSurface(kSize, kSize, c.format, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
                  D3D_OK);
        IDirect3DSurface9* old = nullptr;
        dev->GetDepthStencilSurface(&old);
        dev->SetDepthStencilSurface(depth);
        for (int stage = 0; stage < 3; ++stage) {
            SCOPED_TRACE(kStageNames[stage]);
            dev->SetPixelShader(ps[stage]);
            for (const float z : {c.same[0], c.same[1], c.next}) {
                dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, c.stored, 0);
                dev->SetRenderState(D3DRS_ZENABLE, TRUE);
                dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
                dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
                const float green[4] = {0, 1, 0, 1};
                Draw(green, z, z);
                dev->SetRenderState(D3DRS_ZENABLE, FALSE);
                EXPECT_EQ(At(ReadBack(), 30, 30), z == c.next ? 0xFF000000u : 0xFF00FF00u) << "depth " << z;
            }
        }
        dev->SetDepthStencilSurface(old);
        old->Release();
        depth->Release();
    }
}

// Every pixel blends its own colour over its own stored value, on targets
// whose writes go a quad at a time or several quads at once: a colour or a
// stored value taken from another pixel or quad shows. The first draw stores
// the first pattern on the whole target; a triangle over the top left half
// then writes the second. Expected bytes from each format's encoding:
// trunc(255 c + 0.5) of the clamped colour, read back as n / 255 (10 bits:
// 1023 and 3), blended as the formulas give.
TEST_F(MergeTest, EachPixelBlendsItsOwnColourOverItsOwnStoredValue) {
    const DWORD kPatternPS[3] = {D3DPS_VERSION(3, 0), 13, 0x0000FFFF};
    IDirect3DPixelShader9* pattern = nullptr;
    ASSERT_EQ(dev->CreatePixelShader(kPatternPS, &pattern), D3D_OK);
    enum Kind { kStore, kSomeChannels, kSourceAlpha, kOneOne };
    struct Case {
        const char* name;
        D3DFORMAT format;
        Kind kind;
    } cases[] = {
        {"8-bit, stored", D3DFMT_A8R8G8B8, kStore},
        {"8-bit, red and blue written", D3DFMT_A8R8G8B8, kSomeChannels},
        {"8-bit, source alpha", D3DFMT_A8R8G8B8, kSourceAlpha},
        {"8-bit, one, one", D3DFMT_A8R8G8B8, kOneOne},
        {"8-bit opaque, source alpha", D3DFMT_X8R8G8B8, kSourceAlpha},
        {"8-bit opaque, one, one", D3DFMT_X8R8G8B8, kOneOne},
        {"10-bit, source alpha", D3DFMT_A2R10G10B10, kSourceAlpha},
        {"10-bit, red and blue written", D3DFMT_A2R10G10B10, kSomeChannels},
    };
    auto clamp = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool ten = c.format == D3DFMT_A2R10G10B10, opaque = c.format == D3DFMT_X8R8G8B8;
        const float n[4] = {ten ? 1023.0f : 255.0f, ten ? 1023.0f : 255.0f, ten ? 1023.0f : 255.0f, ten ? 3.0f : 255.0f};
        const unsigned shift[4] = {ten ? 20u : 16u, ten ? 10u : 8u, 0u, ten ? 30u : 24u};
        auto encode = [&](const float v[4]) {
            uint32_t word = opaque ? 0xFF000000u : 0u;
            for (int k = 0; k < (opaque ? 3 : 4); ++k) word |= uint32_t(clamp(v[k]) * n[k] + 0.5f) << shift[k];
            return word;
        };
        IDirect3DSurface9* rt = nullptr;
        ASSERT_EQ(dev->CreateRenderTarget(kSize, kSize, c.format, D3DMULTISAMPLE_NONE, 0, TRUE, &rt, nullptr), D3D_OK);
        dev->SetRenderTarget(0, rt);
        dev->SetPixelShader(pattern);
        ResetBlend(dev);
        const float first[4] = {0, 0, 0, 0}, second[4] = {1, 0, 0, 0};
        Draw(first);
        if (c.kind == kSomeChannels)
            SetBlend(dev, {D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD}, D3DCOLORWRITEENABLE_RED | D3DCOLORWRITEENABLE_BLUE);
        else if (c.kind == kSourceAlpha)
            SetBlend(dev, {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD}, 0xF);
        else if (c.kind == kOneOne)
            SetBlend(dev, {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD}, 0xF);
        // Blending off for the stored case and for the channels' mask.
        if (c.kind == kSomeChannels) dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        dev->SetPixelShaderConstantF(0, second, 1);
        const float tri[3][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}};
        dev->SetFVF(D3DFVF_XYZ);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof tri[0]), D3D_OK);
        ResetBlend(dev);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        unsigned wrong = 0;
        for (int y = 0; y < int(kSize); ++y)
            for (int x = 0; x < int(kSize); ++x) {
                // The pixels next to the triangle's long edge are left out.
                if (x + y == int(kSize) - 1 || x + y == int(kSize)) continue;
                float f[4], s[4];
                PatternColour(0, x, y, f);
                PatternColour(1, x, y, s);
                uint32_t expected = encode(f);
                if (x + y < int(kSize) - 1) {
                    float d[4], r[4];
                    for (int k = 0; k < 4; ++k) {
                        // 8-bit stored values read as n times 1/255.
                        const uint32_t stored = (expected >> shift[k]) & (k == 3 && ten ? 3u : ten ? 1023u : 255u);
                        d[k] = ten ? float(stored) / n[k] : float(stored) * (1.0f / 255.0f);
                        s[k] = clamp(s[k]);
                    }
                    if (opaque) d[3] = 1.0f;
                    for (int k = 0; k < 4; ++k) {
                        switch (c.kind) {
                        case kStore: r[k] = s[k]; break;
                        case kSomeChannels: r[k] = (k == 0 || k == 2) ? s[k] : d[k]; break;
                        case kSourceAlpha: r[k] = s[k] * s[3] + d[k] * (1.0f - s[3]); break;
                        case kOneOne: r[k] = s[k] + d[k]; break;
                        }
                    }
                    expected = encode(r);
                }
                uint32_t got;
                std::memcpy(&got, static_cast<const uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch + size_t(x) * 4, 4);
                if (got != expected && ++wrong <= 4) // the first few
                    ADD_FAILURE() << std::hex << "at " << std::dec << x << ", " << y << ": 0x" << std::hex << got
                                  << ", expected 0x" << expected;
            }
        rt->UnlockRect();
        IDirect3DSurface9* bb = nullptr;
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
        dev->SetRenderTarget(0, bb);
        bb->Release();
        rt->Release();
    }
    dev->SetPixelShader(ps[0]);
    pattern->Release();
}

} // namespace merge_cases
