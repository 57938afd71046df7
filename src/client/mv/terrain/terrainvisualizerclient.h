#pragma once
// The terrain visualiser of the running game ('TVCT'): it owns the loader
// thread, hands it the camera and takes its finished results on the main
// thread without ever waiting for a build.
#include "client/mv/terrain/terrainvisualizer.h"

#include <cstdint>

class matVector3;

namespace Morvane {

class TerrainGeoPieceClient;
class TerrainLoaderClient;
class TerrainManagerClient;

class TerrainVisualizerClient : public TerrainVisualizer {
public:
    static constexpr uint32_t kTypeTag = 0x54564354;  // 'TVCT'
    enum { kFlagSynchronous = 1, kFlagHidden = 2 };

    TerrainVisualizerClient();
    ~TerrainVisualizerClient() override;

    uint32_t GetTypeTag() const override { return kTypeTag; }
    // Hands the loader the camera and takes a finished result, by try-lock
    // only unless the synchronous flag is set; then it returns with the
    // result built for this camera position.
    void Update(gfxView* view, float elapsed) override;
    // What the last Update was given; it steers nothing here.
    float GetLastElapsed() const { return m_lastElapsed; }
    // -1 before Initialize; 0 otherwise (nothing queued while hidden or
    // without geometry).
    int Submit(gfxDisplayList* list) override;
    void OnSettingsChanged() override;

    // Starts the loader thread; a null manager leaves the visualiser as it was.
    void Initialize(TerrainManagerClient* manager);
    void Shutdown();
    bool IsInitialized() const { return m_terrainManager != nullptr; }
    TerrainManagerClient* GetTerrainManager() const { return m_terrainManager; }
    TerrainLoaderClient* GetLoader() const { return m_loader; }

    bool IsGeometryBuilding() const;
    bool IsGeometryAvailable() const;
    TerrainGeoPieceClient* GetPiece() const { return m_piece; }
    bool IsDeviceLost() const { return m_deviceLost; }
    // Returns once the loader has started a build for the position (or the
    // position did not count as a move, or a result is already waiting).
    void ForceCameraPositionUpdate(const matVector3& position);

    TerrainVisualizerClient(const TerrainVisualizerClient&) = delete;
    TerrainVisualizerClient& operator=(const TerrainVisualizerClient&) = delete;

protected:
    // Starts the loader's thread; a test stands in a thread that cannot start.
    virtual bool StartLoader(TerrainLoaderClient& loader);

private:
    class DeviceObserver;

    TerrainLoaderClient* m_loader = nullptr;
    DeviceObserver* m_deviceObserver = nullptr;
    TerrainManagerClient* m_terrainManager = nullptr;
    TerrainGeoPieceClient* m_piece = nullptr;
    bool m_deviceLost = false;
    float m_lastElapsed = 0.0f;
};

}  // namespace Morvane
