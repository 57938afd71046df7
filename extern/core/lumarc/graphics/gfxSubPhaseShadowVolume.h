#pragma once
// The opaque group's shadow-volume sub-phase: the entries of the "Shadow"
// phase (shadow pieces), kept in state order and drawn into the stencil
// buffer after the opaque sub-phases while a shadow-casting light is active.
#include <vector>

#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxPhaseBase.h"

class gfxSubPhaseMap;

class gfxSubPhaseShadowVolume : public gfxPhaseBase {
public:
    explicit gfxSubPhaseShadowVolume(gfxView* view) : gfxPhaseBase(view) { m_entries.reserve(300); }

    // Finds the "Shadow" phase among the map's phases; -1 (reported, volume
    // shadows off for the program) when it is missing or not a volume phase.
    int Initialize(gfxSubPhaseMap* map);
    using gfxPhaseBase::Initialize;
    float GetSortKey() override { return 1000.0f; }
    void ResetPieceList() override { m_entries.clear(); }
    // Inserted after every entry that sorts before or equal to it.
    int AddPieceInstance(gfxDisplayListEntry* entry) override;
    // 1 with no entries, disabled or without a shadow-casting light, else 0.
    int RenderPieceList() override;

    int GetShadowSubPhaseId() const { return m_shadowSubPhase; }
    const std::vector<gfxDisplayListEntry*>& GetEntries() const { return m_entries; }

private:
    std::vector<gfxDisplayListEntry*> m_entries;
    effEffect m_phaseEffect;
    int m_shadowSubPhase = -1;
};
