#pragma once
// The foliage's phase, after the opaque group and before the deferred
// lighting, so that the foliage is part of the G-buffer: its entries in the
// engine's state order, each drawn with every pass of its technique through
// the light and callback loop.
#include "client/mv/graphics/gamephase.h"

namespace Morvane {

class FloraPhase : public GamePhase {
public:
    static constexpr const char* kPhaseName = "Flora";
    enum { kSubPhaseID = 1 };
    class PhaseMapper : public GamePhaseMapper<FloraPhase> {};

    explicit FloraPhase(gfxView* view) : GamePhase(view) {}
    float GetSortKey() override { return 1.5f; }
    int AddPieceInstance(gfxDisplayListEntry* entry) override;
    void EndPieceList() override;
    // 1 when disabled or empty, else 0.
    int RenderPieceList() override;
    static int RegisterPhaseMapper();
};

}  // namespace Morvane
