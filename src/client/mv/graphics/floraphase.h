#pragma once
// The foliage's phase, after the opaque group.
#include "client/mv/graphics/gamephase.h"

namespace Morvane {

class FloraPhase : public GamePhase {
public:
    static constexpr const char* kPhaseName = "Flora";
    enum { kSubPhaseID = 1 };
    class PhaseMapper : public GamePhaseMapper<FloraPhase> {};

    explicit FloraPhase(gfxView* view) : GamePhase(view) {}
    float GetSortKey() override { return 1.5f; }
    static int RegisterPhaseMapper();
};

}  // namespace Morvane
