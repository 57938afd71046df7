#pragma once
// The engine's translucent phase group (sort key 2.0): its sub-phases in
// priority order, each drawn whatever the others answered.
#include "lumarc/graphics/gfxPhaseBase.h"
#include "lumarc/graphics/gfxSubPhaseLegacy.h"

class gfxSubPhaseMap;

class gfxPhaseGroupTranslucent : public gfxPhaseBase {
public:
    gfxPhaseGroupTranslucent(gfxView* view, gfxSubPhaseMap* map) : gfxPhaseBase(view), m_map(map) {}
    // The map's group factory.
    static gfxPhaseBase* Create(gfxView* view, gfxSubPhaseMap* map);

    float GetSortKey() override { return 2.0f; }
    void ResetPieceList() override;
    int AddPieceInstance(gfxDisplayListEntry* entry) override;
    void EndPieceList() override;
    // 0 with no pieces or disabled, else the sub-phases' answers ORed.
    int RenderPieceList() override;
    // -1 switches every existing sub-phase, another id only that one; the
    // group's own flag never changes this way. -1 for an id past the table.
    int Enable(int16_t id, bool enabled) override;

    gfxSubPhaseLegacy* GetSubPhase(int id) const { return m_subPhases.Get(id); }
    const std::vector<gfxSubPhaseLegacy*>& GetActiveSubPhases() const { return m_subPhases.GetActive(); }
    bool HasPieces() const { return m_hasPieces; }

private:
    gfxSubPhaseMap* m_map;
    gfxSubPhaseTable m_subPhases{16};
    bool m_hasPieces = false;
};
