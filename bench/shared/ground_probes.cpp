// Ground probes over 100 and 1,000 walkable surfaces beside testing every
// surface, and the sphere drop's longest fall.
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/spatial/spatialobjectbvws.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <memory>
#include <random>
#include <vector>

using namespace Morvane;

namespace {

// One flat 4 x 4 surface per bone at random places.
class Floors : public EntityBodyBase {
public:
    Floors(std::uint64_t id, int count, unsigned seed) : EntityBodyBase(&transform, &skeleton, &points, nullptr, id, 0)
    {
        // Two triangles, 0-1-2 and 1-3-2, form a flat square from (0, 0) to (4, 4) in x and z, so
        // a bone's position is the corner with the lowest coordinates.
        static const float square[] = {0, 0, 0, 4, 0, 0, 0, 0, 4, 4, 0, 4};
        static const std::uint16_t indices[] = {0, 1, 2, 1, 3, 2};
        points.Create();
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-100, 100), h(0, 20);
        skeleton.SetNumBones(count);
        for (int i = 0; i < count; ++i) {
            phyBone& bone = skeleton.GetBone(i);
            bone.Init(i, -1);
            // Separate initializers fix the order of the draws; function arguments would leave it
            // to the compiler and could change the layout.
            const float x = u(rng), y = h(rng), z = u(rng);
            bone.m_position = matVector3(x, y, z);
            auto* v = new phyBVWalkableSurface;
            v->SetGeometry(4, 6, square, 12, indices);
            bone.SetBoundingVolume(v);
            // World looks the surfaces up by these names, s0, s1 and so on, so the two places must
            // agree.
            GetBoneProperties()[i] = {{"WSName", "s" + std::to_string(i)}};
        }
        skeleton.UpdateBoundingRadii();
        skeleton.Invalidate(phySkeletonDirtyAll);
    }
    bool HasCollisionVolume() const override { return false; }
    void SetPosition(const matVector3& p) override { transform.SetPosition(p); }
    void SetOrientation(const matQuaternion&) override {}
    void SetScale(float) override {}
    int32_t ComputeAttachTransform(const phyCPDefinitionImpl*, phySkeleton*, const phyCPDefinitionImpl*) override
    {
        return 0;
    }
    matTransform transform;
    phySkeleton skeleton;
    phyCPDefinitionGroup points;
};

struct World {
    CollisionModelCache cache;
    std::unique_ptr<WalkableSurfaceManager> manager;
    std::unique_ptr<Floors> floors;
    std::vector<SpatialObjectBVWS*> all;
    explicit World(int count)
    {
        // The cache is installed before the manager is made and taken out after the manager is
        // gone, so the manager has it for its whole life.
        SetCollisionModelCache(&cache);
        manager = std::make_unique<WalkableSurfaceManager>();
        floors = std::make_unique<Floors>(1, count, 5);
        manager->AddWalkableSurfaces(floors.get());
        // Borrowed pointers for the loops that test each surface; they must not be used once the
        // manager is gone. The cast is unchecked and relies on the surfaces being of this type.
        for (int i = 0; i < count; ++i)
            all.push_back(static_cast<SpatialObjectBVWS*>(
                manager->GetSpatialObject(manager->FindWalkableSurface(1, "s" + std::to_string(i)))));
    }
    ~World()
    {
        manager.reset();
        ClearCollisionModelCache(&cache);
    }
};

matVector3 Probe(std::mt19937& rng)
{
    std::uniform_real_distribution<float> u(-100, 100);
    const float x = u(rng), z = u(rng);
    // Height 10 is the middle of the surfaces' range of 0 to 20, so a probe from 15 above to 15
    // below, 25 down to -5, covers them all.
    return matVector3(x, 10.0f, z);
}

void BM_DropToWalkableSurface(benchmark::State& state)
{
    World w(int(state.range(0)));
    // The seed is that of the _EverySurface variant, so both see the same probes. 100 surfaces of
    // 16 square units cover at most 4 percent of the 200 by 200 ground, so most drops miss; 1,000
    // cover at most 40 percent.
    std::mt19937 rng(1);
    int hits = 0;
    for (auto _ : state) {
        matVector3 p = Probe(rng);
        hits += w.manager->DropToWalkableSurface(p, 15, 15, nullptr) ? 1 : 0;
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_DropToWalkableSurface)->Arg(100)->Arg(1000);

void BM_DropToWalkableSurface_EverySurface(benchmark::State& state)
{
    World w(int(state.range(0)));
    std::mt19937 rng(1);
    const matVector3 down(0, -1, 0);
    int hits = 0;
    for (auto _ : state) {
        const matVector3 p = Probe(rng);
        const matVector3 start(p.x, p.y + 15, p.z);
        float best = -FLT_MAX;
        for (SpatialObjectBVWS* s : w.all) {
            float t;
            // t is the hit's fraction of the 30-unit ray: from 25, a t of 0.5 is a height of 10.
            // The highest surface wins, and -FLT_MAX stands for no hit.
            if (s->IntersectRay(start, down, 30, &t, nullptr) && start.y - 30 * t > best)
                best = start.y - 30 * t;
        }
        hits += best > -FLT_MAX ? 1 : 0;
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_DropToWalkableSurface_EverySurface)->Arg(100)->Arg(1000);

void BM_FindFloorHeight(benchmark::State& state)
{
    World w(int(state.range(0)));
    std::mt19937 rng(2);
    int hits = 0;
    for (auto _ : state) {
        matVector3 p = Probe(rng);
        hits += w.manager->FindFloorHeight(p, 15, 15, 0, 0, nullptr) ? 1 : 0;
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_FindFloorHeight)->Arg(100)->Arg(1000);

void BM_FindFloorHeight_EverySurface(benchmark::State& state)
{
    World w(int(state.range(0)));
    std::mt19937 rng(2);
    const matVector3 down(0, -1, 0);
    int hits = 0;
    for (auto _ : state) {
        const matVector3 p = Probe(rng);
        const matVector3 a(p.x, p.y + 15, p.z), b(p.x + 0.2f, p.y + 15, p.z + 0.2f);
        float best = -FLT_MAX;
        for (SpatialObjectBVWS* s : w.all) {
            // Two rays, 0.2 apart in x and z, are tested per surface and the nearer hit counts. A
            // t of 1 means no hit, so one exactly at the ray's end is ignored.
            float t = 1, f;
            if (s->IntersectRay(a, down, 30, &f, nullptr) && f < t)
                t = f;
            if (s->IntersectRay(b, down, 30, &f, nullptr) && f < t)
                t = f;
            if (t < 1 && a.y - 30 * t > best)
                best = a.y - 30 * t;
        }
        hits += best > -FLT_MAX ? 1 : 0;
    }
    state.counters["hits"] = hits;
}
BENCHMARK(BM_FindFloorHeight_EverySurface)->Arg(100)->Arg(1000);

// The longest drop: nothing below, so every half-radius step to the bottom.
void BM_SphereDropWorstCase(benchmark::State& state)
{
    World w(1000);
    float height = 0, r = 0.05f;
    std::int32_t k = 2147483647;
    for (auto _ : state) {
        // x and z of 500 are far from the surfaces, which end at 104. Half of the radius 0.05 is
        // 0.025, so a fall of 200 takes 8,000 steps.
        const int rested = w.manager->SphereDrop(matVector3(500, -100, 500), height, r, 200, k, nullptr, nullptr);
        benchmark::DoNotOptimize(rested);
    }
}
BENCHMARK(BM_SphereDropWorstCase)->Unit(benchmark::kMicrosecond);

}  // namespace
