#pragma once
// One running special-effect package: the events of a package asset (or of
// its caller), a primary target and further targets, the markers of the
// primary target's blender, and the products its events leave running.
// Counted. Besides its callers' references it is held by the special-effect
// manager while it has products, by its pending background load, and by
// itself while it listens to a blender and is not stopped: a package a
// script started and let go of still plays its markers. That hold ends when
// the blender goes (with its scene body) or the package leaves it or stops.
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/sfxpackagemaster.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assId.h"
#include "ostrel2/util/utlRefCount.h"

#include <vector>

class gfxBody;
class gfxBodyBase;

namespace Morvane {

class SceneBody;

class SfxPackage : public AnimationMarkerListener {
public:
    enum State : int32_t { Running = 0, Stopping = 1, Stopped = 2 };

    // Markers that arrive while the asset loads wait, up to this many; later
    // ones are dropped (a load whose lock failed never ends the wait).
    static constexpr size_t kMaxQueuedMarkers = 256;
    // Products one package holds at most: events that fire one another's
    // markers (timers) could otherwise grow the list and each frame's work
    // without end. Products beyond it are deleted at once.
    static constexpr size_t kMaxProducts = 256;
    // Nested packages deeper than this are refused.
    static constexpr size_t kMaxNestingDepth = 8;

    struct Target {
        utlRefHandle<SceneBody> body;
        int32_t flag = 0;
        bool IsValid() const;
        gfxBody* GetGfxBody() const;
    };

    class TargetPairIterator {
    public:
        TargetPairIterator(int32_t mode, int32_t submode) : mode(mode), submode(submode) {}
        int32_t mode;
        int32_t submode;
        uint32_t index = 0;
        Target first;
        Target second;
    };

    // The scene body that has the gfxBody sought.
    class FindBodyCB : public WorldSceneManager::Callback {
    public:
        explicit FindBodyCB(gfxBodyBase* sought) : m_sought(sought) {}
        bool operator()(SceneBody* body) override;
        utlRefHandle<SceneBody> GetFound() const { return m_found; }

    private:
        gfxBodyBase* m_sought;
        utlRefHandle<SceneBody> m_found;
    };

    SfxPackage() = default;
    ~SfxPackage() override;
    SfxPackage(const SfxPackage&) = delete;
    SfxPackage& operator=(const SfxPackage&) = delete;

    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }
    void OnMarker(uint32_t marker) override;
    // The blender is gone: forgotten without a call (which may let the
    // package go).
    void OnBlenderDestroyed() override;
    virtual void DetachFromBlender();
    virtual int OnLoadComplete();

    // -1 on failure; otherwise the bind result, or 0 for a background load.
    int Load(WorldSceneManager* scene, const assId& id, bool background);
    // Takes the events; they are deleted at the next Unload.
    void LoadEvents(WorldSceneManager* scene, const std::vector<SfxEvent*>& events);
    void Unload();
    bool IsLoaded() const { return !m_loading; }
    void ExecuteMarkerQueue();

    void Start(bool sendStartMarker);
    void Stop(int32_t fade_ms, bool sendStopMarker);

    void SetPrimaryTarget(SceneBody* body, int32_t flag, AnimationBlender* blender);
    void AddTarget(SceneBody* body, int32_t flag);
    void ClearTargets() { m_targets.clear(); }
    void CopyTargets(const SfxPackage& other) { m_targets = other.m_targets; }
    void ValidateTargets();
    bool NextTargetPair(TargetPairIterator& it);
    // The mesh mounted at the hard point cp of body, or body.
    gfxBody* ComputeGfxBody(int32_t cp, gfxBody* body);
    // The scene body of scene whose gfxBody is body, or none.
    static utlRefHandle<SceneBody> FindOwner(WorldSceneManager* scene, gfxBodyBase* body);

    // Takes the product.
    void AddProduct(SfxProduct* product);
    // False once no product is left.
    bool Update(int32_t delta_ms);
    bool PurgeDeadProducts();
    void DeleteAllProducts();
    void OnBodyRemoved(gfxBodyBase* body);
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody);
    void CacheAssets();
    void ReleaseCachedAssets();

    // Whether a package nested in this one may play id: not when id is this
    // package's own or an ancestor's, nor beyond the nesting bound.
    bool MayNest(const assId& id) const;
    // This package is nested in parent.
    void SetParentChain(const SfxPackage& parent);

    WorldSceneManager* GetScene() const { return m_scene; }
    const assId& GetAssetId() const { return m_assetId; }
    const std::vector<SfxEvent*>& GetEvents() const { return m_events; }
    const SfxTime& GetTime() const { return m_time; }
    State GetState() const { return m_state; }
    bool IsRegistered() const { return m_registered; }
    const std::vector<SfxProduct*>& GetProducts() const { return m_products; }
    const Target& GetPrimaryTarget() const { return m_primary; }
    const std::vector<Target>& GetTargets() const { return m_targets; }
    AnimationBlender* GetBlender() const { return m_blender; }
    const std::vector<uint32_t>& GetMarkerQueue() const { return m_markerQueue; }
    float GetVelocity() const { return m_velocity; }
    void SetVelocity(float velocity) { m_velocity = velocity; }

private:
    friend class SfxManager;
    class Walk;
    void EndWalk();

    WorldSceneManager* m_scene = nullptr;
    assHandle<SfxPackageMaster> m_master;
    assId m_assetId;
    std::vector<SfxEvent*> m_events;
    SfxTime m_time;
    State m_state = Stopped;
    bool m_registered = false;
    bool m_loading = false;
    std::vector<uint32_t> m_markerQueue;
    Target m_primary;
    AnimationBlender* m_blender = nullptr;
    std::vector<Target> m_targets;
    // Walked by index, so products appended during a walk are reached by it.
    std::vector<SfxProduct*> m_products;
    float m_velocity = 0.0f;
    // The package's reference to itself: taken while it listens to a
    // blender and is not stopped, dropped otherwise. Dropping it may delete
    // the package, so it is the last step of whatever changes either.
    void UpdateSelfHold();
    bool m_selfHeld = false;
    // Products are freed only when no walk of the list is running.
    int m_walkDepth = 0;
    bool m_purgePending = false;
    // Kept by the manager's list.
    bool m_listed = false;
    bool m_productCapReported = false;
    // The asset ids of the packages this one is nested in, outermost first.
    std::vector<assId> m_ancestors;
};

}  // namespace Morvane
