/*
 * Resolves an effect anchor to a world position. UpdatePosition tries the body first, then the
 * followed point, then the fixed position, and stores the result as the current one, which
 * followers read. The body pointer is plain, so it has to be cut before the body goes.
 */
#include "client/mv/specialfx/vfxpoint.h"

#include "lumarc/graphics/gfxBodyBase.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/game/connectionpointutil.h"
#include "shared/mv/util/contract.h"

namespace Morvane {

namespace {

// NaN fails both comparisons, so it counts as out of range.
bool ValidX(float x) { return x >= -10000.0f && x <= 10000.0f; }

}  // namespace

VfxPoint::VfxPoint(const matVector3& position) : m_position(position) { MV_ENSURE(IsValidPosition()); }

VfxPoint::VfxPoint(const VfxPoint& other)
    : m_body(other.m_body), m_cp(other.m_cp), m_follow(other.m_follow), m_position(other.m_position)
{
    MV_ENSURE(IsValidPosition());
}

bool VfxPoint::IsValidPosition() const { return ValidX(m_position.x); }
bool VfxPoint::IsValidCurrent() const { return ValidX(m_current.x); }

bool VfxPoint::SetBody(gfxBodyBase* body, int cpName)
{
    m_body = body;
    m_cp = nullptr;
    if (!body || cpName == 0)
        return true;
    const phyCPDefinitionImpl* cp = ConnectionPointUtil::FindConnectionPoint(
        &body->GetConnectionPoints(), ConnectionPointUtil::CPTYPE_HARD_POINT, ConnectionPointUtil::CPUSAGE_SOCKET,
        cpName);
    m_cp = const_cast<phyCPDefinitionImpl*>(cp);
    return cp != nullptr;
}

matVector3 VfxPoint::UpdatePosition()
{
    if (m_body) {
        m_body->UpdateConnections();
        matTransform transform;
        const phyCPDefinitionImpl* cp = m_cp.Get();
        // Without a connection point the origin of bone 0 is the position; with one, the point's
        // offset is carried through its bone.
        if (m_body->GetBoneTransform(cp ? cp->m_boneIndex : 0, transform) == 0)
            m_current = cp ? transform.TransformPoint(cp->m_position) : transform.GetPosition();
    } else if (m_follow) {
        // The followed point has to be updated earlier in the frame, or this one lags behind it.
        m_current = m_follow->GetCurrent();
    } else {
        m_current = m_position;
    }
    MV_ENSURE(IsValidCurrent());
    return m_current;
}

void VfxPoint::SetFixedPosition(const matVector3& position)
{
    m_body = nullptr;
    m_cp = nullptr;
    m_follow.reset();
    m_position = position;
    m_current = position;
}

void VfxPoint::Freeze()
{
    // Read before the links are cut, since it is worked out from them.
    m_position = UpdatePosition();
    m_body = nullptr;
    m_cp = nullptr;
    m_follow.reset();
}

}  // namespace Morvane
