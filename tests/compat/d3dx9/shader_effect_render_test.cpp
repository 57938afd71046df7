// Effects rendered through the shader machine: a textured, lit quad through an
// effect matches the same quad through the fixed-function pipeline, and a
// compiled effect saved and loaded again renders the same pixels.
#include "../d3d9/d3d9_fixture.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "compat/d3dx9/d3dx9math.h"
#include "compat/d3dx9/shader_machine.h"
#include "tests/support/lit_effect.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace d3d9test;

namespace {

// Effect source shared by both tests. Its sampler settings have to agree with the state
// RenderFixedFunction draws under, or the two images stop matching.
const std::string kLitTextured = mvtest::LitEffectSource(
    "MinFilter = LINEAR; MagFilter = LINEAR; MipFilter = NONE; AddressU = WRAP; AddressV = WRAP;");

// Field order follows the flexible vertex format set in Quad: position, normal, one texture
// coordinate pair. The eight floats give the 32-byte stride passed to the draw call.
struct RenderLitVertex {
    float x, y, z, nx, ny, nz, u, v;
};

// Holds one texture and one set of matrices, so that RenderFixedFunction and RenderEffect draw the
// same quad from the same inputs and their read-back pixels can be compared.
class EffectRenderTest : public DeviceTest {
protected:
    void SetUp() override {
        mvsh::InstallMachine();
        DeviceTest::SetUp();
        // 4x4 texture of distinct colours, bilinear-filtered over the quad.
        ASSERT_EQ(dev->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Each channel stays within 0 to 255, so none spills into its neighbour. Texel
                // (3,3) has red 220, green 100 and blue 180, giving 0xFFDC64B4.
                uint32_t c = 0xFF000000u | uint32_t(40 + 60 * x) << 16 | uint32_t(250 - 50 * y) << 8 | uint32_t(30 * (x + y));
                // Rows are addressed through Pitch because the driver may pad them beyond 16
                // bytes.
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
            }
        tex->UnlockRect(0);
        // World: tilted about x and moved away; projection: perspective.
        D3DXVECTOR3 axis(1, 0, 0);
        D3DXMATRIX rot, move;
        D3DXMatrixRotationAxis(&rot, &axis, 0.6f);
        D3DXMatrixTranslation(&move, 0.1f, 0, 2.4f);
        // Row-vector order: the quad is rotated about its own centre first, then moved. Swapping
        // the factors would swing it around the origin.
        D3DXMatrixMultiply(&world, &rot, &move);
        D3DXMatrixIdentity(&view);
        const float zn = 1, zf = 10, ys = 1.5f, xs = 1.5f;
        std::memset(&proj, 0, sizeof proj);
        proj.m[0][0] = xs;
        proj.m[1][1] = ys;
        // Maps view depth 1 to 0 and depth 10 to 1 after the divide by w, which the 1 in m[2][3]
        // sets to view z. The tilted quad spans about 1.84 to 2.96, so neither plane clips it.
        proj.m[2][2] = zf / (zf - zn);
        proj.m[2][3] = 1;
        proj.m[3][2] = -zn * zf / (zf - zn);
        // The view matrix is left out because it is identity; a different view would have to be
        // multiplied in here, or only the fixed-function image would change.
        D3DXMatrixMultiply(&wvp, &world, &proj);
    }
    void TearDown() override {
        dev->SetTexture(0, nullptr);
        // tex is still null if SetUp failed before creating it, since TearDown runs even then.
        if (tex) tex->Release();
        DeviceTest::TearDown();
    }

    void Quad() {
        // Strip order runs clockwise on screen, which default culling keeps. Coordinates up to 1.5
        // go past the texture edge, so wrap addressing is exercised too.
        RenderLitVertex q[4] = {{-1, 1, 0, 0, 0, -1, 0, 0},
                          {1, 1, 0, 0, 0, -1, 1.5f, 0},
                          {-1, -1, 0, 0, 0, -1, 0, 1.5f},
                          {1, -1, 0, 0, 0, -1, 1.5f, 1.5f}};
        dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
        // A failed assertion returns from Quad only; the calling render method carries on and
        // reads back whatever is there.
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, q, sizeof(RenderLitVertex)), D3D_OK);
    }

    // The light in world space, towards the light.
    static constexpr float kToLight[3] = {0.3f, 0.5f, -0.81240384f};

    std::vector<uint32_t> RenderFixedFunction() {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1, 0);
        dev->SetTransform(D3DTS_WORLD, &world);
        dev->SetTransform(D3DTS_VIEW, &view);
        dev->SetTransform(D3DTS_PROJECTION, &proj);
        D3DLIGHT9 l = {};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {0.7f, 0.6f, 0.5f, 1};
        // Direct3D wants the direction the light travels, hence the negated vector. kToLight has
        // unit length, so it needs no normalising.
        l.Direction = {-kToLight[0], -kToLight[1], -kToLight[2]};
        dev->SetLight(0, &l);
        dev->LightEnable(0, TRUE);
        D3DMATERIAL9 m = {};
        // A white material lets light and ambient colours through unchanged. The tilted normal
        // gives a dot product of about 0.95, so red is 0.7 * 0.95 + 0.2, about 0.87, and no
        // channel saturates.
        m.Diffuse = m.Ambient = {1, 1, 1, 1};
        dev->SetMaterial(&m);
        // 51 / 255 is 0.2, the same ambient that RenderEffect passes as gAmbient.
        dev->SetRenderState(D3DRS_AMBIENT, D3DCOLOR_ARGB(255, 51, 51, 51));
        dev->SetRenderState(D3DRS_LIGHTING, TRUE);
        dev->SetTexture(0, tex);
        // Address modes and mip filter are not set here, so this path relies on the device
        // defaults, WRAP and NONE, which equal the effect's sampler settings.
        dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
        Quad();
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        return ReadBack();
    }

    std::vector<uint32_t> RenderEffect(ID3DXEffect* fx) {
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF102030, 1, 0);
        EXPECT_EQ(fx->SetMatrix("gWorldViewProj", &wvp), D3D_OK);
        EXPECT_EQ(fx->SetMatrix("gWorld", &world), D3D_OK);
        EXPECT_EQ(fx->SetFloatArray("gToLight", kToLight, 3), D3D_OK);
        const float light[4] = {0.7f, 0.6f, 0.5f, 1}, ambient[4] = {0.2f, 0.2f, 0.2f, 0};
        EXPECT_EQ(fx->SetFloatArray("gLightColor", light, 4), D3D_OK);
        EXPECT_EQ(fx->SetFloatArray("gAmbient", ambient, 4), D3D_OK);
        EXPECT_EQ(fx->SetTexture("gTex", tex), D3D_OK);
        EXPECT_EQ(fx->SetTechnique("Lit"), D3D_OK);
        EXPECT_EQ(fx->ValidateTechnique("Lit"), D3D_OK);
        UINT passes = 0;
        EXPECT_EQ(fx->Begin(&passes, 0), D3D_OK);
        // Only pass 0 is drawn below, so a technique with more passes would be rendered
        // incompletely.
        EXPECT_EQ(passes, 1u);
        EXPECT_EQ(fx->BeginPass(0), D3D_OK);
        Quad();
        fx->EndPass();
        fx->End();
        // Fixed-function drawing needs both shaders unbound, and RenderFixedFunction does not
        // clear them itself.
        dev->SetVertexShader(nullptr);
        dev->SetPixelShader(nullptr);
        // A skipped draw would leave only background, so it is reported here rather than as a
        // puzzling pixel mismatch.
        EXPECT_EQ(mvd3d9::GetRasterStats(dev).drawsSkipped, 0u);
        return ReadBack();
    }

    // Accepts effect source text or compiled bytes, as D3DXCreateEffect does. The caller owns the
    // returned effect and must check it for null, because a failure is recorded without ending the
    // test.
    ID3DXEffect* FromBytes(const void* data, size_t bytes) {
        ID3DXEffect* fx = nullptr;
        ID3DXBuffer* errors = nullptr;
        HRESULT hr = D3DXCreateEffect(dev, data, UINT(bytes), nullptr, nullptr, 0, nullptr, &fx, &errors);
        // The text is copied into a string before the buffer that holds it is released.
        std::string msg = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
        if (errors) errors->Release();
        EXPECT_EQ(hr, D3D_OK) << msg;
        return fx;
    }

    // Counts pixels that differ from the clear colour used by both render methods. By the
    // projected corners the quad fills roughly 36% of the target, comfortably above the quarter
    // the tests require.
    static unsigned Covered(const std::vector<uint32_t>& px) {
        unsigned n = 0;
        for (uint32_t p : px) n += p != 0xFF102030u;
        return n;
    }

    IDirect3DTexture9* tex = nullptr;
    D3DXMATRIX world, view, proj, wvp;
};

TEST_F(EffectRenderTest, LitTexturedQuadMatchesTheFixedFunctionPipeline) {
    ID3DXEffect* fx = FromBytes(kLitTextured.data(), kLitTextured.size());
    ASSERT_NE(fx, nullptr);
    std::vector<uint32_t> shaded = RenderEffect(fx);
    std::vector<uint32_t> fixed = RenderFixedFunction();
    fx->Release();
    // The quad covers a good part of the target, with its texture varying over it.
    EXPECT_GT(Covered(fixed), kSize * kSize / 4);
    unsigned worst = 0, differing = 0;
    for (size_t i = 0; i < fixed.size(); ++i) {
        for (int s = 0; s < 32; s += 8) {
            // The shift binds tighter than the mask, so this extracts one 8-bit channel, from blue
            // at s = 0 to alpha at s = 24.
            int a = int(fixed[i] >> s & 0xFF), b = int(shaded[i] >> s & 0xFF);
            worst = std::max(worst, unsigned(std::abs(a - b)));
        }
        differing += fixed[i] != shaded[i];
    }
    // One level of rounding per channel is tolerated: 0xFF806040 against 0xFF816040 passes, though
    // it counts as a differing pixel in the message.
    EXPECT_LE(worst, 1u) << differing << " pixels differ";
    // The projected quad stays inside the target, so the corner must keep the clear colour.
    EXPECT_EQ(At(fixed, 0, 0), 0xFF102030u);
}

TEST_F(EffectRenderTest, CompiledEffectSavedAndLoadedRendersTheSamePixels) {
    ID3DXEffectCompiler* compiler = nullptr;
    ID3DXBuffer* errors = nullptr;
    ASSERT_EQ(D3DXCreateEffectCompiler(kLitTextured.data(), UINT(kLitTextured.size()), nullptr, nullptr, 0, &compiler,
                                       &errors),
              D3D_OK);
    // Compilation can succeed and still return a message buffer.
    if (errors) errors->Release();
    ID3DXBuffer* blob = nullptr;
    ASSERT_EQ(compiler->CompileEffect(0, &blob, nullptr), D3D_OK);
    // The blob is a separate reference-counted object and outlives the compiler.
    compiler->Release();
    // Saved to a file and read back, as compiled effect caches are.
    {
        // Binary mode matters on both open calls; text mode on Windows would translate newline
        // bytes and corrupt the blob.
        FILE* f = std::fopen("lit.fxc", "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(blob->GetBufferPointer(), 1, blob->GetBufferSize(), f);
        std::fclose(f);
    }
    blob->Release();
    std::vector<uint8_t> bytes;
    {
        FILE* f = std::fopen("lit.fxc", "rb");
        ASSERT_NE(f, nullptr);
        // An int keeps a 0xFF data byte distinct from EOF; a char could end the loop early.
        int c;
        while ((c = std::fgetc(f)) != EOF) bytes.push_back(uint8_t(c));
        std::fclose(f);
    }
    ID3DXEffect* loaded = FromBytes(bytes.data(), bytes.size());
    ID3DXEffect* source = FromBytes(kLitTextured.data(), kLitTextured.size());
    ASSERT_NE(loaded, nullptr);
    ASSERT_NE(source, nullptr);
    std::vector<uint32_t> a = RenderEffect(loaded), b = RenderEffect(source);
    EXPECT_GT(Covered(a), kSize * kSize / 4);
    // No tolerance here, unlike the fixed-function comparison: both effects come from the same
    // source and run through the same path, so every pixel must be equal.
    EXPECT_EQ(a, b);
    loaded->Release();
    source->Release();
    // A damaged copy is refused.
    bytes[bytes.size() / 2] ^= 0x5A;
    // The copy is now both altered in the middle and three bytes short, so the refusal below
    // covers the two kinds of damage together.
    bytes.resize(bytes.size() - 3);
    ID3DXEffect* broken = nullptr;
    EXPECT_EQ(D3DXCreateEffect(dev, bytes.data(), UINT(bytes.size()), nullptr, nullptr, 0, nullptr, &broken, nullptr),
              D3DXERR_INVALIDDATA);
    EXPECT_EQ(broken, nullptr);
}

} // namespace
