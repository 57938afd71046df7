#pragma once
// The engine's graphics device on a small software device, with the effect
// layer's texture and declaration factories (built-in declarations
// registered, so slices get their registered index) and its vertex and index
// buffer factories: enough to make, fill and lock buffer slices.
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/Effects/effDeviceComponents.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/gfxDevice.h"

#include <gtest/gtest.h>

namespace mvtest {

class EngineDevice {
public:
    EngineDevice()
    {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 32;
        pp.BackBufferHeight = 32;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        IDirect3DDevice9* dev = nullptr;
        if (!d3d || d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                      &pp, &dev) != D3D_OK) {
            ADD_FAILURE() << "no software device";
            return;
        }
        gfxDevice::SetComponentMaker(effMakeDeviceComponents);
        device = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        device->GetPresentParameters() = pp;
        dev->GetDeviceCaps(&device->GetCaps());
        device->GetSoftwareCaps() = device->GetCaps();
        EXPECT_EQ(device->GetComponents().vertexDeclFactory->Initialize(), 0);
    }
    ~EngineDevice()
    {
        if (device) {
            device->Shutdown();
            delete device;
        }
        if (d3d)
            d3d->Release();
    }
    EngineDevice(const EngineDevice&) = delete;
    EngineDevice& operator=(const EngineDevice&) = delete;

    IDirect3D9* d3d = nullptr;
    gfxDevice* device = nullptr;
};

} // namespace mvtest
