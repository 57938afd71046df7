// Keyframes and trails: the keyframe colour operator over 10,000 particles
// with 8 keyframes beside a plain per-particle search over an array of keys;
// reading a 'KEYF' chunk of 1,000 keyframes (one child sort after the loop)
// beside adding the same keyframes one by one with a sort each; and a trail
// of rate 10 from 1,000 source particles beside a plain loop appending the
// same records; and a float keyframe generator asked at 1,000 ages over 8,
// 64 and 1,024 keys (a binary search for the segment) beside the walk from
// the front it replaced.
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmitFromParticle.h"
#include "lumarc/particle/pfxFactoryRegistry.h"
#include "lumarc/particle/pfxKeyframeColorOperator.h"
#include "lumarc/particle/pfxKeyframeGenerator.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxParticleSystemManager.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kParticles = 10000;
constexpr int kKeys = 8;
constexpr int kStoredKeys = 1000;
// The trail's capacity and the item counts are this times 10; a change to the emission rate must
// be carried into those places too.
constexpr int kSources = 1000;

pfxFactoryRegistry& Registry()
{
    // Built once on first use and never deleted. Each benchmark that uses the library's generators
    // or operators calls this before its timed loop, so the cost of registration stays out of the
    // figures.
    static pfxFactoryRegistry* registry = [] {
        proClassRegistry::Initialize();
        auto* r = new pfxFactoryRegistry;
        RegisterParticleFactories(*r);
        return r;
    }();
    return *registry;
}

// Gives the groups in this file the same settings apart from capacity. Callers dereference
// NewParticle unchecked, so they must not take more particles than the capacity passed here.
void Pool(pfxParticleGroup& group, int capacity)
{
    group.Setup(pfxPrimitivePoint, capacity, assId(), 5, 2, 1, 3, true, false);
}

// Red rises as green falls: key 4 gives (0.5, 0.5, 0.5, 1). The divisor is the key count, so the
// last key, 7, stops at red 0.875.
matColor KeyColor(int i)
{
    return matColor(float(i) / kKeys, 1.0f - float(i) / kKeys, 0.5f, 1.0f);
}

void FillAges(pfxParticleGroup& group)
{
    for (int i = 0; i < kParticles; ++i) {
        pfxParticle* p = group.NewParticle();
        *p = pfxParticle{};
        // Spreads the ages evenly from 0 to 0.9999, so every segment between keys gets a similar
        // share of particles.
        p->Age = float(i) / kParticles;
    }
}

void BM_KeyframeColorOperator(benchmark::State& state)
{
    Registry();
    pfxParticleGroup group;
    Pool(group, kParticles);
    FillAges(group);
    pfxKeyframeColorOperator op;
    // Dividing by one less than the key count puts the first key at 0 and the last at exactly 1,
    // so the keys cover all the ages.
    for (int i = 0; i < kKeys; ++i)
        op.AddKeyframe(new pfxKeyframeColor(nullptr, float(i) / (kKeys - 1), KeyColor(i)));
    for (auto _ : state) {
        op.Apply(&group, 0.016f);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_KeyframeColorOperator);

void BM_KeyframeColorPlain(benchmark::State& state)
{
    std::vector<pfxParticle> particles(kParticles);
    for (int i = 0; i < kParticles; ++i) {
        particles[size_t(i)] = pfxParticle{};
        particles[size_t(i)].Age = float(i) / kParticles;
    }
    struct Key {
        float time;
        matColor color;
    };
    std::vector<Key> keys;
    for (int i = 0; i < kKeys; ++i)
        keys.push_back({float(i) / (kKeys - 1), KeyColor(i)});
    for (auto _ : state) {
        for (pfxParticle& p : particles) {
            // Starts at 1 so that the key before is always valid. Age 0.5 passes the keys at 1/7,
            // 2/7 and 3/7 and stops at k = 4, blending keys 3 and 4 with a factor of one half.
            size_t k = 1;
            while (k < keys.size() && p.Age > keys[k].time)
                ++k;
            // Beyond the last key its colour is held. The ages here stay below 1, so this data
            // does not reach the branch, but it also guards the index below.
            if (k == keys.size()) {
                p.Color = keys.back().color;
                continue;
            }
            const Key& a = keys[k - 1];
            const Key& b = keys[k];
            matColorLerp(a.color, b.color, (p.Age - a.time) / (b.time - a.time), p.Color);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kParticles);
}
BENCHMARK(BM_KeyframeColorPlain);

std::vector<uint8_t> StoredKeyframes()
{
    pfxKeyframeFloatGenerator g;
    // Since 7919 shares no factor with 1000, the remainders visit each of 0 to 999 exactly once in
    // scrambled order: 0, 919, 838 and so on. The times are therefore distinct and added out of
    // order, and the largest product, about 7.9 million, fits in an int.
    for (int i = 0; i < kStoredKeys; ++i)
        g.AddKeyframe(new pfxKeyframeFloat(nullptr, float((i * 7919) % kStoredKeys) * 0.001f, float(i)));
    stoFileMemory file(4096);
    {
        // The writer's block ends before the bytes are copied out, so its destructor has run by
        // then.
        stoChunkWriter writer(&file, stoChunkBinary);
        g.Serialize(writer);
    }
    return std::vector<uint8_t>(file.GetData(), file.GetData() + file.GetLength());
}

void BM_ReadKeyframesOneSort(benchmark::State& state)
{
    Registry();
    const std::vector<uint8_t> bytes = StoredKeyframes();
    for (auto _ : state) {
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        // A fresh generator per iteration keeps keyframes from piling up; its destruction is part
        // of the timed work, as it is in BM_AddKeyframesSortEach.
        pfxKeyframeFloatGenerator g;
        benchmark::DoNotOptimize(g.Unserialize(reader));
    }
    state.SetItemsProcessed(state.iterations() * kStoredKeys);
}
BENCHMARK(BM_ReadKeyframesOneSort)->Unit(benchmark::kMillisecond);

void BM_AddKeyframesSortEach(benchmark::State& state)
{
    Registry();
    for (auto _ : state) {
        pfxKeyframeFloatGenerator g;
        for (int i = 0; i < kStoredKeys; ++i)
            g.AddKeyframe(new pfxKeyframeFloat(nullptr, float((i * 7919) % kStoredKeys) * 0.001f, float(i)));
        benchmark::DoNotOptimize(g.GetKeyframeCount());
    }
    state.SetItemsProcessed(state.iterations() * kStoredKeys);
}
// Fixes the run at a single pass of 1,000 additions instead of letting the library choose a count,
// so the figure rests on one sample.
BENCHMARK(BM_AddKeyframesSortEach)->Unit(benchmark::kMillisecond)->Iterations(1);

// A system whose first group holds the sources and whose second the trail.
struct TrailWorld {
    // The order of the AddGroup calls decides which group is first. The struct has no destructor
    // of its own and keeps the two pointers only for access. Each source gets its index as x, and
    // the trail has room for exactly ten records per source.
    TrailWorld()
    {
        source = new pfxParticleGroup;
        Pool(*source, kSources);
        for (int i = 0; i < kSources; ++i) {
            pfxParticle* p = source->NewParticle();
            *p = pfxParticle{};
            p->Pos = matVector3(float(i), 0, 0);
        }
        trail = new pfxParticleGroup;
        Pool(*trail, kSources * 10);
        system.AddGroup(source);
        system.AddGroup(trail);
    }
    pfxParticleSystem system;
    pfxParticleGroup* source;
    pfxParticleGroup* trail;
};

void BM_TrailFromParticles(benchmark::State& state)
{
    Registry();
    TrailWorld world;
    pfxEmitFromParticle emitter;
    emitter.SetFloat(pfxEmitFromParticle::kRate, new pfxConstFloatGenerator(10));
    emitter.SetRoundingMode(pfxRoundAccumulate);
    for (auto _ : state) {
        // The trail's capacity equals one pass's output, so it must be emptied before each Apply,
        // with the clock stopped. Killing from the last index down needs no index bookkeeping, and
        // the count check keeps the index from going below 0.
        state.PauseTiming();
        while (world.trail->GetParticleCount() > 0)
            world.trail->KillParticle(world.trail->GetParticleCount() - 1);
        state.ResumeTiming();
        // A rate of 10 over a step of 1 second asks for 10 particles from each of the 1,000
        // sources, matching the plain loop's inner count.
        emitter.Apply(world.trail, 1.0f);
        benchmark::DoNotOptimize(world.trail->GetParticleCount());
    }
    state.SetItemsProcessed(state.iterations() * kSources * 10);
}
BENCHMARK(BM_TrailFromParticles);

void BM_TrailPlain(benchmark::State& state)
{
    std::vector<pfxParticle> sources(kSources);
    for (int i = 0; i < kSources; ++i) {
        sources[size_t(i)] = pfxParticle{};
        sources[size_t(i)].Pos = matVector3(float(i), 0, 0);
    }
    std::vector<pfxParticle> trail(size_t(kSources) * 10);
    for (auto _ : state) {
        // Restarts at the front of the array each iteration; 1,000 sources times 10 records then
        // fill it exactly, with no bounds check.
        size_t n = 0;
        for (const pfxParticle& s : sources) {
            for (int k = 0; k < 10; ++k) {
                pfxParticle& p = trail[n++];
                p.Pos = s.Pos;
                p.Pos2 = s.Pos;
                p.Vel = matVector3(0, 0, 0);
                p.Color = matColor(0, 0, 0, 1);
                p.Age = 0;
                p.AgeRate = 1;
                p.Size = p.Growth = p.Rotation = p.Spin = p.Stretch = 1;
                // One draw serves all four fields, placing a record at a single moment within the
                // step. A draw of 2^30 gives 0.25, hence age 0.25 and size and rotation 1.25; the
                // position stays put because the velocity is zero.
                const float u = float(double(Morvane::g_MersenneTwister.Next()) * (1.0 / 4294967296.0));
                p.Pos = p.Pos + p.Vel * u;
                p.Age += p.AgeRate * u;
                p.Size += p.Growth * u;
                p.Rotation += p.Spin * u;
            }
        }
        benchmark::DoNotOptimize(trail.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSources * 10);
}
BENCHMARK(BM_TrailPlain);

// Keys at 0, 1/(n-1), ..., 1 with values 0, 1, 2, ...; t over [0, 1).
void FillKeys(pfxKeyframeFloatGenerator& generator, int n)
{
    for (int i = 0; i < n; ++i)
        generator.AddKeyframe(new pfxKeyframeFloat(nullptr, float(i) / float(n - 1), float(i)));
}

constexpr int kAges = 1000;

void BM_KeyframeGenerate(benchmark::State& state)
{
    Registry();
    pfxKeyframeFloatGenerator generator;
    FillKeys(generator, int(state.range(0)));
    for (auto _ : state) {
        float sum = 0;
        // The ages run from 0 to 0.999, so no query lies past the last key, which is at 1.
        for (int i = 0; i < kAges; ++i)
            sum += generator.Generate(float(i) / kAges);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAges);
}
BENCHMARK(BM_KeyframeGenerate)->Arg(8)->Arg(64)->Arg(1024);

// The walk from the front over the same generator's list.
void BM_KeyframeGenerateWalk(benchmark::State& state)
{
    Registry();
    pfxKeyframeFloatGenerator generator;
    FillKeys(generator, int(state.range(0)));
    const int n = generator.GetKeyframeCount();
    for (auto _ : state) {
        float sum = 0;
        for (int a = 0; a < kAges; ++a) {
            const float t = float(a) / kAges;
            // The last key's value is the default and survives only if the walk finds no key at or
            // after t.
            float value = generator.GetKeyframe(n - 1)->GetData();
            for (int i = 1; i < n; ++i) {
                const pfxKeyframeFloat* k = generator.GetKeyframe(i);
                // Stops at the first key not earlier than t. With 8 keys and t = 0.5 that is key
                // 4, so the result is 3 + 1 * 0.5 = 3.5; t = 0 stops at key 1 with fraction 0 and
                // yields key 0's value.
                if (t <= k->GetTime()) {
                    const pfxKeyframeFloat* p = generator.GetKeyframe(i - 1);
                    // Two keys at the same time would make the divisor zero, so the earlier key's
                    // value is used instead.
                    value = k->GetTime() == p->GetTime()
                                ? p->GetData()
                                : p->GetData() + (k->GetData() - p->GetData()) * ((t - p->GetTime()) / (k->GetTime() - p->GetTime()));
                    break;
                }
            }
            sum += value;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kAges);
}
BENCHMARK(BM_KeyframeGenerateWalk)->Arg(8)->Arg(64)->Arg(1024);

} // namespace
