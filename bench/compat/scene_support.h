#pragma once
// Pieces shared by the scene benchmarks of the reference device: a windowed
// device with a depth buffer, a mip-mapped checker texture, a managed vertex
// buffer of lit, textured vertices and one directional light.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace mvbench {

struct LitVertex {
    float x, y, z, nx, ny, nz, u, v;
};
constexpr DWORD kLitFVF = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// X8R8G8B8 back buffer with D24S8 depth, rasterized by `threads` threads.
inline IDirect3DDevice9* CreateSceneDevice(IDirect3D9* d3d, unsigned width, unsigned height, unsigned threads) {
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = width;
    pp.BackBufferHeight = height;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    IDirect3DDevice9* dev = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
    mvd3d9::SetRasterThreads(dev, threads);
    return dev;
}

// 256x256 A8R8G8B8 checker of 8-texel squares, every level filled.
inline IDirect3DTexture9* CreateCheckerTexture(IDirect3DDevice9* dev) {
    IDirect3DTexture9* tex = nullptr;
    dev->CreateTexture(256, 256, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr);
    for (UINT l = 0; l < tex->GetLevelCount(); ++l) {
        D3DSURFACE_DESC d;
        tex->GetLevelDesc(l, &d);
        D3DLOCKED_RECT lr;
        tex->LockRect(l, &lr, nullptr, 0);
        for (UINT y = 0; y < d.Height; ++y)
            for (UINT x = 0; x < d.Width; ++x) {
                uint32_t c = ((x / 8 + y / 8) & 1) ? 0xFFC08040 : 0xFF4080C0;
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
            }
        tex->UnlockRect(l);
    }
    return tex;
}

inline IDirect3DVertexBuffer9* CreateLitBuffer(IDirect3DDevice9* dev, const std::vector<LitVertex>& verts) {
    IDirect3DVertexBuffer9* vb = nullptr;
    dev->CreateVertexBuffer(UINT(verts.size() * sizeof(LitVertex)), D3DUSAGE_WRITEONLY, kLitFVF, D3DPOOL_MANAGED, &vb,
                            nullptr);
    void* p;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, verts.data(), verts.size() * sizeof(LitVertex));
    vb->Unlock();
    return vb;
}

// Directional light 0 of `diffuse` grey toward (0.3, -0.3, 1), enabled, over
// a white material.
inline void SetSceneLight(IDirect3DDevice9* dev, float diffuse) {
    D3DLIGHT9 l = {};
    l.Type = D3DLIGHT_DIRECTIONAL;
    l.Diffuse = {diffuse, diffuse, diffuse, 1};
    l.Direction = {0.3f, -0.3f, 1};
    dev->SetLight(0, &l);
    dev->LightEnable(0, TRUE);
    D3DMATERIAL9 m = {};
    m.Diffuse = m.Ambient = {1, 1, 1, 1};
    dev->SetMaterial(&m);
}

} // namespace mvbench
