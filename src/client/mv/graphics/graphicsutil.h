#pragma once
// Small rendering tools the world scene, the body containers and the game's
// render phases share.
#include <cstdint>

#include "compat/d3d9/d3d9types.h"

class gfxView;

namespace Morvane {

class GraphicsUtil {
public:
    // Squared-exponential fog density that reaches 1/256 at the end distance.
    static float ComputeFogDensityBasedOnDist(float startDist, float endDist);

    // Binds a depth-stencil surface of the size and format, made once per
    // (width, height, format) and kept until the device is lost; false when
    // it cannot be made (the bound surface stays).
    static bool SetDepthStencilForSize(const int size[2], D3DFORMAT format);
    // Surfaces the depth-stencil cache holds.
    static int GetCachedDepthStencilCount();

    // The view's render flags, clear colour and stencil clear value for its
    // render mode.
    static void SetViewRenderModeStates(gfxView& view);

    // The water, refraction, terrain, deferred-lighting and flora phase
    // mappers, in that order; a mapper registered already is kept.
    static void RegisterGamePhaseMappers();
};

}  // namespace Morvane
