#include "lumarc/particle/pfxParticleSystem.h"

#include "lumarc/assets/assManager.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proDeclare.h"

namespace {
const char* const kSource = "pfxParticleSystem";
}

PRO_IMPLEMENT_CLASS(pfxParticleSystem, "proObject", proCreate<pfxParticleSystem>)

int pfxParticleSystem::BindAsset(const assId& id)
{
    m_assetId = assId();
    assManager* manager = assManager::GetInstance();
    assPolicy* policy = manager ? manager->GetCurrentPolicy() : nullptr;
    uint32_t tag = 0;
    if (!policy || policy->GetType(id, &tag) < 0 || tag != kTypeTag ||
        manager->GetAssetSize(id) == 0) {
        COR_REPORT(kSource, corLevelError, "Could not bind asset %s.", id.ToString().c_str());
        return -1;
    }
    m_assetId = id;
    return 0;
}
