/*
 * Keeps a small table of light kinds, held as sets of function pointers, so that a light can be
 * created by name and its kind addressed by index from then on. Kinds have to be registered before
 * Initialize, which asks just those present at that moment for their count handles. The registry
 * publishes itself through a static pointer, and the kinds' own reset functions come back through
 * it to create their default lights.
 */
#include "lumarc/graphics/gfxLightImplFactory.h"

#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "ostrel2/core/corErrorHandler.h"

gfxLightImplFactory* gfxLightImplFactory::s_instance = nullptr;

gfxLightImplFactory::gfxLightImplFactory() { s_instance = this; }

gfxLightImplFactory::~gfxLightImplFactory()
{
    Shutdown();
    // A registry built later has taken the pointer over, and it must survive the end of this one.
    if (s_instance == this)
        s_instance = nullptr;
}

int gfxLightImplFactory::Register(const char* name, CreateFn create, CountLookupFn lookup, ElementResetFn reset,
                                  ReleaseFn release)
{
    if (!name || !create || !lookup || m_count >= kMaxTypes)
        return -1;
    // Reset and release may be null here, which is why ResetElement and Shutdown test them before
    // calling.
    Type& t = m_types[m_count++];
    t = Type{name, create, lookup, reset, release, nullptr};
    return 0;
}

int gfxLightImplFactory::Find(const char* name) const
{
    if (!name)
        return -1;
    for (int i = 0; i < m_count; ++i)
        if (m_types[i].name == name)
            return i;
    return -1;
}

void gfxLightImplFactory::Initialize()
{
    for (int i = 0; i < m_count; ++i)
        m_types[i].count = m_types[i].lookup();
}

gfxLightImpl* gfxLightImplFactory::CreateLight(const char* name)
{
    int index = Find(name);
    if (index < 0) {
        COR_REPORT("graphics/gfxLightImplFactory", corLevelError, "Unknown Light Type Name: '%s'", name ? name : "");
        return nullptr;
    }
    gfxLightImpl* light = m_types[index].create(index);
    if (light)
        light->Acquire();
    return light;
}

bool gfxLightImplFactory::ResetElement(int index, int element) const
{
    if (index < 0 || index >= m_count || !m_types[index].reset)
        return false;
    return m_types[index].reset(element);
}

void gfxLightImplFactory::Shutdown()
{
    for (int i = 0; i < m_count; ++i)
        if (m_types[i].release)
            m_types[i].release();
    // Wiping the slots drops the old names and handles; with the count at 0, the destructor's call
    // after an explicit Shutdown finds nothing to release.
    for (Type& t : m_types)
        t = Type();
    m_count = 0;
}

void gfxLightImplFactory::RegisterEngineKinds(bool directional, bool point)
{
    // The order fixes the indices: with both flags set "Point" is kind 2, with directional lights
    // off it is kind 0.
    if (directional) {
        Register("Directional", gfxLightImplDirectional::Create, gfxLightImplDirectional::LookUpCount,
                 gfxLightImplDirectional::ResetElement, gfxLightImplDirectional::ReleaseDefault);
        Register("Hemispheric", gfxLightImplHemispheric::Create, gfxLightImplHemispheric::LookUpCount,
                 gfxLightImplHemispheric::ResetElement, gfxLightImplHemispheric::ReleaseDefault);
    }
    if (point)
        Register("Point", gfxLightImplPoint::Create, gfxLightImplPoint::LookUpCount, gfxLightImplPoint::ResetElement,
                 gfxLightImplPoint::ReleaseDefault);
}
