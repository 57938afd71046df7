#pragma once
// The collision world of one game world: entity bodies stored by collision
// role in lists and bucket-grid partitions. Also the walkable-surface bone
// lookups: which bones of a skeleton carry walkable surfaces, and their names
// and marks from the entity body's bone properties. Main thread only.
#include "shared/mv/game/entitybodybase.h"

#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class matTransform;
class phyBone;
class phyBoundingVolume;
class phySkeleton;

namespace Morvane {

class iSpatialObject;
class SpatialPartitionBucket;
class WalkableSurfaceManager;

// What a skeleton test hit; each non-null function is called with its word
// on a hit.
struct CollisionResult {
    void (*notifyA)(void*) = nullptr;
    void* userA = nullptr;
    void (*notifyB)(void*) = nullptr;
    void* userB = nullptr;
    const phyBone* boneA = nullptr;
    const phyBone* boneB = nullptr;
};

enum : CollisionRole {
    kRoleNone = 1,
    kRoleMobile = 2,
    kRoleBlocking = 3,
    kRoleStatic = 4,
    kRoleTrigger = 5,
    kRoleTriggerNoBlock = 6,
};

class CollisionManager {
public:
    using BodyList = std::list<EntityBodyBase*>;

    CollisionManager();
    virtual ~CollisionManager();

    // Stores by the body's role; true and nothing stored for a role outside 2..6.
    virtual bool AddBody(EntityBodyBase* body);
    // Removes from the list that holds the body, whatever its role is now.
    virtual void RemoveBody(EntityBodyBase* body);
    virtual bool AddBlockingBody(EntityBodyBase* body);
    virtual bool AddMobileBody(EntityBodyBase* body);
    virtual bool AddStaticBody(EntityBodyBase* body);
    virtual bool AddTriggerBody(EntityBodyBase* body);
    virtual void RemoveBlockingBody(EntityBodyBase* body);
    virtual void RemoveMobileBody(EntityBodyBase* body);
    virtual void RemoveStaticBody(EntityBodyBase* body);
    virtual void RemoveTriggerBody(EntityBodyBase* body);
    virtual bool ContainsBody(const EntityBodyBase* body) const;
    // Whether the volume placed at position overlaps a Mobile (unless the body
    // is Mobile), Blocking or Static body near the body other than itself.
    virtual bool TestVolumeAgainstBodies(EntityBodyBase* body, const phyBoundingVolume& volume,
                                         const matVector3& position);
    // Whether the body's skeleton overlaps a blocking candidate's.
    virtual bool IsBodyBlocked(EntityBodyBase* body);
    // Whether the volume placed at position overlaps any Trigger-list body.
    virtual bool TestVolumeAgainstTriggers(EntityBodyBase* body, const phyBoundingVolume& volume,
                                           const matVector3& position);
    // Sweeps the body from previous to where it is now, recording the
    // trigger bodies it touches in its contact list and telling them when
    // it enters or leaves.
    virtual void UpdateContacts(EntityBodyBase* body, const matVector3& previous, bool teleported);
    // Lowers a sphere of radius from height above position onto the Blocking
    // and Static bodies: 0 nothing below (landing untouched), 1 landed
    // (landing written), 4 touching at the start height. A radius that is not
    // positive answers 0.
    virtual int DropSphereOnBodies(const matVector3& position, float& landing, float radius, float height);
    // Whether no Blocking or Static body (other than the two ignored ones and
    // triggers) crosses the segment; a zero-length segment is clear.
    // candidates, when given, replaces the partition query.
    virtual bool IsSegmentClear(const matVector3& from, const matVector3& to, const EntityBodyBase* ignoreA,
                                const EntityBodyBase* ignoreB, const std::vector<iSpatialObject*>* candidates);
    // Any of the four segments between the middle and top points of the two
    // bodies clear.
    virtual bool InLineOfSight(EntityBodyBase* a, EntityBodyBase* b, WalkableSurfaceManager* surfaces);
    // The hit nearest from along the segment, written into hit only on a hit.
    // normal, when given, gets the unit normal of that hit when it lies on a
    // mesh (the triangle's side facing from); a hit on another kind of
    // volume leaves it as it was.
    virtual bool TraceSegment(const matVector3& from, const matVector3& to, matVector3& hit, matVector3* normal);
    bool TraceSegment(const matVector3& from, const matVector3& to, matVector3& hit)
    {
        return TraceSegment(from, to, hit, nullptr);
    }
    virtual EntityBodyBase* GetFirstStaticBody();
    virtual EntityBodyBase* GetNextStaticBody();
    virtual void ClearMobileList();
    virtual void ClearBlockingList();
    virtual void ClearStaticList();
    virtual void ClearTriggerList();
    virtual void ClearBodySet();
    // Detaches and destroys every stored body's spatial object, then empties
    // the tables and the partitions.
    virtual void Clear();
    virtual bool Add(EntityBodyBase* body, BodyList& list);
    virtual void Remove(EntityBodyBase* body, BodyList& list);
    virtual void AddLink(std::uint32_t key, std::uint32_t value);
    virtual bool HasLink(std::uint32_t key, std::uint32_t value) const;
    virtual void RemoveLink(std::uint32_t key, std::uint32_t value);

    // Append the owners of the partition's objects in or near the box.
    void CollectMobileBodiesInBox(const matVector3& minCorner, const matVector3& maxCorner,
                                  std::vector<EntityBodyBase*>& out);
    void CollectStaticBodiesInBox(const matVector3& minCorner, const matVector3& maxCorner,
                                  std::vector<EntityBodyBase*>& out);

    // The ids of marked Static, Blocking and Trigger bodies that a segment of
    // the polyline crosses; true when any does.
    bool FindBodiesCrossingPath(const std::vector<matVector3>& points, std::vector<std::uint64_t>& out);

    // The skeleton tests the queries are made of. Bone transforms are brought
    // up to date first (a skeleton's root is its body's transform).
    static bool TestVolumeAgainstSkeleton(const phyBoundingVolume& volume, matTransform& transform,
                                          phySkeleton& skeleton, CollisionResult& result);
    // normal as for TraceSegment, of the bone hit.
    static bool TestRayAgainstSkeleton(const matVector3& origin, const matVector3& direction, float length,
                                       phySkeleton& skeleton, matVector3& hit, CollisionResult& result,
                                       matVector3* normal = nullptr);
    static bool TestSkeletonAgainstSkeleton(phySkeleton& a, phySkeleton& b, CollisionResult& result);
    // Volumes (null allowed) and world transforms of every bone of radius
    // above 0 of the candidates' owners without the no-block flag.
    static void CollectBodyVolumes(const std::vector<iSpatialObject*>& candidates,
                                   std::vector<const phyBoundingVolume*>& volumes,
                                   std::vector<matTransform*>& transforms);

    const BodyList& GetMobileList() const { return m_mobile; }
    const BodyList& GetBlockingList() const { return m_blocking; }
    const BodyList& GetStaticList() const { return m_static; }
    const BodyList& GetTriggerList() const { return m_trigger; }
    const BodyList& GetRemovedList() const { return m_removed; }
    std::size_t GetNumBodies() const { return m_bodySet.size(); }
    SpatialPartitionBucket& GetMobilePartition() { return *m_mobilePartition; }
    SpatialPartitionBucket& GetBlockingPartition() { return *m_blockingPartition; }
    SpatialPartitionBucket& GetStaticPartition() { return *m_staticPartition; }
    SpatialPartitionBucket& GetTriggerPartition() { return *m_triggerPartition; }

    CollisionManager(const CollisionManager&) = delete;
    CollisionManager& operator=(const CollisionManager&) = delete;

protected:
    // Files a new spatial object for the body unless the body is on the
    // removed list (then it is taken off and the add answers true).
    bool AddToPartition(EntityBodyBase* body, SpatialPartitionBucket& partition);
    void RemoveFromPartition(EntityBodyBase* body, SpatialPartitionBucket& partition);

    // The subject box: the body's position grown by its skeleton's radius.
    static void SubjectBox(EntityBodyBase* body, matVector3& minCorner, matVector3& maxCorner);
    static bool IsSubject(const EntityBodyBase* body);
    // The overlap candidates of a subject: Mobile (unless it is Mobile),
    // Blocking, then Static objects.
    void QueryOverlapCandidates(EntityBodyBase* body, std::vector<iSpatialObject*>& out);
    void QuerySegmentCandidates(const matVector3& minCorner, const matVector3& maxCorner,
                                std::vector<iSpatialObject*>& out);

    std::unordered_set<EntityBodyBase*> m_bodySet;
    BodyList m_mobile;
    BodyList m_blocking;
    BodyList m_static;
    BodyList m_trigger;
    BodyList::iterator m_staticCursor;
    BodyList m_removed;
    std::unordered_map<std::uint32_t, std::unordered_set<std::uint32_t>> m_links;
    std::set<std::uint32_t> m_reportedMeshIds;
    SpatialPartitionBucket* m_mobilePartition;
    SpatialPartitionBucket* m_blockingPartition;
    SpatialPartitionBucket* m_staticPartition;
    SpatialPartitionBucket* m_triggerPartition;
};

struct WalkableSurfaceBone {
    phySkeleton* skeleton = nullptr;
    std::int32_t boneIndex = 0;
    std::string name;
    phyBoundingVolume* volume = nullptr;  // not owned
};

// The bone's first "WSName" value (the key matched exactly), or null.
const std::string* GetBoneSurfaceName(const EntityBodyBase::BonePropertyTable& table, std::int32_t boneIndex);
// Whether the bone has a "WSFlag" pair, whatever its value.
bool HasBoneSurfaceFlag(const EntityBodyBase::BonePropertyTable& table, std::int32_t boneIndex);
bool HasWalkableSurfaceBone(const phySkeleton& skeleton);
// Appends one record per walkable-surface bone in skeleton order (an empty
// name when the bone has none); answers how many were appended.
int CollectWalkableSurfaceBones(phySkeleton& skeleton, const EntityBodyBase::BonePropertyTable& table,
                                std::vector<WalkableSurfaceBone>& out);

}  // namespace Morvane
