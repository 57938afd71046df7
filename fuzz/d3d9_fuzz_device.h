#pragma once
// The small windowed software device the drawing fuzz targets share.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"

namespace mvfuzz {

// A size×size A8R8G8B8 device of `d3d`, with a D24S8 depth-stencil buffer
// when asked; it draws on the calling thread only, so runs stay repeatable.
inline IDirect3DDevice9* MakeSoftwareDevice(IDirect3D9* d3d, UINT size, bool depthStencil)
{
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = size;
    pp.BackBufferHeight = size;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    if (depthStencil) {
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    }
    IDirect3DDevice9* d = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &d);
    if (d)
        mvd3d9::SetRasterThreads(d, 1);
    return d;
}

} // namespace mvfuzz
