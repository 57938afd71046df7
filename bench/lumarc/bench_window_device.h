#pragma once
// The small windowed device the engine benchmarks that draw little or
// nothing run on: size×size A8R8G8B8, no depth buffer.
#include "compat/d3d9/d3d9.h"

namespace mvbench {

inline IDirect3DDevice9* CreateWindowedDevice(IDirect3D9* d3d, UINT size)
{
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = pp.BackBufferHeight = size;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    IDirect3DDevice9* dev = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
    return dev;
}

} // namespace mvbench
