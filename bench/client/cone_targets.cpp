// The user controller's cone targets over 5,000 world entities scattered
// on a 1000 x 1000 square around the player (range 100, a cone of 1 radian,
// the close radius 2, nine in ten targetable: about 15 found, the player's
// own body among them), against a plain loop over an array of the same
// positions and flags applying the same distance-and-angle rule. Compare
// the times per query.
#include "../lumarc/bench_quiet.h"

#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/usercontroller.h"
#include "client/mv/gameclient/world.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/collision/walkablesurfacemanager.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kBodies = 5000;
constexpr float kRange = 100.0f;
constexpr float kAngle = 1.0f;
constexpr float kClose = 2.0f;
constexpr uint32_t kTargetable = 16;
const matVector3 kPlayer(500.0f, 0.0f, 500.0f);

struct Scene {
    Scene()
    {
        // The ground marker's geometry is not served here.
        static mvbench::QuietReports quiet;
        std::mt19937 random(11);
        std::uniform_real_distribution<float> coordinate(0.0f, 1000.0f);
        std::uniform_int_distribution<int> chance(0, 9);
        for (int i = 0; i <= kBodies; ++i) {
            transforms.push_back(std::make_unique<matTransform>());
            // The first is the player.
            const matVector3 p = i == 0 ? kPlayer : matVector3(coordinate(random), 0.0f, coordinate(random));
            transforms.back()->SetPosition(p);
            bodies.push_back(std::make_unique<Morvane::EntityBody>(uint64_t(i + 1), nullptr, 0));
            Morvane::EntityBody& body = *bodies.back();
            body.SetEngineBody(transforms.back().get(), nullptr, nullptr, nullptr);
            // Nine in ten may be targeted.
            const bool targetable = chance(random) != 0;
            body.SetIsTargetable(targetable);
            world.AddToWorld(&body, Morvane::World::kNoWalkableSurfaces | Morvane::World::kNoCollision);
            if (i > 0) {
                positions.push_back(p);
                flags.push_back(targetable ? kTargetable : 0);
            }
        }
        controller = std::make_unique<Morvane::UserController>(nullptr, bodies.front().get());
        controller->StartConeTarget(kRange, kAngle, 3);
    }
    ~Scene()
    {
        controller.reset();
        for (auto& body : bodies)
            world.RemoveFromWorld(body.get());
    }
    Morvane::World world;
    std::vector<std::unique_ptr<matTransform>> transforms;
    std::vector<std::unique_ptr<Morvane::EntityBody>> bodies;
    std::unique_ptr<Morvane::UserController> controller;
    std::vector<matVector3> positions;
    std::vector<uint32_t> flags;
};

Scene& TheScene()
{
    static Scene* scene = new Scene;
    return *scene;
}

void BM_GetConeTargets(benchmark::State& state)
{
    Scene& scene = TheScene();
    std::vector<Morvane::EntityBody*> out;
    for (auto _ : state) {
        out.clear();
        scene.controller->GetConeTargets(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["found"] = double(out.size());
    state.SetItemsProcessed(state.iterations() * kBodies);
}
BENCHMARK(BM_GetConeTargets);

// The cone from 1.5 above the player's feet along the camera's look (+Z
// without a view), half the angle each side, widened toward a quarter turn
// within 4 units; anything within the close radius counts whatever its
// bearing.
void BM_PlainDistanceAndAngleLoop(benchmark::State& state)
{
    Scene& scene = TheScene();
    const matVector3 origin(kPlayer.x, kPlayer.y + 1.5f, kPlayer.z);
    const matVector3 look(0.0f, 0.0f, 1.0f);
    const float half = kAngle * 0.5f;
    std::vector<const matVector3*> out;
    for (auto _ : state) {
        out.clear();
        for (size_t i = 0; i < scene.positions.size(); ++i) {
            if (!(scene.flags[i] & kTargetable))
                continue;
            const matVector3 d = scene.positions[i] - origin;
            const float s = d.x * d.x + d.y * d.y + d.z * d.z;
            if (s <= kClose * kClose) {
                out.push_back(&scene.positions[i]);
                continue;
            }
            if (s > kRange * kRange)
                continue;
            const float distance = std::sqrt(s);
            const float c = (d.x * look.x + d.y * look.y + d.z * look.z) / distance;
            float off = std::fabs(std::acos(std::fmax(-1.0f, std::fmin(1.0f, c)))) - half;
            if (off > 0.0f && distance <= 4.0f) {
                const float m = 0.7853982f - half;
                off -= m - m * distance / 4.0f;
            }
            if (off <= 0.0f)
                out.push_back(&scene.positions[i]);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["found"] = double(out.size());
    state.SetItemsProcessed(state.iterations() * kBodies);
}
BENCHMARK(BM_PlainDistanceAndAngleLoop);

}  // namespace
