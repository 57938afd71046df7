#pragma once
// The part of a game entity's body that the client and the servers share: an
// entity id bound to an engine body's transform, skeleton and connection
// points, with behaviour flags, a collision role, a cached yaw, a facing,
// movement tuning, attachment to another body at connection points, and the
// distance and range tests game logic asks of entities. The derived body
// supplies the engine body and the pure operations.
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

class matQuaternion;
class matTransform;
class phyCPDefinitionGroup;
class phyCPDefinitionImpl;
class phySkeleton;

namespace Morvane {

// Yaw and pitch in radians, kept in 0..2pi.
struct EntityFacing {
    float yaw = 0.0f;
    float pitch = 0.0f;

    EntityFacing() = default;
    EntityFacing(float y, float p) : yaw(y), pitch(p) { Normalize(); }
    void Normalize();
    bool operator==(const EntityFacing& o) const { return yaw == o.yaw && pitch == o.pitch; }
    bool operator!=(const EntityFacing& o) const { return !(*this == o); }
};

using CollisionRole = int32_t;

class EntityBodyBase {
public:
    enum Flags : uint32_t {
        FLAG_IN_WORLD = 0x1,
        FLAG_HAS_SENSES = 0x2,
        FLAG_STATIC = 0x4,
        FLAG_WALKABLE_SURFACES_REGISTERED = 0x8,
        FLAG_TARGETABLE = 0x10,
        FLAG_YAW_ONLY = 0x20,
        FLAG_PHASING = 0x40,
        FLAG_IGNORE_ABVS = 0x80,
        FLAG_IGNORE_WS = 0x100,
        FLAG_ACTOR = 0x800,
        FLAG_IN_PARTITION = 0x1000,  // the collision world's trigger mark as well
        FLAG_NO_BLOCK_COLLISION = 0x2000,
        FLAG_QUERY_MARK_A = 0x20000,
        FLAG_QUERY_MARK_B = 0x40000,
    };

    struct Attachment {
        int32_t socketCPId;
        EntityBodyBase* child;
        int32_t plugCPId;
    };

    // Height and position of a resolved contact; nothing in the client makes one.
    struct ContactRecord {
        float height = 0.0f;
        matVector3 position{0.0f, 0.0f, 0.0f};
    };

    // Per bone index, the key/value pairs walkable-surface code reads.
    using BonePropertyTable = std::map<int32_t, std::vector<std::pair<std::string, std::string>>>;

    // The references into the engine body are not owned; any may be null
    // until the derived body has its engine body.
    EntityBodyBase(matTransform* transform, phySkeleton* skeleton, phyCPDefinitionGroup* connectionPoints,
                   void* attachmentList, uint64_t entityId, int32_t creationValue);
    virtual ~EntityBodyBase();

    virtual void SetDeferRequests(bool defer) { m_deferring = defer; }
    virtual bool HasCollisionVolume() const = 0;
    virtual void SetPosition(const matVector3& position) = 0;
    virtual void SetOrientation(const matQuaternion& orientation) = 0;
    virtual void SetScale(float scale) = 0;
    // 1 when this body was placed with its plug onto the parent's socket.
    virtual int32_t ComputeAttachTransform(const phyCPDefinitionImpl* plug, phySkeleton* parentSkeleton,
                                           const phyCPDefinitionImpl* socket) = 0;
    virtual void SetIsTargetable(bool on) { SetFlags(FLAG_TARGETABLE, on); }
    virtual void SetQueryMarkA(bool on) { SetFlags(FLAG_QUERY_MARK_A, on); }
    virtual void SetQueryMarkB(bool on) { SetFlags(FLAG_QUERY_MARK_B, on); }
    virtual EntityBodyBase* FindContactEntity(uint64_t) { return nullptr; }
    virtual int32_t ReservedQuery() { return 0; }
    virtual float GetGravity() const { return m_gravity; }
    virtual void SetGravity(float g) { m_gravity = g; }
    virtual float GetTuningA() const { return m_tuningA; }
    virtual void SetTuningA(float v) { m_tuningA = v; }
    virtual float GetTuningB() const { return m_tuningB; }
    virtual void SetTuningB(float v) { m_tuningB = v; }
    virtual float GetTuningC() const { return m_tuningC; }
    virtual void SetTuningC(float v) { m_tuningC = v; }
    virtual float GetTuningD() const { return m_tuningD; }
    virtual void SetTuningD(float v) { m_tuningD = v; }
    virtual float GetTuningE() const { return m_tuningE; }
    virtual void SetTuningE(float v) { m_tuningE = v; }
    virtual int32_t GetTuningF() const { return m_tuningF; }
    virtual void SetTuningF(int32_t v) { m_tuningF = v; }
    // The squared outputs are written only when neither body has a collision volume.
    virtual float GetCollisionDistance(const EntityBodyBase& other, float* verticalSq, float* horizontalSq) const;
    virtual void OnContactBegin(uint64_t) {}
    virtual void OnContactEnd(uint64_t) {}
    virtual void OnFlagChanged(uint32_t, bool) {}
    // Moves the collision skeleton without moving the logical position.
    virtual void PlaceCollisionAt(const matVector3&) {}
    virtual const void* GetCollisionDescription() const { return nullptr; }
    virtual float GetStepHeight() const { return m_stepHeight; }
    virtual float GetHeightFactor() const { return m_heightFactor; }

    // Engine body references.
    void SetEngineBody(matTransform* transform, phySkeleton* skeleton, phyCPDefinitionGroup* connectionPoints,
                       void* attachmentList);
    matTransform* GetTransform() const { return m_transform; }
    phySkeleton* GetSkeleton() const { return m_skeleton; }
    phyCPDefinitionGroup* GetConnectionPoints() const { return m_connectionPoints; }
    void* GetAttachmentList() const { return m_attachmentList; }

    uint64_t GetEntityId() const { return m_entityId; }
    int32_t GetCreationValue() const { return m_creationValue; }
    uint32_t GetMeshId() const { return m_meshId; }
    void SetMeshId(uint32_t id) { m_meshId = id; }

    // Flags.
    uint32_t GetFlagWord() const { return m_flags; }
    bool TestFlags(uint32_t mask) const { return (m_flags & mask) != 0; }
    void SetFlags(uint32_t mask, bool on);
    bool IsInWorld() const { return TestFlags(FLAG_IN_WORLD); }
    void SetHasSenses(bool on) { SetFlags(FLAG_HAS_SENSES, on); }
    void SetIsStatic(bool on) { SetFlags(FLAG_STATIC, on); }
    void SetIsPhasing(bool on) { SetFlags(FLAG_PHASING, on); }
    void SetIgnoreABVs(bool on) { SetFlags(FLAG_IGNORE_ABVS, on); }
    void SetIgnoreWS(bool on) { SetFlags(FLAG_IGNORE_WS, on); }
    void SetIsActor(bool on) { SetFlags(FLAG_ACTOR, on); }
    void SetNoBlockCollision(bool on) { SetFlags(FLAG_NO_BLOCK_COLLISION, on); }
    void SetWalkableSurfacesRegistered(bool on) { SetFlags(FLAG_WALKABLE_SURFACES_REGISTERED, on); }

    CollisionRole GetCollisionRole() const { return m_collisionRole; }
    void SetCollisionRole(CollisionRole role) { m_collisionRole = role; }
    bool IsDeferring() const { return m_deferring; }

    // Orientation.
    float GetYaw();
    void SetYaw(float yaw);
    bool IsYawValid() const { return m_yawValid; }
    // With the yaw-only flag, the rotation of the cached yaw; throws the text
    // "Attempt to get unitiialized yaw value" when there is none.
    matQuaternion GetQuaternion() const;
    const EntityFacing& GetFacing() const { return m_facing; }
    void SetFacing(const EntityFacing& facing) { m_facing = facing; }
    // Half extents of the first box volume among the bones, else (1, 1, 1).
    matVector3 GetExtents() const;
    // The world-space box around the first box volume's corners placed by the
    // transform; false without a box volume or a transform.
    bool GetBoxWorldBounds(matVector3& minCorner, matVector3& maxCorner) const;
    // The radius of a capsule or aligned-cylinder collision volume, otherwise
    // the bounding radius.
    float GetCollisionRadius() const;
    // The unit direction from other to this body; zero when they coincide.
    matVector3 GetDirectionFrom(const EntityBodyBase& other) const;
    // Where the transform faces: its negated z axis (yaw 0 faces -z), unit length.
    matVector3 GetForwardAxis() const;

    // Distances and ranges.
    matVector3 GetPosition() const;
    float GetBoundingRadius() const;
    float GetDistanceOffset() const { return m_distanceOffset; }
    void SetDistanceOffset(float offset) { m_distanceOffset = offset; }
    float GetDistanceSquared(const EntityBodyBase& other) const;
    float GetDistance(const EntityBodyBase& other) const;
    // To a point, with the distance offset added to this body's height.
    float GetDistanceToPoint(const matVector3& point) const;
    bool InRangeOfPosition(const matVector3& point, float range) const;
    bool InRadiusOf(const EntityBodyBase& other, float extra) const;
    // Within range and within the half angle of direction from origin; the
    // cone widens toward a quarter turn within 4 units of the origin.
    bool InViewCone(const matVector3& origin, const matVector3& direction, float range, float halfAngle) const;
    float GetYawTo(const EntityBodyBase& other) const;

    // Attachment.
    int32_t AttachToEntity(int32_t plugCPId, EntityBodyBase& parent, int32_t socketCPId);
    void DetachFromEntity();
    EntityBodyBase* GetAttachedTo() const { return m_attachedTo; }
    uint64_t GetAttachedToEntityId() const;
    uint64_t GetAttachedAtEntityId(int32_t socketCPId) const;
    int32_t GetAttachDepth() const;
    // This body's record in its parent: false when unattached; throws
    // "failed to find attachment info in attached parent!" when the parent
    // has none.
    bool GetAttachInfo(int32_t& plugCPId, uint64_t& parentId, int32_t& socketCPId) const;
    const std::list<Attachment>& GetAttachments() const { return m_attachments; }
    // This body's plug that fits the other body's socket, or -1.
    int32_t GetCompatiblePlug(const EntityBodyBase& other, int32_t socketCPId) const;
    // (CPName value, point id) in group order.
    std::vector<std::pair<int32_t, int32_t>> GetDecorationPointPlugs() const;
    std::vector<std::pair<int32_t, int32_t>> GetDecorationPointSockets() const;
    std::vector<int32_t> GetPlacementPointSockets() const;
    bool HasDecorationPointPlugs() const { return !GetDecorationPointPlugs().empty(); }
    bool HasDecorationPointSockets() const { return !GetDecorationPointSockets().empty(); }
    bool HasPlacementPointSockets() const { return !GetPlacementPointSockets().empty(); }

    // Kept by the collision world.
    std::vector<uint64_t>& GetContacts() { return m_contacts; }
    void* GetSpatialObject() const { return m_spatialObject; }
    void SetSpatialObject(void* object) { m_spatialObject = object; }
    BonePropertyTable& GetBoneProperties() { return m_boneProperties; }
    const matVector3& GetSurfaceNormal() const { return m_surfaceNormal; }
    void SetSurfaceNormal(const matVector3& n) { m_surfaceNormal = n; }
    void SetStepHeight(float h) { m_stepHeight = h; }
    void SetHeightFactor(float f) { m_heightFactor = f; }
    const matVector3& GetUpVector() const { return m_up; }

    EntityBodyBase(const EntityBodyBase&) = delete;
    EntityBodyBase& operator=(const EntityBodyBase&) = delete;

private:
    std::vector<std::pair<int32_t, int32_t>> ListPoints(int32_t type, int32_t usage) const;

    matTransform* m_transform;
    phySkeleton* m_skeleton;
    phyCPDefinitionGroup* m_connectionPoints;
    void* m_attachmentList;
    uint64_t m_entityId;
    int32_t m_creationValue;
    uint32_t m_flags = 0;
    CollisionRole m_collisionRole = 1;
    float m_yaw = 0.0f;
    bool m_yawValid = false;
    bool m_deferring = false;
    EntityFacing m_facing;
    EntityBodyBase* m_attachedTo = nullptr;
    std::list<Attachment> m_attachments;
    ContactRecord* m_contactRecord = nullptr;
    float m_gravity = 9.8f;
    float m_tuningA = 0.6f;
    float m_tuningB = 1.8f;
    float m_tuningC = 0.5f;
    float m_tuningD = 0.05f;
    float m_tuningE = 0.1f;
    int32_t m_tuningF = 6;
    matVector3 m_up{0.0f, 1.0f, 0.0f};
    float m_distanceOffset = 0.0f;
    std::vector<uint64_t> m_contacts;
    uint32_t m_meshId = 0;
    matVector3 m_surfaceNormal{0.0f, 1.0f, 0.0f};
    BonePropertyTable m_boneProperties;
    void* m_spatialObject = nullptr;
    float m_stepHeight = 0.0f;
    float m_heightFactor = 1.0f;
};

// The script class "EntityBodyBase" with its methods, defined into the module
// being initialised.
void DefineEntityBodyBaseClass();

}  // namespace Morvane
