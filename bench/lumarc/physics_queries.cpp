// Hot paths of the physical description: world transforms of a 64-bone
// skeleton, the volume-pair dispatch, and a sphere swept through a triangle
// soup, each beside the plain way of doing the same work.
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phyIntersectTest.h"
#include "lumarc/physics/phySkeleton.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Each pair of benchmarks runs on the same input: an identically built skeleton, one shared list
// of 512 volume pairs, or one shared list of 10,000 triangles. The pairs and triangles are random
// but repeatable, drawn from a single fixed-seed generator and built on first use. Since both
// lists draw from that one sequence, their contents depend on which is built first, for example
// when only some benchmarks are run. The two sides of a comparison still see the same data within
// a run.
constexpr int kBones = 64;

// Must not be zero: the shift and xor steps below would then give zero forever.
uint32_t g_seed = 12345;
// Advances the shared seed by one xorshift step and scales its top 24 bits, which a float holds
// exactly, to the range from lo up to hi.
float Uniform(float lo, float hi)
{
    g_seed ^= g_seed << 13;
    g_seed ^= g_seed >> 17;
    g_seed ^= g_seed << 5;
    return lo + (hi - lo) * float(g_seed >> 8) / float(1u << 24);
}

// Fills a single chain of 64 bones, so no bone's world transform can be found before the one above
// it. Bone 9, for instance, has parent 8, a turn of 0.1 x (9 % 7) = 0.2 radians and an x offset of
// 0.1 x (9 % 5) = 0.4. RebuildLinks comes last because it needs every parent to be set.
void BuildSkeleton(phySkeleton& s)
{
    s.SetNumBones(kBones);
    for (int i = 0; i < kBones; ++i) {
        phyBone& b = s.GetBone(i);
        b.m_parent = i - 1;  // one chain: parents always precede
        matQuaternion q;
        q.FromAxisAngle({0, 0, 1}, 0.1f * float(i % 7));
        b.m_orientation = q;
        b.m_position.Set(0.1f * float(i % 5), 0.2f, 0.0f);
    }
    s.RebuildLinks();
}

void BM_SkeletonWorldTransforms(benchmark::State& state)
{
    phySkeleton s;
    BuildSkeleton(s);
    for (auto _ : state) {
        // No bone moves between iterations, so the skeleton is marked changed each time to make
        // the update do its work again.
        s.MarkChanged();
        s.UpdateBoneTransforms();
        // The last bone hangs below all the others, so its world position depends on the whole
        // chain.
        benchmark::DoNotOptimize(s.GetBone(kBones - 1).m_world.GetPosition());
    }
    state.SetItemsProcessed(state.iterations() * kBones);
}
BENCHMARK(BM_SkeletonWorldTransforms);

// The plain way: every bone's full local matrix times its parent's world matrix.
void BM_SkeletonWorldTransformsPlainMatrices(benchmark::State& state)
{
    phySkeleton s;
    BuildSkeleton(s);
    std::vector<matTransform> local(kBones);
    for (int i = 0; i < kBones; ++i) {
        local[size_t(i)].SetOrientation(s.GetBone(i).m_orientation);
        local[size_t(i)].SetPosition(s.GetBone(i).m_position);
    }
    std::vector<matMatrix4x4> world(kBones);
    for (auto _ : state) {
        for (int i = 0; i < kBones; ++i) {
            // Setting the dirty flags makes GetMatrix compose the matrix again; otherwise later
            // iterations would time only the multiply.
            local[size_t(i)].m_dirty = matTransformDirtyAll;
            const int p = s.GetBone(i).m_parent;
            // A bone's parent is the index before it, so world[p] was already written in this
            // pass. The root multiplies by identity, which keeps the cost the same for every bone.
            matMatrixMultiply(local[size_t(i)].GetMatrix(), p < 0 ? matMatrix4x4::Identity : world[size_t(p)],
                              world[size_t(i)]);
        }
        benchmark::DoNotOptimize(world[kBones - 1]);
    }
    state.SetItemsProcessed(state.iterations() * kBones);
}
BENCHMARK(BM_SkeletonWorldTransformsPlainMatrices);

struct Pair {
    std::unique_ptr<phyBoundingVolume> a, b;
    matTransform ta, tb;
};

std::vector<Pair>& Pairs()
{
    static std::vector<Pair> pairs = [] {
        std::vector<Pair> out(512);
        for (Pair& p : out) {
            for (auto* v : {&p.a, &p.b}) {
                // Gives 1 to 6. The modulo keeps the type in range even if Uniform should round up
                // to its upper bound.
                const int type = 1 + int(Uniform(0, 6)) % 6;
                v->reset(phyBoundingVolumeFactory::CreateFromType(type));
                switch (type) {
                case 1: static_cast<phyBVSphere&>(**v).Set({0, 0, 0}, 0.7f); break;
                case 2: static_cast<phyBVBox&>(**v).Set({0, 0, 0}, {0.5f, 0.6f, 0.4f}); break;
                case 3: static_cast<phyBVCapsule&>(**v).Set({0, -0.5f, 0}, {0, 0.5f, 0}, 0.3f); break;
                case 6: static_cast<phyBVAlignedCylinder&>(**v).Set({0, 0, 0}, 1, 0.5f); break;
                // Types 4 and 5 both land here and get the same single flat triangle.
                default: {
                    const float tri[3][3] = {{-1, 0, -1}, {1, 0, -1}, {0, 0, 1}};
                    const uint16_t idx[3] = {0, 1, 2};
                    static_cast<phyBVSurfaceGeometry&>(**v).SetGeometry(3, 3, tri, sizeof tri[0], idx);
                }
                }
            }
            p.tb.SetPosition({Uniform(-1.5f, 1.5f), Uniform(-1.5f, 1.5f), Uniform(-1.5f, 1.5f)});
            // Surface types take their transform into their vertices, so this has to follow the
            // SetPosition on tb. Volume a goes with ta, which keeps its default value, and b with
            // tb.
            for (auto* v : {p.a.get(), p.b.get()})
                if (v->GetType() == 4 || v->GetType() == 5)
                    static_cast<phyBVSurfaceGeometry&>(*v).TransformVertices(v == p.a.get() ? p.ta : p.tb);
            // Asking for the matrices and inverses now gets them computed before timing, so the
            // first pass over the pairs does not pay for them.
            p.ta.GetMatrix();
            p.tb.GetMatrix();
            p.ta.GetInverseMatrix();
            p.tb.GetInverseMatrix();
        }
        return out;
    }();
    return pairs;
}

void BM_IntersectTable(benchmark::State& state)
{
    std::vector<Pair>& pairs = Pairs();
    size_t i = 0;
    int hits = 0;
    for (auto _ : state) {
        // The mask wraps the index only because the list holds 512 pairs, a power of two; another
        // size needs another mask. One iteration tests one pair, so the time is an average over
        // the mix of types.
        Pair& p = pairs[i++ & 511];
        hits += phyIntersectTest::Intersect(*p.a, *p.b, p.ta, p.tb);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntersectTable);

// The plain way: a switch on the first kind, then the kind's own switch.
void BM_IntersectNestedSwitch(benchmark::State& state)
{
    std::vector<Pair>& pairs = Pairs();
    size_t i = 0;
    int hits = 0;
    for (auto _ : state) {
        Pair& p = pairs[i++ & 511];
        bool hit = false;
        switch (p.a->GetType()) {
        case 1: hit = phyIntersectTest::IntersectSphere(static_cast<phyBVSphere&>(*p.a), p.ta, *p.b, p.tb); break;
        case 2: hit = phyIntersectTest::IntersectBox(static_cast<phyBVBox&>(*p.a), p.ta, *p.b, p.tb); break;
        case 3: hit = phyIntersectTest::IntersectCapsule(static_cast<phyBVCapsule&>(*p.a), p.ta, *p.b, p.tb); break;
        case 4: hit = phyIntersectTest::IntersectSurface(static_cast<phyBVSurface&>(*p.a), p.ta, *p.b, p.tb); break;
        case 5: hit = phyIntersectTest::IntersectWalkableSurface(*p.a, p.ta, *p.b, p.tb); break;
        // Pairs() makes only types 1 to 6, so what reaches the default is type 6.
        default:
            hit = phyIntersectTest::IntersectCylinder(static_cast<phyBVAlignedCylinder&>(*p.a), p.ta, *p.b, p.tb);
        }
        hits += hit;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IntersectNestedSwitch);

std::vector<phyIntersectTest::Triangle>& Soup()
{
    static std::vector<phyIntersectTest::Triangle> soup = [] {
        std::vector<phyIntersectTest::Triangle> out;
        for (int i = 0; i < 10000; ++i) {
            const matVector3 c(Uniform(-50, 50), Uniform(-50, 50), Uniform(-50, 50));
            // Each triangle has edges of at most a few units inside a cube 100 units wide, so a
            // sweep misses most of them and the cost of rejecting a triangle dominates.
            out.push_back({c, c + matVector3(Uniform(0, 2), Uniform(0, 2), 0), c + matVector3(0, Uniform(0, 2), 1)});
        }
        return out;
    }();
    return soup;
}

void BM_SweepSphereSoup(benchmark::State& state)
{
    auto& soup = Soup();
    int hits = 0;
    for (auto _ : state) {
        float fraction;
        matVector3 hit;
        // Every triangle is tested, with no stop at the first hit, and fraction and hit are simply
        // overwritten. The count keeps the calls from being optimised away.
        for (const auto& t : soup)
            hits += phyIntersectTest::SweepSphereTriangle({-40, 0, 0}, {40, 5, 3}, 0.5f, t, fraction, hit);
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * int64_t(soup.size()));
}
BENCHMARK(BM_SweepSphereSoup);

// The plain way: the sphere tested at every half radius along the sweep.
void BM_SweepSphereSoupFixedSteps(benchmark::State& state)
{
    auto& soup = Soup();
    const matVector3 start(-40, 0, 0), end(40, 5, 3);
    // The path is sqrt(80² + 5² + 3²), about 80.21 long; divided by 0.25 that is 320.8, cut to
    // 320, plus one gives 321 steps. The added one keeps the spacing at or below 0.25.
    const int steps = int((end - start).Magnitude() / 0.25f) + 1;
    int hits = 0;
    for (auto _ : state) {
        matVector3 closest;
        for (const auto& t : soup) {
            // Both ends are tested, so a miss costs 322 sphere tests while a hit stops at its
            // first touching position. A graze that falls between two positions can go unseen, so
            // the hit count may be lower than the continuous sweep's.
            for (int k = 0; k <= steps; ++k) {
                if (phyIntersectTest::SphereTriangle(start + (end - start) * (float(k) / steps), 0.5f, t, closest)) {
                    ++hits;
                    break;
                }
            }
        }
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations() * int64_t(soup.size()));
}
BENCHMARK(BM_SweepSphereSoupFixedSteps);

}  // namespace
