// The world's bodies within a radius, over 5,000 bodies scattered on a
// 1000 x 1000 square (a radius of 50 finds about 40), against a plain loop
// of squared distances over an array of the same positions.
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/world.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/collision/walkablesurfacemanager.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace {

// Times the world's radius query and a brute-force scan over the same points. Both read one scene,
// built on first use, in which each body is tied to a separately held transform and the position
// set there is also kept in a flat array. Each side reports how many it found, so the two results
// can be compared.
constexpr int kBodies = 5000;
constexpr float kRadius = 50.0f;

struct Scene {
    Scene()
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(0.0f, 1000.0f);
        for (int i = 0; i < kBodies; ++i) {
            transforms.push_back(std::make_unique<matTransform>());
            // C++ leaves open which argument draws first, but both sides are fed from this one p,
            // so they see the same points.
            const matVector3 p(coordinate(random), 0.0f, coordinate(random));
            transforms.back()->SetPosition(p);
            positions.push_back(p);
            bodies.push_back(std::make_unique<Morvane::EntityBody>(uint64_t(i + 1), nullptr, 0));
            // The body is handed the transform's address, which stays put while the vector grows
            // because each transform is its own allocation.
            bodies.back()->SetEngineBody(transforms.back().get(), nullptr, nullptr, nullptr);
            world.AddToWorld(bodies.back().get(), Morvane::World::kNoWalkableSurfaces);
        }
    }
    ~Scene()
    {
        // Runs before the members are destroyed, while the bodies and their transforms still
        // exist.
        for (auto& body : bodies)
            world.RemoveFromWorld(body.get());
    }
    Morvane::World world;
    std::vector<std::unique_ptr<matTransform>> transforms;
    std::vector<std::unique_ptr<Morvane::EntityBody>> bodies;
    std::vector<matVector3> positions;
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

const matVector3 kCentre(500.0f, 0.0f, 500.0f);

void BM_WorldBodiesInRadius(benchmark::State& state)
{
    Scene& scene = TheScene();
    std::vector<Morvane::EntityBody*> out;
    for (auto _ : state) {
        out.clear();
        scene.world.GetBodiesInRadius(kCentre, kRadius, 0, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["found"] = double(out.size());
    state.SetItemsProcessed(state.iterations() * kBodies);
}
BENCHMARK(BM_WorldBodiesInRadius);

void BM_PlainSquaredDistanceLoop(benchmark::State& state)
{
    Scene& scene = TheScene();
    std::vector<const matVector3*> out;
    // Squared once, 50 * 50 = 2500, so that the loop needs no square root.
    const float limit = kRadius * kRadius;
    for (auto _ : state) {
        out.clear();
        for (const matVector3& p : scene.positions) {
            const matVector3 d = p - kCentre;
            if (d.x * d.x + d.y * d.y + d.z * d.z <= limit)
                out.push_back(&p);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["found"] = double(out.size());
    state.SetItemsProcessed(state.iterations() * kBodies);
}
BENCHMARK(BM_PlainSquaredDistanceLoop);

}  // namespace
