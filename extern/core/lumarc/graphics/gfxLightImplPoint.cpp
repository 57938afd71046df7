/*
 * Implements a light that fades with distance and is cut off at a range. Unless a range was set by
 * hand, it is solved from brightness and attenuation when first asked for, and setters that affect
 * it just clear a valid flag. Working it out marks the light as changed, so the upload and
 * fixed-function paths fetch position and range before they compare change counts. Influence on an
 * object weighs the attenuated brightness by the share of the object's bounding sphere that lies
 * within the range.
 */
#include "lumarc/graphics/gfxLightImplPoint.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/physics/phyBoundingBox.h"

#include <cfloat>
#include <cmath>

namespace {
const char* const kSource = "graphics/gfxLightImplPoint";
// The order must match the parameter enum in the class, because a name's position here serves as
// the index given to SetValue and GetValue.
const char* const kNames[] = {"Position", "Range", "Color", "Ambient", "Atten1", "Atten2", "Radius", "fMultiplier"};
constexpr float kPi = 3.14159265358979f;

gfxLightImpl* g_default = nullptr;

// The volume of a sphere's cap of height h on a sphere of radius r.
float Cap(float h, float r) { return kPi * h * h * (3.0f * r - h) / 3.0f; }
} // namespace

gfxLightImplPoint::gfxLightImplPoint(int typeIndex) : gfxLightImpl(typeIndex), m_deviceLight(TakeDeviceLight())
{
    LookUpElements("gPointLight", kElements, m_elements, kSource,
                   "Unable to get parameter handle for a Point Light. May be an incorrect version of LumLighting.fxh.");
}

gfxLightImplPoint::~gfxLightImplPoint() { GiveBackDeviceLight(m_deviceLight); }

D3DXHANDLE gfxLightImplPoint::LookUpCount() { return LookUpParameter("gNumPointLights"); }

bool gfxLightImplPoint::ResetElement(int element)
{
    if (!g_default) {
        gfxLightImplFactory* factory = gfxLightImplFactory::Get();
        g_default = factory ? factory->CreateLight("Point") : nullptr;
        if (!g_default)
            return false;
        // A new point light starts with a red of 10, so the default light is turned black once, at
        // its creation, before it fills any element.
        g_default->SetValue(kColor, matColor(0, 0, 0, 1));
    }
    g_default->UploadToElement(element);
    return true;
}

void gfxLightImplPoint::ReleaseDefault()
{
    if (gfxLightImpl* light = g_default) {
        g_default = nullptr;
        light->Release();
    }
}

void gfxLightImplPoint::DropDeviceCaches()
{
    // Both counts go back to the "never built" value, so record and device light are rebuilt at
    // their next use.
    m_recordCount = -1;
    m_programmedCount = -1;
    ForgetUploads();
}

void gfxLightImplPoint::SetIntensity(float intensity)
{
    if (intensity == m_intensity)
        return;
    gfxLightImpl::SetIntensity(intensity);
    // Brightness contains the intensity, and the automatic range is solved from brightness, so
    // both are out of date.
    m_brightnessValid = false;
    m_rangeValid = false;
}

int gfxLightImplPoint::GetParameterIndex(const char* name) const { return IndexOf(kNames, kParameterCount, name); }

void gfxLightImplPoint::SetValue(int index, float value)
{
    switch (index) {
    case kRange:
        m_range = value;
        // A range set by hand ends the automatic one, and later changes of colour or attenuation
        // leave it alone until SetAutoRange(true).
        m_autoRange = false;
        m_rangeValid = true;
        break;
    case kAtten1:
    case kAtten2:
        // Attenuation moves the point where the light falls below the cut-off but not the
        // brightness at the source, so that cache stays valid.
        m_attenuation[index == kAtten1 ? 1 : 2] = value;
        m_rangeValid = false;
        break;
    case kRadius:
        m_radius = value;
        break;
    case kMultiplier:
        m_multiplier = value;
        m_rangeValid = false;
        m_brightnessValid = false;
        break;
    default:
        // Returning here skips MarkChanged, so a refused index causes no rebuild.
        return ReportUnhandledSet(kSource);
    }
    MarkChanged();
}

void gfxLightImplPoint::SetValue(int index, const matColor& value)
{
    if (index != kColor && index != kAmbient)
        return ReportUnhandledSet(kSource);
    (index == kColor ? m_color : m_ambient) = value;
    m_rangeValid = false;
    m_brightnessValid = false;
    MarkChanged();
}

void gfxLightImplPoint::SetValue(int index, const matVector3& value)
{
    if (index != kPosition)
        return ReportUnhandledSet(kSource);
    // The value is handed on to the base's position instead of being kept in a member;
    // GetWorldPosition later reads it from the transform.
    SetPosition(value);
}

int gfxLightImplPoint::GetValue(int index, float& value)
{
    switch (index) {
    case kRange:
        value = GetRange();
        return 0;
    case kAtten1:
    case kAtten2:
        value = m_attenuation[index == kAtten1 ? 1 : 2];
        return 0;
    case kRadius:
        value = m_radius;
        return 0;
    case kMultiplier:
        value = m_multiplier;
        return 0;
    default:
        ReportUnhandledGet(kSource);
        return -1;
    }
}

int gfxLightImplPoint::GetValue(int index, matColor& value)
{
    return Answer(index == kColor || index == kAmbient, index == kAmbient ? m_ambient : m_color, value, kSource);
}

int gfxLightImplPoint::GetValue(int index, matVector3&)
{
    // A request for the position is refused quietly, any other index is reported as well.
    if (index != kPosition)
        ReportUnhandledGet(kSource);
    return -1;
}

void gfxLightImplPoint::SetAutoRange(bool on)
{
    // Switching off freezes the range at its last stored value, since GetRange then returns it
    // without looking at the valid flag.
    m_autoRange = on;
    if (on)
        m_rangeValid = false;
}

float gfxLightImplPoint::GetBrightness()
{
    if (!m_brightnessValid) {
        m_brightness = (gfxLightWeightedColor(m_color) + gfxLightWeightedColor(m_ambient)) * m_intensity;
        m_brightnessValid = true;
    }
    return m_brightness;
}

float gfxLightImplPoint::GetRange()
{
    // A new light is marked valid with a range of 1, so that value stands until a setter clears
    // the flag.
    if (!m_autoRange || m_rangeValid)
        return m_range;
    // brightness / (a0 + a1 x + a2 x^2) = cutoff, solved for x. A light at
    // or below the cut-off (C >= 0) reaches nowhere, and its quadratic may
    // have no real root: the least range then, never a NaN.
    const float c = m_rangeCutoff;
    // The equation is rearranged to a x^2 + b x + k = 0. With brightness 1, cut-off 0.05 and
    // attenuation 1, 1, 0, this gives a = 0, b = 0.05 and k = -0.95, so the linear branch finds x
    // = 19, and indeed 1 / (1 + 19) = 0.05.
    const float a = c * m_attenuation[2], b = c * m_attenuation[1];
    const float k = c * m_attenuation[0] - GetBrightness();
    float x = 0.0f;
    if (k >= 0.0f) {
        x = 0.0f;
    } else if (a > 0.00001f) {
        const float discriminant = b * b - 4.0f * a * k;
        // With k negative and a positive the larger root is the positive one. Attenuation 1, 0, 1
        // with the same brightness gives sqrt(0.19) / 0.1, about 4.36.
        x = discriminant >= 0.0f ? (std::sqrt(discriminant) - b) / (2.0f * a) : 0.0f;
    } else if (b > 0.00001f) {
        x = -k / b;
    } else {
        // Without a distance term of any weight the light never falls to the cut-off, so its range
        // is unlimited.
        x = FLT_MAX;
    }
    m_range = x >= 0.01f ? x : 0.01f; // also a NaN from a NaN brightness
    m_rangeValid = true;
    // The range is part of both the shader record and the device light, so a new one must make
    // them rebuild.
    MarkChanged();
    return m_range;
}

float gfxLightImplPoint::Attenuated(float brightness, float d) const
{
    return brightness / (m_attenuation[0] + m_attenuation[1] * d + m_attenuation[2] * d * d);
}

float gfxLightImplPoint::GetBrightnessAt(const matVector3& offset)
{
    return Attenuated(GetBrightness(), std::sqrt(offset.DotProduct(offset)));
}

const matVector3& gfxLightImplPoint::GetWorldPosition()
{
    // The copy is refreshed when the base reports a moved transform; otherwise the last position
    // is still right.
    if (TakeTransformChange())
        m_worldPosition = m_transform.GetPosition();
    return m_worldPosition;
}

float gfxLightImplPoint::GetInfluence(matTransform& transform, const phyBoundingBox& bounds)
{
    if (!m_enabled)
        return 0.0f;
    const float range = GetRange();
    // Written as a negated comparison so that a NaN range is turned away too.
    if (!(range >= 0.001f))
        return 0.0f;
    const matVector3 centre = transform.TransformPoint(bounds.GetCentre());
    const float R = bounds.GetRadius();
    const matVector3 v = centre - GetWorldPosition();
    const float D = v.DotProduct(v);
    // Compares squares to avoid a root: with R = 2 and range 3, the spheres are apart once D
    // exceeds 25.
    if (D > (R + range) * (R + range))
        return 0.0f;
    // Empty bounds have no volume to take a share of, so the brightness at their centre is used.
    if (bounds.IsEmpty())
        return GetBrightnessAt(v) * m_influenceWeight;
    // The share of the bounding sphere inside the range sphere, and the
    // distance its light is attenuated over.
    float f, x;
    // Nearly concentric spheres are handled apart because the general case divides by d. One lies
    // inside the other, so the share is a ratio of volumes: range 1 within R = 2 gives 1/8.
    if (D < 0.00001f) {
        f = range < R ? (range / R) * (range / R) * (range / R) : 1.0f;
        x = 0.0f;
    } else {
        const float d = std::sqrt(D);
        // The light's whole sphere lies inside the object's, so the share is again the ratio of
        // volumes, at full brightness.
        if (R > range + d) {
            f = (range / R) * (range / R) * (range / R);
            x = 0.0f;
        } else if (R + d < range) {
            // The object lies wholly within range and is lit as at its centre.
            f = 1.0f;
            x = d;
        } else {
            // The spheres cut each other, and a is the distance from the light to the plane of
            // their common circle. The overlap is one cap of each sphere on either side of that
            // plane. With range, R and d all 1, a is 0.5, both caps have height 0.5, and f comes
            // to 0.3125.
            const float a = (range * range + D - R * R) / (2.0f * d);
            f = (Cap(a - d + R, R) + Cap(range - a, range)) / (4.0f / 3.0f * kPi * R * R * R);
            x = std::fabs(range + d - R / 2.0f);
        }
    }
    return Attenuated(GetBrightness(), x) * m_influenceWeight * f;
}

void gfxLightImplPoint::UploadToElement(int element)
{
    // Position and range come before the count test because GetRange may mark the light as
    // changed; fetched later, a new range would miss this upload.
    const matVector3& position = GetWorldPosition();
    const float range = GetRange();
    if (element < 0 || element >= kElements)
        return;
    // The record is sent as raw bytes, sixteen floats in a row, so its member order and size have
    // to agree with the effect's structure.
    if (m_recordCount != m_changeCount) {
        Record& r = m_record;
        r.position[0] = Finite(position.x);
        r.position[1] = Finite(position.y);
        r.position[2] = Finite(position.z);
        r.range = Finite(range);
        const float color[4] = {m_color.r, m_color.g, m_color.b, m_color.a};
        const float ambient[4] = {m_ambient.r, m_ambient.g, m_ambient.b, m_ambient.a};
        for (int i = 0; i < 4; ++i) {
            r.color[i] = Finite(color[i]);
            r.ambient[i] = Finite(ambient[i]);
        }
        r.multiplier = Finite(m_multiplier);
        r.atten1 = Finite(m_attenuation[1]);
        r.atten2 = Finite(m_attenuation[2]);
        r.radius = Finite(m_radius);
        m_recordCount = m_changeCount;
    }
    SetElement(element, m_elements[element], &m_record, sizeof m_record);
}

void gfxLightImplPoint::ApplyFixedFunction()
{
    const matVector3& position = GetWorldPosition();
    const float range = GetRange();
    if (m_programmedCount != m_changeCount) {
        const float i = m_intensity;
        D3DLIGHT9 l = {};
        l.Type = D3DLIGHT_POINT;
        // Intensity is multiplied into the colours here, with alpha left alone.
        l.Diffuse = {Finite(m_color.r * i), Finite(m_color.g * i), Finite(m_color.b * i), Finite(m_color.a)};
        l.Specular = l.Diffuse;
        l.Ambient = {Finite(m_ambient.r * i), Finite(m_ambient.g * i), Finite(m_ambient.b * i), Finite(m_ambient.a)};
        l.Position = {Finite(position.x), Finite(position.y), Finite(position.z)};
        l.Range = Finite(range);
        l.Attenuation0 = Finite(m_attenuation[0]);
        l.Attenuation1 = Finite(m_attenuation[1]);
        l.Attenuation2 = Finite(m_attenuation[2]);
        SetDeviceLight(m_deviceLight, l);
        m_programmedCount = m_changeCount;
    }
    ListDeviceLight(m_deviceLight);
}
