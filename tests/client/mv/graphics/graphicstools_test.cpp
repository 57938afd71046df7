// The graphics tools' geometric operations: the shortest-arc rotation, the
// bounds-against-planes test, the terrain and collision ray, moving an
// attached body, the planes of a screen rectangle and the cube capture's
// file names.
#include "client/mv/graphics/graphicsutil.h"
#include "compat/win32/wintypes.h"
#include "lumarc/graphics/gfxBodyBase.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/math/matQuaternion.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/terrain/terrain_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

namespace {

using Morvane::GraphicsUtil;

// q v q* written out, independent of the math library's own rotation.
float PlaneDot(const D3DXPLANE& p, const matVector3& v) { return p.a * v.x + p.b * v.y + p.c * v.z + p.d; }

// Expands the product to v + 2(s(u x v) + u x (u x v)), with u the vector part and s the scalar.
// This holds for a unit quaternion only; another length would distort the result. For q = (0, 0,
// r, r) and v = (1, 0, 0), uv is (0, r, 0) and uuv is (-0.5, 0, 0), so the sum gives (0, 1, 0).
matVector3 Rotate(const matQuaternion& q, const matVector3& v)
{
    const matVector3 u(q.x, q.y, q.z);
    const float s = q.w;
    const matVector3 uv(u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x);
    const matVector3 uuv(u.y * uv.z - u.z * uv.y, u.z * uv.x - u.x * uv.z, u.x * uv.y - u.y * uv.x);
    return v + (uv * s + uuv) * 2.0f;
}

TEST(GraphicsToolsRotation, ShortestArcKnownPairsAndEveryOppositeBranch)
{
    // The square root of one half. A quarter turn has a half angle of 45 degrees, whose sine and
    // cosine are both r, so z and w carry the same size.
    constexpr float r = 0.70710678f;
    const struct Case {
        const char* what;
        matVector3 from, to;
        matQuaternion want;
    } cases[] = {
        {"x to y: a quarter turn about +z", {1, 0, 0}, {0, 1, 0}, {0, 0, r, r}},
        {"y to x: the other way", {0, 1, 0}, {1, 0, 0}, {0, 0, -r, r}},
        {"the same direction", {0, 0, 1}, {0, 0, 1}, {0, 0, 0, 1}},
        // Opposite: x not below y, y not below z -> (-y, x, 0).
        {"x to -x", {1, 0, 0}, {-1, 0, 0}, {0, 1, 0, 0}},
        {"y to -y", {0, 1, 0}, {0, -1, 0}, {-1, 0, 0, 0}},
        // y below z -> (-z, 0, x).
        {"z to -z", {0, 0, 1}, {0, 0, -1}, {-1, 0, 0, 0}},
        // x below both -> (0, -z, y), normalised.
        {"mostly y and z", {0.0f, 0.6f, 0.8f}, {0.0f, -0.6f, -0.8f}, {0, -0.8f, 0.6f, 0}},
        // A negative component must not pick an axis that vanishes.
        {"-x to x", {-1, 0, 0}, {1, 0, 0}, {0, -1, 0, 0}},
        {"-z to z", {0, 0, -1}, {0, 0, 1}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const matQuaternion q = GraphicsUtil::ShortestArcRotation(c.from, c.to);
        // q and -q are the same rotation, but comparing component by component also fixes the
        // sign. For opposite vectors it fixes which of the many possible axes is chosen.
        EXPECT_NEAR(q.x, c.want.x, 1e-5f);
        EXPECT_NEAR(q.y, c.want.y, 1e-5f);
        EXPECT_NEAR(q.z, c.want.z, 1e-5f);
        EXPECT_NEAR(q.w, c.want.w, 1e-5f);
        // Carrying `from` over checks the table as well: a wrong `want` that the function happened
        // to match would still fail here.
        const matVector3 got = Rotate(q, c.from);
        EXPECT_NEAR(got.x, c.to.x, 1e-5f);
        EXPECT_NEAR(got.y, c.to.y, 1e-5f);
        EXPECT_NEAR(got.z, c.to.z, 1e-5f);
    }
}

TEST(GraphicsToolsRotation, RandomUnitPairsAreCarriedOntoEachOther)
{
    // The fixed seed repeats the same pairs from run to run, so an index printed by a failure can
    // be found again.
    std::mt19937 rng(1234);
    std::normal_distribution<float> n(0.0f, 1.0f);
    // Three independent normal samples, once normalised, spread evenly over the sphere; uniform
    // samples from a cube would crowd towards its corners.
    auto unit = [&] {
        matVector3 v(n(rng), n(rng), n(rng));
        v.Normalize();
        return v;
    };
    for (int i = 0; i < 20000; ++i) {
        const matVector3 from = unit();
        // Every fourth pair nearly or exactly opposite, where the half turn takes over.
        matVector3 to = i % 4 == 0 ? from * -1.0f : unit();
        // Splits the opposite pairs: i = 0, 8, 16 stay exactly opposite, while i = 4, 12, 20 are
        // nudged by about 0.01 radians at most. Their dot product stays near -0.99995 or lower,
        // still inside the half turn's range.
        if (i % 8 == 4) {
            to = to + unit() * 0.01f;
            to.Normalize();
        }
        const matQuaternion q = GraphicsUtil::ShortestArcRotation(from, to);
        // Comes before Rotate, whose formula needs a unit quaternion; otherwise a length error
        // would show up as a wrong direction.
        ASSERT_NEAR(q.LengthSq(), 1.0f, 1e-3f) << i;
        const matVector3 got = Rotate(q, from);
        // Below -0.999 the half turn is used: off by at most acos(-0.999)'s complement.
        const float tolerance = DotProduct(from, to) > -0.999f ? 1e-3f : 0.05f;
        // A half turn about an axis perpendicular to `from` ends at -from. With a dot product of
        // -0.999, `to` lies about 0.0447 radians from there, which 0.05 covers. Elsewhere the
        // rotation has to land on `to` itself.
        ASSERT_NEAR((got - to).Magnitude(), 0.0f, tolerance) << i;
        // The shortest arc: the rotation axis is perpendicular to both.
        if (DotProduct(from, to) > -0.999f) {
            // This is the axis scaled by the sine of the half angle, so it shrinks towards zero
            // for nearly equal vectors. Half turns are left out because their axis need not be
            // perpendicular to a `to` that is not exactly opposite.
            const matVector3 axis(q.x, q.y, q.z);
            ASSERT_NEAR(DotProduct(axis, from), 0.0f, 1e-4f) << i;
            ASSERT_NEAR(DotProduct(axis, to), 0.0f, 1e-4f) << i;
        }
    }
}

// A body with a transform and connection points, nothing to draw.
class Body : public gfxBodyBase {
public:
    // Detaching here happens while m_transform and the base part still exist; both are destroyed
    // after this body has run.
    ~Body() override { DetachAll(); }
    uint32_t GetTypeTag() const override { return assFourCC('T', 'B', 'D', 'Y'); }
    matTransform& GetTransform() override { return m_transform; }
    // Invalidate does nothing in this class, so the tests can write m_transform directly without
    // losing a notice.
    matTransform& EditTransform(uint32_t bits) override
    {
        Invalidate(bits);
        return m_transform;
    }
    void Invalidate(uint32_t) override {}
    // The id is what Attach takes as the parent's socket or the child's plug. A body that never
    // calls this has no point for a named socket to match.
    void AddPoint(int32_t id)
    {
        auto* p = new phyCPDefinitionImpl;
        p->m_id = id;
        p->m_boneIndex = -1;
        GetConnectionPoints()->m_points.push_back(phyCPDefinition(p));
    }
    matTransform m_transform;
};

TEST(GraphicsToolsBounds, SphereAgainstSixPlanes)
{
    // The box -10..10 on every axis, normals inwards.
    const D3DXPLANE planes[6] = {{1, 0, 0, 10}, {-1, 0, 0, 10}, {0, 1, 0, 10},
                                 {0, -1, 0, 10}, {0, 0, 1, 10}, {0, 0, -1, 10}};
    const struct Case {
        const char* what;
        matVector3 position;
        matVector3 scale;
        // 0 is wholly inside, 1 crosses at least one plane and -1 lies wholly behind some plane.
        // With radius 2, x = 8.5 is 1.5 from the side and crosses, while x = 12.5 is 2.5 beyond it
        // and is outside. In "outside beats crossing" the crossed plane comes earlier in the array
        // than the one that rejects, so the answer cannot be settled at the first crossing.
        int want;
    } cases[] = {
        {"inside", {0, 0, 0}, {1, 1, 1}, 0},
        {"crossing a side", {8.5f, 0, 0}, {1, 1, 1}, 1},
        {"outside one side", {12.5f, 0, 0}, {1, 1, 1}, -1},
        {"outside beats crossing", {8.5f, 13, 0}, {1, 1, 1}, -1},
        {"uniform scale grows the sphere", {7, 0, 0}, {2, 2, 2}, 1},
        // The largest axis counts, whichever it is: 2 x 3 = 6 reaches past 10.
        {"non-uniform, largest factor", {0, 0, 5}, {1, 1, 3}, 1},
        {"non-uniform, still inside", {0, 0, 3}, {3, 1, 1}, 0},
        {"negative scale counts by size", {7, 0, 0}, {-2, -2, -2}, 1},
    };
    phyBoundingBox bounds;
    // Centred on the body's origin, so the world centre is the case's position and the world
    // radius is 2 times the largest scale factor by size. Scale 2 at x = 7 gives radius 4 against
    // a distance of 3, a crossing; unscaled it would be inside.
    bounds.SetSphere(matVector3(0, 0, 0), 2.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Body body;
        body.m_transform.SetScale(c.scale.x, c.scale.y, c.scale.z);
        body.m_transform.SetPosition(c.position);
        EXPECT_EQ(GraphicsUtil::ClassifyBodyAgainstPlanes(&body, bounds, planes), c.want);
    }
    Body body;
    // A sphere of radius 2 here would be 40 behind a plane and give -1, so the 0 expected below
    // comes from the empty bounds and not from the position.
    body.m_transform.SetPosition(matVector3(50, 0, 0));
    phyBoundingBox empty;
    empty.Clear();
    EXPECT_EQ(GraphicsUtil::ClassifyBodyAgainstPlanes(&body, empty, planes), 0);
}

TEST(GraphicsToolsAttachments, MovingAnAttachedBodyKeepsItsPointsAndRefusesStrangers)
{
    Body from, to;
    from.AddPoint(3);
    to.AddPoint(3);
    auto* child = new Body;
    child->AddPoint(8);
    auto* other = new Body;
    // Attached first and without a named point, this body is the bystander: it must still be on
    // `from` after `child` has moved.
    ASSERT_EQ(from.Attach(-1, other, -1, false), 0);
    ASSERT_EQ(from.Attach(3, child, 8, true), 0);

    // Not attached to `from`: nothing changes.
    Body stranger;
    // Two refusals follow: a body attached nowhere, then `child` with the wrong parent named as
    // its source.
    GraphicsUtil::MoveAttachedBody(&from, &stranger, &to);
    EXPECT_EQ(from.GetNumConnections(), 2);
    EXPECT_EQ(to.GetNumConnections(), 0);
    GraphicsUtil::MoveAttachedBody(&to, child, &from);
    EXPECT_EQ(from.GetNumConnections(), 2);

    GraphicsUtil::MoveAttachedBody(&from, child, &to);
    // An assertion and not an expectation, since GetConnection(0) below needs a connection to be
    // there.
    ASSERT_EQ(to.GetNumConnections(), 1);
    EXPECT_EQ(from.GetNumConnections(), 1);
    EXPECT_EQ(from.GetConnection(0)->GetChild(), other);
    // The move has to carry over socket 3, plug 8 and the flag given as true to Attach, not just
    // the child.
    const gfxConnection* moved = to.GetConnection(0);
    EXPECT_EQ(moved->GetChild(), child);
    EXPECT_EQ(moved->GetSocketId(), 3);
    EXPECT_EQ(moved->GetPlugId(), 8);
    EXPECT_TRUE(moved->IsExcludedFromBounds());

    // A target without the socket cannot take it: it stays where it was.
    Body bare;
    // `bare` has no socket 3. The checks below also rule out a half-done move, where the child has
    // left `to` without arriving anywhere.
    GraphicsUtil::MoveAttachedBody(&to, child, &bare);
    ASSERT_EQ(to.GetNumConnections(), 1);
    EXPECT_EQ(to.GetConnection(0)->GetChild(), child);
    EXPECT_EQ(bare.GetNumConnections(), 0);
}

// The view's own frustum is the rectangle of the whole view.
TEST(GraphicsToolsScreen, TheWholeScreenGivesTheViewsFrustumAndASmallerRectangleLiesInside)
{
    // One view wider than tall and one taller than wide, so a mix-up of the two sides in the
    // aspect ratio shows.
    for (auto [w, h] : {std::pair{640, 480}, std::pair{300, 500}}) {
        SCOPED_TRACE(w);
        gfxView view;
        view.SetSize(w, h);
        view.SetFieldOfView(1.2f);
        view.SetNearPlane(0.5f);
        view.SetFarPlane(300.0f);
        // Turned about three axes and moved off the origin; with an untouched camera, view space
        // and world space would agree and a missed transform would pass.
        view.GetCamera().SetYawPitchRoll(0.7f, -0.3f, 0.1f);
        view.GetCamera().SetPosition(matVector3(5, 2, -7));
        view.UpdateFrustum();
        const std::vector<D3DXPLANE>& frustum = view.GetWorldPlanes();
        // The loop below indexes six planes, so a shorter list has to end the test here.
        ASSERT_EQ(frustum.size(), 6u);
        D3DXPLANE planes[6];
        const RECT all{0, 0, w, h};
        GraphicsUtil::GetScreenRectFrustumPlanes(&view, all, planes);
        // Compared index by index, so the order of the planes must match the view's as well. The
        // offset d gets a wider tolerance because it grows with distance, here up to hundreds of
        // units, where floats are coarser.
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(planes[i].a, frustum[size_t(i)].a, 1e-4f) << i;
            EXPECT_NEAR(planes[i].b, frustum[size_t(i)].b, 1e-4f) << i;
            EXPECT_NEAR(planes[i].c, frustum[size_t(i)].c, 1e-4f) << i;
            EXPECT_NEAR(planes[i].d, frustum[size_t(i)].d, 1e-3f) << i;
        }
        // The ray through a pixel is inside the planes of a rectangle around
        // it and outside those of a rectangle beside it.
        const int pixel[2] = {w / 4, h / 3};
        matVector3 origin, direction;
        view.ScreenToRay(pixel, origin, direction);
        const matVector3 p = origin + direction * 50.0f;
        // For 640 x 480 the pixel is (160, 160): this spans 155 to 165 both ways, while `beside`
        // starts at (320, 240) and so misses the pixel in both directions.
        const RECT around{w / 4 - 5, h / 3 - 5, w / 4 + 5, h / 3 + 5};
        const RECT beside{w / 2, h / 2, w, h};
        GraphicsUtil::GetScreenRectFrustumPlanes(&view, around, planes);
        for (int i = 0; i < 6; ++i)
            EXPECT_GT(PlaneDot(planes[i], p), 0.0f) << i;
        GraphicsUtil::GetScreenRectFrustumPlanes(&view, beside, planes);
        // One negative distance is enough to be outside; which plane rejects the point is left
        // open.
        bool outside = false;
        for (int i = 0; i < 6; ++i)
            outside = outside || PlaneDot(planes[i], p) < 0.0f;
        EXPECT_TRUE(outside);
    }
}

TEST(GraphicsToolsCapture, FileNamesAndRefusedPaths)
{
    // An empty name falls back to CubeEnvMap, and an index of 0 or more is appended while -1 adds
    // nothing. Two dots are refused as a whole path part, with either slash as separator, but
    // allowed inside a name such as "two..dots". A leading slash of either kind and a drive prefix
    // are refused too.
    const struct Case {
        const char* name;
        int index;
        const char* want; // null: refused
    } cases[] = {
        {"", 3, "CubeEnvMap3.dds"},
        {"harbour", -1, "harbour.dds"},
        {"", -1, "CubeEnvMap.dds"},
        {"maps/harbour", 0, "maps/harbour0.dds"},
        {"two..dots", -1, "two..dots.dds"},
        {"../harbour", -1, nullptr},
        {"maps/../../etc/x", -1, nullptr},
        {"maps\\..\\x", 1, nullptr},
        {"..", 2, nullptr},
        {"/tmp/harbour", -1, nullptr},
        {"\\share\\x", -1, nullptr},
        {"C:harbour", -1, nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(GraphicsUtil::GetCubeEnvMapFileName(c.name, c.index, out), c.want != nullptr) << c.name;
        // `want` is null for refused names and cannot be compared with a string; what `out` holds
        // after a refusal is not checked.
        if (c.want) {
            EXPECT_EQ(out, c.want);
        }
    }
}

// A collision manager whose segment test is scripted.
class ScriptedCollision : public Morvane::CollisionManager {
public:
    // The arguments are recorded before the outcome is decided, so they can be checked after a
    // miss too. `hit` is written on a hit alone, and the normal needs meshNormal and a non-null
    // pointer as well; otherwise the caller's value stays.
    bool TraceSegment(const matVector3& from, const matVector3& to, matVector3& hit, matVector3* normal) override
    {
        ++calls;
        lastFrom = from;
        lastTo = to;
        askedNormal = normal != nullptr;
        if (hits) {
            hit = at;
            if (normal && meshNormal)
                *normal = facing;
        }
        return hits;
    }
    bool hits = false;
    matVector3 at{0, 0, 0};
    bool meshNormal = false;  // the hit lies on a mesh, whose normal is facing
    matVector3 facing{0, 0, 1};
    bool askedNormal = false;
    matVector3 lastFrom{0, 0, 0}, lastTo{0, 0, 0};
    int calls = 0;
};

// Adds nothing to its base; TEST_F takes the suite's name from the fixture class.
class GraphicsToolsRay : public terraintest::TerrainDirTest {};

TEST_F(GraphicsToolsRay, TerrainHitsShortenTheRayAndStoreWhatTheFlagsAsk)
{
    // Flat at 10 except a raised neighbour at (3, 2), so the normal at (2, 2) leans.
    WriteFlatTerrain(10.0f, [](int x, int z, Morvane::TerrainSample& s) {
        if (x == 3 && z == 2)
            s.position.y = 12.0f;
    });
    terraintest::DirManager terrain(false);
    ASSERT_EQ(terrain.Initialize(Params()), 0);
    matVector3 leaning;
    ASSERT_TRUE(terrain.GetNormal(terrain.GetSampleNearest(matVector2(2, 2)), leaning));
    // Makes sure the expected normal differs clearly from straight up, so a ray that merely stored
    // (0, 1, 0) would fail below.
    ASSERT_LT(leaning.y, 0.99f);

    // A value that no case produces, so finding it afterwards shows the field was left alone.
    const matVector3 sentinel(9, 9, 9);
    const struct Case {
        uint32_t flags;
        bool point, normal;
    } cases[] = {{0, false, false}, {1, true, true}, {2, true, true}, {4, false, true}, {8, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        GraphicsUtil::RayQuery ray;
        ray.flags = c.flags;
        ray.origin = matVector3(2, 20, 2);
        ray.direction = matVector3(0, -1, 0);
        ray.length = 30.0f;
        ray.hitPoint = ray.hitNormal = sentinel;
        EXPECT_TRUE(GraphicsUtil::TraceRay(&terrain, ray, nullptr, nullptr, nullptr));
        // The drop from 20 to 10 shortens the length whatever the flags ask, even for 0 and 8,
        // which store neither point nor normal.
        EXPECT_NEAR(ray.length, 10.0f, 1e-3f);
        if (c.point) {
            EXPECT_NEAR((ray.hitPoint - matVector3(2, 10, 2)).Magnitude(), 0.0f, 1e-3f);
        } else {
            EXPECT_EQ(ray.hitPoint, sentinel);
        }
        EXPECT_EQ(ray.hitNormal, c.normal ? leaning : sentinel);
    }
    // Too short to reach the ground: no hit, nothing written.
    GraphicsUtil::RayQuery shortRay;
    // Sets the bits 1, 2 and 4 together, so storing is asked for and the miss alone prevents it.
    // The ray ends at y = 15, above the ground at 10.
    shortRay.flags = 7;
    shortRay.origin = matVector3(2, 20, 2);
    shortRay.direction = matVector3(0, -1, 0);
    shortRay.length = 5.0f;
    shortRay.hitPoint = sentinel;
    EXPECT_FALSE(GraphicsUtil::TraceRay(&terrain, shortRay, nullptr, nullptr, nullptr));
    EXPECT_EQ(shortRay.length, 5.0f);
    EXPECT_EQ(shortRay.hitPoint, sentinel);

    // The collision is asked along the (shortened) ray; its hit counts too.
    ScriptedCollision collision;
    GraphicsUtil::RayQuery ray;
    ray.flags = 1;
    ray.origin = matVector3(6, 20, 6);
    ray.direction = matVector3(0, -1, 0);
    ray.length = 30.0f;
    collision.hits = true;
    collision.at = matVector3(6, 15, 6);
    EXPECT_TRUE(GraphicsUtil::TraceRay(nullptr, ray, &collision, nullptr, nullptr));
    EXPECT_EQ(collision.calls, 1);
    // Without terrain the ray keeps its full length: 20 - 30 = -10.
    EXPECT_EQ(collision.lastTo, matVector3(6, -10, 6));
    EXPECT_EQ(ray.hitPoint, collision.at);
    EXPECT_TRUE(collision.askedNormal);
    EXPECT_EQ(ray.hitNormal, matVector3(0, 1, 0)) << "a hit without a normal keeps the one held";
    // A mesh's normal is stored when the flags ask for a normal, else not asked for.
    collision.meshNormal = true;
    for (uint32_t flags : {1u, 4u, 8u}) {
        SCOPED_TRACE(flags);
        ray.flags = flags;
        // Reset on each pass, since the mesh normal stored by an earlier pass would otherwise
        // still be there when flag 8 is checked.
        ray.hitNormal = matVector3(0, 1, 0);
        EXPECT_TRUE(GraphicsUtil::TraceRay(nullptr, ray, &collision, nullptr, nullptr));
        EXPECT_EQ(collision.askedNormal, flags != 8u);
        EXPECT_EQ(ray.hitNormal, flags != 8u ? collision.facing : matVector3(0, 1, 0));
    }
    ray.flags = 1;
    collision.hits = false;
    // The collision now misses, so the hit comes from the terrain and the segment ends at the
    // ground. The ray is reused, so this works only if the collision hits above, 5 units away, did
    // not cut its length below 10.
    EXPECT_TRUE(GraphicsUtil::TraceRay(&terrain, ray, &collision, nullptr, nullptr));
    EXPECT_NEAR((collision.lastTo - matVector3(6, 10, 6)).Magnitude(), 0.0f, 1e-4f);
    // With no terrain, a missing collision hit leaves nothing to report; the next line shows that
    // both sources may be null.
    EXPECT_FALSE(GraphicsUtil::TraceRay(nullptr, ray, &collision, nullptr, nullptr));
    EXPECT_FALSE(GraphicsUtil::TraceRay(nullptr, ray, nullptr, nullptr, nullptr));
}

} // namespace
