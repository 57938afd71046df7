/*
 * Implements a light without position or falloff, made of two colours scaled by one intensity. The
 * shader record and the pair of fixed-function lights each remember the change count they were
 * built from and are rebuilt when it differs from the light's current one. Brightness has its own
 * valid flag, which the colour and intensity setters clear. One default light, shared by the
 * static functions and created through the factory on first need, is what a reset element
 * receives.
 */
#include "lumarc/graphics/gfxLightImplHemispheric.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxLightImplFactory.h"

#include <cfloat>

namespace {
const char* const kSource = "graphics/gfxLightImplHemispheric";
const char* const kNames[] = {"ColorTop", "ColorBottom"};

// Holds the reference that CreateLight gave; ReleaseDefault gives it back, and a later
// ResetElement creates the light anew.
gfxLightImpl* g_default = nullptr;

// Guards the index into m_colors, which has just these two entries.
bool IsColor(int index)
{
    return index == gfxLightImplHemispheric::kColorTop || index == gfxLightImplHemispheric::kColorBottom;
}
} // namespace

gfxLightImplHemispheric::gfxLightImplHemispheric(int typeIndex) : gfxLightImpl(typeIndex)
{
    m_deviceLights[0] = TakeDeviceLight();
    m_deviceLights[1] = TakeDeviceLight();
    LookUpElements("gHemiLight", kElements, m_elements, kSource,
                   "Unable to get parameter handle for the Hemispheric Light. May be an incorrect version of "
                   "LumLighting.fxh.");
}

gfxLightImplHemispheric::~gfxLightImplHemispheric()
{
    GiveBackDeviceLight(m_deviceLights[0]);
    GiveBackDeviceLight(m_deviceLights[1]);
}

D3DXHANDLE gfxLightImplHemispheric::LookUpCount() { return LookUpParameter("gNumHemiLights"); }

bool gfxLightImplHemispheric::ResetElement(int element)
{
    // Without a registry, or with the kind not registered, no default light can be made and the
    // element is left as it was.
    if (!g_default) {
        gfxLightImplFactory* factory = gfxLightImplFactory::Get();
        g_default = factory ? factory->CreateLight("Hemispheric") : nullptr;
        if (!g_default)
            return false;
        // both colours start opaque black
    }
    g_default->UploadToElement(element);
    return true;
}

void gfxLightImplHemispheric::ReleaseDefault()
{
    if (gfxLightImpl* light = g_default) {
        // Cleared before the release, so that code reached from Release no longer finds the light
        // through this pointer.
        g_default = nullptr;
        light->Release();
    }
}

void gfxLightImplHemispheric::DropDeviceCaches()
{
    // A count of -1 differs from that of the light's state, so the next upload and the next
    // fixed-function pass rebuild their data.
    m_recordCount = -1;
    m_programmedCount = -1;
    ForgetUploads();
}

// The light does not fade with distance, so no object is out of its reach.
float gfxLightImplHemispheric::GetRange() { return FLT_MAX; }

float gfxLightImplHemispheric::GetBrightness()
{
    if (!m_brightnessValid) {
        m_brightness = (gfxLightWeightedColor(m_colors[0]) + gfxLightWeightedColor(m_colors[1])) * m_intensity;
        m_brightnessValid = true;
    }
    return m_brightness;
}

float gfxLightImplHemispheric::GetBrightnessAt(const matVector3&) { return GetBrightness(); }

// Neither the place nor the size of the object matters; a disabled light counts as zero.
float gfxLightImplHemispheric::GetInfluence(matTransform&, const phyBoundingBox&)
{
    return m_enabled ? GetBrightness() * m_influenceWeight : 0.0f;
}

void gfxLightImplHemispheric::SetIntensity(float intensity)
{
    // Setting the same intensity again keeps the cached brightness and avoids a needless rebuild.
    if (intensity == m_intensity)
        return;
    gfxLightImpl::SetIntensity(intensity);
    m_brightnessValid = false;
}

void gfxLightImplHemispheric::UploadToElement(int element)
{
    if (element < 0 || element >= kElements)
        return;
    // The record is shared by all uploads and refilled after a change, while SetElement below is
    // called each time because the target element is the caller's choice.
    if (m_recordCount != m_changeCount) {
        float* out[2] = {m_record.top, m_record.bottom};
        for (int i = 0; i < 2; ++i) {
            out[i][0] = Finite(m_colors[i].r * m_intensity);
            out[i][1] = Finite(m_colors[i].g * m_intensity);
            out[i][2] = Finite(m_colors[i].b * m_intensity);
            // Alpha is passed on without the intensity.
            out[i][3] = Finite(m_colors[i].a);
        }
        m_recordCount = m_changeCount;
    }
    SetElement(element, m_elements[element], &m_record, sizeof m_record);
}

void gfxLightImplHemispheric::ApplyFixedFunction()
{
    if (m_programmedCount != m_changeCount) {
        // The mean goes out as ambient light and the two directional lights add the difference
        // from it. With red 1.0 above, 0.2 below and intensity 1, the mean is 0.6 and the diffuse
        // values are 0.4 and -0.4: a surface facing up gets 1.0, one facing down 0.2, and one
        // facing sideways 0.6.
        const matColor& top = m_colors[kColorTop];
        const matColor& bottom = m_colors[kColorBottom];
        const float i = m_intensity;
        const float mr = (top.r + bottom.r) * 0.5f, mg = (top.g + bottom.g) * 0.5f, mb = (top.b + bottom.b) * 0.5f;
        // From above the top colour (mean + (top - mean)), from below the
        // bottom one; the differences may be negative.
        D3DLIGHT9 l = {};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {Finite((top.r - mr) * i), Finite((top.g - mg) * i), Finite((top.b - mb) * i), Finite(top.a)};
        l.Direction = {0, -1, 0};
        SetDeviceLight(m_deviceLights[0], l);
        l.Diffuse = {Finite((bottom.r - mr) * i), Finite((bottom.g - mg) * i), Finite((bottom.b - mb) * i),
                     Finite(bottom.a)};
        // Ambient is set on the second light alone; the first was sent with it at zero, so the
        // mean is counted once.
        l.Ambient = {Finite(mr * i), Finite(mg * i), Finite(mb * i), Finite(bottom.a)};
        l.Direction = {0, 1, 0};
        SetDeviceLight(m_deviceLights[1], l);
        m_programmedCount = m_changeCount;
    }
    // Listing happens on each call, even when the lights themselves needed no new programming.
    ListDeviceLight(m_deviceLights[0]);
    ListDeviceLight(m_deviceLights[1]);
}

int gfxLightImplHemispheric::GetParameterIndex(const char* name) const
{
    return IndexOf(kNames, kParameterCount, name);
}

void gfxLightImplHemispheric::SetValue(int, float) { ReportUnhandledSet(kSource); }
void gfxLightImplHemispheric::SetValue(int, const matVector3&) { ReportUnhandledSet(kSource); }

void gfxLightImplHemispheric::SetValue(int index, const matColor& value)
{
    // A wrong index falls back to colour 0 merely to form a valid reference; the false flag tells
    // Store that the index is not a colour.
    Store(IsColor(index), m_colors[IsColor(index) ? index : 0], value, kSource);
    if (IsColor(index))
        m_brightnessValid = false;
}

int gfxLightImplHemispheric::GetValue(int, float&)
{
    ReportUnhandledGet(kSource);
    return -1;
}

int gfxLightImplHemispheric::GetValue(int, matVector3&)
{
    ReportUnhandledGet(kSource);
    return -1;
}

int gfxLightImplHemispheric::GetValue(int index, matColor& value)
{
    return Answer(IsColor(index), m_colors[IsColor(index) ? index : 0], value, kSource);
}
