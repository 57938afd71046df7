// One frame of the weather: ten sky layers with alpha and offset keys and the
// fog keys, against evaluating the same keys into arrays in a plain loop,
// with 24 and with 1,000 keys per list. The layers have no bodies, so what
// is measured is the clock, the key search, the fades and the fog's
// smoothing.
#include "client/mv/graphics/skylayer.h"
#include "client/mv/graphics/weathermanager.h"
#include "client/mv/graphics/worldscenemanager.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace Morvane;

constexpr int kLayers = 10;

struct Plain {
    std::vector<float> times, alphas, ys, fog;
};

// Times spread over the day, a little off the frame's steps.
float KeyTime(int i, int keys) { return (float(i) + 0.37f) / float(keys); }

void BM_WeatherFrame(benchmark::State& state)
{
    const int keys = int(state.range(0));
    WorldSceneManager scene;
    BaseWeatherManager weather(&scene);
    weather.SetLengthOfDay(60000);
    for (int l = 0; l < kLayers; ++l) {
        weather.CreateSkyLayer(l, nullptr);
        for (int k = 0; k < keys; ++k) {
            weather.AddLayerAlphaKey(l, KeyTime(k, keys), float(k % 7) / 7.0f);
            weather.AddLayerOffsetKey(l, KeyTime(k, keys), 0.0f, float(k % 5), 0.0f);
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
    std::vector<Plain> lists(kLayers + 1);
    for (Plain& p : lists)
        for (int k = 0; k < keys; ++k) {
            p.times.push_back(KeyTime(k, keys));
            p.alphas.push_back(float(k % 7) / 7.0f);
            p.ys.push_back(float(k % 5));
            p.fog.push_back(100.0f + float(k % 9) * 40.0f);
        }
    std::vector<float> out(3 * (kLayers + 1));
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

}  // namespace
