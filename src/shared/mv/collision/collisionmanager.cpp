#include "shared/mv/collision/collisionmanager.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/core/corDebugOutput.h"
#include "shared/mv/spatial/bucket.h"
#include "shared/mv/spatial/spatialobjectentity.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"

#include <algorithm>

namespace Morvane {

namespace {

const char kManagerSource[] = "src/shared/mv/collision/collisionmanager";
constexpr std::uint64_t kCollisionLogChannel = 0x40000000u;
constexpr int kGridSize = 64;

bool EraseFirst(CollisionManager::BodyList& list, const EntityBodyBase* body)
{
    const auto it = std::find(list.begin(), list.end(), body);
    if (it == list.end())
        return false;
    list.erase(it);
    return true;
}

bool Holds(const CollisionManager::BodyList& list, const EntityBodyBase* body)
{
    return std::find(list.begin(), list.end(), body) != list.end();
}

void AppendOwners(const std::vector<iSpatialObject*>& objects, std::vector<EntityBodyBase*>& out)
{
    for (iSpatialObject* o : objects)
        if (o && o->GetTypeTag() == SOENTITY)
            if (EntityBodyBase* owner = static_cast<SpatialObjectEntity*>(o)->GetEntity())
                out.push_back(owner);
}

// Detaches the body's spatial object from whatever partition holds it.
void DestroySpatialObject(EntityBodyBase* body)
{
    auto* object = static_cast<iSpatialObject*>(body->GetSpatialObject());
    body->SetSpatialObject(nullptr);
    delete object;
}

const std::string* FindPair(const EntityBodyBase::BonePropertyTable& table, std::int32_t boneIndex,
                            const char* key)
{
    const auto it = table.find(boneIndex);
    if (it == table.end())
        return nullptr;
    for (const auto& pair : it->second)
        if (pair.first == key)
            return &pair.second;
    return nullptr;
}

bool IsWalkableSurface(const phyBoundingVolume* v)
{
    return v && v->GetType() == phyBVTypes::WalkableSurface;
}

}  // namespace

const std::string* GetBoneSurfaceName(const EntityBodyBase::BonePropertyTable& table, std::int32_t boneIndex)
{
    return FindPair(table, boneIndex, "WSName");
}

bool HasBoneSurfaceFlag(const EntityBodyBase::BonePropertyTable& table, std::int32_t boneIndex)
{
    return FindPair(table, boneIndex, "WSFlag") != nullptr;
}

bool HasWalkableSurfaceBone(const phySkeleton& skeleton)
{
    for (int i = 0; i < skeleton.GetNumBones(); ++i)
        if (IsWalkableSurface(skeleton.GetBone(i).GetBoundingVolume()))
            return true;
    return false;
}

int CollectWalkableSurfaceBones(phySkeleton& skeleton, const EntityBodyBase::BonePropertyTable& table,
                                std::vector<WalkableSurfaceBone>& out)
{
    int n = 0;
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        phyBoundingVolume* v = skeleton.GetBone(i).GetBoundingVolume();
        if (!IsWalkableSurface(v))
            continue;
        const std::string* name = GetBoneSurfaceName(table, i);
        out.push_back({&skeleton, i, name ? *name : std::string(), v});
        ++n;
    }
    return n;
}

CollisionManager::CollisionManager()
    : m_bodySet(100), m_links(100), m_mobilePartition(new SpatialPartitionBucket(kGridSize)),
      m_blockingPartition(new SpatialPartitionBucket(kGridSize)),
      m_staticPartition(new SpatialPartitionBucket(kGridSize)),
      m_triggerPartition(new SpatialPartitionBucket(kGridSize))
{
    m_bodySet.max_load_factor(1.0f);
    m_staticCursor = m_static.begin();
}

CollisionManager::~CollisionManager()
{
    CollisionManager::Clear();
    delete m_triggerPartition;
    delete m_staticPartition;
    delete m_blockingPartition;
    delete m_mobilePartition;
}

bool CollisionManager::AddBody(EntityBodyBase* body)
{
    if (!body)
        return false;
    switch (body->GetCollisionRole()) {
    case kRoleMobile:
        return AddMobileBody(body);
    case kRoleBlocking:
        return AddBlockingBody(body);
    case kRoleStatic:
        return AddStaticBody(body);
    case kRoleTrigger:
        return AddTriggerBody(body);
    case kRoleTriggerNoBlock:
        body->SetFlags(EntityBodyBase::FLAG_NO_BLOCK_COLLISION, true);
        return AddTriggerBody(body);
    default:
        return true;
    }
}

void CollisionManager::RemoveBody(EntityBodyBase* body)
{
    if (!body)
        return;
    // The role may have changed since the add: the list holding the body, or
    // else the partition holding its object, says where it was stored.
    CollisionRole role = body->GetCollisionRole();
    const auto* object = static_cast<const iSpatialObject*>(body->GetSpatialObject());
    const iSpatialPartition* holder = object ? object->GetSpatialPartition() : nullptr;
    if (Holds(m_mobile, body) || holder == m_mobilePartition)
        role = kRoleMobile;
    else if (Holds(m_blocking, body) || holder == m_blockingPartition)
        role = kRoleBlocking;
    else if (Holds(m_static, body) || holder == m_staticPartition)
        role = kRoleStatic;
    else if (Holds(m_trigger, body) || holder == m_triggerPartition)
        role = kRoleTrigger;
    switch (role) {
    case kRoleMobile:
        RemoveMobileBody(body);
        break;
    case kRoleBlocking:
        RemoveBlockingBody(body);
        break;
    case kRoleStatic:
        RemoveStaticBody(body);
        break;
    case kRoleTrigger:
    case kRoleTriggerNoBlock:
        RemoveTriggerBody(body);
        break;
    default:
        break;
    }
}

bool CollisionManager::AddToPartition(EntityBodyBase* body, SpatialPartitionBucket& partition)
{
    if (EraseFirst(m_removed, body)) {
        DebugPrintf("Object not added because it was found on the Removed list!\n");
        return true;
    }
    // A body holds one spatial object at most.
    if (body->GetSpatialObject())
        DestroySpatialObject(body);
    auto* object = new SpatialObjectEntity(body, true);
    partition.AddObject(object);
    return true;
}

bool CollisionManager::AddBlockingBody(EntityBodyBase* body)
{
    if (!body || !Add(body, m_blocking))
        return false;
    return AddToPartition(body, *m_blockingPartition);
}

bool CollisionManager::AddMobileBody(EntityBodyBase* body)
{
    if (!body || !Add(body, m_mobile))
        return false;
    return AddToPartition(body, *m_mobilePartition);
}

bool CollisionManager::AddStaticBody(EntityBodyBase* body)
{
    if (!body)
        return false;
    const bool added = Add(body, m_static);
    m_staticCursor = m_static.begin();
    if (!added)
        return false;
    return AddToPartition(body, *m_staticPartition);
}

bool CollisionManager::AddTriggerBody(EntityBodyBase* body)
{
    if (!body)
        return false;
    const bool added = Add(body, m_trigger);
    body->SetFlags(EntityBodyBase::FLAG_IN_PARTITION, true);
    if (added) {
        if (body->GetSpatialObject())
            DestroySpatialObject(body);
        m_triggerPartition->AddObject(new SpatialObjectEntity(body, true));
    }
    return added;
}

void CollisionManager::RemoveFromPartition(EntityBodyBase* body, SpatialPartitionBucket& partition)
{
    auto* object = static_cast<iSpatialObject*>(body->GetSpatialObject());
    if (object && object->GetSpatialPartition() == &partition && partition.RemoveObject(object)) {
        DestroySpatialObject(body);
        return;
    }
    // Refused: the object is destroyed anyway (leaving whatever partition
    // still holds it) so that no partition outlives the body's pointer.
    if (object)
        DestroySpatialObject(body);
    m_removed.push_back(body);
}

void CollisionManager::RemoveBlockingBody(EntityBodyBase* body)
{
    if (!body)
        return;
    Remove(body, m_blocking);
    RemoveFromPartition(body, *m_blockingPartition);
}

void CollisionManager::RemoveMobileBody(EntityBodyBase* body)
{
    if (!body)
        return;
    Remove(body, m_mobile);
    RemoveFromPartition(body, *m_mobilePartition);
}

void CollisionManager::RemoveStaticBody(EntityBodyBase* body)
{
    if (!body)
        return;
    Remove(body, m_static);
    m_staticCursor = m_static.begin();
    RemoveFromPartition(body, *m_staticPartition);
}

void CollisionManager::RemoveTriggerBody(EntityBodyBase* body)
{
    if (!body)
        return;
    Remove(body, m_trigger);
    RemoveFromPartition(body, *m_triggerPartition);
}

bool CollisionManager::ContainsBody(const EntityBodyBase* body) const
{
    return m_bodySet.count(const_cast<EntityBodyBase*>(body)) != 0;
}

EntityBodyBase* CollisionManager::GetFirstStaticBody()
{
    m_staticCursor = m_static.begin();
    return m_staticCursor == m_static.end() ? nullptr : *m_staticCursor;
}

EntityBodyBase* CollisionManager::GetNextStaticBody()
{
    if (m_staticCursor == m_static.end())
        return nullptr;
    ++m_staticCursor;
    return m_staticCursor == m_static.end() ? nullptr : *m_staticCursor;
}

void CollisionManager::ClearMobileList()
{
    m_mobile.clear();
}

void CollisionManager::ClearBlockingList()
{
    m_blocking.clear();
}

void CollisionManager::ClearStaticList()
{
    m_static.clear();
    m_staticCursor = m_static.begin();
}

void CollisionManager::ClearTriggerList()
{
    m_trigger.clear();
}

void CollisionManager::ClearBodySet()
{
    m_bodySet.clear();
}

void CollisionManager::Clear()
{
    // Objects first: cleared partitions must hold nothing that still points at them.
    for (const BodyList* list : {&m_mobile, &m_blocking, &m_static, &m_trigger})
        for (EntityBodyBase* body : *list)
            if (body->GetSpatialObject())
                DestroySpatialObject(body);
    for (EntityBodyBase* body : m_bodySet)
        if (body->GetSpatialObject())
            DestroySpatialObject(body);
    ClearBodySet();
    ClearMobileList();
    ClearBlockingList();
    ClearStaticList();
    ClearTriggerList();
    for (SpatialPartitionBucket* p : {m_mobilePartition, m_blockingPartition, m_staticPartition, m_triggerPartition})
        p->Clear();
    m_removed.clear();
}

bool CollisionManager::Add(EntityBodyBase* body, BodyList& list)
{
    if (!body)
        return false;
    if (!body->HasCollisionVolume()) {
        const std::uint32_t meshId = body->GetMeshId();
        if (m_reportedMeshIds.insert(meshId).second) {
            char text[kFormatTextSize];
            FormatText(text,
                       "Attempting to add collision body [%llu] (meshId=%d) with no collision shape; ignoring all "
                       "bodies with this error.",
                       static_cast<unsigned long long>(body->GetEntityId()), static_cast<int>(meshId));
            ReportErrorOrAbort(LEVEL_ERROR, "Morvane::CollisionManager::Add", text, kManagerSource, __LINE__);
        }
        body->SetCollisionRole(kRoleNone);
        return false;
    }
    if (m_bodySet.count(body)) {
        if (ShouldLog(LEVEL_WARNING, kCollisionLogChannel)) {
            char text[kFormatTextSize];
            FormatText(text, "Adding duplicate collision object [%llu].",
                       static_cast<unsigned long long>(body->GetEntityId()));
            LogMessage(text, LEVEL_WARNING, kManagerSource, __LINE__, "Morvane::CollisionManager::Add");
        }
        return false;
    }
    m_bodySet.insert(body);
    list.push_back(body);
    return true;
}

void CollisionManager::Remove(EntityBodyBase* body, BodyList& list)
{
    m_bodySet.erase(body);
    EraseFirst(list, body);
}

void CollisionManager::AddLink(std::uint32_t key, std::uint32_t value)
{
    auto it = m_links.find(key);
    if (it == m_links.end())
        it = m_links.emplace(key, std::unordered_set<std::uint32_t>(100)).first;
    it->second.insert(value);
}

bool CollisionManager::HasLink(std::uint32_t key, std::uint32_t value) const
{
    const auto it = m_links.find(key);
    return it != m_links.end() && it->second.count(value) != 0;
}

void CollisionManager::RemoveLink(std::uint32_t key, std::uint32_t value)
{
    const auto it = m_links.find(key);
    if (it == m_links.end())
        return;
    it->second.erase(value);
    if (it->second.empty())
        m_links.erase(it);
}

void CollisionManager::CollectMobileBodiesInBox(const matVector3& minCorner, const matVector3& maxCorner,
                                                std::vector<EntityBodyBase*>& out)
{
    std::vector<iSpatialObject*> objects;
    m_mobilePartition->Query(maxCorner, minCorner, objects);
    AppendOwners(objects, out);
}

void CollisionManager::CollectStaticBodiesInBox(const matVector3& minCorner, const matVector3& maxCorner,
                                                std::vector<EntityBodyBase*>& out)
{
    std::vector<iSpatialObject*> objects;
    m_staticPartition->Query(maxCorner, minCorner, objects);
    AppendOwners(objects, out);
}

}  // namespace Morvane
