/*
 * Gives a test its own Direct3D 9 object and device and a way to check pixels without a window.
 * SetUp creates both and turns lighting and culling off for pre-transformed vertices; TearDown
 * releases them and fails the test if the device is still referenced. Quad draws into the current
 * target, ReadBack passes the back buffer through Read into a vector without row padding, and At
 * indexes that vector by pixel. Params also serves tests that create a device of their own, and
 * Near leaves room for rounding.
 */
#pragma once
// A small device (64x64, A8R8G8B8, D24S8) and helpers that draw screen-space
// quads and read pixels back.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace d3d9test {

struct TLVertex {
    float x, y, z, rhw;
    DWORD color;
    float u, v;
};
// Must describe TLVertex byte for byte: 16 bytes of position, 4 of diffuse colour and 8 of texture
// coordinates, a stride of 28.
constexpr DWORD kTLFVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

class DeviceTest : public ::testing::Test {
public:
    static constexpr UINT kSize = 64;
    static D3DPRESENT_PARAMETERS Params(UINT w = kSize, UINT h = kSize);

protected:

    void SetUp() override {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        D3DPRESENT_PARAMETERS pp = Params();
        ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr,
                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev),
                  D3D_OK);
        dev->SetRenderState(D3DRS_LIGHTING, FALSE);
        dev->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        dev->SetFVF(kTLFVF);
    }
    void TearDown() override {
        // TearDown also runs after a failed assertion in SetUp, so either pointer may still be
        // null here.
        if (dev) {
            EXPECT_EQ(dev->Release(), 0u);
        }
        if (d3d) d3d->Release();
    }

    // Covers pixels [x0,x1) x [y0,y1): pixel centres sit on integer coordinates.
    void Quad(float x0, float y0, float x1, float y1, float z, DWORD color, float u0 = 0, float v0 = 0, float u1 = 1,
              float v1 = 1) {
        // Quad(8, 8, 24, 40) puts its vertical edges at 7.5 and 23.5, so the centres 8 to 23 are
        // covered and neighbouring quads neither overlap nor leave a gap.
        TLVertex v[4] = {{x0 - 0.5f, y0 - 0.5f, z, 1, color, u0, v0},
                         {x1 - 0.5f, y0 - 0.5f, z, 1, color, u1, v0},
                         {x0 - 0.5f, y1 - 0.5f, z, 1, color, u0, v1},
                         {x1 - 0.5f, y1 - 0.5f, z, 1, color, u1, v1}};
        ASSERT_EQ(dev->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TLVertex)), D3D_OK);
        dev->SetFVF(kTLFVF);
    }

    // A8R8G8B8 (or same-format) pixels of a render target, through a system-memory copy.
    std::vector<uint32_t> Read(IDirect3DSurface9* rt) {
        D3DSURFACE_DESC d;
        rt->GetDesc(&d);
        IDirect3DSurface9* sys = nullptr;
        EXPECT_EQ(dev->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM, &sys, nullptr),
                  D3D_OK);
        EXPECT_EQ(dev->GetRenderTargetData(rt, sys), D3D_OK);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(sys->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::vector<uint32_t> out(size_t(d.Width) * d.Height);
        // Pitch may be larger than a packed row, so rows are copied one by one. The 4 bytes per
        // pixel limit this to 32-bit formats.
        for (UINT y = 0; y < d.Height; ++y)
            std::memcpy(&out[size_t(y) * d.Width], static_cast<uint8_t*>(lr.pBits) + size_t(y) * lr.Pitch,
                        size_t(d.Width) * 4);
        sys->UnlockRect();
        sys->Release();
        return out;
    }
    std::vector<uint32_t> ReadBack() {
        IDirect3DSurface9* bb = nullptr;
        dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
        auto px = Read(bb);
        bb->Release();
        return px;
    }
    static uint32_t At(const std::vector<uint32_t>& px, unsigned x, unsigned y, unsigned w = kSize) {
        return px[size_t(y) * w + x];
    }

    // The row size and count are separate from w and h because block-compressed data has one row
    // per line of blocks. The caller releases the texture.
    IDirect3DTexture9* MakeTexture(UINT w, UINT h, D3DFORMAT f, const void* data, size_t bytesPerRow,
                                   size_t rows) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(dev->CreateTexture(w, h, 1, 0, f, D3DPOOL_MANAGED, &t, nullptr), D3D_OK);
        D3DLOCKED_RECT lr;
        EXPECT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
        for (size_t y = 0; y < rows; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch,
                        static_cast<const uint8_t*>(data) + y * bytesPerRow, bytesPerRow);
        t->UnlockRect(0);
        return t;
    }

    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
};

inline D3DPRESENT_PARAMETERS DeviceTest::Params(UINT w, UINT h) {
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = w;
    pp.BackBufferHeight = h;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return pp;
}

// Colours compare per channel within a tolerance.
inline bool Near(uint32_t a, uint32_t b, int tol = 2) {
    // The shifts 0, 8, 16 and 24 include alpha. Signed channel values keep the differences from
    // wrapping.
    for (int s = 0; s < 32; s += 8) {
        int ca = int((a >> s) & 255), cb = int((b >> s) & 255);
        if (ca - cb > tol || cb - ca > tol) return false;
    }
    return true;
}

} // namespace d3d9test
