// The light modifier manager's frame against the plain way, in one run: 500
// point lights with four modifiers each (intensity, range, colour, offset,
// each on its own looping track of four keys) advanced by 16 ms through
// the manager's lists, the modifiers writing through the lights' property
// sets, against evaluating the same tracks at the same running time and
// writing the same values through the point kind's typed setters directly.
// The ratio is the price of the lists and the property sets. Also the
// allocations of the manager's frames after the first (none expected) and
// of the first, where each property set makes its observer record once.
#include "../lumarc/bench_quiet.h"

#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "ostrel2/properties/proClass.h"

#include "../allocation_counter.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

constexpr int kLights = 500;
constexpr float kStep = 0.016f;
constexpr uint32_t kPointTag = Morvane::LightKindTag('L', 'I', 'P', 'T');

// Four keys over 2 s, the middle ones moved by the light's and the
// modifier's number so that no two lights pulse alike.
Morvane::ModifierTrack* Track(int light, int which)
{
    auto* track = new Morvane::ModifierTrack;
    const float shift = float((light * 7 + which * 3) % 10) * 0.03f;
    track->AddKey(0.0f, 0.0f);
    track->AddKey(0.5f + shift, 1.0f);
    track->AddKey(1.2f + shift, 0.3f);
    track->AddKey(2.0f, 1.0f);
    return track;
}

const matColor kColor1(1.0f, 0.6f, 0.2f, 1.0f), kColor2(0.2f, 0.4f, 1.0f, 1.0f);
const matVector3 kOffset1(0.0f, 0.0f, 0.0f), kOffset2(0.0f, 0.5f, 0.25f);

// What the plain way keeps of one light: its kind and its four tracks.
struct Plain {
    Morvane::LightImplPoint* impl;
    Morvane::ModifierTrack* tracks[4];
};

double Loop(double time, float length) { return time <= length ? time : std::fmod(time, double(length)); }

void LightModifierUpdateRatio(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    proClassRegistry::Initialize();
    gfxLightImplFactory kinds;
    kinds.RegisterEngineKinds(true, true);
    gfxLightManagerFactory managers;
    managers.SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance());
    auto* master = static_cast<Morvane::LightMaster*>(managers.CreateLightManager());
    if (!master) {
        state.SkipWithError("no light master");
        return;
    }
    std::vector<Morvane::Light*> modified, direct;
    std::vector<Plain> plain;
    {
        Morvane::LightModifierManager manager;
        for (int i = 0; i < kLights; ++i) {
            Morvane::Light* a = master->CreateLight(kPointTag);
            Morvane::Light* b = master->CreateLight(kPointTag);
            if (!a || !b) {
                state.SkipWithError("no point light");
                break;
            }
            modified.push_back(a);
            direct.push_back(b);
            auto* intensity = new Morvane::IntensityModifier;
            intensity->m_intensity1 = 0.5f;
            intensity->m_intensity2 = 1.5f;
            auto* range = new Morvane::RangeModifier;
            range->m_range1 = 4.0f;
            range->m_range2 = 12.0f;
            auto* colour = new Morvane::ColorModifier;
            colour->m_color1 = kColor1;
            colour->m_color2 = kColor2;
            auto* offset = new Morvane::PositionModifier;
            offset->m_offset1 = kOffset1;
            offset->m_offset2 = kOffset2;
            Morvane::Modifier* four[4] = {intensity, range, colour, offset};
            Plain p{static_cast<Morvane::LightImplPoint*>(b->GetImpl()), {}};
            for (int m = 0; m < 4; ++m) {
                four[m]->SetEnabled(true);
                Morvane::ModifierTrack* track = Track(i, m);
                p.tracks[m] = new Morvane::ModifierTrack(*track);
                p.tracks[m]->Acquire();
                manager.AddLightModifier(four[m], a, track);
            }
            plain.push_back(p);
        }
        // Both ways through the same steps, each frame one step of both.
        double managed = 0, typed = 0, time = 0;
        auto typedFrame = [&] {
            time += double(kStep);
            for (const Plain& p : plain) {
                float w[4];
                for (int m = 0; m < 4; ++m)
                    w[m] = p.tracks[m]->Evaluate(float(Loop(time, p.tracks[m]->GetLength())));
                p.impl->SetIntensity(0.5f + (1.5f - 0.5f) * w[0]);
                p.impl->SetRange(4.0f + (12.0f - 4.0f) * w[1]);
                matColor c;
                matColorLerp(kColor1, kColor2, w[2], c);
                p.impl->SetColor(c);
                Morvane::LightImpl::WorldStateLock lock(*p.impl);
                p.impl->SetLocalPosition(matVector3(kOffset1.x + (kOffset2.x - kOffset1.x) * w[3],
                                                    kOffset1.y + (kOffset2.y - kOffset1.y) * w[3],
                                                    kOffset1.z + (kOffset2.z - kOffset1.z) * w[3]));
            }
        };
        // The first frame: each property set makes its record of
        // observers when it first reports a change, once.
        const long first = g_allocations.load(std::memory_order_relaxed);
        manager.Update(kStep);
        const long firstFrame = g_allocations.load(std::memory_order_relaxed) - first;
        typedFrame();
        long allocations = 0;
        for (auto _ : state) {
            const long before = g_allocations.load(std::memory_order_relaxed);
            const auto t0 = Clock::now();
            manager.Update(kStep);
            const auto t1 = Clock::now();
            allocations += g_allocations.load(std::memory_order_relaxed) - before;
            typedFrame();
            const auto t2 = Clock::now();
            managed += Seconds(t0, t1);
            typed += Seconds(t1, t2);
        }
        // Both ways end with the same values in every light.
        for (size_t i = 0; i < modified.size(); ++i) {
            auto* a = static_cast<Morvane::LightImplPoint*>(modified[i]->GetImpl());
            auto* b = static_cast<Morvane::LightImplPoint*>(direct[i]->GetImpl());
            const float d = std::fabs(a->GetIntensity() - b->GetIntensity()) + std::fabs(a->GetRange() - b->GetRange()) +
                            std::fabs(a->GetColor().b - b->GetColor().b) +
                            std::fabs(a->GetLocalPosition().y - b->GetLocalPosition().y);
            if (d > 1e-4f) {
                state.SkipWithError("the manager's lights differ from the typed setters' ones");
                break;
            }
        }
        const double n = double(state.iterations());
        state.counters["manager_us"] = 1e6 * managed / n;
        state.counters["plain_us"] = 1e6 * typed / n;
        state.counters["ratio"] = managed / typed;
        state.counters["allocations_per_frame"] = double(allocations) / n;
        state.counters["first_frame_allocations"] = double(firstFrame);
    }
    for (Plain& p : plain)
        for (Morvane::ModifierTrack* t : p.tracks)
            t->Release();
    master->DestroyAllLights();
    managers.DestroyLightManager(master);
}
BENCHMARK(LightModifierUpdateRatio)->Unit(benchmark::kMicrosecond);

} // namespace
