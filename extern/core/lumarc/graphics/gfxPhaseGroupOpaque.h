#pragma once
// The engine's opaque phase group (sort key 1.0): its sub-phases in
// priority order, then, with volume shadows on, the shadow volumes and the
// shadowed-light pass of every sub-phase.
#include <memory>

#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxPhaseBase.h"
#include "lumarc/graphics/gfxSubPhaseLegacy.h"

class gfxSubPhaseMap;
class gfxSubPhaseShadowVolume;

class gfxPhaseGroupOpaque : public gfxPhaseBase {
public:
    gfxPhaseGroupOpaque(gfxView* view, gfxSubPhaseMap* map);
    ~gfxPhaseGroupOpaque() override;
    // The map's group factory.
    static gfxPhaseBase* Create(gfxView* view, gfxSubPhaseMap* map);

    // Sets up volume shadows when the view and the device allow them;
    // always 0 (without them the group draws unshadowed).
    int Initialize() override;
    float GetSortKey() override { return 1.0f; }
    void ResetPieceList() override;
    int AddPieceInstance(gfxDisplayListEntry* entry) override;
    void EndPieceList() override;
    int RenderPieceList() override;
    // A negative id switches the whole group, another one that sub-phase
    // (-1 when it does not exist).
    int Enable(int16_t id, bool enabled) override;

    gfxSubPhaseLegacy* GetSubPhase(int id) const { return m_subPhases.Get(id); }
    const std::vector<gfxSubPhaseLegacy*>& GetActiveSubPhases() const { return m_subPhases.GetActive(); }
    gfxSubPhaseShadowVolume* GetShadowVolumes() const { return m_shadowVolumes.get(); }
    const effEffect& GetShadowedLightEffect() const { return m_shadowedLight; }
    int GetShadowSubPhaseId() const { return m_shadowSubPhase; }
    bool HasPieces() const { return m_hasPieces; }

private:
    void DisableVolumeShadows();

    gfxSubPhaseMap* m_map;
    gfxSubPhaseTable m_subPhases{8};
    std::unique_ptr<gfxSubPhaseShadowVolume> m_shadowVolumes;
    effEffect m_shadowedLight;
    bool m_hasPieces = false;
    int m_shadowSubPhase = -1;
};
