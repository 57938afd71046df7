/*
 * Collects shadow pieces in a list sorted by render state and draws them under the first pass of
 * the "Shadow" phase effect. Initialize must succeed first, as it finds that effect through the
 * phase manager and the map; AddPieceInstance then fills the list and RenderPieceList walks it.
 * Because neighbours in the list share device effect, technique and parameters where possible, the
 * drawing loop changes state only where two entries differ.
 */
#include "lumarc/graphics/gfxSubPhaseShadowVolume.h"

#include <algorithm>
#include <functional>

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxSubPhaseLegacy.h"
#include "lumarc/graphics/gfxSubPhaseMap.h"
#include "ostrel2/core/corErrorHandler.h"

namespace {

constexpr const char* kSource = "graphics/gfxSubPhaseShadowVolume";

effDeviceEffect* DeviceEffectOf(const gfxDisplayListEntry* e)
{
    return e->effect ? e->effect->GetDeviceEffect() : nullptr;
}

// Device effect, technique, piece vertex slice, effect instance.
bool VolumeLess(const gfxDisplayListEntry* a, const gfxDisplayListEntry* b)
{
    // std::less gives a consistent order even for pointers to unrelated objects, which a plain <
    // does not promise; the sorted insert depends on that.
    const std::less<const void*> less;
    if (DeviceEffectOf(a) != DeviceEffectOf(b))
        return less(DeviceEffectOf(a), DeviceEffectOf(b));
    if (a->technique != b->technique)
        return less(a->technique, b->technique);
    // Entries without a piece count as a null slice, so they still compare consistently.
    const gfxVertexBufferImpl* va = a->piece ? a->piece->GetVertexSlice() : nullptr;
    const gfxVertexBufferImpl* vb = b->piece ? b->piece->GetVertexSlice() : nullptr;
    if (va != vb)
        return less(va, vb);
    return less(a->effect, b->effect);
}

} // namespace

int gfxSubPhaseShadowVolume::Initialize(gfxSubPhaseMap* map)
{
    gfxPhaseManager* manager = gfxPhaseManager::Get();
    const uint32_t id = manager ? manager->GetPhaseID("Shadow") : gfxPhaseManager::kNoPhase;
    if (gfxPhaseManager::GroupOf(id) >= 0) {
        m_shadowSubPhase = gfxPhaseManager::SubPhaseOf(id);
        const gfxPhaseDescriptor* d = map ? map->GetDescriptor(m_shadowSubPhase) : nullptr;
        // Only the first pass decides, just as it does when a map takes the phase.
        if (d && !d->passes.empty() && d->passes.front().passBehavior == gfxPB_SHADOWVOLUME) {
            m_phaseEffect = d->effect;
            return 0;
        }
        COR_REPORT(kSource, corLevelInfo, "Shadow Volume Phase Effect not present, Shadows disabled.");
    }
    // Reached on every failure, whether the phase is unknown or of another behaviour.
    if (gfxDeviceOptions* options = gfxDeviceOptions::Get())
        options->hardwareVertexProcessing = false;
    return -1;
}

int gfxSubPhaseShadowVolume::AddPieceInstance(gfxDisplayListEntry* entry)
{
    // The binary search relies on the list being sorted already, so the fields VolumeLess reads
    // must not change while an entry is queued.
    m_entries.insert(std::upper_bound(m_entries.begin(), m_entries.end(), entry, VolumeLess), entry);
    return 1;
}

int gfxSubPhaseShadowVolume::RenderPieceList()
{
    if (m_entries.empty() || !m_enabled)
        return 1;
    gfxLightManagerBase* current = gfxLightManagerBase::GetCurrent();
    // The tag is checked before the cast, because only a manager with this tag may be treated as a
    // gfxLightManager.
    if (!current || current->GetTag() != gfxLightManager::kTag ||
        !static_cast<gfxLightManager*>(current)->ApplyActiveLight())
        return 1;
    effDeviceEffect* phase = m_phaseEffect.GetImpl() ? m_phaseEffect.GetImpl()->GetDeviceEffect() : nullptr;
    if (!phase)
        return 1;
    gfxDevice* device = gfxDevice::Get();
    // The phase effect's pass 0 stays begun around the whole list, so its states are set once and
    // not per piece.
    phase->Begin(2);
    phase->BeginPass(0);
    effDeviceEffect* runEffect = nullptr;
    effTechnique* runTechnique = nullptr;
    const effEffectImpl* lastInstance = nullptr;
    for (gfxDisplayListEntry* e : m_entries) {
        effDeviceEffect* effect = DeviceEffectOf(e);
        effTechnique* technique = e->technique;
        // A device effect found here also means e->effect is not null, which the parameter block
        // below relies on.
        if (!effect || !technique)
            continue;
        if (e->piece)
            e->piece->Render(e);
        if (effect != runEffect || technique != runTechnique) {
            effect->SetTechnique(technique);
            effect->Begin(2);
            effect->BeginPass(0);
            runEffect = effect;
            runTechnique = technique;
            // Forgetting the last instance makes the next test apply the parameter block again
            // under the new technique.
            lastInstance = nullptr;
        }
        if (e->effect != lastInstance) {
            effect->SetParameterBlock(e->effect->GetBlock());
            lastInstance = e->effect;
        }
        const int passes = int(technique->passes.size());
        // Pass 0 was begun when the state changed, so only later passes are begun here.
        for (int i = 0; i < passes; ++i) {
            if (i > 0)
                effect->BeginPass(i);
            if (e->piece)
                e->piece->DrawPrimitives(device);
        }
        // The next entry may share this effect and technique and skip BeginPass, so it must find
        // pass 0 active. With two passes the order is 0, 1, then back to 0.
        if (passes > 1)
            effect->BeginPass(0);
    }
    // Stays null when every entry was skipped.
    if (runEffect)
        runEffect->End();
    phase->End();
    return 0;
}
