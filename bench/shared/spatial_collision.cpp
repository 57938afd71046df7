// The hot queries of the spatial partitions and the collision model, each
// beside the plain way (every key or every triangle tested) in the same run.
#include "shared/mv/collision/collisionmodelimpl.h"
#include "shared/mv/spatial/aabsp.h"
#include "shared/mv/spatial/bucket.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Morvane;

namespace {

using BSP = SpatialPartitionAxisAlignedBSP;

// Builds random but repeatable boxes and triangles, and times bucket grid, BSP and collision model
// queries on them, most beside a loop that tests the elements one by one. For the partitions, Keys
// supplies the boxes, Scene wraps them in objects it owns, and a benchmark adds these to a
// partition, queries it and calls Detach to take them out again. For the collision model, Soup or
// Grid supplies triangles and ModelOf turns them into a finalized model. The two halves of a pair
// build their data from the same seeds or grid values, so they search equal sets.
std::vector<SpatialKey> Keys(int n, float extent, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-extent, extent);
    std::uniform_real_distribution<float> s(0.5f, 4.0f);
    std::vector<SpatialKey> keys;
    for (int i = 0; i < n; ++i) {
        // The height gets a tenth of the spread, so an extent of 500 puts the min corners within
        // 500 in x and z but within 50 in y: a flat world. One edge length serves all three axes,
        // so each box is a cube.
        const float x = u(rng), y = u(rng) * 0.1f, z = u(rng), e = s(rng);
        keys.emplace_back(matVector3(x, y, z), matVector3(x + e, y + e, z + e));
    }
    return keys;
}

// Owns the objects; a partition is only given raw pointers to them, so the scene has to outlive
// its use by the partition.
struct Scene {
    std::vector<std::unique_ptr<SpatialObjectDummy>> objects;
    explicit Scene(const std::vector<SpatialKey>& keys)
    {
        for (const SpatialKey& k : keys)
            objects.push_back(std::make_unique<SpatialObjectDummy>(k));
    }
    // Asks each object which partition it is in, so one routine serves both the grid and the BSP.
    // Objects in none are skipped, and afterwards all can be added to another partition.
    void Detach()
    {
        for (auto& o : objects)
            if (o->IsInSpatialPartition())
                o->GetSpatialPartition()->RemoveObject(o.get());
    }
};

// Bounds are inclusive: a key ending at x = 3 overlaps a range starting at x = 3. One axis without
// overlap is enough to reject.
bool Overlaps(const SpatialKey& k, const matVector3& lo, const matVector3& hi)
{
    return k.max.x >= lo.x && k.min.x <= hi.x && k.max.y >= lo.y && k.min.y <= hi.y && k.max.z >= lo.z &&
           k.min.z <= hi.z;
}

// ---- bucket grid -----------------------------------------------------------------

void BM_BucketQuery10k(benchmark::State& state)
{
    const auto keys = Keys(10000, 500, 1);
    Scene scene(keys);
    SpatialPartitionBucket bucket(64);
    for (auto& o : scene.objects)
        bucket.AddObject(o.get());
    std::vector<iSpatialObject*> out;
    int i = 0;
    for (auto _ : state) {
        // Walks through the keys in order and wraps after the last, so the queries are spread over
        // the whole world. Each query box is a key grown by 5 on every side and thus covers at
        // least that key.
        const SpatialKey& q = keys[size_t(i++ % 10000)];
        out.clear();
        // The upper corner goes first and the lower second, the reverse of the order in which Keys
        // builds a SpatialKey.
        bucket.Query(matVector3(q.max.x + 5, q.max.y + 5, q.max.z + 5), matVector3(q.min.x - 5, q.min.y - 5, q.min.z - 5),
                     out);
        benchmark::DoNotOptimize(out.data());
    }
    scene.Detach();
}
BENCHMARK(BM_BucketQuery10k);

void BM_BucketQuery10k_EveryKey(benchmark::State& state)
{
    const auto keys = Keys(10000, 500, 1);
    std::vector<const SpatialKey*> out;
    int i = 0;
    for (auto _ : state) {
        const SpatialKey& q = keys[size_t(i++ % 10000)];
        // The same box as in BM_BucketQuery10k, here with the lower corner first, as Overlaps
        // takes it.
        const matVector3 lo(q.min.x - 5, q.min.y - 5, q.min.z - 5), hi(q.max.x + 5, q.max.y + 5, q.max.z + 5);
        out.clear();
        for (const SpatialKey& k : keys)
            if (Overlaps(k, lo, hi))
                out.push_back(&k);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_BucketQuery10k_EveryKey);

void BM_BucketFirstQueryResize10k(benchmark::State& state)
{
    const auto keys = Keys(10000, 500, 2);
    Scene scene(keys);
    std::vector<iSpatialObject*> out;
    for (auto _ : state) {
        state.PauseTiming();
        // A new grid each iteration, since only the first query after the adds is wanted; building
        // it and adding the objects stay untimed.
        auto bucket = std::make_unique<SpatialPartitionBucket>(64);
        for (auto& o : scene.objects)
            bucket->AddObject(o.get());
        state.ResumeTiming();
        out.clear();
        bucket->Query(matVector3(1, 1, 1), matVector3(0, 0, 0), out);
        state.PauseTiming();
        // Objects leave the grid before it is destroyed, which also frees them for the grid of the
        // next iteration.
        scene.Detach();
        bucket.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BucketFirstQueryResize10k)->Unit(benchmark::kMillisecond);

void BM_Bucket1000UpdatesPerFrame(benchmark::State& state)
{
    const auto keys = Keys(10000, 500, 3);
    Scene scene(keys);
    SpatialPartitionBucket bucket(64);
    for (auto& o : scene.objects)
        bucket.AddObject(o.get());
    std::vector<iSpatialObject*> out;
    // An untimed query first, so that placing the 10,000 added objects isn't charged to the first
    // timed frame.
    bucket.Query(matVector3(1, 1, 1), matVector3(0, 0, 0), out);
    float shift = 0.0f;
    for (auto _ : state) {
        // Alternates between 0.5 and -0.5, so objects swing between two positions and don't drift
        // away however many iterations run.
        shift = shift > 0.0f ? -0.5f : 0.5f;
        for (int i = 0; i < 1000; ++i) {
            // Every seventh object is moved; the last index is 999 * 7 = 6993, inside the 10,000.
            SpatialKey k = scene.objects[size_t(i * 7)]->GetKey();
            k.min.x += shift;
            k.max.x += shift;
            bucket.UpdateObject(scene.objects[size_t(i * 7)].get(), k);
        }
        out.clear();
        bucket.Query(matVector3(10, 10, 10), matVector3(0, 0, 0), out);  // places them
    }
    scene.Detach();
}
BENCHMARK(BM_Bucket1000UpdatesPerFrame)->Unit(benchmark::kMicrosecond);

// ---- BSP ---------------------------------------------------------------------------

void BM_ConstructBSP(benchmark::State& state)
{
    // The first argument is the number of objects, the second the heuristic handed to the
    // construction.
    const auto keys = Keys(int(state.range(0)), 1000, 4);
    Scene scene(keys);
    BSP bsp;
    for (auto& o : scene.objects)
        bsp.AddObject(o.get());
    BSP::ConstructionParams p;
    p.heuristic = int(state.range(1));
    // Rebuilds over the same objects each time; they were added once, before the timing. The node
    // count reported is that of the last build.
    for (auto _ : state)
        bsp.ConstructBSP(p, nullptr);
    state.counters["nodes"] = bsp.GetNumNodes();
    scene.Detach();
}
BENCHMARK(BM_ConstructBSP)->Args({10000, 0})->Args({10000, 1})->Args({50000, 0})->Args({50000, 1})
    ->Unit(benchmark::kMillisecond);

struct Frustum {
    std::vector<BSP::Plane> planes;
    // A box-shaped view volume of six planes around a point.
    explicit Frustum(const matVector3& c)
    {
        const float r = 80.0f;
        // Normals point inwards, so a point is inside when a*x + b*y + c*z + d is positive for all
        // six. With c.x = 100 the first two planes say x - 20 > 0 and 180 - x > 0, which is x
        // between 20 and 180.
        planes = {{1, 0, 0, -(c.x - r)}, {-1, 0, 0, c.x + r}, {0, 1, 0, -(c.y - r)},
                  {0, -1, 0, c.y + r},   {0, 0, 1, -(c.z - r)}, {0, 0, -1, c.z + r}};
    }
    // For each plane it takes the box corner farthest along the normal; if even that one isn't in
    // front, the whole box is outside. A zero component may pick either side, as it is multiplied
    // by zero. A box that just reaches a plane gives 0 and is rejected.
    bool Touches(const SpatialKey& k) const
    {
        for (const BSP::Plane& p : planes) {
            const float x = p.a > 0 ? k.max.x : k.min.x;
            const float y = p.b > 0 ? k.max.y : k.min.y;
            const float z = p.c > 0 ? k.max.z : k.min.z;
            if (p.a * x + p.b * y + p.c * z + p.d <= 0)
                return false;
        }
        return true;
    }
};

// Borrows the frustum and uses it without a check, so f must be set before the walk and stay alive
// through it.
struct FrustumPred : BSP::ObjPred {
    const Frustum* f = nullptr;
    bool operator()(const iSpatialObject& o) override { return f->Touches(o.GetKey()); }
};

struct CountFunc : BSP::ObjFunc {
    int n = 0;
    void operator()(iSpatialObject&) override { ++n; }
};

void BM_FrustumGatherAndVisit(benchmark::State& state)
{
    const auto keys = Keys(10000, 1000, 5);
    Scene scene(keys);
    BSP bsp;
    for (auto& o : scene.objects)
        bsp.AddObject(o.get());
    // Built once, after all objects are in and before the timing starts.
    bsp.ConstructBSP(BSP::ConstructionParams(), nullptr);
    std::vector<std::int32_t> leaves;
    int i = 0;
    for (auto _ : state) {
        const Frustum f(keys[size_t(i++ % 10000)].centre);
        FrustumPred pred;
        pred.f = &f;
        CountFunc count;
        leaves.clear();
        // Two steps: the planes select leaves, then the visit goes through the objects of those
        // leaves and the predicate tests each one's own key. The list must be cleared between
        // iterations, or old leaves would be visited again.
        bsp.GatherNodesInVolume(0, f.planes, leaves, nullptr);
        bsp.ForEachObjectInNodes(0, leaves, count, &pred, nullptr);
        benchmark::DoNotOptimize(count.n);
    }
    scene.Detach();
}
BENCHMARK(BM_FrustumGatherAndVisit);

void BM_FrustumGatherAndVisit_EveryKey(benchmark::State& state)
{
    const auto keys = Keys(10000, 1000, 5);
    int i = 0;
    for (auto _ : state) {
        const Frustum f(keys[size_t(i++ % 10000)].centre);
        int n = 0;
        for (const SpatialKey& k : keys)
            n += f.Touches(k) ? 1 : 0;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_FrustumGatherAndVisit_EveryKey);

// The first key along a ray whose box the ray enters (slab test).
float RayKey(const SpatialKey& k, const matVector3& o, const matVector3& d)
{
    // Starting at 0 discards whatever lies behind the origin; a ray that starts inside the box
    // gets 0. Since a hit is thus never negative, -1 can stand for a miss.
    float t0 = 0.0f, t1 = 1e9f;
    const float os[3] = {o.x, o.y, o.z}, ds[3] = {d.x, d.y, d.z};
    const float lo[3] = {k.min.x, k.min.y, k.min.z}, hi[3] = {k.max.x, k.max.y, k.max.z};
    for (int a = 0; a < 3; ++a) {
        // A ray parallel to this slab would divide by zero. It either lies between the two faces
        // for its whole length, and the axis sets no limit, or it misses the box.
        if (ds[a] == 0.0f) {
            if (os[a] < lo[a] || os[a] > hi[a])
                return -1;
            continue;
        }
        // Distances to the two faces, swapped when the ray runs backwards: for faces at 2 and 4,
        // an origin of 10 and direction -1 they come out as 8 and 6, and are put in order as 6 and
        // 8.
        float ta = (lo[a] - os[a]) / ds[a], tb = (hi[a] - os[a]) / ds[a];
        if (ta > tb)
            std::swap(ta, tb);
        // The ray is inside the box from the latest entry to the earliest exit over the axes; once
        // the entry passes the exit there is no common stretch.
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1)
            return -1;
    }
    return t0;
}

// Keeps the nearest hit among the keys of a leaf, with -1 for none yet. The stored ray must be the
// one given to PickNodes, and bsp must be set, as object ids are resolved through it. Later leaves
// are not examined after a hit, so the walk relies on the order in which leaves are presented.
struct PickFirst : BSP::NodePred {
    const BSP* bsp = nullptr;
    matVector3 o, d;
    float best = -1;
    bool operator()(const BSP::NodeData& n) override
    {
        for (std::int32_t id : n.GetObjects()) {
            const float t = RayKey(bsp->GetObjectData(id).GetObject()->GetKey(), o, d);
            if (t >= 0 && (best < 0 || t < best))
                best = t;
        }
        return best < 0;  // the first leaf with a hit ends the walk
    }
};

void BM_PickNodesFirstHit(benchmark::State& state)
{
    const auto keys = Keys(10000, 1000, 6);
    Scene scene(keys);
    BSP bsp;
    for (auto& o : scene.objects)
        bsp.AddObject(o.get());
    bsp.ConstructBSP(BSP::ConstructionParams(), nullptr);
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> u(-1, 1);
    int hits = 0;
    for (auto _ : state) {
        PickFirst pick;
        pick.bsp = &bsp;
        // Starts in front of the keys, whose z begins at -1000 at the lowest, and looks along +z;
        // a length of 3000 reaches z = 1800, well past the last box. Only x varies.
        pick.o = matVector3(u(rng) * 1000, 0.0f, -1200.0f);
        pick.d = matVector3(0, 0, 1);
        bsp.PickNodes(pick.o, pick.d, &pick, 0, 3000);
        hits += pick.best >= 0 ? 1 : 0;
    }
    state.counters["hits"] = hits;
    scene.Detach();
}
BENCHMARK(BM_PickNodesFirstHit);

void BM_PickNodesFirstHit_EveryKey(benchmark::State& state)
{
    const auto keys = Keys(10000, 1000, 6);
    std::mt19937 rng(6);
    std::uniform_real_distribution<float> u(-1, 1);
    int hits = 0;
    for (auto _ : state) {
        const matVector3 o(u(rng) * 1000, 0.0f, -1200.0f), d(0, 0, 1);
        float best = -1;
        for (const SpatialKey& k : keys) {
            const float t = RayKey(k, o, d);
            if (t >= 0 && (best < 0 || t < best))
                best = t;
        }
        hits += best >= 0 ? 1 : 0;
    }
    // A total over all iterations, and the library picks how many to run, so compare hits per
    // iteration with the partition's figure and not the raw counts.
    state.counters["hits"] = hits;
}
BENCHMARK(BM_PickNodesFirstHit_EveryKey);

// ---- collision model ------------------------------------------------------------------

std::vector<Triangle> Soup(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-100, 100), e(-2, 2);
    std::vector<Triangle> t;
    for (int i = 0; i < n; ++i) {
        const float x = u(rng), y = u(rng) * 0.05f, z = u(rng);
        // Drawn into named values first, because the order in which constructor arguments are
        // evaluated is not fixed and the soup has to be the same for a given seed.
        const float a = e(rng), b = e(rng), c = e(rng), d = e(rng);
        // Two edges of about 2 units, one mostly along x and one mostly along z, each stretched or
        // shrunk by up to 2: small, nearly level triangles in a layer 200 wide.
        t.emplace_back(matVector3(x, y, z), matVector3(x + 2 + a, y + b, z), matVector3(x, y + c, z + 2 + d));
    }
    return t;
}

// Finalize comes after the last triangle and before the model is handed out, so callers query a
// complete model. The triangles are passed as coordinates; the soup is only read.
std::unique_ptr<CollisionModel3DImpl> ModelOf(const std::vector<Triangle>& soup)
{
    auto m = std::make_unique<CollisionModel3DImpl>(true);
    m->ReserveTriangles(int(soup.size()));
    for (const Triangle& t : soup)
        m->AddTriangle(t.p1.x, t.p1.y, t.p1.z, t.p2.x, t.p2.y, t.p2.z, t.p3.x, t.p3.y, t.p3.z);
    m->Finalize();
    return m;
}

bool SegmentTriangle(const Triangle& t, const matVector3& o, const matVector3& d, float end, float& at)
{
    const float q = t.normal.DotProduct(d);
    // A direction nearly parallel to the plane makes the divisor vanish, so it counts as a miss.
    if (std::fabs(q) < 9.99999994e-09f)
        return false;
    // Puts o + d * s into the plane equation and solves for s. For the plane y = 0 with normal (0,
    // 1, 0), an origin at height 50 and direction (0, -1, 0), q is -1 and s is 50.
    const float s = -(t.normal.DotProduct(o) + t.d) / q;
    // The start point itself doesn't count but the end does. Written as a negated range so that a
    // NaN is rejected too. The at output is left untouched on a miss.
    if (!(s > 0 && s <= end) || !t.ContainsProjected(o + d * s))
        return false;
    at = s;
    return true;
}

void BM_CollideRay(benchmark::State& state)
{
    const auto soup = Soup(int(state.range(0)), 7);
    auto m = ModelOf(soup);
    // The second argument selects between the nearest hit and any hit.
    const bool closest = state.range(1) != 0;
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-100, 100);
    int hits = 0;
    for (auto _ : state) {
        // Straight down from height 50 for 100 units. The soup stays within about 7 of zero
        // height, so the ray passes through the whole layer.
        const float o[3] = {u(rng), 50, u(rng)}, d[3] = {0, -1, 0};
        hits += m->CollideRay(o, d, closest, 0, 100) ? 1 : 0;
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_CollideRay)->ArgsProduct({{1000, 10000, 100000}, {0, 1}});

void BM_CollideRay_EveryTriangle(benchmark::State& state)
{
    const auto soup = Soup(int(state.range(0)), 7);
    const bool closest = state.range(1) != 0;
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> u(-100, 100);
    int hits = 0;
    for (auto _ : state) {
        const matVector3 o(u(rng), 50, u(rng)), d(0, -1, 0);
        // A value beyond any hit, so the first one always replaces it; at is read only after
        // SegmentTriangle has set it.
        float best = 1e30f, at;
        bool hit = false;
        for (const Triangle& t : soup)
            if (SegmentTriangle(t, o, d, 100, at)) {
                hit = true;
                best = std::min(best, at);
                // Any hit will do here, so the scan ends; when the closest is asked for, all
                // triangles must be tried.
                if (!closest)
                    break;
            }
        hits += hit ? 1 : 0;
        benchmark::DoNotOptimize(best);
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_CollideRay_EveryTriangle)->ArgsProduct({{1000, 10000, 100000}, {0, 1}});

void BM_CollideSphere(benchmark::State& state)
{
    const auto soup = Soup(int(state.range(0)), 9);
    auto m = ModelOf(soup);
    std::mt19937 rng(10);
    std::uniform_real_distribution<float> u(-100, 100);
    int hits = 0;
    for (auto _ : state) {
        // At height 1 with a radius of 0.8 the sphere reaches down to 0.2, so it hits some
        // triangles of the layer and misses others.
        const float c[3] = {u(rng), 1.0f, u(rng)};
        hits += m->CollideSphere(c, 0.8f) ? 1 : 0;
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_CollideSphere)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_CollideSphere_EveryTriangle(benchmark::State& state)
{
    const auto soup = Soup(int(state.range(0)), 9);
    std::mt19937 rng(10);
    std::uniform_real_distribution<float> u(-100, 100);
    int hits = 0;
    for (auto _ : state) {
        const matVector3 c(u(rng), 1.0f, u(rng));
        bool hit = false;
        for (const Triangle& t : soup) {
            // Signed distance from the centre to the plane; stepping back along the normal by it
            // gives the foot point, which takes a normal of unit length. A distance of 0.5 is
            // within the radius of 0.8, one of 1 is not. The foot must also fall inside the
            // triangle.
            const float dist = t.normal.DotProduct(c) + t.d;
            if (std::fabs(dist) <= 0.8f && t.ContainsProjected(c - t.normal * dist)) {
                hit = true;
                break;
            }
        }
        hits += hit ? 1 : 0;
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_CollideSphere_EveryTriangle)->Arg(1000)->Arg(10000)->Arg(100000);

// The time covers the whole of ModelOf, reserving and adding as well as finalizing, and the
// release of the model at the end of each iteration.
void BM_Finalize(benchmark::State& state)
{
    const auto soup = Soup(int(state.range(0)), 11);
    for (auto _ : state) {
        auto m = ModelOf(soup);
        benchmark::DoNotOptimize(m.get());
    }
}
BENCHMARK(BM_Finalize)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_CollideModel1k(benchmark::State& state)
{
    // Different seeds, so the two soups are not copies of each other.
    auto a = ModelOf(Soup(1000, 12));
    auto b = ModelOf(Soup(1000, 13));
    int hits = 0;
    for (auto _ : state)
        hits += a->CollideModel(*b, 0, 0, nullptr) ? 1 : 0;
    state.counters["hits"] = hits;
}
BENCHMARK(BM_CollideModel1k)->Unit(benchmark::kMicrosecond);

void BM_CollideModel1k_AllPairs(benchmark::State& state)
{
    const auto a = Soup(1000, 12);
    const auto b = Soup(1000, 13);
    int hits = 0;
    for (auto _ : state) {
        bool hit = false;
        // Both conditions check hit, so the first crossing pair ends both loops; the full 1000 *
        // 1000 tests run only when nothing crosses.
        for (size_t j = 0; j < b.size() && !hit; ++j)
            for (size_t i = 0; i < a.size() && !hit; ++i)
                hit = TrianglesIntersect(b[j].p1, b[j].p2, b[j].p3, a[i].p1, a[i].p2, a[i].p3);
        hits += hit ? 1 : 0;
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_CollideModel1k_AllPairs)->Unit(benchmark::kMicrosecond);

// Two interleaved grids of 32 x 32 small triangles that never touch: the
// model query must descend, the plain way tests every pair.
std::vector<Triangle> Grid(float offset, float height)
{
    std::vector<Triangle> t;
    for (int i = 0; i < 32; ++i)
        for (int j = 0; j < 32; ++j) {
            // Cells are 2 apart and triangles 0.8 wide, so offset 0 covers 0 to 0.8 and offset 1
            // covers 1 to 1.8, leaving gaps of 0.2. In height, 0 and 0.2 give -0.3 to 0.3 and -0.1
            // to 0.5, which overlap, so height alone can't separate the grids.
            const float x = float(2 * i) + offset, z = float(2 * j) + offset;
            t.emplace_back(matVector3(x, height, z), matVector3(x + 0.8f, height + 0.3f, z),
                           matVector3(x, height - 0.3f, z + 0.8f));
        }
    return t;
}

void BM_CollideModel1kMiss(benchmark::State& state)
{
    auto a = ModelOf(Grid(0, 0));
    auto b = ModelOf(Grid(1, 0.2f));
    int hits = 0;
    for (auto _ : state)
        hits += a->CollideModel(*b, 0, 0, nullptr) ? 1 : 0;
    // Stays at 0 as long as the query is right, which makes it a check on the result.
    state.counters["hits"] = hits;
}
BENCHMARK(BM_CollideModel1kMiss)->Unit(benchmark::kMicrosecond);

void BM_CollideModel1kMiss_AllPairs(benchmark::State& state)
{
    const auto a = Grid(0, 0);
    const auto b = Grid(1, 0.2f);
    int hits = 0;
    for (auto _ : state) {
        bool hit = false;
        // Nothing crosses, so the early exit never applies and each iteration makes 1024 * 1024 =
        // 1,048,576 triangle tests.
        for (size_t j = 0; j < b.size() && !hit; ++j)
            for (size_t i = 0; i < a.size() && !hit; ++i)
                hit = TrianglesIntersect(b[j].p1, b[j].p2, b[j].p3, a[i].p1, a[i].p2, a[i].p3);
        hits += hit ? 1 : 0;
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_CollideModel1kMiss_AllPairs)->Unit(benchmark::kMicrosecond);

}  // namespace
