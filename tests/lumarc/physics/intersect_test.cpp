/*
 * Tests the intersection routines by reaching the same answer in independent ways: the general
 * entry point against the per-kind dispatchers, swapped arguments, hand-computed cases and
 * brute-force samplers. Random supplies repeatable placements, while Shape and MakeKind build the
 * volumes. A surface is tested through its transformed vertices, so Place has to run on it after
 * its transform is set and before a query. The samplers can only overestimate a distance, which is
 * why their checks leave a narrow band of close cases unasserted.
 */
#include "lumarc/physics/phyIntersectTest.h"
#include "ostrel2/math/matTransform.h"
#include "physics_test_support.h"

#include <cfloat>
#include <cmath>
#include <memory>

namespace {

// A small deterministic generator, the same under every standard library.
class Random {
public:
    // A xorshift generator stays at zero once its state is zero; adding 1 keeps seed 0 from
    // starting there.
    explicit Random(uint32_t seed) : m_state(seed * 2654435761u + 1u) {}
    float Uniform(float lo, float hi)
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        // The upper 24 bits fit a float exactly, so dividing by 2^24 gives a fraction from 0 to
        // just under 1.
        return lo + (hi - lo) * float(m_state >> 8) / float(1u << 24);
    }
    // The braces fix the order of the three draws as x, y, z. Passing them as ordinary function
    // arguments would leave the order to the compiler and change the sequence between builds.
    matVector3 Vector(float lo, float hi) { return {Uniform(lo, hi), Uniform(lo, hi), Uniform(lo, hi)}; }
    // Draws a rotation, then a position, then a scale only if asked for. An unscaled placement
    // therefore uses one number less, and changing the flag shifts everything drawn later from the
    // same generator.
    void Place(matTransform& t, float spread, bool scaled)
    {
        matVector3 axis = Vector(-1, 1);
        if (axis.MagnitudeSquared() < 1e-4f)
            axis = matVector3(0, 1, 0);
        // The fallback above keeps a nearly zero axis from being divided by its own tiny length.
        axis.Normalize();
        matQuaternion q;
        q.FromAxisAngle(axis, Uniform(-3.1f, 3.1f));
        t.SetOrientation(q);
        t.SetPosition(Vector(-spread, spread));
        // The scale is the same on all axes because the samplers below read only its x component.
        t.SetUniformScale(scaled ? Uniform(0.5f, 2.0f) : 1.0f);
    }

private:
    uint32_t m_state;
};

// Gives a volume of any kind its shape, roughly one unit across about its origin.
void Shape(phyBoundingVolume* v, int type)
{
    // Two flat triangles, at heights 0 and 0.5, both crossing the area around the origin. The
    // arrays are static, so they outlive the volumes filled from them.
    static const float tri[6][3] = {{-2, 0, -2}, {2, 0, -2}, {0, 0, 2}, {-2, 0.5f, 2}, {0, 0.5f, -2}, {2, 0.5f, 2}};
    static const uint16_t idx[6] = {0, 1, 2, 3, 4, 5};
    switch (type) {
    case phyBVTypes::Sphere: static_cast<phyBVSphere&>(*v).Set({0.2f, 0, 0}, 0.8f); break;
    case phyBVTypes::Box: static_cast<phyBVBox&>(*v).Set({0, 0.1f, 0}, {0.6f, 0.4f, 0.8f}); break;
    case phyBVTypes::Capsule: static_cast<phyBVCapsule&>(*v).Set({0, -0.6f, 0}, {0.2f, 0.6f, 0}, 0.4f); break;
    case phyBVTypes::Surface:
    case phyBVTypes::WalkableSurface:
        static_cast<phyBVSurfaceGeometry&>(*v).SetGeometry(6, 6, tri, sizeof tri[0], idx);
        break;
    // The arguments are base, height and radius: this one stands from y = -0.5 to 0.5 with radius
    // 0.7.
    case phyBVTypes::AlignedCylinder: static_cast<phyBVAlignedCylinder&>(*v).Set({0, -0.5f, 0}, 1.0f, 0.7f); break;
    }
}

// One volume of every kind.
std::unique_ptr<phyBoundingVolume> MakeKind(int type)
{
    std::unique_ptr<phyBoundingVolume> v(phyBoundingVolumeFactory::CreateFromType(type));
    Shape(v.get(), type);
    return v;
}

// A volume whose stored bounding radius is made far too small, so that only
// the bounded forms of the tests miss it.
template <class V>
struct Shrunk : V {
    // The radius is overwritten after Shape has run, so that whatever shaping stored there is
    // replaced while the geometry keeps its full size. Being derived from V is what lets the
    // constructor reach the member.
    explicit Shrunk(int type)
    {
        Shape(this, type);
        this->m_boundingRadius = 0.001f;
    }
};

// Wraps a test on two concrete types in a signature on the base type, so that one table can hold
// them all. The static_casts check nothing: the caller must pass volumes that really are an A and
// a B, in that order.
template <class A, class B, bool (*Test)(const A&, const B&, matTransform&, matTransform&)>
bool Call(const phyBoundingVolume& a, const phyBoundingVolume& b, matTransform& ta, matTransform& tb)
{
    return Test(static_cast<const A&>(a), static_cast<const B&>(b), ta, tb);
}

std::unique_ptr<phyBoundingVolume> MakeShrunk(int type)
{
    // Covers the kinds used in the table of bounded pairs; there, what reaches the default is the
    // cylinder.
    switch (type) {
    case phyBVTypes::Sphere: return std::make_unique<Shrunk<phyBVSphere>>(type);
    case phyBVTypes::Box: return std::make_unique<Shrunk<phyBVBox>>(type);
    case phyBVTypes::Capsule: return std::make_unique<Shrunk<phyBVCapsule>>(type);
    case phyBVTypes::Surface: return std::make_unique<Shrunk<phyBVSurface>>(type);
    default: return std::make_unique<Shrunk<phyBVAlignedCylinder>>(type);
    }
}

// Surfaces need their vertices moved to world space before a query, and again whenever the
// transform changes. For the other kinds this does nothing, so callers can use it without asking
// the type.
void Place(phyBoundingVolume& v, matTransform& t)
{
    if (v.GetType() == phyBVTypes::Surface || v.GetType() == phyBVTypes::WalkableSurface)
        static_cast<phyBVSurfaceGeometry&>(v).TransformVertices(t);
}

// Takes the second route to an answer: the switch chooses by the first volume's kind, and the
// function called must then sort out the second. Intersect has to agree with it for every pair.
bool KindDispatch(const phyBoundingVolume& a, matTransform& ta, const phyBoundingVolume& b, matTransform& tb)
{
    switch (a.GetType()) {
    case phyBVTypes::Sphere: return phyIntersectTest::IntersectSphere(static_cast<const phyBVSphere&>(a), ta, b, tb);
    case phyBVTypes::Box: return phyIntersectTest::IntersectBox(static_cast<const phyBVBox&>(a), ta, b, tb);
    case phyBVTypes::Capsule: return phyIntersectTest::IntersectCapsule(static_cast<const phyBVCapsule&>(a), ta, b, tb);
    case phyBVTypes::Surface: return phyIntersectTest::IntersectSurface(static_cast<const phyBVSurface&>(a), ta, b, tb);
    case phyBVTypes::WalkableSurface: return phyIntersectTest::IntersectWalkableSurface(a, ta, b, tb);
    default:
        return phyIntersectTest::IntersectCylinder(static_cast<const phyBVAlignedCylinder&>(a), ta, b, tb);
    }
}

// Which ordered pairs have a test at all (rows and columns in type order).
const char* const kHasTest[6] = {
    "1111.1",  // sphere
    "111...",  // box
    "1111.1",  // capsule
    "1.1...",  // surface
    "......",  // walkable surface
    "1.1..1",  // cylinder
};

}  // namespace

TEST(IntersectTest, AllOrderedPairsAgreeWithTheKindDispatchersAndTheirMirror)
{
    PhysicsReports reports;
    Random random(7);
    for (int ta = 1; ta <= 6; ++ta) {
        for (int tb = 1; tb <= 6; ++tb) {
            SCOPED_TRACE("kinds " + std::to_string(ta) + " and " + std::to_string(tb));
            std::unique_ptr<phyBoundingVolume> a = MakeKind(ta), b = MakeKind(tb);
            // Types start at 1, hence the subtraction. The table is symmetric, for example surface
            // with capsule and capsule with surface are both set, which the swapped comparison
            // below depends on.
            const bool hasTest = kHasTest[ta - 1][tb - 1] == '1';
            // Placed on one spot, every pair that has a test overlaps.
            matTransform same;
            Place(*a, same);
            Place(*b, same);
            EXPECT_EQ(phyIntersectTest::Intersect(*a, *b, same, same), hasTest);
            for (int i = 0; i < 60; ++i) {
                matTransform xa, xb;
                random.Place(xa, 1.5f, true);
                random.Place(xb, 1.5f, true);
                // The same two volumes are used for all the rounds, so surface vertices have to be
                // moved again here, or they would still lie where the previous round put them.
                Place(*a, xa);
                Place(*b, xb);
                const bool table = phyIntersectTest::Intersect(*a, *b, xa, xb);
                EXPECT_EQ(table, KindDispatch(*a, xa, *b, xb)) << i;
                // The transforms must be swapped along with the volumes, otherwise each shape
                // would be tested at the other's place.
                EXPECT_EQ(table, phyIntersectTest::Intersect(*b, *a, xb, xa)) << i;
                if (!hasTest) {
                    EXPECT_FALSE(table) << i;
                }
                if (table) {
                    // The bounding spheres may only reject true misses, so a hit must survive
                    // them. Nothing is asserted for a miss.
                    EXPECT_TRUE(phyIntersectTest::IntersectBounded(*a, *b, xa, xb)) << i;
                }
            }
        }
    }
    // A known pair without a test, such as box and surface, has to answer false silently; only
    // unknown kinds are reported.
    EXPECT_TRUE(reports.messages.empty());
}

namespace {
class UnknownVolume : public phyBoundingVolume {
public:
    // The known kinds run from 1 to 6, so 9 matches none of them.
    int GetType() const override { return 9; }
    void Clear() override {}
};
}  // namespace

TEST(IntersectTest, UnknownKindsAreReportedAndMiss)
{
    PhysicsReports reports;
    UnknownVolume unknown;
    std::unique_ptr<phyBoundingVolume> sphere = MakeKind(phyBVTypes::Sphere);
    matTransform t;
    EXPECT_FALSE(phyIntersectTest::Intersect(unknown, *sphere, t, t));
    EXPECT_FALSE(phyIntersectTest::Intersect(*sphere, unknown, t, t));
    // Enters through the sphere dispatcher directly, so the unknown second kind must be caught
    // there too, not just in Intersect.
    EXPECT_FALSE(phyIntersectTest::IntersectSphere(static_cast<phyBVSphere&>(*sphere), t, unknown, t));
    EXPECT_EQ(phyIntersectTest::DistanceToPoint(unknown, t, {0, 0, 0}), FLT_MAX);
    // The cylinder is a known kind, yet the distance from a sphere and the segment query give no
    // result for it. Together these two calls add a single message, the one with value 6.
    std::unique_ptr<phyBoundingVolume> cylinder = MakeKind(phyBVTypes::AlignedCylinder);
    EXPECT_EQ(phyIntersectTest::Distance(*sphere, t, *cylinder, t), FLT_MAX);
    EXPECT_FALSE(phyIntersectTest::IntersectSegment(*cylinder, t, {0, 0, 0}, {1, 0, 0}, 1, nullptr));
    // Compares the whole list, so an extra report, a missing one or a changed order fails.
    EXPECT_EQ(reports.messages,
              (std::vector<std::string>{"Invalid value [ 9 ] for phyBVTypes::bvType.",
                                        "Invalid value [ 9 ] for phyBVTypes::bvType.",
                                        "Invalid value [ 9 ] for phyBVTypes::bvType.",
                                        "Invalid value [ 9 ] for phyBVTypes::bvType.",
                                        "Invalid value [ 6 ] for phyBVTypes::bvType."}));
    EXPECT_EQ(reports.files[0], "phyIntersectTest");
}

TEST(IntersectTest, BoundariesAreStrictWhereTheRulesSaySo)
{
    phyBVSphere s;
    s.Set({0, 0, 0}, 1);
    phyBVAlignedCylinder c;
    c.Set({0, 0, 0}, 2, 1);
    // The offset moves only the second volume. With height 2 and radius 1, cylinders exactly 2
    // apart miss when stacked but hit side by side: the height limit is strict and the radius
    // limit is inclusive.
    struct Case {
        const char* name;
        bool cylinders;
        matVector3 offset;
        bool hit;
    } cases[] = {
        {"spheres exactly 2 apart", false, {2, 0, 0}, false},
        {"spheres 1.999 apart", false, {1.999f, 0, 0}, true},
        {"cylinders stacked, touching", true, {0, 2, 0}, false},
        {"cylinders stacked, overlapping", true, {0, 1.999f, 0}, true},
        {"cylinders side by side, touching", true, {2, 0, 0}, true},
        {"cylinders side by side, apart", true, {2.001f, 0, 0}, false},
    };
    for (const Case& k : cases) {
        matTransform a, b;
        b.SetPosition(k.offset);
        const bool hit = k.cylinders ? phyIntersectTest::CylinderCylinder(c, c, a, b)
                                     : phyIntersectTest::SphereSphere(s, s, a, b);
        EXPECT_EQ(hit, k.hit) << k.name;
    }
    // Cylinders keep standing upright whatever the rotation.
    matTransform upright, tilted;
    matQuaternion q;
    q.FromAxisAngle({1, 0, 0}, 1.5707964f);
    tilted.SetOrientation(q);
    tilted.SetPosition({0, 1.9f, 0});
    // Both are taken as standing up: the first spans y from 0 to 2 and the second from 1.9 to 3.9,
    // so they share the last 0.1.
    EXPECT_TRUE(phyIntersectTest::CylinderCylinder(c, c, upright, tilted));
    tilted.SetPosition({0, 0, 1.9f});
    // Now the axes are 1.9 apart on the ground, less than the radii's sum of 2.
    EXPECT_TRUE(phyIntersectTest::CylinderCylinder(c, c, upright, tilted));
    // Boxes apart only along an edge-pair axis still count as overlapping.
    phyBVBox box;
    box.Set({0, 0, 0}, {1, 1, 1});
    matTransform turned;
    matQuaternion y45, x45;
    y45.FromAxisAngle({0, 1, 0}, 0.78539819f);
    x45.FromAxisAngle({1, 0, 0}, 0.78539819f);
    turned.SetOrientation(matQuaternion::Multiply(y45, x45));
    turned.SetPosition({1.2f, 1.2f, 0});
    const matTransform origin;
    // The tests take their transforms by non-const reference, so a copy that can be modified is
    // needed.
    matTransform o = origin;
    // Checks that swapping the boxes gives the same answer, whichever answer that is.
    EXPECT_EQ(phyIntersectTest::BoxBox(box, box, o, turned), phyIntersectTest::BoxBox(box, box, turned, o));
}

TEST(IntersectTest, RayTriangleIsOneSided)
{
    const matVector3 v0(0, 0, 0), v1(1, 0, 0), v2(0, 1, 0);  // faces +z
    // The distance counts multiples of the direction, not units of length: from z = 4 with
    // direction (0, 0, -2) it is 2. The values u and v weigh the edges towards v1 and v2, so
    // (0.75, 0.75) lies outside because the sum 1.5 exceeds 1.
    struct Case {
        const char* name;
        matVector3 origin, direction;
        bool hit;
        float distance, u, v;
    } cases[] = {
        {"from the front", {0.25f, 0.5f, 2}, {0, 0, -1}, true, 2.0f, 0.25f, 0.5f},
        {"from the back", {0.25f, 0.5f, -2}, {0, 0, 1}, false, 0, 0, 0},
        {"edge-on in the plane", {-1, 0.25f, 0}, {1, 0, 0}, false, 0, 0, 0},
        {"beside the triangle", {0.75f, 0.75f, 2}, {0, 0, -1}, false, 0, 0, 0},
        {"a longer direction", {0.5f, 0.25f, 4}, {0, 0, -2}, true, 2.0f, 0.5f, 0.25f},
    };
    for (const Case& c : cases) {
        float distance = -7, u = -7, v = -7;
        EXPECT_EQ(matIntersectRayTriangle(v0, v1, v2, c.origin, c.direction, &distance, &u, &v), c.hit) << c.name;
        if (c.hit) {
            EXPECT_FLOAT_EQ(distance, c.distance) << c.name;
            EXPECT_FLOAT_EQ(u, c.u) << c.name;
            EXPECT_FLOAT_EQ(v, c.v) << c.name;
        }
    }
    float u = -7;
    // A null distance must be accepted without spoiling the hit itself.
    EXPECT_TRUE(matIntersectRayTriangle(v0, v1, v2, {0.25f, 0.5f, 2}, {0, 0, -1}, nullptr, &u, nullptr));
    EXPECT_EQ(u, -7.0f);  // written only when both are asked for
}

TEST(IntersectTest, SegmentQueries)
{
    phyBVSphere s;
    s.Set({0, 0, 0}, 1);
    matTransform at;
    at.SetPosition({5, 0, 0});
    matVector3 hit(0, 0, 0);
    // The sphere spans x from 4 to 6, so a segment from the origin enters at 4.
    EXPECT_TRUE(phyIntersectTest::SegmentSphere(s, at, {0, 0, 0}, {1, 0, 0}, 10, &hit));
    EXPECT_EQ(hit, matVector3(4, 0, 0));  // the entry point
    EXPECT_TRUE(phyIntersectTest::SegmentSphere(s, at, {5.5f, 0, 0}, {1, 0, 0}, 10, &hit));
    EXPECT_EQ(hit, matVector3(5.5f, 0, 0));  // started inside
    EXPECT_FALSE(phyIntersectTest::SegmentSphere(s, at, {0, 0, 0}, {-1, 0, 0}, 10, &hit));
    // The length counts: 3.9 stops just short of the entry at 4.
    EXPECT_FALSE(phyIntersectTest::SegmentSphere(s, at, {0, 0, 0}, {1, 0, 0}, 3.9f, &hit));

    phyBVBox box;
    box.Set({0, 0, 0}, {1, 1, 1});
    EXPECT_TRUE(phyIntersectTest::SegmentBox(box, at, {0, 0.5f, 0}, {1, 0, 0}, 10, &hit));
    EXPECT_EQ(hit, matVector3(4, 0.5f, 0));
    EXPECT_FALSE(phyIntersectTest::SegmentBox(box, at, {0, 0, 0}, {1, 0, 0}, 3, &hit));
    // In box space the point is (1, 1, 0), at the limit on two axes, so the box's bounds are
    // inclusive, unlike the capsule's below.
    EXPECT_TRUE(phyIntersectTest::PointInBox(box, at, {6, 1, 0}));  // on a face
    phyBVCapsule capsule;
    capsule.Set({0, -1, 0}, {0, 1, 0}, 0.5f);
    matTransform identity;
    EXPECT_FALSE(phyIntersectTest::PointInCapsule(capsule, identity, {0.5f, 0, 0}));  // exactly at the radius
    EXPECT_TRUE(phyIntersectTest::PointInCapsule(capsule, identity, {0.49f, 0, 0}));
    // The point's height 0.5 lies between the axis ends, so the nearest axis point is straight
    // across: 3 - 0.5 = 2.5.
    EXPECT_FLOAT_EQ(phyIntersectTest::DistanceToPoint(capsule, identity, {3, 0.5f, 0}), 2.5f);

    // A plain surface tested in world space along the segment's length.
    const float tri[4][3] = {{0, 0, 0}, {0, 0, 4}, {4, 0, 0}, {9, 9, 9}};
    // The fourth vertex is not used by any index, so the vertex count 4 and the index count 3
    // differ and cannot be mixed up unnoticed.
    const uint16_t idx[3] = {0, 1, 2};
    phyBVSurface ground;
    ground.SetGeometry(4, 3, tri, sizeof tri[0], idx);
    matTransform raised;
    raised.SetPosition({0, 1, 0});
    // Has to come before the queries, which would otherwise not see the surface raised to y = 1.
    ground.TransformVertices(raised);
    // From y = 5 down to the surface at y = 1 is a distance of 4, so length 10 reaches it and
    // length 3, tried next, does not.
    EXPECT_TRUE(phyIntersectTest::SegmentSurface(ground, raised, {1, 5, 1}, {0, -1, 0}, 10, &hit));
    EXPECT_EQ(hit, matVector3(1, 1, 1));
    EXPECT_FALSE(phyIntersectTest::SegmentSurface(ground, raised, {1, 5, 1}, {0, -1, 0}, 3, &hit));
    EXPECT_FALSE(phyIntersectTest::SegmentSurface(ground, raised, {1, -5, 1}, {0, 1, 0}, 10, &hit));  // from below
    // Behind the start it is no hit, however long the segment.
    EXPECT_FALSE(phyIntersectTest::SegmentSurface(ground, raised, {1, -5, 1}, {0, -1, 0}, 10, &hit));
    // The hit triangle's unit normal, its front: (0, 0, 4) x (4, 0, 0) is +y.
    matVector3 normal(7, 7, 7);
    EXPECT_TRUE(phyIntersectTest::IntersectSegment(ground, raised, {1, 5, 1}, {0, -1, 0}, 10, &hit, &normal));
    EXPECT_EQ(normal, matVector3(0, 1, 0));
    // Reset to a value no unit normal can have, so that the check after the miss shows the output
    // was left untouched.
    normal = matVector3(7, 7, 7);
    EXPECT_FALSE(phyIntersectTest::SegmentSurface(ground, raised, {1, 5, 1}, {0, -1, 0}, 3, &hit, &normal));
    EXPECT_EQ(normal, matVector3(7, 7, 7));
    // Of two triangles crossed, the nearer one's; solid volumes leave it alone.
    const float roofs[6][3] = {{0, 0, 0}, {0, 0, 4}, {4, 0, 0}, {0, 2, 0}, {0, 4, 4}, {4, 2, 0}};
    const uint16_t both[6] = {0, 1, 2, 3, 4, 5};
    phyBVSurface layers;
    layers.SetGeometry(6, 6, roofs, sizeof roofs[0], both);
    matTransform identity0;
    // Needed even for the identity, since the query reads the transformed vertices.
    layers.TransformVertices(identity0);
    // Above (1, 1) the second triangle is at y = 2 + 1/2 = 2.5 and the first at 0. From y = 9 the
    // second is nearer although it comes later in the index list, so stopping at the first
    // triangle crossed would return the wrong normal.
    EXPECT_TRUE(phyIntersectTest::SegmentSurface(layers, identity0, {1, 9, 1}, {0, -1, 0}, 20, &hit, &normal));
    // (0, 2, 4) x (4, 0, 0) = (0, 16, -8).
    EXPECT_NEAR(normal.x, 0.0f, 1e-6f);
    // The cross product has length sqrt(320), and 16 / sqrt(320) = 2 / sqrt(5).
    EXPECT_NEAR(normal.y, 2.0f / std::sqrt(5.0f), 1e-6f);
    EXPECT_NEAR(normal.z, -1.0f / std::sqrt(5.0f), 1e-6f);
    normal = matVector3(7, 7, 7);
    EXPECT_TRUE(phyIntersectTest::IntersectSegment(box, at, {0, 0.5f, 0}, {1, 0, 0}, 10, &hit, &normal));
    EXPECT_EQ(normal, matVector3(7, 7, 7));
    EXPECT_TRUE(phyIntersectTest::RayHitsSurface(raised, {1, 5, 1}, {0, -1, 0}, ground));

    EXPECT_TRUE(phyIntersectTest::SegmentAABB({1, 1, 1}, {-1, -1, -1}, {-3, 0, 0}, {3, 0.5f, 0}));
    EXPECT_FALSE(phyIntersectTest::SegmentAABB({1, 1, 1}, {-1, -1, -1}, {-3, 3, 0}, {3, 2, 0}));
    // Taken as end points, these overlap the box's range on each axis separately, yet at x = 1 the
    // line is still at y = 1.75, above the top. Comparing ranges alone would call it a hit.
    EXPECT_FALSE(phyIntersectTest::SegmentAABB({1, 1, 1}, {-1, -1, -1}, {-1, 3, 0}, {3, 0.5f, 0}));
}

TEST(IntersectTest, ClassifySphereAgainstPlanes)
{
    // x >= 0 and x <= 10.
    const float planes[2][4] = {{1, 0, 0, 0}, {-1, 0, 0, 10}};
    // The answers are 0 for wholly inside, 1 for crossing and -1 for outside. With radius 1, a
    // centre at x = 1 just touches the plane and counts as inside; at x = -1 it touches from the
    // other side and still counts as crossing. At 11.5 the second plane gives -11.5 + 10 = -1.5,
    // beyond the radius.
    struct Case {
        float x;
        int answer;
    } cases[] = {{5, 0}, {1, 0}, {-1, 1}, {0.5f, 1}, {-1.5f, -1}, {11.5f, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(phyIntersectTest::ClassifySphere(planes, 2, {c.x, 0, 0}, 1), c.answer) << c.x;
    // With no planes nothing can exclude the sphere, so it counts as inside wherever it is.
    EXPECT_EQ(phyIntersectTest::ClassifySphere(planes, 0, {-100, 0, 0}, 1), 0);
    // Crossing the first plane, outside the second: outside.
    const float narrow[2][4] = {{1, 0, 0, 0}, {-1, 0, 0, 0.2f}};
    EXPECT_EQ(phyIntersectTest::ClassifySphere(narrow, 2, {1.5f, 0, 0}, 1), -1);
}

TEST(IntersectTest, SweepSphereTriangleUnitAndLongSweeps)
{
    const phyIntersectTest::Triangle ground{{-10, -10, 0}, {10, -10, 0}, {0, 10, 0}};
    // The triangle lies in z = 0 and the radius is 0.5, so contact comes when the centre reaches z
    // = 0.5. From 10 to -10 that is 9.5 / 20 = 0.475 of the way; from 1.2 to 0.2 it is 0.7.
    struct Case {
        const char* name;
        matVector3 start, end;
        bool hit;
        float contact;  // the fraction at which the sphere first touches
    } cases[] = {
        {"unit sweep ending in reach", {0, 0, 1.2f}, {0, 0, 0.2f}, true, 0.7f},
        {"unit sweep ending short", {0, 0, 2}, {0, 0, 1}, false, 1},
        {"long sweep through the plane", {0, 0, 10}, {0, 0, -10}, true, 0.475f},
        {"long sweep beside the triangle", {30, 0, 10}, {30, 0, -10}, false, 1},
        {"start in contact", {0, 0, 0.25f}, {0, 0, 5}, true, 0.0f},
    };
    for (const Case& c : cases) {
        // Starts outside the valid range, so the check for 1 after a miss proves that the sweep
        // wrote it.
        float fraction = -1;
        matVector3 point(0, 0, 0);
        const bool hit = phyIntersectTest::SweepSphereTriangle(c.start, c.end, 0.5f, ground, fraction, point);
        EXPECT_EQ(hit, c.hit) << c.name;
        if (!hit) {
            EXPECT_EQ(fraction, 1.0f) << c.name;
            continue;
        }
        // Conservative: at or before first contact, within one step of it.
        EXPECT_LE(fraction, c.contact + 1e-5f) << c.name;
        EXPECT_GE(fraction, c.contact - 0.1f) << c.name;
        // The point returned is the sphere's centre at that fraction, not the place touched on the
        // triangle.
        EXPECT_FLOAT_EQ(point.z, c.start.z + (c.end.z - c.start.z) * fraction) << c.name;
    }
    float fraction;
    matVector3 point;
    // A zero radius never hits, even though the centre passes straight through the triangle.
    EXPECT_FALSE(phyIntersectTest::SweepSphereTriangle({0, 0, 1}, {0, 0, -1}, 0.0f, ground, fraction, point));
}

// --- brute force

namespace {

// Projects p onto the line, limits the result to the segment and measures from there. A segment of
// zero length takes t = 0, which gives the distance to a instead of a division by zero.
float SegmentPointDistance(const matVector3& a, const matVector3& b, const matVector3& p)
{
    const matVector3 ab = b - a;
    const float len2 = ab.MagnitudeSquared();
    float t = len2 > 0 ? (p - a).DotProduct(ab) / len2 : 0;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    return (a + ab * t - p).Magnitude();
}

// Whether a world point lies in the solid, worked out from the definitions.
bool InSolid(const phyBoundingVolume& v, matTransform& t, const matVector3& p)
{
    // Reading x alone is enough only for uniform scales, which is all that Random::Place produces.
    const float s = t.GetScale().x;
    switch (v.GetType()) {
    case phyBVTypes::Sphere: {
        auto& x = static_cast<const phyBVSphere&>(v);
        return (t.TransformPoint(x.GetCentre()) - p).Magnitude() <= s * x.GetSphereRadius();
    }
    case phyBVTypes::Box: {
        auto& x = static_cast<const phyBVBox&>(v);
        // The point is taken into the box's own space, which undoes rotation and scale, so it is
        // compared with the unscaled half extents. The capsule below works the same way.
        const matVector3 l = t.InverseTransformPoint(p) - x.GetCentre();
        const matVector3& h = x.GetHalfExtents();
        return std::fabs(l.x) <= h.x && std::fabs(l.y) <= h.y && std::fabs(l.z) <= h.z;
    }
    case phyBVTypes::Capsule: {
        auto& x = static_cast<const phyBVCapsule&>(v);
        const matVector3 l = t.InverseTransformPoint(p);
        return SegmentPointDistance(x.GetCentre() - x.GetHalfAxis(), x.GetCentre() + x.GetHalfAxis(), l) <=
               x.GetCapsuleRadius();
    }
    default: {
        auto& x = static_cast<const phyBVAlignedCylinder&>(v);
        // Only the base goes through the transform. The cylinder stays upright under any rotation,
        // so its height and radius are just scaled and measured along world y and in the xz plane.
        const matVector3 base = t.TransformPoint(x.GetBase());
        const float dx = p.x - base.x, dz = p.z - base.z;
        return p.y >= base.y && p.y <= base.y + s * x.GetHeight() &&
               std::sqrt(dx * dx + dz * dz) <= s * x.GetCylinderRadius();
    }
    }
}

// The distance from a point to the solid, from a grid of its inside points;
// at or above the true distance and below it plus the grid's half diagonal.
float SampledDistance(const phyBoundingVolume& v, matTransform& t, const matVector3& p, float& slack)
{
    // The grid is a cube around the transform's origin, not the shape's centre, so it covers the
    // solid only if GetRadius measures from that origin and includes any offset of the shape.
    const float reach = t.GetScale().x * v.GetRadius();
    const int n = 28;
    const float h = 2 * reach / float(n - 1);
    // Half the diagonal of a grid cell is sqrt(3) / 2 = 0.86603 of its side, rounded up here.
    slack = h * 0.8661f;
    // Stays at FLT_MAX if no grid point falls inside, which callers then read as far away.
    float best = FLT_MAX;
    const matVector3 o = t.GetPosition();
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) {
                const matVector3 q(o.x - reach + h * i, o.y - reach + h * j, o.z - reach + h * k);
                if (InSolid(v, t, q))
                    best = std::fmin(best, (q - p).Magnitude());
            }
    return best;
}

}  // namespace

TEST(IntersectTest, SphereTestsAgreeWithASampler)
{
    Random random(11);
    for (int type : {phyBVTypes::Sphere, phyBVTypes::Box, phyBVTypes::Capsule, phyBVTypes::AlignedCylinder}) {
        std::unique_ptr<phyBoundingVolume> other = MakeKind(type);
        phyBVSphere probe;
        // Centred on its own origin, so the position of ts is the sphere's centre. Its placement
        // is drawn unscaled below, which keeps the radius at 0.5.
        probe.Set({0, 0, 0}, 0.5f);
        for (int i = 0; i < 40; ++i) {
            matTransform ts, to;
            random.Place(ts, 1.6f, false);
            random.Place(to, 0.3f, true);
            float slack;
            const float d = SampledDistance(*other, to, ts.GetPosition(), slack);
            const bool hit = phyIntersectTest::Intersect(probe, *other, ts, to);
            // The sampled distance is never below the true one, so a value under the radius proves
            // an overlap. A miss is proved only when it exceeds the radius by more than the slack;
            // between the two nothing is asserted.
            if (d < 0.5f - 1e-4f) {
                EXPECT_TRUE(hit) << "kind " << type << " case " << i << " distance " << d;
            }
            // The cylinder test treats the sphere as an upright cylinder and
            // may report more; the others are exact.
            if (d > 0.5f + slack && type != phyBVTypes::AlignedCylinder) {
                EXPECT_FALSE(hit) << "kind " << type << " case " << i << " distance " << d;
            }
        }
    }
}

TEST(IntersectTest, CapsulePairsAndBoxPairsAgreeWithASampler)
{
    Random random(5);
    std::unique_ptr<phyBoundingVolume> capsule = MakeKind(phyBVTypes::Capsule);
    auto& c = static_cast<phyBVCapsule&>(*capsule);
    for (int i = 0; i < 200; ++i) {
        matTransform ta, tb;
        random.Place(ta, 1.2f, true);
        random.Place(tb, 1.2f, true);
        const matVector3 a0 = ta.TransformPoint(c.GetCentre() - c.GetHalfAxis());
        const matVector3 a1 = ta.TransformPoint(c.GetCentre() + c.GetHalfAxis());
        const matVector3 b0 = tb.TransformPoint(c.GetCentre() - c.GetHalfAxis());
        const matVector3 b1 = tb.TransformPoint(c.GetCentre() + c.GetHalfAxis());
        float best = FLT_MAX;
        const int n = 400;
        // Steps along the first axis only and measures exactly to the second, so the error comes
        // from one direction and is below one step, the slack used below.
        for (int k = 0; k <= n; ++k)
            best = std::fmin(best, SegmentPointDistance(b0, b1, a0 + (a1 - a0) * (float(k) / n)));
        // Each transform scales its own capsule's radius, so the axes may be up to r * sa + r * sb
        // apart.
        const float reach = c.GetCapsuleRadius() * (ta.GetScale().x + tb.GetScale().x);
        const float slack = (a1 - a0).Magnitude() / n;
        const bool hit = phyIntersectTest::CapsuleCapsule(c, c, ta, tb);
        if (best < reach - 1e-4f) {
            EXPECT_TRUE(hit) << i;
        }
        if (best > reach + slack) {
            EXPECT_FALSE(hit) << i;
        }
    }
    // Box pairs only test face axes, so only a sampled overlap binds them.
    std::unique_ptr<phyBoundingVolume> box = MakeKind(phyBVTypes::Box);
    for (int i = 0; i < 60; ++i) {
        matTransform ta, tb;
        random.Place(ta, 0.9f, false);
        random.Place(tb, 0.9f, false);
        bool sampled = false;
        const int n = 14;
        // Both boxes are placed unscaled, so the radius needs no scaling here.
        const float reach = box->GetRadius();
        for (int x = 0; x < n && !sampled; ++x)
            for (int y = 0; y < n && !sampled; ++y)
                for (int z = 0; z < n && !sampled; ++z) {
                    const float h = 2 * reach / float(n - 1);
                    const matVector3 q = ta.GetPosition() + matVector3(-reach + h * x, -reach + h * y, -reach + h * z);
                    // A grid point inside both boxes proves that they overlap. Finding none proves
                    // nothing, since a thin overlap can slip between 14 points a side, so that
                    // case is not checked.
                    sampled = InSolid(*box, ta, q) && InSolid(*box, tb, q);
                }
        if (sampled) {
            EXPECT_TRUE(phyIntersectTest::Intersect(*box, *box, ta, tb)) << i;
        }
    }
}

TEST(IntersectTest, SweepsAgreeWithASampler)
{
    Random random(3);
    for (int i = 0; i < 200; ++i) {
        const phyIntersectTest::Triangle t{random.Vector(-2, 2), random.Vector(-2, 2), random.Vector(-2, 2)};
        const matVector3 start = random.Vector(-4, 4);
        const matVector3 end = random.Vector(-4, 4);
        const float radius = random.Uniform(0.2f, 1.0f);
        float fraction;
        matVector3 point;
        const bool hit = phyIntersectTest::SweepSphereTriangle(start, end, radius, t, fraction, point);
        // Tries 2001 centre positions along the path. Each is measured with
        // ClosestPointOnTriangle, so this check relies on that function being right.
        const int n = 2000;
        float best = FLT_MAX;
        int first = -1;
        for (int k = 0; k <= n; ++k) {
            const matVector3 p = start + (end - start) * (float(k) / n);
            const float d = (phyIntersectTest::ClosestPointOnTriangle(p, t.v0, t.v1, t.v2) - p).Magnitude();
            // Only a clear contact, deeper than 0.001, is recorded, so rounding at the edge cannot
            // demand a hit.
            if (d < radius - 1e-3f && first < 0)
                first = k;
            best = std::fmin(best, d);
        }
        const float slack = (end - start).Magnitude() / n;
        if (first >= 0) {
            EXPECT_TRUE(hit) << i;
            if (hit) {
                // The sweep must stop no later than the first sampled contact; stopping earlier is
                // allowed because its result is conservative.
                EXPECT_LE(fraction, float(first) / n + 1e-4f) << i;
            }
        }
        // Samples lie one slack apart, so if the closest is farther than radius + slack, the path
        // between them cannot have touched either.
        if (best > radius + slack) {
            EXPECT_FALSE(hit) << i;
        }
    }
}

TEST(IntersectTest, BoundedPairTestsCheckTheBoundingSpheresFirst)
{
    using PT = phyIntersectTest;
    using S = phyBVSphere;
    using X = phyBVBox;
    using C = phyBVCapsule;
    using F = phyBVSurface;
    using Y = phyBVAlignedCylinder;
    using Test = bool (*)(const phyBoundingVolume&, const phyBoundingVolume&, matTransform&, matTransform&);
    struct Case {
        const char* name;
        int a, b;
        Test exact, bounded;
    };
// Builds a row from one test name: the text for the trace, the exact test and the one with Bounded
// appended. The types A and B must match the kinds KA and KB, because Call casts without checking.
#define PAIR(A, B, NAME, KA, KB) {#NAME, phyBVTypes::KA, phyBVTypes::KB, &Call<A, B, &PT::NAME>, &Call<A, B, &PT::NAME##Bounded>}
    const Case cases[] = {
        PAIR(S, S, SphereSphere, Sphere, Sphere),
        PAIR(S, X, SphereBox, Sphere, Box),
        PAIR(S, C, SphereCapsule, Sphere, Capsule),
        PAIR(S, F, SphereSurface, Sphere, Surface),
        PAIR(S, Y, SphereCylinder, Sphere, AlignedCylinder),
        PAIR(X, X, BoxBox, Box, Box),
        PAIR(X, C, BoxCapsule, Box, Capsule),
        PAIR(C, C, CapsuleCapsule, Capsule, Capsule),
        PAIR(C, F, CapsuleSurface, Capsule, Surface),
        PAIR(C, Y, CapsuleCylinder, Capsule, AlignedCylinder),
        PAIR(Y, Y, CylinderCylinder, AlignedCylinder, AlignedCylinder),
    };
#undef PAIR
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        matTransform ta, tb;
        // The origins must differ: on one spot even the shrunken bounding spheres would overlap,
        // and the bounded test could not miss.
        tb.SetPosition({0.3f, 0, 0});
        for (bool shrunk : {false, true}) {
            std::unique_ptr<phyBoundingVolume> a = shrunk ? MakeShrunk(c.a) : MakeKind(c.a);
            std::unique_ptr<phyBoundingVolume> b = shrunk ? MakeShrunk(c.b) : MakeKind(c.b);
            Place(*a, ta);
            Place(*b, tb);
            // The exact form has to ignore the bounding radius, so it hits both times; this also
            // shows that the bounded miss below comes from the radius and not from the shapes.
            EXPECT_TRUE(c.exact(*a, *b, ta, tb)) << shrunk;
            // (0.001 + 0.001)^2 is far below the 0.3^2 between the origins.
            EXPECT_EQ(c.bounded(*a, *b, ta, tb), !shrunk);
        }
    }
}
