// The movement collision service over a real walkable-surface manager: ground,
// steepness and slide targets on a flat floor and a steep ramp, the drops and
// windows it forwards, segments and sight past the surfaces, and the sight
// memo in the manager's frame table.
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/collision/surface_meshes.h"
#include "shared/mv/game/fake_body.h"

#include "lumarc/physics/phyBoundingVolume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace Morvane;

TEST(SurfaceMovementCollision, GroundAndSteepnessOnTheFloorAndTheRamp)
{
    mvtest::FloorAndRamp world;
    ASSERT_TRUE(world.added);
    SurfaceMovementCollision service(world.manager);
    struct Case {
        const char* name;
        matVector3 at;
        bool onGround, tooSteep;
        float height;
    };
    const Case cases[] = {
        {"on the floor", {2.0f, 0.0f, 2.0f}, true, false, 0.0f},
        {"0.2 above the floor", {2.0f, 0.2f, 2.0f}, true, false, 0.0f},
        {"0.5 above the floor", {2.0f, 0.5f, 2.0f}, false, false, 0.5f},
        {"on the ramp", {6.0f, 4.0f, 2.0f}, true, true, 4.0f},
        {"above the ramp", {6.0f, 5.0f, 2.0f}, false, false, 5.0f},
        {"off both", {20.0f, 0.0f, 20.0f}, false, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float height = -99.0f;
        bool onGround = !c.onGround, tooSteep = !c.tooSteep;
        service.CheckGround(c.at, 0.5f, 0.1f, height, onGround, tooSteep);
        EXPECT_EQ(onGround, c.onGround);
        EXPECT_EQ(tooSteep, c.tooSteep);
        EXPECT_NEAR(height, c.height, 0.01f);
    }
}

TEST(SurfaceMovementCollision, SlideTargetOnTheRampLiesDownhill)
{
    mvtest::FloorAndRamp world;
    ASSERT_TRUE(world.added);
    SurfaceMovementCollision service(world.manager);
    const matVector3 probe(6.0f, 4.5f, 2.0f);
    matVector3 target;
    ASSERT_TRUE(service.FindSlideTarget(probe, 0.1f, 6, target, 0.1f));
    EXPECT_LT(target.x, probe.x);  // downhill is toward -x
    EXPECT_LT(target.y, probe.y);
    EXPECT_GT(target.y, 3.5f);  // on the ramp, not below it
}

TEST(SurfaceMovementCollision, DropsAndWindowsForwardToTheSurfaces)
{
    mvtest::FloorAndRamp world;
    ASSERT_TRUE(world.added);
    SurfaceMovementCollision service(world.manager);

    matVector3 p(6.0f, 5.0f, 2.0f);
    ASSERT_TRUE(service.DropToSurface(p, 2.0f, 2.0f));
    EXPECT_NEAR(p.y, 4.0f, 1e-4f);
    float h = 0.0f;
    ASSERT_TRUE(service.DropToGround(matVector3(2.0f, 1.0f, 2.0f), 2.0f, 2.0f, h));
    EXPECT_NEAR(h, 0.0f, 1e-4f);
    EXPECT_FALSE(service.DropToGround(matVector3(20.0f, 1.0f, 20.0f), 2.0f, 2.0f, h));

    // The window reaches below and above the point, and no further.
    matVector3 w(2.0f, 0.5f, 2.0f);
    EXPECT_FALSE(service.WindowTest(w, 0.4f, 0.4f));
    EXPECT_EQ(w.y, 0.5f);
    EXPECT_TRUE(service.WindowTest(w, 0.6f, 0.1f));
    EXPECT_NEAR(w.y, 0.0f, 1e-4f);

    // The step query's normal is a unit vector facing up, whichever way the
    // triangles wind.
    float stepHeight = 0.0f;
    matVector3 n(0, 0, 0);
    ASSERT_NE(service.StepQuery(matVector3(6.0f, 3.8f, 2.0f), stepHeight, 0.1f, 0.31f, n, nullptr), 0);
    EXPECT_NEAR(stepHeight, 4.0f, 1e-4f);
    EXPECT_NEAR(n.y, 1.0f / std::sqrt(5.0f), 1e-5f);
    EXPECT_NEAR(n.x, -2.0f / std::sqrt(5.0f), 1e-5f);

    // A walk along the floor stays on it; one onto the ramp stops where no
    // window finds a surface.
    matVector3 x;
    bool flag = true;
    EXPECT_TRUE(CollisionUtils::MarchWithGrowingProbe(matVector3(0.5f, 0.0f, 2.0f), x, service, 3.0f,
                                                      matVector3(1, 0, 0), flag));
    EXPECT_FALSE(flag);
    EXPECT_NEAR(x.x, 3.5f, 1e-5f);
    EXPECT_NEAR(x.y, 0.0f, 1e-4f);
}

TEST(SurfaceMovementCollision, SightIsRememberedInTheFrameTable)
{
    mvtest::FloorAndRamp world;
    ASSERT_TRUE(world.added);
    SurfaceMovementCollision service(world.manager);
    EXPECT_TRUE(CollisionUtils::LineOfSight(service, world.ramp, world.floor));
    const auto it = world.manager.GetFrameTable().find({101, 102});
    ASSERT_NE(it, world.manager.GetFrameTable().end());
    EXPECT_TRUE(it->second);
    it->second = false;  // the memo answers now, in either order
    EXPECT_FALSE(CollisionUtils::LineOfSight(service, world.floor, world.ramp));
    world.manager.ClearFrameTable();
    EXPECT_TRUE(CollisionUtils::LineOfSight(service, world.floor, world.ramp));
}

TEST(SurfaceMovementCollision, TheSurfacesBlockSegmentsAndSight)
{
    // The ramp rises y = 2 (x - 4) over x 4..8: a segment at height 1 meets
    // it at x 4.5, and walkers at x 1 and x 10 (sight points up to 1) are
    // hidden by it.
    mvtest::FloorAndRamp world;
    ASSERT_TRUE(world.added);
    SurfaceMovementCollision service(world.manager);
    float fraction = 0.0f;
    matVector3 normal;
    ASSERT_TRUE(service.SurfaceSegmentTest(matVector3(2, 1, 2), matVector3(10, 1, 2), fraction, normal));
    EXPECT_NEAR(fraction, 2.5f / 8.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(normal.x), 2.0f / std::sqrt(5.0f), 1e-5f);
    EXPECT_NEAR(std::fabs(normal.y), 1.0f / std::sqrt(5.0f), 1e-5f);
    EXPECT_FALSE(service.SurfaceSegmentTest(matVector3(2, 1, 2), matVector3(4, 1, 2), fraction, normal));

    mvtest::FakeBody a(1), b(2);
    a.SetPosition(matVector3(1, 0, 2));
    b.SetPosition(matVector3(10, 0, 2));
    EXPECT_FALSE(service.SurfaceLineOfSight(a, b));
    EXPECT_FALSE(CollisionUtils::LineOfSight(service, a, b));
    b.SetPosition(matVector3(1, 0, 12));
    EXPECT_TRUE(service.SurfaceLineOfSight(a, b));
}

namespace {

std::unique_ptr<mvtest::FakeBody> Collider(std::uint64_t id, CollisionRole role, const matVector3& at,
                                           phyBoundingVolume* volume)
{
    auto b = std::make_unique<mvtest::FakeBody>(id);
    b->GiveVolume(volume, matVector3(0, 0, 0));
    b->SetPosition(at);
    b->SetCollisionRole(role);
    return b;
}

phyBoundingVolume* Ball(float r)
{
    auto* v = new phyBVSphere;
    v->Set(matVector3(0, 0, 0), r);
    return v;
}

}  // namespace

TEST(SurfaceMovementCollision, TheCollisionBodiesBlockGroundPathsAndSight)
{
    // A crate (a Static box reaching up to 1) between two walkers of
    // radius 0.5 at x 0 and x 6; the second walker can be moved onto it.
    auto* box = new phyBVBox;
    box->Set(matVector3(0, 0, 0), matVector3(1, 1, 1));
    auto crate = Collider(1, kRoleStatic, matVector3(3, 0, 0), box);
    auto a = Collider(2, kRoleMobile, matVector3(0, 0, 0), Ball(0.5f));
    auto b = Collider(3, kRoleMobile, matVector3(6, 0, 0), Ball(0.5f));
    WalkableSurfaceManager surfaces;
    CollisionManager bodies;
    for (auto* body : {crate.get(), a.get(), b.get()})
        ASSERT_TRUE(bodies.AddBody(body));
    SurfaceMovementCollision service(surfaces, &bodies);
    SurfaceMovementCollision surfacesOnly(surfaces);

    // The crate's top is ground. From 1.2 the probe (0.3 lower, reaching
    // 0.31 up) lowers a sphere of radius 0.1 from 1.21 in steps of 0.05: it
    // first touches at 1.06 (bottom 0.96) and rests one step above, at 1.11.
    float height = -1;
    bool onGround = false, tooSteep = true;
    service.CheckGround(matVector3(3, 1.2f, 0), 0.5f, 0.1f, height, onGround, tooSteep);
    EXPECT_TRUE(onGround);
    EXPECT_NEAR(height, 1.11f, 1e-4f);
    service.CheckGround(matVector3(6, 1.2f, 4), 0.5f, 0.1f, height, onGround, tooSteep);
    EXPECT_FALSE(onGround);
    surfacesOnly.CheckGround(matVector3(3, 1.2f, 0), 0.5f, 0.1f, height, onGround, tooSteep);
    EXPECT_FALSE(onGround);

    EXPECT_FALSE(service.PathIsFree(matVector3(0, 0.5f, 0), matVector3(6, 0.5f, 0)));
    EXPECT_TRUE(service.PathIsFree(matVector3(0, 1.5f, 0), matVector3(6, 1.5f, 0)));
    EXPECT_TRUE(surfacesOnly.PathIsFree(matVector3(0, 0.5f, 0), matVector3(6, 0.5f, 0)));
    matVector3 hit(9, 9, 9);
    ASSERT_TRUE(service.SegmentTest(matVector3(0, 0.5f, 0), matVector3(6, 0.5f, 0), hit));
    EXPECT_NEAR(hit.x, 2.0f, 1e-4f);

    float radius = 0, tall = 0;
    service.GetShapeRadiusAndHeight(*a, radius, tall);
    EXPECT_EQ(radius, 0.5f);
    EXPECT_EQ(tall, 0.0f);

    // The walkers' sight points (0.25 and 0.5 up) are behind the crate;
    // the answer is remembered for the pair in either order until the
    // frame table is emptied.
    EXPECT_FALSE(CollisionUtils::LineOfSight(service, *a, *b));
    b->SetPosition(matVector3(6, 3, 0));
    EXPECT_FALSE(CollisionUtils::LineOfSight(service, *b, *a));
    surfaces.ClearFrameTable();
    EXPECT_TRUE(CollisionUtils::LineOfSight(service, *b, *a));

    // Placement: inside the crate is blocked, beside it is not, and the
    // walker is back where it was.
    EXPECT_FALSE(service.CanPlaceEntity(*b, matVector3(3, 0, 0)));
    EXPECT_TRUE(service.CanPlaceEntity(*b, matVector3(3, 0, 4)));
    EXPECT_EQ(b->GetPosition(), matVector3(6, 3, 0));
    EXPECT_TRUE(surfacesOnly.CanPlaceEntity(*b, matVector3(3, 0, 0)));
}
