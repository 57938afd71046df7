#pragma once
// The small device the effect and texture benchmarks run on.
#include "../compat/scene_support.h"

namespace mvbench {

struct SmallDevice {
    SmallDevice() : d3d(Direct3DCreate9(D3D_SDK_VERSION)), dev(CreateSceneDevice(d3d, 16, 16, 1)) {}
    ~SmallDevice()
    {
        dev->Release();
        d3d->Release();
    }
    IDirect3D9* d3d;
    IDirect3DDevice9* dev;
};

} // namespace mvbench
