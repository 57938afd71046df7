#pragma once
// The UI benchmarks' device: headless, a 32 x 32 software device with the
// engine's device components, as the engine's start makes them. Null when
// the device cannot be made (the benchmarks then skip).
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/Effects/effDeviceComponents.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/thread/thrThreading.h"

#include <cstdlib>

inline gfxDevice* MakeUIBenchDevice(IDirect3D9*& d3d)
{
    setenv("MV_HEADLESS", "1", 0);
    thrEnableThreading();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 32;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.BackBufferCount = 1;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    IDirect3DDevice9* dev = nullptr;
    if (!d3d || d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                  &dev) != D3D_OK)
        return nullptr;
    gfxDevice::SetComponentMaker(effMakeDeviceComponents);
    auto* device = new gfxDevice(dev, d3d);
    gfxDevice::SetComponentMaker(nullptr);
    device->GetPresentParameters() = pp;
    dev->GetDeviceCaps(&device->GetCaps());
    return device;
}
