#pragma once
// The deferred lighting phase, after the foliage.
#include "client/mv/graphics/gamephase.h"

namespace Morvane {

class DeferredLightingPhase : public GamePhase {
public:
    static constexpr const char* kPhaseName = "DeferredLighting";
    enum { kSubPhaseID = 1 };
    class PhaseMapper : public GamePhaseMapper<DeferredLightingPhase> {};

    explicit DeferredLightingPhase(gfxView* view) : GamePhase(view) {}
    float GetSortKey() override { return 1.749f; }
    static int RegisterPhaseMapper();
};

}  // namespace Morvane
