// Bone trackers over skeletons built here: the data's conversion, the
// tracked hierarchy, turning by rate, limits, attention and wrap, the
// manager's list (stops, drops with bodies, re-registration), mesh
// replacement, and the degenerate frames (no time, a target on the bone, a
// connection point on a parentless bone).
#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/util/utlStringTable.h"
#include "shared/mv/collision/bonetrackerjoint.h"
#include "shared/mv/game/connectionpointutil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <list>
#include <memory>
#include <string>

namespace {

using Morvane::BoneTracker;
using Morvane::BoneTrackerManager;
using Morvane::SceneBody;
using Morvane::VfxPoint;
using Data = BoneTracker::TrackerData;

constexpr float kDeg = 3.14159265f / 180.0f;

utlStringId Name(const char* text) { return utlStringTable::GetGlobal().AddString(text); }

// root - spine - neck - head, one unit apart up the y axis, bind poses
// identity; the body's root at the origin facing +z.
gfxBody* Character()
{
    auto* body = new gfxBody;
    phySkeleton& s = body->GetSkeleton();
    s.SetNumBones(4);
    const char* names[] = {"root", "spine", "neck", "head"};
    for (int i = 0; i < 4; ++i) {
        phyBone& b = s.GetBone(i);
        b.Init(i, i - 1);
        b.SetName(names[i]);
        const matVector3 up(0.0f, i == 0 ? 0.0f : 1.0f, 0.0f);
        b.m_shared->m_defaultPosition = up;
        b.m_position = up;
    }
    s.RebuildLinks();
    s.MarkChanged();
    s.UpdateBoneTransforms();
    return body;
}

Data Bone(const char* name, uint16_t rate, uint8_t limit = 180, uint8_t attention = 180, float weight = 1.0f,
         float pitchWeight = 1.0f)
{
    Data d;
    d.boneName = Name(name);
    d.yawWeight = weight;
    d.pitchWeight = pitchWeight;
    d.yawLimit = d.pitchLimit = limit;
    d.yawAttention = d.pitchAttention = attention;
    d.turnRate = rate;
    return d;
}

class BoneTrackerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        manager = std::make_unique<BoneTrackerManager>();
        scene = NewScene(Character());
    }
    void TearDown() override
    {
        manager.reset();
        for (SceneBody* s : scenes)
            s->Destroy();
    }
    SceneBody* NewScene(gfxBody* body)
    {
        auto* s = new SceneBody;
        s->Acquire();
        s->SetGfxBody(body);
        scenes.push_back(s);
        return s;
    }
    BoneTracker* Tracker(const std::list<Data>& data, SceneBody* owner = nullptr)
    {
        auto* t = new BoneTracker(owner ? owner : scene);
        t->Acquire();
        t->SetTrackerData(data);
        held.emplace_back(t, [](BoneTracker* p) { p->Release(); });
        return t;
    }
    // A fixed target at (x, head height, z).
    static VfxPoint At(float x, float z, float y = 3.0f) { return VfxPoint(matVector3(x, y, z)); }
    static float YawOf(const BoneTracker& t, const char* bone) { return t.FindTrackedBone(Name(bone))->yaw / kDeg; }
    // Degrees apart on the circle.
    static float Apart(float a, float b) { return std::fabs(std::remainder(a - b, 360.0f)); }

    std::unique_ptr<BoneTrackerManager> manager;
    SceneBody* scene = nullptr;
    std::vector<SceneBody*> scenes;
    std::vector<std::unique_ptr<BoneTracker, void (*)(BoneTracker*)>> held;
};

TEST_F(BoneTrackerTest, DataConvertsToRadiansWithinTheirBounds)
{
    Data d = Bone("head", 180, 200, 90, 1.5f);
    d.pitchWeight = -2.0f;
    d.pitchLimit = 45;
    BoneTracker::TrackedBone r;
    gfxBody* body = scene->GetGfxBody();
    BoneTracker::ConvertTrackerData(d, body, r);
    EXPECT_EQ(r.bone, &body->GetSkeleton().GetBone(3));
    EXPECT_EQ(r.parentBone, &body->GetSkeleton().GetBone(2));
    EXPECT_EQ(r.yawFactor, 1.0f);
    EXPECT_EQ(r.pitchFactor, 0.0f);
    EXPECT_EQ(r.yawLimit, 3.1415927f);  // 200 acts as 180
    EXPECT_FLOAT_EQ(r.pitchLimit, 0.7853982f);
    EXPECT_FLOAT_EQ(r.yawRange, 1.5707964f);
    EXPECT_FLOAT_EQ(r.maxTurnRate, 0.0031415926f);  // 180 degrees a second, per millisecond
    EXPECT_TRUE(r.wrapYaw);
    EXPECT_FALSE(r.wrapPitch);
    // A name the skeleton lacks: no bone.
    BoneTracker::ConvertTrackerData(Bone("tail", 1), body, r);
    EXPECT_EQ(r.bone, nullptr);
}

// Rate, limits, attention and wrap, each row a head alone (its neck untracked
// parent gives the frame), watched update by update.
TEST_F(BoneTrackerTest, TheHeadTurnsByRateWithinLimitsAttentionAndTheShortWay)
{
    const struct Row {
        const char* what;
        Data data;
        float fromX, fromZ;   // a first target, reached in one long update
        float toX, toZ;       // then this one
        uint32_t step;        // ms per later update
        std::vector<float> yaws;  // degrees after each later update
    } rows[] = {
        // 180 deg/s is 0.18 deg/ms: 18 degrees per 100 ms, stopping at the 90 limit.
        {"rate and limit", Bone("head", 180, 90), 0, 10, 10, -10, 100, {18, 36, 54, 72, 90, 90}},
        // Behind (135 degrees, attention 90): back to 0 at the rate.
        {"attention", Bone("head", 180, 180, 90), 10, 10, -10, -10, 100, {27, 9, 0, 0}},
        {"no rate", Bone("head", 0), 0, 10, 10, 0, 100, {0, 0}},
        // Limit byte 200 = 180 with weight 1: from -170 toward +170 the short
        // way through 180 (5 degrees in 50 ms at 100 deg/s).
        {"wrap", Bone("head", 100, 200), -1.7633f, -10, 1.7633f, -10, 50, {-175, 180, 175, 170, 170}},
        // Weight below 1: no wrap, the long way round.
        {"no wrap", Bone("head", 100, 200, 180, 0.999f), -1.7633f, -10, 1.7633f, -10, 50, {-164.8f, -159.8f}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        BoneTracker* t = Tracker({row.data});
        t->SetTarget(At(row.fromX, row.fromZ));
        // Long enough to reach the first target (45 degrees at 0.18 a
        // millisecond for the attention row).
        manager->Update(std::string(row.what) == "attention" ? 250u : 100000u);
        t->SetTarget(At(row.toX, row.toZ));
        for (float expected : row.yaws) {
            manager->Update(row.step);
            EXPECT_LT(Apart(YawOf(*t, "head"), expected), 0.05f) << YawOf(*t, "head") << " for " << expected;
        }
        // The bone carries the angle: reading it back gives the record's.
        float yaw = 0, pitch = 0;
        Morvane::ReadJointAngles(*t->FindTrackedBone(Name("head")), yaw, pitch);
        EXPECT_NEAR(std::remainder(yaw - t->FindTrackedBone(Name("head"))->yaw, 2 * 3.14159265f), 0.0f, 1e-4f);
        held.clear();
        TearDown();
        scenes.clear();
    }
}

// The neck is not tracked: the head becomes the spine's child and is turned
// after it, in a frame that includes the spine's turn.
TEST_F(BoneTrackerTest, AnUntrackedNeckMakesTheHeadTheSpinesChildTurnedAfterIt)
{
    BoneTracker* t = Tracker({Bone("head", 60000, 180, 180, 0.5f, 0.0f), Bone("spine", 60000, 180, 180, 0.5f, 0.0f),
                              Bone("head", 60000, 30)});
    EXPECT_EQ(std::vector<utlStringId>(t->GetRoots().begin(), t->GetRoots().end()), std::vector<utlStringId>{Name("spine")});
    EXPECT_EQ(t->GetChildren(Name("spine")), std::vector<utlStringId>{Name("head")});
    // The first entry for the head stands.
    EXPECT_FLOAT_EQ(t->FindTrackedBone(Name("head"))->yawFactor, 0.5f);
    EXPECT_EQ(t->FindTrackedBone(Name("head"))->yawLimit, 3.1415927f);

    t->SetTarget(At(10, 0));  // 90 degrees to the right at head height
    manager->Update(100);
    EXPECT_NEAR(YawOf(*t, "spine"), 45.0f, 0.01f);
    EXPECT_NEAR(YawOf(*t, "head"), 22.5f, 0.01f);
}

TEST_F(BoneTrackerTest, AStoppedTrackerTurnsOnceMoreThenLeavesUnlessRetargeted)
{
    BoneTracker* t = Tracker({Bone("head", 180)});
    EXPECT_FALSE(manager->Contains(t));
    t->SetTarget(At(10, 0));
    t->SetTarget(At(10, 0));
    EXPECT_EQ(manager->GetNumTrackers(), 1u);
    t->Stop();
    manager->Update(100);
    EXPECT_NEAR(YawOf(*t, "head"), 18.0f, 0.01f);
    EXPECT_FALSE(manager->Contains(t));
    EXPECT_FALSE(t->IsRegistered());

    t->SetTarget(At(10, 0));
    t->Stop();
    t->SetTarget(At(10, 0));
    manager->Update(100);
    EXPECT_TRUE(manager->Contains(t));

    // Disabled: listed, nothing turns.
    t->SetEnabled(false);
    manager->Update(100);
    manager->Update(100);
    EXPECT_TRUE(manager->Contains(t));
    EXPECT_NEAR(YawOf(*t, "head"), 36.0f, 0.01f);
}

// Leaving the scene drops the owner's trackers and those aimed at what hangs
// on it; a dropped tracker comes back with its next target.
TEST_F(BoneTrackerTest, BodiesLeavingTheSceneDropTheirTrackersWhichRegisterAgainLater)
{
    SceneBody* other = NewScene(Character());
    auto* rider = new gfxBody;
    ASSERT_EQ(scene->GetGfxBody()->Attach(-1, rider, -1, false), 0);
    BoneTracker* own = Tracker({Bone("head", 180)});
    BoneTracker* aimedAtRider = Tracker({Bone("head", 180)}, other);
    BoneTracker* unrelated = Tracker({Bone("head", 180)}, other);
    own->SetTarget(At(10, 0));
    VfxPoint onRider;
    onRider.SetBody(rider, 0);
    aimedAtRider->SetTarget(onRider);
    unrelated->SetTarget(At(0, 10));
    ASSERT_EQ(manager->GetNumTrackers(), 3u);

    manager->OnBodyRemoved(scene);
    EXPECT_FALSE(manager->Contains(own));
    EXPECT_FALSE(manager->Contains(aimedAtRider));
    EXPECT_TRUE(manager->Contains(unrelated));
    EXPECT_FALSE(own->IsRegistered());

    own->SetTarget(At(10, 0));
    EXPECT_TRUE(manager->Contains(own));
    manager->Update(100);
    EXPECT_TRUE(manager->Contains(own));
}

TEST_F(BoneTrackerTest, AReplacedMeshReResolvesTheBonesAndKeepsTheAngles)
{
    BoneTracker* t = Tracker({Bone("head", 180)});
    t->SetTarget(At(10, 0));
    manager->Update(100);
    gfxBody* old = scene->GetGfxBody();
    gfxBody* replacement = Character();
    VfxPoint onOld;
    onOld.SetBody(old, 0);
    BoneTracker* watcher = Tracker({Bone("head", 180)}, NewScene(Character()));
    watcher->SetTarget(onOld);

    manager->OnBodyReplaced(scene, old, replacement);
    EXPECT_EQ(t->FindTrackedBone(Name("head"))->bone, &replacement->GetSkeleton().GetBone(3));
    EXPECT_NEAR(YawOf(*t, "head"), 18.0f, 0.01f);
    EXPECT_EQ(watcher->GetTarget().GetBody(), replacement);
    scene->SetGfxBody(replacement);
    delete old;
    manager->Update(100);
    EXPECT_NEAR(YawOf(*t, "head"), 36.0f, 0.01f);
}

// No time passing and a target on the bone's own frame origin change
// nothing and never make NaN; a connection point on a parentless bone turns
// in that bone's own frame.
TEST_F(BoneTrackerTest, DegenerateFramesLeaveTheAnglesAndStayFinite)
{
    BoneTracker* t = Tracker({Bone("head", 60000)});
    t->SetTarget(At(10, 0));
    manager->Update(100);
    ASSERT_NEAR(YawOf(*t, "head"), 90.0f, 0.01f);
    manager->Update(0);
    EXPECT_NEAR(YawOf(*t, "head"), 90.0f, 0.01f);
    // The head's rest frame sits on the neck's tip: (0, 3, 0).
    t->SetTarget(At(0, 0, 3.0f));
    manager->Update(100);
    EXPECT_NEAR(YawOf(*t, "head"), 90.0f, 0.01f);
    const matQuaternion& q = scene->GetGfxBody()->GetSkeleton().GetBone(3).m_orientation;
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));

}

// A connection point on the parentless root bone: the bone's own frame
// stands in for the missing parent's. The body is turned a quarter to the
// left and moved, so the world's axes would give another answer.
TEST_F(BoneTrackerTest, AConnectionPointOnAParentlessBoneUsesTheBonesOwnFrame)
{
    gfxBody* body = scene->GetGfxBody();
    matTransform& root = body->EditTransform(phySkeletonDirtyAll);
    root.SetYawPitchRoll(90.0f * kDeg, 0.0f, 0.0f);
    root.SetPosition(matVector3(5, 0, 0));
    body->GetSkeleton().UpdateBoneTransforms();
    body->GetConnectionPoints().Create();
    auto* cp = new phyCPDefinitionImpl;
    cp->m_id = 0;
    cp->m_boneIndex = 0;
    cp->m_orientation = matQuaternion::Identity;
    cp->m_position = matVector3(0, 0, 0);
    cp->m_attributes.push_back({"cpName", "HPS_BoneTracker1"});
    body->GetConnectionPoints()->m_points.push_back(phyCPDefinition(cp));
    Data data = Bone("root", 60000);
    data.connectionPoint = Morvane::ConnectionPointUtil::GetCPNameByText("BoneTracker1");
    ASSERT_NE(data.connectionPoint, 0);
    BoneTracker* t = Tracker({data});
    ASSERT_NE(t->FindTrackedBone(Name("root"))->reference, nullptr);
    // The body's own +x: world (5, 0, -10).
    t->SetTarget(At(5, -10, 0.0f));
    manager->Update(100);
    EXPECT_NEAR(YawOf(*t, "root"), 90.0f, 0.01f);
}

TEST(BoneTrackerJoint, LimitingTurnsAtTheRateAndNeverPassesPi)
{
    Morvane::BoneTrackerJoint j;
    j.maxTurnRate = 0.001f;
    float yaw = 0.5f, pitch = 0.0f;
    Morvane::LimitJointAngles(j, 100, yaw, pitch);
    EXPECT_FLOAT_EQ(yaw, 0.1f);
    for (int i = 0; i < 5; ++i) {
        yaw = 0.5f;
        pitch = 0.0f;
        Morvane::LimitJointAngles(j, 100, yaw, pitch);
        j.yaw = yaw;
    }
    EXPECT_FLOAT_EQ(j.yaw, 0.5f);
    // Out of range: both goals 0.
    j.yaw = 0.0f;
    j.yawRange = 0.7853982f;
    j.maxTurnRate = 1.0f;
    yaw = 1.0f;
    pitch = 0.3f;
    Morvane::LimitJointAngles(j, 10, yaw, pitch);
    EXPECT_EQ(yaw, 0.0f);
    EXPECT_EQ(pitch, 0.0f);
    // The short way from 3.0 to -3.0 ends inside -pi..pi.
    j = Morvane::BoneTrackerJoint();
    j.yaw = 3.0f;
    j.maxTurnRate = 1.0f;
    yaw = -3.0f;
    pitch = 0.0f;
    Morvane::LimitJointAngles(j, 10, yaw, pitch);
    EXPECT_NEAR(yaw, -3.0f, 1e-5f);
    // No time: the joint's own angles, also once reached.
    j.yaw = 0.25f;
    yaw = 0.25f;
    Morvane::LimitJointAngles(j, 0, yaw, pitch);
    EXPECT_EQ(yaw, 0.25f);
    EXPECT_EQ(pitch, 0.0f);
}

}  // namespace
