#include "client/mv/terrain/terrainvisualizerclient.h"

#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lighttriage.h"
#include "client/mv/graphics/terraingeopiececlient.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/terrain/terrainloaderclient.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxView.h"
#include "shared/mv/util/contract.h"

#include <chrono>
#include <thread>

namespace Morvane {

// A loss is remembered until the next result is taken.
class TerrainVisualizerClient::DeviceObserver : public gfxDevice::Observer {
public:
    explicit DeviceObserver(TerrainVisualizerClient* owner) : m_owner(owner) {}
    void OnLostDevice() override { m_owner->m_deviceLost = true; }
    void OnDestroyDevice() override { m_device = nullptr; }
    gfxDevice* m_device = nullptr;

private:
    TerrainVisualizerClient* m_owner;
};

TerrainVisualizerClient::TerrainVisualizerClient() : m_deviceObserver(new DeviceObserver(this))
{
    if (gfxDevice* device = gfxDevice::Get()) {
        device->AddObserver(m_deviceObserver);
        m_deviceObserver->m_device = device;
    }
}

TerrainVisualizerClient::~TerrainVisualizerClient()
{
    // Removed from the device it was registered with, whichever is current.
    if (m_deviceObserver->m_device)
        m_deviceObserver->m_device->RemoveObserver(m_deviceObserver);
    delete m_deviceObserver;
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
    // Without its thread nothing would ever build: stay uninitialised.
    if (!StartLoader(*m_loader)) {
        delete m_loader;
        m_loader = nullptr;
        m_terrainManager = nullptr;
    }
}

bool TerrainVisualizerClient::StartLoader(TerrainLoaderClient& loader)
{
    return loader.Start(false, "TerrainLoaderClient");
}

void TerrainVisualizerClient::Shutdown()
{
    if (m_loader && m_piece)
        m_loader->ReleasePiece(m_piece);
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
    // taken, and one whose thread has ended never: waiting then would never end.
    while (m_loader->IsCameraChanged() && m_loader->GetState() != TerrainLoaderClient::kStateReady &&
           m_loader->IsRunning())
        std::this_thread::yield();
}

bool TerrainVisualizerClient::IsGeometryAvailable() const
{
    MV_INVARIANT(IsInitialized());
    return m_piece && m_piece->GetNumFaces() != 0;
}

void TerrainVisualizerClient::Update(gfxView* view, float elapsed)
{
    m_lastElapsed = elapsed;
    if (!IsInitialized() || !m_loader)
        return;
    bool wait = TestFlag(kFlagSynchronous);
    const bool keptAwake = wait;
    if (wait)
        m_loader->SetFlag(TerrainLoaderClient::kFlagKeepAwake, true);
    if (view) {
        std::mutex& mutex = m_loader->GetStateMutex();
        bool locked = mutex.try_lock();
        while (!locked && wait)
            locked = mutex.try_lock();
        if (locked) {
            m_loader->SetCameraPosition(view->GetCamera().GetPosition(), false);
            mutex.unlock();
        }
    }
    for (;;) {
        // Only the loader's thread clears the move or ends a build.
        if (wait && !m_loader->IsRunning())
            wait = false;
        const int32_t state = m_loader->GetState();
        if (state == 0 || state == TerrainLoaderClient::kStateIdle) {
            // Nothing to wait for, unless a move is still to be started
            // (asked only when synchronous): the loader clears the flag and
            // starts building under one lock, so the state is read again.
            if (wait && !m_loader->IsCameraChanged() && m_loader->GetState() != TerrainLoaderClient::kStateBuilding &&
                m_loader->GetState() != TerrainLoaderClient::kStateReady)
                wait = false;
        } else if (state == TerrainLoaderClient::kStateBuilding && wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (m_loader->TryTakeGeometry(m_piece)) {
            m_deviceLost = false;
            // A synchronous update may have taken the result of an earlier
            // position while the move is still to be built: the state is
            // read again, and only an idle loader with no move pending ends
            // the wait.
            if (!wait)
                break;
            continue;
        }
        if (!wait)
            break;
    }
    if (keptAwake)
        m_loader->SetFlag(TerrainLoaderClient::kFlagKeepAwake, false);
}

int TerrainVisualizerClient::Submit(gfxDisplayList* list)
{
    if (!IsInitialized())
        return -1;
    if (TestFlag(kFlagHidden) || !m_piece || m_piece->GetNumFaces() == 0)
        return 0;
    gfxLightTriageBase* triage = nullptr;
    gfxLightManagerBase* lights = gfxLightManagerBase::GetCurrent();
    if (lights && lights->GetTag() == LightMaster::kTag)
        triage = static_cast<LightMaster*>(lights)->GetFrameLightTriage();
    m_piece->SetLightTriage(triage);
    m_piece->Submit(list);
    return 0;
}

void TerrainVisualizerClient::OnSettingsChanged()
{
    if (m_loader)
        m_loader->RequestRebuild(m_loader->GetBuildPosition());
}

}  // namespace Morvane
