/*
 * Ties an entity to borrowed engine pointers and answers the yaw, bounds, distance and attachment
 * questions asked of it. Distance tests read GetPosition, volume queries search the skeleton, and
 * a null pointer gives a default or false. Changes of placement go the other way, through pure
 * virtual calls that the derived body implements. An attachment is held twice, as m_attachedTo in
 * the child and as a record in the parent's m_attachments, so attaching, detaching and destruction
 * must keep the two halves in step. Connection points are found by id and then judged by what
 * ParseName reads from them.
 */
#include "shared/mv/game/entitybodybase.h"

#include "shared/mv/game/connectionpointutil.h"
#include "shared/mv/util/errorreport.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phyIntersectTest.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matTransform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace Morvane {

namespace {

constexpr float kTwoPi = 6.2831855f;
const char* const kSource = "src/shared/mv/game/entitybodybase";

// Brings an angle into 0..2pi with both ends possible: 7.0 becomes about 0.717, -1.0 becomes about
// 5.283, and exactly 2pi is returned unchanged because the first test is strict. NaN fails both
// comparisons and passes through.
float NormalizeAngle(float a)
{
    if (a > kTwoPi)
        return std::fmod(a, kTwoPi);
    // fmod keeps the sign of its first argument, so a negative angle leaves a remainder in (-2pi,
    // 0] that one added turn lifts to the positive side.
    if (a < 0.0f)
        return std::fmod(a, kTwoPi) + kTwoPi;
    return a;
}

// Pitch and roll are fixed at zero, so the result turns about the vertical axis alone. SetYaw and
// the yaw-only branch of GetQuaternion share it and therefore agree on what a yaw means.
matQuaternion YawRotation(float yaw)
{
    matQuaternion q;
    q.FromYPR(yaw, 0.0f, 0.0f);
    return q;
}

// The caller passes its own __LINE__, so the report points at the check that refused the
// attachment and not at this helper.
void ReportAttach(int line, const char* message)
{
    ReportErrorOrAbort(LEVEL_ERROR, "Morvane::EntityBodyBase::AttachToEntity", message, kSource, line);
}

// Folds a null or invalid group, an unknown id and an invalid handle into one nullptr, so callers
// have a single pointer to test before ParseName.
const phyCPDefinitionImpl* PointById(const phyCPDefinitionGroup* group, int32_t id)
{
    if (!group || !group->IsValid())
        return nullptr;
    const phyCPDefinition* point = group->FindById(id);
    return point && point->IsValid() ? point->Get() : nullptr;
}

// The carrying bone's world transform of a skeleton's collision volume.
bool VolumePlacement(phySkeleton* skeleton, matTransform& out)
{
    // The volume is tested first because callers dereference GetPrimaryVolume() as soon as this
    // returns true.
    if (!skeleton || !skeleton->GetPrimaryVolume())
        return false;
    // GetBoneTransform signals success with 0, hence the comparison. On false, out must not be
    // used.
    return skeleton->GetBoneTransform(skeleton->GetPrimaryBoneIndex(), out) == 0;
}

}  // namespace

// The two-argument constructor runs this, but writing yaw or pitch directly does not, so call it
// after such a write. Equality is exact on the floats: a yaw of 0 and a yaw of 2pi are the same
// heading yet compare as different.
void EntityFacing::Normalize()
{
    yaw = NormalizeAngle(yaw);
    pitch = NormalizeAngle(pitch);
}

// Only stores the arguments and calls nothing through the pointers, which is why null is
// acceptable here.
EntityBodyBase::EntityBodyBase(matTransform* transform, phySkeleton* skeleton, phyCPDefinitionGroup* connectionPoints,
                               void* attachmentList, uint64_t entityId, int32_t creationValue)
    : m_transform(transform),
      m_skeleton(skeleton),
      m_connectionPoints(connectionPoints),
      m_attachmentList(attachmentList),
      m_entityId(entityId),
      m_creationValue(creationValue)
{
}

// Breaks the links in both directions: the parent drops its record of this body, and each child
// forgets its parent, so neither side keeps a pointer to a destroyed object. The engine pointers
// are borrowed and are not deleted.
EntityBodyBase::~EntityBodyBase()
{
    DetachFromEntity();
    // The child's link is cleared only if it still names this body, so a link to some other parent
    // would be left alone.
    for (Attachment& record : m_attachments)
        if (record.child && record.child->m_attachedTo == this)
            record.child->m_attachedTo = nullptr;
    delete m_contactRecord;
}

// Swaps the four borrowed pointers together without freeing the old ones. Flags, cached yaw and
// attachments carry over to the new engine body.
void EntityBodyBase::SetEngineBody(matTransform* transform, phySkeleton* skeleton,
                                   phyCPDefinitionGroup* connectionPoints, void* attachmentList)
{
    m_transform = transform;
    m_skeleton = skeleton;
    m_connectionPoints = connectionPoints;
    m_attachmentList = attachmentList;
}

// The mask may hold several bits, and they are all set or cleared together.
void EntityBodyBase::SetFlags(uint32_t mask, bool on)
{
    if (on)
        m_flags |= mask;
    else
        m_flags &= ~mask;
    // Called after the word is updated, so an override that reads the flags sees the new state. It
    // also runs when the bits already had the requested value, so an override must tolerate
    // repeated calls.
    OnFlagChanged(mask, on);
}

// Takes the yaw from the quaternion on first use and returns the cached value afterwards, which is
// why it is not const. A derived yaw lies in -pi..pi, while one stored by SetYaw keeps whatever
// value was passed. With FLAG_YAW_ONLY set and no cached yaw, the exception from GetQuaternion
// passes through.
float EntityBodyBase::GetYaw()
{
    if (!m_yawValid) {
        const matQuaternion q = GetQuaternion();
        // For a pure yaw the arguments reduce to the sine and cosine of the angle: y = w = 0.7071
        // gives atan2(1, 0), about 1.571, a quarter turn.
        m_yaw = std::atan2(2.0f * (q.w * q.y + q.z * q.x), 1.0f - 2.0f * (q.y * q.y + q.x * q.x));
        m_yawValid = true;
    }
    return m_yaw;
}

void EntityBodyBase::SetYaw(float yaw)
{
    // Changes of up to 0.001 radians are dropped to spare the virtual SetOrientation call. The
    // values are compared raw, so the same heading given one full turn higher still counts as a
    // change.
    if (m_yawValid && std::fabs(m_yaw - yaw) <= 0.001f)
        return;
    SetOrientation(YawRotation(yaw));
    // Stored after SetOrientation returns, so an override that asks for the yaw during that call
    // still meets the earlier cache state.
    m_yaw = yaw;
    m_yawValid = true;
}

matQuaternion EntityBodyBase::GetQuaternion() const
{
    // A yaw-only body ignores its transform's orientation and rebuilds the rotation from the
    // cache. SetYaw has to come first, or GetYaw before the flag is set; otherwise this throws.
    if (TestFlags(FLAG_YAW_ONLY)) {
        if (!m_yawValid)
            throw std::runtime_error("Attempt to get unitiialized yaw value");
        return YawRotation(m_yaw);
    }
    return m_transform ? m_transform->GetOrientation() : matQuaternion::Identity;
}

// The extents come straight from the volume, without the transform's scale or rotation applied.
// Bones are searched in index order, and a box on a later bone is ignored.
matVector3 EntityBodyBase::GetExtents() const
{
    if (m_skeleton) {
        for (int i = 0; i < m_skeleton->GetNumBones(); ++i) {
            const phyBoundingVolume* volume = m_skeleton->GetBone(i).GetBoundingVolume();
            if (volume && volume->GetType() == phyBVTypes::Box)
                return static_cast<const phyBVBox*>(volume)->GetHalfExtents();
        }
    }
    return matVector3(1.0f, 1.0f, 1.0f);
}

// Transforms all eight corners and takes the smallest and largest of each coordinate, since a
// rotated box reaches beyond its own extents: half extents of 1 turned 45 degrees about y span
// about -1.414 to 1.414 in x and z. The outputs are left untouched when it returns false.
bool EntityBodyBase::GetBoxWorldBounds(matVector3& minCorner, matVector3& maxCorner) const
{
    if (!m_skeleton || !m_transform)
        return false;
    const phyBVBox* box = nullptr;
    for (int i = 0; i < m_skeleton->GetNumBones() && !box; ++i) {
        const phyBoundingVolume* volume = m_skeleton->GetBone(i).GetBoundingVolume();
        if (volume && volume->GetType() == phyBVTypes::Box)
            box = static_cast<const phyBVBox*>(volume);
    }
    if (!box)
        return false;
    const matMatrix4x4& m = m_transform->GetMatrix();
    const matVector3& c = box->GetCentre();
    const matVector3& e = box->GetHalfExtents();
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of the counter picks the sign on one axis: corner 5, binary 101, is +x, -y, +z.
        const matVector3 local(c.x + (corner & 1 ? e.x : -e.x), c.y + (corner & 2 ? e.y : -e.y),
                               c.z + (corner & 4 ? e.z : -e.z));
        const matVector3 w = matVector3::TransformCoord(local, m);
        // The first corner seeds both outputs, so the caller's previous values cannot leak into
        // the result.
        if (corner == 0) {
            minCorner = maxCorner = w;
            continue;
        }
        minCorner = matVector3(std::min(minCorner.x, w.x), std::min(minCorner.y, w.y), std::min(minCorner.z, w.z));
        maxCorner = matVector3(std::max(maxCorner.x, w.x), std::max(maxCorner.y, w.y), std::max(maxCorner.z, w.z));
    }
    return true;
}

// Looks only at the primary volume, unlike the box queries, which search every bone. The type must
// be tested before each static_cast, because the cast itself checks nothing.
float EntityBodyBase::GetCollisionRadius() const
{
    const phyBoundingVolume* volume = m_skeleton ? m_skeleton->GetPrimaryVolume() : nullptr;
    if (volume && volume->GetType() == phyBVTypes::Capsule)
        return static_cast<const phyBVCapsule*>(volume)->GetCapsuleRadius();
    if (volume && volume->GetType() == phyBVTypes::AlignedCylinder)
        return static_cast<const phyBVAlignedCylinder*>(volume)->GetCylinderRadius();
    return GetBoundingRadius();
}

matVector3 EntityBodyBase::GetDirectionFrom(const EntityBodyBase& other) const
{
    matVector3 d = GetPosition() - other.GetPosition();
    return d.Normalize();
}

// Without a transform it returns -z, the same direction a yaw of 0 gives.
matVector3 EntityBodyBase::GetForwardAxis() const
{
    if (!m_transform)
        return matVector3(0.0f, 0.0f, -1.0f);
    const matMatrix4x4& m = m_transform->GetMatrix();
    // Row 2 of the matrix holds the local z axis in world space. Normalizing removes any scale the
    // matrix carries.
    matVector3 forward(-m.m[2][0], -m.m[2][1], -m.m[2][2]);
    return forward.Normalize();
}

// A body without a transform counts as standing at the world origin, so the distance methods still
// give a number for it.
matVector3 EntityBodyBase::GetPosition() const
{
    return m_transform ? m_transform->GetPosition() : matVector3(0.0f, 0.0f, 0.0f);
}

float EntityBodyBase::GetBoundingRadius() const { return m_skeleton ? m_skeleton->GetBoundingRadius() : 0.0f; }

// Uses no square root, so prefer it for comparisons: test against the square of the limit, as
// InRadiusOf does.
float EntityBodyBase::GetDistanceSquared(const EntityBodyBase& other) const
{
    const matVector3 a = GetPosition(), b = other.GetPosition();
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

float EntityBodyBase::GetDistance(const EntityBodyBase& other) const { return std::sqrt(GetDistanceSquared(other)); }

// This is the one distance here that applies m_distanceOffset: with the body at height 1 and an
// offset of 2, a point at height 3 has no vertical difference. GetDistance and InRangeOfPosition
// leave the offset out.
float EntityBodyBase::GetDistanceToPoint(const matVector3& point) const
{
    const matVector3 p = GetPosition();
    const float dx = p.x - point.x, dy = p.y + m_distanceOffset - point.y, dz = p.z - point.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Compares squares to avoid the root, and a point exactly at the range counts as inside.
bool EntityBodyBase::InRangeOfPosition(const matVector3& point, float range) const
{
    const matVector3 p = GetPosition();
    const float dx = p.x - point.x, dy = p.y - point.y, dz = p.z - point.z;
    return dx * dx + dy * dy + dz * dz <= range * range;
}

bool EntityBodyBase::InRadiusOf(const EntityBodyBase& other, float extra) const
{
    // Radii of 1 and 2 with an extra of 0.5 reach 3.5, so the bodies are in range up to a squared
    // distance of 12.25.
    const float reach = GetBoundingRadius() + other.GetBoundingRadius() + extra;
    return GetDistanceSquared(other) <= reach * reach;
}

// Tests range first, then the angle between direction and the line from origin to this body. The
// direction need not be unit length, because its length is divided out.
bool EntityBodyBase::InViewCone(const matVector3& origin, const matVector3& direction, float range,
                                float halfAngle) const
{
    if (!InRangeOfPosition(origin, range))
        return false;
    const matVector3 p = GetPosition();
    const float dx = p.x - origin.x, dy = p.y - origin.y, dz = p.z - origin.z;
    const float s = dx * dx + dy * dy + dz * dz;
    float angle = 0.0f;
    // Within 0.1 units of the origin the line has no useful direction, so the angle stays 0 and
    // direction is not consulted.
    if (s > 0.01f) {
        const float dirLength =
            std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        const float c = (dx * direction.x + dy * direction.y + dz * direction.z) / (dirLength * std::sqrt(s));
        // A zero direction or rounding past 1 would give NaN: clamp.
        if (!std::isfinite(c))
            return false;
        // A cosine within 0.001 of 1 counts as dead ahead, which forgives angles up to about 0.045
        // radians.
        if (std::fabs(c - 1.0f) >= 0.001f)
            angle = std::fabs(std::acos(c < -1.0f ? -1.0f : (c > 1.0f ? 1.0f : c)));
    }
    float g = angle - halfAngle;
    const float distance = std::sqrt(s);
    // The allowed angle grows linearly from halfAngle at 4 units to pi/4 at the origin: with
    // halfAngle 0.3927 and distance 2, g drops by 0.196, allowing about 0.589. For a halfAngle
    // above pi/4 the correction raises g, but g is already positive here, so the answer stays
    // false.
    if (g > 0.0f && distance <= 4.0f) {
        const float m = 0.7853982f - halfAngle;
        g -= m - m * distance / 4.0f;
    }
    return g <= 0.0f;
}

float EntityBodyBase::GetYawTo(const EntityBodyBase& other) const
{
    const matVector3 a = GetPosition(), b = other.GetPosition();
    // The difference runs from other to this body because yaw 0 faces -z. Seen from the origin, a
    // body at z = -5 gives 0, and one at x = 5 gives atan2(-5, 0), which wraps to about 4.712.
    float yaw = std::atan2(a.x - b.x, a.z - b.z);
    if (yaw < 0.0f)
        yaw += kTwoPi;
    return yaw;
}

// Picks the most exact measure available: volume to volume, volume to point, or plain distance
// between positions. A side counts as having a volume only if its bone transform could be read
// too.
float EntityBodyBase::GetCollisionDistance(const EntityBodyBase& other, float* verticalSq, float* horizontalSq) const
{
    matTransform mine, theirs;
    const bool haveMine = VolumePlacement(m_skeleton, mine);
    const bool haveTheirs = VolumePlacement(other.m_skeleton, theirs);
    if (haveMine && haveTheirs)
        return phyIntersectTest::Distance(*m_skeleton->GetPrimaryVolume(), mine, *other.m_skeleton->GetPrimaryVolume(),
                                          theirs);
    if (haveMine || haveTheirs) {
        // The position of the volume-less side's carrying bone.
        const EntityBodyBase& bare = haveMine ? other : *this;
        matTransform boneAt;
        matVector3 point = bare.GetPosition();
        // The bone count is checked before the primary bone index is used. If the bone gives no
        // transform, the body's own position stands.
        if (bare.m_skeleton && bare.m_skeleton->GetNumBones() > 0 &&
            bare.m_skeleton->GetBoneTransform(bare.m_skeleton->GetPrimaryBoneIndex(), boneAt) == 0)
            point = boneAt.GetPosition();
        if (haveMine)
            return phyIntersectTest::DistanceToPoint(*m_skeleton->GetPrimaryVolume(), mine, point);
        return phyIntersectTest::DistanceToPoint(*other.m_skeleton->GetPrimaryVolume(), theirs, point);
    }
    const matVector3 a = GetPosition(), b = other.GetPosition();
    const float dy = a.y - b.y, dx = a.x - b.x, dz = a.z - b.z;
    // Either output may be null. For positions (0, 3, 0) and (4, 0, 0) the vertical square is 9,
    // the horizontal square is 16 and the distance is 5.
    if (verticalSq)
        *verticalSq = dy * dy;
    if (horizontalSq)
        *horizontalSq = dx * dx + dz * dz;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Returns 1 on success and 0 on refusal. An existing parent, an occupied socket and a wrong kind
// of point are also reported, while a cycle, a missing or unparsable point and a failed placement
// return 0 without a report from here. A body has one parent at a time, so moving it to another
// needs DetachFromEntity first.
int32_t EntityBodyBase::AttachToEntity(int32_t plugCPId, EntityBodyBase& parent, int32_t socketCPId)
{
    char message[256];
    if (m_attachedTo) {
        std::snprintf(message, sizeof message, "entity is already attached to another entity (%llu)",
                      static_cast<unsigned long long>(m_attachedTo->m_entityId));
        ReportAttach(__LINE__, message);
        return 0;
    }
    for (const Attachment& record : parent.m_attachments) {
        if (record.socketCPId == socketCPId) {
            std::snprintf(message, sizeof message, "socketCPId (%d) already in use on entity (%llu)", int(socketCPId),
                          static_cast<unsigned long long>(parent.m_entityId));
            ReportAttach(__LINE__, message);
            return 0;
        }
    }
    // Attaching to oneself or to one's own descendant would make a cycle.
    for (const EntityBodyBase* up = &parent; up; up = up->m_attachedTo)
        if (up == this)
            return 0;
    const phyCPDefinitionImpl* plug = PointById(m_connectionPoints, plugCPId);
    int32_t type = 0, usage = 0, name = 0;
    if (!plug || !ConnectionPointUtil::ParseName(*plug, type, usage, name))
        return 0;
    // Only a point wrong in both type and usage is refused.
    if (type != ConnectionPointUtil::CPTYPE_DECORATION_POINT && usage != ConnectionPointUtil::CPUSAGE_PLUG) {
        std::snprintf(message, sizeof message, "plugCPId (%d) is not a DecorationPoint plug (type=%d, usage=%d)",
                      int(plugCPId), int(type), int(usage));
        ReportAttach(__LINE__, message);
        return 0;
    }
    const phyCPDefinitionImpl* socket = PointById(parent.m_connectionPoints, socketCPId);
    if (!socket || !ConnectionPointUtil::ParseName(*socket, type, usage, name))
        return 0;
    if (type != ConnectionPointUtil::CPTYPE_DECORATION_POINT && usage != ConnectionPointUtil::CPUSAGE_SOCKET) {
        std::snprintf(message, sizeof message, "socketCPId (%d) is not a DecorationPoint socket (type=%d, usage=%d)",
                      int(socketCPId), int(type), int(usage));
        ReportAttach(__LINE__, message);
        return 0;
    }
    // Placement comes before linking, so a failure here leaves neither body with half an
    // attachment.
    if (ComputeAttachTransform(plug, parent.m_skeleton, socket) != 1)
        return 0;
    m_attachedTo = &parent;
    parent.m_attachments.push_back(Attachment{socketCPId, this, plugCPId});
    return 1;
}

// Removes both halves of the link and does nothing when unattached. The body is not moved, and its
// own children stay attached to it.
void EntityBodyBase::DetachFromEntity()
{
    if (!m_attachedTo)
        return;
    auto& records = m_attachedTo->m_attachments;
    for (auto it = records.begin(); it != records.end(); ++it) {
        if (it->child == this) {
            // erase invalidates the iterator, so the loop must stop at once. One record is enough,
            // since AttachToEntity refuses a body that already has a parent.
            records.erase(it);
            break;
        }
    }
    m_attachedTo = nullptr;
}

uint64_t EntityBodyBase::GetAttachedToEntityId() const { return m_attachedTo ? m_attachedTo->m_entityId : 0; }

// 0 stands both for a free socket and for a record without a child.
uint64_t EntityBodyBase::GetAttachedAtEntityId(int32_t socketCPId) const
{
    for (const Attachment& record : m_attachments)
        if (record.socketCPId == socketCPId)
            return record.child ? record.child->m_entityId : 0;
    return 0;
}

// The record lives in the parent, so it is found by searching for this child. The outputs are
// written only when it returns true.
bool EntityBodyBase::GetAttachInfo(int32_t& plugCPId, uint64_t& parentId, int32_t& socketCPId) const
{
    if (!m_attachedTo)
        return false;
    for (const Attachment& record : m_attachedTo->m_attachments) {
        if (record.child == this) {
            plugCPId = record.plugCPId;
            parentId = m_attachedTo->m_entityId;
            socketCPId = record.socketCPId;
            return true;
        }
    }
    throw std::runtime_error("failed to find attachment info in attached parent!");
}

// Counts the parents above this body: 0 when unattached, 2 for a child of a child. It ends only
// because AttachToEntity refuses cycles.
int32_t EntityBodyBase::GetAttachDepth() const
{
    int32_t depth = 0;
    for (const EntityBodyBase* up = m_attachedTo; up; up = up->m_attachedTo)
        ++depth;
    return depth;
}

// A plug fits when its parsed type and name equal the socket's, and the first match in group order
// wins. Whether the socket is already occupied is not considered; AttachToEntity checks that.
int32_t EntityBodyBase::GetCompatiblePlug(const EntityBodyBase& other, int32_t socketCPId) const
{
    const phyCPDefinitionImpl* socket = PointById(other.m_connectionPoints, socketCPId);
    int32_t type = 0, usage = 0, name = 0;
    if (!socket || !ConnectionPointUtil::ParseName(*socket, type, usage, name))
        return -1;
    if (!m_connectionPoints || !m_connectionPoints->IsValid())
        return -1;
    for (const phyCPDefinition& handle : m_connectionPoints->Get()->m_points) {
        if (!handle.IsValid())
            continue;
        int32_t t = 0, u = 0, n = 0;
        if (ConnectionPointUtil::ParseName(*handle.Get(), t, u, n) && t == type && n == name &&
            u == ConnectionPointUtil::CPUSAGE_PLUG)
            return handle->m_id;
    }
    return -1;
}

// Shared filter behind the public point lists. Points with invalid handles or names that do not
// parse are skipped, and a missing group gives an empty list.
std::vector<std::pair<int32_t, int32_t>> EntityBodyBase::ListPoints(int32_t type, int32_t usage) const
{
    std::vector<std::pair<int32_t, int32_t>> found;
    if (!m_connectionPoints || !m_connectionPoints->IsValid())
        return found;
    for (const phyCPDefinition& handle : m_connectionPoints->Get()->m_points) {
        if (!handle.IsValid())
            continue;
        int32_t t = 0, u = 0, n = 0;
        // The parsed name value goes first and the point id second; GetPlacementPointSockets
        // relies on the id being second.
        if (ConnectionPointUtil::ParseName(*handle.Get(), t, u, n) && t == type && u == usage)
            found.emplace_back(n, handle->m_id);
    }
    return found;
}

std::vector<std::pair<int32_t, int32_t>> EntityBodyBase::GetDecorationPointPlugs() const
{
    return ListPoints(ConnectionPointUtil::CPTYPE_DECORATION_POINT, ConnectionPointUtil::CPUSAGE_PLUG);
}

std::vector<std::pair<int32_t, int32_t>> EntityBodyBase::GetDecorationPointSockets() const
{
    return ListPoints(ConnectionPointUtil::CPTYPE_DECORATION_POINT, ConnectionPointUtil::CPUSAGE_SOCKET);
}

std::vector<int32_t> EntityBodyBase::GetPlacementPointSockets() const
{
    std::vector<int32_t> ids;
    for (const auto& entry : ListPoints(ConnectionPointUtil::CPTYPE_PLACEMENT_POINT, ConnectionPointUtil::CPUSAGE_SOCKET))
        ids.push_back(entry.second);
    return ids;
}

}  // namespace Morvane
