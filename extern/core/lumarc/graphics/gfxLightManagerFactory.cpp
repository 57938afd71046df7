/*
 * Keeps one count of managers and one of triages handed out, and passes the making and giving back
 * to the installed policy. The counts gate a policy change, since an object must go back to the
 * policy that made it. The default policy recycles managers through a live and a retired list,
 * while triages are simply created and deleted.
 */
#include "lumarc/graphics/gfxLightManagerFactory.h"

#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightTriage.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>

gfxLightManagerFactory* gfxLightManagerFactory::s_instance = nullptr;

gfxLightManagerFactory::gfxLightManagerFactory() : m_policy(&DefaultCreationPolicy::Instance())
{
    // Runs before the instance is published, so a policy's install hook does not yet find this
    // factory through Get().
    m_policy->OnInstall();
    s_instance = this;
}

gfxLightManagerFactory::~gfxLightManagerFactory()
{
    // The uninstall hook runs while Get() can still return this factory.
    ShutdownPolicy();
    if (s_instance == this)
        s_instance = nullptr;
}

bool gfxLightManagerFactory::SetCreationPolicy(CreationPolicy* policy)
{
    if (policy == m_policy)
        return true;
    if (m_liveManagers != 0 || m_liveTriages != 0)
        return false;
    // A policy already uninstalled by ShutdownPolicy is not told a second time.
    if (m_policy && !m_uninstalled)
        m_policy->OnUninstall();
    m_policy = policy;
    m_uninstalled = false;
    if (m_policy)
        m_policy->OnInstall();
    return true;
}

void gfxLightManagerFactory::ShutdownPolicy()
{
    if (m_policy && !m_uninstalled)
        m_policy->OnUninstall();
    m_uninstalled = true;
}

gfxLightManagerBase* gfxLightManagerFactory::CreateLightManager()
{
    gfxLightManagerBase* manager = m_policy ? m_policy->CreateLightManager() : nullptr;
    // A policy that returns null leaves the count alone, so it cannot block a later policy change.
    if (manager)
        ++m_liveManagers;
    return manager;
}

void gfxLightManagerFactory::DestroyLightManager(gfxLightManagerBase* manager)
{
    if (!manager)
        return;
    if (m_policy)
        m_policy->DestroyLightManager(manager);
    --m_liveManagers;
}

gfxLightTriageBase* gfxLightManagerFactory::CreateLightTriage()
{
    gfxLightTriageBase* triage = m_policy ? m_policy->CreateLightTriage() : nullptr;
    if (triage)
        ++m_liveTriages;
    return triage;
}

void gfxLightManagerFactory::DestroyLightTriage(gfxLightTriageBase* triage)
{
    if (!triage)
        return;
    if (m_policy)
        m_policy->DestroyLightTriage(triage);
    --m_liveTriages;
}

DefaultCreationPolicy& DefaultCreationPolicy::Instance()
{
    static DefaultCreationPolicy policy;
    return policy;
}

void DefaultCreationPolicy::OnUninstall()
{
    if (!m_live.empty()) {
        COR_REPORT("graphics/gfxLightManagerFactory", corLevelWarning, "Light Managers still allocated at shutdown.");
        for (gfxLightManager* m : m_live)
            delete m;
        m_live.clear();
    }
    for (gfxLightManager* m : m_retired)
        delete m;
    m_retired.clear();
}

gfxLightManagerBase* DefaultCreationPolicy::CreateLightManager()
{
    gfxLightManager* manager;
    // The manager retired last is reused first: retire A then B, and the next call returns B.
    if (!m_retired.empty()) {
        manager = m_retired.back();
        m_retired.pop_back();
    } else {
        manager = new gfxLightManager;
    }
    m_live.push_back(manager);
    return manager;
}

void DefaultCreationPolicy::DestroyLightManager(gfxLightManagerBase* manager)
{
    const auto it = std::find(m_live.begin(), m_live.end(), manager);
    if (it == m_live.end())
        return;
    gfxLightManager* m = *it;
    // Shutting down before retiring detaches the triage records, so none still points here when
    // the manager is handed out again.
    m->Shutdown();
    m_live.erase(it);
    m_retired.push_back(m);
}

gfxLightTriageBase* DefaultCreationPolicy::CreateLightTriage() { return new gfxLightTriage; }

void DefaultCreationPolicy::DestroyLightTriage(gfxLightTriageBase* triage) { delete triage; }
