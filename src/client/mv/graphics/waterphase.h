#pragma once
// Water, before the engine's translucent group, and refraction, last; they
// tell their pieces apart by sub-phase id.
#include "client/mv/graphics/gamephase.h"

namespace Morvane {

class WaterPhase : public GamePhase {
public:
    static constexpr const char* kPhaseName = "Water";
    enum { kSubPhaseID = 1 };
    class WaterPhaseMapper : public GamePhaseMapper<WaterPhase> {};

    explicit WaterPhase(gfxView* view) : GamePhase(view) {}
    float GetSortKey() override { return 1.95f; }
    static int RegisterPhaseMapper();
};

class RefractionPhase : public WaterPhase {
public:
    static constexpr const char* kPhaseName = "Refraction";
    enum { kSubPhaseID = 2 };
    class RefractionPhaseMapper : public GamePhaseMapper<RefractionPhase> {};

    explicit RefractionPhase(gfxView* view) : WaterPhase(view) {}
    float GetSortKey() override { return 3.0f; }
    static int RegisterPhaseMapper();
};

}  // namespace Morvane
