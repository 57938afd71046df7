// The light master's per-body triage against the plain way, in one run:
// 2,000 body triages rebuilt once a frame from 200 point lights in the light
// partition and three global lights (most bodies far from every light),
// against testing every light's sphere against every body's box in a loop
// and keeping the three strongest; and the allocations a frame makes.
// Also a partition rebuild at a drift of 51 lights.
#include "../lumarc/bench_quiet.h"

#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lighttriage.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxView.h"

#include "../allocation_counter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr int kBodies = 2000;
constexpr int kLights = 200;
// These come last in the scene's list: indices 0 to 199 are point lights, 200 to 202 global ones.
constexpr int kGlobals = 3;

// A point light with its own engine light, or a global one.
class BenchKind : public Morvane::LightImpl {
public:
    explicit BenchKind(bool global) : LightImpl(global) {}
    const char* GetLightTypeName() const override { return "Bench"; }
    uint32_t GetLightTypeTag() const override { return Morvane::LightKindTag('B', 'N', 'C', 'H'); }
    // Empty because the bounds are set by hand through SetLocalBSphere; this kind has nothing of
    // its own to derive from a changed world state.
    void OnUpdateWorldState(const Morvane::Light::UpdateFlags&) override {}
    gfxLightImpl* CreateLegacyLightImpl() override { return new gfxLightImplPoint(0); }
};

// The triage is given the addresses of the two members beside it, so a Body must not move. The
// scene therefore holds each one by pointer, and its vector may grow freely.
struct Body {
    matTransform transform;
    phyBoundingBox bounds;
    Morvane::LightTriage triage;
};

// The master destroys the lights; the list beside it borrows the same pointers for the plain loop.
struct Scene {
    Morvane::LightMaster master;
    std::vector<Morvane::Light*> lights;
    std::vector<std::unique_ptr<Body>> bodies;

    Scene()
    {
        // The fixed seed gives a build the same scene in every run, so results can be compared
        // between runs.
        std::mt19937 random(7);
        auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
        for (int i = 0; i < kLights + kGlobals; ++i) {
            auto* light = new Morvane::Light;
            light->SetImpl(new BenchKind(i >= kLights));
            light->SetRenderMode(Morvane::kLightRenderAll);
            light->SetPriority(uniform(0, 10));
            if (i < kLights) {
                // Position and sphere are set inside the world-state lock. Global lights skip
                // this, as the plain test does not look at their place either.
                light->GetImpl()->LockWorldState();
                light->GetImpl()->SetWorldPosition(matVector3(uniform(-1000, 1000), 0, uniform(-1000, 1000)));
                light->GetImpl()->SetLocalBSphere(matVector3(0, 0, 0), uniform(5, 20));
                light->GetImpl()->UnlockWorldState();
            }
            master.ManageLight(light);
            lights.push_back(light);
        }
        for (int b = 0; b < kBodies; ++b) {
            auto body = std::make_unique<Body>();
            // Bodies and lights share a square of 2000 by 2000 at height 0. With radii from 5 to
            // 20 and boxes 4 wide, a body meets about 0.04 point lights on average.
            body->transform.SetPosition(matVector3(uniform(-1000, 1000), 0, uniform(-1000, 1000)));
            body->bounds.SetMinMax(matVector3(-2, -2, -2), matVector3(2, 2, 2));
            body->triage.SetOwner(&body->transform, &body->bounds);
            bodies.push_back(std::move(body));
        }
        // Done here so that the timed frames start with the partition already built.
        master.ValidateSpatialPartition();
    }
    ~Scene()
    {
        // The triages must let go of their lights before the master destroys them, or they would
        // be left with dead pointers.
        for (auto& b : bodies)
            b->triage.RemoveAllLights();
        master.DestroyAllLights();
    }
};

// Every light's world sphere against the body's world box, the three
// strongest kept: the plain way to the same choice.
int PlainTriage(Scene& scene, Body& body)
{
    // The 2 in the lines below is the half width of the boxes set in Scene, and the box is taken
    // as unrotated. A change of the bounds there must be made here too.
    const matVector3 c = body.transform.GetPosition();
    // Priorities start at 0, so -1 marks a free slot that any light can take.
    float best[3] = {-1, -1, -1};
    int kept = 0;
    for (Morvane::Light* light : scene.lights) {
        if (!light->IsGlobal()) {
            const matVector3 p = light->GetWorldTransform().GetPosition();
            const float r = light->GetCullingShape().GetRadius();
            // Distance along one axis from the sphere's centre to the box, zero when the centre
            // lies within it. For a body at 10 the box spans 8 to 12: a light at 15 gives 3, one
            // at 9 gives 0. A sphere that just touches the box is kept.
            const float dx = std::max({c.x - 2 - p.x, 0.0f, p.x - c.x - 2});
            const float dy = std::max({c.y - 2 - p.y, 0.0f, p.y - c.y - 2});
            const float dz = std::max({c.z - 2 - p.z, 0.0f, p.z - c.z - 2});
            if (dx * dx + dy * dy + dz * dz > r * r)
                continue;
        }
        const float priority = light->GetPriority();
        // Insertion into a descending list. With 7, 4, -1 and a priority of 5, slot 1 is chosen, 4
        // moves to slot 2 and the list becomes 7, 5, 4. Equal priorities do not displace an
        // earlier light.
        for (int i = 0; i < 3; ++i)
            if (priority > best[i]) {
                for (int j = 2; j > i; --j)
                    best[j] = best[j - 1];
                best[i] = priority;
                kept = std::min(kept + 1, 3);
                break;
            }
    }
    return kept;
}

void UpdateTriageRatio(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    Scene scene;
    double ours = 0.0, plain = 0.0;
    long allocations = 0, frames = 0;
    int sink = 0;
    for (auto _ : state) {
        // A new frame number makes the triages due again; they are rebuilt once a frame, so
        // without it later rounds would time little work.
        scene.master.AdvanceFrameNumber();
        // Read before the clock starts and again after it stops, so the count covers the master's
        // pass and not the plain loop.
        const long before = g_allocations.load();
        const auto a = Clock::now();
        for (auto& body : scene.bodies)
            scene.master.UpdateTriage(&body->triage);
        const auto b = Clock::now();
        allocations += g_allocations.load() - before;
        ++frames;
        for (auto& body : scene.bodies)
            sink += PlainTriage(scene, *body);
        const auto c = Clock::now();
        ours += Seconds(a, b);
        plain += Seconds(b, c);
    }
    benchmark::DoNotOptimize(sink);
    // Above 1 the master is faster: 6 ms plain against 2 ms gives 3. The test for zero avoids a
    // division by an empty sum.
    state.counters["plain_over_master"] = ours > 0.0 ? plain / ours : 0.0;
    state.counters["allocations_per_frame"] = frames ? double(allocations) / double(frames) : 0.0;
}
BENCHMARK(UpdateTriageRatio)->Unit(benchmark::kMillisecond);

// The frame triage and the submission of 1,000 lights against testing each
// light's sphere against the view's planes.
void FrameLightWorkRatio(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    gfxLightManagerFactory managers;
    managers.SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance());
    // The cast is unchecked and relies on the creation policy set just above, which must yield a
    // Morvane::LightMaster.
    auto* master = static_cast<Morvane::LightMaster*>(managers.CreateLightManager());
    std::mt19937 random(11);
    auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(random); };
    std::vector<Morvane::Light*> lights;
    for (int i = 0; i < 1000; ++i) {
        auto* light = new Morvane::Light;
        light->SetImpl(new BenchKind(false));
        light->SetRenderMode(Morvane::kLightRenderAll);
        light->GetImpl()->LockWorldState();
        light->GetImpl()->SetWorldPosition(matVector3(uniform(-1000, 1000), 0, uniform(-1000, 1000)));
        light->GetImpl()->SetLocalBSphere(matVector3(0, 0, 0), uniform(5, 20));
        light->GetImpl()->UnlockWorldState();
        master->ManageLight(light);
        lights.push_back(light);
    }
    gfxView view;
    view.SetSize(640, 480);
    // The lights reach out to 1000 on x and z, so many of them lie beyond this far plane and the
    // culling has work to do.
    view.SetFarPlane(400.0f);
    view.SetRenderMode(5);
    gfxDisplayList list(&view);
    double ours = 0.0, plain = 0.0;
    size_t sink = 0;
    for (auto _ : state) {
        master->AdvanceFrameNumber();
        const auto a = Clock::now();
        // The triage gathers the frame's lights and the submission then works from them, so the
        // two calls must stay in this order.
        master->UpdateFrameLightTriage(&view);
        master->SubmitLights(list, nullptr);
        const auto b = Clock::now();
        const std::vector<D3DXPLANE>& planes = view.GetWorldPlanes();
        for (Morvane::Light* light : lights) {
            const matVector3 p = light->GetWorldTransform().GetPosition();
            const float r = light->GetCullingShape().GetRadius();
            // A light is dropped when its sphere lies wholly behind one plane. At a signed
            // distance of -12 a radius of 15 passes and a radius of 10 does not.
            bool inside = true;
            for (const D3DXPLANE& q : planes)
                inside = inside && q.a * p.x + q.b * p.y + q.c * p.z + q.d >= -r;
            sink += inside;
        }
        const auto c = Clock::now();
        ours += Seconds(a, b);
        plain += Seconds(b, c);
        list.Reset();
    }
    benchmark::DoNotOptimize(sink);
    state.counters["plain_over_master"] = ours > 0.0 ? plain / ours : 0.0;
    // The lights collected in the last frame, read before the manager is destroyed.
    state.counters["gathered"] = double(master->GetCollectedLights().size());
    managers.DestroyLightManager(master);
}
BENCHMARK(FrameLightWorkRatio)->Unit(benchmark::kMicrosecond);

// 51 lights added since the last build: the next validation rebuilds.
void PartitionRebuildAtDrift51(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    Scene scene;
    std::vector<Morvane::Light*> extra;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 51; ++i) {
            auto* light = new Morvane::Light;
            light->SetImpl(new BenchKind(false));
            light->GetImpl()->LockWorldState();
            // The 51 lights stand 30 apart, from x -750 to 750.
            light->GetImpl()->SetWorldPosition(matVector3(float(i * 30 - 750), 0, 5));
            light->GetImpl()->UnlockWorldState();
            scene.master.ManageLight(light);
            extra.push_back(light);
        }
        state.ResumeTiming();
        // The single timed call; unlike the other two benchmarks, this one reports the framework's
        // own time.
        scene.master.ValidateSpatialPartition();
        state.PauseTiming();
        for (Morvane::Light* light : extra)
            scene.master.DestroyLight(light);
        extra.clear();
        // Run untimed after the extra lights are gone, so that the next round again starts from a
        // partition of the scene's own lights.
        scene.master.ValidateSpatialPartition();
        state.ResumeTiming();
    }
    // Read once at the end with no starting value taken off, so rebuilds from the untimed
    // validations count as well.
    state.counters["rebuilds"] = double(scene.master.GetRebuildCount());
}
BENCHMARK(PartitionRebuildAtDrift51)->Unit(benchmark::kMillisecond);

} // namespace
