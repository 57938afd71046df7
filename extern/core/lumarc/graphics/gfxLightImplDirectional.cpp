/*
 * Implements a light that has a direction but no falloff, so its brightness is the same
 * everywhere. The local direction is turned into a world direction through the transform when
 * either of them changes. From colour, intensity and direction the light fills an effect record
 * and a fixed-function light, each remembering the change count it was built at so that unchanged
 * data is not built again. A shared black light serves to blank elements of the effect array.
 */
#include "lumarc/graphics/gfxLightImplDirectional.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxLightImplFactory.h"

#include <cfloat>

namespace {
const char* const kSource = "graphics/gfxLightImplDirectional";
// GetParameterIndex returns positions in this table, and the typed accessors compare them with
// kColor, kDirection and kTanTheta, so the order must match those constants.
const char* const kNames[] = {"Color", "Direction", "TanTheta"};

// Created by the first ResetElement that succeeds and kept until ReleaseDefault.
gfxLightImpl* g_default = nullptr;
} // namespace

gfxLightImplDirectional::gfxLightImplDirectional(int typeIndex)
    : gfxLightImpl(typeIndex), m_deviceLight(TakeDeviceLight())
{
    LookUpElements("gDirLight", kElements, m_elements, kSource,
                   "Unable to get parameter handle for the Directional Light. May be an incorrect version of "
                   "LumLighting.fxh.");
}

gfxLightImplDirectional::~gfxLightImplDirectional() { GiveBackDeviceLight(m_deviceLight); }

D3DXHANDLE gfxLightImplDirectional::LookUpCount() { return LookUpParameter("gNumDirLights"); }

// Blanks an element by uploading a black light into it. Resetting the same element again is cheap,
// as the upload cache already holds the default light. If no light can be created it returns
// false, and the next call tries again.
bool gfxLightImplDirectional::ResetElement(int element)
{
    if (!g_default) {
        gfxLightImplFactory* factory = gfxLightImplFactory::Get();
        g_default = factory ? factory->CreateLight("Directional") : nullptr;
        if (!g_default)
            return false;
        g_default->SetValue(kColor, matColor(0, 0, 0, 1));
        g_default->SetValue(kDirection, matVector3(0, -1, 0));
    }
    g_default->UploadToElement(element);
    return true;
}

void gfxLightImplDirectional::ReleaseDefault()
{
    if (gfxLightImpl* light = g_default) {
        // Cleared before the release, so the global never points at a light being destroyed and a
        // later ResetElement makes a new one.
        g_default = nullptr;
        light->Release();
    }
}

void gfxLightImplDirectional::DropDeviceCaches()
{
    // The change count starts at 0 and goes up, so -1 differs from it and forces both the record
    // and the device light to be built again.
    m_recordCount = -1;
    m_programmedCount = -1;
    ForgetUploads();
}

float gfxLightImplDirectional::GetRange() { return FLT_MAX; }

// Cached until the colour or intensity changes. White at intensity 2 gives 1.0 * 2 = 2.
float gfxLightImplDirectional::GetBrightness()
{
    if (!m_brightnessValid) {
        m_brightness = gfxLightWeightedColor(m_color) * m_intensity;
        m_brightnessValid = true;
    }
    return m_brightness;
}

float gfxLightImplDirectional::GetBrightnessAt(const matVector3&) { return GetBrightness(); }

// Bounds and transform play no part: brightness 2 at weight 0.5 gives 1 for any object.
float gfxLightImplDirectional::GetInfluence(matTransform&, const phyBoundingBox&)
{
    return m_enabled ? GetBrightness() * m_influenceWeight : 0.0f;
}

void gfxLightImplDirectional::SetIntensity(float intensity)
{
    // Repeats the base's test so that an unchanged value keeps the cached brightness.
    if (intensity == m_intensity)
        return;
    gfxLightImpl::SetIntensity(intensity);
    m_brightnessValid = false;
}

void gfxLightImplDirectional::DeriveWorldDirection()
{
    m_worldDirection = m_transform.TransformNormal(m_localDirection);
}

const matVector3& gfxLightImplDirectional::GetWorldDirection()
{
    if (TakeTransformChange())
        DeriveWorldDirection();
    return m_worldDirection;
}

void gfxLightImplDirectional::UploadToElement(int element)
{
    const matVector3& direction = GetWorldDirection();
    if (element < 0 || element >= kElements)
        return;
    // One record serves several elements: uploaded to elements 0 and 2 at the same count, it is
    // built once and set twice.
    if (m_recordCount != m_changeCount) {
        // Intensity scales red, green and blue but not alpha. Finite takes the product, so an
        // overflow in the multiplication is caught too.
        m_record.color[0] = Finite(m_color.r * m_intensity);
        m_record.color[1] = Finite(m_color.g * m_intensity);
        m_record.color[2] = Finite(m_color.b * m_intensity);
        m_record.color[3] = Finite(m_color.a);
        m_record.direction[0] = Finite(direction.x);
        m_record.direction[1] = Finite(direction.y);
        m_record.direction[2] = Finite(direction.z);
        m_record.tanTheta = Finite(m_tanTheta);
        m_recordCount = m_changeCount;
    }
    SetElement(element, m_elements[element], &m_record, sizeof m_record);
}

void gfxLightImplDirectional::ApplyFixedFunction()
{
    const matVector3& direction = GetWorldDirection();
    if (m_programmedCount != m_changeCount) {
        // Zeroed first, so the fields not set below, such as position and range, hold no stray
        // values.
        D3DLIGHT9 l = {};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {Finite(m_color.r * m_intensity), Finite(m_color.g * m_intensity),
                     Finite(m_color.b * m_intensity), Finite(m_color.a)};
        l.Specular = l.Diffuse;
        l.Direction = {Finite(direction.x), Finite(direction.y), Finite(direction.z)};
        SetDeviceLight(m_deviceLight, l);
        m_programmedCount = m_changeCount;
    }
    // Runs on every call, even when nothing was programmed, because the listing counts only for
    // the current frame.
    ListDeviceLight(m_deviceLight);
}

int gfxLightImplDirectional::GetParameterIndex(const char* name) const
{
    return IndexOf(kNames, kParameterCount, name);
}

void gfxLightImplDirectional::SetValue(int index, float value)
{
    Store(index == kTanTheta, m_tanTheta, value, kSource);
}

void gfxLightImplDirectional::SetValue(int index, const matColor& value)
{
    Store(index == kColor, m_color, value, kSource);
    if (index == kColor)
        m_brightnessValid = false;
}

void gfxLightImplDirectional::SetValue(int index, const matVector3& value)
{
    Store(index == kDirection, m_localDirection, value, kSource);
    // The transform has not changed here, so GetWorldDirection would keep the old result; the
    // world direction is derived at once instead. Marking the transform version as seen spares a
    // second derivation.
    if (index == kDirection) {
        DeriveWorldDirection();
        m_seenTransformVersion = m_transform.GetChangeCount();
    }
}

int gfxLightImplDirectional::GetValue(int index, float& value)
{
    return Answer(index == kTanTheta, m_tanTheta, value, kSource);
}

int gfxLightImplDirectional::GetValue(int index, matColor& value)
{
    return Answer(index == kColor, m_color, value, kSource);
}

// Answers the local direction as it was set, not the world direction.
int gfxLightImplDirectional::GetValue(int index, matVector3& value)
{
    return Answer(index == kDirection, m_localDirection, value, kSource);
}
