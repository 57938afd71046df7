#pragma once
// What the body fuzz targets share: the engine's graphics device on a small
// software device (buffer pools), an asset manager without files (effects
// named by pieces stay empty), the declaration and effect factories, and
// every piece and level-of-detail kind registered.
#include "d3d9_fuzz_device.h"
#include "engine_fuzz_device.h"
#include "fuzz_support.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/thread/thrThreading.h"

#include <cstdlib>

namespace mvfuzz {

inline void BodyWorld()
{
    static bool made = [] {
        MakeBareEngineDevice();
        new assManager();
        (new effVertexDeclFactory)->RegisterBuiltIns();
        new effEffectFactory();
        gfxBodyMaster::RegisterKinds();
        return true;
    }();
    (void)made;
}

} // namespace mvfuzz
