#include "lumarc/graphics/gfxLightImplHemispheric.h"

namespace {
const char* const kSource = "graphics/gfxLightImplHemispheric";
const char* const kNames[] = {"ColorTop", "ColorBottom"};
} // namespace

gfxLightImplHemispheric::gfxLightImplHemispheric(int typeIndex) : gfxLightImpl(typeIndex) {}

void gfxLightImplHemispheric::SetIntensity(float intensity)
{
    if (intensity == m_intensity)
        return;
    m_intensity = intensity;
    MarkChanged();
}

int gfxLightImplHemispheric::GetParameterIndex(const char* name) const { return IndexOf(kNames, kParameterCount, name); }

void gfxLightImplHemispheric::SetValue(int, float) { ReportUnhandledSet(kSource); }
void gfxLightImplHemispheric::SetValue(int, const matVector3&) { ReportUnhandledSet(kSource); }

void gfxLightImplHemispheric::SetValue(int index, const matColor& value)
{
    if (index != kColorTop && index != kColorBottom)
        return ReportUnhandledSet(kSource);
    m_colors[index] = value;
    MarkChanged();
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
    if (index != kColorTop && index != kColorBottom) {
        ReportUnhandledGet(kSource);
        return -1;
    }
    value = m_colors[index];
    return 0;
}
