#include "lumarc/graphics/gfxLightImplDirectional.h"

namespace {
const char* const kSource = "graphics/gfxLightImplDirectional";
const char* const kNames[] = {"Color", "Direction", "TanTheta"};
} // namespace

gfxLightImplDirectional::gfxLightImplDirectional(int typeIndex) : gfxLightImpl(typeIndex) {}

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
}

void gfxLightImplDirectional::SetValue(int index, const matVector3& value)
{
    Store(index == kDirection, m_localDirection, value, kSource);
}

int gfxLightImplDirectional::GetValue(int index, float& value)
{
    return Answer(index == kTanTheta, m_tanTheta, value, kSource);
}

int gfxLightImplDirectional::GetValue(int index, matColor& value)
{
    return Answer(index == kColor, m_color, value, kSource);
}

int gfxLightImplDirectional::GetValue(int index, matVector3& value)
{
    return Answer(index == kDirection, m_localDirection, value, kSource);
}
