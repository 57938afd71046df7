#pragma once
// Bone trackers turn chains of an entity's bones (spine, neck, head) toward
// a target within per-bone limits and at a limited turning speed; the
// manager updates the registered ones every frame and drops those whose
// bodies leave the scene. Main thread only.
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/vfxpoint.h"
#include "ostrel2/util/utlRefCount.h"
#include "shared/mv/collision/bonetrackerjoint.h"

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <unordered_map>
#include <vector>

class gfxBody;
class gfxBodyBase;

namespace Morvane {

class SceneBody;

struct StringIdHash {
    size_t operator()(const utlStringId& id) const { return std::hash<const char*>()(id.GetString()); }
};

class BoneTracker : public utlRefCount {
public:
    using TrackerData = BoneTrackerData;
    using TrackedBone = BoneTrackerJoint;

    explicit BoneTracker(SceneBody* owner);
    ~BoneTracker() override = default;
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    // Once, before the first target: the records and their hierarchy.
    void SetTrackerData(const std::list<TrackerData>& data);
    // Registers the tracker unless it is; cancels a pending stop.
    void SetTarget(const VfxPoint& target);
    // The next update turns once more, then unregisters.
    void Stop() { m_bStopRequested = true; }
    void SetEnabled(bool on) { m_bEnabled = on; }
    // False when the tracker leaves the manager's list.
    bool Update(uint32_t elapsedMs);
    // The records follow the owner's new body (angles kept); a target on the
    // old body follows the new one.
    void OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody);
    // Neither the owner's body nor the target's.
    bool IsUnaffectedBy(const gfxBodyBase* body) const;
    // The manager let go of it: stopped and unregistered, so a later target
    // registers it again.
    void OnDropped();

    bool IsRegistered() const { return m_bRegistered; }
    bool IsStopRequested() const { return m_bStopRequested; }
    bool IsEnabled() const { return m_bEnabled; }
    SceneBody* GetOwner() const { return m_pOwner; }
    const VfxPoint& GetTarget() const { return m_target; }
    const TrackedBone* FindTrackedBone(utlStringId name) const;
    const std::set<utlStringId>& GetRoots() const { return m_roots; }
    // The tracked children of a bone, in update order.
    std::vector<utlStringId> GetChildren(utlStringId name) const;

    // Degrees and bytes to the working record, resolved against the body.
    static void ConvertTrackerData(const TrackerData& data, gfxBody* body, TrackedBone& out);
    static void ResolveBone(TrackedBone& record, gfxBody* body);

    BoneTracker(const BoneTracker&) = delete;
    BoneTracker& operator=(const BoneTracker&) = delete;

private:
    gfxBody* OwnerBody() const;
    void UpdateBone(gfxBody& body, utlStringId name, const matVector3& target, uint32_t elapsedMs, int depth);

    bool m_bRegistered = false;
    bool m_bStopRequested = false;
    bool m_bEnabled = true;
    SceneBody* m_pOwner;
    VfxPoint m_target;
    std::unordered_map<utlStringId, TrackedBone, StringIdHash> m_trackedBones;
    std::unordered_map<utlStringId, std::vector<utlStringId>, StringIdHash> m_children;
    std::set<utlStringId> m_roots;
};

class BoneTrackerManager : public WorldSceneManager::Listener {
public:
    BoneTrackerManager();
    virtual ~BoneTrackerManager();
    static BoneTrackerManager* Get() { return s_instance; }

    // Appends one reference; the tracker checks it is not listed.
    void AddTracker(BoneTracker* tracker);
    void Update(uint32_t elapsedMs);
    void OnBodyAdded(SceneBody* body) override { (void)body; }
    void OnBodyRemoved(SceneBody* body) override;
    // Called while the scene body still holds the old body.
    void OnBodyReplaced(SceneBody* body, gfxBody* oldBody, gfxBody* newBody) override;
    // Trackers on or aimed at the body or anything attached to it.
    void DropTrackersOfBody(gfxBodyBase* body);
    // Also those owned by the scene body whatever body it holds: an entity
    // about to be freed.
    void DropTrackersOfSceneBody(SceneBody* body);

    // Off, no tracker turns a bone (the trackers stay listed).
    void SetEnabled(bool on) { m_bEnabled = on; }
    bool IsEnabled() const { return m_bEnabled; }
    bool Contains(const BoneTracker* tracker) const;
    size_t GetNumTrackers() const { return m_trackers.size(); }

    BoneTrackerManager(const BoneTrackerManager&) = delete;
    BoneTrackerManager& operator=(const BoneTrackerManager&) = delete;

private:
    template <class Pred>
    void Drop(Pred pred);

    static BoneTrackerManager* s_instance;
    bool m_bEnabled;
    std::list<BoneTracker*> m_trackers;  // one reference each
};

}  // namespace Morvane
