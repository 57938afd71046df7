#pragma once
// What the effect and texture code needs of the graphics device: the
// Direct3D device, whether its depth buffer has stencil, its debug-output
// level and its cache of the current render targets. They come from the
// engine's gfxDevice when there is one; without one (tools, tests) from the
// values set here. Also the device settings effects read, the device's
// software-vertex-processing state and the global effect's pool.
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceSettings.h"

struct ID3DXEffectPool;

struct effDeviceServices {
    IDirect3DDevice9* device = nullptr;
    int debugOutputLevel = 0;
    gfxRenderTargetCache targets;
    // Copied from the settings the device was made with.
    gfxDeviceSettings settings;
    // What the device was last told by SetSoftwareVertexProcessing through
    // the effect layer; cleared on device loss.
    uint8_t softwareVertexProcessing = 0;
    // The pool every device effect is created in (the global effect's); not held.
    ID3DXEffectPool* effectPool = nullptr;

    static effDeviceServices& Get();
    IDirect3DDevice9* GetDevice() const;
    gfxRenderTargetCache& GetTargetCache();
    bool DepthBufferHasStencil() const;
};
