#include "lumarc/graphics/gfxLightImplPoint.h"

#include <cfloat>
#include <cmath>

namespace {
const char* const kSource = "graphics/gfxLightImplPoint";
const char* const kNames[] = {"Position", "Range", "Color", "Ambient", "Atten1", "Atten2", "Radius", "fMultiplier"};

float Weighted(const matColor& c) { return 0.3f * std::fabs(c.r) + 0.59f * std::fabs(c.g) + 0.11f * std::fabs(c.b); }
} // namespace

gfxLightImplPoint::gfxLightImplPoint(int typeIndex) : gfxLightImpl(typeIndex) {}

void gfxLightImplPoint::SetIntensity(float intensity)
{
    if (intensity == m_intensity)
        return;
    gfxLightImpl::SetIntensity(intensity);
    m_rangeValid = false;
}

int gfxLightImplPoint::GetParameterIndex(const char* name) const { return IndexOf(kNames, kParameterCount, name); }

void gfxLightImplPoint::SetValue(int index, float value)
{
    switch (index) {
    case kRange:
        m_range = value;
        m_autoRange = false;
        m_rangeValid = true;
        break;
    case kAtten1:
    case kAtten2:
        m_attenuation[index == kAtten1 ? 1 : 2] = value;
        m_rangeValid = false;
        break;
    case kRadius:
        m_radius = value;
        break;
    case kMultiplier:
        m_multiplier = value;
        m_rangeValid = false;
        break;
    default:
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
    MarkChanged();
}

void gfxLightImplPoint::SetValue(int index, const matVector3& value)
{
    if (index != kPosition)
        return ReportUnhandledSet(kSource);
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
    if (index != kPosition)
        ReportUnhandledGet(kSource);
    return -1;
}

void gfxLightImplPoint::SetAutoRange(bool on)
{
    m_autoRange = on;
    if (on)
        m_rangeValid = false;
}

float gfxLightImplPoint::GetBrightness() const { return (Weighted(m_color) + Weighted(m_ambient)) * m_intensity; }

float gfxLightImplPoint::GetRange()
{
    if (!m_autoRange || m_rangeValid)
        return m_range;
    // brightness / (a0 + a1 x + a2 x^2) = cutoff, solved for x.
    const float c = m_rangeCutoff;
    const float a = c * m_attenuation[2], b = c * m_attenuation[1];
    const float k = c * m_attenuation[0] - GetBrightness();
    float x;
    if (a > 0.00001f)
        x = (std::sqrt(b * b - 4.0f * a * k) - b) / (2.0f * a);
    else if (b > 0.00001f)
        x = -k / b;
    else
        x = FLT_MAX;
    m_range = x < 0.01f ? 0.01f : x;
    m_rangeValid = true;
    MarkChanged();
    return m_range;
}
