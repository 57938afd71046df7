#pragma once
// What the morphing fuzz targets share: the engine's graphics device on a
// small software device (buffer pools), the declaration factory with its
// registered layouts, an asset manager and effect factory, and the piece
// creators.
#include "compat/d3d9/d3d9.h"
#include "d3d9_fuzz_device.h"
#include "fuzz_support.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "ostrel2/thread/thrThreading.h"

#include <cstdlib>

namespace mvfuzz {

inline void MorphWorld()
{
    static bool made = [] {
        setenv("MV_HEADLESS", "1", 0);
        thrEnableThreading();
        QuietEngineReports();
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        IDirect3DDevice9* dev = MakeSoftwareDevice(d3d, 8, false);
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        d3d->Release();
        (new effVertexDeclFactory)->RegisterBuiltIns();
        assSetAsyncLoading(false);
        new assManager();
        new effEffectFactory();
        gfxGeometryPiece::RegisterCreators();
        gfxGeometryPieceMorphed::RegisterCreator();
        return true;
    }();
    (void)made;
}

} // namespace mvfuzz
