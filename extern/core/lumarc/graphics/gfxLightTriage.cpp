/*
 * Keeps, for each light manager met, lists of the lights that matter to one owner, and deals them
 * out to render passes. Update picks or makes the record of the current manager and calls that
 * manager's UpdateTriage, which comes back through Refresh and AddLight. BeginPasses then sets a
 * cursor and a remaining count per kind, and SetCurrent or ApplyFixedFunction moves them on as
 * passes take lights. Update must therefore come before BeginPasses, and BeginPasses before the
 * passes. Each entry holds one reference on its light until the entry is released.
 */
#include "lumarc/graphics/gfxLightTriage.h"

#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceLightSet.h"
#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>

namespace {

const char* const kSource = "graphics/gfxLightTriage";

int KindCount()
{
    // The clamp keeps loops over kinds inside the arrays of kMaxKinds; without a factory there are
    // no kinds and those loops do nothing.
    const gfxLightImplFactory* kinds = gfxLightImplFactory::Get();
    return kinds ? std::min(kinds->GetCount(), int(gfxLightTriageRecord::kMaxKinds)) : 0;
}

void ReleaseEntry(gfxLightTriageEntry* entry)
{
    // Gives back the reference AddLight took.
    if (entry->light)
        entry->light->Release();
    delete entry;
}

void ApplyDeviceLights()
{
    gfxDevice* device = gfxDevice::Get();
    gfxDeviceLightSet* set = device ? device->GetDeviceLightSet() : nullptr;
    if (set && device->GetD3DDevice())
        set->Apply(device->GetD3DDevice());
}

} // namespace

// ---- records

gfxLightTriageRecord::gfxLightTriageRecord(gfxLightManager* owner) : manager(owner)
{
    if (manager)
        manager->RegisterRecord(this);
}

gfxLightTriageRecord::~gfxLightTriageRecord()
{
    // Unregistering keeps the manager from later detaching a deleted record. A detached record has
    // no manager to tell.
    if (manager)
        manager->UnregisterRecord(this);
    ReleaseEntries();
}

void gfxLightTriageRecord::Detach()
{
    manager = nullptr;
    ReleaseEntries();
}

void gfxLightTriageRecord::Attach(gfxLightManager* owner)
{
    ReleaseEntries();
    manager = owner;
    if (manager)
        manager->RegisterRecord(this);
}

void gfxLightTriageRecord::ReleaseEntries()
{
    for (int k = 0; k < kMaxKinds; ++k) {
        for (gfxLightTriageEntry* e : lists[k])
            ReleaseEntry(e);
        lists[k].clear();
        split[k] = 0;
    }
}

void gfxLightTriageRecord::RemoveEntry(int kind, size_t i)
{
    std::vector<gfxLightTriageEntry*>& list = lists[kind];
    gfxLightTriageEntry* e = list[i];
    list.erase(list.begin() + std::ptrdiff_t(i));
    // Only a removal before the split moves it: with a split of 3, removing entry 1 makes it 2,
    // while removing entry 3 leaves it at 3.
    if (int(i) < split[kind])
        --split[kind];
    ReleaseEntry(e);
}

// ---- the triage

gfxLightTriage::~gfxLightTriage()
{
    for (gfxLightTriageRecord* r : m_records)
        delete r;
}

void gfxLightTriage::Update()
{
    gfxLightManagerBase* manager = gfxLightManagerBase::GetCurrent();
    if (!manager) {
        m_current = nullptr;
        return;
    }
    // A record that was detached holds a null manager, so it fails this test and the searches
    // below run instead.
    if (m_current && m_current->manager == manager) {
        manager->UpdateTriage(this);
        return;
    }
    for (gfxLightTriageRecord* r : m_records) {
        if (r->manager == manager) {
            m_current = r;
            manager->UpdateTriage(this);
            return;
        }
    }
    // Other managers bring their own triage kind; this one would hand out
    // the lights of the manager it met before.
    m_current = nullptr;
    // The tag is what makes the downcast below valid.
    if (manager->GetTag() != gfxLightManager::kTag)
        return;
    auto* engine = static_cast<gfxLightManager*>(manager);
    // A detached record is never current again: it serves this manager
    // rather than records piling up as the policy hands managers out again.
    for (gfxLightTriageRecord* r : m_records) {
        if (!r->manager) {
            r->Attach(engine);
            m_current = r;
            break;
        }
    }
    if (!m_current) {
        m_current = new gfxLightTriageRecord(engine);
        m_records.push_back(m_current);
    }
    manager->UpdateTriage(this);
}

void gfxLightTriage::Refresh()
{
    // Without an owner transform the version equals the one last seen, so only a requested refresh
    // empties the lists.
    const int32_t version = m_ownerTransform ? m_ownerTransform->GetChangeCount() : m_seenTransformVersion;
    if (m_current) {
        if (version != m_seenTransformVersion || m_refresh) {
            m_current->ReleaseEntries();
            m_refresh = false;
        } else {
            for (int k = 0; k < gfxLightTriageRecord::kMaxKinds; ++k) {
                std::vector<gfxLightTriageEntry*>& list = m_current->lists[k];
                // Runs backwards because RemoveEntry shifts later entries down; those still to be
                // visited keep their index. A changed light that is dropped here can be listed
                // again with a new influence when the manager offers it.
                for (size_t i = list.size(); i-- > 0;)
                    if (list[i]->changeCount != list[i]->light->GetChangeCount())
                        m_current->RemoveEntry(k, i);
            }
        }
    }
    m_seenTransformVersion = version;
}

void gfxLightTriage::AddLight(gfxLightImpl* light)
{
    // One shared mask bit is enough to keep a light out: light mask 6 against triage mask 2 is
    // rejected.
    if (!light || !m_current || (light->GetTriageMask() & m_triageMask))
        return;
    const int kind = light->GetTypeIndex();
    if (kind < 0 || kind >= gfxLightTriageRecord::kMaxKinds)
        return;
    std::vector<gfxLightTriageEntry*>& list = m_current->lists[kind];
    int& split = m_current->split[kind];
    const bool separate = light->GetSeparatePass();
    // Only the part the light belongs to is searched. A light already listed there keeps its entry
    // and influence, which is why Refresh has to drop stale entries before lights are offered.
    const auto first = separate ? list.begin() + split : list.begin();
    const auto last = separate ? list.end() : list.begin() + split;
    for (auto it = first; it != last; ++it)
        if ((*it)->light == light)
            return;

    // Without an owner the light is measured at the origin on empty bounds.
    static const phyBoundingBox kNoBounds;
    matTransform origin;
    matTransform& transform = m_ownerTransform ? *m_ownerTransform : origin;
    const float influence = light->GetInfluence(transform, m_ownerBounds ? *m_ownerBounds : kNoBounds);
    if (!(influence > 1e-10f)) // a NaN is no influence either
        return;
    auto* entry = new gfxLightTriageEntry;
    if (!entry)
        return;
    light->Acquire();
    entry->light = light;
    entry->influence = influence;
    entry->changeCount = light->GetChangeCount();
    // After every entry of equal or greater influence: offers keep their order.
    const auto rangeFirst = separate ? list.begin() + split : list.begin();
    const auto rangeLast = separate ? list.end() : list.begin() + split;
    // The list runs from strong to weak, so the search stops at the first weaker entry: with
    // influences 5, 3, 3, 1 a new 3 goes in at index 3.
    const auto at = std::upper_bound(rangeFirst, rangeLast, influence,
                                     [](float f, const gfxLightTriageEntry* e) { return f > e->influence; });
    list.insert(at, entry);
    // An ordinary light pushes the separate part along by one, so the split follows it.
    if (!separate)
        ++split;
    // The list briefly holds 65 entries, and the one dropped may be the light just added. With a
    // split of 40, entry 39 is weighed against entry 64, and entry 39 goes if it is no stronger.
    // If either part is empty, the last entry goes.
    if (list.size() > size_t(gfxLightTriageRecord::kMaxEntries)) {
        // The weakest entry ends one part or the other. On a tie the
        // ordinary light goes: the other was asked a pass of its own.
        size_t drop = list.size() - 1;
        if (split > 0 && size_t(split) < list.size() &&
            list[size_t(split) - 1]->influence <= list.back()->influence)
            drop = size_t(split) - 1;
        m_current->RemoveEntry(kind, drop);
    }
}

void gfxLightTriage::BeginPasses(const effTechnique* technique, bool useSplit)
{
    m_totalRemaining = 0;
    for (int k = 0; k < gfxLightTriageRecord::kMaxKinds; ++k) {
        int n = 0;
        if (m_current) {
            const bool separatePass = technique && technique->lightPass[k] >= 0;
            // The ordinary lights come first, so stopping at the split leaves the separate ones
            // out. Of 6 lights with a split at 4, a series counts 4 when the technique has a light
            // pass for the kind and the split is used, otherwise 6.
            n = useSplit && separatePass ? m_current->split[k] : int(m_current->lists[k].size());
        }
        m_remaining[k] = n;
        m_cursor[k] = 0;
        m_totalRemaining += n;
    }
}

uint32_t gfxLightTriage::SetCurrent(const effTechnique::PassData& pass)
{
    const int kinds = KindCount();
    // An optional pass is drawn only if it can take a remaining light. An exact pass also needs
    // its full count: one asking for 2 is skipped when 1 remains. A required pass avoids these
    // tests and may draw with no lights.
    if (!(pass.PassFlags & PF_REQUIRED)) {
        if (m_totalRemaining == 0)
            return 0;
        bool any = false;
        for (int k = 0; k < kinds; ++k) {
            if (pass.lightSupport[k] == LS_EXACT && m_remaining[k] < pass.lightCount[k])
                return 0;
            if (m_remaining[k] > 0 && pass.lightCount[k] != 0)
                any = true;
        }
        if (!any)
            return 0;
    }
    uint32_t result = kDraw;
    const gfxLightImplFactory* factory = gfxLightImplFactory::Get();
    // A continued pass uploads its lights without consuming them, so the next pass starts from the
    // same cursor.
    const bool peek = (pass.PassFlags & PF_CONTINUED) != 0;
    for (int k = 0; k < kinds; ++k) {
        const int count = std::max(pass.lightCount[k], 0);
        int n = 0;
        if (m_totalRemaining != 0 && m_current) {
            int take = m_remaining[k];
            // With 5 lights left and a count of 2, a repeatable pass takes 2, 2 and 1 over three
            // calls, and the first two report more lights.
            if (take > count) {
                if (pass.PassFlags & PF_REPEATABLE)
                    result |= kMoreLights;
                take = count;
            }
            // The lists may have shrunk since the passes began (a manager
            // shutting down lets every entry go).
            const std::vector<gfxLightTriageEntry*>& list = m_current->lists[k];
            // The outer maximum covers a cursor that already lies past the end of a shortened
            // list.
            take = std::max(0, std::min(take, int(list.size()) - m_cursor[k]));
            for (int e = 0; e < take; ++e)
                list[size_t(m_cursor[k] + e)]->light->UploadToElement(e);
            if (!peek) {
                m_remaining[k] -= take;
                m_totalRemaining -= take;
                m_cursor[k] += take;
            }
            n = take;
        }
        // Resets the elements the pass expects but got no light for, so they do not keep a light
        // from an earlier upload.
        if (pass.lightSupport[k] == LS_FILL && factory)
            for (int e = n; e < count && e < gfxLightImpl::kMaxElements; ++e)
                factory->ResetElement(k, e);
        // Set even when n is 0, otherwise the count of an earlier pass would still apply to this
        // kind.
        gfxLightManagerBase::SetLightCount(k, n);
    }
    return result;
}

uint32_t gfxLightTriage::ApplyFixedFunction(const effTechnique::PassData& pass)
{
    if (!(pass.PassFlags & PF_REQUIRED) && m_totalRemaining == 0) {
        ApplyDeviceLights();
        return 0;
    }
    const gfxDevice* device = gfxDevice::Get();
    if (!device)
        return 0;
    // The device light set enables at most eight a frame: more would be
    // consumed and never lit.
    uint32_t h = std::min<uint32_t>(device->GetMaxActiveLights(), gfxDeviceLightSet::kMaxEnabled);
    if (h == 0) {
        COR_REPORT(kSource, corLevelFatal, "Hardware reports 0 light capability");
        return 0;
    }
    uint32_t result = kDraw;
    const bool peek = (pass.PassFlags & PF_CONTINUED) != 0;
    const int kinds = KindCount();
    bool full = false;
    // The budget h is shared by all kinds in index order, and the pass's own light counts are not
    // consulted. With h at 8 and kinds holding 5 and 6 lights, the first pass takes 5 and 3,
    // leaving 3 for a repeat.
    for (int k = 0; k < kinds && !full && m_current; ++k) {
        const std::vector<gfxLightTriageEntry*>& list = m_current->lists[k];
        int cursor = m_cursor[k];
        int remaining = m_remaining[k];
        while (remaining > 0 && size_t(cursor) < list.size()) {
            // Tested only while another light is waiting, so a pass that uses up the budget
            // exactly does not report more lights.
            if (h == 0) {
                if (pass.PassFlags & PF_REPEATABLE)
                    result = kDraw | kMoreLights;
                full = true;
                break;
            }
            list[size_t(cursor)]->light->ApplyFixedFunction();
            ++cursor;
            --remaining;
            --h;
            // The members are written after each light, so they are right wherever the loop stops;
            // a continued pass moves only the local copies.
            if (!peek) {
                m_cursor[k] = cursor;
                m_remaining[k] = remaining;
                --m_totalRemaining;
            }
        }
    }
    ApplyDeviceLights();
    return result;
}
