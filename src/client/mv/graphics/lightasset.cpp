#include "client/mv/graphics/lightasset.h"

#include "lumarc/assets/assManager.h"

#include <strings.h>

namespace Morvane {

// Light documents are not read yet: every template fails to load.
int LightAssetMaster::Read(stoFile*, const assId&, assContextBase*) { return -1; }

LightAsset::LightAsset(LightMaster* lightManager, LightModifierManager* modifierManager)
    : m_lightManager(lightManager), m_modifierManager(modifierManager)
{
}

LightAsset::~LightAsset() { m_asset.Release(); }

void LightAsset::SetManaged(bool) {}

void LightAsset::Release() { m_asset.Release(); }

BodyCPLightAsset::BodyCPLightAsset(LightMaster* lightManager, LightModifierManager* modifierManager,
                                   gfxBodyBase* body, int cpId)
    : LightAsset(lightManager, modifierManager), m_body(body), m_cpId(cpId)
{
}

BodyCPLightAsset::~BodyCPLightAsset() { m_loadPending = false; }

int BodyCPLightAsset::LoadAsync(const assId& id)
{
    // An id that no pack holds fails at once instead of binding a failure.
    const int result = m_asset.Bind(id, nullptr, assGetBlockNoFailure);
    if (result >= 0)
        m_loadPending = true;
    return result;
}

void BodyCPLightAsset::SetProperty(const std::string& name, const std::string& value)
{
    m_pending.emplace_back(name, value);
}

std::string BodyCPLightAsset::GetProperty(const std::string& name) const
{
    for (const auto& p : m_pending)
        if (strcasecmp(p.first.c_str(), name.c_str()) == 0)
            return p.second;
    return std::string();
}

void BodyCPLightAsset::Release()
{
    m_loadPending = false;
    LightAsset::Release();
}

} // namespace Morvane
