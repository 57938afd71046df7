#include "client/mv/graphics/worldscenemanager.h"

#include "client/mv/graphics/scenebody.h"
#include "shared/mv/util/contract.h"

namespace Morvane {

WorldSceneManager::WorldSceneManager() = default;

WorldSceneManager::~WorldSceneManager() = default;

void WorldSceneManager::AddBody(SceneBody* pBody)
{
    MV_REQUIRE(pBody != NULL);
    MV_REQUIRE(!m_bEnumeratingBodies);
    if (pBody)
        pBody->SetInWorld(this);
}

bool WorldSceneManager::RemoveBody(SceneBody* pBody)
{
    MV_REQUIRE(pBody != NULL);
    MV_REQUIRE(!m_bEnumeratingBodies);
    if (!pBody)
        return false;
    // Held for the whole call: leaving the world may drop the last other holder.
    pBody->Acquire();
    const bool had = pBody->GetWorld() == this;
    if (had)
        pBody->SetInWorld(nullptr);
    pBody->Release();
    return had;
}

} // namespace Morvane
