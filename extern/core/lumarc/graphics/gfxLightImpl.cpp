/*
 * Holds what the light kinds share: change counting, the cache of effect uploads and access to
 * fixed-function light indices. Setters raise the change count, and SetElement compares it with
 * the count stored for the target element to skip values the effect already has. That cache is
 * shared by all lights and knows them by address, so a light has to clear its slots when it dies
 * or when device state is lost. Without a device or a global effect the calls quietly do nothing.
 */
#include "lumarc/graphics/gfxLightImpl.h"

#include "compat/d3d9/d3d9.h"
#include "compat/d3dx9/d3dx9effect.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effGlobalEffect.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceLightSet.h"
#include "ostrel2/core/corErrorHandler.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// The light and its change count uploaded last into each element of each
// kind's array.
struct UploadCache {
    // Holds no reference and serves only for comparing addresses.
    const gfxLightImpl* light = nullptr;
    int32_t count = 0;
};
UploadCache g_uploads[gfxLightImpl::kMaxKinds][gfxLightImpl::kMaxElements];

// Walks from the global effect to the device's effect on each call, giving null if a link is
// absent.
ID3DXEffect* GlobalLightingEffect()
{
    effGlobalEffect* global = effGlobalEffect::Get();
    effDeviceEffect* device = global ? global->GetDeviceEffect() : nullptr;
    return device ? device->GetEffect() : nullptr;
}

} // namespace

// Absolute values let a negative colour count by its strength, and alpha is ignored. For example,
// (0.5, -1, 0) gives 0.15 + 0.59 = 0.74.
float gfxLightWeightedColor(const matColor& c)
{
    return 0.3f * std::fabs(c.r) + 0.59f * std::fabs(c.g) + 0.11f * std::fabs(c.b);
}

gfxLightImpl::gfxLightImpl(int typeIndex) : m_typeIndex(typeIndex) {}

gfxLightImpl::~gfxLightImpl() { ForgetUploads(); }

void gfxLightImpl::ForgetUploads()
{
    for (auto& kind : g_uploads)
        for (UploadCache& slot : kind)
            if (slot.light == this)
                slot = UploadCache();
}

// Clears only the records, not the effect. Each light's next SetElement then uploads again even if
// the light is unchanged.
void gfxLightImpl::ResetUploadCaches()
{
    for (auto& kind : g_uploads)
        for (UploadCache& slot : kind)
            slot = UploadCache();
}

void gfxLightImpl::SetTransform(const matTransform& transform)
{
    m_transform = transform;
    MarkChanged();
}

void gfxLightImpl::SetPosition(const matVector3& position)
{
    m_transform.SetPosition(position);
    MarkChanged();
}

// The change is counted when the reference is handed out, not when it is written through. Take the
// reference anew for each edit, or renderers will not see a new count.
matTransform& gfxLightImpl::EditTransform()
{
    MarkChanged();
    return m_transform;
}

void gfxLightImpl::SetIntensity(float intensity)
{
    // NaN never equals itself, so setting it counts a change every time.
    if (intensity == m_intensity)
        return;
    m_intensity = intensity;
    MarkChanged();
}

void gfxLightImpl::SetValue(int, float) {}
void gfxLightImpl::SetValue(int, const matColor&) {}
void gfxLightImpl::SetValue(int, const matVector3&) {}
int gfxLightImpl::GetValue(int, float&) { return -1; }
int gfxLightImpl::GetValue(int, matColor&) { return -1; }
int gfxLightImpl::GetValue(int, matVector3&) { return -1; }

int gfxLightImpl::IndexOf(const char* const* names, int count, const char* name)
{
    if (!name)
        return -1;
    for (int i = 0; i < count; ++i)
        if (std::strcmp(names[i], name) == 0)
            return i;
    return -1;
}

void gfxLightImpl::ReportUnhandledSet(const char* source) const
{
    COR_REPORT(source, corLevelWarning, "Unhandled parameter type in SetValue");
}

void gfxLightImpl::ReportUnhandledGet(const char* source) const
{
    COR_REPORT(source, corLevelWarning, "Unhandled parameter type in GetValue");
}

void gfxLightImpl::LookUpElements(const char* array, int count, D3DXHANDLE* handles, const char* source,
                                  const char* missing)
{
    // Cleared first, so each early return below leaves null handles, which SetElement does not
    // upload to.
    for (int i = 0; i < count; ++i)
        handles[i] = nullptr;
    ID3DXEffect* fx = GlobalLightingEffect();
    if (!fx)
        return;
    D3DXHANDLE whole = fx->GetParameterByName(nullptr, array);
    if (!whole) {
        COR_REPORT(source, corLevelError, "%s", missing);
        return;
    }
    for (int i = 0; i < count; ++i)
        handles[i] = fx->GetParameterElement(whole, UINT(i));
}

D3DXHANDLE gfxLightImpl::LookUpParameter(const char* name)
{
    ID3DXEffect* fx = GlobalLightingEffect();
    return fx ? fx->GetParameterByName(nullptr, name) : nullptr;
}

// Slots are kept per kind and element, so element 0 of one kind does not displace element 0 of
// another. If the slot holds this light at count 7, a call at 7 returns at once; after a new
// intensity makes it 8, the record is uploaded. A kind or element outside the table is uploaded
// without caching.
void gfxLightImpl::SetElement(int element, D3DXHANDLE handle, const void* record, unsigned bytes)
{
    UploadCache* slot = nullptr;
    if (m_typeIndex >= 0 && m_typeIndex < kMaxKinds && element >= 0 && element < kMaxElements) {
        slot = &g_uploads[m_typeIndex][element];
        if (slot->light == this && slot->count == m_changeCount)
            return;
    }
    if (ID3DXEffect* fx = handle ? GlobalLightingEffect() : nullptr)
        fx->SetValue(handle, record, bytes);
    if (slot) {
        slot->light = this;
        slot->count = m_changeCount;
    }
}

uint32_t gfxLightImpl::TakeDeviceLight()
{
    gfxDevice* device = gfxDevice::Get();
    gfxDeviceLightSet* set = device ? device->GetDeviceLightSet() : nullptr;
    return set ? set->AllocateIndex() : kNoDeviceLight;
}

// Ignores kNoDeviceLight, so a destructor may pass its index without checking whether one was
// taken.
void gfxLightImpl::GiveBackDeviceLight(uint32_t index)
{
    gfxDevice* device = gfxDevice::Get();
    gfxDeviceLightSet* set = device ? device->GetDeviceLightSet() : nullptr;
    if (set && index != kNoDeviceLight)
        set->FreeIndex(device->GetD3DDevice(), index);
}

void gfxLightImpl::SetDeviceLight(uint32_t index, const D3DLIGHT9& light)
{
    gfxDevice* device = gfxDevice::Get();
    IDirect3DDevice9* d3d = device ? device->GetD3DDevice() : nullptr;
    if (d3d && index != kNoDeviceLight)
        d3d->SetLight(index, &light);
}

void gfxLightImpl::ListDeviceLight(uint32_t index)
{
    gfxDevice* device = gfxDevice::Get();
    gfxDeviceLightSet* set = device ? device->GetDeviceLightSet() : nullptr;
    if (set && index != kNoDeviceLight)
        set->EnableNext(index);
}

// Reads the transform's own counter, which is separate from m_changeCount. Asking consumes the
// change: a second call answers false, so the caller must derive its values at once.
bool gfxLightImpl::TakeTransformChange()
{
    const int32_t version = m_transform.GetChangeCount();
    if (version == m_seenTransformVersion)
        return false;
    m_seenTransformVersion = version;
    return true;
}

float gfxLightImpl::Finite(float value)
{
    // NaN is tested first because the sign comparison below could not sort it.
    if (std::isnan(value))
        return 0.0f;
    if (std::isinf(value))
        return value > 0 ? FLT_MAX : -FLT_MAX;
    return value;
}
