#pragma once
// What the effect and texture code needs of the engine's graphics device: the
// Direct3D device, its debug-output level and its cache of the current
// render targets. The graphics device fills it when it creates the Direct3D
// device and clears it when it destroys it; tests fill it directly.
#include <cstdint>

struct IDirect3DDevice9;
struct IDirect3DSurface9;

struct effDeviceServices {
    IDirect3DDevice9* device = nullptr;
    int debugOutputLevel = 0;
    // Cache of what is bound, read and updated by the cube-face target calls.
    IDirect3DSurface9* renderTargets[4] = {};
    IDirect3DSurface9* depthStencil = nullptr;
    uint32_t depthStencilFormat = 0;

    static effDeviceServices& Get();
    // Whether the device's current depth-stencil buffer has stencil bits.
    bool DepthBufferHasStencil() const;
};
