/*
 * Collects display-list entries per phase, sorts them once submission ends and draws them in runs
 * that share device effect, technique and lights. gfxSubPhaseTable creates the sub-phases on
 * demand and calls them in sort-key order: ResetAll, then FindOrCreate and AddPieceInstance for
 * the entries, EndAll to sort, RenderAll to draw. RenderShadowedLight is a separate walk over the
 * same sorted entries that adds one light. The entries are borrowed pointers and must outlive the
 * rendering, and a deleted descriptor turns its sub-phase into one that sorts and draws nothing.
 */
#include "lumarc/graphics/gfxSubPhaseLegacy.h"

#include <algorithm>
#include <functional>

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxSubPhaseMap.h"
#include "lumarc/graphics/gfxView.h"

// Only the first pass is consulted. gfxPS_FASTEST gives state order for opaque passes and depth
// order for translucent ones, but with gfxPB_ZFILL, for example, it falls through to submission
// order, as do gfxPS_FRONTTOBACK and gfxPS_NONE.
gfxSubPhaseLegacy::Order gfxSubPhaseLegacy::OrderFor(const gfxPhaseDescriptor& descriptor)
{
    if (descriptor.passes.empty())
        return kSubmissionOrder;
    const gfxPhasePassRecord& first = descriptor.passes.front();
    if (first.sortMode == gfxPS_FASTEST && first.passBehavior == gfxPB_OPAQUE)
        return kStateOrder;
    if ((first.sortMode == gfxPS_FASTEST && first.passBehavior == gfxPB_TRANSLUCENT) ||
        first.sortMode == gfxPS_BACKTOFRONT)
        return kDepthOrder;
    return kSubmissionOrder;
}

namespace {

template <class T>
bool PtrLess(const T* a, const T* b)
{
    // std::less gives a total order even for unrelated objects, which the built-in < on pointers
    // does not promise.
    return std::less<const T*>()(a, b);
}

} // namespace

// The leading keys are the ones RenderPieceList compares to form a run, so sorting by them cuts
// effect and technique changes. Each later key matters only when the earlier ones tie.
bool gfxSubPhaseLegacy::EntryLess(const gfxDisplayListEntry* a, const gfxDisplayListEntry* b)
{
    const effDeviceEffect* da = a->effect ? a->effect->GetDeviceEffect() : nullptr;
    const effDeviceEffect* db = b->effect ? b->effect->GetDeviceEffect() : nullptr;
    if (da != db)
        return PtrLess(da, db);
    if (a->technique != b->technique)
        return PtrLess(a->technique, b->technique);
    const gfxLightTriageBase* ta = a->lightTriage;
    const gfxLightTriageBase* tb = b->lightTriage;
    const bool sameLights = ta == tb || (ta && tb && ta->IsEquivalent(tb));
    if (!sameLights)
        return PtrLess(ta, tb); // an absent triage sorts first
    const gfxVertexBufferImpl* va = a->piece ? a->piece->GetVertexSlice() : nullptr;
    const gfxVertexBufferImpl* vb = b->piece ? b->piece->GetVertexSlice() : nullptr;
    if (va != vb)
        return PtrLess(va, vb);
    if (a->effect != b->effect)
        return PtrLess(a->effect, b->effect);
    // Comparing addresses last means two distinct entries never tie.
    return PtrLess(a, b);
}

void gfxSubPhaseLegacy::SortEntries(std::vector<gfxDisplayListEntry*>& entries, const gfxPhaseDescriptor& descriptor)
{
    switch (OrderFor(descriptor)) {
    case kStateOrder:
        std::sort(entries.begin(), entries.end(), EntryLess);
        break;
    case kDepthOrder:
        // Larger depths come first, so 3, 12, 7 is drawn as 12, 7, 3. std::sort does not keep
        // submission order among equal depths.
        std::sort(entries.begin(), entries.end(),
                  [](const gfxDisplayListEntry* a, const gfxDisplayListEntry* b) { return a->zDepth > b->zDepth; });
        break;
    case kSubmissionOrder:
        break;
    }
}

// ---- the sub-phase ----

gfxSubPhaseLegacy::gfxSubPhaseLegacy(gfxView* view, gfxPhaseDescriptor* descriptor)
    : gfxPhaseBase(view), m_descriptor(descriptor)
{
    // Without a descriptor m_life stays empty, which counts as expired, so GetDescriptor answers
    // null in that case too.
    if (descriptor)
        m_life = descriptor->life.Watch();
    m_entries.reserve(300);
}

int gfxSubPhaseLegacy::AddPieceInstance(gfxDisplayListEntry* entry)
{
    m_entries.push_back(entry);
    return 1;
}

void gfxSubPhaseLegacy::EndPieceList()
{
    if (const gfxPhaseDescriptor* d = GetDescriptor())
        SortEntries(m_entries, *d);
}

namespace {

effDeviceEffect* DeviceEffectOf(const effEffect& effect)
{
    return effect.GetImpl() ? effect.GetImpl()->GetDeviceEffect() : nullptr;
}

effDeviceEffect* DeviceEffectOf(const gfxDisplayListEntry* e)
{
    return e->effect ? e->effect->GetDeviceEffect() : nullptr;
}

bool SameLights(const gfxLightTriageBase* a, const gfxLightTriageBase* b)
{
    return a == b || (a && b && a->IsEquivalent(b));
}

// The viewport's depth range in the terms the passes give it (before the
// view's depth offset).
struct DepthRange {
    float minZ = 0.0f;
    float maxZ = 1.0f;
    bool operator!=(const gfxPhasePassRecord& p) const { return p.minZ != minZ || p.maxZ != maxZ; }
};

// Undoes the view's depth offset so that the result compares with a pass record. With offset 0.2 a
// viewport minimum of 0.6 becomes (0.6 - 0.2) / 0.8 = 0.5. An offset of 1 or more would divide by
// zero or flip the range, so the raw values are used, and without a readable viewport the range is
// 0 to 1.
DepthRange ReadDepthRange(const gfxView* view)
{
    DepthRange r;
    D3DVIEWPORT9 vp = {};
    IDirect3DDevice9* device = effDeviceServices::Get().GetDevice();
    if (!device || FAILED(device->GetViewport(&vp)))
        return r;
    const float offset = view ? view->GetDepthOffset() : 0.0f;
    const float scale = 1.0f - offset;
    r.minZ = scale > 0.0f ? (vp.MinZ - offset) / scale : vp.MinZ;
    r.maxZ = scale > 0.0f ? (vp.MaxZ - offset) / scale : vp.MaxZ;
    return r;
}

DepthRange ApplyDepthRange(gfxView* view, const gfxPhasePassRecord& pass)
{
    if (view)
        view->ApplyViewport(pass.minZ, pass.maxZ);
    // Returning the pass's own numbers, not a new device read, lets the next exact float
    // comparison match without rounding error.
    DepthRange r;
    r.minZ = pass.minZ;
    r.maxZ = pass.maxZ;
    return r;
}

// Whether the triages split off the lights the shadowed-light pass adds.
bool ShadowPassOn() { return effDeviceServices::Get().GetTargetCache().shadowPass != 0; }

} // namespace

// Nests five levels: phase pass, run of alike entries, technique pass, light repetition and entry.
// The phase effect stays begun throughout, while the entries' effect state is tracked afresh for
// each phase pass.
int gfxSubPhaseLegacy::RenderPieceList()
{
    const gfxPhaseDescriptor* descriptor = GetDescriptor();
    effDeviceEffect* phase = descriptor ? DeviceEffectOf(descriptor->effect) : nullptr;
    if (m_entries.empty() || !m_enabled || !phase)
        return 1;
    gfxDevice* device = gfxDevice::Get();
    const bool useSplit = ShadowPassOn();
    phase->Begin(2);
    DepthRange range = ReadDepthRange(m_view);
    const size_t n = m_entries.size();
    for (size_t p = 0; p < descriptor->passes.size(); ++p) {
        const gfxPhasePassRecord& record = descriptor->passes[p];
        if (range != record)
            range = ApplyDepthRange(m_view, record);
        effDeviceEffect* runEffect = nullptr;
        effTechnique* runTechnique = nullptr;
        int currentPass = -1;
        const void* lastBlock = nullptr;
        for (size_t start = 0, end = 0; start < n; start = end) {
            gfxDisplayListEntry* first = m_entries[start];
            effDeviceEffect* effect = DeviceEffectOf(first);
            effTechnique* technique = first->technique;
            // Extends the run while effect, technique and lights match the first entry's. Effects
            // A A B give the runs [0, 2) and [2, 3).
            for (end = start + 1; end < n; ++end) {
                const gfxDisplayListEntry* e = m_entries[end];
                if (DeviceEffectOf(e) != effect || e->technique != technique ||
                    !SameLights(first->lightTriage, e->lightTriage))
                    break;
            }
            // The end index is already past the run, so this skips all of its entries. It also
            // guarantees a non-null e->effect in the drawing loop below.
            if (!effect || !technique || technique->passes.empty())
                continue;
            // Runs that differ only in their lights keep the technique, the current pass and the
            // last parameter block. A new technique forgets the last two, because its pass numbers
            // and parameters are its own.
            if (effect != runEffect || technique != runTechnique) {
                effect->SetTechnique(technique);
                effect->Begin(2);
                runEffect = effect;
                runTechnique = technique;
                currentPass = -1;
                lastBlock = nullptr;
            }
            gfxLightTriageBase* triage = first->lightTriage;
            if (triage)
                triage->BeginPasses(technique, useSplit);
            for (int i = 0; i < int(technique->passes.size()); ++i) {
                const effTechnique::PassData& pass = technique->passes[size_t(i)];
                // Shadowed passes are left to RenderShadowedLight.
                if (pass.PassFlags & PF_SHADOWED)
                    continue;
                bool repeat = false;
                bool repetition = false;
                do {
                    uint32_t flags = gfxLightTriageBase::kDraw;
                    // The triage loads the next lights for the pass and answers what to do. On a
                    // repetition a PF_CONTINUED pass does not ask it again and simply draws.
                    if (triage && !(repetition && (pass.PassFlags & PF_CONTINUED)))
                        flags = technique->FixedPipeline ? triage->ApplyFixedFunction(pass) : triage->SetCurrent(pass);
                    if (pass.PassFlags & PF_STATEONLY)
                        flags = gfxLightTriageBase::kRebegin;
                    // Zero ends this technique pass before any entry is touched.
                    if (flags == 0)
                        break;
                    repeat = (flags & gfxLightTriageBase::kMoreLights) != 0;
                    // The triage's kMoreLights repeats the pass for the whole run. It is cleared
                    // here because in the entry loop the same bit, returned by a callback, repeats
                    // just that entry.
                    flags &= ~uint32_t(gfxLightTriageBase::kMoreLights);
                    for (size_t x = start; x < end; ++x) {
                        gfxDisplayListEntry* e = m_entries[x];
                        const void* block = e->effect->GetBlock();
                        if (block != lastBlock) {
                            effect->SetParameterBlock(block);
                            lastBlock = block;
                        }
                        if (e->piece)
                            e->piece->Render(e);
                        uint32_t f = flags;
                        // The callback receives its own previous answer in f and the round number
                        // in k. Without a callback f never holds kMoreLights, so the loop runs
                        // once.
                        for (int k = 0;; ++k) {
                            if (e->callback)
                                f = e->callback(e, i, k, f);
                            // The first entry of a pass begins it and later ones reuse it, unless
                            // kRebegin asks for a new start. The phase's pass is begun before the
                            // entry's each time.
                            if ((f & gfxLightTriageBase::kRebegin) || i != currentPass) {
                                phase->BeginPass(int(p));
                                effect->BeginPass(i);
                                currentPass = i;
                            }
                            if ((f & gfxLightTriageBase::kDraw) && e->piece)
                                e->piece->DrawPrimitives(device);
                            if (!(f & gfxLightTriageBase::kMoreLights))
                                break;
                        }
                    }
                    repetition = true;
                } while (repeat);
            }
        }
        if (runEffect)
            runEffect->End();
    }
    phase->End();
    return 0;
}

int gfxSubPhaseLegacy::RenderShadowedLight(const effEffect& shadowedLight)
{
    if (m_entries.empty())
        return 0;
    gfxLightManagerBase* current = gfxLightManagerBase::GetCurrent();
    // The tag check is what makes the static_cast below valid, so other kinds of light manager
    // answer 1.
    if (!current || current->GetTag() != gfxLightManager::kTag)
        return 1;
    auto* manager = static_cast<gfxLightManager*>(current);
    if (!manager->ApplyActiveLight())
        return 1;
    effDeviceEffect* light = DeviceEffectOf(shadowedLight);
    const gfxPhaseDescriptor* descriptor = GetDescriptor();
    effDeviceEffect* phase = descriptor ? DeviceEffectOf(descriptor->effect) : nullptr;
    if (!light || !phase)
        return 1;
    const int slot = manager->GetActiveLightSlot();
    const uint32_t bit = manager->GetActiveLightBit();
    gfxDevice* device = gfxDevice::Get();

    light->Begin(2);
    light->BeginPass(0);
    // Only the first phase pass counts here, both for the depth range and for BeginPass.
    if (!descriptor->passes.empty() && ReadDepthRange(m_view) != descriptor->passes.front())
        ApplyDepthRange(m_view, descriptor->passes.front());
    phase->Begin(2);
    phase->BeginPass(0);
    effEffectImpl* lastInstance = nullptr;
    effDeviceEffect* runEffect = nullptr;
    effTechnique* runTechnique = nullptr;
    for (gfxDisplayListEntry* e : m_entries) {
        effTechnique* technique = e->technique;
        if (!technique || slot < 0 || slot >= effTechnique::kMaxLightTypes)
            continue;
        // The light's slot selects which technique pass draws it. A technique with no valid pass
        // for that slot is skipped.
        const int lightPass = technique->lightPass[slot];
        if (lightPass < 0 || lightPass >= int(technique->passes.size()))
            continue;
        const gfxLightTriageBase* triage = e->lightTriage;
        // An entry whose triage already has the light's bit is passed over: with bit 4, light bits
        // 6 are skipped and light bits 2 go on.
        if (!triage || triage->GetTag() != gfxLightTriageBase::kTag || (triage->GetLightBits() & bit))
            continue;
        if (e->piece)
            e->piece->Render(e);
        // A technique change on one instance counts as a change too: its
        // passes are the new technique's.
        if (e->effect != lastInstance || technique != runTechnique) {
            effDeviceEffect* effect = e->effect->GetDeviceEffect();
            // Instances sharing a device effect and technique need only their parameter block and
            // passes set again, not a new technique.
            if (effect != runEffect || technique != runTechnique) {
                effect->SetTechnique(technique);
                effect->Begin(2);
                runEffect = effect;
                runTechnique = technique;
            }
            effect->SetParameterBlock(e->effect->GetBlock());
            // Unless the light pass is PF_SHADOWED, earlier required or state-only passes are
            // begun first, in order, without drawing. With lightPass 3 and pass 1 required, pass 1
            // is begun, then pass 3.
            if (!(technique->passes[size_t(lightPass)].PassFlags & PF_SHADOWED))
                for (int j = 0; j < lightPass; ++j)
                    if (technique->passes[size_t(j)].PassFlags & (PF_REQUIRED | PF_STATEONLY))
                        effect->BeginPass(j);
            effect->BeginPass(lightPass);
            lastInstance = e->effect;
        }
        if (e->piece)
            e->piece->DrawPrimitives(device);
    }
    if (runEffect)
        runEffect->End();
    phase->End();
    light->End();
    return 0;
}

// ---- the table of sub-phases ----

gfxSubPhaseTable::~gfxSubPhaseTable()
{
    // m_byId owns the sub-phases. m_active repeats the same pointers and must not be deleted from.
    for (gfxSubPhaseLegacy* s : m_byId)
        delete s;
}

gfxSubPhaseLegacy* gfxSubPhaseTable::Get(int id) const
{
    return id >= 0 && size_t(id) < m_byId.size() ? m_byId[size_t(id)] : nullptr;
}

int gfxSubPhaseTable::SubPhaseOf(const gfxDisplayListEntry* entry)
{
    return entry->effect ? gfxPhaseManager::SubPhaseOf(entry->effect->GetPhaseId()) : -1;
}

void gfxSubPhaseTable::ResetAll()
{
    for (gfxSubPhaseLegacy* s : m_active)
        s->ResetPieceList();
}

void gfxSubPhaseTable::EndAll()
{
    for (gfxSubPhaseLegacy* s : m_active)
        s->EndPieceList();
}

int gfxSubPhaseTable::RenderAll()
{
    int r = 0;
    // The OR does not stop early, so one sub-phase answering 1 does not keep the rest from
    // rendering.
    for (gfxSubPhaseLegacy* s : m_active)
        r |= s->RenderPieceList();
    return r;
}

gfxSubPhaseLegacy* gfxSubPhaseTable::FindOrCreate(const gfxDisplayListEntry* entry, gfxView* view,
                                                  const gfxSubPhaseMap* map)
{
    const int id = SubPhaseOf(entry);
    if (id < 0)
        return nullptr;
    gfxSubPhaseLegacy* old = Get(id);
    // One whose descriptor a map's clear deleted gives way to the id's new one.
    if (old && old->GetDescriptor())
        return old;
    // Looking the descriptor up before deleting anything leaves the table unchanged when there is
    // none.
    gfxPhaseDescriptor* descriptor = map ? map->GetDescriptor(id) : nullptr;
    if (!descriptor)
        return nullptr;
    // Id 5 in a table of 4 grows it to 6, with null in the gap.
    if (size_t(id) >= m_byId.size())
        m_byId.resize(size_t(id) + 1, nullptr);
    // m_active still holds this pointer until it is rebuilt below, and pointers to the old
    // sub-phase kept by callers become invalid.
    delete old;
    auto* made = new gfxSubPhaseLegacy(view, descriptor);
    m_byId[size_t(id)] = made;
    m_active.clear();
    for (gfxSubPhaseLegacy* s : m_byId)
        if (s)
            m_active.push_back(s);
    // The list was just filled in id order, so a stable sort keeps that order among equal keys.
    std::stable_sort(m_active.begin(), m_active.end(),
                     [](gfxSubPhaseLegacy* a, gfxSubPhaseLegacy* b) { return a->GetSortKey() < b->GetSortKey(); });
    return made;
}
