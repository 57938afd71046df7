// Computed textures: normal maps of known height fields, and cube fills whose
// texel directions agree with the directions the device samples them by.
#include "texture_files.h"

#include "compat/d3dx9/d3dx9math.h"

using namespace d3d9test;
using namespace d3dx9test;

namespace {

// Checks two texture computing calls on small inputs whose results can be worked out by hand. The
// normal map test takes an 8x8 ramp from Heights, computes the map into a second texture and
// compares one texel per case. The cube test fills a cube through a callback that stores each
// texel's normalized direction as a colour, then draws with that cube bound and expects the colour
// of the direction it sampled with. The FillLog handed over as callback data brings the call count
// and texel sizes back to the test.
class TextureFillTest : public DeviceTest {
protected:
    // An 8x8 code texture whose red or green channel rises 32 a texel along x or y.
    IDirect3DTexture9* Heights(bool greenAlongY) {
        // The ramp ends at 32 * 7 = 224, so it fits a byte, and it drops by 224 from texel 7 back
        // to texel 0, which the wrapped edge case relies on.
        std::vector<uint32_t> px(64);
        for (unsigned y = 0; y < 8; ++y)
            for (unsigned x = 0; x < 8; ++x)
                px[y * 8 + x] = greenAlongY ? 0xFF000000u | (32 * y) << 8 : 0xFF000000u | (32 * x) << 16;
        return MakeTexture(8, 8, D3DFMT_A8R8G8B8, px.data(), 32, 8);
    }
};

// Each wanted colour follows from the difference between the texel's two neighbours. At the
// wrapped edge that is 32 - 224 = -192, or -0.753 of full range, so n is (0.6015, 0, 0.7989) and
// red is 0.8008 * 255 = 204, or 0xCC.
TEST_F(TextureFillTest, NormalMapOfKnownHeights) {
    const struct {
        const char* name;
        bool greenAlongY;
        DWORD flags, channel;
        unsigned x, y;
        uint32_t want; // X8R8G8B8: n * 0.5 + 0.5
    } cases[] = {
        // Slope 64/255 over two texels times amplitude 2: n = (-0.2434, 0, 0.9699).
        {"rising along x", false, 0, D3DX_CHANNEL_RED, 3, 2, 0xFF6080FBu},
        {"inverted sign", false, D3DX_NORMALMAP_INVERTSIGN, D3DX_CHANNEL_RED, 3, 2, 0xFF9F80FBu},
        {"rising along y", true, 0, D3DX_CHANNEL_GREEN, 5, 3, 0xFF8060FBu},
        {"luminance", true, 0, D3DX_CHANNEL_LUMINANCE, 5, 3, 0xFF8069FDu},
        {"other channel is flat", true, 0, D3DX_CHANNEL_RED, 5, 3, 0xFF8080FFu},
        // At x = 0 the left neighbour wraps to 224 (a steep fall), or mirrors to 0.
        {"wrapped edge", false, 0, D3DX_CHANNEL_RED, 0, 4, 0xFFCC80E5u},
        {"mirrored edge", false, D3DX_NORMALMAP_MIRROR_U, D3DX_CHANNEL_RED, 0, 4, 0xFF7080FEu},
        {"mirror in v leaves u wrapped", false, D3DX_NORMALMAP_MIRROR_V, D3DX_CHANNEL_RED, 0, 4, 0xFFCC80E5u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DTexture9* src = Heights(c.greenAlongY);
        IDirect3DTexture9* dst = nullptr;
        ASSERT_EQ(dev->CreateTexture(8, 8, 2, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &dst, nullptr), D3D_OK);
        ASSERT_EQ(D3DXComputeNormalMap(dst, src, nullptr, c.flags, c.channel, 2.0f), D3D_OK);
        auto px = Argb(dst, 0);
        EXPECT_TRUE(Near(px[c.y * 8 + c.x], c.want, 1)) << std::hex << px[c.y * 8 + c.x];
        EXPECT_EQ(Argb(dst, 1).size(), 16u);
        dst->Release();
        src->Release();
    }
    IDirect3DTexture9* src = Heights(false);
    IDirect3DTexture9* dst = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &dst, nullptr), D3D_OK);
    // The textures are valid in these calls, so each refusal comes from the one bad argument: the
    // occlusion flag, no channel, or no source.
    EXPECT_EQ(D3DXComputeNormalMap(dst, src, nullptr, D3DX_NORMALMAP_COMPUTE_OCCLUSION, D3DX_CHANNEL_RED, 5),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXComputeNormalMap(dst, src, nullptr, 0, 0, 5), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXComputeNormalMap(dst, nullptr, nullptr, 0, D3DX_CHANNEL_RED, 5), D3DERR_INVALIDCALL);
    dst->Release();
    src->Release();
}

struct FillLog {
    D3DXVECTOR3 size[2] = {}; // of the texels of face +Y, per level
    int calls = 0;
};

void NormalizingFill(D3DXVECTOR4* out, const D3DXVECTOR3* dir, const D3DXVECTOR3* size, void* data) {
    auto* log = static_cast<FillLog*>(data);
    // Directions arrive unnormalized, so y is exactly 1 on face +Y alone; texel centres of the
    // side faces have y of 0.5, -0.5 or 0. A texel is 1 wide on the 2x2 level and 2 wide on the
    // 1x1 level, and 1.5 tells them apart.
    if (dir->y == 1) log->size[size->x > 1.5f ? 1 : 0] = *size;
    ++log->calls;
    D3DXVECTOR3 n;
    D3DXVec3Normalize(&n, dir);
    *out = D3DXVECTOR4(n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f, 1.0f);
}

TEST_F(TextureFillTest, CubeFillDirectionsMatchTheSampledTexels) {
    for (D3DPOOL pool : {D3DPOOL_MANAGED, D3DPOOL_DEFAULT}) {
        SCOPED_TRACE(pool);
        IDirect3DCubeTexture9* cube = nullptr;
        ASSERT_EQ(dev->CreateCubeTexture(2, 2, 0, D3DFMT_X8R8G8B8, pool, &cube, nullptr), D3D_OK);
        FillLog log;
        ASSERT_EQ(D3DXFillCubeTexture(cube, NormalizingFill, &log), D3D_OK);
        // Six faces, each with four texels on level 0 and one on level 1, make 30 calls.
        EXPECT_EQ(log.calls, 6 * (4 + 1));
        dev->SetTexture(0, cube);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
        dev->SetRenderState(D3DRS_ZENABLE, FALSE);
        // Directions through texel centres of a 2x2 face, one on each face.
        const float dirs[][3] = {{1, 0.5f, -0.5f},  {-1, -0.5f, 0.5f}, {0.5f, 1, 0.5f},
                                 {-0.5f, -1, -0.5f}, {0.5f, -0.5f, 1}, {-0.5f, 0.5f, -1}};
        struct V {
            float x, y, z, rhw, dx, dy, dz;
        };
        for (const auto& d : dirs) {
            V v[4];
            const float xy[4][2] = {{-0.5f, -0.5f}, {63.5f, -0.5f}, {-0.5f, 63.5f}, {63.5f, 63.5f}};
            // All four corners carry the same direction, so every pixel of the quad samples the
            // same point and reading one of them is enough.
            for (int i = 0; i < 4; ++i) v[i] = {xy[i][0], xy[i][1], 0, 1, d[0], d[1], d[2]};
            dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(V)), D3D_OK);
            D3DXVECTOR3 n;
            D3DXVECTOR3 dir(d[0], d[1], d[2]);
            D3DXVec3Normalize(&n, &dir);
            // Same encoding as NormalizingFill. For (1, 0.5, -0.5), n is (0.816, 0.408, -0.408)
            // and the wanted colour is 0xFFE8B44B.
            auto q = [](float f) { return uint32_t(std::lrint((f * 0.5f + 0.5f) * 255.0f)); };
            uint32_t want = 0xFF000000u | q(n.x) << 16 | q(n.y) << 8 | q(n.z);
            uint32_t got = At(ReadBack(), 32, 32);
            EXPECT_TRUE(Near(got, want, 1)) << d[0] << "," << d[1] << "," << d[2] << std::hex << ": " << got;
        }
        // A bound texture is referenced by the device, so it is unbound before the release below.
        dev->SetTexture(0, nullptr);
        dev->SetFVF(kTLFVF);
        // A texel spans 2/size along the face's two axes.
        EXPECT_EQ(log.size[0].x, 1.0f);
        EXPECT_EQ(log.size[0].y, 0.0f);
        EXPECT_EQ(log.size[0].z, 1.0f);
        EXPECT_EQ(log.size[1].x, 2.0f) << "the 1x1 level";
        cube->Release();
    }
    EXPECT_EQ(D3DXFillCubeTexture(nullptr, NormalizingFill, nullptr), D3DERR_INVALIDCALL);
}

} // namespace
