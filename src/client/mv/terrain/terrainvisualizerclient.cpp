#include "client/mv/terrain/terrainvisualizerclient.h"

#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainloaderclient.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "shared/mv/util/contract.h"

#include <thread>

namespace Morvane {

TerrainVisualizerClient::TerrainVisualizerClient() = default;

TerrainVisualizerClient::~TerrainVisualizerClient()
{
    if (IsInitialized())
        Shutdown();
}

void TerrainVisualizerClient::Initialize(TerrainManagerClient* manager)
{
    MV_REQUIRE(!IsInitialized());
    if (IsInitialized() || !manager)
        return;
    const VisualQuality* quality = VisualQuality::GetSingleton();
    MV_INVARIANT(quality && quality->IsNonPow2TextureSupported());
    m_terrainManager = manager;
    m_loader = new TerrainLoaderClient(this);
    m_loader->Start(false, "TerrainLoaderClient");
}

void TerrainVisualizerClient::Shutdown()
{
    if (m_loader) {
        m_loader->Stop();
        m_loader->Join();
        delete m_loader;
        m_loader = nullptr;
    }
    m_terrainManager = nullptr;
}

bool TerrainVisualizerClient::IsGeometryBuilding() const
{
    MV_INVARIANT(IsInitialized());
    return m_loader && m_loader->GetState() == TerrainLoaderClient::kStateBuilding;
}

void TerrainVisualizerClient::ForceCameraPositionUpdate(const matVector3& position)
{
    MV_INVARIANT(IsInitialized());
    if (!m_loader)
        return;
    std::mutex& mutex = m_loader->GetStateMutex();
    while (!mutex.try_lock()) {
    }
    m_loader->SetCameraPosition(position, false);
    mutex.unlock();
    // A loader with a result waiting reads the flag only after the result is
    // taken: waiting for it then would never end.
    while (m_loader->IsCameraChanged() && m_loader->GetState() != TerrainLoaderClient::kStateReady)
        std::this_thread::yield();
}

void TerrainVisualizerClient::OnSettingsChanged()
{
    if (m_loader)
        m_loader->RequestRebuild(m_loader->GetBuildPosition());
}

}  // namespace Morvane
