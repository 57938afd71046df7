// The fast pixel path in four-, eight- and sixteen-pixel lanes: which lanes
// draw, and that every width the processor runs gives the same pictures.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "d3d9_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace d3d9test;

namespace {

// The lanes back to the start-up choice however a case ends.
struct LanesBack {
    ~LanesBack() { mvd3d9::SetWidePixelLanes(true); }
};

// The widest lanes this processor runs.
unsigned WidestLanes() {
    mvd3d9::SetPixelLanes(16);
    const unsigned widest = mvd3d9::PixelLanes();
    mvd3d9::SetWidePixelLanes(true);
    return widest;
}

TEST(PixelLanesTest, TheLanesAskedForAreCappedByTheProcessorAndStartAsTheEnvironmentAsks) {
    LanesBack back;
    const unsigned start = mvd3d9::PixelLanes();
    const unsigned widest = WidestLanes();
    ASSERT_TRUE(widest == 4 || widest == 8 || widest == 16) << widest;
    const char* asked = std::getenv("MV_D3D9_PIXEL_LANES");
    const unsigned forced = asked ? unsigned(std::atoi(asked)) : 0;
    EXPECT_EQ(start, forced == 4 || forced == 8 ? std::min(forced, widest) : widest) << (asked ? asked : "not set");
    struct Case {
        unsigned asked, lanes;
    } cases[] = {{16, widest}, {8, std::min(8u, widest)}, {4, 4}, {0, 4}, {7, 4}, {64, widest}};
    for (const Case& c : cases) {
        mvd3d9::SetPixelLanes(c.asked);
        EXPECT_EQ(mvd3d9::PixelLanes(), c.lanes) << "asked " << c.asked;
    }
    mvd3d9::SetWidePixelLanes(false);
    EXPECT_EQ(mvd3d9::PixelLanes(), 4u);
    mvd3d9::SetWidePixelLanes(true);
    EXPECT_EQ(mvd3d9::PixelLanes(), start);
}

struct LitVertex {
    float x, y, z, nx, ny, nz, u, v;
};

class LanesPictureTest : public DeviceTest {};

// A target of 83 x 61 (rows and columns of blocks that end inside it) takes
// lit textured triangles of 1 to some 900 pixels with the depth test (twice,
// in two materials), then
// blended quads under a gradient, some crossing its edges, one laid texel on
// pixel, then a stencil count and a darkening pass over it: on each state of
// the table (some mip-mapped, some fogged), at every lane width the processor
// runs, the same pixels.
TEST_F(LanesPictureTest, EveryLaneWidthDrawsTheSamePictures) {
    LanesBack back;
    std::vector<unsigned> widths;
    for (unsigned w : {4u, 8u, 16u}) {
        mvd3d9::SetPixelLanes(w);
        if (mvd3d9::PixelLanes() == w) widths.push_back(w);
    }
    if (widths.size() < 2) GTEST_SKIP() << "this processor runs four-pixel lanes only";

    constexpr UINT kW = 83, kH = 61;
    struct Case {
        const char* name;
        D3DFORMAT target, depth;
        D3DTEXTUREFILTERTYPE filter;
        D3DTEXTUREADDRESS address;
        bool oddTexture; // 6 x 5 texels: no power-of-two wrapping
        bool twoStages;  // the texture selected, then modulated by the factor
        DWORD zFunc;
        float clearZ;
        // Four levels of their own texels, filtered between them so (none: one level).
        D3DTEXTUREFILTERTYPE mip = D3DTEXF_NONE;
        bool fog = false;    // linear fog from the vertices' depths
    } cases[] = {
        {"modulate, linear, wrap", D3DFMT_A8R8G8B8, D3DFMT_D24S8, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, false, false,
         D3DCMP_LESSEQUAL, 1.0f},
        {"opaque target, point, clamp", D3DFMT_X8R8G8B8, D3DFMT_D24S8, D3DTEXF_POINT, D3DTADDRESS_CLAMP, false, false,
         D3DCMP_LESS, 1.0f},
        {"two stages, mirror, odd texture", D3DFMT_A8R8G8B8, D3DFMT_D24S8, D3DTEXF_LINEAR, D3DTADDRESS_MIRROR, true,
         true, D3DCMP_LESSEQUAL, 1.0f},
        {"border, greater, 16-bit depth", D3DFMT_X8R8G8B8, D3DFMT_D16, D3DTEXF_LINEAR, D3DTADDRESS_BORDER, false, false,
         D3DCMP_GREATER, 0.0f},
        {"mip-mapped, trilinear, wrap", D3DFMT_A8R8G8B8, D3DFMT_D24S8, D3DTEXF_LINEAR, D3DTADDRESS_WRAP, false, false,
         D3DCMP_LESSEQUAL, 1.0f, D3DTEXF_LINEAR},
        {"mip-mapped, nearest level, two stages, mirror", D3DFMT_X8R8G8B8, D3DFMT_D24S8, D3DTEXF_LINEAR,
         D3DTADDRESS_MIRROR, false, true, D3DCMP_LESSEQUAL, 1.0f, D3DTEXF_POINT},
        {"mip-mapped, trilinear, border, fog", D3DFMT_A8R8G8B8, D3DFMT_D24S8, D3DTEXF_LINEAR, D3DTADDRESS_BORDER, false,
         false, D3DCMP_LESSEQUAL, 1.0f, D3DTEXF_LINEAR, true},
        {"vertex fog, linear, clamp", D3DFMT_A8R8G8B8, D3DFMT_D24S8, D3DTEXF_LINEAR, D3DTADDRESS_CLAMP, false, false,
         D3DCMP_LESSEQUAL, 1.0f, D3DTEXF_NONE, true},
    };
    uint32_t texels[64];
    for (int i = 0; i < 64; ++i) texels[i] = 0x0F000000u * uint32_t(i % 17) + uint32_t(i * 0x0325A7u % 0xFFFFFFu);
    IDirect3DTexture9* even = MakeTexture(8, 8, D3DFMT_A8R8G8B8, texels, 32, 8);
    IDirect3DTexture9* odd = MakeTexture(6, 5, D3DFMT_A8R8G8B8, texels, 24, 5);
    // 8 x 8 to 1 x 1, each level texels of its own.
    IDirect3DTexture9* mipped = nullptr;
    ASSERT_EQ(dev->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mipped, nullptr), D3D_OK);
    ASSERT_EQ(mipped->GetLevelCount(), 4u);
    for (UINT l = 0; l < 4; ++l) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(mipped->LockRect(l, &lr, nullptr, 0), D3D_OK);
        const UINT size = 8u >> l;
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size; ++x) {
                const uint32_t t = texels[(y * size + x + l * 17) % 64] ^ (0x00405060u * l);
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &t, 4);
            }
        mipped->UnlockRect(l);
    }

    uint32_t seed = 2024;
    auto next = [&](float lo, float hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + (hi - lo) * float((seed >> 8) & 0xFFFF) / 65535.0f;
    };
    // Lit triangles in clip space (identity transforms), each about its own
    // centre with a size from a pixel to a third of the target, unit normals.
    std::vector<LitVertex> lit;
    for (int i = 0; i < 60; ++i) {
        const float cx = next(-1.1f, 1.1f), cy = next(-1.1f, 1.1f), size = std::exp(next(std::log(0.03f), std::log(0.6f)));
        for (int k = 0; k < 3; ++k) {
            const float nx = next(-0.5f, 0.5f), ny = next(-0.5f, 0.5f), nz = -std::sqrt(1 - nx * nx - ny * ny);
            lit.push_back({cx + size * next(-1, 1), cy + size * next(-1, 1), next(0.05f, 0.95f), nx, ny, nz,
                           next(-1.5f, 2.5f), next(-1.5f, 2.5f)});
        }
    }
    // Blended quads with a gradient from top to bottom, of many sizes, some
    // beyond the target's edges; the last one laid texel on pixel.
    std::vector<TLVertex> quads;
    for (int q = 0; q < 12; ++q) {
        const float w = std::floor(next(2, 48)), h = std::floor(next(2, 40));
        const float x = std::floor(next(-10, float(kW) - 4)) - 0.5f, y = std::floor(next(-10, float(kH) - 4)) - 0.5f;
        const DWORD top = 0xE0000000u | (seed & 0xFFFFFFu), bottom = 0x30000000u | ((seed >> 5) & 0xFFFFFFu);
        const float u0 = next(-0.5f, 0.5f), v0 = next(-0.5f, 0.5f);
        const TLVertex v[4] = {{x, y, 0.5f, 1, top, u0, v0},
                               {x + w, y, 0.5f, 1, top, u0 + 1.5f, v0},
                               {x, y + h, 0.5f, 1, bottom, u0, v0 + 1.5f},
                               {x + w, y + h, 0.5f, 1, bottom, u0 + 1.5f, v0 + 1.5f}};
        for (int i : {0, 1, 2, 2, 1, 3}) quads.push_back(v[i]);
    }
    {
        const float x = 30.5f, y = 20.5f;
        const TLVertex v[4] = {{x, y, 0.5f, 1, 0xA0FFFFFFu, 0, 0},
                               {x + 16, y, 0.5f, 1, 0xA0FFFFFFu, 2, 0},
                               {x, y + 16, 0.5f, 1, 0xA0FFFFFFu, 0, 2},
                               {x + 16, y + 16, 0.5f, 1, 0xA0FFFFFFu, 2, 2}};
        for (int i : {0, 1, 2, 2, 1, 3}) quads.push_back(v[i]);
    }
    const TLVertex shade[4] = {{-0.5f, -0.5f, 0, 1, 0x80102030u, 0, 0},
                               {kW - 0.5f, -0.5f, 0, 1, 0x80102030u, 0, 0},
                               {-0.5f, kH - 0.5f, 0, 1, 0x80102030u, 0, 0},
                               {kW - 0.5f, kH - 0.5f, 0, 1, 0x80102030u, 0, 0}};

    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {0.9f, 0.8f, 0.7f, 1};
    light.Direction = {0.3f, -0.4f, 1};
    dev->SetLight(0, &light);
    dev->LightEnable(0, TRUE);
    D3DMATERIAL9 material = {};
    material.Diffuse = material.Ambient = {1, 1, 1, 1};
    dev->SetMaterial(&material);
    D3DMATRIX identity = {};
    for (int k = 0; k < 4; ++k) identity.m[k][k] = 1;
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) dev->SetTransform(t, &identity);
    dev->SetRenderState(D3DRS_TEXTUREFACTOR, 0xC0A08060);
    dev->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    dev->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    dev->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0x80FF4020);
    dev->SetSamplerState(1, D3DSAMP_BORDERCOLOR, 0x80FF4020);
    IDirect3DSurface9 *backBuffer = nullptr, *autoDepth = nullptr;
    ASSERT_EQ(dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
    ASSERT_EQ(dev->GetDepthStencilSurface(&autoDepth), D3D_OK);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DSurface9 *rt = nullptr, *ds = nullptr;
        ASSERT_EQ(dev->CreateRenderTarget(kW, kH, c.target, D3DMULTISAMPLE_NONE, 0, FALSE, &rt, nullptr), D3D_OK);
        ASSERT_EQ(dev->CreateDepthStencilSurface(kW, kH, c.depth, D3DMULTISAMPLE_NONE, 0, FALSE, &ds, nullptr), D3D_OK);
        dev->SetRenderTarget(0, rt);
        dev->SetDepthStencilSurface(ds);
        IDirect3DTexture9* tex = c.mip != D3DTEXF_NONE ? mipped : c.oddTexture ? odd : even;
        for (DWORD s = 0; s < 2; ++s) {
            dev->SetSamplerState(s, D3DSAMP_MINFILTER, c.filter);
            dev->SetSamplerState(s, D3DSAMP_MAGFILTER, c.filter);
            dev->SetSamplerState(s, D3DSAMP_MIPFILTER, c.mip);
            dev->SetSamplerState(s, D3DSAMP_ADDRESSU, c.address);
            dev->SetSamplerState(s, D3DSAMP_ADDRESSV, c.address);
            dev->SetTextureStageState(s, D3DTSS_TEXCOORDINDEX, 0);
        }
        auto stages = [&](bool textured) {
            dev->SetTexture(0, textured ? tex : nullptr);
            dev->SetTexture(1, c.twoStages && textured ? tex : nullptr);
            const DWORD first = !textured ? D3DTOP_SELECTARG2 : c.twoStages ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE;
            dev->SetTextureStageState(0, D3DTSS_COLOROP, first);
            dev->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
            dev->SetTextureStageState(0, D3DTSS_ALPHAOP, first);
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
            const DWORD second = c.twoStages && textured ? D3DTOP_MODULATE : D3DTOP_DISABLE;
            dev->SetTextureStageState(1, D3DTSS_COLOROP, second);
            dev->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
            dev->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
            dev->SetTextureStageState(1, D3DTSS_ALPHAOP, second);
            dev->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
            dev->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_TFACTOR);
        };
        std::vector<std::vector<uint32_t>> pictures;
        for (unsigned w : widths) {
            mvd3d9::SetPixelLanes(w);
            ASSERT_EQ(mvd3d9::PixelLanes(), w);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | (c.depth == D3DFMT_D16 ? 0 : D3DCLEAR_STENCIL),
                       0x80402010, c.clearZ, 0);
            dev->SetRenderState(D3DRS_ZENABLE, TRUE);
            dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
            dev->SetRenderState(D3DRS_ZFUNC, c.zFunc);
            dev->SetRenderState(D3DRS_STENCILENABLE, FALSE);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
            dev->SetRenderState(D3DRS_LIGHTING, TRUE);
            // Fog over the lit triangles' depths.
            const float fogStart = 0.2f, fogEnd = 1.1f;
            DWORD fogBits[2];
            std::memcpy(&fogBits[0], &fogStart, 4);
            std::memcpy(&fogBits[1], &fogEnd, 4);
            dev->SetRenderState(D3DRS_FOGENABLE, c.fog);
            dev->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
            dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF3060C0u);
            dev->SetRenderState(D3DRS_FOGSTART, fogBits[0]);
            dev->SetRenderState(D3DRS_FOGEND, fogBits[1]);
            stages(true);
            dev->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
            // Drawn again in another material: depth ties decide those pixels.
            for (const D3DCOLORVALUE& diffuse : {D3DCOLORVALUE{1, 1, 1, 1}, D3DCOLORVALUE{0.5f, 1, 0.25f, 0.75f}}) {
                material.Diffuse = diffuse;
                dev->SetMaterial(&material);
                ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(lit.size() / 3), lit.data(), sizeof(LitVertex)),
                          D3D_OK);
            }
            dev->SetRenderState(D3DRS_LIGHTING, FALSE);
            dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
            dev->SetRenderState(D3DRS_ZENABLE, FALSE);
            dev->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
            dev->SetFVF(kTLFVF);
            for (size_t i = 0; i < quads.size(); i += 6)
                ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, &quads[i], sizeof(TLVertex)), D3D_OK);
            if (c.depth != D3DFMT_D16) {
                // The quads counted in the stencil where they are drawn again,
                // then the pixels counted darkened.
                dev->SetRenderState(D3DRS_STENCILENABLE, TRUE);
                dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
                dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
                for (size_t i = 0; i < quads.size(); i += 12)
                    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, &quads[i], sizeof(TLVertex)), D3D_OK);
                dev->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_NOTEQUAL);
                dev->SetRenderState(D3DRS_STENCILREF, 0);
                dev->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
                stages(false);
                ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, shade, sizeof(TLVertex)), D3D_OK);
            }
            pictures.push_back(Read(rt));
        }
        for (size_t i = 1; i < pictures.size(); ++i)
            EXPECT_TRUE(pictures[i] == pictures[0]) << widths[i] << " lanes against " << widths[0];
        // Not trivially empty: most pixels drawn, in many colours.
        const std::vector<uint32_t>& px = pictures[0];
        EXPECT_GT(size_t(std::count_if(px.begin(), px.end(), [](uint32_t p) { return p != 0x80402010u; })),
                  px.size() / 2);
        std::vector<uint32_t> colours(px);
        std::sort(colours.begin(), colours.end());
        EXPECT_GT(size_t(std::unique(colours.begin(), colours.end()) - colours.begin()), px.size() / 4);
        dev->SetRenderTarget(0, backBuffer);
        dev->SetDepthStencilSurface(autoDepth);
        rt->Release();
        ds->Release();
    }
    backBuffer->Release();
    autoDepth->Release();
    dev->SetTexture(0, nullptr);
    dev->SetTexture(1, nullptr);
    for (DWORD s = 0; s < 2; ++s) dev->SetSamplerState(s, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    even->Release();
    odd->Release();
    mipped->Release();
}

// 24-bit depths where rounding is close: at a half and just either side,
// where 2^24 z lies a half above an integer, near zero and over the whole
// range. Bands of flat and sloping depth are drawn on the general path (an
// alpha test that passes everything) with the depth written, then drawn again
// on the fast path testing for equal depth: at every lane width, every pixel
// takes the second colour. Two-row bands fill whole quads, one-row bands half
// ones.
TEST_F(LanesPictureTest, EveryLaneWidthFindsTheDepthsTheGeneralPathWrote) {
    LanesBack back;
    const float u = std::ldexp(1.0f, -24); // 2^24 u is 1
    // Depths at the left and right edges, x = -0.5 and 63.5, so that a
    // sloping band's depths step evenly from one pixel centre to the next.
    struct Band {
        const char* name;
        float left, right;
    } bands[] = {
        {"a half", 0.5f, 0.5f},
        {"just above a half", 0.5f + u, 0.5f + u},
        {"just below a half", 0.5f - u / 2, 0.5f - u / 2},
        {"2^24 z a half above an integer", 1000.5f * u, 1000.5f * u},
        {"near zero", std::ldexp(1.0f, -30), std::ldexp(1.0f, -30)},
        {"sloping through a half, 2u a pixel", 0.5f - 65 * u, 0.5f + 63 * u},
        {"sloping over 2^24 z of 984.5, 985, ...", 984.25f * u, 1016.25f * u},
        {"sloping over the range", 0.0f, 1.0f},
    };
    for (unsigned w : {4u, 8u, 16u}) {
        mvd3d9::SetPixelLanes(w);
        if (mvd3d9::PixelLanes() != w) continue;
        SCOPED_TRACE(std::to_string(w) + " lanes");
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
        dev->SetRenderState(D3DRS_ZENABLE, TRUE);
        dev->SetTexture(0, nullptr);
        dev->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
        dev->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
        dev->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        dev->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
        auto draw = [&](DWORD color) {
            for (int b = 0; b < 8; ++b) {
                const Band& band = bands[b];
                const float zl = band.left, zr = band.right;
                for (int tall : {2, 1}) {
                    const float y0 = float(tall == 2 ? 2 * b : 16 + 2 * b) - 0.5f, y1 = y0 + float(tall);
                    const TLVertex v[4] = {{-0.5f, y0, zl, 1, color, 0, 0},
                                           {63.5f, y0, zr, 1, color, 0, 0},
                                           {-0.5f, y1, zl, 1, color, 0, 0},
                                           {63.5f, y1, zr, 1, color, 0, 0}};
                    ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
                }
            }
        };
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
        dev->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
        dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
        draw(0xFFFF0000u);
        dev->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        dev->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
        dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
        draw(0xFF00FF00u);
        const std::vector<uint32_t> px = ReadBack();
        for (int b = 0; b < 8; ++b)
            for (int y : {2 * b, 2 * b + 1, 16 + 2 * b}) {
                int missed = 0, first = -1;
                for (int x = 0; x < 64; ++x)
                    if (At(px, unsigned(x), unsigned(y)) != 0xFF00FF00u && missed++ == 0) first = x;
                EXPECT_EQ(missed, 0) << bands[b].name << ", row " << y << ", first at x = " << first;
            }
    }
    dev->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    dev->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
}

// The lane widths this processor runs.
std::vector<unsigned> LaneWidths() {
    std::vector<unsigned> widths;
    for (unsigned w : {4u, 8u, 16u}) {
        mvd3d9::SetPixelLanes(w);
        if (mvd3d9::PixelLanes() == w) widths.push_back(w);
    }
    mvd3d9::SetWidePixelLanes(true);
    return widths;
}

// Fog by the vertices' factor (a transformed vertex's specular alpha) blends
// the stage's colour toward the fog colour, at every lane width: diffuse
// (255, 128, 0) and fog colour (0, 64, 255) in quarters of the target whose
// factors are 0, 64, 200 and 255 / 255; each channel is round(f d + (1 - f) c)
// worked out in fractions.
TEST_F(LanesPictureTest, VertexFogBlendsTowardTheFogColourAtEveryLaneWidth) {
    LanesBack back;
    struct FogVertex {
        float x, y, z, rhw;
        DWORD diffuse, specular;
        float u, v;
    };
    struct Row {
        unsigned factor;
        uint32_t want;
    } rows[] = {{0, 0xFF0040FFu}, {64, 0xFF4050BFu}, {200, 0xFFC87237u}, {255, 0xFFFF8000u}};
    dev->SetRenderState(D3DRS_FOGENABLE, TRUE);
    dev->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    dev->SetRenderState(D3DRS_FOGCOLOR, 0xFF0040FFu);
    dev->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1);
    for (unsigned w : LaneWidths()) {
        SCOPED_TRACE(std::to_string(w) + " lanes");
        mvd3d9::SetPixelLanes(w);
        dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
        for (unsigned r = 0; r < 4; ++r) {
            const float x0 = float(r * 16) - 0.5f, x1 = x0 + 16, y0 = -0.5f, y1 = kSize - 0.5f;
            const DWORD specular = DWORD(rows[r].factor) << 24;
            const FogVertex v[4] = {{x0, y0, 0.5f, 1, 0xFFFF8000u, specular, 0, 0},
                                    {x1, y0, 0.5f, 1, 0xFFFF8000u, specular, 1, 0},
                                    {x0, y1, 0.5f, 1, 0xFFFF8000u, specular, 0, 1},
                                    {x1, y1, 0.5f, 1, 0xFFFF8000u, specular, 1, 1}};
            ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(FogVertex)), D3D_OK);
        }
        const std::vector<uint32_t> px = ReadBack();
        for (unsigned r = 0; r < 4; ++r)
            for (unsigned y : {0u, 7u, 63u})
                for (unsigned x : {r * 16, r * 16 + 5, r * 16 + 15})
                    EXPECT_EQ(At(px, x, y), rows[r].want) << std::hex << "factor " << rows[r].factor << " at " << std::dec
                                                          << x << ", " << y;
    }
    dev->SetRenderState(D3DRS_FOGENABLE, FALSE);
    dev->SetFVF(kTLFVF);
}

// A mip-mapped texture filtered within and between levels samples by each
// quad's level of detail: a 4 x 4 texture of three levels, each one colour,
// stretched two texels a pixel (level of detail 1) and moved by the bias.
// Between two levels each channel is the mean of theirs; below 0 the
// texture is magnified from level 0; past the last level it stays there.
TEST_F(LanesPictureTest, TrilinearSamplingBlendsTheLevelsTheLevelOfDetailFallsBetween) {
    LanesBack back;
    const uint32_t level[3] = {0xFFF01050u, 0xFF40C80Au, 0xFFC064FAu};
    IDirect3DTexture9* tex = nullptr;
    ASSERT_EQ(dev->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    ASSERT_EQ(tex->GetLevelCount(), 3u);
    for (UINT l = 0; l < 3; ++l) {
        D3DLOCKED_RECT lr;
        ASSERT_EQ(tex->LockRect(l, &lr, nullptr, 0), D3D_OK);
        const UINT size = 4u >> l;
        for (UINT y = 0; y < size; ++y)
            for (UINT x = 0; x < size; ++x) std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &level[l], 4);
        tex->UnlockRect(l);
    }
    struct Row {
        float bias;
        uint32_t want;
    } rows[] = {
        {-1.0f, level[0]},      // level of detail 0: magnified
        {-0.5f, 0xFF986C2Du},   // 0.5: halfway from level 0 to 1
        {0.0f, level[1]},       // 1
        {0.5f, 0xFF809682u},    // 1.5: halfway from level 1 to 2
        {3.0f, level[2]},       // 4: the last level
    };
    dev->SetTexture(0, tex);
    dev->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    for (unsigned w : LaneWidths()) {
        SCOPED_TRACE(std::to_string(w) + " lanes");
        mvd3d9::SetPixelLanes(w);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.bias);
            DWORD bits;
            std::memcpy(&bits, &row.bias, 4);
            dev->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, bits);
            dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
            // Eight pixels over four texels each way; a second quad off the
            // quads' grid (starting on an odd pixel).
            Quad(8, 8, 16, 16, 0, 0xFFFFFFFFu, 0, 0, 4, 4);
            Quad(33, 21, 41, 29, 0, 0xFFFFFFFFu, 0, 0, 4, 4);
            const std::vector<uint32_t> px = ReadBack();
            for (unsigned k = 0; k < 8; k += 3) {
                EXPECT_EQ(At(px, 8 + k, 15 - k), row.want) << std::hex << At(px, 8 + k, 15 - k);
                EXPECT_EQ(At(px, 33 + k, 21 + k), row.want) << std::hex << At(px, 33 + k, 21 + k);
            }
            EXPECT_EQ(At(px, 16, 16), 0xFF000000u);
        }
    }
    dev->SetSamplerState(0, D3DSAMP_MIPMAPLODBIAS, 0);
    dev->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    dev->SetTexture(0, nullptr);
    tex->Release();
}

} // namespace
