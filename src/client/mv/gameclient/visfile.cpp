// The level's visibility file: the scene's body container reads its tree and
// visible sets from it, or builds a default tree when there is none.
#include "client/mv/gameclient/gameclient.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/log.h"

#include <cstdio>

namespace Morvane {

namespace {

constexpr uint64_t kLevelLogChannel = uint64_t(1) << 33;

SpatialPartitionAxisAlignedBSP::ConstructionParams DefaultLevelTreeParams()
{
    SpatialPartitionAxisAlignedBSP::ConstructionParams p;
    p.maxObjects = 20;
    p.maxNodeSize = matVector3(100.0f, 100.0f, 100.0f);
    p.minNodeSize = matVector3(40.0f, 40.0f, 40.0f);
    p.maxDepth = 28;
    return p;
}

} // namespace

void GameClient::LoadVisFile()
{
    BodyContainerAABSP* container = m_scene ? m_scene->GetBodyContainer() : nullptr;
    if (!container)
        return;
    container->ResetBSP();
    if (!m_visFile.empty()) {
        SerializerInFile in(m_visFile.c_str(), 0);
        Serializer s;
        bool ok = s.BeginRead(&in, Serializer::kTagged, 0) != 0;
        if (ok) {
            const bool loaded = container->LoadFromSerializer(s);
            ok = s.EndRead() != 0 && loaded;
        }
        if (!ok && ShouldLog(LEVEL_ERROR, kLevelLogChannel)) {
            char message[kLogMessageChars];
            std::snprintf(message, sizeof message, "Failed to load BSP: %s", m_visFile.c_str());
            LogMessage(message, LEVEL_ERROR, __FILE__, __LINE__, "Morvane::GameClient::LoadVisFile");
        }
    }
    // A missing or failed file leaves the tree empty.
    if (!container->IsBSPConstructed())
        container->ConstructBSP(DefaultLevelTreeParams(), nullptr);
}

} // namespace Morvane
