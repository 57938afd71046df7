// Sight past walkable surfaces: CanEntitiesSee and GetVisibleFraction (8
// rays) among 1,000 surfaces through the manager's one partition query per
// call, against the same lines tested over every surface; and the line over
// the ground for 335 units, against sampling it every tenth of a unit.
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/spatial/spatialobjectbvws.h"

#include <benchmark/benchmark.h>

#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Morvane;

namespace {

class Body : public EntityBodyBase {
public:
    explicit Body(std::uint64_t id) : EntityBodyBase(nullptr, nullptr, nullptr, nullptr, id, 0)
    {
        // Done in the body rather than through the base constructor's arguments, since the
        // skeleton is only built after the base.
        SetEngineBody(&skeleton.GetRootTransform(), &skeleton, nullptr, nullptr);
    }
    bool HasCollisionVolume() const override { return false; }
    void SetPosition(const matVector3& p) override
    {
        skeleton.GetRootTransform().SetPosition(p);
        skeleton.Invalidate(phySkeletonDirtyPositions);
    }
    void SetOrientation(const matQuaternion&) override {}
    void SetScale(float) override {}
    int32_t ComputeAttachTransform(const phyCPDefinitionImpl*, phySkeleton*, const phyCPDefinitionImpl*) override
    {
        return 0;
    }
    // These bodies keep no separate collision placement, so placing the collision moves the root
    // itself.
    void PlaceCollisionAt(const matVector3& p) override { SetPosition(p); }
    EntityBodyBase* FindContactEntity(std::uint64_t) override { return nullptr; }
    phySkeleton skeleton;
};

// 100 entities of 10 upright 2 x 2 panels each, spread over 400 x 400; 64
// pairs of viewers 30 units apart among them.
struct Scene {
    CollisionModelCache cache;
    WalkableSurfaceManager manager;
    std::vector<std::unique_ptr<Body>> owners;
    std::vector<std::unique_ptr<Body>> viewers;
    // Borrowed pointers to all 1,000 surfaces, obtained from the manager. They are usable only
    // while those surfaces stay registered, so nothing may be removed from the manager while the
    // benchmarks run.
    std::vector<iSpatialObject*> every;

    Scene()
    {
        SetCollisionModelCache(&cache);
        // A fixed seed gives the same panels and viewers on each run of a build, so timings from
        // separate runs can be compared.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> place(-200.0f, 200.0f), turn(0.0f, 6.2831853f);
        static const std::uint16_t indices[] = {0, 1, 2, 1, 3, 2};
        for (int e = 0; e < 100; ++e) {
            auto owner = std::make_unique<Body>(std::uint64_t(1000 + e));
            owner->skeleton.SetNumBones(10);
            for (int i = 0; i < 10; ++i) {
                // Each value is drawn in its own declarator, which fixes the order of the draws.
                // As arguments of a single call their order would be up to the compiler.
                const float x = place(random), z = place(random), a = turn(random);
                const float dx = std::cos(a), dz = std::sin(a);
                // The centre minus and plus the unit vector (dx, dz) gives a panel 2 wide, from y
                // 0 to 2. With a = 0 its corners lie at x - 1 and x + 1, both at the same z.
                const float v[12] = {x - dx, 0, z - dz, x - dx, 2, z - dz, x + dx, 0, z + dz, x + dx, 2, z + dz};
                phyBone& bone = owner->skeleton.GetBone(i);
                bone.Init(i, -1);
                auto* volume = new phyBVWalkableSurface;
                volume->SetGeometry(4, 6, v, 12, indices);
                bone.SetBoundingVolume(volume);
                owner->GetBoneProperties()[i] = {{"WSName", "panel" + std::to_string(i)}};
            }
            owner->skeleton.UpdateBoundingRadii();
            owner->skeleton.Invalidate(phySkeletonDirtyAll);
            manager.AddWalkableSurfaces(owner.get());
            for (int i = 0; i < 10; ++i)
                every.push_back(manager.GetSpatialObject(
                    manager.FindWalkableSurface(owner->GetEntityId(), "panel" + std::to_string(i))));
            owners.push_back(std::move(owner));
        }
        for (int k = 0; k < 64; ++k) {
            // The factor 0.9 keeps the first viewer of a pair within 180 of the centre; the second
            // stands 30 units away in direction a. Viewer ids run from 1 to 128 and so cannot meet
            // the owners' ids, 1000 to 1099.
            const float x = place(random) * 0.9f, z = place(random) * 0.9f, a = turn(random);
            auto from = std::make_unique<Body>(std::uint64_t(1 + 2 * k));
            auto to = std::make_unique<Body>(std::uint64_t(2 + 2 * k));
            from->SetPosition(matVector3(x, 0, z));
            to->SetPosition(matVector3(x + 30.0f * std::cos(a), 0, z + 30.0f * std::sin(a)));
            viewers.push_back(std::move(from));
            viewers.push_back(std::move(to));
        }
    }
    ~Scene()
    {
        // Members are destroyed in reverse order, so the owners would die before the manager.
        // Clearing the surfaces here drops them while their owners still exist.
        manager.ClearWalkableSurfaces();
        ClearCollisionModelCache(&cache);
    }
};

Scene& TheScene()
{
    // Built on the first call, before that benchmark's timed loop begins, and then shared, so that
    // the partition and every-surface versions see the same panels and viewers.
    static Scene scene;
    return scene;
}

// The six lines of CanEntitiesSee over a list holding every surface.
bool SeeOverEverySurface(Scene& s, EntityBodyBase& a, EntityBodyBase& b)
{
    matVector3 pa, qa, ra, pb, qb, rb;
    CollisionUtils::GetSightPoints(&s.manager, a, qa, ra, &pa);
    CollisionUtils::GetSightPoints(&s.manager, b, qb, rb, &pb);
    const std::uint64_t ia = a.GetEntityId(), ib = b.GetEntityId();
    const matVector3* lines[6][2] = {{&qa, &qb}, {&qa, &rb}, {&ra, &qb}, {&ra, &rb}, {&qa, &pb}, {&qb, &pa}};
    // The first clear line settles the surface test, and the terrain between ra and rb then gives
    // the answer. If all six are blocked, the ground is not tested at all.
    for (auto& line : lines)
        if (s.manager.IsLineOfSightClear(*line[0], *line[1], ia, ib, &s.every))
            return s.manager.IsTerrainLineClear(ra, rb, nullptr, 0.0f);
    return false;
}

float FractionOverEverySurface(Scene& s, EntityBodyBase& a, EntityBodyBase& b, int n)
{
    matVector3 qa, ra, qb, rb;
    CollisionUtils::GetSightPoints(&s.manager, a, qa, ra, nullptr);
    CollisionUtils::GetSightPoints(&s.manager, b, qb, rb, nullptr);
    // The targets go down from rb in n equal steps over twice the height between rb and qb. With
    // rb.y = 2, qb.y = 1 and n = 8 the step is 0.25 and the rays end at 2, 1.75 and so on down to
    // 0.25. n must not be zero.
    const float step = 2.0f * (rb.y - qb.y) / float(n);
    int clear = 0;
    for (int k = 0; k < n; ++k)
        clear += s.manager.IsLineOfSightClear(ra, matVector3(rb.x, rb.y - float(k) * step, rb.z), a.GetEntityId(),
                                              b.GetEntityId(), &s.every)
                     ? 1
                     : 0;
    return float(clear) / float(n);
}

void CanEntitiesSeeThroughPartition(benchmark::State& state)
{
    Scene& s = TheScene();
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.manager.CanEntitiesSee(*s.viewers[k], *s.viewers[k + 1]));
        // Viewers are stored as neighbouring pairs, so k moves by 2 and stays even. It wraps from
        // 126 to 0 after the 64th pair.
        k = (k + 2) % s.viewers.size();
    }
}

void CanEntitiesSeeOverEverySurface(benchmark::State& state)
{
    Scene& s = TheScene();
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SeeOverEverySurface(s, *s.viewers[k], *s.viewers[k + 1]));
        k = (k + 2) % s.viewers.size();
    }
}

void VisibleFractionThroughPartition(benchmark::State& state)
{
    Scene& s = TheScene();
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.manager.GetVisibleFraction(*s.viewers[k], *s.viewers[k + 1], 8));
        k = (k + 2) % s.viewers.size();
    }
}

void VisibleFractionOverEverySurface(benchmark::State& state)
{
    Scene& s = TheScene();
    size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FractionOverEverySurface(s, *s.viewers[k], *s.viewers[k + 1], 8));
        k = (k + 2) % s.viewers.size();
    }
}

// Rolling ground: hills of height 3 every 40 units.
class Hills : public WalkableSurfaceManager {
public:
    bool GetGroundHeight(matVector3& p) override
    {
        // The factor 0.157 is close to 2 pi / 40, hence the 40-unit period. The product of sine
        // and cosine keeps the ground between -3 and 3.
        p.y = 3.0f * std::sin(p.x * 0.157f) * std::cos(p.z * 0.157f);
        return true;
    }
};

// Both ends lie at y 6 or above, so the whole line passes at least 3 units over the highest hill.
const matVector3 kFrom(-150.0f, 6.0f, -120.0f), kTo(150.0f, 6.5f, 29.0f);  // 335 units

void TerrainLineInSteps(benchmark::State& state)
{
    Hills hills;
    for (auto _ : state)
        benchmark::DoNotOptimize(hills.IsTerrainLineClear(kFrom, kTo, nullptr, 0.0f));
}

void TerrainLineEveryTenth(benchmark::State& state)
{
    Hills hills;
    // A spacing of 0.1 makes about 3,350 samples over the 335 units. The other benchmark passes 0
    // for the same argument.
    for (auto _ : state)
        benchmark::DoNotOptimize(hills.IsTerrainLineClear(kFrom, kTo, nullptr, 0.1f));
}

}  // namespace

BENCHMARK(CanEntitiesSeeThroughPartition);
BENCHMARK(CanEntitiesSeeOverEverySurface);
BENCHMARK(VisibleFractionThroughPartition);
BENCHMARK(VisibleFractionOverEverySurface);
BENCHMARK(TerrainLineInSteps);
BENCHMARK(TerrainLineEveryTenth);
