#include "lumarc/graphics/gfxLightImplDirectional.h"

namespace {
const char* const kSource = "graphics/gfxLightImplDirectional";
const char* const kNames[] = {"Color", "Direction", "TanTheta"};
} // namespace

gfxLightImplDirectional::gfxLightImplDirectional(int typeIndex) : gfxLightImpl(typeIndex) {}

void gfxLightImplDirectional::SetIntensity(float intensity)
{
    if (intensity == m_intensity)
        return;
    m_intensity = intensity;
    MarkChanged();
}

int gfxLightImplDirectional::GetParameterIndex(const char* name) const { return IndexOf(kNames, kParameterCount, name); }

void gfxLightImplDirectional::SetValue(int index, float value)
{
    if (index != kTanTheta)
        return ReportUnhandledSet(kSource);
    m_tanTheta = value;
    MarkChanged();
}

void gfxLightImplDirectional::SetValue(int index, const matColor& value)
{
    if (index != kColor)
        return ReportUnhandledSet(kSource);
    m_color = value;
    MarkChanged();
}

void gfxLightImplDirectional::SetValue(int index, const matVector3& value)
{
    if (index != kDirection)
        return ReportUnhandledSet(kSource);
    m_localDirection = value;
    MarkChanged();
}

int gfxLightImplDirectional::GetValue(int index, float& value)
{
    if (index != kTanTheta) {
        ReportUnhandledGet(kSource);
        return -1;
    }
    value = m_tanTheta;
    return 0;
}

int gfxLightImplDirectional::GetValue(int index, matColor& value)
{
    if (index != kColor) {
        ReportUnhandledGet(kSource);
        return -1;
    }
    value = m_color;
    return 0;
}

int gfxLightImplDirectional::GetValue(int index, matVector3& value)
{
    if (index != kDirection) {
        ReportUnhandledGet(kSource);
        return -1;
    }
    value = m_localDirection;
    return 0;
}
