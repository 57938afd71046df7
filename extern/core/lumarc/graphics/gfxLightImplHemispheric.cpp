#include "lumarc/graphics/gfxLightImplHemispheric.h"

namespace {
const char* const kSource = "graphics/gfxLightImplHemispheric";
const char* const kNames[] = {"ColorTop", "ColorBottom"};

bool IsColor(int index)
{
    return index == gfxLightImplHemispheric::kColorTop || index == gfxLightImplHemispheric::kColorBottom;
}
} // namespace

gfxLightImplHemispheric::gfxLightImplHemispheric(int typeIndex) : gfxLightImpl(typeIndex) {}

int gfxLightImplHemispheric::GetParameterIndex(const char* name) const
{
    return IndexOf(kNames, kParameterCount, name);
}

void gfxLightImplHemispheric::SetValue(int, float) { ReportUnhandledSet(kSource); }
void gfxLightImplHemispheric::SetValue(int, const matVector3&) { ReportUnhandledSet(kSource); }

void gfxLightImplHemispheric::SetValue(int index, const matColor& value)
{
    Store(IsColor(index), m_colors[IsColor(index) ? index : 0], value, kSource);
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
