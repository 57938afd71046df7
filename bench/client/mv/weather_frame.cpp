// One frame of the weather: ten sky layers with alpha and offset keys, 20
// sky lights (two a layer, a sun and a sky, driving real lights of the
// light master) with colour keys, and the fog keys, against evaluating the
// same keys into arrays in a plain loop, with 24 and with 1,000 keys per
// list. The layers have no bodies, so what is measured is the clock, the
// key search, the fades, the lights' updates with the shadow caster's pick
// (its properties read and written as text) and the fog's smoothing.
// Then a constant sky's frame (every list one key: nothing changes, so
// nothing is written) against a changing one's, with bodies of their own.
#include "../../lumarc/bench_quiet.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/skydata.h"
#include "client/mv/graphics/skylayer.h"
#include "client/mv/graphics/skylight.h"
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "ostrel2/properties/proClass.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace Morvane;

constexpr int kLayers = 10;
constexpr int kLightsPerLayer = 2;

// The light kinds and a factory whose light masters the scene takes.
struct Lighting {
    Lighting()
    {
        proClassRegistry::Initialize();
        kinds.RegisterEngineKinds(true, true);
        managers.SetCreationPolicy(&MyLightCreationPolicy::Instance());
    }
    mvbench::QuietReports quiet;
    gfxLightImplFactory kinds;
    gfxLightManagerFactory managers;
};

LightKeyFrame ColourKey(float time, int k, int type)
{
    LightKeyFrame key;
    key.SetTime(time);
    key.SetDiffuse(matColorInt(uint8_t(40 + k % 200), uint8_t(60 + k % 150), uint8_t(90 + k % 120), 255));
    key.SetDIntensity(1.0f);
    key.SetShadowOpacity(float(k % 3) / 2.0f);
    key.SetType(type);
    return key;
}

struct Plain {
    std::vector<float> times, alphas, ys, fog;
};

// Times spread over the day, a little off the frame's steps.
float KeyTime(int i, int keys) { return (float(i) + 0.37f) / float(keys); }

void BM_WeatherFrame(benchmark::State& state)
{
    const int keys = int(state.range(0));
    Lighting lighting;
    WorldSceneManager scene;
    if (scene.Initialize() < 0) {
        state.SkipWithError("no light master");
        return;
    }
    BaseWeatherManager weather(&scene);
    weather.SetLengthOfDay(60000);
    for (int l = 0; l < kLayers; ++l) {
        weather.CreateSkyLayer(l, nullptr);
        for (int k = 0; k < keys; ++k) {
            weather.AddLayerAlphaKey(l, KeyTime(k, keys), float(k % 7) / 7.0f);
            weather.AddLayerOffsetKey(l, KeyTime(k, keys), 0.0f, float(k % 5), 0.0f);
        }
        for (int n = 0; n < kLightsPerLayer; ++n) {
            const bool hemispheric = n == 1;
            SkyLight* light = weather.FindSkyLight(weather.CreateSkyLight(l, false, !hemispheric, hemispheric));
            if (!light) {
                state.SkipWithError("no sky light");
                return;
            }
            for (int k = 0; k < keys; ++k)
                light->AddColorKeyFrame(ColourKey(KeyTime(k, keys), k, hemispheric ? 1 : 3));
        }
    }
    for (int k = 0; k < keys; ++k)
        weather.AddFogKey(KeyTime(k, keys), 10.0f, 100.0f + float(k % 9) * 40.0f, uint8_t(k), uint8_t(2 * k),
                          uint8_t(3 * k));
    for (auto _ : state) {
        weather.Update(matVector3(1.0f, 2.0f, 3.0f), 16);
        benchmark::DoNotOptimize(scene.GetFogEnd());
    }
    weather.Reset();
    state.SetItemsProcessed(state.iterations());
}

// The same keys evaluated at the same times into arrays, with a plain
// search for the keys around the time.
void BM_PlainKeys(benchmark::State& state)
{
    const int keys = int(state.range(0));
    std::vector<Plain> lists(kLayers + 1 + kLayers * kLightsPerLayer);
    for (Plain& p : lists)
        for (int k = 0; k < keys; ++k) {
            p.times.push_back(KeyTime(k, keys));
            p.alphas.push_back(float(k % 7) / 7.0f);
            p.ys.push_back(float(k % 5));
            p.fog.push_back(100.0f + float(k % 9) * 40.0f);
        }
    std::vector<float> out(3 * lists.size());
    float t = 0.0f;
    for (auto _ : state) {
        t += 16.0f / 60000.0f;
        if (t >= 1.0f)
            t -= 1.0f;
        for (size_t l = 0; l < lists.size(); ++l) {
            const Plain& p = lists[l];
            const size_t n = p.times.size();
            size_t after = 0;
            while (after < n && p.times[after] <= t)
                ++after;
            const size_t next = after == n ? 0 : after, prev = after == 0 ? n - 1 : after - 1;
            float span = p.times[next] - p.times[prev];
            if (span <= 0.0f)
                span += 1.0f;
            float elapsed = t - p.times[prev];
            if (elapsed < 0.0f)
                elapsed += 1.0f;
            const float f = elapsed / span;
            out[3 * l] = p.alphas[prev] + (p.alphas[next] - p.alphas[prev]) * f;
            out[3 * l + 1] = p.ys[prev] + (p.ys[next] - p.ys[prev]) * f;
            out[3 * l + 2] = p.fog[prev] + (p.fog[next] - p.fog[prev]) * f;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_WeatherFrame)->Arg(24)->Arg(1000);
BENCHMARK(BM_PlainKeys)->Arg(24)->Arg(1000);

// Ten layers over bodies of their own and their 20 lights, every list of
// one key (range 0: the sky stands still, and writes nothing after its
// first frame) or of two keys (range 1: the opacity, the material and the
// lights' colours change every frame).
void BM_SkyFrame(benchmark::State& state)
{
    const bool changing = state.range(0) != 0;
    Lighting lighting;
    WorldSceneManager scene;
    if (scene.Initialize() < 0) {
        state.SkipWithError("no light master");
        return;
    }
    BaseWeatherManager weather(&scene);
    weather.SetLengthOfDay(60000);
    for (int l = 0; l < kLayers; ++l) {
        weather.CreateSkyLayer(l, new gfxBody);
        weather.AddLayerAlphaKey(l, 0.0f, 0.5f);
        if (changing)
            weather.AddLayerAlphaKey(l, 0.5f, 1.0f);
        for (int n = 0; n < kLightsPerLayer; ++n) {
            const bool hemispheric = n == 1;
            SkyLight* light = weather.FindSkyLight(weather.CreateSkyLight(l, false, !hemispheric, hemispheric));
            if (!light) {
                state.SkipWithError("no sky light");
                return;
            }
            light->AddColorKeyFrame(ColourKey(0.0f, 100, hemispheric ? 1 : 3));
            if (changing)
                light->AddColorKeyFrame(ColourKey(0.5f, 7, hemispheric ? 1 : 3));
        }
    }
    weather.AddFogKey(0.0f, 10.0f, 300.0f, 90, 100, 120);
    if (changing)
        weather.AddFogKey(0.5f, 10.0f, 200.0f, 20, 30, 40);
    weather.Update(matVector3(1.0f, 2.0f, 3.0f), 16);
    for (auto _ : state) {
        weather.Update(matVector3(1.0f, 2.0f, 3.0f), 16);
        benchmark::DoNotOptimize(scene.GetFogEnd());
    }
    weather.Reset();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SkyFrame)->Arg(0)->Arg(1);

}  // namespace
