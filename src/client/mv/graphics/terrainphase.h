#pragma once
// The terrain pieces' phase, drawn first (before the engine's opaque group).
#include "client/mv/graphics/gamephase.h"

namespace Morvane {

class TerrainPhase : public GamePhase {
public:
    static constexpr const char* kPhaseName = "Terrain";
    enum { kSubPhaseID = 1 };
    class PhaseMapper : public GamePhaseMapper<TerrainPhase> {};

    explicit TerrainPhase(gfxView* view) : GamePhase(view) {}
    float GetSortKey() override { return 0.95f; }
    static int RegisterPhaseMapper();
};

}  // namespace Morvane
