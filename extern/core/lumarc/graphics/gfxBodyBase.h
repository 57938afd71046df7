#pragma once
// The abstract renderable body: a transform, bounds kept fresh through a
// dirty flag, a group of connection points and the bodies attached there.
// Mesh bodies, particle systems, lights and the game's scene bodies derive
// from it; the order and defaults of the virtual operations are the contract
// they build on. A body owns the bodies attached to it.
#include <cstdint>
#include <vector>

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/physics/phyBodyRecord.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "lumarc/physics/phyCPConnection.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "ostrel2/math/matTransform.h"

class gfxBodyBase;
class gfxDisplayList;

using gfxPlaneList = std::vector<D3DXPLANE>;

// Places one attached child; owned by the parent's connection list.
class gfxConnection : public phyCPConnection<gfxBodyBase> {
public:
    explicit gfxConnection(bool excludeFromBounds) : m_excludeFromBounds(excludeFromBounds) {}
    virtual ~gfxConnection() = default;
    bool IsExcludedFromBounds() const { return m_excludeFromBounds; }

private:
    bool m_excludeFromBounds;
};

using gfxBodyRecord = phyBodyRecord;

class gfxBodyBase {
public:
    gfxBodyBase();
    // Bounds, dirty flag, shared point group and records; no children, no
    // parent, no user data.
    gfxBodyBase(const gfxBodyBase& other);
    // The same, keeping this body's children, user data and parent: a copy
    // must never name a parent that does not hold it.
    gfxBodyBase& operator=(const gfxBodyBase& other);
    // Detaches from a parent still holding it, then deletes every child.
    virtual ~gfxBodyBase();

    virtual uint32_t GetTypeTag() const = 0;
    // -1: the body's own transform; no other index in the base.
    virtual int GetBoneTransform(int index, matTransform& out);
    virtual matTransform& GetTransform() = 0;
    // Records the dirty bits and hands out the transform for writing.
    virtual matTransform& EditTransform(uint32_t dirtyBits) = 0;
    virtual void SetOrientation(const matQuaternion& q);
    virtual void SetPosition(const matVector3& p);
    virtual void SetScale(float s);
    // The current rotation followed by q.
    virtual void Rotate(const matQuaternion& q);
    virtual void Translate(const matVector3& v);
    virtual matVector3 GetPosition();
    virtual matQuaternion GetOrientation();
    // 1 position changed, 2 orientation or scale changed.
    virtual void Invalidate(uint32_t dirtyBits) = 0;
    virtual void UpdateConnections();
    // World bounding sphere against planes: -1 outside one, 1 crossing, 0 inside.
    virtual int ClassifyAgainstPlanes(const gfxPlaneList& planes);
    virtual int SubmitGeometry(gfxDisplayList& list);
    virtual int SubmitShadowGeometry(gfxDisplayList& list);
    virtual bool IsVisible() { return true; }
    virtual bool IntersectRay(gfxRayQuery& query);
    virtual const phyBoundingBox& GetBounds();
    // Clears the dirty flag: the caller is writing fresh bounds.
    virtual phyBoundingBox& EditBounds();
    virtual void UpdateBounds();
    virtual void Reset();

    // socket/plug -1: the body's origin. 0, or -1 for an unknown id, a null
    // child, a child that already has a parent, or a child that is this body
    // or one of its ancestors.
    int Attach(int32_t socketId, gfxBodyBase* child, int32_t plugId, bool excludeFromBounds);
    int Detach(gfxBodyBase* child);
    gfxBodyBase* DetachByPlug(int32_t plugId);
    int DetachAndDeleteByPlug(int32_t plugId);
    // Deletes every child depth first; the number of bodies deleted.
    int DetachAll();
    gfxConnection* FindConnectionAtSocket(int32_t socketId) const;
    gfxConnection* GetConnection(int index) const { return m_connections[size_t(index)]; }
    int GetNumConnections() const { return int(m_connections.size()); }
    void CollectDescendants(std::vector<gfxBodyBase*>& out) const;
    void MergeBounds(const phyBoundingBox& box, matTransform& boxTransform);

    gfxBodyBase* GetParent() const { return m_parent; }
    phyCPDefinitionGroup& GetConnectionPoints() { return m_points; }
    const phyCPDefinitionGroup& GetConnectionPoints() const { return m_points; }
    void SetConnectionPoints(const phyCPDefinitionGroup& points) { m_points = points; }
    void* GetUserData() const { return m_userData; }
    void SetUserData(void* data) { m_userData = data; }
    std::vector<gfxBodyRecord>& GetRecords() { return m_records; }
    const std::vector<gfxBodyRecord>& GetRecords() const { return m_records; }
    bool AreBoundsDirty() const { return m_boundsDirty; }
    void SetBoundsDirty() { m_boundsDirty = true; }

protected:
    // The bounds as they stand, for derived UpdateBounds.
    phyBoundingBox& RawBounds() { return m_bounds; }
    void SetBoundsClean(bool clean) { m_boundsDirty = !clean; }

private:
    void RemoveConnection(size_t index);

    bool m_boundsDirty;
    phyBoundingBox m_bounds;
    phyCPDefinitionGroup m_points;
    std::vector<gfxConnection*> m_connections;
    void* m_userData;
    std::vector<gfxBodyRecord> m_records;
    gfxBodyBase* m_parent;
};
