/*
 * Keeps, for each light kind, a short list of the lights that matter most to one owner, and deals
 * them out to the passes of a technique. Lights are offered between BeginTriage and EndTriage and
 * inserted in order of priority, then distance. BeginPasses rewinds a cursor for each kind, after
 * which SetCurrent, for shader passes, or ApplyFixedFunction takes the next lights and answers
 * whether to draw and whether lights are left over. Each listed light holds a reference until it
 * is pushed out or RemoveAllLights runs.
 */
#include "client/mv/graphics/lighttriage.h"

#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightmaster.h"
#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceLightSet.h"
#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/util/contract.h"

#include <algorithm>

namespace Morvane {

namespace {

const char* const kSource = "graphics/lighttriage";

// Without a factory there are no kinds, so passes hand out no lights. The cap keeps loops within
// the arrays, which have kMaxKinds rows.
int KindCount()
{
    const gfxLightImplFactory* kinds = gfxLightImplFactory::Get();
    return kinds ? std::min(kinds->GetCount(), int(LightTriage::kMaxKinds)) : 0;
}

// Does nothing until both the light set and the underlying Direct3D device exist.
void ApplyDeviceLights()
{
    gfxDevice* device = gfxDevice::Get();
    gfxDeviceLightSet* set = device ? device->GetDeviceLightSet() : nullptr;
    if (set && device->GetD3DDevice())
        set->Apply(device->GetD3DDevice());
}

} // namespace

LightTriage::~LightTriage()
{
    RemoveAllLights();
    m_isTriaging = false;
    m_deferredLightingMode = false;
    m_lightManager = nullptr;
}

void LightTriage::ResetGlobalLightParameters()
{
    // Written as well as remembered: a count only remembered as 0 would keep
    // a stale count in the effect when the frame's first pass lights nothing.
    for (int k = 0; k < kMaxKinds; ++k)
        gfxLightManagerBase::ForceLightCount(k, 0);
}

// Follows the current light manager and lets it fill this triage. When the manager changes, the
// lists are emptied first, so no light of the old one is carried over.
void LightTriage::Update()
{
    gfxLightManagerBase* pBase = gfxLightManagerBase::GetCurrent();
    MV_REQUIRE((pBase == NULL) || (pBase->GetTag() == LightMaster::kTag));
    // The tag is tested again after the contract check, so a manager of another type is treated as
    // none even if that check lets execution go on.
    if (pBase && pBase->GetTag() != LightMaster::kTag)
        pBase = nullptr;
    if (pBase != m_lightManager) {
        RemoveAllLights();
        m_isTriaging = false;
        m_deferredLightingMode = false;
        m_lightManager = pBase;
    }
    if (m_lightManager)
        m_lightManager->UpdateTriage(this);
}

// Starts from empty lists, releasing what the last triage held.
void LightTriage::BeginTriage()
{
    MV_REQUIRE(!m_isTriaging);
    RemoveAllLights();
    m_isTriaging = true;
}

int LightTriage::EndTriage()
{
    MV_REQUIRE(m_isTriaging);
    int sum = 0;
    for (int k = 0; k < kMaxKinds; ++k)
        sum += m_entryCount[k];
    m_numTriagedLights = sum;
    m_isTriaging = false;
    return sum;
}

// Releases one reference for each entry, matching the Acquire in AddLegacyLight. Nothing remains
// to be dealt out afterwards, so passes that are not required are skipped.
void LightTriage::RemoveAllLights()
{
    m_numTriagedLights = 0;
    for (int k = 0; k < kMaxKinds; ++k) {
        for (int e = 0; e < m_entryCount[k]; ++e) {
            if (m_entries[k][e].light)
                m_entries[k][e].light->Release();
            m_entries[k][e] = Entry{};
        }
        m_entryCount[k] = 0;
    }
    m_totalRemaining = 0;
    MV_ENSURE(m_numTriagedLights == 0);
}

// Filters before insertion: a light that is disabled, inactive or without a legacy implementation
// never takes up a slot.
void LightTriage::TriageLight(Light* light)
{
    MV_INVARIANT(m_isTriaging);
    MV_REQUIRE(light);
    if (!light)
        return;
    MV_REQUIRE(light->GetEnabled());
    LightImpl* impl = light->GetImpl();
    MV_REQUIRE(light->GetImpl());
    if (!light->GetEnabled() || !impl)
        return;
    if (impl->IsActive() && impl->SupportsLegacyMode() && impl->GetLegacyLightImpl())
        AddLegacyLight(impl->GetLegacyLightImpl(), light->GetPriority(),
                       DistanceKey(&light->GetWorldTransform().GetPosition()));
}

// The squared distance from the owner's position (a body's origin; the
// camera for the frame's triage) to the light, so that among lights of
// equal priority the nearest are kept: a piece lit by few lights of a kind
// takes those that reach it most, the ground round the camera its nearest
// lanterns. A light without a place (a combined light, one offered by its
// engine light alone) measures the owner's bounds' centre instead; those of
// equal priority and key stand in the reverse order of their offers.
float LightTriage::DistanceKey(const matVector3* light) const
{
    // With nothing to measure, all keys are 0 and priority alone ranks the lights.
    if (!m_ownerTransform || (!light && !m_ownerBounds))
        return 0.0f;
    const matVector3 d = m_ownerTransform->GetPosition() - (light ? *light : m_ownerBounds->GetCentre());
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

bool LightTriage::AddLegacyLight(gfxLightImpl* pLight, float priority)
{
    return AddLegacyLight(pLight, priority, DistanceKey(nullptr));
}

// Inserts into a list sorted by falling priority, then rising distance key. With entries (2, 9),
// (1, 4) and (1, 25), an offer of (1, 16) goes to index 2, before the last. False means the light
// was not taken and no reference is held.
bool LightTriage::AddLegacyLight(gfxLightImpl* pLight, float priority, float key)
{
    MV_REQUIRE(pLight);
    if (!pLight)
        return false;
    const int k = pLight->GetTypeIndex();
    // A kind outside the registry's four has no arrays to go into.
    if (k < 0 || k >= kMaxKinds)
        return false;
    Entry* list = m_entries[k];
    int& count = m_entryCount[k];
    int at = 0;
    while (at < count && (list[at].priority > priority || (list[at].priority == priority && list[at].distanceKey < key)))
        ++at;
    // A full list refuses a light that ranks below all its entries, before any reference is taken.
    if (at >= count && count == kMaxEntriesPerKind)
        return false;
    // Acquired before the last entry is released, so a light that pushes out its own older entry
    // does not lose its last reference in between.
    pLight->Acquire();
    if (count == kMaxEntriesPerKind) {
        list[count - 1].light->Release();
        list[count - 1] = Entry{};
        --count;
    }
    // Shifts from the back so that no entry is overwritten before it has been copied. The
    // references move along with the entries.
    for (int i = count; i > at; --i)
        list[i] = list[i - 1];
    list[at] = Entry{pLight, priority, key};
    ++count;
    return true;
}

// Must come before the passes of each technique, or they would go on from the cursors of the last
// one. In deferred mode the remaining total stays 0 and the cursors are left alone.
void LightTriage::BeginPasses(const effTechnique* technique, bool)
{
    m_totalRemaining = 0;
    if (technique && technique->RenderMode == RM_DEFERREDLIGHTING) {
        m_deferredLightingMode = true;
        return;
    }
    m_deferredLightingMode = false;
    const int kinds = KindCount();
    for (int k = 0; k < kinds; ++k) {
        m_remaining[k] = m_entryCount[k];
        m_cursor[k] = 0;
        m_totalRemaining += m_entryCount[k];
    }
}

// Loads the next lights of each kind for one pass. A result of 0 means the pass is to be skipped,
// and in that case nothing has been uploaded or counted.
uint32_t LightTriage::SetCurrent(const effTechnique::PassData& pass)
{
    MV_INVARIANT(!m_deferredLightingMode);
    const int kinds = KindCount();
    // An optional pass needs at least one light it can use, and enough for every kind it wants
    // exactly: with 1 light left and an exact count of 2 it is skipped. A required pass runs even
    // unlit.
    if (!(pass.PassFlags & PF_REQUIRED)) {
        if (m_totalRemaining == 0 || kinds == 0)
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
    // A continued pass uploads its lights without moving the cursors, so the next pass gets the
    // same ones.
    const bool peek = (pass.PassFlags & PF_CONTINUED) != 0;
    for (int k = 0; k < kinds; ++k) {
        const int count = std::max(pass.lightCount[k], 0);
        int n = 0;
        if (m_totalRemaining != 0) {
            int take = m_remaining[k];
            // With 5 lights left and a count of 2, a repeatable pass takes 2, 2 and 1, and the
            // first two calls ask for another round.
            if (count < take) {
                if (pass.PassFlags & PF_REPEATABLE)
                    result |= kMoreLights;
                take = count;
            }
            take = std::max(0, std::min({take, m_entryCount[k] - m_cursor[k], int(gfxLightImpl::kMaxElements)}));
            for (int e = 0; e < take; ++e)
                m_entries[k][m_cursor[k] + e].light->UploadToElement(e);
            if (!peek) {
                m_remaining[k] -= take;
                m_totalRemaining -= take;
                m_cursor[k] += take;
            }
            n = take;
        }
        // Resets the elements the pass expects but got no light for, so they do not keep values
        // from an earlier upload. With a count of 4 and 1 light taken, elements 1 to 3 are reset.
        if (pass.lightSupport[k] == LS_FILL && factory)
            for (int e = n; e < count && e < gfxLightImpl::kMaxElements; ++e)
                factory->ResetElement(k, e);
        // Set even when it is 0, or the effect would keep the previous pass's count.
        gfxLightManagerBase::SetLightCount(k, n);
    }
    return result;
}

// The fixed-function counterpart of SetCurrent. The pass's counts for each kind are not consulted;
// all kinds share one budget of hardware lights.
uint32_t LightTriage::ApplyFixedFunction(const effTechnique::PassData& pass)
{
    if (!(pass.PassFlags & PF_REQUIRED) && m_totalRemaining == 0)
        return 0;
    const gfxDevice* device = gfxDevice::Get();
    if (!device)
        return 0;
    uint32_t h = std::min<uint32_t>(device->GetMaxActiveLights(), gfxDeviceLightSet::kMaxEnabled);
    if (h == 0) {
        COR_REPORT(kSource, corLevelFatal, "Hardware reports 0 light capability");
        return 0;
    }
    uint32_t result = kDraw;
    const bool peek = (pass.PassFlags & PF_CONTINUED) != 0;
    const int kinds = KindCount();
    bool full = false;
    // With a budget of 8 and kinds holding 5 and 6 lights, the first call applies 5 and 3 and a
    // repeatable pass asks for another round; the next call applies the other 3. The budget is
    // tested only while a light is waiting, so exactly 8 lights ask for no further round.
    for (int k = 0; k < kinds && !full && m_totalRemaining != 0; ++k) {
        int cursor = m_cursor[k];
        int remaining = m_remaining[k];
        while (remaining > 0 && cursor < m_entryCount[k]) {
            if (h == 0) {
                if (pass.PassFlags & PF_REPEATABLE)
                    result = kDraw | kMoreLights;
                full = true;
                break;
            }
            m_entries[k][cursor].light->ApplyFixedFunction();
            ++cursor;
            --remaining;
            --h;
            if (!peek) {
                m_cursor[k] = cursor;
                m_remaining[k] = remaining;
                --m_totalRemaining;
            }
        }
    }
    // Sent to the device once, after the loop, and also when a required pass had no lights.
    ApplyDeviceLights();
    return result;
}

// Compares the lights by identity and in order; priorities and distance keys do not count. The
// same lights in another order are not equivalent, since passes would deal them out differently.
bool LightTriage::IsEquivalent(const gfxLightTriageBase* other) const
{
    if (other == this)
        return true;
    if (!other || other->GetTag() != kTag)
        return false;
    const auto* o = static_cast<const LightTriage*>(other);
    if (o->m_numTriagedLights != m_numTriagedLights)
        return false;
    for (int k = 0; k < kMaxKinds; ++k) {
        if (o->m_entryCount[k] != m_entryCount[k])
            return false;
        for (int e = 0; e < m_entryCount[k]; ++e)
            if (o->m_entries[k][e].light != m_entries[k][e].light)
                return false;
    }
    return true;
}

} // namespace Morvane
