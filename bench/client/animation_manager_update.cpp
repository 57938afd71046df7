// The animation manager's frame over 1,000 blenders (three animations of 60
// bone tracks on 60-bone bodies, one body in ten visible, relevance 100),
// throttled as the game runs it, against the same blenders posed in every
// frame; both in one run, so the ratio is the cost the throttle saves.
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxAnimBinder.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "tests/support/asset_test_support.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBlenders = 1000;
constexpr int kBones = 60;
constexpr int kAnimations = 3;

// Bone names on the bodies and track ids in the animation files both come from here, so a change
// to the pattern keeps the two matched.
std::string Bone(int i) { return "BenchBone" + std::to_string(i); }

// Builds the animation in memory and returns its serialized bytes, which the resolver then serves
// under a file name, so nothing is read from disk.
std::string AnimationFile(int n)
{
    anmAnimMaster a;
    for (int b = 0; b < kBones; ++b) {
        auto m = std::make_unique<anmTrackMaster<KeyframeSRT>>();
        m->targetType = anmTargetSkeleton;
        m->SetTrackId(Bone(b).c_str());
        m->priority = uint32_t(n);
        // Nine keys a quarter second apart, so a track spans two seconds. Key 4 of bone 10 in
        // animation 2 holds (4, 10, 2) at time 1.0.
        for (int k = 0; k <= 8; ++k)
            m->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {float(k), float(b), float(n)}, float(k) * 0.25f});
        a.AddTrackMaster(std::move(m));
    }
    stoFileMemory file(1 << 20);
    {
        // The inner scope ends the writer before the length is taken, so whatever its destructor
        // does comes before the bytes are copied out.
        stoChunkWriter writer(&file, stoChunkBinary, false, false);
        a.Serialize(writer);
    }
    std::string bytes(size_t(file.GetLength()), '\0');
    // Writing leaves the position at the end; the read has to start from the first byte.
    file.Rewind();
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

class World : public Morvane::WorldSceneManager {
public:
    void SetFrame(int frame) { m_frameCounter = frame; }
};

struct Scene {
    Scene()
    {
        gfxAnimBinder::RegisterEngineFinders();
        resolver = new asstest::BytesResolver(&journal);
        for (int n = 0; n < kAnimations; ++n)
            resolver->files["bench" + std::to_string(n) + ".anm"] = AnimationFile(n);
        manager.AddResolver(resolver);
        for (int i = 0; i < kBlenders; ++i) {
            auto* body = new gfxBody;
            body->SetNumBones(kBones);
            for (int b = 0; b < kBones; ++b)
                body->GetSkeleton().GetBone(b).SetName(Bone(b).c_str());
            auto* scene = new Morvane::SceneBody;
            scene->Acquire();
            scene->SetGfxBody(body);
            world.AddBody(scene);
            // Bodies 0, 10, 20 and so on to 990 get stamp 1, which makes 100 of the 1,000.
            scene->SetVisibilityStamp(i % 10 == 0 ? 1 : 0);
            Morvane::AnimationBlender* blender = scene->GetAnimationBlender(true);
            for (int n = 0; n < kAnimations; ++n)
                blender->PlayAnimation(assId("bench" + std::to_string(n) + ".anm"), 0.0f, 1.0f / kAnimations, 0.0f,
                                       true, assId());
            bodies.push_back(scene);
        }
        // Everything posed once, so both runs start clean.
        Morvane::AnimationBlender::SetSharedTime(1.0f);
        animations.Update(1.0f);
    }
    // Runs before the members are destroyed, so the bodies go while the world and the animation
    // manager still stand.
    ~Scene()
    {
        for (Morvane::SceneBody* s : bodies)
            s->Destroy();
        manager.DeleteResolvers();
    }
    // One frame 16 ms after the last.
    void Frame()
    {
        // The blenders' shared clock is set before the manager's update and to the same time, as
        // in the constructor.
        time += 0.016f;
        Morvane::AnimationBlender::SetSharedTime(time);
        animations.Update(time);
    }

    // Declared ahead of the manager and the resolver that points at it, so it is destroyed after
    // both.
    asstest::Journal journal;
    assManager manager;
    asstest::BytesResolver* resolver = nullptr;
    Morvane::VisualQuality quality;
    Morvane::AnimationManager animations;
    World world;
    std::vector<Morvane::SceneBody*> bodies;
    // Starts at the time the constructor posed everything at, so the first frame is at 1.016. Both
    // benchmarks advance the same clock.
    float time = 1.0f;
};

Scene& TheScene()
{
    static Scene scene;
    return scene;
}

void BM_AnimationManagerThrottled(benchmark::State& state)
{
    Scene& scene = TheScene();
    // The feature is named for turning throttling off, so false leaves it on. Setting it here
    // keeps the result independent of which benchmark ran before.
    scene.quality.SetFeature(Morvane::VisualQuality::DisableAnimationThrottling, false);
    for (auto _ : state)
        scene.Frame();
    state.SetItemsProcessed(state.iterations() * kBlenders);
}
BENCHMARK(BM_AnimationManagerThrottled);

void BM_AnimationManagerPosedEveryFrame(benchmark::State& state)
{
    Scene& scene = TheScene();
    scene.quality.SetFeature(Morvane::VisualQuality::DisableAnimationThrottling, true);
    for (Morvane::SceneBody* s : scene.bodies)
        s->GetAnimationBlender(false)->SetForceUpdate(true);
    for (auto _ : state)
        scene.Frame();
    // The scene is shared, so the forcing and the feature are put back for the next benchmark that
    // uses it.
    for (Morvane::SceneBody* s : scene.bodies)
        s->GetAnimationBlender(false)->SetForceUpdate(false);
    scene.quality.SetFeature(Morvane::VisualQuality::DisableAnimationThrottling, false);
    // Counts every blender in each frame, posed or skipped, so the two rates compare directly.
    state.SetItemsProcessed(state.iterations() * kBlenders);
}
BENCHMARK(BM_AnimationManagerPosedEveryFrame);

} // namespace
