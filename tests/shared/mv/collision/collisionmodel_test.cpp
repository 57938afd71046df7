// Triangle-mesh collision model: the box tree, segment, sphere and model
// queries, the getters, misuse and the time limit.
#include "shared/mv/collision/collisionmodelimpl.h"

#include "compat/win32/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace Morvane;

namespace {

using V = matVector3;

// Corner order matters: a, b, c reach AddTriangle in this order, and the hit getters are expected
// to give the corners back in the same order.
struct Tri {
    V a, b, c;
};

// Builds a model that is ready for queries. Triangles are added in vector order, so a position in
// tris is also the index the hit getters report; several tests compare against it. Finalize must
// come last, since adding afterwards throws and a model query before it throws too.
std::unique_ptr<CollisionModel3DImpl> Model(const std::vector<Tri>& tris, bool isStatic = true)
{
    auto m = std::make_unique<CollisionModel3DImpl>(isStatic);
    m->ReserveTriangles(int(tris.size()));
    for (const Tri& t : tris)
        m->AddTriangle(t.a.x, t.a.y, t.a.z, t.b.x, t.b.y, t.b.z, t.c.x, t.c.y, t.c.z);
    m->Finalize();
    return m;
}

// A small triangle whose centre is c (corners sum to 3c).
Tri Around(V c)
{
    // The three offsets cancel on each axis (x: 0.3 + 0 - 0.3), so the centroid is exactly the
    // requested point, up to rounding. The triangle is flat in z.
    return {c + V(0.3f, 0, 0), c + V(0, 0.3f, 0), c + V(-0.3f, -0.3f, 0)};
}

// Gathers centres depth first and reads triangles just from nodes without children. A child that
// is itself a single triangle works the same way, because it answers GetTriangleCount and
// GetTriangle like a leaf. A null node adds nothing.
void CentresUnder(const BoxTreeNode* n, std::vector<V>& out)
{
    if (!n)
        return;
    for (int i = 0; i < n->GetChildCount(); ++i)
        CentresUnder(n->GetChild(i), out);
    if (n->GetChildCount() == 0)
        for (int i = 0; i < n->GetTriangleCount(); ++i)
            out.push_back(n->GetTriangle(i)->centre);
}

// Reduces a subtree to one sorted coordinate per triangle, so the order of triangles inside a node
// does not matter. Rounding to tenths lets the result be compared exactly with literals: a centre
// of -0.10000001 becomes -0.1f.
std::vector<float> Xs(const BoxTreeNode* n, int axis)
{
    std::vector<V> c;
    CentresUnder(n, c);
    std::vector<float> out;
    for (const V& v : c)
        out.push_back(std::round((axis == 0 ? v.x : axis == 1 ? v.y : v.z) * 10) / 10);
    std::sort(out.begin(), out.end());
    return out;
}

const Tri kFloor = {V(0, 0, 5), V(4, 0, 5), V(0, 4, 5)};  // plane z = 5, normal +z

// With closest false the query may stop at whichever triangle it finds first; with closest true it
// must report the nearest. start and end are measured in multiples of d, which need not have unit
// length.
bool Ray(CollisionModel3D& m, V o, V d, bool closest, float start, float end)
{
    const float of[3] = {o.x, o.y, o.z};
    const float df[3] = {d.x, d.y, d.z};
    return m.CollideRay(of, df, closest, start, end);
}

bool Sphere(CollisionModel3D& m, V c, float r)
{
    const float cf[3] = {c.x, c.y, c.z};
    return m.CollideSphere(cf, r);
}

// Reads the point stored by an earlier query on m, so a query that hit has to come first. With
// modelSpace false the point comes back through the model's transform.
V HitPoint(CollisionModel3D& m, bool modelSpace)
{
    float p[3];
    EXPECT_TRUE(m.GetHitPoint(p, modelSpace));
    return V(p[0], p[1], p[2]);
}

// Returns the index on this model's side. After a ray query that is the struck triangle, counted
// in the order of adding; the second index matters for model pairs alone.
int FirstIndex(CollisionModel3D& m)
{
    int a = -1, b = -1;
    m.GetHitTriangleIndices(a, b);
    return a;
}

// Multiplies a row vector by a 4x4 matrix whose translation sits in m[12] to m[14]. Pass w = 1 for
// points and w = 0 for directions, which must not be shifted. With the matrix of the getters test,
// (1, 1, 5) gives (-2 + 10, 2 + 20, 10 + 30) = (8, 22, 40).
V Apply(const float* m, const V& p, float w)
{
    return V(p.x * m[0] + p.y * m[4] + p.z * m[8] + w * m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + w * m[13],
             p.x * m[2] + p.y * m[6] + p.z * m[10] + w * m[14]);
}

// Ticks advance by a fixed step at every reading.
struct Ticks {
    uint64_t value;
    uint64_t step;
    static uint64_t Read(void* user)
    {
        auto* t = static_cast<Ticks*>(user);
        // Returns the value from before the step: with value 1000 and step 100 the readings are
        // 1000, 1100, 1200. The first reading is therefore the start time given in the test case.
        const uint64_t v = t->value;
        t->value += t->step;
        return v;
    }
};

// Installs a fake clock for one scope and puts the previous source back on exit, also when an
// assertion returns early. The source keeps a pointer to t, so the Ticks object must be declared
// before the scope and outlive it.
class TickScope {
public:
    explicit TickScope(Ticks& t) { m_previous = mvcompat::SetTickSource(&Ticks::Read, &t); }
    ~TickScope() { mvcompat::SetTickSource(m_previous, nullptr); }

private:
    mvcompat::TickSource m_previous;
};

}  // namespace

TEST(CollisionModelTree, Shapes)
{
    auto one = Model({kFloor});
    EXPECT_EQ(one->GetRoot().GetChildCount(), 0);
    EXPECT_EQ(one->GetRoot().GetTriangleCount(), 1);

    // Equal centres: the split leaves one side empty, so one leaf holds all.
    auto same = Model({Around(V(1, 1, 1)), {V(1.5f, 1, 1), V(0.5f, 1.5f, 1), V(1, 0.5f, 1)}, Around(V(1, 1, 1))});
    // The middle triangle has other corners but the same centre: x is (1.5 + 0.5 + 1) / 3 = 1 and
    // y is (1 + 1.5 + 0.5) / 3 = 1. Equality of centres, not of triangles, is what prevents the
    // split.
    EXPECT_EQ(same->GetRoot().GetChildCount(), 0);
    EXPECT_EQ(same->GetRoot().GetTriangleCount(), 3);

    // Flat in y: 0.002 thick, centred on the plane.
    auto flat = Model({{V(0, 2, 0), V(1, 2, 0), V(0, 2, 1)}, {V(10, 2, 0), V(11, 2, 0), V(10, 2, 1)}});
    EXPECT_FLOAT_EQ(flat->GetRoot().size.y, 0.002f);
    // position is the lower corner of the box: 2 - 0.002 / 2 = 1.999. The x axis has real extent,
    // 0 to 11, and gets no such thickening.
    EXPECT_FLOAT_EQ(flat->GetRoot().position.y, 1.999f);
    EXPECT_FLOAT_EQ(flat->GetRoot().size.x, 11.0f);
    ASSERT_EQ(flat->GetRoot().GetChildCount(), 2);
    EXPECT_TRUE(flat->GetRoot().GetChild(0)->IsLeaf());  // single triangles stand in for their node

    struct TieCase {
        const char* name;
        std::vector<V> centres;
        std::vector<float> firstChildX;
    };
    // The centres are laid out so that the x values of child 0 reveal the split axis. In the first
    // case a split on x puts -1, -1 there, while a split on y or z would give -1, 1. The second
    // works alike with 0.1, although x has the smallest spread.
    const TieCase ties[] = {
        // X = Y > Z: x.
        {"x = y > z", {V(1, 1, 0.1f), V(1, -1, -0.1f), V(-1, 1, -0.1f), V(-1, -1, 0.1f)}, {-1, -1}},
        // Y = Z > X: still x.
        {"y = z > x", {V(0.1f, 1, 1), V(0.1f, -1, -1), V(-0.1f, 1, -1), V(-0.1f, -1, 1)}, {-0.1f, -0.1f}},
    };
    for (const TieCase& c : ties) {
        SCOPED_TRACE(c.name);
        std::vector<Tri> tris;
        for (const V& v : c.centres)
            tris.push_back(Around(v));
        auto m = Model(tris);
        ASSERT_EQ(m->GetRoot().GetChildCount(), 2);
        EXPECT_EQ(Xs(m->GetRoot().GetChild(0), 0), c.firstChildX);
    }

    // A centre equal to the mean goes to the second child.
    auto mean = Model({Around(V(-1, 0, 0)), Around(V(0, 0, 0)), Around(V(1, 0, 0))});
    // The mean x is (-1 + 0 + 1) / 3 = 0, so the test for the first child is strictly "less than":
    // just -1 qualifies, and the middle triangle joins 1 in the second child.
    ASSERT_EQ(mean->GetRoot().GetChildCount(), 2);
    EXPECT_EQ(Xs(mean->GetRoot().GetChild(0), 0), (std::vector<float>{-1}));
    EXPECT_EQ(Xs(mean->GetRoot().GetChild(1), 0), (std::vector<float>{0, 1}));
}

TEST(CollisionModelQueries, SegmentTable)
{
    auto m = Model({kFloor});
    struct Case {
        const char* name;
        V origin, dir;
        float start, end;
        bool hit;
    };
    // start moves the origin along dir and the reach becomes end - start. With start 2 the ray
    // begins at z = -2 and meets the plane at t = 7: inside the reach of 8 for end 10, beyond the
    // reach of 6 for end 8. The interval excludes 0 and includes its far end. The hypotenuse is x
    // + y = 4, so (2, 2) lies on it and counts, while (3, 3) is outside.
    const Case cases[] = {
        {"t = end hits", {1, 1, 0}, {0, 0, 1}, 0, 5, true},
        {"short of the plane", {1, 1, 0}, {0, 0, 1}, 0, 4.9f, false},
        {"t = 0 misses", {1, 1, 5}, {0, 0, 1}, 0, 10, false},
        {"start 2, end 10: t in (0, 8] from origin + 2d", {1, 1, -4}, {0, 0, 1}, 2, 10, true},
        {"start 2, end 8: beyond", {1, 1, -4}, {0, 0, 1}, 2, 8, false},
        {"end -5 reverses", {1, 1, 10}, {0, 0, 1}, 0, -5, true},
        {"end -4.9 reversed falls short", {1, 1, 10}, {0, 0, 1}, 0, -4.9f, false},
        {"parallel in the plane", {1, 1, 5}, {1, 0, 0}, 0, 10, false},
        {"nearly parallel", {-1, 1, 5 - 1e-10f}, {1, 0, 1e-9f}, 0, 100, false},
        {"outside the triangle", {3, 3, 0}, {0, 0, 1}, 0, 10, false},
        {"on its edge", {2, 2, 0}, {0, 0, 1}, 0, 10, true},
        {"from behind", {1, 1, 8}, {0, 0, -1}, 0, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode may change which triangle is reported but not whether there is a hit, so both
        // calls share one expectation.
        EXPECT_EQ(Ray(*m, c.origin, c.dir, false, c.start, c.end), c.hit);
        EXPECT_EQ(Ray(*m, c.origin, c.dir, true, c.start, c.end), c.hit);
    }
    ASSERT_TRUE(Ray(*m, V(1, 1, 0), V(0, 0, 1), false, 0, 10));
    const V p = HitPoint(*m, true);
    EXPECT_FLOAT_EQ(p.x, 1);
    EXPECT_FLOAT_EQ(p.z, 5);
}

TEST(CollisionModelQueries, ClosestModeTies)
{
    // Two equal triangles share a leaf: the higher index is tested first.
    auto leaf = Model({kFloor, kFloor});
    // Equal centres keep both triangles in one leaf, and both are hit at t = 5. Expecting index 1
    // in closest mode means a later hit at the same distance must not replace the one already
    // found.
    ASSERT_TRUE(Ray(*leaf, V(1, 1, 0), V(0, 0, 1), true, 0, 10));
    EXPECT_EQ(FirstIndex(*leaf), 1);
    ASSERT_TRUE(Ray(*leaf, V(1, 1, 0), V(0, 0, 1), false, 0, 10));
    EXPECT_EQ(FirstIndex(*leaf), 1);
    // Two triangles sharing an edge, hit on it: child 0 (the lower x centre,
    // added second) is found first.
    const Tri upper = {V(2, 0, 5), V(0, 2, 5), V(2, 2, 5)};
    const Tri lower = {V(0, 0, 5), V(2, 0, 5), V(0, 2, 5)};
    auto split = Model({upper, lower});
    ASSERT_EQ(split->GetRoot().GetChildCount(), 2);
    // The ray meets both triangles at (1, 1, 5), on the shared edge x + y = 2. The centres have x
    // = 4/3 for upper and 2/3 for lower, with mean 1, so lower lands in child 0.
    ASSERT_TRUE(Ray(*split, V(1, 1, 0), V(0, 0, 1), true, 0, 10));
    EXPECT_EQ(FirstIndex(*split), 1);
    // Different distances: closest finds the nearer whatever the order.
    auto layers = Model({kFloor, {V(0, 0, 3), V(4, 0, 3), V(0, 4, 3)}, {V(0, 0, 7), V(4, 0, 7), V(0, 4, 7)}});
    ASSERT_TRUE(Ray(*layers, V(1, 1, 0), V(0, 0, 1), true, 0, 10));
    EXPECT_EQ(FirstIndex(*layers), 1);
    EXPECT_FLOAT_EQ(HitPoint(*layers, true).z, 3);
}

// Contact here means that the plane lies within the radius and the centre projects inside the
// triangle. That is narrower than true sphere contact: the centre (3, 3, 5) is about 1.41 from the
// hypotenuse, less than its radius of 2, yet a miss is expected because it projects outside.
TEST(CollisionModelQueries, Sphere)
{
    auto m = Model({kFloor});
    EXPECT_TRUE(Sphere(*m, V(1, 1, 4), 1));  // distance = radius, centre projects inside
    const V p = HitPoint(*m, true);
    EXPECT_FLOAT_EQ(p.x, 1);
    EXPECT_FLOAT_EQ(p.z, 5);
    EXPECT_FALSE(Sphere(*m, V(1, 1, 4), 0.99f));
    EXPECT_TRUE(Sphere(*m, V(1, 1, 6), 1));  // the other side
    // Reaching only the hypotenuse from outside does not touch.
    EXPECT_FALSE(Sphere(*m, V(3, 3, 5), 2));
    // Finalizing with no triangles is allowed, and queries on the result must report no hit
    // instead of failing, whatever the radius.
    auto empty = Model({});
    EXPECT_FALSE(Sphere(*empty, V(0, 0, 0), 100));
    EXPECT_FALSE(Ray(*empty, V(0, 0, -1), V(0, 0, 1), true, 0, 10));
}

TEST(CollisionModelQueries, ModelPairs)
{
    struct Case {
        const char* name;
        Tri other;
        bool hit;
    };
    // The crossing triangle has an edge through (1, 1, 5), inside the floor. "far away" also
    // crosses z = 5, but at x >= 100, so it checks that cutting the plane is not enough. The
    // coplanar pairs differ just in whether their outlines overlap.
    const Case cases[] = {
        {"crossing", {V(1, 1, 4), V(1, 1, 6), V(2, 0.5f, 6)}, true},
        {"0.002 above", {V(0, 0, 5.002f), V(4, 0, 5.002f), V(0, 4, 5.002f)}, false},
        {"coplanar overlapping", {V(1, 1, 5), V(5, 1, 5), V(1, 5, 5)}, true},
        {"coplanar apart", {V(10, 10, 5), V(14, 10, 5), V(10, 14, 5)}, false},
        {"far away", {V(100, 1, 4), V(100, 1, 6), V(101, 0.5f, 6)}, false},
    };
    auto m = Model({kFloor});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = Model({c.other});
        // Contact is symmetric, so each pair is asked from both sides. The null matrix makes the
        // query use the other model's own transform.
        EXPECT_EQ(m->CollideModel(*o, 0, 0, nullptr), c.hit);
        EXPECT_EQ(o->CollideModel(*m, 0, 0, nullptr), c.hit);
    }
    // The other model moved by its own transform, then by an explicit one.
    auto o = Model({{V(101, 1, 4), V(101, 1, 6), V(102, 0.5f, 6)}});
    EXPECT_FALSE(m->CollideModel(*o, 0, 0, nullptr));
    // Moves x by -100, which turns this triangle into the "crossing" one of the table: 101 becomes
    // 1 and 102 becomes 2.
    const float back[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -100, 0, 0, 1};
    EXPECT_TRUE(m->CollideModel(*o, 0, 0, back));
    o->SetTransform(back);
    EXPECT_TRUE(m->CollideModel(*o, 0, 0, nullptr));
    int a, b;
    // After a model query the first index belongs to the model that was asked and the second to
    // the one passed in.
    m->GetHitTriangleIndices(a, b);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 0);
}

TEST(CollisionModelQueries, ModelHitPoint)
{
    // This model: the plane y = 0; the other: the plane x = 1, its edge from
    // (1, -1, 0.5) to (1, 1, 0.5) crossing y = 0 at (1, 0, 0.5).
    auto m = Model({{V(-1, 0, -1), V(3, 0, -1), V(-1, 0, 3)}});
    auto o = Model({{V(1, -1, 0.5f), V(1, 1, 0.5f), V(1, 1, 1.5f)}});
    ASSERT_TRUE(m->CollideModel(*o, 0, 0, nullptr));
    const V p = HitPoint(*m, true);
    EXPECT_FLOAT_EQ(p.x, 1);
    EXPECT_FLOAT_EQ(p.y, 0);
    EXPECT_FLOAT_EQ(p.z, 0.5f);
    float second[9];
    // Either output may be null when that side is not wanted. Each array takes nine floats, three
    // per corner, so second[0] and second[1] are x and y of the other triangle's first corner.
    m->GetHitTriangles(nullptr, second, true);
    EXPECT_FLOAT_EQ(second[0], 1);
    EXPECT_FLOAT_EQ(second[1], -1);
    // Coplanar overlap: no edge crosses the blended plane, so the zero vector.
    auto flat = Model({{V(-1, 0, -1), V(3, 0, -1), V(-1, 0, 3)}});
    auto flat2 = Model({{V(0, 0, 0), V(1, 0, 0), V(0, 0, 1)}});
    ASSERT_TRUE(flat->CollideModel(*flat2, 0, 0, nullptr));
    // HitPoint still requires GetHitPoint to return true here: the zero vector accompanies a real
    // contact and is not a sign of failure.
    const V z = HitPoint(*flat, true);
    EXPECT_EQ(z.x, 0);
    EXPECT_EQ(z.y, 0);
    EXPECT_EQ(z.z, 0);
}

TEST(CollisionModelQueries, MisuseAndEmptyModels)
{
    CollisionModel3DImpl m(true);
    m.AddTriangle(0, 0, 0, 1, 0, 0, 0, 1, 0);
    auto done = Model({kFloor});
    // Both participants must be finalized, so the unfinished model is tried as the asking side and
    // as the argument. A ray query on it is different: it simply reports no hit.
    EXPECT_THROW(m.CollideModel(*done, 0, 0, nullptr), Inconsistency);
    EXPECT_THROW(done->CollideModel(m, 0, 0, nullptr), Inconsistency);
    EXPECT_FALSE(Ray(m, V(0.2f, 0.2f, -1), V(0, 0, 1), false, 0, 10));  // nothing in the tree yet
    m.Finalize();
    EXPECT_TRUE(Ray(m, V(0.2f, 0.2f, -1), V(0, 0, 1), false, 0, 10));
    EXPECT_THROW(m.AddTriangle(0, 0, 0, 1, 0, 0, 0, 1, 0), Inconsistency);
    const float p[3] = {0, 0, 0};
    EXPECT_THROW(m.AddTriangle(p, p, p), Inconsistency);
    // The count is taken before the second Finalize to show that the refused call leaves the tree
    // as it was, without inserting the triangles again.
    const int before = m.GetRoot().GetTriangleCount();
    EXPECT_THROW(m.Finalize(), Inconsistency);
    EXPECT_EQ(m.GetRoot().GetTriangleCount(), before);
    EXPECT_EQ(m.GetTriangleCount(), 1);
    // A model without triangles never collides (and is never split).
    auto empty = Model({});
    EXPECT_FALSE(empty->CollideModel(*done, 0, 0, nullptr));
    EXPECT_FALSE(done->CollideModel(*empty, 0, 0, nullptr));
}

TEST(CollisionModelQueries, TimeLimit)
{
    auto m = Model({kFloor});
    auto o = Model({{V(1, 1, 4), V(1, 1, 6), V(2, 0.5f, 6)}});
    struct Case {
        const char* name;
        uint64_t start, step;
        int limit;
        bool expires;
    };
    // The first reading sets the start and the next is one step later, so step is the elapsed time
    // seen by the check. The case with step 99 relies on a single check for this one-pair query:
    // another would see 198 and expire. 0xFFFFFFF6 is 10 below the wrap, so adding 100 gives 90 in
    // 32 bits; comparing the raw values would expire at once, although just 1 ms has passed.
    const Case cases[] = {
        {"step reaches the limit", 1000, 100, 100, true},
        {"step below the limit", 1000, 99, 100, false},
        {"deadline past the 32-bit wrap", 0xFFFFFFF6u, 1, 100, false},
        {"wrap, then expiring", 0xFFFFFFF6u, 200, 100, true},
        {"0 means 16777215 ms: just below", 5, 16777214, 0, false},
        {"0 means 16777215 ms: reached", 5, 16777215, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh ticks for each case, since reading advances the value. Declaring them before the
        // scope keeps them alive until the previous source is back.
        Ticks ticks{c.start, c.step};
        TickScope scope(ticks);
        if (c.expires) {
            EXPECT_THROW(m->CollideModel(*o, 0, c.limit, nullptr), TimeoutExpired);
        } else {
            EXPECT_TRUE(m->CollideModel(*o, 0, c.limit, nullptr));
        }
    }
}

TEST(CollisionModelQueries, GettersThroughATransform)
{
    // Scale 2, a quarter turn about z, then (10, 20, 30):
    // (x, y, z) -> (10 - 2y, 20 + 2x, 30 + 2z).
    const float M[16] = {0, 2, 0, 0, -2, 0, 0, 0, 0, 0, 2, 0, 10, 20, 30, 1};
    // The flag must not affect results, so the same expectations run with both values.
    for (bool isStatic : {true, false}) {
        SCOPED_TRACE(isStatic ? "static" : "not static");
        auto m = Model({kFloor}, isStatic);
        m->SetTransform(M);
        // World (8, 22, 30) along +z is model (1, 1, 0) along +z at half
        // speed: the plane z = 5 lies at t = 10.
        ASSERT_TRUE(Ray(*m, V(8, 22, 30), V(0, 0, 1), false, 0, 20));
        const V model = HitPoint(*m, true);
        EXPECT_NEAR(model.x, 1, 1e-5f);
        EXPECT_NEAR(model.y, 1, 1e-5f);
        EXPECT_NEAR(model.z, 5, 1e-5f);
        const V world = HitPoint(*m, false);
        EXPECT_NEAR(world.x, 8, 1e-4f);
        EXPECT_NEAR(world.y, 22, 1e-4f);
        EXPECT_NEAR(world.z, 40, 1e-4f);
        // The limits apply to the world direction as passed in, although the test runs in model
        // space. One world unit is half a model unit here, so the 5 units to the plane need t =
        // 10: 9.9 falls short and 10 is included.
        EXPECT_FALSE(Ray(*m, V(8, 22, 30), V(0, 0, 1), false, 0, 9.9f));
        EXPECT_TRUE(Ray(*m, V(8, 22, 30), V(0, 0, 1), false, 0, 10));
        float tri[9];
        m->GetHitTriangles(tri, nullptr, false);
        // The floor's corners sent through M: (0, 0, 5) gives (10, 20, 40), (4, 0, 5) gives (10,
        // 28, 40) and (0, 4, 5) gives (2, 20, 40).
        const float expect[9] = {10, 20, 40, 10, 28, 40, 2, 20, 40};
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(tri[i], expect[i], 1e-4f) << i;
        m->GetHitTriangles(tri, nullptr, true);
        EXPECT_EQ(tri[3], 4.0f);
        // The radius stays in model units: 1 model unit below the plane is 2 world units.
        EXPECT_TRUE(Sphere(*m, V(8, 22, 38), 1));
        // World z = 37.8 is model z = (37.8 - 30) / 2 = 3.9, which is 1.1 from the plane and so
        // out of reach of radius 1.
        EXPECT_FALSE(Sphere(*m, V(8, 22, 37.8f), 1));
        // The query just before missed, yet a hit point is still required, at the plane's world
        // height of 40. A miss must not wipe out the contact of the earlier touch.
        const V touch = HitPoint(*m, false);
        EXPECT_NEAR(touch.z, 40, 1e-4f);
    }
    // Two matrices are taken as they are.
    auto m = Model({kFloor});
    float inv[16];
    m->ComputeInverse(M, inv);
    // (10, 20, 30) is the model origin.
    EXPECT_NEAR(Apply(inv, V(10, 20, 30), 1).x, 0, 1e-5f);
    EXPECT_NEAR(Apply(inv, V(10, 20, 30), 1).y, 0, 1e-5f);
    EXPECT_NEAR(Apply(inv, V(10, 20, 30), 1).z, 0, 1e-5f);
    // Passing both matrices skips nothing the query needs: the ray from the loop above must hit
    // again with the supplied inverse.
    m->SetTransform(M, inv);
    EXPECT_TRUE(Ray(*m, V(8, 22, 30), V(0, 0, 1), false, 0, 20));
}

// ---- differential ----------------------------------------------------------------

namespace {

// The segment and sphere tests written out from their definitions.
bool BruteSegment(const Triangle& t, const V& o, const V& d, float end, float& at)
{
    if (t.IsDegenerate())
        return false;
    // Solves normal . (o + d * s) + t.d = 0 for s. For the floor, with normal (0, 0, 1) and t.d =
    // -5, a ray from z = 0 along +z gives s = 5.
    const float q = t.normal.DotProduct(d);
    // Written as a negated >= so that a NaN is rejected as well. The threshold decides which
    // nearly parallel rays count as misses, so it has to match the model's or the two sides
    // disagree.
    if (!(std::fabs(q) >= 9.99999994e-09f))
        return false;
    const float s = -(t.normal.DotProduct(o) + t.d) / q;
    if (!(s > 0 && s <= end))
        return false;
    if (!PointInProjectedTriangle(o + d * s, t.p1, t.p2, t.p3, t.axis1, t.axis2))
        return false;
    // Set on a hit alone; callers must not read it after false.
    at = s;
    return true;
}

bool BruteSphere(const Triangle& t, const V& c, float r)
{
    if (t.IsDegenerate())
        return false;
    // Signed distance to the plane, which relies on a unit normal. Taking its absolute value
    // accepts both sides, and subtracting normal * dist drops the centre onto the plane.
    const float dist = t.normal.DotProduct(c) + t.d;
    return std::fabs(dist) <= r && PointInProjectedTriangle(c - t.normal * dist, t.p1, t.p2, t.p3, t.axis1, t.axis2);
}

}  // namespace

// Compares the tree queries with a plain scan over the triangles. The fixed seed makes a failure
// repeatable, and the sizes run from a lone triangle, where nothing is split, to 10000.
TEST(CollisionModelDifferential, AgainstEveryTriangle)
{
    std::mt19937 rng(2024);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const auto draw = [&](float scale) {
        // Separate statements fix the order of the draws. As arguments of V(...) the three calls
        // could run in any order, and the same seed could give different points.
        const float x = u(rng) * scale;
        const float y = u(rng) * scale;
        const float z = u(rng) * scale;
        return V(x, y, z);
    };
    const int sizes[] = {1, 2, 7, 100, 1000, 10000};
    for (int n : sizes) {
        SCOPED_TRACE(n);
        std::vector<Tri> tris;
        for (int i = 0; i < n; ++i) {
            const V c = draw(50);
            // Of every ten triangles the first three are awkward: a point, a collinear sliver and
            // a thin one. Size 1 therefore holds just a point, and size 2 adds the sliver.
            const int kind = i % 10;
            if (kind == 0) {
                tris.push_back({c, c, c});  // no area
            } else if (kind == 1) {
                const V e = draw(5);
                tris.push_back({c, c + e, c + e * 2.0f});  // collinear sliver
            } else if (kind == 2) {
                tris.push_back({c, c + draw(10), c + draw(10) * 0.001f});  // thin
            } else {
                tris.push_back({c + draw(4), c + draw(4), c + draw(4)});
            }
        }
        // Same order as tris, so a position here equals the index the model reports.
        std::vector<Triangle> plain;
        for (const Tri& t : tris)
            plain.emplace_back(t.a, t.b, t.c);
        auto m = Model(tris, n % 2 == 0);
        // Random rotation-ish, scale and translation (row vectors).
        float M[16] = {0};
        const V r0 = draw(1), r1 = draw(1), r2 = draw(1), tr = draw(20);
        // s lies between 0.5 and 2.5. The 0.3 terms added below make the rows differ in length and
        // direction, so a transposed rotation would not do as the inverse.
        const float s = 0.5f + (u(rng) + 1);
        const float rows[3][3] = {{s + r0.x * 0.3f, r0.y * 0.3f, r0.z * 0.3f},
                                  {r1.x * 0.3f, s + r1.y * 0.3f, r1.z * 0.3f},
                                  {r2.x * 0.3f, r2.y * 0.3f, s + r2.z * 0.3f}};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                M[i * 4 + j] = rows[i][j];
        M[12] = tr.x;
        M[13] = tr.y;
        M[14] = tr.z;
        M[15] = 1;
        m->SetTransform(M);
        float inv[16];
        // The reference runs in model space and uses the model's own inverse routine; a different
        // one could round differently and flip borderline hits.
        m->ComputeInverse(M, inv);
        for (int q = 0; q < 60; ++q) {
            // Drawn in model space and then moved to world space, so rays start around the mesh
            // whatever the matrix is.
            const V origin = Apply(M, draw(60), 1);
            const V dir = draw(1);
            const float end = (u(rng) + 1) * 60;
            const V o = Apply(inv, origin, 1);
            // Direction, hence w = 0. It is not normalized again: that keeps t the same in both
            // spaces, so end can be used unchanged.
            const V d = Apply(inv, dir, 0);
            bool any = false;
            float best = FLT_MAX;
            int bestIndex = -1, ties = 0;
            for (int i = 0; i < n; ++i) {
                float at;
                if (BruteSegment(plain[size_t(i)], o, d, end, at)) {
                    any = true;
                    // Strictly nearer hits restart the tie count. An exact tie keeps the lower
                    // index, whereas the tree's choice depends on its own visiting order.
                    if (at < best) {
                        best = at;
                        bestIndex = i;
                        ties = 1;
                    } else if (at == best) {
                        ++ties;
                    }
                }
            }
            const float of[3] = {origin.x, origin.y, origin.z};
            const float df[3] = {dir.x, dir.y, dir.z};
            ASSERT_EQ(m->CollideRay(of, df, false, 0, end), any) << q;
            // The closest query must run second, because the hit point and index read below come
            // from the latest query.
            ASSERT_EQ(m->CollideRay(of, df, true, 0, end), any) << q;
            if (any) {
                const V hit = HitPoint(*m, true);
                const V expect = o + d * best;
                ASSERT_NEAR(hit.x, expect.x, 1e-3f);
                ASSERT_NEAR(hit.z, expect.z, 1e-3f);
                // The index is compared just when one triangle holds the minimum; with ties any of
                // them is a correct answer.
                if (ties == 1) {
                    ASSERT_EQ(FirstIndex(*m), bestIndex);
                }
            }
            const V centre = draw(60);
            const float radius = (u(rng) + 1) * 8;
            bool sphere = false;
            // The centre is taken into model space but the radius is not scaled, in line with the
            // radius being in model units.
            const V c = Apply(inv, centre, 1);
            for (const Triangle& t : plain)
                sphere = sphere || BruteSphere(t, c, radius);
            const float cf[3] = {centre.x, centre.y, centre.z};
            ASSERT_EQ(m->CollideSphere(cf, radius), sphere) << q;
        }
    }
}

TEST(CollisionModelDifferential, ModelPairsAgainstAllPairs)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const auto draw = [&](float scale) {
        const float x = u(rng) * scale;
        const float y = u(rng) * scale;
        const float z = u(rng) * scale;
        return V(x, y, z);
    };
    int hits = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<Tri> a, b;
        // The two counts vary at different rates, 1 to 20 and 1 to 25, so small models also meet
        // large ones: round 1 has 2 and 8 triangles, round 19 has 20 and 9.
        const int na = 1 + round % 20, nb = 1 + (round * 7) % 25;
        for (int i = 0; i < na; ++i) {
            const V c = draw(10);
            a.push_back({c + draw(3), c + draw(3), c + draw(3)});
        }
        for (int i = 0; i < nb; ++i) {
            const V c = draw(10);
            b.push_back({c + draw(3), c + draw(3), c + draw(3)});
        }
        auto ma = Model(a);
        auto mb = Model(b);
        float Mb[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const V shift = draw(8);
        const float angle = u(rng) * 3;
        // A turn about z in row-vector layout: the x axis maps to (cos, sin, 0). Together with the
        // shift it forms mb's own transform, which the query below picks up through its null
        // matrix.
        Mb[0] = std::cos(angle);
        Mb[1] = std::sin(angle);
        Mb[4] = -std::sin(angle);
        Mb[5] = std::cos(angle);
        Mb[12] = shift.x;
        Mb[13] = shift.y;
        Mb[14] = shift.z;
        mb->SetTransform(Mb);
        bool expect = false;
        for (const Tri& tb : b) {
            // Moves the corners of b into the space of ma, which has no transform set, so the
            // exhaustive pair test and the query see the same arrangement.
            const V p1 = Apply(Mb, tb.a, 1), p2 = Apply(Mb, tb.b, 1), p3 = Apply(Mb, tb.c, 1);
            for (const Tri& ta : a)
                expect = expect || TrianglesIntersect(p1, p2, p3, ta.a, ta.b, ta.c);
        }
        hits += expect ? 1 : 0;
        ASSERT_EQ(ma->CollideModel(*mb, 0, 0, nullptr), expect) << round;
    }
    // Guards against a test that proves nothing: if nearly all of the 150 rounds had the same
    // outcome, a query returning a constant could almost pass.
    EXPECT_GT(hits, 10);
    EXPECT_LT(hits, 140);
}
