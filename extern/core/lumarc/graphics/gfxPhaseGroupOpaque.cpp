/*
 * Sorts display-list entries into sub-phases and draws them, with an optional stencil-free split
 * between ordinary sub-phases and one shadow-volume sub-phase. Initialize decides whether the
 * shadow volumes exist, and the other methods test that pointer to choose their path. For a list,
 * ResetPieceList comes first, then AddPieceInstance for the entries, EndPieceList and
 * RenderPieceList.
 */
#include "lumarc/graphics/gfxPhaseGroupOpaque.h"

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxSubPhaseMap.h"
#include "lumarc/graphics/gfxSubPhaseShadowVolume.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/core/corErrorHandler.h"

namespace {

constexpr const char* kSource = "graphics/gfxPhaseGroupOpaque";
constexpr int kShadowedLightSlot = 2;

} // namespace

gfxPhaseGroupOpaque::gfxPhaseGroupOpaque(gfxView* view, gfxSubPhaseMap* map) : gfxPhaseBase(view), m_map(map) {}

gfxPhaseGroupOpaque::~gfxPhaseGroupOpaque() { ResetPieceList(); }

gfxPhaseBase* gfxPhaseGroupOpaque::Create(gfxView* view, gfxSubPhaseMap* map)
{
    return new gfxPhaseGroupOpaque(view, map);
}

// Clearing the shared device option also makes groups initialized later skip their volume shadows,
// since Initialize tests it.
void gfxPhaseGroupOpaque::DisableVolumeShadows()
{
    COR_REPORT(kSource, corLevelInfo, "Add Shadowed Light Effect not present, volume shadows disabled.");
    m_shadowVolumes.reset();
    if (gfxDeviceOptions* options = gfxDeviceOptions::Get())
        options->hardwareVertexProcessing = false;
}

int gfxPhaseGroupOpaque::Initialize()
{
    const int mode = m_view ? m_view->GetRenderMode() : 0;
    const gfxDeviceOptions* options = gfxDeviceOptions::Get();
    // A missing view counts as mode 0 and passes this test; missing device options do not.
    if ((mode != 0 && mode != 2 && mode != 3) || !options || !options->hardwareVertexProcessing)
        return 0;
    m_shadowVolumes = std::make_unique<gfxSubPhaseShadowVolume>(m_view);
    if (m_shadowVolumes->Initialize(m_map) < 0) {
        DisableVolumeShadows();
        return 0;
    }
    m_shadowSubPhase = m_shadowVolumes->GetShadowSubPhaseId();
    effEffect light;
    effDeviceEffect* device = nullptr;
    if (light.Load(assId("LumAddShadowedLight.fx")) == 0 && light.GetImpl())
        device = light.GetImpl()->GetDeviceEffect();
    if (!device) {
        DisableVolumeShadows();
        return 0;
    }
    // The slot is set before the effect is kept, so m_shadowedLight is filled only when the whole
    // setup has succeeded.
    device->SetSlot(kShadowedLightSlot);
    m_shadowedLight = light;
    return 0;
}

void gfxPhaseGroupOpaque::ResetPieceList()
{
    if (m_shadowVolumes)
        m_shadowVolumes->ResetPieceList();
    m_subPhases.ResetAll();
    m_hasPieces = false;
}

int gfxPhaseGroupOpaque::AddPieceInstance(gfxDisplayListEntry* entry)
{
    // Tested before the table, so that shadow entries do not create an ordinary sub-phase. They
    // leave m_hasPieces alone, so a list with nothing else draws nothing.
    if (m_shadowVolumes && gfxSubPhaseTable::SubPhaseOf(entry) == m_shadowSubPhase) {
        m_shadowVolumes->AddPieceInstance(entry);
        return 0;
    }
    gfxSubPhaseLegacy* sub = m_subPhases.FindOrCreate(entry, m_view, m_map);
    // Ids come from the map, so every id has its descriptor.
    if (!sub)
        return 0;
    m_hasPieces = true;
    return sub->AddPieceInstance(entry);
}

void gfxPhaseGroupOpaque::EndPieceList()
{
    m_subPhases.EndAll();
    if (m_shadowVolumes)
        m_shadowVolumes->EndPieceList();
}

int gfxPhaseGroupOpaque::RenderPieceList()
{
    if (!m_hasPieces || !m_enabled)
        return 0;
    // The ordinary sub-phases draw first, and a negative answer from them skips the shadow part.
    const int r = m_subPhases.RenderAll();
    if (r < 0)
        return r;
    if (!m_shadowVolumes || !effDeviceServices::Get().GetTargetCache().shadowPass)
        return r;
    int r2 = m_shadowVolumes->RenderPieceList();
    // ORing keeps a failure visible: a negative value has its sign bit set, and later answers
    // cannot clear it.
    for (gfxSubPhaseLegacy* s : m_subPhases.GetActive())
        r2 |= s->RenderShadowedLight(m_shadowedLight);
    return r2;
}

int gfxPhaseGroupOpaque::Enable(int16_t id, bool enabled)
{
    if (id < 0)
        return gfxPhaseBase::Enable(id, enabled);
    gfxSubPhaseLegacy* s = m_subPhases.Get(id);
    return s ? s->Enable(id, enabled) : -1;
}
