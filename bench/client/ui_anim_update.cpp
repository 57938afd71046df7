// AnimManager::Update of 500 players (250 widget animations of scale and
// colour, 250 bitmap animations of texture coordinates and rotation, each
// track of 5 keyframes, repeating) against a plain loop that evaluates the
// same tracks at the same times into arrays. Compare the two times.
#include "client/mv/ui/anim/animdata.h"
#include "client/mv/ui/anim/animmanager.h"
#include "client/mv/ui/base/widgetcomposite.h"
#include "client/mv/ui/drawables/uibitmap.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

// Even players run the widget animation and odd ones the bitmap animation, 250 of each, in both
// benchmarks.
constexpr int kPlayers = 500;

struct Scene {
    Scene()
    {
        WidgetAnimData w;
        w.SetName("Pulse");
        w.SetPlaybackType(eAnimPlayRepeat);
        BitmapAnimData b;
        b.SetName("Spin");
        b.SetPlaybackType(eAnimPlayRepeat);
        // Keyframes at 0, 250, 500, 750 and 1000 ms. The last has scale (1.4, 0.6), red 200 and
        // blue 55, so no colour byte wraps.
        for (uint32_t i = 0; i < 5; ++i) {
            const float f = float(i);
            w.m_ScaleTrack.AddFrame(i * 250, matVector2(1.0f + f * 0.1f, 1.0f - f * 0.1f));
            w.m_ColorTrack.AddFrame(i * 250, matColorInt(uint8_t(i * 50), 255, uint8_t(255 - i * 50), 255));
            b.m_UVTrack.AddFrame(i * 250, matVector4(f * 0.1f, 0.0f, 0.5f + f * 0.1f, 1.0f));
            b.m_RotTrack.AddFrame(i * 250, f * 0.5f);
        }
        // The entries are made by name first and then given their tracks, so the names here must
        // match those set in the data.
        anims.CreateAnimation("Pulse", 0);
        anims.CreateAnimation("Spin", 1);
        anims.ReplaceAnimation(w);
        anims.ReplaceAnimation(b);
        // Copies kept for the plain loop, which reads the tracks without going through the
        // manager.
        widgetAnim = w;
        bitmapAnim = b;
        for (int i = 0; i < kPlayers; ++i) {
            if (i % 2 == 0) {
                widgets.emplace_back(new WidgetComposite(utlPoint(10, 10), true));
                anims.PlayAnim(anims.CreateAnimPlayer("Pulse", widgets.back().get()), uint32_t(i));
            } else {
                widgets.emplace_back(new UIBitmap(utlPoint(10, 10), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, 0, false));
                anims.PlayAnim(anims.CreateAnimPlayer("Spin", widgets.back().get()), uint32_t(i));
            }
        }
    }
    ~Scene()
    {
        // The players were made with bare pointers to the widgets, so the manager is shut down
        // before the widgets are destroyed.
        anims.Shutdown();
        widgets.clear();
    }
    AnimManager anims;
    std::vector<std::unique_ptr<Widget>> widgets;
    WidgetAnimData widgetAnim;
    BitmapAnimData bitmapAnim;
};

void BM_AnimManagerUpdate(benchmark::State& state)
{
    Scene scene;
    // Each pass moves the players on by 16 ms, the same step as in the plain loop.
    for (auto _ : state)
        scene.anims.Update(16);
    state.SetItemsProcessed(state.iterations() * kPlayers);
}
BENCHMARK(BM_AnimManagerUpdate);

// The same evaluations without players, records or widgets.
void BM_PlainTrackLoop(benchmark::State& state)
{
    Scene scene;
    std::vector<matVector2> scale(kPlayers);
    std::vector<matColorInt> colour(kPlayers);
    std::vector<matVector4> uv(kPlayers);
    std::vector<float> rot(kPlayers);
    std::vector<uint32_t> elapsed(kPlayers, 0);
    for (auto _ : state) {
        for (int i = 0; i < kPlayers; ++i) {
            elapsed[size_t(i)] += 16;
            // Repeats at the last keyframe's time: after 63 steps the elapsed 1008 ms is read as
            // 8.
            const uint32_t t = elapsed[size_t(i)] % 1000;
            if (i % 2 == 0) {
                scene.widgetAnim.m_ScaleTrack.GetData(t, scale[size_t(i)]);
                scene.widgetAnim.m_ColorTrack.GetData(t, colour[size_t(i)]);
            } else {
                scene.bitmapAnim.m_UVTrack.GetData(t, uv[size_t(i)]);
                scene.bitmapAnim.m_RotTrack.GetData(t, rot[size_t(i)]);
            }
        }
        benchmark::DoNotOptimize(scale.data());
        benchmark::DoNotOptimize(uv.data());
    }
    // One item is one player's update, two tracks, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * kPlayers);
}
BENCHMARK(BM_PlainTrackLoop);

}  // namespace
