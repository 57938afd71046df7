// Bucket grid: deferred placement, resizes, clamped cells, queries and the
// nearest-object search.
#include "shared/mv/spatial/bucket.h"
#include "spatial_fixture.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <set>

using namespace Morvane;
using Bucket = SpatialPartitionBucket;

namespace {

// Owns the dummies a test files and borrows the bucket, so a Filed has to be declared after its
// Bucket: locals are destroyed in reverse order, and the destructor still calls into the bucket.
struct Filed {
    std::vector<std::unique_ptr<SpatialObjectDummy>> all;
    Bucket& bucket;
    explicit Filed(Bucket& b) : bucket(b) {}
    // The returned pointer stays good for the life of the Filed, because growing the vector moves
    // the owning pointers and not the dummies. Taking an object out of the bucket does not free it
    // either.
    SpatialObjectDummy* Add(const SpatialKey& k)
    {
        all.push_back(std::make_unique<SpatialObjectDummy>(k));
        EXPECT_TRUE(bucket.AddObject(all.back().get()));
        return all.back().get();
    }
    ~Filed()
    {
        // A test may have removed some objects itself, and a partition refuses and reports the
        // removal of an object it does not hold, so only those still filed here are taken out.
        for (auto& o : all)
            if (o->GetSpatialPartition() == &bucket)
                bucket.RemoveObject(o.get());
    }
};

// Takes the corners as minimum then maximum and returns a fresh list. Starting empty matters: the
// bucket may repeat objects that a caller's list already holds.
std::vector<iSpatialObject*> Query(Bucket& b, const matVector3& lo, const matVector3& hi)
{
    std::vector<iSpatialObject*> out;
    // The bucket wants the maximum corner first.
    b.Query(hi, lo, out);
    return out;
}

}  // namespace

TEST_F(SpatialTest, FirstQueryResizesAroundTheObjects)
{
    Bucket b(8);
    Filed f(b);
    EXPECT_TRUE(Query(b, {-1, -1, -1}, {1, 1, 1}).empty());  // nothing filed: no work at all
    EXPECT_EQ(b.GetResizeCount(), 0u);
    // Adding only queues the object. The grid is still unsized here, and the query further down
    // both resizes it and turns the pending object into a resident one.
    SpatialObjectDummy* o = f.Add(Box(10, 0, 20, 20, 5, 40));
    EXPECT_TRUE(b.IsDirty());
    EXPECT_EQ(b.GetNumPending(), 1u);
    EXPECT_EQ(Query(b, {15, 1, 30}, {16, 2, 31}), (std::vector<iSpatialObject*>{o}));
    EXPECT_EQ(b.GetResizeCount(), 1u);
    EXPECT_FALSE(b.IsDirty());
    EXPECT_EQ(b.GetNumResident(), 1u);
    // 2 % of the extent on each side: x 10, y 5, z 20.
    EXPECT_FLOAT_EQ(b.GetGridMin().x, 9.8f);
    // x spans 10..20, so each side moves out by 0.02 * 10 = 0.2, giving 9.8..20.2. In the same way
    // y moves by 0.1 and z by 0.4.
    EXPECT_FLOAT_EQ(b.GetGridMax().x, 20.2f);
    EXPECT_FLOAT_EQ(b.GetGridMin().y, -0.1f);
    EXPECT_FLOAT_EQ(b.GetGridMax().y, 5.1f);
    EXPECT_FLOAT_EQ(b.GetGridMin().z, 19.6f);
    EXPECT_FLOAT_EQ(b.GetGridMax().z, 40.4f);
    matVector3 lo, hi;
    // These bounds are those of the object itself, without the margin: 10 and 40 where the grid
    // has 9.8 and 40.4.
    b.GetBounds(lo, hi);
    EXPECT_EQ(lo.x, 10.0f);
    EXPECT_EQ(hi.z, 40.0f);
    // Inside the rectangle: placed without another resize.
    f.Add(Box(11, 0, 21, 12, 1, 22));
    // The box lies outside the grid and its result is ignored. The call is there because a query
    // is what places pending objects.
    Query(b, {0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(b.GetResizeCount(), 1u);
    EXPECT_EQ(NumLogged(), 0u);
}

TEST_F(SpatialTest, BucketQueryCellsAndDuplicates)
{
    Bucket b(4);
    Filed f(b);
    // Grid: x and z 0..100 after the margin, cells 25 wide (up to rounding).
    SpatialObjectDummy* corner = f.Add(Box(1, 0, 1, 2, 1, 2));
    // Together with the corner object this fixes the grid: 1..98 plus 2 % of 97 on each side is
    // -0.94..99.94, so a cell is about 25.22 wide.
    SpatialObjectDummy* far = f.Add(Box(97, 0, 97, 98, 1, 98));
    // (40 + 0.94) / 25.22 is 1.6 and (60 + 0.94) / 25.22 is 2.4, so it covers cells 1 and 2 on
    // both x and z.
    SpatialObjectDummy* middle = f.Add(Box(40, 0, 40, 60, 1, 60));  // four cells
    // The query visits all four cells that hold the object and still has to return it once.
    EXPECT_EQ(Query(b, {30, 0, 30}, {70, 1, 70}), (std::vector<iSpatialObject*>{middle}));
    // Reaching past the rectangle is clamped to the border cells.
    EXPECT_EQ(Query(b, {-1000, -5, -1000}, {3, 5, 3}), (std::vector<iSpatialObject*>{corner}));
    // Entirely beside the rectangle: nothing, even where z overlaps.
    EXPECT_TRUE(Query(b, {-50, 0, 0}, {-40, 1, 100}).empty());
    EXPECT_TRUE(Query(b, {0, 0, 200}, {100, 1, 300}).empty());
    // Touching counts as overlapping.
    EXPECT_EQ(Query(b, {98, 1, 98}, {99, 2, 99}), (std::vector<iSpatialObject*>{far}));
    // y is tested too.
    EXPECT_TRUE(Query(b, {0, 2, 0}, {100, 3, 100}).empty());
    // A caller's non-empty list: objects of the first cell may repeat,
    // later cells' objects do not.
    std::vector<iSpatialObject*> out = {middle, corner};
    // The corner object sits in the first cell and is appended although the list has it. The
    // middle one comes up in later cells, where it is recognised, and the far one is new, so the
    // list ends with four entries.
    b.Query(matVector3(100, 1, 100), matVector3(0, 0, 0), out);
    EXPECT_EQ(std::count(out.begin(), out.end(), corner), 2);  // cell 0 holds it
    EXPECT_EQ(std::count(out.begin(), out.end(), middle), 1);
    EXPECT_EQ(std::count(out.begin(), out.end(), far), 1);
}

TEST_F(SpatialTest, BucketUpdateRemoveAndClear)
{
    Bucket b(4);
    Filed f(b);
    SpatialObjectDummy* a = f.Add(Box(0, 0, 0, 1, 1, 1));
    SpatialObjectDummy* c = f.Add(Box(99, 0, 99, 100, 1, 100));
    // Run for its side effect: it sizes the grid to -2..102 and makes both objects resident, so
    // that the update below starts from a placed object.
    Query(b, {0, 0, 0}, {1, 1, 1});
    ASSERT_EQ(b.GetNumResident(), 2u);
    // An update stores the new key and puts the object back in the pending queue. It still counts
    // as contained, and the total covers pending and resident objects alike.
    EXPECT_TRUE(b.UpdateObject(a, Box(50, 0, 50, 51, 1, 51)));
    EXPECT_TRUE(b.ContainsObject(a));
    EXPECT_EQ(b.GetNumPending(), 1u);
    EXPECT_EQ(b.GetNumObjects(), 2);
    EXPECT_EQ(a->GetKey().min.x, 50.0f);
    EXPECT_TRUE(Query(b, {0, 0, 0}, {1, 1, 1}).empty());
    // A box of zero size is a valid query. This point touches the minimum corner of the moved
    // object.
    EXPECT_EQ(Query(b, {50, 0, 50}, {50, 0, 50}), (std::vector<iSpatialObject*>{a}));
    // The new key, 50..51, lies within the grid, so the object was placed again without a resize.
    EXPECT_EQ(b.GetResizeCount(), 1u);
    EXPECT_TRUE(b.RemoveObject(c));
    EXPECT_FALSE(b.ContainsObject(c));
    EXPECT_TRUE(Query(b, {99, 0, 99}, {100, 1, 100}).empty());
    // Never filed in this bucket, so the update must be refused and must not file it as a side
    // effect.
    SpatialObjectDummy other(Box(0, 0, 0, 1, 1, 1));
    EXPECT_FALSE(b.UpdateObject(&other, Box(1, 1, 1, 2, 2, 2)));
    EXPECT_FALSE(b.ContainsObject(&other));
}

TEST_F(SpatialTest, BucketImplausibleObjectReportedOnceAndNeverResizes)
{
    Bucket b(8);
    Filed f(b);
    f.Add(Box(0, 0, 0, 10, 1, 10));
    SpatialObjectDummy* huge = f.Add(Box(-8000, -8000, -8000, 8000, 8000, 8000));
    // The huge object takes no part in sizing the grid but is still placed, so queries whose box
    // it overlaps must return it.
    EXPECT_EQ(Query(b, {1, 0, 1}, {2, 1, 2}).size(), 2u);  // the huge one is in the border-clamped cells
    EXPECT_EQ(b.GetResizeCount(), 1u);
    const SpatialKey& k = huge->GetKey();
    char text[256];
    // The radius is read from the key because it is a rounded square root, while the corners are
    // exact. The expected text must match to the letter, double spaces included, with the maximum
    // before the minimum.
    std::snprintf(text, sizeof text,
                  "Bad value in Object  being added to Partition: Radius = %f, Max = %f, %f, %f   Min = %f, %f, %f",
                  double(k.radius), 8000.0, 8000.0, 8000.0, -8000.0, -8000.0, -8000.0);
    EXPECT_EQ(Logged(text), 1);
    EXPECT_EQ(events.Records()[0].level, LEVEL_WARNING);
    // Each round queues the object again, from the second one on with a larger maximum x. If an
    // implausible key counted towards the bounds, every such change could bring on another resize.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(b.UpdateObject(huge, Box(-8000, -8000, -8000, 8000 + float(i), 8000, 8000)));
        Query(b, {0, 0, 0}, {1, 1, 1});
    }
    EXPECT_EQ(b.GetResizeCount(), 1u);
    // A later resize (caused by another object) leaves it out without a second report.
    f.Add(Box(500, 0, 500, 501, 1, 501));
    // 500 is far outside the first grid of -0.2..10.2, which forces the second resize. The two
    // hits are the new object and the huge one.
    EXPECT_EQ(Query(b, {500, 0, 500}, {501, 1, 501}).size(), 2u);
    EXPECT_EQ(b.GetResizeCount(), 2u);
    EXPECT_EQ(NumLogged(), 1u);
    // Bounds of 0..501 plus the margin end near 511. Had the huge object been counted, the grid
    // would reach past 8000.
    EXPECT_LT(b.GetGridMax().x, 600.0f);

    // A key that is not a number: no resize, no crash, found by nothing.
    SpatialObjectDummy* bad = f.Add(Box(NAN, 0, 0, 1, 1, 1));
    // The result is not looked at; the call makes the bucket deal with the pending NaN key. That
    // adds one report, and the object stays filed.
    Query(b, {0, 0, 0}, {1, 1, 1});
    EXPECT_EQ(b.GetResizeCount(), 2u);
    EXPECT_EQ(NumLogged(), 2u);
    EXPECT_TRUE(b.ContainsObject(bad));
}

TEST_F(SpatialTest, BucketExtremeQueryCorners)
{
    Bucket b(16);
    Filed f(b);
    // Ten boxes on the diagonal, number i covering 10i to 10i + 1 on x and z, so the number a
    // query should find can be read off its corners.
    for (int i = 0; i < 10; ++i)
        f.Add(Box(float(i * 10), 0, float(i * 10), float(i * 10 + 1), 1, float(i * 10 + 1)));
    struct Case {
        const char* name;
        matVector3 lo, hi;
        size_t found;
    };
    // Differences between such corners can overflow to infinity, and cell numbers taken from them
    // would not fit an int. For the ordinary corners, 45 leaves out the box at 40..41 and keeps
    // the five from 50 on, while a maximum of 5 reaches just the first box.
    const Case cases[] = {
        {"+-FLT_MAX", {-FLT_MAX, -FLT_MAX, -FLT_MAX}, {FLT_MAX, FLT_MAX, FLT_MAX}, 10},
        {"+-1e30", {-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, 1e30f}, 10},
        {"maximum huge", {45, 0, 45}, {1e30f, 1, 1e30f}, 5},
        {"minimum huge negative", {-1e30f, 0, -1e30f}, {5, 1, 5}, 1},
        {"infinities", {-INFINITY, -INFINITY, -INFINITY}, {INFINITY, INFINITY, INFINITY}, 10},
        {"NaN maximum", {0, 0, 0}, {NAN, NAN, NAN}, 0},
        {"NaN minimum", {NAN, NAN, NAN}, {100, 1, 100}, 0},
        {"beyond the far side", {1e30f, 0, 1e30f}, {FLT_MAX, 1, FLT_MAX}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Query(b, c.lo, c.hi).size(), c.found);
    }
    EXPECT_EQ(b.FindNearestObject(matVector3(NAN, 0, 0)), nullptr);
    // No result is expected here; the search merely has to return for a point far beyond the grid.
    b.FindNearestObject(matVector3(1e30f, 0, 1e30f));
}

TEST_F(SpatialTest, BucketKeysOnOneLine)
{
    Bucket b(8);
    Filed f(b);
    std::vector<SpatialObjectDummy*> objs;
    // All boxes have x = 5 on both sides, so the x extent is zero and 2 % of it adds nothing.
    // Placing, querying and searching must still work on that axis.
    for (int i = 0; i < 5; ++i)
        objs.push_back(f.Add(Box(5, 0, float(i * 10), 5, 1, float(i * 10 + 2))));
    EXPECT_EQ(Query(b, {5, 0, 10}, {5, 1, 11}), (std::vector<iSpatialObject*>{objs[1]}));
    EXPECT_EQ(Query(b, {0, 0, -100}, {10, 1, 100}).size(), 5u);
    EXPECT_TRUE(Query(b, {6, 0, 0}, {7, 1, 100}).empty());
    // Box 3 spans z 30..32, so its centre is exactly the point asked for.
    EXPECT_EQ(b.FindNearestObject(matVector3(5, 0.5f, 31)), objs[3]);
}

TEST_F(SpatialTest, BucketNearestObjectSearchArea)
{
    Bucket b(16);
    Filed f(b);
    SpatialObjectDummy* nearOrigin = f.Add(Box(0, 0, 0, 1, 1, 1));
    SpatialObjectDummy* farCorner = f.Add(Box(159, 0, 159, 160, 1, 160));
    // The grid is -3.2..163.2, or 166.4 wide, which makes the search reach a quarter of that,
    // 41.6. This point is about 3.5 from the nearest centre and the next one about 13.4.
    EXPECT_EQ(b.FindNearestObject(matVector3(3, 0.5f, 3)), nearOrigin);
    EXPECT_EQ(b.FindNearestObject(matVector3(150, 0.5f, 150)), farCorner);
    // Half the grid away from each: beyond the quarter-grid search area.
    EXPECT_EQ(b.FindNearestObject(matVector3(80, 0.5f, 80)), nullptr);
    Bucket empty(4);
    // With nothing filed there is no grid to search, and the answer is null.
    EXPECT_EQ(empty.FindNearestObject(matVector3(0, 0, 0)), nullptr);
}

TEST_F(SpatialTest, BucketDifferentialAgainstAPlainList)
{
    // A fixed seed repeats the same run, so a failing step number can be reproduced.
    std::mt19937 rng(77);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // Whole-number corners make touching faces common, which exercises the inclusive overlap test.
    // One key in five is a single point, and the maximum is never below the minimum.
    const auto randomKey = [&](float extent) {
        float c[6];
        for (int i = 0; i < 3; ++i)
            c[i] = std::round((u(rng) * 2 - 1) * extent);
        const float size = u(rng) < 0.2f ? 0.0f : u(rng) * 30;
        for (int i = 3; i < 6; ++i)
            c[i] = c[i - 3] + std::round(u(rng) * size);
        return SpatialKey(matVector3(c[0], c[1], c[2]), matVector3(c[3], c[4], c[5]));
    };
    const int sizes[] = {8, 64};
    for (int n : sizes) {
        SCOPED_TRACE(n);
        Bucket b(n);
        Filed f(b);
        std::vector<SpatialObjectDummy*> live;
        // After step 500 keys spread four times as far, so new ones fall outside the grid and
        // force resizes while many objects are already resident.
        for (int step = 0; step < 1500; ++step) {
            const float r = u(rng);
            const float extent = step < 500 ? 100.0f : 400.0f;
            // An empty list always leads to an add, so the branches below can index it. The shares
            // are 30 % adds, 10 % removals, 20 % updates, 30 % queries and 10 % nearest searches.
            if (r < 0.3f || live.empty()) {
                live.push_back(f.Add(randomKey(extent)));
            } else if (r < 0.4f) {
                // The float product can round up to the size itself; the modulo keeps the index in
                // range.
                const size_t i = size_t(u(rng) * float(live.size())) % live.size();
                ASSERT_TRUE(b.RemoveObject(live[i]));
                live.erase(live.begin() + std::ptrdiff_t(i));
            } else if (r < 0.6f) {
                const size_t i = size_t(u(rng) * float(live.size())) % live.size();
                ASSERT_TRUE(b.UpdateObject(live[i], randomKey(extent)));
            } else if (r < 0.9f) {
                const SpatialKey q = randomKey(extent * 1.1f);
                const std::vector<iSpatialObject*> got = Query(b, q.min, q.max);
                std::set<iSpatialObject*> expect;
                for (SpatialObjectDummy* o : live) {
                    const SpatialKey& k = o->GetKey();
                    if (k.max.x >= q.min.x && k.min.x <= q.max.x && k.max.y >= q.min.y && k.min.y <= q.max.y &&
                        k.max.z >= q.min.z && k.min.z <= q.max.z)
                        expect.insert(o);
                }
                ASSERT_EQ(std::set<iSpatialObject*>(got.begin(), got.end()), expect) << "step " << step;
                // Comparing sets hides repeats, so the sizes are compared as well to catch an
                // object returned twice.
                ASSERT_EQ(got.size(), expect.size());
            } else {
                // The nearest centre, when the search can reach it: it runs
                // passes of half a cell until n steps no longer exceed the
                // box width, so its reach is ceil(n / 2) steps.
                const matVector3 p((u(rng) * 2 - 1) * 100, u(rng) * 10, (u(rng) * 2 - 1) * 100);
                // Must come before the grid is read below: the search places pending objects first
                // and may resize, and the reach has to be worked out from the grid it really used.
                iSpatialObject* got = b.FindNearestObject(p);
                const float stepSize =
                    0.5f * std::max(b.GetGridMax().x - b.GetGridMin().x, b.GetGridMax().z - b.GetGridMin().z) /
                    float(n);
                // Integer division rounds the half up: 8 cells give 4 steps. With a box 208 wide a
                // step is 13 and the reach 52.
                const float reach = float((n + 1) / 2) * stepSize;
                float best = FLT_MAX;
                iSpatialObject* nearest = nullptr;
                for (SpatialObjectDummy* o : live) {
                    const matVector3& c = o->GetKey().centre;
                    const float d = std::sqrt((c.x - p.x) * (c.x - p.x) + (c.y - p.y) * (c.y - p.y) +
                                              (c.z - p.z) * (c.z - p.z));
                    if (d < best) {
                        best = d;
                        nearest = o;
                    }
                }
                if (std::fabs(best - reach) < 0.01f * reach)
                    continue;  // on the edge of the search area: rounding decides
                if (got && nearest && got != nearest) {
                    // Equal distances may pick either.
                    ASSERT_NEAR(std::sqrt((got->GetKey().centre - p).MagnitudeSquared()), best, 1e-3f);
                } else {
                    // Covers a matching object and a null result alike: null is right only when
                    // even the nearest centre lies beyond the reach.
                    ASSERT_EQ(got, best < reach ? nearest : nullptr) << "step " << step;
                }
            }
            ASSERT_EQ(b.GetNumObjects(), int(live.size()));
        }
    }
    // Keys stay within about 430 of the origin, which must never count as implausible.
    EXPECT_EQ(NumLogged(), 0u);
}
