#include "lumarc/graphics/gfxLightImpl.h"

#include "ostrel2/core/corErrorHandler.h"

#include <cstring>

gfxLightImpl::gfxLightImpl(int typeIndex) : m_typeIndex(typeIndex) {}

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

matTransform& gfxLightImpl::EditTransform()
{
    MarkChanged();
    return m_transform;
}

void gfxLightImpl::SetIntensity(float intensity)
{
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
