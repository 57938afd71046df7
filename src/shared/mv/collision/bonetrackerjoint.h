#pragma once
// The joints a bone tracker turns toward its target: limiting the wanted yaw
// and pitch to a joint's ranges, factors, limits and turn rate, writing the
// angles into the joint's bone, reading them back, and finding a tracked
// bone's nearest tracked ancestor. No state of their own.
#include "ostrel2/util/utlStringTable.h"

#include <cstdint>
#include <set>

class gfxBodyBase;
class matVector3;
class phyBone;
class phyCPDefinitionImpl;
class phySkeleton;

namespace Morvane {

// One tracked bone as the scripts describe it; angles in degrees, the turn
// rate in degrees per second.
struct BoneTrackerData {
    utlStringId boneName;
    std::int32_t connectionPoint = 0;  // a hard-point socket's CPName, 0 for none
    float yawWeight = 1.0f;
    float pitchWeight = 1.0f;
    std::uint8_t yawAttention = 180;
    std::uint8_t pitchAttention = 180;
    std::uint8_t yawLimit = 180;
    std::uint8_t pitchLimit = 180;
    std::uint16_t turnRate = 0;
};

struct BoneTrackerJoint {
    phyBone* parentBone = nullptr;
    phyBone* bone = nullptr;  // null when the body has no bone of that name
    // Its orientation is the frame yaw and pitch are measured in; null: the
    // bone's rest frame.
    const phyCPDefinitionImpl* reference = nullptr;
    utlStringId boneName;
    std::int32_t referenceId = 0;
    float yawFactor = 1.0f;
    float pitchFactor = 1.0f;
    float maxTurnRate = 0.0f;  // radians a millisecond
    float yawRange = 3.1415927f;
    float pitchRange = 3.1415927f;
    float yawLimit = 3.1415927f;
    float pitchLimit = 3.1415927f;
    float yaw = 0.0f;
    float pitch = 0.0f;
    bool wrapYaw = true;
    bool wrapPitch = true;

    void SetDefaults() { *this = BoneTrackerJoint(); }
};

// The yaw and pitch that aim the joint's bone at target (world space); false,
// leaving them alone, when the target sits on the frame's origin. The
// skeleton's world transforms must be current.
bool ComputeJointTargetAngles(const BoneTrackerJoint& joint, const matVector3& target, float& yaw, float& pitch);
// The angles to apply this frame for the wanted ones, within -pi .. pi; the
// joint keeps its angles at 0 ms.
void LimitJointAngles(const BoneTrackerJoint& joint, std::uint32_t elapsedMs, float& yaw, float& pitch);
// Writes the angles into the joint's bone (rest orientation, then the turn
// in the reference frame) and brings the body's connections up to date.
void ApplyJointAngles(phySkeleton& skeleton, gfxBodyBase* body, BoneTrackerJoint& joint, float yaw, float pitch);
// The angles the bone's orientation holds; the inverse of ApplyJointAngles.
void ReadJointAngles(const BoneTrackerJoint& joint, float& yaw, float& pitch);
// The nearest ancestor of the named bone whose name is tracked; an empty
// name when none is or the bone is unknown.
utlStringId FindTrackedAncestor(const phySkeleton& skeleton, const std::set<utlStringId>& tracked,
                                utlStringId boneName);

}  // namespace Morvane
