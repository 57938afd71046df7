/*
 * Keeps collision bodies in four role lists, each paired with a spatial partition, and answers
 * overlap, contact, ray and sight queries about them. A box query gathers spatial objects from the
 * partitions, OwnerOf leads back to their bodies, and bone volumes are tested after that.
 * m_bodySet spans the four lists and stops a body from being added twice. A body has at most one
 * spatial object, which has to leave its partition when the body does. Bodies whose removal a
 * partition refused wait in m_removed, which the next AddToPartition consults.
 */
#include "shared/mv/collision/collisionmanager.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phyIntersectTest.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/collision/collisionutils.h"
#include "ostrel2/core/corDebugOutput.h"
#include "shared/mv/spatial/bucket.h"
#include "shared/mv/spatial/spatialobjectentity.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"

#include <algorithm>
#include <cmath>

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

// The type tag has to be checked before the cast, since a partition hands back plain
// iSpatialObject pointers. Owners are appended, so what out already held stays.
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
    // The body lets go of the pointer before the delete, so it never refers to a destroyed object.
    body->SetSpatialObject(nullptr);
    delete object;
}

// The first pair with the key wins. The result points into the table and lasts only as long as
// that entry does.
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

EntityBodyBase* OwnerOf(iSpatialObject* o)
{
    if (!o || o->GetTypeTag() != SOENTITY)
        return nullptr;
    return static_cast<SpatialObjectEntity*>(o)->GetEntity();
}

// Both corners must already hold a real point, which is why callers start them at the first point
// and not at zero.
void GrowBox(matVector3& minCorner, matVector3& maxCorner, const matVector3& p)
{
    minCorner.Set(std::min(minCorner.x, p.x), std::min(minCorner.y, p.y), std::min(minCorner.z, p.z));
    maxCorner.Set(std::max(maxCorner.x, p.x), std::max(maxCorner.y, p.y), std::max(maxCorner.z, p.z));
}

matTransform PlacedAt(const matVector3& position)
{
    matTransform t;
    t.SetPosition(position);
    return t;
}

bool Contains(const std::vector<std::uint64_t>& ids, std::uint64_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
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

// Only the presence of the key counts; its value is not looked at.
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

// Appends to out and returns how many this call added, which differs from out.size() if the list
// was not empty. A surface without a name gets an empty string. The skeleton and volume pointers
// are borrowed, so the entries must not outlive the skeleton.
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
    // Clear destroys the spatial objects, and these detach from their partitions as they go, so
    // the partitions must still exist at this point.
    CollisionManager::Clear();
    delete m_triggerPartition;
    delete m_staticPartition;
    delete m_blockingPartition;
    delete m_mobilePartition;
}

// Sorts a body into a list by its collision role. A role outside the cases, such as kRoleNone,
// stores nothing and still returns true, so true does not prove that ContainsBody will find it.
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
        // The flag makes IsBodyBlocked and CollectBodyVolumes pass over this body; otherwise it is
        // stored as an ordinary trigger.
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
    // For example, a body added as mobile and then switched to static is still taken out of
    // m_mobile. Going by its present role would leave its pointer behind in that list.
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
    // An entry in m_removed is used up by one add: the body gets no spatial object this time,
    // although Add has already put it in its list and in m_bodySet. The add after that stores it
    // normally.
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
    // Add has to succeed first: a duplicate or a body without a collision volume must not reach
    // the partition.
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
    // Changing the list can invalidate the cursor, so it goes back to the start, even when the add
    // was refused.
    m_staticCursor = m_static.begin();
    if (!added)
        return false;
    return AddToPartition(body, *m_staticPartition);
}

// Differs from the other adds in two ways: it does not consult m_removed, and it sets
// FLAG_IN_PARTITION whether or not the body was accepted.
bool CollisionManager::AddTriggerBody(EntityBodyBase* body)
{
    if (!body)
        return false;
    const bool added = Add(body, m_trigger);
    // IsSegmentClear skips bodies that carry this flag, so they do not block sight.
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
    // The partition is asked to remove the object only if the object says it belongs there; a body
    // without an object, or with one held elsewhere, takes the refused path below.
    if (object && object->GetSpatialPartition() == &partition && partition.RemoveObject(object)) {
        DestroySpatialObject(body);
        return;
    }
    // Refused: the object is destroyed anyway (leaving whatever partition
    // still holds it) so that no partition outlives the body's pointer.
    if (object)
        DestroySpatialObject(body);
    // Only the pointer is kept, as a mark for AddToPartition to find; Clear drops any marks left
    // over.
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
    // The erase may have invalidated the cursor, so it is put back to the start.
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

// The cast only satisfies the set's key type; the body is not modified.
bool CollisionManager::ContainsBody(const EntityBodyBase* body) const
{
    return m_bodySet.count(const_cast<EntityBodyBase*>(body)) != 0;
}

// Starts a walk that GetNextStaticBody continues until it returns null. There is one cursor for
// the whole manager, so two walks cannot overlap, and adding or removing a static body in between
// moves it back to the start.
EntityBodyBase* CollisionManager::GetFirstStaticBody()
{
    m_staticCursor = m_static.begin();
    return m_staticCursor == m_static.end() ? nullptr : *m_staticCursor;
}

EntityBodyBase* CollisionManager::GetNextStaticBody()
{
    // Once at the end, the cursor stays there and further calls keep returning null.
    if (m_staticCursor == m_static.end())
        return nullptr;
    ++m_staticCursor;
    return m_staticCursor == m_static.end() ? nullptr : *m_staticCursor;
}

// Empties only the list. The bodies remain in m_bodySet, so Add still treats them as duplicates,
// and their spatial objects remain in the partition; Clear is what drops everything together.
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
    // clear invalidates the old iterator, so the cursor must be taken again.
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
    // Catches bodies that are in the set but no longer in a list, for instance after
    // ClearMobileList. Those handled above now have a null spatial object and are skipped, so
    // nothing is deleted twice.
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

// Admits a body to the set and to one list, or refuses it. The set and the list change together,
// which Remove relies on to undo both.
bool CollisionManager::Add(EntityBodyBase* body, BodyList& list)
{
    if (!body)
        return false;
    if (!body->HasCollisionVolume()) {
        const std::uint32_t meshId = body->GetMeshId();
        // insert reports whether the id was new, so each mesh is reported once however many bodies
        // use it.
        if (m_reportedMeshIds.insert(meshId).second) {
            char text[kFormatTextSize];
            FormatText(text,
                       "Attempting to add collision body [%llu] (meshId=%d) with no collision shape; ignoring all "
                       "bodies with this error.",
                       static_cast<unsigned long long>(body->GetEntityId()), static_cast<int>(meshId));
            ReportErrorOrAbort(LEVEL_ERROR, "Morvane::CollisionManager::Add", text, kManagerSource, __LINE__);
        }
        // Without a role, IsSubject turns the body away and a later AddBody does nothing with it.
        body->SetCollisionRole(kRoleNone);
        return false;
    }
    // The set is shared by the four lists, so a body held as blocking is refused as static as
    // well.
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

// Harmless for a body that is in neither place, so the callers need not check first.
void CollisionManager::Remove(EntityBodyBase* body, BodyList& list)
{
    m_bodySet.erase(body);
    EraseFirst(list, body);
}

// Links run one way: after AddLink(1, 2), HasLink(1, 2) is true and HasLink(2, 1) is not. Adding
// the same link again changes nothing.
void CollisionManager::AddLink(std::uint32_t key, std::uint32_t value)
{
    auto it = m_links.find(key);
    // The 100 is a starting bucket count, not a number of entries.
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
    // A key goes when its last value does, so m_links does not gather empty sets.
    if (it->second.empty())
        m_links.erase(it);
}

void CollisionManager::CollectMobileBodiesInBox(const matVector3& minCorner, const matVector3& maxCorner,
                                                std::vector<EntityBodyBase*>& out)
{
    std::vector<iSpatialObject*> objects;
    // Query takes the upper corner first and the lower one second, the reverse of this method's
    // own parameters.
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

// A cube around the body's position, with the skeleton's bounding radius on each side; without a
// skeleton it shrinks to the position itself.
void CollisionManager::SubjectBox(EntityBodyBase* body, matVector3& minCorner, matVector3& maxCorner)
{
    const matVector3 p = body->GetPosition();
    const float r = body->GetSkeleton() ? body->GetSkeleton()->GetBoundingRadius() : 0.0f;
    minCorner.Set(p.x - r, p.y - r, p.z - r);
    maxCorner.Set(p.x + r, p.y + r, p.z + r);
}

// Decides which bodies may ask the overlap and contact questions. A plain trigger and a static
// body may not, but kRoleTriggerNoBlock passes. Callers dereference GetSkeleton() after this check
// without testing it again.
bool CollisionManager::IsSubject(const EntityBodyBase* body)
{
    if (!body || !body->GetSkeleton())
        return false;
    const CollisionRole role = body->GetCollisionRole();
    return role != kRoleNone && role != kRoleStatic && role != kRoleTrigger;
}

void CollisionManager::QueryOverlapCandidates(EntityBodyBase* body, std::vector<iSpatialObject*>& out)
{
    matVector3 lo, hi;
    SubjectBox(body, lo, hi);
    // A mobile body is not tested against other mobile ones, while a blocking body is. The body's
    // own object can be among the results, so the callers leave it out themselves.
    if (body->GetCollisionRole() != kRoleMobile)
        m_mobilePartition->Query(hi, lo, out);
    m_blockingPartition->Query(hi, lo, out);
    m_staticPartition->Query(hi, lo, out);
}

// Mobile bodies and triggers are not gathered, so neither stops a segment that uses this query.
void CollisionManager::QuerySegmentCandidates(const matVector3& minCorner, const matVector3& maxCorner,
                                              std::vector<iSpatialObject*>& out)
{
    m_blockingPartition->Query(maxCorner, minCorner, out);
    m_staticPartition->Query(maxCorner, minCorner, out);
}

// Stops at the first bone that touches, in index order, and fires the result's callbacks just
// once. The bone transforms are refreshed first, since the test reads m_world.
bool CollisionManager::TestVolumeAgainstSkeleton(const phyBoundingVolume& volume, matTransform& transform,
                                                 phySkeleton& skeleton, CollisionResult& result)
{
    skeleton.UpdateBoneTransforms();
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        phyBone& bone = skeleton.GetBone(i);
        const phyBoundingVolume* other = bone.GetBoundingVolume();
        if (!other || !phyIntersectTest::IntersectBounded(volume, *other, transform, bone.m_world))
            continue;
        result.boneA = &bone;
        // The other side is a loose volume, so there is no second bone to name.
        result.boneB = nullptr;
        if (result.notifyA)
            result.notifyA(result.userA);
        if (result.notifyB)
            result.notifyB(result.userB);
        return true;
    }
    return false;
}

// The hit is on the first bone in index order that the ray meets, which need not be the one
// nearest to origin. direction is expected to have unit length, with length as the reach along it.
bool CollisionManager::TestRayAgainstSkeleton(const matVector3& origin, const matVector3& direction, float length,
                                              phySkeleton& skeleton, matVector3& hit, CollisionResult& result,
                                              matVector3* normal)
{
    skeleton.UpdateBoneTransforms();
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        phyBone& bone = skeleton.GetBone(i);
        const phyBoundingVolume* volume = bone.GetBoundingVolume();
        if (!volume ||
            !phyIntersectTest::IntersectSegment(*volume, bone.m_world, origin, direction, length, &hit, normal))
            continue;
        result.boneA = &bone;
        result.boneB = nullptr;
        if (result.notifyA)
            result.notifyA(result.userA);
        if (result.notifyB)
            result.notifyB(result.userB);
        return true;
    }
    return false;
}

// Holds one bone x fixed and walks the bones of the other skeleton past it, changing sides at most
// once. With no hits and non-zero radii, a root a0 with children a1 and a2 meets b0 and its child
// b1; then b1 becomes the fixed bone and is tested against a0, a1 and a2.
bool CollisionManager::TestSkeletonAgainstSkeleton(phySkeleton& a, phySkeleton& b, CollisionResult& result)
{
    a.UpdateBoneTransforms();
    b.UpdateBoneTransforms();
    int xi = -1;
    // The walk starts from the first parentless bone with a positive radius; a skeleton without
    // one collides with nothing.
    for (int i = 0; i < a.GetNumBones() && xi < 0; ++i)
        if (a.GetBone(i).m_parent == -1 && a.GetBone(i).m_radius > 0.0f)
            xi = i;
    if (xi < 0)
        return false;
    phySkeleton* X = &a;
    phySkeleton* Y = &b;
    int j = 0;
    // A swap makes a childless bone x, which never swaps again: the walk ends.
    while (j < Y->GetNumBones()) {
        phyBone& x = X->GetBone(xi);
        phyBone& y = Y->GetBone(j);
        // A bone of zero radius is passed over before its volume is looked at, and it cannot cause
        // a change of sides.
        if (y.m_radius == 0.0f) {
            ++j;
            continue;
        }
        const phyBoundingVolume* vx = x.GetBoundingVolume();
        const phyBoundingVolume* vy = y.GetBoundingVolume();
        // A bone without a volume cannot hit, but its child count still steers the walk below.
        if (vx && vy && phyIntersectTest::IntersectBounded(*vy, *vx, y.m_world, x.m_world)) {
            // Once the sides have been swapped, boneA belongs to b and boneB to a, so callers must
            // not take boneA as a bone of the first skeleton.
            result.boneA = &x;
            result.boneB = &y;
            if (result.notifyA)
                result.notifyA(result.userA);
            if (result.notifyB)
                result.notifyB(result.userB);
            return true;
        }
        // The sides change only when x has children and y has none. The childless y then becomes
        // the fixed bone, and the walk goes on through the other skeleton from the old x.
        if (y.m_childCount > 0 || x.m_childCount <= 0) {
            ++j;
            continue;
        }
        const int oldX = xi;
        std::swap(X, Y);
        xi = j;
        j = oldX;
    }
    return false;
}

// Fills two parallel lists: volumes[i] is placed by transforms[i]. The transforms point at the
// bones' own m_world, so both lists are valid only while those skeletons stay in place. A volume
// can be null, and the caller has to check.
void CollisionManager::CollectBodyVolumes(const std::vector<iSpatialObject*>& candidates,
                                          std::vector<const phyBoundingVolume*>& volumes,
                                          std::vector<matTransform*>& transforms)
{
    for (iSpatialObject* o : candidates) {
        EntityBodyBase* owner = OwnerOf(o);
        if (!owner || owner->TestFlags(EntityBodyBase::FLAG_NO_BLOCK_COLLISION) || !owner->GetSkeleton())
            continue;
        phySkeleton& skeleton = *owner->GetSkeleton();
        skeleton.UpdateBoneTransforms();
        for (int i = 0; i < skeleton.GetNumBones(); ++i) {
            phyBone& bone = skeleton.GetBone(i);
            if (bone.m_radius <= 0.0f)
                continue;
            volumes.push_back(bone.GetBoundingVolume());
            transforms.push_back(&bone.m_world);
        }
    }
}

// The candidates come from the box around the body's present position, not around position, so
// position should lie close to the body. Bodies flagged FLAG_NO_BLOCK_COLLISION count here,
// although IsBodyBlocked ignores them.
bool CollisionManager::TestVolumeAgainstBodies(EntityBodyBase* body, const phyBoundingVolume& volume,
                                               const matVector3& position)
{
    if (!IsSubject(body))
        return false;
    std::vector<iSpatialObject*> candidates;
    QueryOverlapCandidates(body, candidates);
    matTransform placed = PlacedAt(position);
    for (iSpatialObject* o : candidates) {
        EntityBodyBase* owner = OwnerOf(o);
        if (!owner || owner == body || !owner->GetSkeleton())
            continue;
        CollisionResult result;
        if (TestVolumeAgainstSkeleton(volume, placed, *owner->GetSkeleton(), result))
            return true;
    }
    return false;
}

// Compares the two skeletons as they stand now, so to try out another place the body must be moved
// there first.
bool CollisionManager::IsBodyBlocked(EntityBodyBase* body)
{
    if (!IsSubject(body))
        return false;
    std::vector<iSpatialObject*> candidates;
    QueryOverlapCandidates(body, candidates);
    for (iSpatialObject* o : candidates) {
        EntityBodyBase* owner = OwnerOf(o);
        if (!owner || owner == body || owner->TestFlags(EntityBodyBase::FLAG_NO_BLOCK_COLLISION) ||
            !owner->GetSkeleton())
            continue;
        CollisionResult result;
        if (TestSkeletonAgainstSkeleton(*body->GetSkeleton(), *owner->GetSkeleton(), result))
            return true;
    }
    return false;
}

// Goes through the whole trigger list and not the partition, so position may be far from the body,
// and the cost grows with the number of triggers.
bool CollisionManager::TestVolumeAgainstTriggers(EntityBodyBase* body, const phyBoundingVolume& volume,
                                                 const matVector3& position)
{
    if (!IsSubject(body))
        return false;
    matTransform placed = PlacedAt(position);
    for (EntityBodyBase* trigger : m_trigger) {
        if (!trigger->GetSkeleton())
            continue;
        CollisionResult result;
        if (TestVolumeAgainstSkeleton(volume, placed, *trigger->GetSkeleton(), result))
            return true;
    }
    return false;
}

// Brings the body's contact list up to date after a move from previous to its present position.
// Candidates come from the trigger partition, the path is sampled for triggers crossed on the way,
// and the end position then settles what has ended or begun. Notices are queued and sent last, so
// handlers do not run while the lists are being walked.
void CollisionManager::UpdateContacts(EntityBodyBase* body, const matVector3& previous, bool teleported)
{
    if (!IsSubject(body))
        return;
    const matVector3 p0 = body->GetPosition();
    const float r = body->GetSkeleton()->GetBoundingRadius();
    const matVector3 grow(r, r, r);
    std::vector<iSpatialObject*> objects;
    // A teleport has no path, so only the two ends are searched. With r of 1 and a move from x 0
    // to x 10, that is -1 to 1 and 9 to 11; an ordinary move searches -1 to 11 in one box.
    if (teleported)
        m_triggerPartition->Query(previous + grow, previous - grow, objects);
    matVector3 lo = p0, hi = p0;
    if (!teleported)
        GrowBox(lo, hi, previous);
    m_triggerPartition->Query(hi + grow, lo - grow, objects);
    std::vector<std::uint64_t> fresh;
    for (iSpatialObject* o : objects)
        if (EntityBodyBase* owner = OwnerOf(o))
            fresh.push_back(owner->GetEntityId());

    std::vector<std::uint64_t>& contacts = body->GetContacts();
    for (auto it = contacts.begin(); it != contacts.end();) {
        // A contact whose entity can no longer be found is dropped without an end notice, as there
        // is nobody to tell.
        if (!body->FindContactEntity(*it)) {
            it = contacts.erase(it);
            continue;
        }
        const auto seen = std::find(fresh.begin(), fresh.end(), *it);
        // What is already in contact leaves fresh, so that fresh holds only possible new contacts.
        if (seen != fresh.end())
            fresh.erase(seen);
        ++it;
    }

    struct Notice {
        std::uint64_t id;
        bool enter;
    };
    std::vector<Notice> queue;
    // Tests the body where its collision was last placed, so PlaceCollisionAt has to come before
    // each use.
    auto overlaps = [body](EntityBodyBase* other) {
        CollisionResult result;
        return other->GetSkeleton() &&
               TestSkeletonAgainstSkeleton(*body->GetSkeleton(), *other->GetSkeleton(), result);
    };

    if (!teleported) {
        const matVector3 move = p0 - previous;
        const float length = move.Magnitude();
        // Non-finite lengths make no sweep; the count is capped before the cast.
        const float steps = length * 1.3f / (r + 0.5f);
        // With r of 1, a move of 10 gives 13 / 1.5, about 8.7, and so 9 steps; a move of 1 gives
        // 0.87 and so 1 step, which needs no sweep. The cap keeps the count at 20 or below.
        const int n = std::isfinite(steps) && steps >= 0.0f ? int(std::min(steps, 19.0f)) + 1 : 1;
        if (n > 1) {
            const matVector3 step = move * (1.0f / float(n));
            bool found = false;
            // The two ends are left out: the sweep covers only points between them, and the tests
            // after it cover p0. It ends after the first sample point that finds a contact, though
            // the other ids are still tried at that point.
            for (int k = 1; k < n && !fresh.empty() && !found; ++k) {
                const matVector3 point = previous + step * float(k);
                for (std::uint64_t id : fresh) {
                    EntityBodyBase* other = body->FindContactEntity(id);
                    if (!other || !other->GetSkeleton())
                        continue;
                    const float reach = r + other->GetSkeleton()->GetBoundingRadius();
                    // A cheap sphere test, on squared distances, that avoids placing the body and
                    // walking its bones for triggers out of reach.
                    if ((point - other->GetPosition()).MagnitudeSquared() > reach * reach)
                        continue;
                    body->PlaceCollisionAt(point);
                    if (!overlaps(other) || Contains(contacts, id))
                        continue;
                    body->PlaceCollisionAt(p0);
                    contacts.push_back(id);
                    queue.push_back({id, true});
                    if (!(body->GetPosition() == p0))
                        return;
                    // Back to the sample point, because the remaining ids are still to be tested
                    // there.
                    body->PlaceCollisionAt(point);
                    found = true;
                }
            }
        }
    }

    // The sweep may have left the collision at a sample point, and the tests below must see the
    // final position.
    body->PlaceCollisionAt(p0);
    // Also ends contacts made during the sweep: a trigger crossed and left behind within one move
    // gets its begin notice and then its end notice, in that order.
    for (auto it = contacts.begin(); it != contacts.end();) {
        EntityBodyBase* other = body->FindContactEntity(*it);
        if (other && !overlaps(other)) {
            queue.push_back({*it, false});
            it = contacts.erase(it);
            continue;
        }
        ++it;
    }
    for (std::uint64_t id : fresh) {
        EntityBodyBase* other = body->FindContactEntity(id);
        // The Contains check matters when an id is in fresh twice, as after a teleport between two
        // boxes that both touch the trigger, or when the sweep has already added it.
        if (other && overlaps(other) && !Contains(contacts, id)) {
            queue.push_back({id, true});
            contacts.push_back(id);
        }
    }
    const std::uint64_t self = body->GetEntityId();
    for (const Notice& notice : queue) {
        // Looked up again for each notice, because an earlier handler may have made the entity go
        // away.
        EntityBodyBase* other = body->FindContactEntity(notice.id);
        if (!other)
            continue;
        if (notice.enter)
            other->OnContactBegin(self);
        else
            other->OnContactEnd(self);
    }
}

// Lowers a sphere from height above position down to position and stops at the first blocking or
// static volume it touches. Returns 4 if the very first step touches, 1 for a later one and 0 for
// none. landing is left unwritten when the input is refused or there are no candidates, so callers
// should set it beforehand.
int CollisionManager::DropSphereOnBodies(const matVector3& position, float& landing, float radius, float height)
{
    // Not positive (or NaN): the descent would never advance.
    if (!(radius > 0.0f) || !std::isfinite(radius) || !std::isfinite(height))
        return 0;
    // The box reaches a radius beyond the highest centre, so that it holds the sphere at every
    // height of the descent.
    const matVector3 half(radius, height + radius, radius);
    std::vector<iSpatialObject*> candidates;
    QuerySegmentCandidates(position - half, position + half, candidates);
    if (candidates.empty())
        return 0;
    const float step = 0.5f * radius;
    std::vector<const phyBoundingVolume*> volumes;
    std::vector<matTransform*> transforms;
    CollectBodyVolumes(candidates, volumes, transforms);
    phyBVSphere sphere;
    sphere.Set(matVector3(0.0f, 0.0f, 0.0f), radius);
    const float start = position.y + height;
    float y = start;
    for (int pass = 0;; ++pass) {
        const float next = y - step;
        // A step too small to move y (a tiny radius far from the origin) ends the descent.
        if (!(next < y))
            break;
        // The last step is cut short so that the sphere is also tested exactly at position.y.
        y = next < position.y ? position.y : next;
        matTransform placed = PlacedAt(matVector3(position.x, y, position.z));
        for (std::size_t i = 0; i < volumes.size(); ++i) {
            if (!volumes[i] || !phyIntersectTest::IntersectSphereBounded(sphere, placed, *volumes[i], *transforms[i]))
                continue;
            // Goes back to the height before the touch, but not above the start. With position.y
            // 0, height 2 and radius 1 the steps are 0.5: a touch at 1.0 lands at 1.5. With height
            // 0.2 the first test is at 0, and min keeps the landing at 0.2 instead of 0.5.
            landing = std::min(y + step, start);
            return pass == 0 ? 4 : 1;
        }
        // The floor has been tested by now, so the descent is over without a touch.
        if (!(y > position.y))
            break;
    }
    landing = position.y;
    return 0;
}

// True when no candidate apart from the two ignored bodies is hit. A segment of zero or non-finite
// length has no direction and counts as clear. Passing candidates saves the query, but they must
// cover the whole segment.
bool CollisionManager::IsSegmentClear(const matVector3& from, const matVector3& to, const EntityBodyBase* ignoreA,
                                      const EntityBodyBase* ignoreB, const std::vector<iSpatialObject*>* candidates)
{
    const matVector3 d = to - from;
    const float length = d.Magnitude();
    if (!(length > 0.0f) || !std::isfinite(length))
        return true;
    const matVector3 direction = d * (1.0f / length);
    std::vector<iSpatialObject*> own;
    // own has to live outside this block, since candidates points to it for the rest of the
    // method.
    if (!candidates) {
        matVector3 lo = from, hi = from;
        GrowBox(lo, hi, to);
        QuerySegmentCandidates(lo, hi, own);
        candidates = &own;
    }
    for (iSpatialObject* o : *candidates) {
        EntityBodyBase* owner = OwnerOf(o);
        if (!owner || owner == ignoreA || owner == ignoreB || owner->TestFlags(EntityBodyBase::FLAG_IN_PARTITION) ||
            !owner->GetSkeleton())
            continue;
        matVector3 hit;
        CollisionResult result;
        if (TestRayAgainstSkeleton(from, direction, length, *owner->GetSkeleton(), hit, result))
            return false;
    }
    return true;
}

// Sight exists if any one of the four lines between the middle and top points of the two bodies is
// clear. The bodies themselves do not block it, and a null body is never in sight.
bool CollisionManager::InLineOfSight(EntityBodyBase* a, EntityBodyBase* b, WalkableSurfaceManager* surfaces)
{
    if (!a || !b)
        return false;
    matVector3 middleA, topA, middleB, topB;
    CollisionUtils::GetSightPoints(surfaces, *a, middleA, topA, nullptr);
    CollisionUtils::GetSightPoints(surfaces, *b, middleB, topB, nullptr);
    // One box around all four points contains each of the lines, so a single query serves the four
    // tests.
    matVector3 lo = middleA, hi = middleA;
    GrowBox(lo, hi, topA);
    GrowBox(lo, hi, middleB);
    GrowBox(lo, hi, topB);
    std::vector<iSpatialObject*> candidates;
    QuerySegmentCandidates(lo, hi, candidates);
    return IsSegmentClear(middleA, middleB, a, b, &candidates) || IsSegmentClear(middleA, topB, a, b, &candidates) ||
           IsSegmentClear(topA, middleB, a, b, &candidates) || IsSegmentClear(topA, topB, a, b, &candidates);
}

// Finds the closest hit among the bodies, where each body offers the one hit that
// TestRayAgainstSkeleton reports. Without a hit, hit and normal keep their values. A segment
// without usable length hits nothing.
bool CollisionManager::TraceSegment(const matVector3& from, const matVector3& to, matVector3& hit,
                                    matVector3* normal)
{
    const matVector3 d = to - from;
    const float length = d.Magnitude();
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    const matVector3 direction = d * (1.0f / length);
    matVector3 lo = from, hi = from;
    GrowBox(lo, hi, to);
    std::vector<iSpatialObject*> candidates;
    QuerySegmentCandidates(lo, hi, candidates);
    bool any = false;
    float best = 0.0f;
    matVector3 bestNormal(0.0f, 0.0f, 0.0f);
    for (iSpatialObject* o : candidates) {
        EntityBodyBase* owner = OwnerOf(o);
        if (!owner || !owner->GetSkeleton())
            continue;
        matVector3 point;
        // Zero unless the hit wrote the unit normal of a mesh.
        matVector3 facing(0.0f, 0.0f, 0.0f);
        CollisionResult result;
        if (!TestRayAgainstSkeleton(from, direction, length, *owner->GetSkeleton(), point, result,
                                    normal ? &facing : nullptr))
            continue;
        // Squared distances sort the same way as real ones, so no root is needed.
        const float distance = (point - from).MagnitudeSquared();
        if (!any || distance < best) {
            best = distance;
            hit = point;
            bestNormal = facing;
        }
        any = true;
    }
    // A nearest hit that supplied no normal leaves the caller's value alone, so callers should set
    // a default first.
    if (any && normal && bestNormal.MagnitudeSquared() > 0.0f)
        *normal = bestNormal;
    return any;
}

// Adds the ids of marked bodies that the path's segments hit. out is not cleared, and the result
// says whether it holds anything at all, including ids from before the call. A body hit by several
// segments is listed once for each of them.
bool CollisionManager::FindBodiesCrossingPath(const std::vector<matVector3>& points, std::vector<std::uint64_t>& out)
{
    if (points.empty())
        return !out.empty();
    matVector3 lo = points.front(), hi = points.front();
    for (const matVector3& p : points)
        GrowBox(lo, hi, p);
    std::vector<iSpatialObject*> candidates;
    // A single query over the box of the whole path serves every segment. Unlike the sight
    // queries, this one includes triggers.
    m_staticPartition->Query(hi, lo, candidates);
    m_blockingPartition->Query(hi, lo, candidates);
    m_triggerPartition->Query(hi, lo, candidates);
    for (std::size_t i = 1; i < points.size(); ++i) {
        const matVector3 d = points[i] - points[i - 1];
        const float length = d.Magnitude();
        // Repeated points make a segment without direction; it is skipped and the path goes on
        // from the next point.
        if (!(length > 0.0f) || !std::isfinite(length))
            continue;
        const matVector3 direction = d * (1.0f / length);
        for (iSpatialObject* o : candidates) {
            EntityBodyBase* owner = OwnerOf(o);
            if (!owner || !owner->GetSkeleton() ||
                !owner->TestFlags(EntityBodyBase::FLAG_QUERY_MARK_A | EntityBodyBase::FLAG_QUERY_MARK_B))
                continue;
            matVector3 hit;
            CollisionResult result;
            if (TestRayAgainstSkeleton(points[i - 1], direction, length, *owner->GetSkeleton(), hit, result))
                out.push_back(owner->GetEntityId());
        }
    }
    return !out.empty();
}

}  // namespace Morvane
