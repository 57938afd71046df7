/*
 * Holds a parent body, a child body and an optional point on each, and moves the child so that the
 * points meet. Connect looks both sides up through AttachSide and leaves the moving to Update,
 * which compares the transforms' change counts with stored stamps and returns early when both are
 * unchanged. The connection only borrows the bodies, so they must outlive it or be let go with
 * Disconnect.
 */
#pragma once
// The link that places a child body on a parent: the parent's point (the
// socket) and the child's point (the plug) are made to coincide. T offers
// GetConnectionPoints() (its phyCPDefinitionGroup), GetBoneTransform (bone
// index, -1 its own transform; 0 on success), GetTransform(),
// EditTransform(dirty bits) and UpdateConnections().
#include "lumarc/physics/phyCPDefinition.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matTransform.h"

#include <cstdint>

enum : uint32_t { phyCPStampUnset = 0xDEADBEEFu };

template <class T>
class phyCPConnection {
public:
    phyCPConnection() : m_parent(nullptr), m_child(nullptr), m_parentStamp(0), m_childStamp(0) {}
    ~phyCPConnection() { Disconnect(); }
    phyCPConnection(const phyCPConnection&) = delete;
    phyCPConnection& operator=(const phyCPConnection&) = delete;

    int AttachSide(T* body, phyCPDefinition& point, T*& slot, int32_t id)
    {
        m_parentStamp = m_childStamp = phyCPStampUnset;
        // An id of -1 means the body's own transform: no point is looked up, and a null body is
        // accepted too, which leaves Update with nothing to do.
        if (id == -1) {
            slot = body;
            point.Release();
            return 0;
        }
        phyCPDefinition* found = body ? body->GetConnectionPoints().FindById(id) : nullptr;
        if (found) {
            slot = body;
            point = *found;
            return 0;
        }
        COR_REPORT("phyCPConnection", corLevelError, "Connection point not found!");
        slot = nullptr;
        point.Release();
        return -1;
    }

    int Connect(int32_t socketId, T* parent, int32_t plugId, T* child)
    {
        // Both sides are tried before either result is tested, so each missing point gets its
        // report. Clearing the child is enough to keep Update idle.
        const int a = AttachSide(parent, m_parentPoint, m_parent, socketId);
        const int b = AttachSide(child, m_childPoint, m_child, plugId);
        if (a != 0 || b != 0) {
            m_child = nullptr;
            return -1;
        }
        return 0;
    }

    void Update()
    {
        if (!m_parent || !m_child)
            return;
        matTransform r;
        (void)m_parent->GetBoneTransform(m_parentPoint.IsValid() ? m_parentPoint->m_boneIndex : -1, r);
        matTransform s;
        const int childBone = m_childPoint.IsValid() ? m_childPoint->m_boneIndex : -1;
        if (m_child->GetBoneTransform(childBone, s) != 0) {
            m_child->UpdateConnections();
            (void)m_child->GetBoneTransform(childBone, s);
        }
        if (uint32_t(r.GetChangeCount()) == m_parentStamp && uint32_t(s.GetChangeCount()) == m_childStamp)
            return;
        // Taken before r and s are changed below, where the counter of the working copy s is
        // raised by hand.
        m_parentStamp = uint32_t(r.GetChangeCount());
        m_childStamp = uint32_t(s.GetChangeCount());

        if (m_parentPoint.IsValid()) {
            matTransform p;
            p.SetPosition(m_parentPoint->m_position);
            p.SetOrientation(m_parentPoint->m_orientation);
            r.Concatenate(p);
        }
        if (m_childPoint.IsValid()) {
            (void)m_child->GetBoneTransform(childBone, s);
            matTransform c = m_child->GetTransform();
            // Turns the bone's pose into one relative to the child by undoing the child's position
            // and rotation. The scale is set to 1 so that it cannot stretch the offset.
            const matVector3 v = s.GetPosition() - c.GetPosition();
            matQuaternion qc;
            matQuaternion::Inverse(c.GetOrientation(), qc);
            c.SetScale(1.0f, 1.0f, 1.0f);
            c.SetOrientation(qc);
            const matVector3 w = c.TransformNormal(v);
            s.m_position = w;
            s.m_orientation = matQuaternion::Multiply(s.GetOrientation(), qc);
            // Writing the members directly goes round the setters, so the transform is marked as
            // changed by hand; otherwise Concatenate could work from a stale matrix.
            s.m_dirty = matTransformDirtyAll;
            ++s.m_changeCounter;
            matTransform x;
            x.SetPosition(m_childPoint->m_position);
            x.SetOrientation(m_childPoint->m_orientation);
            s.Concatenate(x);
        } else {
            // Without a plug, the child's own origin is what lands on the socket.
            s.m_position = matVector3::Zero;
            s.m_orientation = matQuaternion::Identity;
            s.m_dirty = matTransformDirtyAll;
            ++s.m_changeCounter;
        }
        matTransform u;
        matQuaternion inverse;
        matQuaternion::Inverse(s.GetOrientation(), inverse);
        u.SetOrientation(inverse);
        // Solves for the child pose that puts the plug on the socket. With no rotations, a plug at
        // (0, 2, 0) and a socket at (5, 1, 0) put the child at (5, -1, 0).
        const matVector3 up = matVector3::TransformCoord(-s.GetPosition(), u.GetMatrix());
        const matQuaternion o = matQuaternion::Multiply(inverse, r.GetOrientation());
        const matVector3 position = r.GetPosition() + r.RotateVector(up);
        matTransform& edited = m_child->EditTransform(3u);
        edited.SetPosition(position);
        edited.SetOrientation(o);
        m_child->UpdateConnections();
    }

    void Disconnect()
    {
        m_child = nullptr;
        m_childPoint.Release();
        m_parent = nullptr;
        m_parentPoint.Release();
    }

    int32_t GetSocketId() const { return m_parentPoint.IsValid() ? m_parentPoint->m_id : -1; }
    int32_t GetPlugId() const { return m_childPoint.IsValid() ? m_childPoint->m_id : -1; }
    T* GetParent() const { return m_parent; }
    T* GetChild() const { return m_child; }

private:
    T* m_parent;
    phyCPDefinition m_parentPoint;
    T* m_child;
    phyCPDefinition m_childPoint;
    uint32_t m_parentStamp;
    uint32_t m_childStamp;
};
