// Stepping a shape along real walkable surfaces: flat ground, steps it can
// and cannot climb, a slope too steep, the look-ahead, distance bounds, a
// shape of radius 0, support, and walking toward a target.
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/collision/surface_meshes.h"

#include "lumarc/physics/phyBoundingVolume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace Morvane;
using namespace Morvane::CollisionUtils;

namespace {

// A flat quad at height y over x0..x1, z 0..4.
struct Quad {
    float v[12];
    Quad(float x0, float x1, float y) : v{x0, y, 0, x1, y, 0, x0, y, 4, x1, y, 4} {}
};

// The floor over x 0..4 (and the steep ramp beyond it) with any platforms
// added; a walker of radius 0.5 and height 2 (steps of 0.4, probes from 0.4
// below) with step height 0.5.
class Walk : public ::testing::Test {
protected:
    void Platform(float x0, float x1, float y)
    {
        quads.push_back(std::make_unique<Quad>(x0, x1, y));
        platforms.push_back(std::make_unique<mvtest::SurfaceMesh>(200 + platforms.size(), quads.back()->v));
        ASSERT_EQ(world.manager.AddWalkableSurfaces(platforms.back().get()), 1);
    }
    void SetUp() override
    {
        ASSERT_TRUE(world.added);
        auto* capsule = new phyBVCapsule;
        capsule->Set(matVector3(0, 0.5f, 0), matVector3(0, 1.5f, 0), 0.5f);
        walker.GiveVolume(capsule, matVector3(0, 0, 0));
        walker.SetStepHeight(0.5f);
    }
    void TearDown() override
    {
        for (auto& p : platforms)
            world.manager.RemoveWalkableSurfaces(p.get());
    }
    bool Step(const matVector3& from, float distance, matVector3& end, float lookAhead = 9.8f,
              bool* tooSteep = nullptr)
    {
        std::uint64_t id = 7;
        const bool moved = StepAlongSurface(service, walker, from, matVector3(1, 0, 0), distance, end, id, 0.5f,
                                            false, lookAhead, nullptr, tooSteep, 0);
        EXPECT_EQ(id, 0u);
        return moved;
    }

    // The support the walker's probe finds under (x, y): from 0.4 below,
    // reaching to its top (the surfaces' sphere drop rests a little above a
    // mesh, within its refinement).
    float Support(float x, float y)
    {
        float g = 0;
        std::int32_t flag = 0;
        matVector3 n;
        ProbeGroundHeight(service, matVector3(x, y - 0.4f, 2), g, 0.5f, 2.4f, flag, &n, nullptr, nullptr);
        return g;
    }

    mvtest::FloorAndRamp world;
    SurfaceMovementCollision service{world.manager};
    std::vector<std::unique_ptr<Quad>> quads;
    std::vector<std::unique_ptr<mvtest::SurfaceMesh>> platforms;
    mvtest::FakeBody walker{1};
};

}  // namespace

TEST_F(Walk, FlatGroundKeepsEachPointJustAboveIt)
{
    // 1.2 is three steps of 0.4; the first pass only settles the start.
    for (float distance : {0.4f, 1.2f, 2.0f}) {
        SCOPED_TRACE(distance);
        matVector3 end;
        EXPECT_TRUE(Step(matVector3(0.5f, 0.01f, 2), distance, end));
        EXPECT_NEAR(end.x, 0.5f + distance, 1e-4f);
        EXPECT_NEAR(end.y, Support(end.x, end.y) + 0.001f, 1e-6f);
        EXPECT_LT(end.y, 0.01f);
        EXPECT_EQ(end.z, 2.0f);
        EXPECT_NEAR(walker.GetSurfaceNormal().y, 1.0f, 1e-4f);
    }
}

TEST_F(Walk, StepsClimbableAndNot)
{
    struct Case {
        const char* name;
        float top;
        float lookAhead;
        bool onTop;  // ends on the platform, 0.001 above it
    };
    const Case cases[] = {
        {"a climbable step", 0.3f, 9.8f, true},
        {"a step above the step height", 0.8f, 9.8f, false},
        // Without reading the normal ahead the first confirmed obstacle stops the walk.
        {"not reading ahead", 0.3f, 0.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Platform(2.0f, 4.0f, c.top);
        matVector3 end;
        EXPECT_TRUE(Step(matVector3(0.5f, 0.01f, 2), 3.0f, end, c.lookAhead));
        EXPECT_NEAR(end.y, Support(end.x, end.y) + 0.001f, 1e-6f);
        if (c.onTop) {
            EXPECT_GT(end.x, 3.0f);
            EXPECT_NEAR(end.y, c.top, 0.01f);
        } else {
            EXPECT_LT(end.x, 2.0f);
            EXPECT_LT(end.y, 0.01f);
        }
        TearDown();
        platforms.clear();
        quads.clear();
    }
}

TEST_F(Walk, AClimbLandsJustAboveTheTopAndIsNeverRepeated)
{
    // From the floor the probe reaches up to 2.0 and finds the first step;
    // from 0.31 (0.01 above it) it first reaches the second surface at 2.2:
    // a second climb in a row is refused, so the walk ends on the first step.
    walker.SetStepHeight(3.0f);
    Platform(2.0f, 4.0f, 0.3f);
    Platform(2.0f, 4.0f, 2.2f);
    matVector3 end;
    EXPECT_TRUE(Step(matVector3(1.7f, 0.01f, 2), 1.0f, end));
    EXPECT_NEAR(end.y, 0.31f, 0.01f);
    EXPECT_NEAR(end.x, 1.7f, 1e-4f);
}

TEST_F(Walk, SlopeTooSteep)
{
    matVector3 end;
    bool tooSteep = false;
    EXPECT_TRUE(Step(matVector3(3.0f, 0.01f, 2), 3.0f, end, 9.8f, &tooSteep));
    EXPECT_TRUE(tooSteep);
    EXPECT_LT(end.x, 4.2f);
    EXPECT_LT(end.y, 0.5f);
}

TEST_F(Walk, DistanceBoundsAndAShapeWithoutRadius)
{
    matVector3 end(9, 9, 9);
    // Too short to move, with the ramp right ahead.
    EXPECT_TRUE(Step(matVector3(3.99f, 0, 2), 0.005f, end));
    EXPECT_EQ(end, matVector3(3.99f, 0, 2));
    // A long walk over a long platform is cut to 100.
    Platform(0.0f, 300.0f, 20.0f);
    EXPECT_TRUE(Step(matVector3(0.5f, 20.01f, 2), 250.0f, end));
    EXPECT_NEAR(end.x, 100.5f, 1e-3f);
    // Radius 0 makes no headway: false at once.
    mvtest::FakeBody point(2);
    auto* dot = new phyBVSphere;
    dot->Set(matVector3(0, 0, 0), 0.0f);
    point.GiveVolume(dot, matVector3(0, 0, 0));
    std::uint64_t id = 0;
    EXPECT_FALSE(StepAlongSurface(service, point, matVector3(1, 0, 2), matVector3(1, 0, 0), 2.0f, end, id, 0.5f,
                                  false, 9.8f, nullptr, nullptr, 0));
    EXPECT_EQ(end, matVector3(1, 0, 2));
}

TEST_F(Walk, SupportAndWalkingTowardATarget)
{
    // Supported when the probe from the position up to the shape's top
    // finds ground above it: just below the floor's support, not 0.2 above.
    EXPECT_FALSE(IsUnsupported(service, walker, matVector3(2, 0, 2)));
    EXPECT_TRUE(IsUnsupported(service, walker, matVector3(2, 0.2f, 2)));
    EXPECT_TRUE(IsUnsupported(service, walker, matVector3(2, 5, 2)));
    EXPECT_TRUE(IsUnsupported(service, walker, matVector3(-5, 0, 2)));

    // Across the floor within 5 %; into the steep ramp it cannot get within 1 %.
    EXPECT_TRUE(WalkTowards(service, walker, matVector3(0.5f, 0, 1), matVector3(3.5f, 0, 3), 0.05f, 4));
    EXPECT_FALSE(WalkTowards(service, walker, matVector3(0.5f, 0, 2), matVector3(7.0f, 6.0f, 2), 0.01f, 4));
}

TEST_F(Walk, SweepsWalkLevelMovesAndComeDownOnTheirSupport)
{
    // A body without a shape (radius 1, height 0, step height 0) resting
    // exactly on the floor walks over it.
    mvtest::FakeBody bare(3);
    struct Case {
        const char* name;
        mvtest::FakeBody* body;
        matVector3 start, direction;
        float length;
        bool moved;
        matVector3 reached;  // y < 0 means on the floor's support
    };
    const float down = -1.0f;
    const Case cases[] = {
        {"a level walk from exactly on the floor", &bare, {0.5f, 0, 2}, {1, 0, 0}, 2.0f, true, {2.5f, down, 2}},
        // The ramp's foot: a sphere of radius 0.5 resting on the floor
        // touches it from x = (8.5 - sqrt 5 / 2) / 2 = 3.69.
        {"a walk into the steep ramp", &walker, {3.6f, 0.001f, 2}, {1, 0, 0}, 1.0f, false, {3.6f, 0.001f, 2}},
        // Falling 0.8 per unit from 1.0 meets the floor before x = 1.75.
        {"a fall that meets the floor", &walker, {1, 1, 2}, {0.6f, -0.8f, 0}, 3.0f, true, {1.75f, down, 2}},
        {"a rise", &walker, {1, 0.01f, 2}, {0.6f, 0.8f, 0}, 1.0f, true, {1.6f, 0.82f, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        matVector3 reached(9, 9, 9);
        float leftover = 7.0f;
        EXPECT_EQ(service.SweepEntity(*c.body, c.start, c.direction, c.length, 0.5f, true, 9.8f, false, reached,
                                      leftover),
                  c.moved);
        EXPECT_EQ(leftover, 0.0f);
        EXPECT_EQ(reached.z, 2.0f);
        if (c.reached.y < 0.0f) {
            EXPECT_LE(reached.x, c.reached.x);
            EXPECT_GT(reached.x, c.start.x);
            EXPECT_GE(reached.y, 0.0f);
            EXPECT_LT(reached.y, 0.01f);
        } else {
            EXPECT_NEAR(reached.x, c.reached.x, 1e-4f);
            EXPECT_NEAR(reached.y, c.reached.y, 1e-4f);
        }
    }

    // Too short to move: the start, the length left over, and true; input
    // that is not a number moves nothing.
    matVector3 reached;
    float leftover = 0.0f;
    EXPECT_TRUE(service.SweepEntity(walker, matVector3(1, 0, 2), matVector3(1, 0, 0), 0.005f, 0.5f, true, 9.8f, false,
                                    reached, leftover));
    EXPECT_EQ(reached, matVector3(1, 0, 2));
    EXPECT_EQ(leftover, 0.005f);
    EXPECT_FALSE(service.SweepEntity(walker, matVector3(1, 0, 2), matVector3(1, 0, 0), std::nanf(""), 0.5f, true,
                                     9.8f, false, reached, leftover));
    EXPECT_EQ(reached, matVector3(1, 0, 2));
}
