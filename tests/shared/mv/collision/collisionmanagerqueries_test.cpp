// The collision manager's questions: sphere drops, segments, traces, sight,
// contact sweeps, and the same answers from the partitions as from every
// stored body.
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/game/fake_body.h"
#include "shared/mv/spatial/spatialobjectentity.h"

#include "lumarc/physics/phyIntersectTest.h"
#include "ostrel2/math/matTransform.h"

#include "lumarc/physics/phyBoundingVolume.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Morvane;

namespace {

using BodyPtr = std::unique_ptr<mvtest::FakeBody>;

phyBoundingVolume* Sphere(float r)
{
    auto* v = new phyBVSphere;
    v->Set(matVector3(0, 0, 0), r);
    return v;
}

phyBoundingVolume* Box(float x, float y, float z)
{
    auto* v = new phyBVBox;
    v->Set(matVector3(0, 0, 0), matVector3(x, y, z));
    return v;
}

BodyPtr Body(std::uint64_t id, CollisionRole role, const matVector3& at, phyBoundingVolume* volume)
{
    auto b = std::make_unique<mvtest::FakeBody>(id);
    b->GiveVolume(volume, matVector3(0, 0, 0));
    b->SetPosition(at);
    b->SetCollisionRole(role);
    return b;
}

// Bodies first, then the manager: stored bodies outlive it.
struct Scene {
    std::vector<BodyPtr> bodies;
    std::unique_ptr<CollisionManager> manager = std::make_unique<CollisionManager>();

    mvtest::FakeBody* Add(CollisionRole role, const matVector3& at, phyBoundingVolume* volume)
    {
        bodies.push_back(Body(bodies.size() + 1, role, at, volume));
        EXPECT_TRUE(manager->AddBody(bodies.back().get()));
        return bodies.back().get();
    }
    ~Scene() { manager.reset(); }
};

void ExpectNear(const matVector3& a, const matVector3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-4f);
    EXPECT_NEAR(a.y, b.y, 1e-4f);
    EXPECT_NEAR(a.z, b.z, 1e-4f);
}

}  // namespace

TEST(CollisionManagerQueries, DropSphereOnBodiesCodes)
{
    // Drops from y 3 above P = (0, 0, 0) with radius 0.5: the sphere steps
    // down by 0.25 from 2.75. A box top at 0.4 is first touched at y 0.75
    // (bottom 0.25), so the landing is the step above, 1.0. A box reaching up
    // to 3 is touched at once: 4 with P.y + h.
    struct Case {
        const char* name;
        float boxY;  // centre of a 4 x 1 x 4 box; NaN for no body
        float radius;
        int code;
        float landing;  // 99: untouched
    };
    const Case cases[] = {
        {"lands on a box", -0.1f, 0.5f, 1, 1.0f},
        {"touching at the start", 2.5f, 0.5f, 4, 3.0f},
        {"nothing stored", NAN, 0.5f, 0, 99.0f},
        {"a candidate below the reach", -2.0f, 0.5f, 0, 0.0f},
        {"radius 0", -0.1f, 0.0f, 0, 99.0f},
        {"negative radius", -0.1f, -1.0f, 0, 99.0f},
        {"NaN radius", -0.1f, NAN, 0, 99.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        if (!std::isnan(c.boxY))
            s.Add(kRoleBlocking, matVector3(0, c.boxY, 0), Box(2, 0.5f, 2));
        float landing = 99.0f;
        EXPECT_EQ(s.manager->DropSphereOnBodies(matVector3(0, 0, 0), landing, c.radius, 3.0f), c.code);
        EXPECT_FLOAT_EQ(landing, c.landing);
    }
}

TEST(CollisionManagerQueries, DropSphereSkipsNoBlockMobileAndTriggerBodies)
{
    for (CollisionRole role : {kRoleMobile, kRoleTrigger, kRoleTriggerNoBlock}) {
        SCOPED_TRACE(role);
        Scene s;
        s.Add(role, matVector3(0, -0.1f, 0), Box(2, 0.5f, 2));
        float landing = 99.0f;
        EXPECT_EQ(s.manager->DropSphereOnBodies(matVector3(0, 0, 0), landing, 0.5f, 3.0f), 0);
    }
    Scene s;
    s.Add(kRoleStatic, matVector3(0, -0.1f, 0), Box(2, 0.5f, 2))->SetNoBlockCollision(true);
    float landing = 99.0f;
    EXPECT_EQ(s.manager->DropSphereOnBodies(matVector3(0, 0, 0), landing, 0.5f, 3.0f), 0);
    EXPECT_FLOAT_EQ(landing, 0.0f);
}

// A 10 x 10 square in the plane y = -z, facing (0, 1, 1) / sqrt 2: tilted
// 45 degrees about the x axis.
static phyBoundingVolume* Slope()
{
    // Two triangles, their corners in turn (the world copy is walked in triples).
    const float corners[6][3] = {{-5, 5, -5}, {-5, -5, 5}, {5, 5, -5}, {5, 5, -5}, {-5, -5, 5}, {5, -5, 5}};
    const std::uint16_t triangles[6] = {0, 1, 2, 3, 4, 5};
    auto* v = new phyBVSurface;
    v->SetGeometry(6, 6, corners, sizeof corners[0], triangles);
    matTransform placed;
    v->TransformVertices(placed);
    return v;
}

TEST(CollisionManagerQueries, TraceSegmentGivesTheNormalOfAMeshHit)
{
    constexpr float r = 0.70710678f;
    const matVector3 untouched(7, 7, 7);
    const struct Case {
        const char* what;
        float sphereY;  // a sphere of radius 1 at (1, sphereY, 2); NaN for none
        matVector3 hit;
        bool meshNormal;
    } cases[] = {
        {"the slope alone", NAN, {1, -2, 2}, true},
        {"a sphere below the slope", -6.0f, {1, -2, 2}, true},
        {"a sphere above it, hit first", 4.0f, {1, 5, 2}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scene s;
        s.Add(kRoleStatic, matVector3(0, 0, 0), Slope());
        if (!std::isnan(c.sphereY))
            s.Add(kRoleBlocking, matVector3(1, c.sphereY, 2), Sphere(1));
        matVector3 hit, normal = untouched;
        ASSERT_TRUE(s.manager->TraceSegment(matVector3(1, 10, 2), matVector3(1, -90, 2), hit, &normal));
        ExpectNear(hit, c.hit);
        ExpectNear(normal, c.meshNormal ? matVector3(0, r, r) : untouched);
    }
    // From below, the slope's back is not hit; a miss writes nothing.
    Scene s;
    s.Add(kRoleStatic, matVector3(0, 0, 0), Slope());
    matVector3 hit = untouched, normal = untouched;
    EXPECT_FALSE(s.manager->TraceSegment(matVector3(1, -10, 2), matVector3(1, 10, 2), hit, &normal));
    EXPECT_FALSE(s.manager->TraceSegment(matVector3(8, 10, 2), matVector3(8, -90, 2), hit, &normal));
    ExpectNear(hit, untouched);
    ExpectNear(normal, untouched);
}

TEST(CollisionManagerQueries, TraceSegmentAnswersTheNearerHitInEitherOrder)
{
    for (bool nearFirst : {true, false}) {
        SCOPED_TRACE(nearFirst);
        Scene s;
        const matVector3 nearAt(5, 0, 0), farAt(10, 0, 0);
        s.Add(kRoleBlocking, nearFirst ? nearAt : farAt, Sphere(1));
        s.Add(kRoleStatic, nearFirst ? farAt : nearAt, Sphere(1));
        matVector3 hit(7, 7, 7);
        ASSERT_TRUE(s.manager->TraceSegment(matVector3(0, 0, 0), matVector3(20, 0, 0), hit));
        ExpectNear(hit, matVector3(4, 0, 0));
        ASSERT_TRUE(s.manager->TraceSegment(matVector3(20, 0, 0), matVector3(0, 0, 0), hit));
        ExpectNear(hit, matVector3(11, 0, 0));
        // A miss and a zero-length segment leave the hit alone.
        hit = matVector3(7, 7, 7);
        EXPECT_FALSE(s.manager->TraceSegment(matVector3(0, 5, 0), matVector3(20, 5, 0), hit));
        EXPECT_FALSE(s.manager->TraceSegment(matVector3(5, 0, 0), matVector3(5, 0, 0), hit));
        ExpectNear(hit, matVector3(7, 7, 7));
        EXPECT_TRUE(s.manager->IsSegmentClear(matVector3(5, 0, 0), matVector3(5, 0, 0), nullptr, nullptr, nullptr));
    }
}

TEST(CollisionManagerQueries, IsSegmentClearSkipsIgnoredTriggerAndMobileBodies)
{
    Scene s;
    mvtest::FakeBody* blocker = s.Add(kRoleBlocking, matVector3(5, 0, 0), Sphere(1));
    mvtest::FakeBody* wall = s.Add(kRoleStatic, matVector3(10, 0, 0), Sphere(1));
    s.Add(kRoleMobile, matVector3(5, 3, 0), Sphere(1));
    s.Add(kRoleTriggerNoBlock, matVector3(5, 6, 0), Sphere(1));
    CollisionManager& m = *s.manager;
    const matVector3 a(0, 0, 0), b(20, 0, 0);
    EXPECT_FALSE(m.IsSegmentClear(a, b, nullptr, nullptr, nullptr));
    EXPECT_FALSE(m.IsSegmentClear(a, b, blocker, nullptr, nullptr));
    EXPECT_TRUE(m.IsSegmentClear(a, b, blocker, wall, nullptr));
    EXPECT_TRUE(m.IsSegmentClear(a, b, wall, blocker, nullptr));
    EXPECT_TRUE(m.IsSegmentClear(matVector3(0, 3, 0), matVector3(20, 3, 0), nullptr, nullptr, nullptr));
    EXPECT_TRUE(m.IsSegmentClear(matVector3(0, 6, 0), matVector3(20, 6, 0), nullptr, nullptr, nullptr));
    // A given candidate list replaces the partition query.
    const std::vector<iSpatialObject*> none;
    EXPECT_TRUE(m.IsSegmentClear(a, b, nullptr, nullptr, &none));
}

TEST(CollisionManagerQueries, InLineOfSightTriesTheFourSegments)
{
    // Spheres of radius 0.5 see from 0.25 (middle) and 0.5 (top) above their
    // positions. A box over x 4.5 .. 5.5 with its top at 0.45 blocks the three
    // segments that pass below 0.45 there (middle to middle at 0.25, the two
    // slanted ones at 0.3875 at the box's far side); top to top at 0.5 passes.
    // A top at 0.55 blocks all four.
    for (float top : {0.45f, 0.55f}) {
        SCOPED_TRACE(top);
        Scene s;
        mvtest::FakeBody* a = s.Add(kRoleMobile, matVector3(0, 0, 0), Sphere(0.5f));
        mvtest::FakeBody* b = s.Add(kRoleMobile, matVector3(10, 0, 0), Sphere(0.5f));
        s.Add(kRoleStatic, matVector3(5, top - 1.0f, 0), Box(0.5f, 1.0f, 2.0f));
        EXPECT_EQ(s.manager->InLineOfSight(a, b, nullptr), top < 0.5f);
        EXPECT_EQ(s.manager->InLineOfSight(b, a, nullptr), top < 0.5f);
    }
}

TEST(CollisionManagerQueries, UpdateContactsVisitsIntermediatePoints)
{
    // A sphere of radius 1.5 moved by 4: n = trunc(4 x 1.3 / 2) + 1 = 3, so
    // it is placed at 4/3 and 8/3 and then back at the end. A move of 100
    // caps n at 20: 19 points. A teleport visits none. The trigger box is
    // near every point (its bounding radius reaches) but above the sphere.
    struct Case {
        const char* name;
        float move;
        bool teleported;
        std::size_t intermediate;
    };
    const Case cases[] = {{"a move of 4", 4, false, 2}, {"a long move", 100, false, 19}, {"a teleport", 4, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scene s;
        const float half = c.move * 0.6f;
        mvtest::FakeBody* trigger =
            s.Add(kRoleTrigger, matVector3(c.move * 0.5f, 2.6f, 0), Box(half, 1.0f, 1.0f));
        mvtest::FakeBody* mover = s.Add(kRoleMobile, matVector3(c.move, 0, 0), Sphere(1.5f));
        mover->known = {trigger};
        mover->placements.clear();
        s.manager->UpdateContacts(mover, matVector3(0, 0, 0), c.teleported);
        ASSERT_EQ(mover->placements.size(), c.intermediate + 1);
        for (std::size_t k = 0; k < c.intermediate; ++k)
            ExpectNear(mover->placements[k], matVector3(c.move * float(k + 1) / float(c.intermediate + 1), 0, 0));
        ExpectNear(mover->placements.back(), matVector3(c.move, 0, 0));
        EXPECT_TRUE(mover->GetContacts().empty());
        EXPECT_TRUE(trigger->notices.empty());
    }
}

TEST(CollisionManagerQueries, UpdateContactsEntersAndLeavesInQueueOrder)
{
    // A trigger crossed on the way is entered at 4/3 and left at the end; a
    // trigger touched at the end is entered; a stale contact whose body is
    // not found is dropped without a notice. Radius 1.4: n = 3.
    Scene s;
    mvtest::FakeBody* crossed = s.Add(kRoleTrigger, matVector3(1.5f, 0, 0), Sphere(0.4f));
    mvtest::FakeBody* reached = s.Add(kRoleTrigger, matVector3(5, 0, 0), Sphere(0.5f));
    mvtest::FakeBody* mover = s.Add(kRoleMobile, matVector3(4, 0, 0), Sphere(1.4f));
    mover->known = {crossed, reached};
    mover->GetContacts() = {999};
    s.manager->UpdateContacts(mover, matVector3(0, 0, 0), false);
    const std::uint64_t self = mover->GetEntityId();
    EXPECT_EQ(crossed->notices, (std::vector<std::pair<uint64_t, bool>>{{self, true}, {self, false}}));
    EXPECT_EQ(reached->notices, (std::vector<std::pair<uint64_t, bool>>{{self, true}}));
    EXPECT_EQ(mover->GetContacts(), std::vector<std::uint64_t>{reached->GetEntityId()});
    // Moving away again leaves the reached trigger.
    mover->SetPosition(matVector3(0, 0, 30));
    s.manager->UpdateContacts(mover, matVector3(4, 0, 0), true);
    EXPECT_EQ(reached->notices.back(), (std::pair<uint64_t, bool>{self, false}));
    EXPECT_TRUE(mover->GetContacts().empty());
}

namespace {

// A body whose collision skeleton never quite lands where it is put.
class DriftingBody : public mvtest::FakeBody {
public:
    using FakeBody::FakeBody;
    void PlaceCollisionAt(const matVector3& p) override { SetPosition(p + matVector3(0, 0.01f, 0)); }
};

}  // namespace

TEST(CollisionManagerQueries, UpdateContactsEndsWhenTheBodyDoesNotReturn)
{
    auto trigger = Body(1, kRoleTrigger, matVector3(1.5f, 0, 0), Sphere(0.4f));
    auto mover = std::make_unique<DriftingBody>(2);
    mover->GiveVolume(Sphere(1.4f), matVector3(0, 0, 0));
    mover->SetPosition(matVector3(4, 0, 0));
    mover->SetCollisionRole(kRoleMobile);
    mover->known = {trigger.get()};
    {
        CollisionManager m;
        ASSERT_TRUE(m.AddBody(trigger.get()));
        ASSERT_TRUE(m.AddBody(mover.get()));
        m.UpdateContacts(mover.get(), matVector3(0, 0, 0), false);
        // The enter was recorded, but no notice went out.
        EXPECT_EQ(mover->GetContacts(), std::vector<std::uint64_t>{1});
        EXPECT_TRUE(trigger->notices.empty());
    }
}

TEST(CollisionManagerQueries, SubjectsAndCandidatesByRole)
{
    // Each role as the subject overlapping a body of each role.
    struct Case {
        CollisionRole subject;
        CollisionRole candidate;
        bool volumeHit;  // TestVolumeAgainstBodies
        bool blocked;    // IsBodyBlocked
        bool triggerHit; // TestVolumeAgainstTriggers
    };
    const Case cases[] = {
        {kRoleMobile, kRoleMobile, false, false, false},    {kRoleMobile, kRoleBlocking, true, true, false},
        {kRoleMobile, kRoleStatic, true, true, false},      {kRoleMobile, kRoleTrigger, false, false, true},
        {kRoleBlocking, kRoleMobile, true, true, false},    {kRoleBlocking, kRoleBlocking, true, true, false},
        // The trigger test does not skip the subject: a TriggerNoBlock body meets itself.
        {kRoleTriggerNoBlock, kRoleStatic, true, true, true}, {kRoleMobile, kRoleTriggerNoBlock, false, false, true},
        {kRoleStatic, kRoleBlocking, false, false, false},  {kRoleTrigger, kRoleBlocking, false, false, false},
        {kRoleNone, kRoleBlocking, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.subject << " against " << c.candidate);
        Scene s;
        mvtest::FakeBody* other = s.Add(c.candidate, matVector3(1, 0, 0), Sphere(1));
        mvtest::FakeBody* subject = s.Add(c.subject, matVector3(0, 0, 0), Sphere(1));
        phyBVSphere probe;
        probe.Set(matVector3(0, 0, 0), 1.0f);
        EXPECT_EQ(s.manager->TestVolumeAgainstBodies(subject, probe, matVector3(0, 0, 0)), c.volumeHit);
        EXPECT_EQ(s.manager->IsBodyBlocked(subject), c.blocked);
        EXPECT_EQ(s.manager->TestVolumeAgainstTriggers(subject, probe, matVector3(0, 0, 0)), c.triggerHit);
        // A no-block candidate blocks nothing but still overlaps a volume.
        other->SetNoBlockCollision(true);
        EXPECT_FALSE(s.manager->IsBodyBlocked(subject));
    }
}

TEST(CollisionManagerQueries, SkeletonTestWalksChildBones)
{
    // A root sphere with a child box 3 to the side: the child meets a body
    // that the root does not reach.
    mvtest::FakeBody a(1), b(2);
    a.skeleton.SetNumBones(2);
    a.skeleton.GetBone(0).SetBoundingVolume(Sphere(0.5f));
    a.skeleton.GetBone(1).m_parent = 0;
    a.skeleton.GetBone(1).m_position = matVector3(3, 0, 0);
    a.skeleton.GetBone(1).SetBoundingVolume(Box(0.5f, 0.5f, 0.5f));
    a.skeleton.RebuildLinks();
    a.skeleton.UpdateBoundingRadii();
    a.SetPosition(matVector3(0, 0, 0));
    b.GiveVolume(Sphere(0.5f), matVector3(0, 0, 0));
    for (float x : {3.8f, 1.5f}) {
        SCOPED_TRACE(x);
        b.SetPosition(matVector3(x, 0, 0));
        CollisionResult r;
        EXPECT_EQ(CollisionManager::TestSkeletonAgainstSkeleton(a.skeleton, b.skeleton, r), x > 3.0f);
        CollisionResult back;
        EXPECT_EQ(CollisionManager::TestSkeletonAgainstSkeleton(b.skeleton, a.skeleton, back), x > 3.0f);
        if (x > 3.0f) {
            // b's childless bone missed a's root, so the walk went on from b's side.
            EXPECT_EQ(r.boneA, &b.skeleton.GetBone(0));
            EXPECT_EQ(r.boneB, &a.skeleton.GetBone(1));
        }
    }
}

namespace {

// The same questions asked of every stored body, without the partitions.
struct BruteForce {
    std::vector<mvtest::FakeBody*> bodies;

    static bool Subject(const EntityBodyBase* b)
    {
        const CollisionRole r = b->GetCollisionRole();
        return r != kRoleNone && r != kRoleStatic && r != kRoleTrigger;
    }
    static bool Blocks(const EntityBodyBase* b)
    {
        return b->GetCollisionRole() == kRoleBlocking || b->GetCollisionRole() == kRoleStatic;
    }
    bool Overlaps(mvtest::FakeBody* subject, const phyBoundingVolume& v, const matVector3& at)
    {
        for (mvtest::FakeBody* o : bodies) {
            if (o == subject || !(Blocks(o) || (o->GetCollisionRole() == kRoleMobile &&
                                                subject->GetCollisionRole() != kRoleMobile)))
                continue;
            matTransform t;
            t.SetPosition(at);
            CollisionResult r;
            if (CollisionManager::TestVolumeAgainstSkeleton(v, t, o->skeleton, r))
                return true;
        }
        return false;
    }
    bool Blocked(mvtest::FakeBody* subject)
    {
        for (mvtest::FakeBody* o : bodies) {
            if (o == subject || o->TestFlags(EntityBodyBase::FLAG_NO_BLOCK_COLLISION) ||
                !(Blocks(o) || (o->GetCollisionRole() == kRoleMobile && subject->GetCollisionRole() != kRoleMobile)))
                continue;
            CollisionResult r;
            if (CollisionManager::TestSkeletonAgainstSkeleton(subject->skeleton, o->skeleton, r))
                return true;
        }
        return false;
    }
    bool Clear(const matVector3& a, const matVector3& b)
    {
        const matVector3 d = b - a;
        const float length = d.Magnitude();
        for (mvtest::FakeBody* o : bodies) {
            if (!Blocks(o) || o->TestFlags(EntityBodyBase::FLAG_IN_PARTITION))
                continue;
            matVector3 hit;
            CollisionResult r;
            if (CollisionManager::TestRayAgainstSkeleton(a, d * (1.0f / length), length, o->skeleton, hit, r))
                return false;
        }
        return true;
    }
    bool Trace(const matVector3& a, const matVector3& b, matVector3& best)
    {
        const matVector3 d = b - a;
        const float length = d.Magnitude();
        bool any = false;
        for (mvtest::FakeBody* o : bodies) {
            if (!Blocks(o))
                continue;
            matVector3 hit;
            CollisionResult r;
            if (!CollisionManager::TestRayAgainstSkeleton(a, d * (1.0f / length), length, o->skeleton, hit, r))
                continue;
            if (!any || (hit - a).MagnitudeSquared() < (best - a).MagnitudeSquared())
                best = hit;
            any = true;
        }
        return any;
    }
    int Drop(const matVector3& p, float& landing, float radius, float height)
    {
        phyBVSphere sphere;
        sphere.Set(matVector3(0, 0, 0), radius);
        const float step = 0.5f * radius;
        float y = p.y + height;
        for (int pass = 0;; ++pass) {
            y = std::max(y - step, p.y);
            matTransform t;
            t.SetPosition(matVector3(p.x, y, p.z));
            for (mvtest::FakeBody* o : bodies) {
                if (!Blocks(o) || o->TestFlags(EntityBodyBase::FLAG_NO_BLOCK_COLLISION))
                    continue;
                for (int i = 0; i < o->skeleton.GetNumBones(); ++i) {
                    phyBone& bone = o->skeleton.GetBone(i);
                    if (bone.m_radius <= 0.0f || !bone.GetBoundingVolume())
                        continue;
                    if (phyIntersectTest::IntersectSphereBounded(sphere, t, *bone.GetBoundingVolume(), bone.m_world)) {
                        landing = std::min(y + step, p.y + height);
                        return pass == 0 ? 4 : 1;
                    }
                }
            }
            if (!(y > p.y))
                break;
        }
        landing = p.y;
        return 0;
    }
};

}  // namespace

TEST(CollisionManagerQueries, PartitionsAnswerAsEveryStoredBody)
{
    std::mt19937 rng(20261216);
    std::uniform_real_distribution<float> coord(-120.0f, 120.0f), size(0.3f, 6.0f), unit(0.0f, 1.0f);
    const CollisionRole roles[] = {kRoleMobile, kRoleBlocking, kRoleStatic, kRoleTrigger, kRoleTriggerNoBlock};
    for (int scene = 0; scene < 4; ++scene) {
        SCOPED_TRACE(scene);
        const int count = scene == 3 ? 2000 : 150 + 300 * scene;
        std::vector<BodyPtr> owned;
        BruteForce brute;
        {
            CollisionManager m;
            for (int i = 0; i < count; ++i) {
                auto b = std::make_unique<mvtest::FakeBody>(std::uint64_t(i + 1));
                const int kind = int(unit(rng) * 4.0f);
                phyBoundingVolume* v;
                if (kind == 0) {
                    v = Sphere(size(rng));
                } else if (kind == 1) {
                    v = Box(size(rng), size(rng), size(rng));
                } else {
                    auto* c = new phyBVCapsule;
                    const float h = size(rng);
                    c->Set(matVector3(0, -h, 0), matVector3(unit(rng), h, 0), size(rng) * 0.5f);
                    v = c;
                }
                b->skeleton.SetNumBones(kind == 3 ? 3 : 1);
                b->skeleton.GetBone(0).SetBoundingVolume(v);
                if (kind == 3) {
                    // A root with two children: one a box beside it, one carrying nothing.
                    b->skeleton.GetBone(1).m_parent = 0;
                    b->skeleton.GetBone(1).m_position = matVector3(size(rng), 0, 0);
                    b->skeleton.GetBone(1).SetBoundingVolume(Box(1, 1, 1));
                    b->skeleton.GetBone(2).m_parent = 1;
                    b->skeleton.GetBone(2).m_position = matVector3(0, 2, 0);
                    b->skeleton.RebuildLinks();
                }
                b->skeleton.UpdateBoundingRadii();
                b->SetPosition(matVector3(coord(rng), coord(rng) * 0.05f, coord(rng)));
                b->SetCollisionRole(roles[int(unit(rng) * 5.0f) % 5]);
                if (unit(rng) < 0.1f)
                    b->SetNoBlockCollision(true);
                m.AddBody(b.get());
                brute.bodies.push_back(b.get());
                owned.push_back(std::move(b));
            }
            int hits = 0;
            for (int q = 0; q < 200; ++q) {
                mvtest::FakeBody* subject = owned[std::size_t(unit(rng) * float(count)) % owned.size()].get();
                // Within the subject's box, which is all the partitions are asked about.
                phyBVSphere probe;
                probe.Set(matVector3(0, 0, 0), subject->skeleton.GetBoundingRadius() * unit(rng));
                const matVector3 at = subject->GetPosition();
                const bool overlap = m.TestVolumeAgainstBodies(subject, probe, at);
                EXPECT_EQ(overlap, BruteForce::Subject(subject) && brute.Overlaps(subject, probe, at));
                EXPECT_EQ(m.IsBodyBlocked(subject), BruteForce::Subject(subject) && brute.Blocked(subject));

                const matVector3 a(coord(rng), coord(rng) * 0.05f, coord(rng));
                const matVector3 b = a + matVector3(coord(rng) * 0.2f, unit(rng), coord(rng) * 0.2f);
                const bool clear = m.IsSegmentClear(a, b, nullptr, nullptr, nullptr);
                EXPECT_EQ(clear, brute.Clear(a, b));
                matVector3 hit(0, 0, 0), bruteHit(0, 0, 0);
                const bool traced = m.TraceSegment(a, b, hit);
                ASSERT_EQ(traced, brute.Trace(a, b, bruteHit));
                if (traced)
                    ExpectNear(hit, bruteHit);

                const matVector3 p(coord(rng), coord(rng) * 0.05f, coord(rng));
                float landing = -1, bruteLanding = -1;
                const float radius = size(rng) * 0.5f;
                const int code = m.DropSphereOnBodies(p, landing, radius, 8.0f);
                const int bruteCode = brute.Drop(p, bruteLanding, radius, 8.0f);
                EXPECT_EQ(code, bruteCode);
                if (code != 0) {
                    EXPECT_FLOAT_EQ(landing, bruteLanding);
                }
                hits += int(overlap) + int(!clear) + int(code != 0);
            }
            // The scenes are dense enough for the comparison to mean something.
            EXPECT_GT(hits, 20);
        }
    }
}
