/*
 * Holds the lights in use and one active light by reference, and carries the active light to the
 * lighting effect and the fixed-function device. The base class observes the device and remembers,
 * for all managers together, the count last set for each kind, so that equal counts need not be
 * written again. Applying the active light sets the counts first, then its element and device
 * lights, and finally the device's light set. A lost device makes the lights forget what they
 * uploaded, and shutdown gives back the references still held.
 */
#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxDeviceLightSet.h"
#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightTriage.h"

#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>

namespace {

// Shared by all managers, since they write to the same global effect; -1 stands for a count that
// is not known.
int g_countSet[gfxLightManagerBase::kMaxKinds] = {};

// Does nothing when the registry, the effect or the kind's handle is absent, for instance before
// the handles have been looked up.
void WriteCount(int kind, int count)
{
    const gfxLightImplFactory* kinds = gfxLightImplFactory::Get();
    D3DXHANDLE handle = kinds ? kinds->GetCountParameter(kind) : nullptr;
    effGlobalEffect* global = effGlobalEffect::Get();
    effDeviceEffect* device = global ? global->GetDeviceEffect() : nullptr;
    ID3DXEffect* fx = device ? device->GetEffect() : nullptr;
    if (fx && handle)
        fx->SetValue(handle, &count, sizeof count);
}

int KindCount()
{
    // The registry may not exist yet, which counts as no kinds; the upper bound keeps indices
    // inside g_countSet.
    const gfxLightImplFactory* kinds = gfxLightImplFactory::Get();
    return kinds ? std::min(kinds->GetCount(), int(gfxLightManagerBase::kMaxKinds)) : 0;
}

} // namespace

// ---- base: device observation, the current manager, the counts set

gfxLightManagerBase::gfxLightManagerBase()
{
    if (gfxDevice* device = gfxDevice::Get())
        device->AddObserver(this);
}

gfxLightManagerBase::~gfxLightManagerBase()
{
    if (gfxDevice* device = gfxDevice::Get())
        device->RemoveObserver(this);
    // Another manager may have become current since, and its pointer must stay.
    if (s_current == this)
        s_current = nullptr;
}

int gfxLightManagerBase::GetLightCountSet(int kind)
{
    return kind >= 0 && kind < kMaxKinds ? g_countSet[kind] : 0;
}

void gfxLightManagerBase::SetLightCount(int kind, int count)
{
    // Skips a write of the number already remembered; ForceLightCount writes regardless.
    if (kind >= 0 && kind < kMaxKinds && g_countSet[kind] != count)
        ForceLightCount(kind, count);
}

void gfxLightManagerBase::ForceLightCount(int kind, int count)
{
    if (kind < 0 || kind >= kMaxKinds)
        return;
    WriteCount(kind, count);
    g_countSet[kind] = count;
}

void gfxLightManagerBase::ResetLightCounts()
{
    // No count is known afterwards, 0 included: the effect may still hold
    // what an earlier pass set.
    for (int& c : g_countSet)
        c = -1;
}

// ---- the engine's manager

gfxLightManager::gfxLightManager() { m_records.reserve(100); }

gfxLightManager::~gfxLightManager() { gfxLightManager::Shutdown(); }

int gfxLightManager::AddLight(gfxLightImpl* light)
{
    if (!light)
        return 0;
    // The list owns a reference of its own, apart from the caller's. Adding a light twice gives
    // two entries and two references, and RemoveLight undoes one of them at a time.
    light->Acquire();
    m_lights.push_back(light);
    // Overwrites the intensity the light came with, so a caller wanting another value has to set
    // it after adding.
    light->SetIntensity(m_defaultIntensity);
    return 0;
}

void gfxLightManager::RemoveLight(gfxLightImpl* light)
{
    const auto it = std::find(m_lights.begin(), m_lights.end(), light);
    // A light that is not listed is left untouched, as the manager holds no reference for it here.
    if (it == m_lights.end())
        return;
    light->MarkChanged();
    m_lights.erase(it);
    // Last use of the pointer: this may be the final reference, so marking and erasing come before
    // it.
    light->Release();
}

bool gfxLightManager::HasLight(const gfxLightImpl* light) const
{
    return std::find(m_lights.begin(), m_lights.end(), light) != m_lights.end();
}

void gfxLightManager::SetActiveLight(gfxLightImpl* light)
{
    if (light == m_activeLight)
        return;
    // The new light is acquired and stored before the old one is released, so the member never
    // points to a light without a reference behind it.
    if (light)
        light->Acquire();
    gfxLightImpl* old = m_activeLight;
    m_activeLight = light;
    if (old)
        old->Release();
}

int gfxLightManager::GetActiveLightSlot() const { return m_activeLight ? m_activeLight->GetTypeIndex() : -1; }

uint32_t gfxLightManager::GetActiveLightBit() const { return m_activeLight ? m_activeLight->GetTriageMask() : 0; }

bool gfxLightManager::ApplyActiveLight()
{
    if (!m_activeLight || !m_activeLight->IsEnabled())
        return false;
    const gfxLightImplFactory* kinds = gfxLightImplFactory::Get();
    const int active = m_activeLight->GetTypeIndex();
    for (int i = 0; i < KindCount(); ++i) {
        if (i == active) {
            // The active light stands alone in this pass, so its kind counts one light and the
            // others none. Element 0 of those others is also filled with their default light,
            // replacing what an earlier pass left there.
            ForceLightCount(i, 1);
        } else {
            ForceLightCount(i, 0);
            kinds->ResetElement(i, 0);
        }
    }
    m_activeLight->UploadToElement(0);
    m_activeLight->ApplyFixedFunction();
    gfxDevice* device = gfxDevice::Get();
    // Comes last because the active light must first have programmed and listed its device lights.
    if (gfxDeviceLightSet* set = device ? device->GetDeviceLightSet() : nullptr)
        set->Apply(device->GetD3DDevice());
    return true;
}

void gfxLightManager::UpdateTriage(gfxLightTriageBase* triage)
{
    // The tag is checked because the static_cast below has no check of its own.
    if (!triage || triage->GetTag() != gfxLightTriageBase::kTag)
        return;
    auto* engine = static_cast<gfxLightTriage*>(triage);
    engine->Refresh();
    for (gfxLightImpl* light : m_lights)
        if (light->IsEnabled())
            engine->AddLight(light);
}

void gfxLightManager::SetCurrent(bool current)
{
    if (!m_activeLight)
        return;
    m_activeLight->MarkChanged();
    const gfxDevice* device = gfxDevice::Get();
    // The flag is cleared when this manager stops being current, when there is no device, or when
    // the device's flag is zero.
    m_activeLight->SetSeparatePass(current && device && device->GetActiveLightPassFlag() != 0);
}

void gfxLightManager::OnLostDevice()
{
    for (gfxLightImpl* light : m_lights)
        light->DropDeviceCaches();
    // The active light is held separately and need not be in the list, so the loop above may not
    // have reached it.
    if (m_activeLight)
        m_activeLight->DropDeviceCaches();
}

void gfxLightManager::Shutdown()
{
    SetActiveLight(nullptr);
    std::unordered_set<gfxLightTriageRecord*> records;
    // The set is emptied before the loop, so a record that reaches back into m_records while
    // detaching cannot upset the iteration.
    records.swap(m_records);
    for (gfxLightTriageRecord* record : records)
        record->Detach();
    if (m_lights.empty())
        return;
    COR_REPORT("graphics/gfxLightManager", corLevelWarning, "Lights still allocated at shutdown.");
    std::vector<gfxLightImpl*> lights;
    // Moved out for the same reason; it also leaves the list empty, so the destructor's later call
    // releases nothing twice.
    lights.swap(m_lights);
    for (gfxLightImpl* light : lights)
        light->Release();
}
