// Ground probes of the walkable-surface manager: dropping onto surfaces, the
// floor from two rays and the ground hook, the sphere drop, the step test.
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/fake_body.h"
#include "shared/mv/spatial/spatialobjectbvws.h"
#include "shared/mv/util/log_capture.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <vector>

using namespace Morvane;

namespace {

// One flat 4 x 4 surface (x, z from the bone's place) per bone, at the given places.
class Floors : public mvtest::FakeBody {
public:
    // The bones are roots (parent -1), so places[i] is where bone i's square starts: a place of
    // (1.1, 2, 1.1) gives a surface at height 2 over x and z 1.1 to 5.1.
    Floors(std::uint64_t id, const std::vector<matVector3>& places) : FakeBody(id)
    {
        static const float square[] = {0, 0, 0, 4, 0, 0, 0, 0, 4, 4, 0, 4};
        static const std::uint16_t indices[] = {0, 1, 2, 1, 3, 2};
        skeleton.SetNumBones(int(places.size()));
        for (size_t i = 0; i < places.size(); ++i) {
            phyBone& bone = skeleton.GetBone(int(i));
            bone.Init(int(i), -1);
            bone.m_position = places[i];
            auto* v = new phyBVWalkableSurface;
            v->SetGeometry(4, 6, square, 12, indices);
            bone.SetBoundingVolume(v);
            GetBoneProperties()[std::int32_t(i)] = {{"WSName", "floor" + std::to_string(i)}};
        }
        // Has to follow the loop, since the radii depend on the volumes given to the bones there.
        skeleton.UpdateBoundingRadii();
        skeleton.Invalidate(phySkeletonDirtyAll);
    }
};

// A manager with a flat ground and a switch for refinement.
class Grounded : public WalkableSurfaceManager {
public:
    bool hasGround = false;
    float ground = 0.0f;
    // Writes p.y only when there is a ground; otherwise p stays as the caller passed it, so the
    // manager falls back on its surfaces alone.
    bool GetGroundHeight(matVector3& p) override
    {
        if (hasGround)
            p.y = ground;
        return hasGround;
    }
    void SetRefine(bool on) { m_refineContact = on; }
};

class ProbeTest : public LogTest {
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        SetCollisionModelCache(&cache);
    }
    // The manager goes first, while the bodies it was given and the installed cache still exist;
    // the bodies themselves live until the fixture is destroyed.
    void TearDown() override
    {
        manager.reset();
        ClearCollisionModelCache(&cache);
        LogTest::TearDown();
    }
    // Expects 1 per body, also for a body with several surfaces. A failed ASSERT here leaves only
    // this helper, and the calling test runs on.
    void Add(std::uint64_t id, const std::vector<matVector3>& places)
    {
        // The manager is handed a raw pointer; holding each body by unique_ptr keeps that address
        // valid when the vector grows.
        bodies.push_back(std::make_unique<Floors>(id, places));
        ASSERT_EQ(manager->AddWalkableSurfaces(bodies.back().get()), 1);
    }
    int Logged(const std::string& text)
    {
        int n = 0;
        for (const LogRecord& r : events.Records())
            n += text == r.message ? 1 : 0;
        return n;
    }
    CollisionModelCache cache;
    std::vector<std::unique_ptr<Floors>> bodies;
    std::unique_ptr<Grounded> manager = std::make_unique<Grounded>();
};

}  // namespace

TEST_F(ProbeTest, DropToWalkableSurface)
{
    matVector3 p(1, 20, 1);
    // Starts non-zero so that the checks below can tell that a miss clears the normal while
    // leaving p.y alone.
    matVector3 n(9, 9, 9);
    EXPECT_FALSE(manager->DropToWalkableSurface(p, 5, 30, &n));
    EXPECT_EQ(p.y, 20.0f);
    EXPECT_EQ(n.x, 0.0f);
    EXPECT_EQ(n.y, 0.0f);
    // Both surfaces lie between 20 + 5 and 20 - 30, and the drop must stop at the upper one, the
    // first met from above.
    Add(1, {matVector3(0, 3, 0), matVector3(0, 8, 0)});
    ASSERT_TRUE(manager->DropToWalkableSurface(p, 5, 30, &n));
    EXPECT_FLOAT_EQ(p.y, 8.0f);
    // The first triangle's edges (4, 0, 0) and (0, 0, 4) have the cross product (0, -16, 0), so
    // the winding makes it point down.
    EXPECT_FLOAT_EQ(n.y, -16.0f);  // the hit triangle's normal, not normalised
    p.y = 7;  // only the lower one below now, the upper within reach up
    // The reach up ends at 7 + 0.5 = 7.5, short of the surface at 8, so the drop lands on the one
    // at 3.
    ASSERT_TRUE(manager->DropToWalkableSurface(p, 0.5f, 30, nullptr));
    EXPECT_FLOAT_EQ(p.y, 3.0f);
}

TEST_F(ProbeTest, FindFloorHeight)
{
    // Starting 0.1 beyond x and z: only the ray at (+0.2, +0.2) meets it.
    Add(42, {matVector3(1.1f, 2, 1.1f)});
    matVector3 p(1, 5, 1);
    std::uint64_t id = 99;
    ASSERT_TRUE(manager->FindFloorHeight(p, 1, 10, 0, 0, &id));
    EXPECT_FLOAT_EQ(p.y, 2.0f);
    EXPECT_EQ(id, 42u);

    // The ground bounds are strict: p.y + u and p.y - |d| are not taken.
    struct Case {
        float ground;
        bool taken;
    };
    // With u = 1 and d = -10 around p.y = 5 the ground must lie strictly between -5 and 6. 5.5
    // does and beats the surface at 2; 1 does too but is lower than the surface, which therefore
    // wins.
    const Case cases[] = {{6.0f, false}, {-5.0f, false}, {5.5f, true}, {1.0f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ground);
        manager->hasGround = true;
        manager->ground = c.ground;
        matVector3 q(1, 5, 1);
        // The distance down is negative here and positive above; its sign makes no difference.
        ASSERT_TRUE(manager->FindFloorHeight(q, 1, -10, 0, 0, &id));
        EXPECT_FLOAT_EQ(q.y, c.taken ? c.ground : 2.0f);
        // Id 0 means that the ground, not a body's surface, gave the height.
        EXPECT_EQ(id, c.taken ? 0u : 42u);
    }
    manager->hasGround = false;
    matVector3 far(100, 5, 100);
    EXPECT_FALSE(manager->FindFloorHeight(far, 1, 10, 0, 0, nullptr));
    EXPECT_EQ(far.y, 5.0f);
}

TEST_F(ProbeTest, SphereDropOntoAFlatSurface)
{
    Add(7, {matVector3(0, 10.1f, 0)});
    float out = 0, r = 0.5f;
    // The largest int asks for the number of steps to be written back; another value, such as the
    // 5 used below, is left as it is.
    std::int32_t k = 2147483647;
    matVector3 n(0, 0, 0);
    std::uint64_t id = 0;
    ASSERT_EQ(manager->SphereDrop(matVector3(1, 10, 1), out, r, 5, k, &n, &id), 1);
    // The centre at 10.75 is 0.65 above the surface and still free; at 10.5 it is 0.4 above, less
    // than the radius, which is the first contact.
    EXPECT_EQ(k, 20);  // from 15.5 down to 10.5 in steps of 0.25
    // Refined down to a step of 0.001953125, in contact at 10.599609375.
    EXPECT_EQ(out, 10.599609375f + 0.001953125f - 0.5f + 0.002f);
    EXPECT_EQ(id, 7u);
    // Unlike the ray drop's normal this one has unit length; fabs accepts either facing.
    EXPECT_FLOAT_EQ(std::fabs(n.y), 1.0f);

    manager->SetRefine(false);
    k = 5;
    ASSERT_EQ(manager->SphereDrop(matVector3(1, 10, 1), out, r, 5, k, nullptr, nullptr), 1);
    // Without refinement the result backs off one whole step from the contact at 10.5: 10.75 - 0.5
    // + 0.002 = 10.252, about 0.15 above the surface instead of a few thousandths.
    EXPECT_EQ(out, 10.5f + 0.25f - 0.5f + 0.002f);
    EXPECT_EQ(k, 5);  // not asked for

    // A plain miss returns 0 and leaves the output untouched, whereas a start at the largest
    // float, tested below, overwrites it.
    out = 123;
    EXPECT_EQ(manager->SphereDrop(matVector3(50, 10, 50), out, r, 5, k, nullptr, nullptr), 0);
    EXPECT_EQ(out, 123.0f);
    EXPECT_TRUE(events.Records().empty());
}

TEST_F(ProbeTest, SphereDropFromTheLargestFloat)
{
    Add(7, {matVector3(0, 10.1f, 0)});
    for (float y : {FLT_MAX, -FLT_MAX}) {
        SCOPED_TRACE(y);
        // Emptied on each pass so that the count of 1 and record 0 belong to this value of y.
        events.records.clear();
        float out = 0, r = 0.5f;
        std::int32_t k = 2147483647;
        EXPECT_EQ(manager->SphereDrop(matVector3(1, y, 1), out, r, 5, k, nullptr, nullptr), 0);
        EXPECT_EQ(out, -FLT_MAX);
        EXPECT_EQ(Logged("WalkableSurfaceManager::SphereDrop was called with MAX_FLT value\n"), 1);
        EXPECT_EQ(events.Records()[0].level, LEVEL_WARNING);
        EXPECT_STREQ(events.Records()[0].function, "Morvane::WalkableSurfaceManager::SphereDrop");
    }
}

TEST_F(ProbeTest, TestTerrainStep)
{
    struct Case {
        const char* name;
        bool hasGround;
        float ground;
        float py;
        bool withPrevious;
        int result;
        float height;
    };
    // The step limit is 0.5. Ground at 5.3 is 0.3 up and gets climbed, ending 0.001 above it;
    // ground at 6 is 1 up and blocks. Ground level with the point is no climb either: it blocks
    // with a previous position and counts as nothing found without one. A ground of -FLT_MAX is
    // treated like no ground, though the hook returned true.
    const Case cases[] = {
        {"no ground", false, 0, 5, true, 0, -FLT_MAX},
        {"a hole", true, -FLT_MAX, 5, true, 0, -FLT_MAX},
        {"above the ground", true, 4, 5, true, 0, 5},
        {"within a step", true, 5.3f, 5, false, 1, 5.3f + 0.001f},
        {"equal height, valid previous: blocked", true, 5, 5, true, 3, FLT_MAX},
        {"equal height, no previous", true, 5, 5, false, 0, -FLT_MAX},
        {"beyond the step, valid previous", true, 6, 5, true, 3, FLT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager->hasGround = c.hasGround;
        manager->ground = c.ground;
        float height = 0, r = 0.5f;
        matVector3 n(0, 0, 0);
        const matVector3 previous(0, 7, 0);  // above the flat ground
        EXPECT_EQ(manager->TestTerrainStep(matVector3(1, c.py, 1), height, r, 0.5f, &n,
                                           c.withPrevious ? &previous : nullptr),
                  c.result);
        EXPECT_EQ(height, c.height);
        if (c.result == 1) {
            EXPECT_FLOAT_EQ(n.y, 1.0f);  // flat ground
        }
        if (c.result == 3) {
            // n was zero before the call, so a blocked step must have written a sideways normal.
            EXPECT_EQ(n.x, 1.0f);
        }
    }
    // The manager without the override answers like the row with no ground, and accepts null for
    // both the normal and the previous position.
    WalkableSurfaceManager plain;
    float height = 0, r = 1;
    EXPECT_EQ(plain.TestTerrainStep(matVector3(0, 0, 0), height, r, 1, nullptr, nullptr), 0);
    EXPECT_EQ(height, -FLT_MAX);
}
