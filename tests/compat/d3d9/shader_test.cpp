// Vertex and pixel programs plugged in through the shader machine interface.
#include "d3d9_fixture.h"

#include "compat/d3d9/shader_machine.h"

#include <optional>

using namespace d3d9test;

namespace {

// Programs chosen by the second token of the stream: a stand-in for a real machine.
class PassThroughVS : public mvd3d9::VertexProgram {
public:
    unsigned InputCount() const override { return 2; }
    mvd3d9::InputBinding Input(unsigned n) const override {
        // Run reads the position from in[k][0] and the texture coordinate from in[k][1], so the
        // two bindings and those indices have to change together.
        return n == 0 ? mvd3d9::InputBinding{D3DDECLUSAGE_POSITION, 0, 0} : mvd3d9::InputBinding{D3DDECLUSAGE_TEXCOORD, 0, 1};
    }
    // Sets the same single bit as MultiTargetPS::InputMask, so the one varying written here is the
    // one the pixel program reads.
    unsigned OutputMask() const override { return 1u << mvd3d9::kVaryingTex0; }
    void Run(const mvd3d9::ShaderConstants& c, const float (*in)[mvd3d9::kMaxVertexInputs][4],
             mvd3d9::VertexOutput* out, unsigned count) const override {
        for (unsigned k = 0; k < count; ++k) {
            // Position scaled by constant c0.x.
            for (int i = 0; i < 3; ++i) out[k].pos[i] = in[k][0][i] * (i < 2 ? c.f[0][0] : 1.0f);
            // With w at 1 the perspective divide changes nothing, so vertices given in the -1 to 1
            // range land where they were placed.
            out[k].pos[3] = 1;
            std::memcpy(out[k].v[mvd3d9::kVaryingTex0], in[k][1], 16);
        }
    }
};

// Writes c0..c3 to the four targets; discards where the coordinate u < 0.25;
// target 0 takes the sampled texture when c4.x is 1.
class MultiTargetPS : public mvd3d9::PixelProgram {
public:
    unsigned InputMask() const override { return 1u << mvd3d9::kVaryingTex0; }
    bool WritesDepth() const override { return false; }
    bool Discards() const override { return true; }
    unsigned RenderTargetCount() const override { return 4; }
    void Run(const mvd3d9::ShaderConstants& c, const mvd3d9::SamplerUnit* const* samplers,
             const mvd3d9::PixelBatch& b, mvd3d9::PixelOutput (*out)[4]) const override {
        for (unsigned q = 0; q < b.quads; ++q) {
            float coord[4][4], tex[4][4];
            for (int p = 0; p < 4; ++p) std::memcpy(coord[p], b.v[q][p][mvd3d9::kVaryingTex0], 16);
            // Sampling takes the coordinates of all four pixels of a quad at once, and happens
            // before c4.x is looked at, so it also runs for draws that output only constants.
            mvd3d9::SampleQuad(samplers[0], coord, tex, 0, false);
            for (int p = 0; p < 4; ++p) {
                for (int t = 0; t < 4; ++t) std::memcpy(out[q][p].color[t], c.f[t], 16);
                // Has to follow the loop above, which has already put c0 into target 0; here the
                // texel replaces it.
                if (c.f[4][0] == 1) std::memcpy(out[q][p].color[0], tex[p], 16);
                // The comparison is strict: u = 0.25 is kept, u = 0.24 is dropped.
                out[q][p].discard = coord[p][0] < 0.25f;
            }
        }
    }
};

class TestMachine : public mvd3d9::ShaderMachine {
public:
    mvd3d9::VertexProgram* CreateVertexProgram(const DWORD* t, size_t n) override {
        // The length test comes first, so t[1] is read only from a stream of exactly three tokens.
        // The machine keeps no pointer to the program it returns.
        return n == 3 && t[1] == 1 ? new PassThroughVS : nullptr;
    }
    mvd3d9::PixelProgram* CreatePixelProgram(const DWORD* t, size_t n) override {
        // A null result is how a stream is refused: tag 7 in kUnknownPS ends up as
        // D3DERR_INVALIDCALL from CreatePixelShader.
        return n == 3 && t[1] == 2 ? new MultiTargetPS : nullptr;
    }
};

const DWORD kVS[] = {D3DVS_VERSION(3, 0), 1, 0x0000FFFF};
const DWORD kPS[] = {D3DPS_VERSION(3, 0), 2, 0x0000FFFF};
// Differs from kPS only in the tag, so its refusal comes from the machine and not from a malformed
// version or length.
const DWORD kUnknownPS[] = {D3DPS_VERSION(3, 0), 7, 0x0000FFFF};

// The layout must match D3DFVF_XYZ | D3DFVF_TEX1, three floats followed by two, because FullScreen
// passes its size as the vertex stride.
struct PosTex {
    float x, y, z, u, v;
};

// The shader machine is the process's (the effect library installs its own at
// start-up, and the adapters' caps follow it): a case that swaps it puts back
// the one it found.
class MachineSwap {
public:
    // The current machine is read in the initializer, before the body replaces it; the other way
    // round the new machine would be saved as the previous one.
    explicit MachineSwap(mvd3d9::ShaderMachine* machine) : m_previous(mvd3d9::GetShaderMachine()) {
        mvd3d9::SetShaderMachine(machine);
    }
    ~MachineSwap() { mvd3d9::SetShaderMachine(m_previous); }
    MachineSwap(const MachineSwap&) = delete;
    MachineSwap& operator=(const MachineSwap&) = delete;

private:
    // Borrowed, never deleted here; it must still exist when the destructor reinstalls it.
    mvd3d9::ShaderMachine* m_previous;
};

class ShaderTest : public DeviceTest {
protected:
    void SetUp() override {
        // Installed before the base set-up so that what the base builds already sees the test
        // machine; TearDown undoes the two steps in reverse.
        swap.emplace(&machine);
        DeviceTest::SetUp();
    }
    void TearDown() override {
        DeviceTest::TearDown();
        swap.reset();
    }
    // Covers the target with u running 0 to 1 from left to right, provided c0.x of the vertex
    // constants is 1. A failed ASSERT leaves only this helper, and the calling test goes on.
    void FullScreen() {
        PosTex v[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(PosTex)), D3D_OK);
    }
    // Declared before swap so that it is destroyed after it, and the installed pointer does not
    // outlive the machine.
    TestMachine machine;
    std::optional<MachineSwap> swap;
};

TEST_F(ShaderTest, CapsReportProgrammableStagesWithAMachine) {
    D3DCAPS9 caps;
    dev->GetDeviceCaps(&caps);
    EXPECT_EQ(caps.VertexShaderVersion, D3DVS_VERSION(3, 0));
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(3, 0));
    EXPECT_EQ(caps.MaxVertexShaderConst, 256u);
}

TEST_F(ShaderTest, ProgramsWriteFourTargetsAndDiscard) {
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    ASSERT_EQ(dev->CreateVertexShader(kVS, &vs), D3D_OK);
    ASSERT_EQ(dev->CreatePixelShader(kPS, &ps), D3D_OK);
    UINT size = 0;
    // A null buffer asks only for the size in bytes, here three DWORDs, or 12.
    ASSERT_EQ(ps->GetFunction(nullptr, &size), D3D_OK);
    EXPECT_EQ(size, sizeof kPS);
    IDirect3DPixelShader9* bad = nullptr;
    EXPECT_EQ(dev->CreatePixelShader(kUnknownPS, &bad), D3DERR_INVALIDCALL);

    const D3DFORMAT formats[3] = {D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F, D3DFMT_A8R8G8B8};
    IDirect3DSurface9* rts[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(dev->CreateRenderTarget(kSize, kSize, formats[i], D3DMULTISAMPLE_NONE, 0, TRUE, &rts[i], nullptr),
                  D3D_OK);
        dev->SetRenderTarget(DWORD(i + 1), rts[i]);
    }
    // Clearing to 0 gives discarded pixels a known value, and depth 1 lets the quad at z = 0.5
    // through.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1, 0);
    dev->SetVertexShader(vs);
    dev->SetPixelShader(ps);
    const float scale[4] = {1, 0, 0, 0};
    dev->SetVertexShaderConstantF(0, scale, 1);
    // Rows become c0 to c4: one distinct colour per target, with 2.5 and -1 aimed at the float
    // formats, and c4.x = 0 to keep the texture out of target 0.
    const float colors[5][4] = {{1, 0, 0, 1}, {0, 2.5f, 0, 1}, {0, 0, -1, 1}, {0, 0, 1, 1}, {0, 0, 0, 0}};
    ASSERT_EQ(dev->SetPixelShaderConstantF(0, colors[0], 5), D3D_OK);
    // Five registers from 222 would reach 226, past c223, the last float register of pixel shader
    // 3.0.
    EXPECT_EQ(dev->SetPixelShaderConstantF(222, colors[0], 5), D3DERR_INVALIDCALL);
    FullScreen();
    auto px = ReadBack();
    EXPECT_EQ(At(px, 40, 10), 0xFFFF0000u);
    EXPECT_EQ(At(px, 5, 10), 0u) << "discarded where u < 0.25";
    D3DLOCKED_RECT lr;
    ASSERT_EQ(rts[0]->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint16_t half[4];
    // Pitch is in bytes, and this format takes 8 bytes a pixel, so this is row 10, column 40.
    std::memcpy(half, static_cast<uint8_t*>(lr.pBits) + 10 * lr.Pitch + 40 * 8, 8);
    rts[0]->UnlockRect();
    // 0x4100 is 2.5 as a half float: exponent bits 16 give 2^1, and mantissa 256/1024 gives 1.25.
    EXPECT_EQ(half[1], 0x4100u) << "float targets keep values above one";
    ASSERT_EQ(rts[1]->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    float f[4];
    std::memcpy(f, static_cast<uint8_t*>(lr.pBits) + 10 * lr.Pitch + 40 * 16, 16);
    rts[1]->UnlockRect();
    EXPECT_EQ(f[2], -1.0f);
    EXPECT_EQ(Read(rts[2])[10 * kSize + 40], 0xFF0000FFu);
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    for (int i = 0; i < 3; ++i) {
        dev->SetRenderTarget(DWORD(i + 1), nullptr);
        rts[i]->Release();
    }
    vs->Release();
    ps->Release();
}

TEST_F(ShaderTest, RenderTargetTextureIsSampledByALaterDraw) {
    // Draw into a texture, then sample it in the same frame: the second draw must see the first.
    IDirect3DTexture9* rt = nullptr;
    ASSERT_EQ(dev->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    rt->GetSurfaceLevel(0, &level);
    IDirect3DSurface9* bb = nullptr;
    dev->GetRenderTarget(0, &bb);
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    dev->CreateVertexShader(kVS, &vs);
    dev->CreatePixelShader(kPS, &ps);
    dev->SetVertexShader(vs);
    dev->SetPixelShader(ps);
    const float scale[4] = {1, 0, 0, 0};
    dev->SetVertexShaderConstantF(0, scale, 1);
    float consts[5][4] = {{0, 1, 0, 1}, {}, {}, {}, {0, 0, 0, 0}};
    dev->SetPixelShaderConstantF(0, consts[0], 5);
    // Setting target 0 also resets the viewport to the size of that surface, so the quad fills the
    // 16x16 texture.
    dev->SetRenderTarget(0, level);
    dev->SetDepthStencilSurface(nullptr);
    // Red marks what the first draw did not cover; if the second draw sampled the texture too
    // early, it would show red instead of green.
    dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1, 0);
    FullScreen();
    // The texture stops being the target before it is bound for sampling.
    dev->SetRenderTarget(0, bb);
    consts[4][0] = 1;
    dev->SetPixelShaderConstantF(0, consts[0], 5);
    dev->SetTexture(0, rt);
    FullScreen();
    auto px = ReadBack();
    EXPECT_EQ(At(px, 40, 40), 0xFF00FF00u);
    // The texture is still red on this side, so the second pass must discard as well to keep that
    // red off the back buffer.
    EXPECT_EQ(At(px, 2, 40), 0u) << "discarded in both passes";
    dev->SetTexture(0, nullptr);
    dev->SetVertexShader(nullptr);
    dev->SetPixelShader(nullptr);
    level->Release();
    bb->Release();
    rt->Release();
    vs->Release();
    ps->Release();
}

TEST(ShaderObjects, WithoutAMachineDrawsAreSkipped) {
    // Declared first so that it is destroyed last, after the device has been released.
    MachineSwap none(nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = DeviceTest::Params(16, 16);
    IDirect3DDevice9* dev = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &dev), D3D_OK);
    D3DCAPS9 caps;
    dev->GetDeviceCaps(&caps);
    EXPECT_EQ(caps.PixelShaderVersion, D3DPS_VERSION(0, 0));
    IDirect3DPixelShader9* ps = nullptr;
    // Creation succeeds even with no machine to build a program; only a stream that does not start
    // with a pixel shader version, as below, is refused.
    ASSERT_EQ(dev->CreatePixelShader(kPS, &ps), D3D_OK);
    const DWORD notAShader[] = {0x12345678, 0x0000FFFF};
    IDirect3DPixelShader9* bad = nullptr;
    EXPECT_EQ(dev->CreatePixelShader(notAShader, &bad), D3DERR_INVALIDCALL);
    dev->SetPixelShader(ps);
    dev->SetFVF(kTLFVF);
    TLVertex v[3] = {{0, 0, 0, 1, 0, 0, 0}, {16, 0, 0, 1, 0, 0, 0}, {0, 16, 0, 1, 0, 0, 0}};
    EXPECT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TLVertex)), D3D_OK);
    // The draw call itself returns D3D_OK, so this counter is what shows that nothing was
    // rasterized.
    EXPECT_EQ(mvd3d9::GetRasterStats(dev).drawsSkipped, 1u);
    dev->SetPixelShader(nullptr);
    ps->Release();
    // A count of 0 shows that nothing still holds the device, which is why the shader is unbound
    // and released first.
    EXPECT_EQ(dev->Release(), 0u);
    d3d->Release();
}

} // namespace
