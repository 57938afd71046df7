/*
 * Turns a target point into yaw and pitch for a joint, limits them, and converts between such
 * angles and the bone's orientation. ComputeJointTargetAngles gives the wanted angles,
 * LimitJointAngles moves from joint.yaw and joint.pitch toward them as far as the turn rate
 * allows, and ApplyJointAngles writes the result to the bone. Nothing here stores new angles in
 * joint.yaw or joint.pitch; the caller must do that for the next step to start from them.
 */
#include "shared/mv/collision/bonetrackerjoint.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/graphics/gfxBodyBase.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/math/matVector3.h"

#include <cmath>

namespace Morvane {

namespace {

constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;

D3DXQUATERNION ToD3DX(const matQuaternion& q)
{
    D3DXQUATERNION d;
    d.x = q.x;
    d.y = q.y;
    d.z = q.z;
    d.w = q.w;
    return d;
}

matQuaternion FromD3DX(const D3DXQUATERNION& d) { return matQuaternion(d.x, d.y, d.z, d.w); }

// a, then b.
D3DXQUATERNION Then(const D3DXQUATERNION& a, const D3DXQUATERNION& b)
{
    D3DXQUATERNION out;
    D3DXQuaternionMultiply(&out, &a, &b);
    return out;
}

D3DXQUATERNION Inverse(const D3DXQUATERNION& q)
{
    D3DXQUATERNION out;
    D3DXQuaternionInverse(&out, &q);
    return out;
}

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Picks the short way round: from 3.0 to -3.0 the raw difference is -6.0, which becomes about
// 0.283. One correction is enough while both angles lie within -pi to pi.
float Wrapped(float d, bool wrap)
{
    if (!wrap)
        return d;
    if (d > kPi)
        return d - kTwoPi;
    if (d < -kPi)
        return d + kTwoPi;
    return d;
}

// Into -pi .. pi; a non-finite angle would never get there and becomes 0.
float IntoHalfTurn(float a)
{
    if (!std::isfinite(a))
        return 0.0f;
    // remainder settles a large angle at once, where subtracting a turn from a huge float might
    // not change it; the loops only tidy up rounding.
    if (a > kPi || a < -kPi)
        a = std::remainder(a, kTwoPi);
    while (a > kPi)
        a -= kTwoPi;
    while (a < -kPi)
        a += kTwoPi;
    return a;
}

// Below this distance the target gives no direction.
constexpr float kMinTargetDistance = 1e-6f;

matTransform Local(const matQuaternion& orientation, const matVector3& position)
{
    matTransform t;
    t.SetOrientation(orientation);
    t.SetPosition(position);
    return t;
}

}  // namespace

bool ComputeJointTargetAngles(const BoneTrackerJoint& joint, const matVector3& target, float& yaw, float& pitch)
{
    if (!joint.bone)
        return false;
    const phyBone& bone = *joint.bone;
    // A parentless bone has no parent frame: its own stands in.
    matTransform frame = joint.parentBone ? joint.parentBone->m_world : bone.m_world;
    // With a parent, the frame is the parent's transform plus an offset that ignores the bone's
    // current m_orientation, so the bone's own turn does not feed back into the angles.
    if (joint.reference)
        frame.Concatenate(Local(joint.reference->m_orientation, joint.reference->m_position));
    else if (joint.parentBone && bone.m_shared.IsValid())
        frame.Concatenate(Local(bone.m_shared->m_defaultOrientation, bone.m_shared->m_defaultPosition));
    const matVector3 local = matVector3::TransformCoord(target, frame.GetInverseMatrix());
    const float length = std::sqrt(local.x * local.x + local.y * local.y + local.z * local.z);
    // Written as a negated comparison so that a NaN length is rejected too.
    if (!(length >= kMinTargetDistance) || !std::isfinite(length))
        return false;
    const matVector3 direction = local * (1.0f / length);
    const matVector3 up = frame.InverseRotateVector(matVector3(0.0f, 1.0f, 0.0f));
    matQuaternion q;
    matQuaternionFromDirection(direction, up, q);
    const D3DXQUATERNION d = ToD3DX(q);
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &d);
    // For a yaw and pitch without roll, _11 and _13 hold cos yaw and -sin yaw, and _22 and _32
    // hold cos pitch and -sin pitch, so atan2 recovers both with their signs.
    yaw = std::atan2(-m._13, m._11);
    pitch = std::atan2(-m._32, m._22);
    return std::isfinite(yaw) && std::isfinite(pitch);
}

void LimitJointAngles(const BoneTrackerJoint& joint, std::uint32_t elapsedMs, float& yaw, float& pitch)
{
    // One angle out of range sends both back toward zero, at the normal turn rate, instead of
    // holding the joint at its limit.
    if (std::fabs(yaw) >= joint.yawRange || std::fabs(pitch) >= joint.pitchRange) {
        yaw = 0.0f;
        pitch = 0.0f;
    } else {
        // The factor comes before the limit: with factor 0.5 and limit 0.6, a yaw of 1.4 becomes
        // 0.7 and then 0.6.
        yaw = Clamp(joint.yawFactor * yaw, -joint.yawLimit, joint.yawLimit);
        pitch = Clamp(joint.pitchFactor * pitch, -joint.pitchLimit, joint.pitchLimit);
    }
    const float dy = Wrapped(yaw - joint.yaw, joint.wrapYaw);
    const float dp = Wrapped(pitch - joint.pitch, joint.wrapPitch);
    if (elapsedMs == 0) {
        yaw = joint.yaw;
        pitch = joint.pitch;
        return;
    }
    const float t = float(elapsedMs);
    // At 0.002 radians a millisecond, a difference of 1.0 over 100 ms needs a rate of 0.01, is
    // held to 0.002 and turns 0.2. A smaller difference is covered exactly, without overshoot.
    const float yawRate = Clamp(dy * (1.0f / t), -joint.maxTurnRate, joint.maxTurnRate);
    const float pitchRate = Clamp(dp * (1.0f / t), -joint.maxTurnRate, joint.maxTurnRate);
    yaw = IntoHalfTurn(joint.yaw + t * yawRate);
    pitch = IntoHalfTurn(joint.pitch + t * pitchRate);
}

void ApplyJointAngles(phySkeleton& skeleton, gfxBodyBase* body, BoneTrackerJoint& joint, float yaw, float pitch)
{
    if (!joint.bone)
        return;
    D3DXQUATERNION a;
    D3DXQuaternionRotationYawPitchRoll(&a, yaw, pitch, 0.0f);
    if (joint.reference) {
        const D3DXQUATERNION r = ToD3DX(joint.reference->m_orientation);
        // The angles are about the reference's axes; this re-expresses the turn in the axes that
        // the reference's own orientation is given in.
        a = Then(Then(Inverse(r), a), r);
    }
    const D3DXQUATERNION rest = ToD3DX(joint.bone->GetDefaultOrientation());
    // Starts from the rest orientation, not the current one, so repeated calls do not add up.
    joint.bone->m_orientation = FromD3DX(Then(rest, a));
    skeleton.MarkChanged();
    if (body)
        body->UpdateConnections();
}

void ReadJointAngles(const BoneTrackerJoint& joint, float& yaw, float& pitch)
{
    if (!joint.bone)
        return;
    const D3DXQUATERNION rest = ToD3DX(joint.bone->GetDefaultOrientation());
    D3DXQUATERNION q = Then(Inverse(rest), ToD3DX(joint.bone->m_orientation));
    if (joint.reference) {
        const D3DXQUATERNION r = ToD3DX(joint.reference->m_orientation);
        // Undoes the change of axes in ApplyJointAngles, after the rest orientation has been taken
        // off above.
        q = Then(r, Then(q, Inverse(r)));
    }
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &q);
    yaw = std::atan2(-m._13, m._11);
    pitch = std::atan2(-m._32, m._22);
}

utlStringId FindTrackedAncestor(const phySkeleton& skeleton, const std::set<utlStringId>& tracked,
                                utlStringId boneName)
{
    const int index = skeleton.FindBoneIndex(boneName);
    if (index < 0)
        return utlStringId();
    // Parents precede their children, so the walk ends within the bone count.
    int guard = skeleton.GetNumBones();
    // The walk begins at the parent, so the named bone is not returned even if it is tracked
    // itself.
    for (int p = skeleton.GetBone(index).m_parent; p >= 0 && p < skeleton.GetNumBones() && guard-- > 0;
         p = skeleton.GetBone(p).m_parent) {
        const utlStringId name = skeleton.GetBone(p).GetName();
        if (tracked.count(name))
            return name;
    }
    return utlStringId();
}

}  // namespace Morvane
