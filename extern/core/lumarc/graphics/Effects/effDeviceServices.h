#pragma once
// What the effect and texture code needs of the graphics device: the
// Direct3D device, whether its depth buffer has stencil, its debug-output
// level and its cache of the current render targets. They come from the
// engine's gfxDevice when there is one; without one (tools, tests) from the
// values set here.
#include "lumarc/graphics/gfxDevice.h"

struct effDeviceServices {
    IDirect3DDevice9* device = nullptr;
    int debugOutputLevel = 0;
    gfxRenderTargetCache targets;

    static effDeviceServices& Get();
    IDirect3DDevice9* GetDevice() const;
    gfxRenderTargetCache& GetTargetCache();
    bool DepthBufferHasStencil() const;
};
