/*
 * Checks what a body keeps or works out beside its transform and skeleton: a cached yaw, flags,
 * distances, collision shapes and links to other bodies. The tests build FakeBody objects, change
 * their transform, skeleton or points, and compare the answers of EntityBodyBase. Order matters
 * for the yaw, as one that has been derived hides later changes of orientation. An attachment is
 * held at both ends, as a link in the child and a record in the parent, so both are looked at
 * after attaching, detaching and destruction.
 */
#include "shared/mv/game/entitybodybase.h"

#include "support/game_reports.h"
#include "fake_body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

using Morvane::EntityBodyBase;
using Morvane::EntityFacing;
using mvtest::FakeBody;

namespace {

matQuaternion Yaw(float yaw)
{
    matQuaternion q;
    q.FromYPR(yaw, 0, 0);
    return q;
}

TEST(EntityBodyBase, StartsAsDescribed)
{
    FakeBody body(42);
    EXPECT_EQ(body.GetEntityId(), 42u);
    EXPECT_EQ(body.GetCollisionRole(), 1);
    EXPECT_FALSE(body.IsInWorld());
    EXPECT_FALSE(body.IsYawValid());
    EXPECT_EQ(body.GetAttachedToEntityId(), 0u);
    EXPECT_FLOAT_EQ(body.GetGravity(), 9.8f);
    EXPECT_EQ(body.GetTuningF(), 6);
}

// The first GetYaw takes the yaw from the orientation and keeps it, so after a new orientation of
// 2.0 it still answers 0.5. SetYaw skips a change as small as 0.0009 and leaves the orientation
// alone; the change to 1.25 writes both yaw and orientation.
TEST(EntityBodyBase, YawIsDerivedOnceAndKept)
{
    FakeBody body(1);
    body.transform.SetOrientation(Yaw(0.5f));
    EXPECT_NEAR(body.GetYaw(), 0.5f, 1e-5f);
    // A new orientation does not clear the cache.
    body.SetOrientation(Yaw(2.0f));
    EXPECT_NEAR(body.GetYaw(), 0.5f, 1e-5f);

    const int sets = body.orientationSets;
    body.SetYaw(body.GetYaw() + 0.0009f);
    EXPECT_EQ(body.orientationSets, sets);
    body.SetYaw(1.25f);
    EXPECT_EQ(body.orientationSets, sets + 1);
    EXPECT_FLOAT_EQ(body.GetYaw(), 1.25f);
    EXPECT_TRUE(body.transform.GetOrientation().IsEqual(Yaw(1.25f), 1e-5f, 1e-5f));
}

TEST(EntityBodyBase, YawOnlyOrientationNeedsAYaw)
{
    FakeBody body(1);
    body.transform.SetOrientation(Yaw(0.3f));
    // No yaw has been read or set yet, and the 0.3 in the transform is not used in its place: the
    // call throws.
    body.SetFlags(EntityBodyBase::FLAG_YAW_ONLY, true);
    try {
        body.GetQuaternion();
        ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Attempt to get unitiialized yaw value");
    }
    body.SetYaw(1.0f);
    // Turned without telling the body, to show that the quaternion is built from the yaw of 1.0
    // and not read from the transform.
    body.transform.SetOrientation(Yaw(0.3f));
    EXPECT_TRUE(body.GetQuaternion().IsEqual(Yaw(1.0f), 1e-5f, 1e-5f));
}

// Angles are brought into the range from 0 to two pi: -0.5 becomes about 5.78 and two pi + 1
// becomes 1. The upper end belongs to the range, so exactly two pi stays and does not become 0.
TEST(EntityBodyBase, FacingIsNormalised)
{
    const float twoPi = 6.2831855f;
    EXPECT_NEAR(EntityFacing(-0.5f, twoPi + 1.0f).yaw, twoPi - 0.5f, 1e-5f);
    EXPECT_NEAR(EntityFacing(-0.5f, twoPi + 1.0f).pitch, 1.0f, 1e-5f);
    EXPECT_EQ(EntityFacing(twoPi, 0).yaw, twoPi);
}

TEST(EntityBodyBase, ViewConeWidensNearTheOrigin)
{
    struct Case {
        float angle, distance;
        bool inside;
    };
    // Half angle 0.2: within 4 units the cone reaches 0.2 + (pi/4 - 0.2)(1 - d/4),
    // 0.639 at 1 unit.
    const Case cases[] = {
        {0.6f, 1.0f, true}, {0.63f, 1.0f, true}, {0.65f, 1.0f, false}, {0.6f, 5.0f, false},
        {0.19f, 5.0f, true}, {0.0f, 10.5f, false}, {3.0f, 0.05f, true},
    };
    for (const Case& c : cases) {
        FakeBody body(1);
        body.transform.SetPosition(matVector3(std::sin(c.angle) * c.distance, 0, -std::cos(c.angle) * c.distance));
        // At 0.05 units the widened cone reaches only about 0.78, so a body at angle 3.0, almost
        // behind, is inside because of its nearness alone. At 10.5 it is past the range of 10,
        // even straight ahead.
        EXPECT_EQ(body.InViewCone(matVector3(0, 0, 0), matVector3(0, 0, -2), 10.0f, 0.2f), c.inside)
            << c.angle << " at " << c.distance;
    }
}

TEST(EntityBodyBase, RangesAndDistances)
{
    FakeBody a(1), b(2);
    a.transform.SetPosition(matVector3(0, 0, 0));
    b.transform.SetPosition(matVector3(3, 0, 4));
    EXPECT_FLOAT_EQ(a.GetDistance(b), 5.0f);
    EXPECT_TRUE(a.InRangeOfPosition(matVector3(3, 0, 4), 5.0f));
    EXPECT_FALSE(a.InRangeOfPosition(matVector3(3, 0, 4), 4.99f));
    a.skeleton.SetBoundingRadius(1.0f);
    b.skeleton.SetBoundingRadius(1.5f);
    // The bodies are 5 apart; less the radii 1 and 1.5 that leaves 2.5, which is just within the
    // limit, as the limit itself counts.
    EXPECT_TRUE(a.InRadiusOf(b, 2.5f));
    EXPECT_FALSE(a.InRadiusOf(b, 2.4f));
    a.SetDistanceOffset(2.0f);
    EXPECT_FLOAT_EQ(a.GetDistanceToPoint(matVector3(0, 2, 0)), 0.0f);
    EXPECT_NEAR(a.GetYawTo(b), std::atan2(-3.0f, -4.0f) + 6.2831855f, 1e-5f);
}

// Without a box the extents are 1. The sphere on bone 0 is passed over, the box on bone 1 answers,
// and the larger one on bone 2 does not count.
TEST(EntityBodyBase, ExtentsComeFromTheFirstBox)
{
    FakeBody body(1);
    EXPECT_EQ(body.GetExtents().x, 1.0f);
    body.skeleton.SetNumBones(3);
    auto* sphere = new phyBVSphere;
    sphere->Set(matVector3(0, 0, 0), 4);
    body.skeleton.GetBone(0).SetBoundingVolume(sphere);
    auto* box = new phyBVBox;
    box->Set(matVector3(0, 0, 0), matVector3(2, 3, 4));
    body.skeleton.GetBone(1).SetBoundingVolume(box);
    auto* later = new phyBVBox;
    later->Set(matVector3(0, 0, 0), matVector3(9, 9, 9));
    body.skeleton.GetBone(2).SetBoundingVolume(later);
    const matVector3 e = body.GetExtents();
    EXPECT_EQ(e.x, 2.0f);
    EXPECT_EQ(e.y, 3.0f);
    EXPECT_EQ(e.z, 4.0f);
}

// The distance runs between the bones that carry the volumes, less the radius of each: with two
// volumes, (0, 1, 0) to (10, 3, 0) is about 10.2, and less 2 gives 8.2. The v and h outputs are
// written only when neither body has a volume, and they are squares: 2 up gives 4 and 10 across
// gives 100.
TEST(EntityBodyBase, CollisionDistanceInItsFourCases)
{
    auto sphere = [](float r) {
        auto* s = new phyBVSphere;
        s->Set(matVector3(0, 0, 0), r);
        return s;
    };
    struct Case {
        bool aVolume, bVolume;
        float expected;
        bool outputsWritten;
    };
    // A at the origin, B at (10, 2, 0); a volume is a unit sphere on a bone 1
    // above its root. Without bones the body's position stands in for the bone.
    const Case cases[] = {
        {false, false, std::sqrt(104.0f), true},
        {true, false, std::sqrt(100.0f + 1.0f) - 1.0f, false},  // (0, 1, 0) to (10, 2, 0)
        {false, true, std::sqrt(100.0f + 9.0f) - 1.0f, false},  // (0, 0, 0) to (10, 3, 0)
        {true, true, std::sqrt(104.0f) - 2.0f, false},          // (0, 1, 0) to (10, 3, 0)
    };
    for (const Case& c : cases) {
        FakeBody a(1), b(2);
        b.transform.SetPosition(matVector3(10, 2, 0));
        // The skeleton has a root of its own, and the bones follow that and not the body's
        // transform, so both are moved.
        b.skeleton.GetRootTransform().SetPosition(matVector3(10, 2, 0));
        if (c.aVolume)
            a.GiveVolume(sphere(1), matVector3(0, 1, 0));
        if (c.bVolume)
            b.GiveVolume(sphere(1), matVector3(0, 1, 0));
        float v = -1, h = -1;
        EXPECT_NEAR(a.GetCollisionDistance(b, &v, &h), c.expected, 1e-4f) << c.aVolume << c.bVolume;
        if (c.outputsWritten) {
            EXPECT_FLOAT_EQ(v, 4.0f);
            EXPECT_FLOAT_EQ(h, 100.0f);
        } else {
            EXPECT_EQ(v, -1.0f);
            EXPECT_EQ(h, -1.0f);
        }
    }
}

// A parent with sockets and a child with plugs of every kind the checks tell apart.
struct AttachFixture {
    // A point is refused only when its type and its usage are both wrong. Point 4 gets by on its
    // usage and point 14 on its type; 3 and 13 are wrong in both.
    AttachFixture() : parent(100), child(200), other(300)
    {
        parent.AddPoint(1, "DPS_Backpack");
        parent.AddPoint(2, "HPS_Head");       // Hard Point socket: passes
        parent.AddPoint(3, "PPP_Backpack");   // wrong type and usage
        parent.AddPoint(4, "PPS_Backpack");   // wrong type only: passes
        child.AddPoint(11, "DPP_Backpack");
        child.AddPoint(12, "HPP_Head");       // Hard Point plug: passes
        child.AddPoint(13, "SPS_Head");       // wrong type and usage
        child.AddPoint(14, "DPS_Backpack");   // wrong usage only: passes
        other.AddPoint(11, "DPP_Backpack");
    }
    void ExpectUnchanged()
    {
        EXPECT_EQ(child.GetAttachedTo(), nullptr);
        EXPECT_TRUE(parent.GetAttachments().empty());
    }
    FakeBody parent, child, other;
};

// A point of the wrong kind is refused with a report, while a missing point or a failed placement
// is refused silently. After a refusal neither end may keep a trace of the link.
TEST(EntityBodyBase, AttachmentChecks)
{
    struct Case {
        int32_t plug, socket, computeResult;
        int32_t ok;
        const char* report;
    };
    const Case cases[] = {
        {11, 1, 1, 1, nullptr},
        {12, 2, 1, 1, nullptr},
        {14, 4, 1, 1, nullptr},
        {13, 1, 1, 0, "plugCPId (13) is not a DecorationPoint plug (type=3, usage=1)"},
        {11, 3, 1, 0, "socketCPId (3) is not a DecorationPoint socket (type=2, usage=2)"},
        {99, 1, 1, 0, nullptr},  // no such plug
        {11, 99, 1, 0, nullptr},  // no such socket
        {11, 1, 0, 0, nullptr},  // the placement fails
        {11, 1, 2, 0, nullptr},
    };
    for (const Case& c : cases) {
        AttachFixture f;
        // Sets what the placement step answers: 1 lets the attachment go through, and 2 is refused
        // just as 0 is.
        f.child.attachResult = c.computeResult;
        mvtest::GameReports reports;
        EXPECT_EQ(f.child.AttachToEntity(c.plug, f.parent, c.socket), c.ok) << c.plug << "/" << c.socket;
        if (c.report) {
            ASSERT_EQ(reports.list.size(), 1u);
            EXPECT_EQ(reports.list[0].message, c.report);
            EXPECT_EQ(reports.list[0].function, "Morvane::EntityBodyBase::AttachToEntity");
        } else {
            // The message is read only if the check fails, so an empty list is not indexed.
            EXPECT_TRUE(reports.list.empty()) << reports.list[0].message;
        }
        if (c.ok) {
            EXPECT_EQ(f.child.GetAttachedToEntityId(), 100u);
            EXPECT_EQ(f.parent.GetAttachedAtEntityId(c.socket), 200u);
            EXPECT_EQ(f.child.GetAttachDepth(), 1);
        } else {
            f.ExpectUnchanged();
        }
    }
}

// A child has at most one parent and a socket at most one child. A refusal leaves the link that
// was there first as it was.
TEST(EntityBodyBase, AttachingTwiceOrAtABusySocketIsRefused)
{
    AttachFixture f;
    FakeBody grandparent(7);
    grandparent.AddPoint(1, "DPS_Backpack");
    ASSERT_EQ(f.child.AttachToEntity(11, f.parent, 1), 1);
    mvtest::GameReports reports;
    EXPECT_EQ(f.child.AttachToEntity(11, grandparent, 1), 0);
    EXPECT_EQ(f.other.AttachToEntity(11, f.parent, 1), 0);
    ASSERT_EQ(reports.list.size(), 2u);
    EXPECT_EQ(reports.list[0].message, "entity is already attached to another entity (100)");
    EXPECT_EQ(reports.list[1].message, "socketCPId (1) already in use on entity (100)");
    EXPECT_EQ(f.parent.GetAttachments().size(), 1u);
    EXPECT_TRUE(grandparent.GetAttachments().empty());
    EXPECT_EQ(f.other.GetAttachedTo(), nullptr);

    // A cycle is refused without a report: the chain must end.
    f.parent.AddPoint(21, "DPP_Backpack");
    // Both points are sound and free, so the refusal can only come from the loop: the child hangs
    // on the parent, which would then hang on the child.
    f.child.AddPoint(22, "DPS_Backpack");
    EXPECT_EQ(f.parent.AttachToEntity(21, f.child, 22), 0);
    EXPECT_EQ(f.parent.GetAttachedTo(), nullptr);

    f.child.DetachFromEntity();
    EXPECT_TRUE(f.parent.GetAttachments().empty());
    EXPECT_EQ(f.other.AttachToEntity(11, f.parent, 1), 1);
}

// Either body may go first. Its destruction has to clear the other end, which would otherwise keep
// pointing at a dead body.
TEST(EntityBodyBase, DestructionUnlinksBothWays)
{
    FakeBody child(2);
    child.AddPoint(11, "DPP_Backpack");
    {
        FakeBody parent(1);
        parent.AddPoint(1, "DPS_Backpack");
        ASSERT_EQ(child.AttachToEntity(11, parent, 1), 1);
    }
    EXPECT_EQ(child.GetAttachedToEntityId(), 0u);
    EXPECT_EQ(child.GetAttachDepth(), 0);

    FakeBody parent(1);
    parent.AddPoint(1, "DPS_Backpack");
    {
        FakeBody first(3);
        first.AddPoint(11, "DPP_Backpack");
        ASSERT_EQ(first.AttachToEntity(11, parent, 1), 1);
    }
    EXPECT_TRUE(parent.GetAttachments().empty());
    EXPECT_EQ(parent.GetAttachedAtEntityId(1), 0u);
}

// A plug is matched by name: the Satchel socket 1 gets plug 8, and not point 5, which is a socket
// itself. -1 means no match or no such point. The listings keep the order in which the points were
// added and are not sorted by name number, so Sword (65, 6) comes before Satchel (64, 8).
TEST(EntityBodyBase, CompatiblePlugsAndListingsInGroupOrder)
{
    FakeBody body(1), other(2);
    body.AddPoint(5, "DPS_Satchel");
    body.AddPoint(6, "DPP_Sword");
    body.AddPoint(7, "PPS_Floor_Small");
    body.AddPoint(8, "DPP_Satchel");
    body.AddPoint(9, "DPS_Backpack");
    body.AddPoint(10, "PPS_Wall_Large");
    other.AddPoint(1, "DPS_Satchel");
    other.AddPoint(2, "HPS_Head");
    other.AddPoint(3, "DPP_Sword");  // a plug's usage is not checked

    EXPECT_EQ(body.GetCompatiblePlug(other, 1), 8);
    EXPECT_EQ(body.GetCompatiblePlug(other, 2), -1);
    EXPECT_EQ(body.GetCompatiblePlug(other, 3), 6);
    EXPECT_EQ(body.GetCompatiblePlug(other, 77), -1);

    using Pairs = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(body.GetDecorationPointPlugs(), (Pairs{{65, 6}, {64, 8}}));
    EXPECT_EQ(body.GetDecorationPointSockets(), (Pairs{{64, 5}, {61, 9}}));
    EXPECT_EQ(body.GetPlacementPointSockets(), (std::vector<int32_t>{7, 10}));
    EXPECT_TRUE(body.HasPlacementPointSockets());
    EXPECT_FALSE(other.HasPlacementPointSockets());

    Morvane::EntityBodyBase* bare = &body;
    body.SetEngineBody(&body.transform, &body.skeleton, nullptr, nullptr);
    EXPECT_TRUE(bare->GetDecorationPointPlugs().empty());
}

// The mask passed on is the one flag that changed, not the whole flag word. Clearing a flag is
// told as well, so three calls give three entries, while only 0x10 is left in the word.
TEST(EntityBodyBase, FlagSettersNotify)
{
    struct Notified : FakeBody {
        Notified() : FakeBody(1) {}
        void OnFlagChanged(uint32_t mask, bool on) override { seen.emplace_back(mask, on); }
        std::vector<std::pair<uint32_t, bool>> seen;
    } body;
    body.SetIsActor(true);
    body.SetIsTargetable(true);
    body.SetIsActor(false);
    EXPECT_EQ(body.GetFlagWord(), 0x10u);
    EXPECT_EQ(body.seen, (std::vector<std::pair<uint32_t, bool>>{{0x800, true}, {0x10, true}, {0x800, false}}));
}

}  // namespace

namespace {

TEST(EntityBodyBase, CollisionRadiusBoxBoundsDirectionsAndAttachInfo)
{
    {
        SCOPED_TRACE("collision radius");
        FakeBody none(1);
        // Without a volume the bounding radius is used. A sphere falls back on it too, while a
        // capsule or a cylinder gives the radius of its shape.
        EXPECT_EQ(none.GetCollisionRadius(), none.GetBoundingRadius());
        FakeBody capsule(2), cylinder(3), sphere(4);
        auto* c = new phyBVCapsule;
        c->Set(matVector3(0, 1, 0), matVector3(0, -1, 0), 0.5f);
        capsule.GiveVolume(c, matVector3(0, 0, 0));
        EXPECT_EQ(capsule.GetCollisionRadius(), 0.5f);
        auto* y = new phyBVAlignedCylinder;
        y->Set(matVector3(0, 0, 0), 2.0f, 0.7f);
        cylinder.GiveVolume(y, matVector3(0, 0, 0));
        EXPECT_EQ(cylinder.GetCollisionRadius(), 0.7f);
        auto* s = new phyBVSphere;
        s->Set(matVector3(0, 0, 0), 3.0f);
        sphere.GiveVolume(s, matVector3(0, 0, 0));
        EXPECT_GT(sphere.GetBoundingRadius(), 0.0f);
        EXPECT_EQ(sphere.GetCollisionRadius(), sphere.GetBoundingRadius());
    }
    {
        SCOPED_TRACE("box bounds");
        FakeBody body(5);
        matVector3 lo, hi;
        EXPECT_FALSE(body.GetBoxWorldBounds(lo, hi));
        auto* box = new phyBVBox;
        box->Set(matVector3(0, 0, 0), matVector3(1, 2, 3));
        body.GiveVolume(box, matVector3(0, 0, 0));
        // A quarter turn about y swaps the x and z extents.
        body.transform.SetPosition(matVector3(10, 0, 0));
        body.transform.SetOrientation(Yaw(1.5707963f));
        ASSERT_TRUE(body.GetBoxWorldBounds(lo, hi));
        // The box reaches 3 along its own z axis, which the turn lays along x: 10 - 3 to 10 + 3.
        EXPECT_NEAR(lo.x, 7.0f, 1e-5f);
        EXPECT_NEAR(hi.x, 13.0f, 1e-5f);
        EXPECT_NEAR(lo.y, -2.0f, 1e-5f);
        EXPECT_NEAR(hi.y, 2.0f, 1e-5f);
        EXPECT_NEAR(lo.z, -1.0f, 1e-5f);
        EXPECT_NEAR(hi.z, 1.0f, 1e-5f);
    }
    {
        SCOPED_TRACE("directions");
        FakeBody a(6), b(7);
        b.transform.SetPosition(matVector3(3, 0, 4));
        const matVector3 d = b.GetDirectionFrom(a);
        EXPECT_NEAR(d.x, 0.6f, 1e-6f);
        EXPECT_NEAR(d.z, 0.8f, 1e-6f);
        // A body has no direction from itself: the result is the zero vector and not a division by
        // zero.
        EXPECT_EQ(a.GetDirectionFrom(a), matVector3(0, 0, 0));
        // The forward axis follows the yaw convention: (-sin a, 0, -cos a).
        for (float yaw : {0.0f, 1.5707963f, 2.5f}) {
            a.transform.SetOrientation(Yaw(yaw));
            const matVector3 f = a.GetForwardAxis();
            EXPECT_NEAR(f.x, -std::sin(yaw), 1e-5f) << yaw;
            EXPECT_NEAR(f.y, 0.0f, 1e-5f) << yaw;
            EXPECT_NEAR(f.z, -std::cos(yaw), 1e-5f) << yaw;
        }
    }
    {
        SCOPED_TRACE("attach info");
        AttachFixture f;
        int32_t plug = -1, socket = -1;
        uint64_t parent = 0;
        EXPECT_FALSE(f.child.GetAttachInfo(plug, parent, socket));
        EXPECT_EQ(plug, -1);
        ASSERT_EQ(f.child.AttachToEntity(11, f.parent, 1), 1);
        ASSERT_TRUE(f.child.GetAttachInfo(plug, parent, socket));
        EXPECT_EQ(plug, 11);
        EXPECT_EQ(parent, 100u);
        EXPECT_EQ(socket, 1);
        // A parent that lost the record: the inconsistency is told, not hidden.
        auto& records = const_cast<std::list<EntityBodyBase::Attachment>&>(f.parent.GetAttachments());
        // The child still holds its link while the parent's record is gone. The copy is put back
        // before the fixture is destroyed, since destruction unlinks both ends.
        const auto kept = records;
        records.clear();
        try {
            f.child.GetAttachInfo(plug, parent, socket);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "failed to find attachment info in attached parent!");
        }
        records = kept;
    }
}

}  // namespace
