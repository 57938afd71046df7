#pragma once
// The terrain visualiser of the running game ('TVCT'): it owns the loader
// thread, hands it the camera and takes its finished results on the main
// thread without ever waiting for a build.
#include "client/mv/terrain/terrainvisualizer.h"

#include <cstdint>

class matVector3;

namespace Morvane {

class TerrainLoaderClient;
class TerrainManagerClient;

class TerrainVisualizerClient : public TerrainVisualizer {
public:
    static constexpr uint32_t kTypeTag = 0x54564354;  // 'TVCT'
    enum { kFlagSynchronous = 1, kFlagHidden = 2 };

    TerrainVisualizerClient();
    ~TerrainVisualizerClient() override;

    uint32_t GetTypeTag() const override { return kTypeTag; }
    void OnSettingsChanged() override;

    // Starts the loader thread; a null manager leaves the visualiser as it was.
    void Initialize(TerrainManagerClient* manager);
    void Shutdown();
    bool IsInitialized() const { return m_terrainManager != nullptr; }
    TerrainManagerClient* GetTerrainManager() const { return m_terrainManager; }
    TerrainLoaderClient* GetLoader() const { return m_loader; }

    bool IsGeometryBuilding() const;
    // Returns once the loader has started a build for the position (or the
    // position did not count as a move, or a result is already waiting).
    void ForceCameraPositionUpdate(const matVector3& position);

    TerrainVisualizerClient(const TerrainVisualizerClient&) = delete;
    TerrainVisualizerClient& operator=(const TerrainVisualizerClient&) = delete;

private:
    TerrainLoaderClient* m_loader = nullptr;
    TerrainManagerClient* m_terrainManager = nullptr;
};

}  // namespace Morvane
