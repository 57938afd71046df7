#pragma once
// An effect anchor: a fixed world position, another anchor it follows, or a
// body (through one of its connection points, or at its root) followed each
// time the position is asked for. The body is not kept alive; the
// connection point is counted, so a body whose point group is replaced
// leaves the point readable.
#include "lumarc/physics/phyCPDefinition.h"
#include "ostrel2/math/matVector3.h"

#include <boost/shared_ptr.hpp>

class gfxBodyBase;

namespace Morvane {

class VfxPoint {
public:
    VfxPoint() = default;
    explicit VfxPoint(const matVector3& position);
    // The last position is not copied.
    VfxPoint(const VfxPoint& other);
    VfxPoint& operator=(const VfxPoint& other) = default;

    using Ptr = boost::shared_ptr<VfxPoint>;

    // Follows the body; with a name other than 0 at that hard-point socket.
    // False when the body lacks it (the body is kept, at its root).
    bool SetBody(gfxBodyBase* body, int cpName);
    gfxBodyBase* GetBody() const { return m_body; }
    void SetConnectionPoint(phyCPDefinitionImpl* cp) { m_cp = cp; }
    const phyCPDefinitionImpl* GetConnectionPoint() const { return m_cp.Get(); }
    // Without a body: the followed point's last position, not updated here.
    void SetFollowPoint(const Ptr& other) { m_follow = other; }
    const Ptr& GetFollowPoint() const { return m_follow; }
    // A fixed point there from now on: the body, its connection point and
    // the followed point are let go, and the current position is the new
    // one at once.
    void SetFixedPosition(const matVector3& position);
    // A fixed point where the point is now, riding and following nothing.
    void Freeze();
    const matVector3& GetPosition() const { return m_position; }
    const matVector3& GetCurrent() const { return m_current; }
    // A position moved after the update (a beam's crackle), which points
    // following this one then copy.
    void SetCurrent(const matVector3& current) { m_current = current; }

    // The world position now; a body that cannot place its bone keeps the
    // last one.
    matVector3 UpdatePosition();

    // Within [-10000, 10000] in x.
    bool IsValidPosition() const;
    bool IsValidCurrent() const;

private:
    gfxBodyBase* m_body = nullptr;
    phyCPDefinition m_cp;
    Ptr m_follow;
    matVector3 m_position{0.0f, 0.0f, 0.0f};
    matVector3 m_current{0.0f, 0.0f, 0.0f};
};

}  // namespace Morvane
