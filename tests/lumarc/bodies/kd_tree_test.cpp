// KD triangle trees and pick helpers: picks equal a plain loop over every
// triangle on random soups, hand-worked hits on a builder box and a strip,
// rebuilds after the buffer changes, more than 65,535 triangles, and the
// inputs that leave no tree.
#include "lumarc/graphics/gfxKDTree.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "support/report_capture.h"
#include "support/engine_device.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Small deterministic generator (same numbers on every library).
struct Lcg {
    uint32_t state;
    explicit Lcg(uint32_t seed) : state(seed) {}
    float Next() // [0, 1)
    {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / 16777216.0f;
    }
    float In(float lo, float hi) { return lo + (hi - lo) * Next(); }
    matVector3 Point(float lo, float hi) { return {In(lo, hi), In(lo, hi), In(lo, hi)}; }
};

const effVertexDecl& PositionOnly()
{
    static effVertexDecl d(D3DFVF_XYZ);
    return d;
}

struct Geometry {
    std::vector<matVector3> positions;
    std::vector<uint16_t> indices; // empty: not indexed
    int faceType = D3DPT_TRIANGLELIST;
};

struct Buffers {
    gfxVertexBuffer vb;
    gfxIndexBuffer ib;
    gfxIndexBufferImpl* Indices() const { return ib.IsValid() ? ib.Get() : nullptr; }
};

Buffers Upload(const Geometry& g, const effVertexDecl& decl = PositionOnly())
{
    Buffers b;
    EXPECT_EQ(b.vb.Create(decl, uint32_t(g.positions.size()), 0, nullptr), 0);
    EXPECT_EQ(b.vb.SetData(g.positions.data(), 0, 12), 0);
    if (!g.indices.empty()) {
        EXPECT_EQ(b.ib.Create(uint32_t(g.indices.size()), 0, nullptr), 0);
        EXPECT_EQ(b.ib.SetData(g.indices.data(), 0), 0);
    }
    return b;
}

// The reference: every triangle in number order, corners expanded by hand
// (strips alternate their first two corners on odd triangles), tested with
// the one-sided test written out here, a hit kept only when strictly nearer.
struct Hit {
    bool hit = false;
    uint32_t triangle = 0;
    float t = 0, u = 0, v = 0;
};

Hit BruteForce(const Geometry& g, const matVector3& o, const matVector3& d, float limit)
{
    const size_t entries = g.indices.empty() ? g.positions.size() : g.indices.size();
    auto vertex = [&](size_t e) { return g.positions[g.indices.empty() ? e : g.indices[e]]; };
    size_t count = g.faceType == D3DPT_TRIANGLELIST ? entries / 3 : (entries < 3 ? 0 : entries - 2);
    Hit best;
    float nearest = limit;
    for (size_t n = 0; n < count; ++n) {
        size_t e0, e1, e2;
        if (g.faceType == D3DPT_TRIANGLELIST)
            e0 = 3 * n, e1 = 3 * n + 1, e2 = 3 * n + 2;
        else if (g.faceType == D3DPT_TRIANGLESTRIP)
            e0 = (n & 1) ? n + 1 : n, e1 = (n & 1) ? n : n + 1, e2 = n + 2;
        else
            e0 = 0, e1 = n + 1, e2 = n + 2;
        const matVector3 A = vertex(e0), B = vertex(e1), C = vertex(e2);
        const matVector3 E1 = B - A, E2 = C - A;
        const matVector3 P = CrossProduct(d, E2);
        const float det = DotProduct(E1, P);
        if (!(det > 0.00001f))
            continue;
        const matVector3 T = o - A;
        const float u = DotProduct(T, P) / det;
        if (u < 0.0f || u > 1.0f)
            continue;
        const matVector3 Q = CrossProduct(T, E1);
        const float v = DotProduct(d, Q) / det;
        if (v < 0.0f || u + v > 1.0f)
            continue;
        const float t = DotProduct(E2, Q) / det;
        if (t < 0.0f || !(t < nearest))
            continue;
        nearest = t;
        best = {true, uint32_t(n), t, u, v};
    }
    return best;
}

// Small triangles scattered through a cube; strips and fans are random
// walks so that their triangles stay small too.
Geometry Soup(int faceType, bool indexed, int triangles, float size, uint32_t seed)
{
    Lcg r(seed);
    Geometry g;
    g.faceType = faceType;
    std::vector<matVector3> corners;
    if (faceType == D3DPT_TRIANGLELIST) {
        for (int n = 0; n < triangles; ++n) {
            const matVector3 c = r.Point(-50, 50);
            for (int k = 0; k < 3; ++k)
                corners.push_back(c + r.Point(-size, size));
        }
    } else if (faceType == D3DPT_TRIANGLESTRIP) {
        matVector3 p = r.Point(-50, 50);
        for (int n = 0; n < triangles + 2; ++n) {
            p += r.Point(-3, 3);
            if (n % 40 == 0)
                p = r.Point(-50, 50); // jump: a long sliver now and then
            corners.push_back(p);
        }
    } else {
        corners.push_back(matVector3(0, 0, 0));
        for (int n = 0; n < triangles + 1; ++n) {
            const float a = float(n) * 0.37f, h = r.In(-40, 40);
            corners.push_back(matVector3(std::cos(a) * r.In(10, 60), h, std::sin(a) * r.In(10, 60)));
        }
    }
    if (!indexed) {
        g.positions = corners;
        return g;
    }
    // Indexed: the corners in a shuffled vertex order, plus unused vertices.
    const size_t n = corners.size();
    std::vector<uint16_t> slot(n);
    for (size_t i = 0; i < n; ++i)
        slot[i] = uint16_t(i);
    for (size_t i = n; i > 1; --i)
        std::swap(slot[i - 1], slot[size_t(r.Next() * float(i))]);
    g.positions.assign(n + 10, r.Point(-50, 50));
    for (size_t i = 0; i < n; ++i) {
        g.positions[slot[i]] = corners[i];
        g.indices.push_back(slot[i]);
    }
    return g;
}

struct TreeTest : ::testing::Test {
    mvtest::EngineDevice rig;
};

} // namespace

TEST_F(TreeTest, PicksEqualTheLoopOverEveryTriangleOnRandomSoups)
{
    struct Case {
        const char* name;
        int faceType;
        bool indexed;
        int triangles;
        float size; // of list triangles
    } cases[] = {
        {"list", D3DPT_TRIANGLELIST, false, 3000, 4},  {"indexed list", D3DPT_TRIANGLELIST, true, 3000, 4},
        {"strip", D3DPT_TRIANGLESTRIP, false, 3000, 0}, {"indexed strip", D3DPT_TRIANGLESTRIP, true, 3000, 0},
        {"fan", D3DPT_TRIANGLEFAN, false, 600, 0},      {"indexed fan", D3DPT_TRIANGLEFAN, true, 600, 0},
        {"one leaf", D3DPT_TRIANGLELIST, true, 64, 30},
    };
    uint32_t seed = 7;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Geometry g = Soup(c.faceType, c.indexed, c.triangles, c.size, ++seed);
        Buffers b = Upload(g);
        gfxKDTriangleTree tree;
        tree.Build(b.vb.Get(), b.Indices(), c.faceType);
        ASSERT_NE(tree.GetRoot(), nullptr);
        EXPECT_EQ(tree.GetRoot()->count, uint32_t(c.triangles));
        if (c.triangles <= 64)
            EXPECT_EQ(tree.GetRoot()->low, nullptr);
        else
            EXPECT_TRUE(tree.GetRoot()->low || tree.GetRoot()->high || tree.GetRoot()->straddle);

        gfxVertexBufferKDTree general;
        general.SetBuffers(b.vb.Get(), b.Indices(), c.faceType, true);
        gfxVertexBufferKDTree locking;
        locking.SetBuffers(b.vb.Get(), b.Indices(), c.faceType, false);

        Lcg r(seed * 31);
        int hits = 0;
        for (int i = 0; i < 400; ++i) {
            // Rays from outside aimed into the cube, and rays starting inside it.
            const matVector3 o = i % 4 == 3 ? r.Point(-30, 30) : r.Point(-90, 90);
            const matVector3 d = (r.Point(-40, 40) - o) * r.In(0.2f, 3.0f);
            const bool limited = i % 5 == 4;
            const float limit = limited ? r.In(10, 60) : FLT_MAX;
            const Hit want = BruteForce(g, o, d, limit);
            hits += want.hit;

            gfxPickRecord rec;
            rec.origin = o;
            rec.direction = d;
            rec.flags = limited ? uint32_t(gfxPickNearer) : 0u;
            rec.distance = limited ? limit : 0.0f;
            ASSERT_EQ(tree.IntersectRay(rec), want.hit) << "ray " << i;
            EXPECT_NE(rec.flags & gfxPickNearer, 0u);
            if (want.hit) {
                EXPECT_EQ(rec.triangle, want.triangle) << "ray " << i;
                EXPECT_EQ(rec.distance, want.t) << "ray " << i;
                EXPECT_EQ(rec.u, want.u);
                EXPECT_EQ(rec.v, want.v);
            }
            for (gfxVertexBufferKDTree* t : {&general, &locking}) {
                gfxPickRecord rec;
                rec.origin = o;
                rec.direction = d;
                rec.flags = gfxPickNearer;
                rec.distance = limit;
                ASSERT_EQ(t->IntersectRay(rec), want.hit) << "ray " << i;
                if (want.hit) {
                    EXPECT_EQ(rec.triangle, want.triangle) << "ray " << i;
                    EXPECT_EQ(rec.distance, want.t) << "ray " << i;
                }
            }
        }
        // The soups are dense enough that most rays hit something.
        EXPECT_GT(hits, 100);
    }
}

// A builder box (outward winding) picked along z. The test hits a triangle
// from the side its (b - a) x (c - a) faces, the outside of a builder solid:
// from outside the near wall is reported, from inside nothing. u and v from
// the hit point A + u (B - A) + v (C - A): face +z's triangle 6 runs
// (1,1,1) (-1,1,1) (1,-1,1), face -z's triangle 1 (-1,-1,-1) (1,1,-1) (1,-1,-1).
TEST_F(TreeTest, BuilderBoxIsHitFromOutsideItsWalls)
{
    gfxShapeBoxBuilder box;
    box.SetSize(matVector3(2, 2, 2));
    box.Build();
    Geometry g;
    const auto* v = static_cast<const gfxShapeVertex*>(box.GetVertices());
    for (int i = 0; i < box.GetNumVertices(); ++i)
        g.positions.push_back(v[i].position);
    g.indices.assign(box.GetIndices(), box.GetIndices() + box.GetNumIndices());
    Buffers b = Upload(g);
    gfxKDTriangleTree tree;
    tree.Build(b.vb.Get(), b.Indices(), D3DPT_TRIANGLELIST);

    struct Case {
        const char* name;
        matVector3 origin, direction;
        float limit; // 0: no limit (flag bit 0 clear)
        bool hit;
        uint32_t triangle;
        float t, u, v;
        matVector3 normal;
    } cases[] = {
        // Face -z is triangles 0-1, face +z 6-7 (the builder's face table).
        {"outside, near wall", {0.5f, 0.25f, 5}, {0, 0, -1}, 0, true, 6, 4.0f, 0.25f, 0.375f, {0, 0, 1}},
        {"outside, half-length direction", {0.5f, 0.25f, 5}, {0, 0, -0.5f}, 0, true, 6, 8.0f, 0.25f, 0.375f, {0, 0, 1}},
        {"outside, from below", {0.5f, 0.25f, -5}, {0, 0, 1}, 0, true, 1, 4.0f, 0.625f, 0.125f, {0, 0, -1}},
        {"inside, down", {-0.5f, 0.5f, 0}, {0, 0, -1}, 0, false, 0, 0, 0, 0, {0, 0, 0}},
        {"inside, up", {-0.5f, 0.25f, 0}, {0, 0, 1}, 0, false, 0, 0, 0, 0, {0, 0, 0}},
        {"near wall beyond the limit", {0.5f, 0.25f, 5}, {0, 0, -1}, 3.5f, false, 0, 0, 0, 0, {0, 0, 0}},
        {"past the box", {3, 0, 5}, {0, 0, -1}, 0, false, 0, 0, 0, 0, {0, 0, 0}},
        {"pointing away", {-0.5f, 0.5f, 5}, {0, 0, 1}, 0, false, 0, 0, 0, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxPickRecord rec;
        rec.origin = c.origin;
        rec.direction = c.direction;
        rec.flags = c.limit > 0 ? uint32_t(gfxPickNearer) : 0u;
        rec.distance = c.limit;
        ASSERT_EQ(tree.IntersectRay(rec), c.hit);
        if (!c.hit) {
            EXPECT_EQ(rec.distance, c.limit > 0 ? c.limit : FLT_MAX);
            continue;
        }
        EXPECT_EQ(rec.triangle, c.triangle);
        EXPECT_FLOAT_EQ(rec.distance, c.t);
        EXPECT_FLOAT_EQ(rec.u, c.u);
        EXPECT_FLOAT_EQ(rec.v, c.v);
        EXPECT_FLOAT_EQ(rec.hitNormal.x, c.normal.x);
        EXPECT_FLOAT_EQ(rec.hitNormal.y, c.normal.y);
        EXPECT_FLOAT_EQ(rec.hitNormal.z, c.normal.z);
    }
}

// Strip quad (0,0) (0,1) (1,0) (1,1) and a fan of three triangles around the
// origin, all wound so that (B - A) x (C - A) points to -z: every triangle
// is hit from -z, u and v worked by hand from the hit point
// A + u (B - A) + v (C - A).
TEST_F(TreeTest, StripAndFanTrianglesAllFaceOneWay)
{
    struct Case {
        const char* name;
        int faceType;
        std::vector<matVector3> positions;
        matVector3 at; // ray from at - (0,0,1) straight up
        uint32_t triangle;
        float u, v;
    } cases[] = {
        {"strip even", D3DPT_TRIANGLESTRIP, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}, {0.25f, 0.25f, 0}, 0, 0.25f, 0.25f},
        // Odd: corners (1,0) (0,1) (1,1) after the swap.
        {"strip odd", D3DPT_TRIANGLESTRIP, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}}, {0.75f, 0.75f, 0}, 1, 0.25f, 0.5f},
        {"fan first", D3DPT_TRIANGLEFAN, {{0, 0, 0}, {0, 2, 0}, {2, 2, 0}, {2, 0, 0}, {2, -2, 0}}, {0.5f, 1.5f, 0}, 0, 0.5f, 0.25f},
        {"fan last", D3DPT_TRIANGLEFAN, {{0, 0, 0}, {0, 2, 0}, {2, 2, 0}, {2, 0, 0}, {2, -2, 0}}, {1.5f, -1.0f, 0}, 2, 0.25f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Geometry g;
        g.positions = c.positions;
        g.faceType = c.faceType;
        Buffers b = Upload(g);
        gfxKDTriangleTree tree;
        tree.Build(b.vb.Get(), nullptr, c.faceType);
        gfxPickRecord up;
        up.origin = c.at - matVector3(0, 0, 1);
        up.direction = matVector3(0, 0, 1);
        ASSERT_TRUE(tree.IntersectRay(up));
        EXPECT_EQ(up.triangle, c.triangle);
        EXPECT_FLOAT_EQ(up.distance, 1.0f);
        EXPECT_FLOAT_EQ(up.u, c.u);
        EXPECT_FLOAT_EQ(up.v, c.v);
        EXPECT_FLOAT_EQ(up.hitNormal.z, -1.0f);
        gfxPickRecord down;
        down.origin = c.at + matVector3(0, 0, 1);
        down.direction = matVector3(0, 0, -1);
        EXPECT_FALSE(tree.IntersectRay(down)) << "seen from its back";
    }
}

// Equal distances: the triangle tested first is kept. Inside one leaf the
// tree tests in number order, so the lower of two copies wins.
TEST_F(TreeTest, TheFirstTestedOfTwoEqualHitsIsKept)
{
    Geometry g;
    const matVector3 tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}; // facing +z
    for (int n = 0; n < 10; ++n)
        for (const matVector3& p : tri)
            g.positions.push_back(n == 3 || n == 7 ? p : p + matVector3(5.0f + float(n), 0, 0));
    Buffers b = Upload(g);
    gfxKDTriangleTree tree;
    tree.Build(b.vb.Get(), nullptr, D3DPT_TRIANGLELIST);
    gfxPickRecord rec;
    rec.origin = matVector3(0.25f, 0.25f, 1);
    rec.direction = matVector3(0, 0, -1);
    ASSERT_TRUE(tree.IntersectRay(rec));
    EXPECT_EQ(rec.triangle, 3u);
    EXPECT_EQ(BruteForce(g, rec.origin, rec.direction, FLT_MAX).triangle, 3u);
}

TEST_F(TreeTest, APickAfterTheBufferChangedSeesTheNewPositions)
{
    Geometry g;
    g.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}; // facing +z
    Buffers b = Upload(g);
    gfxKDTriangleTree tree;
    tree.Build(b.vb.Get(), nullptr, D3DPT_TRIANGLELIST);
    auto pick = [&](float x) {
        gfxPickRecord rec;
        rec.origin = matVector3(x, 0.25f, 1);
        rec.direction = matVector3(0, 0, -1);
        return tree.IntersectRay(rec) ? rec.distance : -1.0f;
    };
    EXPECT_FLOAT_EQ(pick(0.25f), 1.0f);
    EXPECT_EQ(pick(10.25f), -1.0f);

    // A read-only lock leaves the stamp; a writing lock moves it.
    const uint32_t stamp = b.vb->GetChangeStamp();
    ASSERT_NE(b.vb->Lock(0, 3, D3DLOCK_READONLY), nullptr);
    b.vb->Unlock();
    EXPECT_EQ(b.vb->GetChangeStamp(), stamp);
    // Moved 10 along x and 0.5 down.
    std::vector<matVector3> moved = {{10, 0, -0.5f}, {11, 0, -0.5f}, {10, 1, -0.5f}};
    ASSERT_EQ(b.vb.SetData(moved.data(), 0, 12), 0);
    EXPECT_NE(b.vb->GetChangeStamp(), stamp);
    EXPECT_EQ(pick(0.25f), -1.0f);
    EXPECT_FLOAT_EQ(pick(10.25f), 1.5f);
    EXPECT_EQ(tree.GetBuiltStamp(), b.vb->GetChangeStamp());

    // The same for the general tree, with and without its own copy.
    for (bool keep : {true, false}) {
        SCOPED_TRACE(keep ? "keep copy" : "locking");
        Buffers c = Upload(g);
        gfxVertexBufferKDTree general;
        general.SetBuffers(c.vb.Get(), nullptr, D3DPT_TRIANGLELIST, keep);
        gfxPickRecord before;
        before.origin = matVector3(0.25f, 0.25f, 1);
        before.direction = matVector3(0, 0, -1);
        before.distance = FLT_MAX;
        EXPECT_TRUE(general.IntersectRay(before));
        ASSERT_EQ(c.vb.SetData(moved.data(), 0, 12), 0);
        gfxPickRecord after = before;
        after.distance = FLT_MAX;
        EXPECT_FALSE(general.IntersectRay(after));
        after.origin.x = 10.25f;
        EXPECT_TRUE(general.IntersectRay(after));
        EXPECT_FLOAT_EQ(after.distance, 1.5f);
    }
}

// Triangle numbers past 16 bits: a 256 x 256 grid of 130,050 triangles.
TEST_F(TreeTest, TrianglesPast65535AreNumberedAndPastTheLimitRefused)
{
    Geometry g;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            g.positions.push_back(matVector3(float(x), float(y), 0));
    for (int y = 0; y < 255; ++y)
        for (int x = 0; x < 255; ++x) {
            const uint16_t a = uint16_t(y * 256 + x), b = uint16_t(a + 1), c = uint16_t(a + 256), d = uint16_t(c + 1);
            // Both wound so that (b - a) x (c - a) points to +z: hit from there.
            for (uint16_t i : {a, b, c, c, b, d})
                g.indices.push_back(i);
        }
    Buffers b = Upload(g);
    gfxKDTriangleTree tree;
    tree.Build(b.vb.Get(), b.Indices(), D3DPT_TRIANGLELIST);
    ASSERT_NE(tree.GetRoot(), nullptr);
    EXPECT_EQ(tree.GetRoot()->count, 130050u);
    struct Case {
        float x, y;
        uint32_t triangle;
    } cases[] = {
        {0.25f, 0.25f, 0},
        {254.75f, 254.75f, 130049},      // the last cell's second triangle
        {100.25f, 200.25f, (200 * 255 + 100) * 2},
        {31.75f, 128.75f, (128 * 255 + 31) * 2 + 1},
    };
    for (const Case& c : cases) {
        gfxPickRecord rec;
        rec.origin = matVector3(c.x, c.y, 3);
        rec.direction = matVector3(0, 0, -1);
        ASSERT_TRUE(tree.IntersectRay(rec)) << c.x << "," << c.y;
        EXPECT_EQ(rec.triangle, c.triangle);
        EXPECT_EQ(BruteForce(g, rec.origin, rec.direction, FLT_MAX).triangle, c.triangle);
    }

    // 131,072 triangles: one more than the tree takes.
    Geometry big;
    big.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    big.indices.resize(131072 * 3);
    for (size_t i = 0; i < big.indices.size(); ++i)
        big.indices[i] = uint16_t(i % 3);
    Buffers bb = Upload(big);
    tree.Build(bb.vb.Get(), bb.Indices(), D3DPT_TRIANGLELIST);
    EXPECT_EQ(tree.GetRoot(), nullptr);
    EXPECT_FALSE(tree.IsBuiltFor(bb.vb.Get(), bb.Indices()));
    big.indices.resize(131071 * 3);
    Buffers ok = Upload(big);
    tree.Build(ok.vb.Get(), ok.Indices(), D3DPT_TRIANGLELIST);
    ASSERT_NE(tree.GetRoot(), nullptr);
    EXPECT_TRUE(tree.IsBuiltFor(ok.vb.Get(), ok.Indices()));
}

// Long slivers across x: every split puts all of them in the straddle child,
// so four degenerate splits below the root end the chain.
TEST_F(TreeTest, DegenerateSplitsStopAfterFour)
{
    Lcg r(3);
    Geometry g;
    for (int n = 0; n < 200; ++n) {
        g.positions.push_back(matVector3(0, r.In(0, 0.5f), r.In(0, 0.5f)));
        g.positions.push_back(matVector3(50, r.In(0, 0.5f), r.In(0, 0.5f)));
        g.positions.push_back(matVector3(100, r.In(0, 0.5f), r.In(0, 0.5f)));
    }
    Buffers b = Upload(g);
    gfxKDTriangleTree tree;
    tree.Build(b.vb.Get(), nullptr, D3DPT_TRIANGLELIST);
    const gfxKDTriangleTree::Node* node = tree.GetRoot();
    ASSERT_NE(node, nullptr);
    int chain = 0;
    while (node->straddle) {
        EXPECT_EQ(node->low, nullptr);
        EXPECT_EQ(node->high, nullptr);
        EXPECT_EQ(node->straddle->count, 200u);
        node = node->straddle;
        ++chain;
    }
    EXPECT_EQ(chain, 4);
}

TEST_F(TreeTest, InputsThatLeaveNoTreeOrAnEmptyOne)
{
    mvtest::ReportCapture reports;
    Geometry g;
    g.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 0}};
    Buffers plain = Upload(g);
    Geometry bad = g;
    bad.indices = {0, 1, 4}; // one past the last vertex
    Buffers badIndices = Upload(bad);
    static effVertexDecl screenSpace(D3DFVF_XYZRHW | D3DFVF_DIFFUSE); // POSITIONT only
    Buffers noPosition;
    ASSERT_EQ(noPosition.vb.Create(screenSpace, 4, 0, nullptr), 0);
    Geometry two;
    two.positions = {{0, 0, 0}, {0, 1, 0}};
    Buffers twoVertices = Upload(two);

    struct Case {
        const char* name;
        gfxVertexBufferImpl* vb;
        gfxIndexBufferImpl* ib;
        int faceType;
        bool root;
        const char* warning;
    } cases[] = {
        {"no vertex buffer", nullptr, nullptr, D3DPT_TRIANGLELIST, false, nullptr},
        {"no position element", noPosition.vb.Get(), nullptr, D3DPT_TRIANGLELIST, false, nullptr},
        {"index past the vertices", badIndices.vb.Get(), badIndices.Indices(), D3DPT_TRIANGLELIST, false, nullptr},
        {"line list", plain.vb.Get(), nullptr, D3DPT_LINELIST, true, "Invalid face type in GetTriangleVertexSteps()"},
        {"strip of two vertices", twoVertices.vb.Get(), nullptr, D3DPT_TRIANGLESTRIP, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reports.messages.clear();
        gfxKDTriangleTree tree;
        tree.Build(c.vb, c.ib, c.faceType);
        EXPECT_EQ(tree.GetRoot() != nullptr, c.root);
        if (tree.GetRoot()) {
            EXPECT_EQ(tree.GetRoot()->count, 0u);
        }
        // From the side the first triangle faces.
        gfxPickRecord rec;
        rec.origin = matVector3(0.25f, 0.25f, -1);
        rec.direction = matVector3(0, 0, 1);
        EXPECT_FALSE(tree.IntersectRay(rec));
        if (c.warning)
            EXPECT_EQ(reports.messages, std::vector<std::string>{c.warning});
        else
            EXPECT_TRUE(reports.messages.empty());
    }
}

// The tree holds counted references: buffers it was built from stay alive and
// a slice made after they were let go is never taken for them.
TEST_F(TreeTest, IsBuiltForTheBuffersItHolds)
{
    Geometry g;
    g.positions = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}};
    g.indices = {0, 1, 2};
    Buffers b = Upload(g);
    gfxKDTriangleTree tree;
    tree.Build(b.vb.Get(), b.Indices(), D3DPT_TRIANGLELIST);
    EXPECT_TRUE(tree.IsBuiltFor(b.vb.Get(), b.Indices()));
    EXPECT_FALSE(tree.IsBuiltFor(b.vb.Get(), nullptr));
    gfxVertexBufferImpl* old = b.vb.Get();
    b.vb.Clear();
    Buffers again = Upload(g);
    EXPECT_NE(again.vb.Get(), old);
    EXPECT_FALSE(tree.IsBuiltFor(again.vb.Get(), again.Indices()));
    gfxPickRecord rec;
    rec.origin = matVector3(0.25f, 0.25f, -1);
    rec.direction = matVector3(0, 0, 1);
    EXPECT_TRUE(tree.IntersectRay(rec));
    tree.Build(nullptr, nullptr, D3DPT_TRIANGLELIST);
    EXPECT_FALSE(tree.IsBuiltFor(nullptr, nullptr));
}
