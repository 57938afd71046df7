// Bone-tracker joints: limiting the wanted angles, writing them into a bone
// and reading them back, and the nearest tracked ancestor.
#include "shared/mv/collision/bonetrackerjoint.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

using namespace Morvane;

TEST(BoneTrackerJoints, LimitJointAngles)
{
    struct Case {
        const char* name;
        float range, rate;
        bool wrap;
        float from, wanted, pitch;
        std::uint32_t ms;
        int updates;
        float yaw;  // expected
    };
    const Case cases[] = {
        // At or beyond the range both angles go back to 0.
        {"beyond the range", 0.7853982f, 1.0f, true, 0.0f, 1.0f, 0.3f, 10, 1, 0.0f},
        // 0.001 a millisecond: 0.1 in 100 ms, the wanted 0.5 after five.
        {"one turn step", 3.1415927f, 0.001f, true, 0.0f, 0.5f, 0, 100, 1, 0.1f},
        {"five turn steps", 3.1415927f, 0.001f, true, 0.0f, 0.5f, 0, 100, 5, 0.5f},
        // 3.0 toward -3.0 the short way: +0.2831855 past pi, wrapped to -3.0.
        {"the short way", 3.1415927f, 0.01f, true, 3.0f, -3.0f, 0, 100, 1, -3.0f},
        // Without wrapping the turn heads for -3.0 by way of 0.
        {"the long way", 3.1415927f, 0.001f, false, 3.0f, -3.0f, 0, 100, 1, 2.9f},
        {"no time", 3.1415927f, 1.0f, true, 0.4f, -1.0f, 0.2f, 0, 1, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BoneTrackerJoint j;
        j.yawRange = c.range;
        j.maxTurnRate = c.rate;
        j.wrapYaw = c.wrap;
        j.yaw = c.from;
        // Only "no time" begins with 'n'. Its joint starts at pitch -0.2 while 0.2 is wanted, so
        // an update of 0 ms that moved the pitch at all would show below.
        j.pitch = c.name[0] == 'n' ? -0.2f : 0.0f;
        const float keptPitch = j.pitch;
        float yaw = 0, pitch = 0;
        for (int u = 0; u < c.updates; ++u) {
            // LimitJointAngles overwrites the wanted angles with the allowed ones, so they are set
            // afresh for each update. Storing the result in the joint is what lets steps add up:
            // 0.1, 0.2 and so on to 0.5 after five.
            yaw = c.wanted;
            pitch = c.pitch;
            LimitJointAngles(j, c.ms, yaw, pitch);
            j.yaw = yaw;
            j.pitch = pitch;
        }
        EXPECT_NEAR(yaw, c.yaw, 1e-5f);
        if (c.ms == 0) {
            EXPECT_EQ(pitch, keptPitch);
        }
    }
    // The short way's single step, measured before the wrap.
    BoneTrackerJoint j;
    // Only the rate differs from the table's short way: 0.001 x 100 ms allows 0.1, which ends at
    // 3.1, still below pi. A joint that did not wrap by default would turn back to 2.9 instead.
    j.yaw = 3.0f;
    j.maxTurnRate = 0.001f;
    float yaw = -3.0f, pitch = 0;
    LimitJointAngles(j, 100, yaw, pitch);
    EXPECT_NEAR(yaw, 3.1f, 1e-5f);

    // Every answer lies within -pi .. pi, whatever is asked.
    for (float from : {-3.1f, -1.0f, 0.0f, 2.0f, 3.1f})
        for (float wanted : {-100.0f, -3.1f, 0.5f, 3.1f, 1e30f})
            for (std::uint32_t ms : {1u, 16u, 1000u}) {
                BoneTrackerJoint k;
                k.yaw = from;
                k.pitch = from;
                k.maxTurnRate = 10.0f;
                // The ranges and limits exceed even 1e30, so no wanted angle is sent back to 0 for
                // being out of range and the bound has to come from the wrapping. At 10 a
                // millisecond, 1000 ms allows a turn of 10000, many times round.
                k.yawRange = k.pitchRange = 1e38f;
                k.yawLimit = k.pitchLimit = 1e38f;
                float y = wanted, p = -wanted;
                LimitJointAngles(k, ms, y, p);
                EXPECT_LE(std::fabs(y), 3.1415927f);
                EXPECT_LE(std::fabs(p), 3.1415927f);
            }
}

TEST(BoneTrackerJoints, AppliedAnglesReadBack)
{
    phySkeleton skeleton;
    skeleton.SetNumBones(1);
    phyBone& bone = skeleton.GetBone(0);
    D3DXQUATERNION rest;
    D3DXQuaternionRotationYawPitchRoll(&rest, 0.3f, -0.2f, 0.1f);
    // The bone rests in a turned pose, so ReadJointAngles has to take the rest orientation out
    // again; with an identity rest a missing step would go unnoticed. The reference below is
    // turned differently for the same reason.
    bone.GetSharedDataHandle()->m_defaultOrientation = matQuaternion(rest.x, rest.y, rest.z, rest.w);
    phyCPDefinitionImpl reference;
    D3DXQUATERNION r;
    D3DXQuaternionRotationYawPitchRoll(&r, -0.7f, 0.4f, 0.25f);
    reference.m_orientation = matQuaternion(r.x, r.y, r.z, r.w);
    for (bool withReference : {false, true}) {
        SCOPED_TRACE(withReference);
        BoneTrackerJoint j;
        j.bone = &bone;
        j.reference = withReference ? &reference : nullptr;
        // Both angles run from -3.1 to about 3.1 in steps of 0.31. Pitches past a quarter turn
        // matter: pitch 2.0 points the same way as pitch pi - 2.0 with the yaw half a turn on, yet
        // the pair that was applied must come back.
        for (float yaw = -3.1f; yaw < 3.14f; yaw += 0.31f)
            for (float pitch = -3.1f; pitch < 3.14f; pitch += 0.31f) {
                ApplyJointAngles(skeleton, nullptr, j, yaw, pitch);
                // 9 lies outside the tested angles, so a read that writes nothing fails the
                // checks.
                float y = 9, p = 9;
                ReadJointAngles(j, y, p);
                EXPECT_NEAR(y, yaw, 1e-5f) << pitch;
                EXPECT_NEAR(p, pitch, 1e-5f) << yaw;
            }
        EXPECT_EQ(skeleton.GetDirtyFlags() & 3u, 3u);
    }
}

TEST(BoneTrackerJoints, FindTrackedAncestor)
{
    // root - spine - neck - head, and a hand under the spine.
    phySkeleton skeleton;
    skeleton.SetNumBones(5);
    const char* names[] = {"root", "spine", "neck", "head", "hand"};
    const int parents[] = {-1, 0, 1, 2, 1};
    for (int i = 0; i < 5; ++i) {
        skeleton.GetBone(i).SetName(names[i]);
        skeleton.GetBone(i).m_parent = parents[i];
    }
    auto id = [&](int i) { return skeleton.GetBone(i).GetName(); };
    // Only spine and head are tracked. The hand finds the spine as its direct parent, while the
    // spine does not count as its own ancestor: above it is just the untracked root, so the answer
    // is an invalid id, as it is for an id that names no bone.
    const std::set<utlStringId> tracked{id(1), id(3)};
    EXPECT_EQ(FindTrackedAncestor(skeleton, tracked, id(3)), id(1));  // neck is not tracked
    EXPECT_EQ(FindTrackedAncestor(skeleton, tracked, id(4)), id(1));
    EXPECT_FALSE(FindTrackedAncestor(skeleton, tracked, id(1)).IsValid());
    EXPECT_FALSE(FindTrackedAncestor(skeleton, tracked, utlStringId()).IsValid());
}
