#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxLightManagerBase.h"

#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>

gfxLightManager::~gfxLightManager() { gfxLightManager::Shutdown(); }

int gfxLightManager::AddLight(gfxLightImpl* light)
{
    if (!light)
        return 0;
    light->Acquire();
    m_lights.push_back(light);
    light->SetIntensity(m_defaultIntensity);
    return 0;
}

void gfxLightManager::RemoveLight(gfxLightImpl* light)
{
    const auto it = std::find(m_lights.begin(), m_lights.end(), light);
    if (it == m_lights.end())
        return;
    light->MarkChanged();
    m_lights.erase(it);
    light->Release();
}

bool gfxLightManager::HasLight(const gfxLightImpl* light) const
{
    return std::find(m_lights.begin(), m_lights.end(), light) != m_lights.end();
}

void gfxLightManager::Shutdown()
{
    if (m_lights.empty())
        return;
    COR_REPORT("graphics/gfxLightManager", corLevelWarning, "Lights still allocated at shutdown.");
    std::vector<gfxLightImpl*> lights;
    lights.swap(m_lights);
    for (gfxLightImpl* light : lights)
        light->Release();
}
