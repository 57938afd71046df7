// The collision manager's queries through its bucket partitions against the
// same exact tests run over every stored body, over 1,000 and 10,000 bodies
// at the same density; contact sweeps among 500 triggers; sight with and
// without the per-frame memo.
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phyIntersectTest.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/entitybodybase.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace Morvane;

namespace {

// A body placed by its skeleton's root, as the client's is.
class Body : public EntityBodyBase {
public:
    // The skeleton member does not exist yet while the base is built, so the base first gets null
    // pointers and SetEngineBody hands over the real addresses afterwards.
    explicit Body(std::uint64_t id) : EntityBodyBase(nullptr, nullptr, nullptr, nullptr, id, 0)
    {
        SetEngineBody(&skeleton.GetRootTransform(), &skeleton, nullptr, nullptr);
    }
    bool HasCollisionVolume() const override { return skeleton.GetPrimaryVolume() != nullptr; }
    // Writing to the root transform goes past the skeleton, so it is told that its positions are
    // stale; otherwise a test could still see the body at its old place.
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
    void PlaceCollisionAt(const matVector3& p) override { SetPosition(p); }
    // Ids are list positions plus one: id 1 is element 0. Id 0 and ids past the end, such as the
    // contact benchmark's 100000, give null. The list must be set before a nonzero id is looked
    // up.
    EntityBodyBase* FindContactEntity(std::uint64_t id) override
    {
        return id >= 1 && id <= known->size() ? (*known)[id - 1].get() : nullptr;
    }
    // The bone must exist before it can take a volume, and the radii come last because they depend
    // on that volume.
    void Give(phyBoundingVolume* v)
    {
        skeleton.SetNumBones(1);
        skeleton.GetBone(0).SetBoundingVolume(v);
        skeleton.UpdateBoundingRadii();
    }
    phySkeleton skeleton;
    const std::vector<std::unique_ptr<Body>>* known = nullptr;
};

struct Scene {
    std::vector<std::unique_ptr<Body>> bodies;
    std::unique_ptr<CollisionManager> manager = std::make_unique<CollisionManager>();
    float side = 0;
    std::mt19937 rng{7};

    // Ten units of ground per body: the same density at every size.
    explicit Scene(int count, CollisionRole role = 0)
    {
        // The ground area is 100 square units per body: 10,000 bodies get a side of 1,000, and
        // 1,000 bodies one of about 316.
        side = std::sqrt(float(count)) * 10.0f;
        std::uniform_real_distribution<float> at(-side * 0.5f, side * 0.5f), size(0.5f, 3.0f);
        const CollisionRole roles[] = {kRoleMobile, kRoleBlocking, kRoleStatic, kRoleTrigger};
        for (int i = 0; i < count; ++i) {
            auto b = std::make_unique<Body>(std::uint64_t(i + 1));
            // With mixed roles, index parity ties shape to role: mobile and static bodies are
            // boxes, blocking and trigger bodies spheres. Index 5 is odd and 5 % 4 is 1, a
            // blocking sphere.
            if (i % 2) {
                auto* s = new phyBVSphere;
                s->Set(matVector3(0, 0, 0), size(rng));
                b->Give(s);
            } else {
                auto* x = new phyBVBox;
                x->Set(matVector3(0, 0, 0), matVector3(size(rng), size(rng), size(rng)));
                b->Give(x);
            }
            b->SetPosition(matVector3(at(rng), at(rng) * 0.02f, at(rng)));
            b->SetCollisionRole(role ? role : roles[i % 4]);
            b->known = &bodies;
            // The raw pointer survives the move below, since moving a unique_ptr leaves the body
            // where it is.
            manager->AddBody(b.get());
            bodies.push_back(std::move(b));
        }
    }
    // The manager was given raw pointers to the bodies, so it goes first, while they are still
    // alive.
    ~Scene() { manager.reset(); }
    // Draws on the generator that placed the bodies. With its fixed seed, two benchmarks of one
    // size get the same layout and then the same points, so a partition run and its plain
    // counterpart face the same questions.
    matVector3 Point()
    {
        std::uniform_real_distribution<float> at(-side * 0.5f, side * 0.5f);
        return matVector3(at(rng), at(rng) * 0.02f, at(rng));
    }
    bool Blocks(const Body& b) const
    {
        return b.GetCollisionRole() == kRoleBlocking || b.GetCollisionRole() == kRoleStatic;
    }
};

void VolumeThroughPartitions(benchmark::State& state)
{
    Scene s(int(state.range(0)));
    Body* subject = s.bodies[0].get();
    phyBVSphere probe;
    probe.Set(matVector3(0, 0, 0), 2.0f);
    for (auto _ : state) {
        subject->SetPosition(s.Point());
        benchmark::DoNotOptimize(s.manager->TestVolumeAgainstBodies(subject, probe, subject->GetPosition()));
    }
}

void VolumeOverEveryBody(benchmark::State& state)
{
    Scene s(int(state.range(0)));
    Body* subject = s.bodies[0].get();
    phyBVSphere probe;
    probe.Set(matVector3(0, 0, 0), 2.0f);
    for (auto _ : state) {
        subject->SetPosition(s.Point());
        matTransform t;
        t.SetPosition(subject->GetPosition());
        bool hit = false;
        for (const auto& b : s.bodies) {
            const CollisionRole r = b->GetCollisionRole();
            // The subject sits where the probe is tested and could report itself as a hit, so it
            // is skipped, and so are triggers.
            if (b.get() == subject || !(s.Blocks(*b) || r == kRoleMobile))
                continue;
            CollisionResult result;
            if (CollisionManager::TestVolumeAgainstSkeleton(probe, t, b->skeleton, result)) {
                hit = true;
                break;
            }
        }
        benchmark::DoNotOptimize(hit);
    }
}

void SegmentThroughPartitions(benchmark::State& state)
{
    Scene s(int(state.range(0)));
    for (auto _ : state) {
        const matVector3 a = s.Point();
        benchmark::DoNotOptimize(
            s.manager->IsSegmentClear(a, a + matVector3(20, 0.5f, 10), nullptr, nullptr, nullptr));
    }
}

void SegmentOverEveryBody(benchmark::State& state)
{
    Scene s(int(state.range(0)));
    for (auto _ : state) {
        const matVector3 a = s.Point();
        const matVector3 d(20, 0.5f, 10);
        const float length = d.Magnitude();
        bool clear = true;
        for (const auto& b : s.bodies) {
            if (!s.Blocks(*b) || b->TestFlags(EntityBodyBase::FLAG_IN_PARTITION))
                continue;
            matVector3 hit;
            CollisionResult result;
            // The ray is given as a unit direction and a length: (20, 0.5, 10) is about 22.4 long,
            // and dividing by that leaves a vector of length 1.
            if (CollisionManager::TestRayAgainstSkeleton(a, d * (1.0f / length), length, b->skeleton, hit, result)) {
                clear = false;
                break;
            }
        }
        benchmark::DoNotOptimize(clear);
    }
}

void DropThroughPartitions(benchmark::State& state)
{
    Scene s(int(state.range(0)));
    for (auto _ : state) {
        float landing = 0;
        benchmark::DoNotOptimize(s.manager->DropSphereOnBodies(s.Point(), landing, 0.5f, 4.0f));
    }
}

void DropOverEveryBody(benchmark::State& state)
{
    Scene s(int(state.range(0)));
    phyBVSphere sphere;
    sphere.Set(matVector3(0, 0, 0), 0.5f);
    for (auto _ : state) {
        const matVector3 p = s.Point();
        int code = 0;
        float y = p.y + 4.0f;
        for (int pass = 0; code == 0; ++pass) {
            // The sphere sinks by 0.25, half its radius, per pass, and the clamp keeps the last
            // pass at p.y itself. From 4 above, the first test is at 3.75 and p.y is reached after
            // about 16 passes.
            y = std::max(y - 0.25f, p.y);
            matTransform t;
            t.SetPosition(matVector3(p.x, y, p.z));
            for (const auto& b : s.bodies) {
                if (!s.Blocks(*b))
                    continue;
                phyBone& bone = b->skeleton.GetBone(0);
                if (phyIntersectTest::IntersectSphereBounded(sphere, t, *bone.GetBoundingVolume(), bone.m_world)) {
                    // A hit on the first pass gives 4 and a later one 1. Either ends the outer
                    // loop through its condition, as the break leaves just the loop over bodies.
                    code = pass == 0 ? 4 : 1;
                    break;
                }
            }
            if (!(y > p.y))
                break;
        }
        benchmark::DoNotOptimize(code);
    }
}

void ContactsAmong500Triggers(benchmark::State& state)
{
    Scene s(500, kRoleTrigger);
    Body mover(100000);
    auto* v = new phyBVSphere;
    v->Set(matVector3(0, 0, 0), 1.5f);
    mover.Give(v);
    mover.SetCollisionRole(kRoleMobile);
    mover.known = &s.bodies;
    s.manager->AddBody(&mover);
    matVector3 from = s.Point();
    for (auto _ : state) {
        const matVector3 to = from + matVector3(4, 0, 3);
        mover.SetPosition(to);
        s.manager->UpdateContacts(&mover, from, false);
        // Each sweep is 5 units long, from the 3-4-5 step. Past the right edge the mover restarts
        // at a random point, which becomes the start of the next sweep, so the jump itself is not
        // swept.
        from = to.x > s.side * 0.5f ? s.Point() : to;
    }
    // The mover is declared after the scene and so destroyed before it; the manager has to let go
    // of it here.
    s.manager->RemoveBody(&mover);
}

// A frame's worth of sight questions among 20 walkers, asked five times over.
void Sight(benchmark::State& state, bool memo)
{
    Scene s(1000);
    WalkableSurfaceManager surfaces;
    SurfaceMovementCollision world(surfaces, s.manager.get());
    std::vector<Body*> walkers;
    for (int i = 0; i < 20; ++i)
        walkers.push_back(s.bodies[std::size_t(i * 4)].get());  // Mobile bodies
    for (auto _ : state) {
        // Emptying the table makes each round a new frame; answers kept from the round before
        // would leave the memo run little to work out. One round asks 20 * 19 * 5 = 1,900
        // questions about 380 ordered pairs.
        surfaces.ClearFrameTable();
        int clear = 0;
        for (int repeat = 0; repeat < 5; ++repeat)
            for (Body* a : walkers)
                for (Body* b : walkers)
                    if (a != b)
                        clear += memo ? CollisionUtils::LineOfSight(world, *a, *b)
                                      : s.manager->InLineOfSight(b, a, &surfaces);
        benchmark::DoNotOptimize(clear);
    }
}

void SightWithMemo(benchmark::State& state) { Sight(state, true); }
void SightWithoutMemo(benchmark::State& state) { Sight(state, false); }

}  // namespace

BENCHMARK(VolumeThroughPartitions)->Arg(1000)->Arg(10000);
BENCHMARK(VolumeOverEveryBody)->Arg(1000)->Arg(10000);
BENCHMARK(SegmentThroughPartitions)->Arg(1000)->Arg(10000);
BENCHMARK(SegmentOverEveryBody)->Arg(1000)->Arg(10000);
BENCHMARK(DropThroughPartitions)->Arg(1000)->Arg(10000);
BENCHMARK(DropOverEveryBody)->Arg(1000)->Arg(10000);
BENCHMARK(ContactsAmong500Triggers);
BENCHMARK(SightWithMemo);
BENCHMARK(SightWithoutMemo);
