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

class phyBoundingVolume;
class phySkeleton;

namespace Morvane {

class SpatialPartitionBucket;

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
