// A 100-unit walk by StepAlongSurface (a shape of radius 1: 125 steps of
// 0.8) over a walkable floor, against the 125 ground probes alone that the
// walk is made of.
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/spatial/spatialobjectbvws.h"

#include <benchmark/benchmark.h>

#include <cstdint>

using namespace Morvane;

namespace {

class Body : public EntityBodyBase {
public:
    explicit Body(std::uint64_t id) : EntityBodyBase(nullptr, nullptr, nullptr, nullptr, id, 0)
    {
        // The skeleton is a member of this class, so it does not exist yet while the base
        // constructor runs. The base is therefore given nulls first and receives the transform and
        // skeleton here.
        SetEngineBody(&skeleton.GetRootTransform(), &skeleton, nullptr, nullptr);
    }
    bool HasCollisionVolume() const override { return skeleton.GetPrimaryVolume() != nullptr; }
    void SetPosition(const matVector3& p) override
    {
        skeleton.GetRootTransform().SetPosition(p);
        // Marks the skeleton's positions stale after the root has moved, so that nothing computed
        // from the old root is used again.
        skeleton.Invalidate(phySkeletonDirtyPositions);
    }
    void SetOrientation(const matQuaternion&) override {}
    void SetScale(float) override {}
    int32_t ComputeAttachTransform(const phyCPDefinitionImpl*, phySkeleton*, const phyCPDefinitionImpl*) override
    {
        return 0;
    }
    phySkeleton skeleton;
};

// A 200 x 4 floor at y 0 and a walker: a capsule of radius 1 and height 2.
struct Floor {
    CollisionModelCache cache;
    Body floor{1};
    Body walker{2};
    WalkableSurfaceManager surfaces;
    SurfaceMovementCollision world{surfaces};

    Floor()
    {
        SetCollisionModelCache(&cache);
        static const float vertices[12] = {0, 0, 0, 200, 0, 0, 0, 0, 4, 200, 0, 4};
        // The two triangles share the edge from vertex 1 to vertex 2 and wind the same way round,
        // so both face the same side.
        static const std::uint16_t indices[] = {0, 1, 2, 1, 3, 2};
        floor.skeleton.SetNumBones(1);
        auto* v = new phyBVWalkableSurface;
        v->SetGeometry(4, 6, vertices, 12, indices);
        floor.skeleton.GetBone(0).SetBoundingVolume(v);
        // The bone is named, its radii updated and the skeleton invalidated before
        // AddWalkableSurfaces is handed the body.
        floor.GetBoneProperties()[0] = {{"WSName", "floor"}};
        floor.skeleton.UpdateBoundingRadii();
        floor.skeleton.Invalidate(phySkeletonDirtyAll);
        surfaces.AddWalkableSurfaces(&floor);
        auto* capsule = new phyBVCapsule;
        capsule->Set(matVector3(0, 0, 0), matVector3(0, 2, 0), 1.0f);
        walker.skeleton.SetNumBones(1);
        walker.skeleton.GetBone(0).SetBoundingVolume(capsule);
        walker.skeleton.UpdateBoundingRadii();
    }
    ~Floor()
    {
        // The surfaces go first, while the body they came from is still alive. The global cache
        // pointer is reset last, because the cache is a member and is destroyed right after this
        // body.
        surfaces.ClearWalkableSurfaces();
        ClearCollisionModelCache(&cache);
        SetCollisionModelCache(nullptr);
    }
};

void Walk100(benchmark::State& state)
{
    Floor f;
    for (auto _ : state) {
        matVector3 end;
        std::uint64_t id = 0;
        // The walk runs from x 50 to about x 150 along the middle of the floor, z 2 of 0 to 4, so
        // it stays far from the floor's ends at 0 and 200.
        benchmark::DoNotOptimize(CollisionUtils::StepAlongSurface(f.world, f.walker, matVector3(50, 0.01f, 2),
                                                                  matVector3(1, 0, 0), 100.0f, end, id, 0.5f,
                                                                  false, 9.8f, nullptr, nullptr, 0));
        benchmark::DoNotOptimize(end);
    }
}

void Probes125(benchmark::State& state)
{
    Floor f;
    for (auto _ : state) {
        float total = 0;
        for (int k = 0; k < 125; ++k) {
            float g = 0;
            std::int32_t flag = 0;
            matVector3 n;
            // Probe k stands where step k of the walk would: k = 0 at x 50, k = 124 at x 149.2.
            // Summing the heights into total keeps every probe's result in use, so none can be
            // optimized away.
            CollisionUtils::ProbeGroundHeight(f.world, matVector3(50.0f + 0.8f * float(k), -0.8f, 2), g, 1.0f, 2.8f,
                                              flag, &n, nullptr, nullptr);
            total += g;
        }
        benchmark::DoNotOptimize(total);
    }
}

}  // namespace

BENCHMARK(Walk100);
BENCHMARK(Probes125);
