#include "lumarc/graphics/gfxLightManagerFactory.h"

#include "ostrel2/core/corErrorHandler.h"

gfxLightManagerFactory* gfxLightManagerFactory::s_instance = nullptr;

void gfxLightManagerFactory::CreationPolicy::Release()
{
    if (--m_refs == 0 && !IsStatic())
        delete this;
}

void gfxLightManagerFactory::CreationPolicy::Shutdown(gfxLightManagerFactory&) {}

void DefaultCreationPolicy::Shutdown(gfxLightManagerFactory& factory)
{
    if (factory.m_liveManagers > 0 || factory.m_sceneManagers > 0)
        COR_REPORT("graphics/gfxLightManagerFactory", corLevelWarning, "Light Managers still allocated at shutdown.");
    factory.m_liveManagers = 0;
    factory.m_sceneManagers = 0;
}

DefaultCreationPolicy& DefaultCreationPolicy::Instance()
{
    static DefaultCreationPolicy policy;
    return policy;
}

gfxLightManagerFactory::gfxLightManagerFactory() : m_policy(&DefaultCreationPolicy::Instance())
{
    m_policy->AddRef();
    s_instance = this;
}

gfxLightManagerFactory::~gfxLightManagerFactory()
{
    m_policy->Release();
    if (s_instance == this)
        s_instance = nullptr;
}

bool gfxLightManagerFactory::SetCreationPolicy(CreationPolicy* policy)
{
    if (!policy || m_liveManagers != 0 || m_sceneManagers != 0)
        return false;
    policy->AddRef();
    m_policy->Release();
    m_policy = policy;
    return true;
}

void gfxLightManagerFactory::ShutdownPolicy() { m_policy->Shutdown(*this); }
