// The bone-tracker event ('BONE') on a skeleton built here: a root at the
// origin and its child "Head" one unit up, identity poses, turned toward
// targets in 50 ms frames. Angles are worked from the target's direction
// from the head: yaw atan2(x, z), pitch -asin(y).
#include "sfx_test_support.h"

#include "client/mv/specialfx/sfxbonetrackerevent.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/util/utlStringTable.h"

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace sfxtest;
using Morvane::SfxBoneTrackerEvent;
using Morvane::SfxBoneTrackerProduct;

// One degree in radians, pi / 180. The product's angles are in radians while the event's limits
// are in degrees, so tests multiply by this to compare and divide by it to read.
constexpr float kDeg = 0.017453292f;

// Gives null when the bytes are refused, so the chunk tests check the pointer before reading any
// field.
std::unique_ptr<SfxBoneTrackerEvent> ReadBone(const std::string& bytes) { return ReadEvent<SfxBoneTrackerEvent>(bytes); }

// Tests build a body with Tracker, place another with Target, and hand both to Track, which fires
// the event and returns its product. Time then moves only through package->Update, called directly
// or by Yaws, so each frame's length is chosen by the test.
class BoneTrackerTest : public SfxTest {
protected:
    // The tracking body: root, and "Head" at (0, 1, 0).
    SceneBody* Tracker()
    {
        SceneBody* body = Body();
        phySkeleton& s = body->GetGfxBody()->GetSkeleton();
        s.SetNumBones(2);
        const char* names[] = {"root", "Head"};
        for (int i = 0; i < 2; ++i) {
            phyBone& b = s.GetBone(i);
            // The second argument is the parent's index: -1 leaves bone 0 without a parent, and 0
            // puts Head under the root.
            b.Init(i, i - 1);
            b.SetName(names[i]);
            const matVector3 at(0.0f, float(i), 0.0f);
            // Default and current position are set alike, so the skeleton starts in its default
            // pose with the head at (0, 1, 0). The expected angles in all tests count from that
            // point.
            b.m_shared->m_defaultPosition = at;
            b.m_position = at;
        }
        // This comes after the loop because the links depend on the parent indexes given to both
        // bones. The transforms are then brought up to date, so the first frame already finds the
        // head one unit up.
        s.RebuildLinks();
        s.MarkChanged();
        s.UpdateBoneTransforms();
        return body;
    }
    SceneBody* Target(const matVector3& at)
    {
        auto* body = new SceneBody;
        body->Acquire();
        body->Acquire();
        body->SetGfxBody(new RootedBody);
        // The position lies on the graphics body's transform. Tests move a target in mid-run
        // through this same call, and the tracker follows it at the next update.
        body->GetGfxBody()->EditTransform(~0u).SetPosition(at);
        bodies.push_back(body);
        return body;
    }
    // The event fired with the tracker as primary target and one target.
    SfxBoneTrackerProduct* Track(SfxBoneTrackerEvent* event, SceneBody* tracker, SceneBody* target)
    {
        // The event must carry marker 0 before the package starts, since OnMarker(0) below is what
        // fires it. The target is added before that marker, so the new product finds it.
        event->SetMarker(0);
        // Head is only the fallback: a test that wants another bone sets boneId before calling
        // Track.
        if (!event->boneId.IsValid())
            event->boneId = utlStringTable::GetGlobal().AddString("Head");
        package = Started({event}, tracker);
        package->AddTarget(target, 0);
        package->OnMarker(0);
        // Null when the event made no product or the first one is of another type; callers assert
        // on it before use.
        return package->GetProducts().empty() ? nullptr
                                               : dynamic_cast<SfxBoneTrackerProduct*>(package->GetProducts()[0]);
    }
    // The head's yaw after each of `frames` 50 ms updates, in degrees.
    std::vector<int> Yaws(SfxBoneTrackerProduct* product, int frames)
    {
        std::vector<int> out;
        for (int i = 0; i < frames; ++i) {
            package->Update(50);
            // Rounding to whole degrees hides float error, so a frame's turn can be compared
            // exactly as an integer.
            out.push_back(int(std::lround(product->GetYaw() / kDeg)));
        }
        return out;
    }
    // Kept in the fixture because Track returns a plain pointer to a product that this package
    // holds. A second Track replaces the package, so looping tests stop the old one and update it
    // once more first.
    utlRefHandle<SfxPackage> package;
};

// Rows leave the rate at its default of 360 degrees a second, which is 18 degrees in a 50 ms
// frame. The last part raises the rate to look at pitch and the bone's orientation without waiting
// for the turn.
TEST_F(BoneTrackerTest, TheHeadTurnsTowardItsTargetAtTheRateWithinItsLimits)
{
    struct Row {
        const char* name;
        matVector3 target;
        float yawPercent;
        uint8_t yawLimit;
        std::vector<int> yaws;  // degrees after each 50 ms frame
    };
    // From the head at (0, 1, 0), a target at (5, 1, 0) lies along (5, 0, 0), so its yaw is
    // atan2(5, 0) = 90 degrees, reached in five steps of 18. At half the yaw the goal is 45, so
    // the third step is only 9; a limit of 30 cuts the second step to 12.
    const Row rows[] = {
        {"straight ahead", {0, 1, 5}, 1.0f, 180, {0, 0, 0}},
        {"to the side at 0.36 degrees a ms", {5, 1, 0}, 1.0f, 180, {18, 36, 54, 72, 90, 90}},
        {"half the yaw", {5, 1, 0}, 0.5f, 180, {18, 36, 45, 45}},
        {"a percent above 1 acts as 1", {5, 1, 0}, 1.5f, 180, {18, 36, 54, 72, 90}},
        {"a negative percent as 0", {5, 1, 0}, -1.0f, 180, {0, 0}},
        {"limited to 30 degrees", {5, 1, 0}, 1.0f, 30, {18, 30, 30}},
        {"a limit of 200 is 180", {-5, 1, 0}, 1.0f, 200, {-18, -36, -54, -72, -90}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto* event = new SfxBoneTrackerEvent;
        event->yawPercent = row.yawPercent;
        event->yawLimit = row.yawLimit;
        // Each row gets a new skeleton, so its yaws start from 0 and not from the turn the row
        // before left on the bone.
        SceneBody* tracker = Tracker();
        SfxBoneTrackerProduct* product = Track(event, tracker, Target(row.target));
        ASSERT_NE(product, nullptr);
        ASSERT_TRUE(product->HasBone());
        EXPECT_EQ(Yaws(product, int(row.yaws.size())), row.yaws);
        // The target is only 90 degrees away, so the yaws alone would look the same with a limit
        // of 200. The limit is therefore read directly.
        if (row.yawLimit == 200)
            EXPECT_FLOAT_EQ(product->GetYawLimit(), 180.0f * kDeg);
        package->Stop(0, false);
        package->Update(16);
    }
    // Upward: the pitch toward (0, 6, 5) is -45 degrees.
    auto* event = new SfxBoneTrackerEvent;
    // At this rate a 50 ms frame allows over 3000 degrees, so one update reaches the goal.
    event->rateLimit = 65535;
    SceneBody* tracker = Tracker();
    // From the head the direction is (0, 5, 5), so y over the length is 0.7071 and the pitch is
    // -asin(0.7071) = -45 degrees.
    SfxBoneTrackerProduct* product = Track(event, tracker, Target({0, 6, 5}));
    ASSERT_NE(product, nullptr);
    // Taken before the update, so the later comparison shows that turning the bone also marks the
    // skeleton as changed.
    const int32_t changes = tracker->GetGfxBody()->GetSkeleton().GetChangeCounter();
    package->Update(50);
    EXPECT_NEAR(product->GetPitch(), -45.0f * kDeg, 1e-4);
    EXPECT_NEAR(product->GetYaw(), 0.0f, 1e-4);
    EXPECT_GT(tracker->GetGfxBody()->GetSkeleton().GetChangeCounter(), changes);
    // The bone's local orientation: the default one followed by the turn.
    D3DXQUATERNION turn;
    // The default orientation here is identity, so the bone's local orientation must equal the
    // turn alone.
    D3DXQuaternionRotationYawPitchRoll(&turn, product->GetYaw(), product->GetPitch(), 0.0f);
    const matQuaternion& local = tracker->GetGfxBody()->GetSkeleton().GetBone(1).m_orientation;
    EXPECT_NEAR(local.x, turn.x, 1e-5);
    EXPECT_NEAR(local.y, turn.y, 1e-5);
    EXPECT_NEAR(local.z, turn.z, 1e-5);
    EXPECT_NEAR(local.w, turn.w, 1e-5);
}

TEST_F(BoneTrackerTest, ATargetOutsideTheConeSendsTheHeadBackAndNoTimeChangesNothing)
{
    auto* event = new SfxBoneTrackerEvent;
    // Unlike yawLimit, which stops the head at an angle while it goes on tracking, this decides
    // whether the target is tracked at all.
    event->yawTrackLimit = 60;
    SceneBody* tracker = Tracker();
    SceneBody* target = Target({5, 1, 5});  // 45 degrees: tracked
    SfxBoneTrackerProduct* product = Track(event, tracker, target);
    ASSERT_NE(product, nullptr);
    // The third step covers only the 9 degrees left, without overshooting.
    EXPECT_EQ(Yaws(product, 3), (std::vector<int>{18, 36, 45}));
    // Now at 90 degrees, beyond the cone: back toward 0 at the rate.
    target->GetGfxBody()->EditTransform(~0u).SetPosition(matVector3(5, 1, 0));
    // From 45 the head goes back by 18 to 27, then to 9, and the last step stops at 0.
    EXPECT_EQ(Yaws(product, 3), (std::vector<int>{27, 9, 0}));
    // A frame of no time changes nothing.
    target->GetGfxBody()->EditTransform(~0u).SetPosition(matVector3(5, 1, 5));
    // A copy, not a reference, because the bone is compared with it after the update. The target
    // is back at 45 degrees by now, so any time passing would have turned the head.
    const matQuaternion before = tracker->GetGfxBody()->GetSkeleton().GetBone(1).m_orientation;
    package->Update(0);
    EXPECT_EQ(tracker->GetGfxBody()->GetSkeleton().GetBone(1).m_orientation, before);
    EXPECT_EQ(product->GetYaw(), 0.0f);
    // A target on the head itself has no direction: the angles stay, no NaN.
    package->Update(50);
    // One frame toward 45 degrees has made this yaw non-zero, so holding the angle can be told
    // from falling back to 0.
    const float yaw = product->GetYaw();
    // The vector from head to target now has zero length, which cannot be normalised.
    target->GetGfxBody()->EditTransform(~0u).SetPosition(matVector3(0, 1, 0));
    package->Update(50);
    EXPECT_EQ(product->GetYaw(), yaw);
    // This reference follows the live bone; the value to compare after the stop is therefore
    // copied from it first.
    const matQuaternion& q = tracker->GetGfxBody()->GetSkeleton().GetBone(1).m_orientation;
    EXPECT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w));
    // Stopped, the bone keeps its last turn.
    const matQuaternion last = q;
    package->Stop(0, false);
    package->Update(50);
    EXPECT_EQ(tracker->GetGfxBody()->GetSkeleton().GetBone(1).m_orientation, last);
}

TEST_F(BoneTrackerTest, MeasuredAnglesMatchTheTargetsDirectionFromTheHead)
{
    // A fixed seed repeats the same points on each run, so a failure can be reproduced.
    std::mt19937 random(4357u);
    std::uniform_real_distribution<float> coordinate(-10.0f, 10.0f);
    auto* event = new SfxBoneTrackerEvent;
    event->rateLimit = 65535;  // far beyond a frame's turn
    SceneBody* tracker = Tracker();
    SceneBody* target = Target({0, 1, 5});
    SfxBoneTrackerProduct* product = Track(event, tracker, target);
    ASSERT_NE(product, nullptr);
    int checked = 0;
    // Rejected points are not counted, so the loop ends only after 200 measured ones.
    while (checked < 200) {
        const matVector3 p(coordinate(random), coordinate(random), coordinate(random));
        const matVector3 v(p.x, p.y - 1.0f, p.z);
        // The length is tested before it divides. A ratio above 0.9 means a pitch beyond about 64
        // degrees, where x and z shrink and small errors move the yaw more.
        const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
        // Away from the poles and from the head.
        if (length < 0.5f || std::fabs(v.y / length) > 0.9f)
            continue;
        target->GetGfxBody()->EditTransform(~0u).SetPosition(p);
        package->Update(50);
        ASSERT_NEAR(product->GetYaw(), std::atan2(v.x, v.z), 1e-4) << p.x << " " << p.y << " " << p.z;
        ASSERT_NEAR(product->GetPitch(), -std::asin(v.y / length), 1e-4) << p.x << " " << p.y << " " << p.z;
        ++checked;
    }
}

// Tail names no bone and root has no parent to turn against. In both cases the product is still
// made and stays alive through its updates.
TEST_F(BoneTrackerTest, AMissingOrRootBoneLivesAndMovesNothing)
{
    for (const char* bone : {"Tail", "root"}) {
        SCOPED_TRACE(bone);
        auto* event = new SfxBoneTrackerEvent;
        event->boneId = utlStringTable::GetGlobal().AddString(bone);
        SceneBody* tracker = Tracker();
        // The target is 90 degrees to the side, where a working tracker would turn the head 18
        // degrees a frame, so an unchanged pose shows that nothing was applied.
        SfxBoneTrackerProduct* product = Track(event, tracker, Target({5, 1, 0}));
        ASSERT_NE(product, nullptr);
        const matQuaternion head = tracker->GetGfxBody()->GetSkeleton().GetBone(1).m_orientation;
        const matQuaternion root = tracker->GetGfxBody()->GetSkeleton().GetBone(0).m_orientation;
        for (int i = 0; i < 3; ++i)
            package->Update(50);
        EXPECT_TRUE(product->IsAlive());
        EXPECT_EQ(tracker->GetGfxBody()->GetSkeleton().GetBone(1).m_orientation, head);
        EXPECT_EQ(tracker->GetGfxBody()->GetSkeleton().GetBone(0).m_orientation, root);
        package->Stop(0, false);
        package->Update(16);
    }
}

TEST_F(BoneTrackerTest, ChunksOfTheOlderOrderKeepTheirDefaults)
{
    // Writes the fields by hand in the order of versions 1 to 4: later versions append the limits,
    // then the rate. Priority has its own switch so that a version 2 chunk can be written without
    // it.
    const auto older = [](uint32_t version, bool withPriority) {
        return Chunks(stoChunkBinary, [&](stoChunkWriter& w) {
            w.BeginChunk(SfxBoneTrackerEvent::kTag, version);
            const uint8_t marker = 3, location = 1, correction = 0, target = 5;
            w.WriteByte(&marker);
            w.WriteString("Head");
            w.WriteByte(&location);
            w.WriteByte(&correction);
            w.WriteByte(&target);
            if (withPriority) {
                const uint32_t priority = 2;
                w.WriteUint32(&priority);
            }
            if (version >= 3) {
                const uint8_t yawLimit = 40, pitchLimit = 20;
                w.WriteByte(&yawLimit);
                w.WriteByte(&pitchLimit);
            }
            if (version >= 4) {
                const uint16_t rate = 90;
                w.WriteUint16(&rate);
            }
            w.EndChunk();
        });
    };
    auto v1 = ReadBone(older(1, false));
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->GetMarker(), 3u);
    EXPECT_STREQ(v1->boneId.GetString(), "Head");
    EXPECT_EQ(v1->location, 1);
    EXPECT_EQ(v1->targetPoint, 5);
    EXPECT_FLOAT_EQ(v1->yawPercent, 1.0f);
    EXPECT_FLOAT_EQ(v1->pitchPercent, 1.0f);
    // A version 1 chunk holds none of these limits, so they keep the event's defaults, as the rate
    // below does.
    for (const uint8_t limit : {v1->yawTrackLimit, v1->pitchTrackLimit, v1->yawLimit, v1->pitchLimit})
        EXPECT_EQ(limit, 180);
    EXPECT_EQ(v1->rateLimit, 360);
    auto v4 = ReadBone(older(4, true));
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->yawLimit, 40);
    EXPECT_EQ(v4->pitchLimit, 20);
    EXPECT_EQ(v4->rateLimit, 90);
    // Even version 4 carries no track limits, so this one stays at its default beside the values
    // that were read.
    EXPECT_EQ(v4->yawTrackLimit, 180);

    // Emptied first because the whole list is compared: exactly one report is expected.
    engineReports.messages.clear();
    EXPECT_EQ(ReadBone(older(2, false)), nullptr);
    EXPECT_EQ(engineReports.messages, std::vector<std::string>{"failed to unserialize priority"});

    // Version 5 as written reads back the same, and a later version reads as 5.
    SfxBoneTrackerEvent made;
    made.boneId = utlStringTable::GetGlobal().AddString("Turret");
    made.yawTrackLimit = 77;
    made.rateLimit = 1234;
    const std::string v5 = Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(made.Serialize(w), 0); });
    auto back = ReadBone(v5);
    ASSERT_TRUE(back);
    EXPECT_STREQ(back->boneId.GetString(), "Turret");
    EXPECT_EQ(back->yawTrackLimit, 77);
    EXPECT_EQ(back->rateLimit, 1234);
    std::string v7 = v5;
    // Two empty chunks that differ only in version show which bytes hold it, so the test need not
    // know the header's layout.
    const std::string five = Chunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(SfxBoneTrackerEvent::kTag, 5);
        w.EndChunk();
    });
    const std::string seven = Chunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(SfxBoneTrackerEvent::kTag, 7);
        w.EndChunk();
    });
    // The headers differ only in the version word.
    ASSERT_EQ(five.size(), seven.size());
    // Only the differing bytes are copied into the version 5 data. The fields stay as they were,
    // under a header that says 7.
    for (size_t i = 0; i < five.size(); ++i)
        if (five[i] != seven[i])
            v7[i] = seven[i];
    auto later = ReadBone(v7);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->yawTrackLimit, 77);

    engineReports.messages.clear();
    const std::string zero = Chunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(SfxBoneTrackerEvent::kTag, 0);
        w.EndChunk();
    });
    EXPECT_EQ(ReadBone(zero), nullptr);
    EXPECT_EQ(engineReports.messages,
              std::vector<std::string>{"Failure unserializing SfxBoneTrackerEvent. Unknown version '0'"});
}

// The six rates include both sides of the sign change: 32767 stays positive, 32768 becomes -32768
// and 65535 becomes -1 as a signed word.
TEST_F(BoneTrackerTest, EveryRateReadsBackInBothForms)
{
    // The rate is a 16-bit word read signed: rates past 32767 are stored as
    // negative words and come back whole.
    for (const int mode : {int(stoChunkBinary), int(stoChunkText)})
        for (const uint16_t rate : {uint16_t(0), uint16_t(360), uint16_t(32767), uint16_t(32768), uint16_t(61680),
                                    uint16_t(65535)}) {
            SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(rate));
            SfxBoneTrackerEvent made;
            made.boneId = utlStringTable::GetGlobal().AddString("Head");
            made.rateLimit = rate;
            const std::string once = Chunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(made.Serialize(w), 0); });
            auto back = ReadBone(once);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->rateLimit, rate);
            // Writing the event that was read must give the same bytes, which also covers the
            // fields not compared one by one.
            EXPECT_EQ(Chunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(back->Serialize(w), 0); }), once);
        }
}

}  // namespace
