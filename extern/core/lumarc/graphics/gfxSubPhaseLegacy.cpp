#include "lumarc/graphics/gfxSubPhaseLegacy.h"

#include <algorithm>
#include <functional>

#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxPieceBase.h"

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
    return std::less<const T*>()(a, b);
}

} // namespace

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
    return PtrLess(a, b);
}

void gfxSubPhaseLegacy::SortEntries(std::vector<gfxDisplayListEntry*>& entries, const gfxPhaseDescriptor& descriptor)
{
    switch (OrderFor(descriptor)) {
    case kStateOrder:
        std::sort(entries.begin(), entries.end(), EntryLess);
        break;
    case kDepthOrder:
        std::sort(entries.begin(), entries.end(),
                  [](const gfxDisplayListEntry* a, const gfxDisplayListEntry* b) { return a->zDepth > b->zDepth; });
        break;
    case kSubmissionOrder:
        break;
    }
}
