// The scripted camera's frame on a 100-key script (each key moved to in
// 200 ms and held 100 ms, 16 ms frames, the script started again once it
// has returned home), against evaluating the same key by its index: the
// key's pose from the script, the fraction of its move, the linear position
// and zoom and the spherical orientation written into the camera. Compare
// the times per frame.
#include "client/mv/gameclient/cameracontroller.h"
#include "client/mv/gameclient/camerascript.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matTransform.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

constexpr int kKeys = 100;
constexpr int32_t kMove = 200;
constexpr int32_t kHold = 100;
constexpr int32_t kFrameMs = 16;
constexpr int kScript = 1;

void Register()
{
    Morvane::ClearCameraScripts();
    auto* script = new Morvane::CameraScript(500);
    for (int i = 0; i < kKeys; ++i) {
        matQuaternion q;
        q.FromYPR(0.05f * float(i), 0.01f * float(i % 7), 0.0f);
        script->AddKey(matVector3(float(i), 2.0f, float(i % 10)), q, i, 1.0f + 0.01f * float(i % 5), kMove, kHold);
    }
    Morvane::RegisterCameraScript(kScript, script);
}

void ScriptedCameraUpdate(benchmark::State& state)
{
    Register();
    gfxView view;
    Morvane::CameraControllerScripted camera;
    camera.SetView(&view);
    camera.SetCameraTransform(&view.GetCamera());
    camera.Start(kScript);
    for (auto _ : state) {
        camera.Update(kFrameMs);
        if (camera.IsFinished())
            camera.Start(kScript);
        benchmark::DoNotOptimize(view.GetCamera().GetPosition());
    }
    Morvane::ClearCameraScripts();
}
BENCHMARK(ScriptedCameraUpdate);

void KeyByIndex(benchmark::State& state)
{
    Register();
    const Morvane::CameraScript* script = Morvane::FindCameraScript(kScript);
    gfxView view;
    int64_t time = 0;
    const int64_t total = int64_t(kKeys) * (kMove + kHold);
    for (auto _ : state) {
        time = (time + kFrameMs) % total;
        const int index = int(time / (kMove + kHold));
        const float f = std::min(1.0f, float(time % (kMove + kHold)) / float(kMove));
        const Morvane::CameraKey* from = script->FindKey(index > 0 ? index - 1 : 0);
        const Morvane::CameraKey* to = script->FindKey(index);
        matQuaternion q;
        matQuaternion::Slerp(from->orientation, to->orientation, f, q);
        view.GetCamera().SetPosition(from->position + (to->position - from->position) * f);
        view.GetCamera().SetOrientation(q);
        view.SetZoom(from->zoom + (to->zoom - from->zoom) * f);
        benchmark::DoNotOptimize(view.GetCamera().GetPosition());
    }
    Morvane::ClearCameraScripts();
}
BENCHMARK(KeyByIndex);

}  // namespace
