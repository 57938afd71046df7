// Sweeps and sight of the walkable-surface manager: stacked rays, the sphere
// march, the nearest surface on a segment, sight lines past surfaces and the
// ground, and the line over the ground alone.
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/fake_body.h"
#include "shared/mv/spatial/spatialobjectbvws.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Morvane;

namespace {

// Four corners in world space, triangles (0, 1, 2) and (1, 3, 2).
struct Quad {
    float v[12];
};

// A quad standing across x = x0 + lean * y over z -5..5 and y lo..hi.
Quad Wall(float x0, float lo, float hi, float lean = 0.0f)
{
    const float a = x0 + lean * lo, b = x0 + lean * hi;
    return {{a, lo, -5, b, hi, -5, a, lo, 5, b, hi, 5}};
}

// A floor at height y over x, z -20..20.
Quad Floor(float y) { return {{-20, y, -20, 20, y, -20, -20, y, 20, 20, y, 20}}; }

// The name of bone i's surface: "s0", "s1" ...
std::string SurfaceName(int i)
{
    std::string name = "s";
    name += std::to_string(i);
    return name;
}

// One bone per quad, named "s0", "s1" ...; noSight marks a bone "WSFlag".
class Surfaces : public mvtest::FakeBody {
public:
    Surfaces(std::uint64_t id, const std::vector<Quad>& quads, bool noSight = false) : FakeBody(id)
    {
        static const std::uint16_t indices[] = {0, 1, 2, 1, 3, 2};
        skeleton.SetNumBones(int(quads.size()));
        for (size_t i = 0; i < quads.size(); ++i) {
            phyBone& bone = skeleton.GetBone(int(i));
            bone.Init(int(i), -1);
            auto* volume = new phyBVWalkableSurface;
            volume->SetGeometry(4, 6, quads[i].v, 12, indices);
            bone.SetBoundingVolume(volume);
            auto& properties = GetBoneProperties()[std::int32_t(i)];
            properties.push_back({"WSName", SurfaceName(int(i))});
            if (noSight)
                properties.push_back({"WSFlag", "1"});
        }
        skeleton.UpdateBoundingRadii();
        skeleton.Invalidate(phySkeletonDirtyAll);
    }
};

// The ground as a function of the point (false: no ground there); every
// point asked is recorded.
class Grounded : public WalkableSurfaceManager {
public:
    std::function<bool(matVector3&)> ground;
    std::vector<matVector3> asked;
    bool GetGroundHeight(matVector3& p) override
    {
        asked.push_back(p);
        return ground && ground(p);
    }
};

// An entity at a place whose sight points are the plain ones: foot, middle
// and top 0.25, 0.5 and 1 above it.
class Viewer : public mvtest::FakeBody {
public:
    Viewer(std::uint64_t id, const matVector3& at) : FakeBody(id) { SetPosition(at); }
};

class SweepTest : public ::testing::Test {
protected:
    void SetUp() override { SetCollisionModelCache(&cache); }
    void TearDown() override
    {
        manager.ClearWalkableSurfaces();
        ClearCollisionModelCache(&cache);
    }
    Surfaces& Add(std::uint64_t id, const std::vector<Quad>& quads, bool noSight = false)
    {
        bodies.push_back(std::make_unique<Surfaces>(id, quads, noSight));
        EXPECT_EQ(manager.AddWalkableSurfaces(bodies.back().get()), 1);
        return *bodies.back();
    }
    iSpatialObject* ObjectOf(std::uint64_t id, int bone)
    {
        return manager.GetSpatialObject(manager.FindWalkableSurface(id, SurfaceName(bone)));
    }

    CollisionModelCache cache;
    std::vector<std::unique_ptr<Surfaces>> bodies;
    Grounded manager;
};

const matVector3 kAlongX(1, 0, 0);

}  // namespace

TEST_F(SweepTest, SweepMoveTakesTheNearestCandidateWithItsNormalTurnedUp)
{
    // Two leaning walls crossing y = 0 at x 6 and x 4, the nearer wound both
    // ways: its normal (10, 1, 0) up to length is reported facing up either way.
    for (bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        Quad near = Wall(4.0f, -5.0f, 5.0f, -0.1f);
        if (flip) {
            Quad q = near;
            for (int c = 0; c < 3; ++c) {
                std::swap(q.v[0 + c], q.v[3 + c]);
                std::swap(q.v[6 + c], q.v[9 + c]);
            }
            near = q;
        }
        Add(1, {Wall(6.0f, -5.0f, 5.0f), near});
        float fraction = 7.0f;
        matVector3 normal(9, 9, 9);
        iSpatialObject* hit = nullptr;
        EXPECT_TRUE(manager.SweepMove(matVector3(0, 0, 0), kAlongX, 10.0f, 0.0f, fraction, 0.0f, nullptr, normal,
                                      &hit));
        EXPECT_NEAR(fraction, 0.4f, 1e-5f);
        EXPECT_EQ(hit, ObjectOf(1, 1));
        EXPECT_GT(normal.y, 0.0f);
        EXPECT_NEAR(normal.x / normal.y, 10.0f, 1e-3f);
        manager.ClearWalkableSurfaces();
        bodies.clear();
    }
}

TEST_F(SweepTest, SweepMoveRaysAndTheirHeights)
{
    // A low kerb at x 5 (y -0.05 .. 0.05) and, where asked, a wall at x 0.3.
    struct Case {
        const char* name;
        bool nearWall;
        float radius;
        float stepHeight;
        bool result;
        float fraction;
        float stepDistance;  // -7: untouched
    };
    const Case cases[] = {
        // radius 0: one ray at the start height, which meets the kerb; no step ray
        {"radius 0 casts one ray and leaves the step distance", false, 0.0f, 0.0f, true, 0.5f, -7.0f},
        // with a radius every ray starts 0.1 up or higher and passes over it;
        // the step ray at height 0 meets it at 5 units
        {"a radius lifts the rays over the kerb", false, 1.0f, 0.0f, false, 1.0f, 5.0f},
        {"the step ray above the kerb meets nothing", false, 1.0f, 0.5f, false, 1.0f, -7.0f},
        // 3 % of the length is below 0.05: taken as 0
        {"a wall at 3 % answers 0", true, 1.0f, 0.5f, true, 0.0f, 0.3f},
        {"a wall at 3 % answers 0 with no radius", true, 0.0f, 0.5f, true, 0.0f, -7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Quad> quads = {Wall(5.0f, -0.05f, 0.05f)};
        if (c.nearWall)
            quads.push_back(Wall(0.3f, -5.0f, 5.0f));
        Add(1, quads);
        float fraction = 7.0f, step = -7.0f;
        matVector3 normal(9, 9, 9);
        EXPECT_EQ(manager.SweepMove(matVector3(0, 0, 0), kAlongX, 10.0f, c.radius, fraction, c.stepHeight, &step,
                                    normal, nullptr),
                  c.result);
        EXPECT_NEAR(fraction, c.fraction, 1e-5f);
        EXPECT_NEAR(step, c.stepDistance, 1e-4f);
        if (!c.result) {
            EXPECT_EQ(normal.x, 9.0f);  // written only on a hit
        }
        manager.ClearWalkableSurfaces();
        bodies.clear();
    }
}

TEST_F(SweepTest, SweepMoveHitAtTheEndDoesNotCount)
{
    Add(1, {Wall(10.0f, -5.0f, 5.0f)});
    float fraction = 0.0f;
    matVector3 normal;
    iSpatialObject* hit = nullptr;
    EXPECT_FALSE(manager.SweepMove(matVector3(0, 0, 0), kAlongX, 10.0f, 0.0f, fraction, 0.0f, nullptr, normal, &hit));
    EXPECT_EQ(fraction, 1.0f);
    EXPECT_EQ(hit, nullptr);
    // A little longer and it is a hit at 10 / 10.5.
    EXPECT_TRUE(manager.SweepMove(matVector3(0, 0, 0), kAlongX, 10.5f, 0.0f, fraction, 0.0f, nullptr, normal, &hit));
    EXPECT_NEAR(fraction, 10.0f / 10.5f, 1e-5f);
}

TEST_F(SweepTest, SweepSphereMarchesOverTheDirection)
{
    // A floor at y 0; the sphere falls from y 3 along (0, -4, 0). The march
    // goes in 1 + floor(4 / r) parts over the direction, whatever the length.
    Add(1, {Floor(0.0f)});
    struct Case {
        float radius;
        float length;
        bool result;
        float fraction;
    };
    const Case cases[] = {
        // N 5: centres at y 2.2, 1.4, 0.6 (touching): (3 - 1) / 5
        {1.0f, 1.0f, true, 2.0f / 5.0f},
        {1.0f, 1.5f, true, 2.0f / 5.0f},
        // N 9: centres 3 - 4k / 9, first within 0.5 at k 6
        {0.5f, 1.0f, true, 5.0f / 9.0f},
        // N capped at 1024: centres 3 - 4k / 1024, first within 1e-6 at k 768
        {1e-6f, 1.0f, true, 767.0f / 1024.0f},
        // N 1: no position at all
        {8.0f, 1.0f, false, 1.0f},
        // refused
        {0.0f, 1.0f, false, 1.0f},
        {-1.0f, 1.0f, false, 1.0f},
        {std::nanf(""), 1.0f, false, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        float fraction = 7.0f;
        matVector3 normal(9, 9, 9);
        iSpatialObject* hit = nullptr;
        EXPECT_EQ(manager.SweepSphere(matVector3(0, 3, 0), matVector3(0, -4, 0), c.length, c.radius, 0.0f, fraction,
                                      &normal, &hit),
                  c.result);
        EXPECT_FLOAT_EQ(fraction, c.fraction);
        if (c.result) {
            EXPECT_EQ(hit, ObjectOf(1, 0));
            EXPECT_NEAR(std::fabs(normal.y), 1.0f, 1e-6f);
        } else {
            EXPECT_EQ(hit, nullptr);
        }
    }
}

TEST_F(SweepTest, SweepSegmentNearestSurfaceAndEmptySegments)
{
    Add(1, {Wall(6.0f, -5.0f, 5.0f), Wall(4.0f, -5.0f, 5.0f)});
    for (bool reversed : {false, true}) {
        SCOPED_TRACE(reversed);
        const matVector3 a = reversed ? matVector3(10, 0, 0) : matVector3(0, 0, 0);
        const matVector3 b = reversed ? matVector3(0, 0, 0) : matVector3(10, 0, 0);
        float fraction = 0.0f;
        matVector3 normal;
        EXPECT_TRUE(manager.SweepSegment(a, b, fraction, &normal));
        EXPECT_NEAR(fraction, 0.4f, 1e-5f);
        EXPECT_NEAR(std::fabs(normal.x), 1.0f, 1e-6f);
    }
    // A = B meets nothing, and a segment short of both walls meets nothing.
    float fraction = 0.0f;
    EXPECT_FALSE(manager.SweepSegment(matVector3(4, 0, 0), matVector3(4, 0, 0), fraction, nullptr));
    EXPECT_EQ(fraction, 1.0f);
    EXPECT_FALSE(manager.SweepSegment(matVector3(0, 0, 0), matVector3(3, 0, 0), fraction, nullptr));
}

TEST_F(SweepTest, LineOfSightExclusionsAndTheNoSightMark)
{
    Add(7, {Wall(3.0f, -5.0f, 5.0f)});
    Add(8, {Wall(5.0f, -5.0f, 5.0f)});
    const matVector3 a(0, 0, 0), b(10, 0, 0);
    struct Case {
        std::uint64_t e1, e2;
        bool clear;
    };
    const Case cases[] = {{7, 8, true}, {8, 7, true}, {7, 0, false}, {0, 8, false}, {0, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.e1) + " " + std::to_string(c.e2));
        EXPECT_EQ(manager.IsLineOfSightClear(a, b, c.e1, c.e2, nullptr), c.clear);
    }
    // By entities: the two ids, 0 for a missing one.
    EXPECT_TRUE(manager.IsLineOfSightClear(a, b, bodies[0].get(), bodies[1].get(), nullptr));
    EXPECT_FALSE(manager.IsLineOfSightClear(a, b, bodies[0].get(), nullptr, nullptr));
    // A surface marked for no line of sight never blocks.
    Add(9, {Wall(4.0f, -5.0f, 5.0f)}, true);
    EXPECT_TRUE(manager.IsLineOfSightClear(a, b, std::uint64_t(7), std::uint64_t(8), nullptr));
    // A given list replaces the query: an empty one is clear.
    std::vector<iSpatialObject*> none;
    EXPECT_TRUE(manager.IsLineOfSightClear(a, b, std::uint64_t(0), std::uint64_t(0), &none));
    // The ground is asked first.
    manager.ground = [](matVector3& p) {
        p.y = 2.0f;
        return true;
    };
    EXPECT_FALSE(manager.IsLineOfSightClear(matVector3(0, 1, 0), matVector3(10, 3, 0), std::uint64_t(7),
                                            std::uint64_t(8), &none));
}

TEST_F(SweepTest, CanEntitiesSeeTriesTheSixLinesInTurn)
{
    // A at x 0 and B at x 10: foot, middle and top at 0.25, 0.5, 1. At x 2
    // the lines are at: middle A to foot B 0.45, middle B to foot A 0.3,
    // every other pair 0.5 or higher.
    Viewer a(1, matVector3(0, 0, 0)), b(2, matVector3(10, 0, 0));
    struct Case {
        const char* name;
        std::vector<Quad> blockers;
        bool sees;
    };
    const Case cases[] = {
        {"nothing between", {}, true},
        {"only middle A to foot B clear", {Wall(2.0f, 0.25f, 0.4f), Wall(2.0f, 0.48f, 3.0f)}, true},
        {"only middle B to foot A clear", {Wall(2.0f, 0.4f, 3.0f)}, true},
        {"every line blocked", {Wall(2.0f, 0.25f, 0.4f), Wall(2.0f, 0.4f, 3.0f)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.blockers.empty())
            Add(50, c.blockers);
        EXPECT_EQ(manager.CanEntitiesSee(a, b), c.sees);
        // The entities' own surfaces never block.
        manager.ClearWalkableSurfaces();
        bodies.clear();
    }
    // A ridge across every line.
    manager.ground = [](matVector3& p) {
        p.y = p.x >= 3.5f && p.x <= 6.5f ? 3.0f : 0.0f;
        return true;
    };
    EXPECT_FALSE(manager.CanEntitiesSee(a, b));
}

TEST_F(SweepTest, VisibleFraction)
{
    // From A's top (0, 1) to B's points y 1, 0.75, 0.5, 0.25 at x 10: at x 5
    // they pass 1, 0.875, 0.75, 0.625; a wall up to 0.7 takes the last.
    Viewer a(1, matVector3(0, 0, 0)), b(2, matVector3(10, 0, 0));
    Add(50, {Wall(5.0f, -1.0f, 0.7f)});
    EXPECT_FLOAT_EQ(manager.GetVisibleFraction(a, b, 4), 0.75f);
    EXPECT_FLOAT_EQ(manager.GetVisibleFraction(a, b, 1), 1.0f);
    EXPECT_EQ(manager.GetVisibleFraction(a, b, 0), 0.0f);
    EXPECT_EQ(manager.GetVisibleFraction(a, b, -3), 0.0f);
}

TEST_F(SweepTest, TerrainLineCrossings)
{
    const auto flatWithHole = [](matVector3& p) {
        p.y = p.x > 3.0f && p.x < 7.0f ? -FLT_MAX : 0.0f;
        return true;
    };
    const auto flat = [](matVector3& p) {
        p.y = 0.0f;
        return true;
    };
    // Along x from y 1 to y -1.2 the samples fall 0.4 every 2 units: x 0, 2,
    // 4, 6, 8 at y 1, 0.6, 0.2, -0.2, -0.6.
    manager.ground = flat;
    matVector3 blocking(9, 9, 9);
    EXPECT_FALSE(manager.IsTerrainLineClear(matVector3(0, 1, 0), matVector3(11, -1.2f, 0), &blocking, 0.0f));
    // The ground under the first sample below, one step back.
    EXPECT_NEAR(blocking.x, 4.0f, 1e-4f);
    EXPECT_NEAR(blocking.y, 0.4f, 1e-4f);
    EXPECT_NEAR(blocking.z, 0.0f, 1e-6f);
    // The hole at x 4 and 6 forgets the side: x 8 below is no crossing.
    manager.ground = flatWithHole;
    EXPECT_TRUE(manager.IsTerrainLineClear(matVector3(0, 1, 0), matVector3(11, -1.2f, 0), nullptr, 0.0f));

    // Vertical segments ask once at A.
    struct Vertical {
        float from, to;
        bool clear;
    };
    const Vertical verticals[] = {{5, -5, false}, {-5, 5, false}, {5, 1, true}, {-1, -5, true}};
    manager.ground = flat;
    for (const Vertical& v : verticals) {
        SCOPED_TRACE(v.from);
        manager.asked.clear();
        blocking.Set(9, 9, 9);
        EXPECT_EQ(manager.IsTerrainLineClear(matVector3(1, v.from, 1), matVector3(1, v.to, 1), &blocking, 0.0f),
                  v.clear);
        EXPECT_EQ(manager.asked.size(), 1u);
        EXPECT_EQ(blocking.x, 9.0f);
    }
    manager.ground = nullptr;
    EXPECT_TRUE(manager.IsTerrainLineClear(matVector3(1, 5, 1), matVector3(1, -5, 1), nullptr, 0.0f));
}

TEST_F(SweepTest, TerrainLineSamples)
{
    // Where the ground is asked (A first, then A again and every step; B never).
    manager.ground = [](matVector3& p) {
        p.y = 0.0f;
        return true;
    };
    struct Case {
        const char* name;
        matVector3 b;
        float step;
        std::vector<float> xs;
    };
    const Case cases[] = {
        {"two units a step", matVector3(10, 1, 0), 0.0f, {0, 0, 2, 4, 6, 8}},
        {"twice the step beyond the length: half the length", matVector3(3, 1, 0), 0.0f, {0, 0, 1.5f}},
        {"a given step", matVector3(3, 1, 0), 1.0f, {0, 0, 1, 2}},
        // at 45 degrees m is 0.7071: a step of 2.83 along, 2 along x
        {"diagonal", matVector3(9, 1, 9), 0.0f, {0, 0, 2, 4, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager.asked.clear();
        EXPECT_TRUE(manager.IsTerrainLineClear(matVector3(0, 1, 0), c.b, nullptr, c.step));
        ASSERT_EQ(manager.asked.size(), c.xs.size());
        for (size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_NEAR(manager.asked[i].x, c.xs[i], 2e-3f) << i;
    }
    // A step too small for the length is lengthened to end in 65536 samples.
    manager.asked.clear();
    EXPECT_TRUE(manager.IsTerrainLineClear(matVector3(0, 1, 0), matVector3(1000, 1, 0), nullptr, 1e-6f));
    EXPECT_EQ(manager.asked.size(), 65537u);
    // Not numbers: nothing to walk along.
    EXPECT_TRUE(manager.IsTerrainLineClear(matVector3(0, 1, 0), matVector3(std::nanf(""), 1, 0), nullptr, 0.0f));
}

TEST_F(SweepTest, SeeingOverTerrainFromTheRoots)
{
    // Roots of one bone of radius 1 at x 0 and x 10 on flat ground at 0,
    // with a ridge at x 4..6 of the given height.
    auto make = [](std::uint64_t id, float x) {
        auto body = std::make_unique<Viewer>(id, matVector3(x, 0, 0));
        body->skeleton.SetNumBones(1);
        body->skeleton.GetBone(0).Init(0, -1);
        body->skeleton.GetBone(0).m_radius = 1.0f;
        body->skeleton.UpdateBoundingRadii();
        body->skeleton.Invalidate(phySkeletonDirtyAll);
        return body;
    };
    auto a = make(1, 0.0f), b = make(2, 10.0f);
    struct Case {
        float ridge;
        bool sees;
    };
    // The line at height 1 passes a ridge of 0.5; one of 1.5 needs the line at 2.
    const Case cases[] = {{0.5f, true}, {1.5f, true}, {2.5f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ridge);
        const float ridge = c.ridge;
        manager.ground = [ridge](matVector3& p) {
            p.y = p.x >= 3.5f && p.x <= 6.5f ? ridge : 0.0f;
            return true;
        };
        EXPECT_EQ(manager.CanEntitiesSeeOverTerrain(*a, *b), c.sees);
    }
    // Without a bone 0 there is no root.
    Viewer bare(3, matVector3(5, 0, 0));
    EXPECT_FALSE(manager.CanEntitiesSeeOverTerrain(*a, bare));
    manager.ground = nullptr;
    EXPECT_TRUE(manager.CanEntitiesSeeOverTerrain(*a, *b));
}

TEST_F(SweepTest, NumbersThatAreNotNumbersEndEveryQuery)
{
    // Surfaces and ground around, then starts, directions, lengths, radii
    // and steps that are not numbers, infinite or huge: every call returns.
    Add(1, {Floor(0.0f), Wall(5.0f, -5.0f, 5.0f)});
    manager.ground = [](matVector3& p) {
        p.y = 0.0f;
        return true;
    };
    const float nan = std::nanf(""), inf = INFINITY;
    const float values[] = {nan, inf, -inf, 3e38f, -3e38f, 1e-30f, 0.0f};
    Viewer a(1, matVector3(0, 0, 0)), b(2, matVector3(nan, 0, inf));
    for (float x : values) {
        SCOPED_TRACE(x);
        const matVector3 odd(x, 1.0f, x), dir(x, 0.0f, 1.0f);
        float fraction = 0.0f, step = 0.0f;
        matVector3 normal;
        manager.SweepMove(odd, kAlongX, 10.0f, 1.0f, fraction, 0.5f, &step, normal, nullptr);
        manager.SweepMove(matVector3(0, 1, 0), dir, x, x, fraction, x, &step, normal, nullptr);
        manager.SweepSphere(odd, matVector3(0, -4, 0), x, 1.0f, 0.0f, fraction, &normal, nullptr);
        manager.SweepSphere(matVector3(0, 3, 0), dir, 1.0f, x, 0.0f, fraction, &normal, nullptr);
        manager.SweepSegment(matVector3(0, 1, 0), odd, fraction, &normal);
        manager.IsLineOfSightClear(matVector3(0, 1, 0), odd, std::uint64_t(0), std::uint64_t(0), nullptr);
        manager.IsTerrainLineClear(matVector3(0, 1, 0), odd, nullptr, x);
        manager.IsTerrainLineClear(matVector3(0, 1, 0), matVector3(100, -1, 0), nullptr, x);
        manager.GetVisibleFraction(a, b, 8);
        manager.CanEntitiesSee(a, b);
        EXPECT_GE(fraction, 0.0f);
    }
}
