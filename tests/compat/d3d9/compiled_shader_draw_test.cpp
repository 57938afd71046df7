// Draws on several raster threads with a pixel program of the compiling
// machine while its routines are made on the compile thread: before its
// routine is ready (the interpreter), on its first routine before the one for
// the draw's texture states is ready, on that one, and while it is being
// made. Every draw gives the texture's own texels.
#include "d3d9_fixture.h"

#include "compat/d3d9/shader_machine.h"
#include "compat/d3dx9/shader_jit.h"
#include "compat/d3dx9/shader_machine.h"
#include "compat/d3dx9/shader_tokens.h"

using namespace d3d9test;

namespace {

class CompiledShaderDrawTest : public DeviceTest {
protected:
    void SetUp() override {
        previous = mvd3d9::GetShaderMachine();
        mvd3d9::SetShaderMachine(mvsh::CompiledMachine());
        DeviceTest::SetUp();
    }
    void TearDown() override {
        DeviceTest::TearDown();
        mvd3d9::SetShaderMachine(previous);
    }
    mvd3d9::ShaderMachine* previous = nullptr;
};

} // namespace

TEST_F(CompiledShaderDrawTest, DrawsBeforeDuringAndAfterTheRoutinesAreMadeGiveTheSamePixels) {
    if (!mvsh::CompiledAvailable()) GTEST_SKIP() << "no shader compiler in this build";
    using namespace mvsh;
    mvd3d9::SetRasterThreads(dev, 4);
    // ps_2_0: oC0 = texld(t0, s0) * c0, c0 = (1, 1, 1, 1); c1 unused, a
    // literal no other program has, so that no routine of it is cached yet.
    const DWORD ps[] = {PixelVersion(2, 0),
                        Instruction(kOpDef, 5), Dst(kRegConst, 0), FloatBits(1), FloatBits(1), FloatBits(1), FloatBits(1),
                        Instruction(kOpDef, 5), Dst(kRegConst, 1), FloatBits(-6.5f), FloatBits(0.125f), FloatBits(3), FloatBits(9),
                        Instruction(kOpDcl, 2), DclUsage(0, 0), Dst(kRegTexture, 0),
                        Instruction(kOpDcl, 2), DclSampler(kTexture2D), Dst(kRegSampler, 0),
                        Instruction(kOpTex, 3), Dst(kRegTemp, 0), Src(kRegTexture, 0), Src(kRegSampler, 0),
                        Instruction(kOpMul, 3), Dst(kRegColorOut, 0), Src(kRegTemp, 0), Src(kRegConst, 0),
                        kEndToken};
    // 4 x 4 texels, each its own colour; point sampled, each covers 16 x 16 pixels.
    uint32_t texels[16];
    for (uint32_t k = 0; k < 16; ++k) texels[k] = 0xFF000000u | (k * 16 + 8) << 16 | (255 - k * 15) << 8 | (k * 7);
    IDirect3DTexture9* texture = MakeTexture(4, 4, D3DFMT_A8R8G8B8, texels, 16, 4);
    ASSERT_NE(texture, nullptr);

    IDirect3DPixelShader9* shader = nullptr;
    auto draw = [&](const char* when) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1, 0);
        dev->SetPixelShader(shader);
        dev->SetTexture(0, texture);
        Quad(0, 0, 64, 64, 0.5f, 0xFFFFFFFFu);
        const std::vector<uint32_t> px = ReadBack();
        for (unsigned ty = 0; ty < 4; ++ty)
            for (unsigned tx = 0; tx < 4; ++tx)
                for (unsigned at : {1u, 8u, 14u})
                    EXPECT_EQ(At(px, tx * 16 + at, ty * 16 + at), texels[ty * 4 + tx])
                        << "texel " << tx << ", " << ty << " " << when;
    };
    {
        jit::CompileHold held;
        ASSERT_EQ(dev->CreatePixelShader(ps, &shader), D3D_OK);
        draw("before its routine");
    }
    jit::WaitForCompiles();
    {
        jit::CompileHold held;
        draw("on its first routine");
    }
    jit::WaitForCompiles();
    draw("on its routine for the texture's states");

    // The same states with a new program, the hold let go as it draws.
    DWORD other[sizeof ps / sizeof ps[0]];
    std::memcpy(other, ps, sizeof ps);
    other[9] = FloatBits(-7.5f);
    IDirect3DPixelShader9* second = nullptr;
    {
        jit::CompileHold held;
        ASSERT_EQ(dev->CreatePixelShader(other, &second), D3D_OK);
    }
    std::swap(shader, second);
    draw("while its routines are made");
    jit::WaitForCompiles();
    draw("once they are");

    dev->SetPixelShader(nullptr);
    dev->SetTexture(0, nullptr);
    shader->Release();
    second->Release();
    texture->Release();
}
