#pragma once
// The game's light manager, one per world scene, made through the engine's
// light-manager factory by the game's creation policy. It creates lights by
// kind tag, keeps every managed light in exactly one of three sets (enabled
// lights with a culling shape in a light partition, enabled global lights,
// disabled lights), keeps the partition current as lights move, and once
// per frame number chooses the lights of the view and of each body. Main
// thread only.
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightcombiner.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/memory/corBlockAllocator.h"
#include "shared/mv/spatial/aabsp.h"
#include "shared/mv/spatial/spatialobject.h"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

class gfxDisplayList;
class gfxView;

namespace Morvane {

class BodyContainer;
class LightTriage;

// A light as the light partition files it: the world sphere of its culling
// shape, or the empty key (radius -1) for a global light.
class SpatialObjectLight : public iSpatialObject {
public:
    explicit SpatialObjectLight(Light* light);
    SpatialObjectType GetTypeTag() const override { return SOLIGHT; }
    SpatialKey& BuildKey(SpatialKey& out) override;
    Light* GetLight() const { return m_light; }

private:
    Light* m_light;
};

class LightMaster : public gfxLightManagerBase {
public:
    static constexpr uint32_t kTag = 0x4D564C4Du; // 'MVLM'
    // The partition is rebuilt when its object count drifted further.
    static constexpr int MAX_DELTA = 50;
    // Log channel bit 1: the light partition's upkeep.
    static constexpr uint64_t kLightLogChannel = 1u << 1;

    // Told of lights in the master's life; not owned.
    class Observer {
    public:
        virtual void OnLightCreated(LightMaster*, Light*) {}
        virtual void OnLightDestroyed(LightMaster*, Light*) {}
        virtual void OnLightManaged(LightMaster*, Light*) {}
        virtual void OnLightUnmanaged(LightMaster*, Light*) {}

    protected:
        ~Observer() = default;
    };

    // True to go on with the enumeration.
    class Callback {
    public:
        virtual bool operator()(LightMaster* master, Light* light) = 0;

    protected:
        ~Callback() = default;
    };

    // One per managed light: its spatial object and occlusion box, kept
    // current as the light moves, and its enable changes passed on.
    class LightData final : public Light::Observer, public corBlockAllocator<LightData, 100, 8> {
    public:
        LightData(Light* light, LightMaster* master);
        // Unregisters from the light; the spatial object leaves its partition.
        ~LightData();
        LightData(const LightData&) = delete;
        LightData& operator=(const LightData&) = delete;

        SpatialObjectLight* GetSpatialObject() { return &m_solt; }
        BodyContainerAABSP::OcclusionCache& GetVisibilityRecord() { return m_visibility; }
        void OnUpdateWorldState(const Light::UpdateFlags& flags) override;
        void OnStateChange(const Light::StateChangeInfo& info) override;

    private:
        // The occlusion box follows the key; a change only when a corner moved.
        void UpdateVisibilityRecord();

        SpatialObjectLight m_solt;
        BodyContainerAABSP::OcclusionCache m_visibility;
        LightMaster* m_master;
    };

    using LightMap = std::map<Light*, LightData*>;

    // Registers the light kinds (once per process), makes the partition and
    // takes the frame triage from the light-manager factory.
    LightMaster();
    // Destroys every light, then gives the frame triage back.
    ~LightMaster() override;
    LightMaster(const LightMaster&) = delete;
    LightMaster& operator=(const LightMaster&) = delete;

    uint32_t GetTag() const override { return kTag; }
    // A body's triage, once per frame number (never the frame triage).
    void UpdateTriage(gfxLightTriageBase* triage) override;
    void Shutdown() override { DestroyAllLights(); }
    // Becoming or leaving the current manager changes nothing.
    void SetCurrent(bool current) override { (void)current; }

    // A new managed light of the kind, or null for an unregistered tag.
    Light* CreateLight(uint32_t tag);
    // Unmanaged, detached, observers told, deleted; true.
    bool DestroyLight(Light* light);
    // A light already managed changes nothing and tells nobody.
    void ManageLight(Light* light);
    bool UnmanageLight(Light* light);
    LightData* FindLightData(Light* light) const;
    // Global set, then partition set, then inactive set, each by address;
    // false as soon as the callback answers false.
    bool EnumerateLights(Callback* callback);
    Light* FindLightByID(int64_t id);
    void DestroyLightsByTag(uint32_t tag);
    // The combined lights, then the partition, inactive and global sets.
    void DestroyAllLights();
    void RegisterObserver(Observer* observer);
    void UnregisterObserver(Observer* observer);
    // Files the light by its enabled flag and current shape.
    void OnEnable(LightData* data, bool enabled);

    uint32_t GetFrameNumber() const { return m_frameNumber; }
    void AdvanceFrameNumber() { ++m_frameNumber; }

    // The frame triage for the view, once per frame number; the view's
    // frustum and camera are taken every time.
    virtual void UpdateFrameLightTriage(gfxView* view);
    // The lights the view sees into the list; 0.
    virtual int SubmitLights(gfxDisplayList& list, BodyContainer* container);
    // Rebuilds the partition when it is unbuilt, asks for it, or its object
    // count drifted by more than MAX_DELTA since the last build.
    void ValidateSpatialPartition();

    LightTriage* GetFrameLightTriage() const { return m_pFrameLightTriage; }
    const matTransform& GetFrameTransform() const { return m_frameTransform; }
    float GetLightDistance() const { return m_lightDistance; }
    const std::vector<SpatialPartitionAxisAlignedBSP::Plane>& GetFrustumPlanes() const { return m_frustumPlanes; }
    const std::vector<SpatialObjectLight*>& GetCollectedLights() const { return m_collectedLights; }
    SpatialPartitionAxisAlignedBSP* GetLightSpatialPartition() const { return m_lightSpatialPartition; }
    LightCombiner& GetCombiner() { return m_combiner; }
    const LightMap& GetPartitionLights() const { return m_partitionLights; }
    const LightMap& GetInactiveLights() const { return m_inactiveLights; }
    const LightMap& GetGlobalLights() const { return m_globalLights; }
    const std::vector<Observer*>& GetObservers() const { return m_observers; }
    // How often the partition was rebuilt.
    int GetRebuildCount() const { return m_rebuilds; }

    // The construction parameters of every rebuild.
    static SpatialPartitionAxisAlignedBSP::ConstructionParams LightPartitionParams();
    // The light distance the quality settings choose.
    static float ChooseLightDistance();

private:
    class DeviceObserver : public gfxDevice::Observer {
    public:
        ~DeviceObserver() override;
        void Initialize(LightMaster* master);
        void Shutdown();

    private:
        LightMaster* m_master = nullptr;
        gfxDevice* m_device = nullptr;
    };

    void InitializeLightSpatialPartition();
    // The triage refilled with the combined lights, the global lights of
    // other kinds in `mode` (or 2) and the collected partition lights.
    void AddLightsToTriage(LightTriage& triage, int mode);
    // Unmanage, detach, tell, delete: the steps every destruction shares.
    void DeleteLight(Light* light);
    void NotifyDestroyed(Light* light);

    DeviceObserver m_deviceObserver;
    std::vector<Observer*> m_observers;
    LightMap m_partitionLights;
    LightMap m_inactiveLights;
    LightMap m_globalLights;
    uint32_t m_frameNumber = 0;
    int32_t m_objectCountAtLastBuild = 0;
    SpatialPartitionAxisAlignedBSP* m_lightSpatialPartition = nullptr;
    std::vector<int32_t> m_nodeList;
    std::vector<SpatialObjectLight*> m_collectedLights;
    gfxLightTriageBase* m_frameTriageBase = nullptr; // as the factory made it
    LightTriage* m_pFrameLightTriage = nullptr;      // the same when it is the game's
    matTransform m_frameTransform;
    float m_lightDistance = 300.0f;
    std::vector<SpatialPartitionAxisAlignedBSP::Plane> m_frustumPlanes;
    // The same planes as the sphere test reads them.
    std::vector<std::array<float, 4>> m_planeRows;
    // The global set copied for a walk that may add to it (the combiner's
    // first light of a kind is a new global light).
    std::vector<Light*> m_globalScratch;
    phyBoundingBox m_frameBounds;
    LightCombiner m_combiner;
    int m_rebuilds = 0;

    friend class LightCombiner;
};

// The game's creation policy: light masters and the game's light triages.
// Installed through the device settings before the engine starts.
class MyLightCreationPolicy : public gfxLightManagerFactory::CreationPolicy {
public:
    static MyLightCreationPolicy& Instance();
    gfxLightManagerBase* CreateLightManager() override;
    void DestroyLightManager(gfxLightManagerBase* manager) override;
    gfxLightTriageBase* CreateLightTriage() override;
    void DestroyLightTriage(gfxLightTriageBase* triage) override;

private:
    MyLightCreationPolicy() = default;
};

// The five kinds and their volume shapes, once per process.
void RegisterLightKinds();

// Null and false for a null argument.
Light* CreateLight(LightMaster* master, uint32_t tag);
bool DestroyLight(LightMaster* master, Light* light);

bool IsPlaneLight(const Light* light);
bool IsSpotLight(const Light* light);
bool IsPointLight(const Light* light);
bool IsDirectionalLight(const Light* light);
bool IsHemisphericLight(const Light* light);

} // namespace Morvane
