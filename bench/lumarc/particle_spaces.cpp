// Particle spaces: Contains and Intersect of the box, the cylinder, the
// half-space and the sphere over 10,000 particle steps, each against the
// same test written inline over an array (an unturned space at the origin,
// so the inline form skips the placement the space applies); a bounce step
// over 10,000 particles off a half-space and off a box against a plain loop
// bending the same velocities.
#include "lumarc/particle/pfxBounce.h"
#include "lumarc/particle/pfxBox.h"
#include "lumarc/particle/pfxCylinder.h"
#include "lumarc/particle/pfxHalfSpace.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxSphere.h"
#include "ostrel2/properties/proClass.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

constexpr int kSteps = 10000;

struct Step {
    matVector3 from, to;
};

const std::vector<Step>& Steps()
{
    static const std::vector<Step> steps = [] {
        std::vector<Step> out;
        for (int i = 0; i < kSteps; ++i) {
            const float x = float(i % 37) * 0.1f - 1.8f, y = float(i % 23) * 0.1f - 1.1f, z = float(i % 11) * 0.2f - 1.0f;
            out.push_back({matVector3(x, y + 0.3f, z), matVector3(x * 0.9f, y - 0.3f, z)});
        }
        return out;
    }();
    return steps;
}

std::unique_ptr<pfxSpace> MakeSpace(int kind)
{
    switch (kind) {
    case 0: return std::make_unique<pfxBox>(matVector3(0, 0, 0), matVector3(2, 2, 2), matVector3(0, 0, 0), false);
    case 1: return std::make_unique<pfxCylinder>(matVector3(0, 0, 0), matVector3(0, 0, 0), 2.0f, 1.0f, true, false);
    case 2: return std::make_unique<pfxHalfSpace>();
    default: return std::make_unique<pfxSphere>();
    }
}

bool PlainContains(int kind, const matVector3& p)
{
    switch (kind) {
    case 0: return std::fabs(p.x) <= 1 && std::fabs(p.y) <= 1 && std::fabs(p.z) <= 1;
    case 1: return p.x * p.x + p.z * p.z <= 1 && std::fabs(p.y) <= 1;
    case 2: return p.y + 1 >= 0;
    default: return p.x * p.x + p.y * p.y + p.z * p.z <= 1;
    }
}

void BM_SpaceContains(benchmark::State& state)
{
    const int kind = int(state.range(0));
    std::unique_ptr<pfxSpace> space = MakeSpace(kind);
    for (auto _ : state) {
        int inside = 0;
        for (const Step& s : Steps())
            inside += space->Contains(s.from) ? 1 : 0;
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_SpaceContains)->DenseRange(0, 3);

void BM_SpaceContainsPlain(benchmark::State& state)
{
    const int kind = int(state.range(0));
    for (auto _ : state) {
        int inside = 0;
        for (const Step& s : Steps())
            inside += PlainContains(kind, s.from) ? 1 : 0;
        benchmark::DoNotOptimize(inside);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_SpaceContainsPlain)->DenseRange(0, 3);

void BM_SpaceIntersect(benchmark::State& state)
{
    std::unique_ptr<pfxSpace> space = MakeSpace(int(state.range(0)));
    for (auto _ : state) {
        int hits = 0;
        matVector3 normal;
        for (const Step& s : Steps())
            hits += space->Intersect(s.from, s.to, normal) ? 1 : 0;
        benchmark::DoNotOptimize(hits);
        benchmark::DoNotOptimize(normal);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_SpaceIntersect)->DenseRange(0, 3);

// The entering test and, for hits, the top face's normal (the box and the
// cylinder), the plane's or the end point's direction (the sphere), without
// placement, the other faces or sums.
void BM_SpaceIntersectPlain(benchmark::State& state)
{
    const int kind = int(state.range(0));
    for (auto _ : state) {
        int hits = 0;
        matVector3 normal;
        for (const Step& s : Steps()) {
            const bool in0 = PlainContains(kind, s.from), in1 = PlainContains(kind, s.to);
            if (kind == 2 ? (s.from.y + 1) * (s.to.y + 1) < 0 : (!in0 && in1)) {
                normal = matVector3(0, 1, 0);
                if (kind == 3) {
                    const float length = std::sqrt(s.to.DotProduct(s.to));
                    normal = s.to * (1.0f / length);
                }
                ++hits;
            }
        }
        benchmark::DoNotOptimize(hits);
        benchmark::DoNotOptimize(normal);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_SpaceIntersectPlain)->DenseRange(0, 3);

// ---- bounce steps ----

// Particles falling onto the floor y = -1 and onto the unit box's top.
const std::vector<pfxParticle>& Falling()
{
    static const std::vector<pfxParticle> particles = [] {
        std::vector<pfxParticle> out;
        for (int i = 0; i < kSteps; ++i) {
            pfxParticle p{};
            p.Pos = matVector3(float(i % 37) * 0.05f - 0.9f, float(i % 23) * 0.1f - 0.5f, float(i % 11) * 0.15f - 0.75f);
            p.Vel = matVector3(float(i % 5) - 2.0f, -2.0f - float(i % 3), float(i % 7) * 0.5f - 1.5f);
            out.push_back(p);
        }
        return out;
    }();
    return particles;
}

void BM_BounceStep(benchmark::State& state)
{
    static const bool registered = [] {
        proClassRegistry::Initialize();
        return true;
    }();
    (void)registered;
    pfxParticleGroup group;
    group.Setup(pfxPrimitivePoint, kSteps, assId(), 5, 2, 1, 3, true, false);
    pfxBounce bounce;
    bounce.SetFriction(0.25f);
    bounce.SetResilience(0.5f);
    if (state.range(0) == 1)
        bounce.SetDomain(new pfxBox(matVector3(0, 0, 0), matVector3(2, 2, 2), matVector3(0, 0, 0), false));
    for (const pfxParticle& p : Falling())
        *group.NewParticle() = p;
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i)
            group.GetParticle(i)->Vel = Falling()[size_t(i)].Vel;
        bounce.Apply(&group, 0.1f);
        benchmark::DoNotOptimize(group.GetParticle(0)->Vel);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_BounceStep)->DenseRange(0, 1);

// The same bend written inline over an array, with the plane's (or the
// box top's) normal and no placement.
void BM_BounceStepPlain(benchmark::State& state)
{
    const bool box = state.range(0) == 1;
    std::vector<pfxParticle> particles = Falling();
    const float dt = 0.1f, keep = 0.75f, resilience = 0.5f, cutoff2 = 1.0f;
    for (auto _ : state) {
        for (int i = 0; i < kSteps; ++i)
            particles[size_t(i)].Vel = Falling()[size_t(i)].Vel;
        for (pfxParticle& p : particles) {
            const matVector3 next = p.Pos + p.Vel * dt;
            const bool hit = box ? !PlainContains(0, p.Pos) && PlainContains(0, next) && p.Pos.y >= 0.9f
                                 : (p.Pos.y + 1) * (next.y + 1) < 0;
            if (!hit)
                continue;
            const matVector3 vn(0, p.Vel.y, 0);
            const matVector3 vt(p.Vel.x, 0, p.Vel.z);
            p.Vel = vt.DotProduct(vt) <= cutoff2 ? vt - vn * resilience : vt * keep - vn * resilience;
        }
        benchmark::DoNotOptimize(particles[0].Vel);
    }
    state.SetItemsProcessed(state.iterations() * kSteps);
}
BENCHMARK(BM_BounceStepPlain)->DenseRange(0, 1);

} // namespace
