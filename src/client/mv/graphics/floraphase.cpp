/*
 * Collects display list entries, sorts them once the list is complete, then draws them pass by
 * pass, repeating a pass while light triage or an entry's callback asks for more lights. Sorting
 * must follow the last add and precede rendering, since the draw loop takes entries as they lie
 * and skips state changes only between neighbours.
 */
#include "client/mv/graphics/floraphase.h"

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxSubPhaseLegacy.h"
#include "lumarc/graphics/gfxView.h"

#include <algorithm>

namespace Morvane {

int FloraPhase::RegisterPhaseMapper() { return RegisterGamePhaseMapper<PhaseMapper>(); }

int FloraPhase::AddPieceInstance(gfxDisplayListEntry* entry)
{
    m_entries.push_back(entry);
    return 1;
}

void FloraPhase::EndPieceList() { std::sort(m_entries.begin(), m_entries.end(), gfxSubPhaseLegacy::EntryLess); }

int FloraPhase::RenderPieceList()
{
    // Returns 1 when nothing was attempted, against 0 after the loop has run, even if every entry
    // in it was skipped.
    if (m_entries.empty() || !m_enabled)
        return 1;
    const bool deferred = m_view && m_view->GetRenderMode() == RM_DEFERREDLIGHTING;
    if (deferred)
        SetDeferredStencil(true);
    gfxDevice* device = gfxDevice::Get();
    effDeviceEffect* begun = nullptr;
    const effTechnique* begunTechnique = nullptr;
    const effEffectImpl* uploaded = nullptr;
    for (gfxDisplayListEntry* e : m_entries) {
        effTechnique* technique = e->technique;
        effDeviceEffect* effect = e->effect ? e->effect->GetDeviceEffect() : nullptr;
        if (!technique || !effect || technique->passes.empty())
            continue;
        if (effect != begun || technique != begunTechnique) {
            effect->SetTechnique(technique);
            effect->Begin(2);
            begun = effect;
            begunTechnique = technique;
        }
        // Tracked apart from the technique, because two instances can share one device effect yet
        // carry different parameter blocks.
        if (e->effect != uploaded) {
            effect->SetParameterBlock(e->effect->GetBlock());
            uploaded = e->effect;
        }
        gfxLightTriageBase* triage = e->lightTriage;
        if (triage)
            triage->BeginPasses(technique, false);
        if (e->piece)
            e->piece->Render(e);
        for (int i = 0; i < int(technique->passes.size()); ++i) {
            const effTechnique::PassData& pass = technique->passes[size_t(i)];
            if (pass.PassFlags & PF_SHADOWED)
                continue;
            // Without triage or a callback the flags stay at plain draw, so the pass is drawn
            // once.
            uint32_t flags = gfxLightTriageBase::kDraw;
            for (int h = 0;; ++h) {
                // A continued pass asks triage for lights only on its first round; a required one
                // asks even when the lights are exhausted.
                if (triage && (pass.PassFlags & PF_LIGHTING) && !(h > 0 && (pass.PassFlags & PF_CONTINUED)) &&
                    ((pass.PassFlags & PF_REQUIRED) || !triage->IsExhausted()))
                    flags = technique->FixedPipeline ? triage->ApplyFixedFunction(pass) : triage->SetCurrent(pass);
                // The callback has the last word: it receives triage's flags and its result
                // replaces them, with 0 ending the pass.
                if (e->callback)
                    flags = e->callback(e, i, h, flags);
                if (flags == 0)
                    break;
                // If round 0 gives draw plus more lights and round 1 gives draw alone, the piece
                // is drawn twice but the pass begins once.
                if (h == 0 || (flags & gfxLightTriageBase::kRebegin))
                    effect->BeginPass(i);
                if ((flags & gfxLightTriageBase::kDraw) && e->piece)
                    e->piece->DrawPrimitives(device);
                if (!(flags & gfxLightTriageBase::kMoreLights))
                    break;
            }
        }
    }
    if (begun)
        begun->End();
    if (deferred)
        SetDeferredStencil(false);
    return 0;
}

}  // namespace Morvane
