// Hot paths of animation: sampling 64 bone tracks for one frame, and a
// blend controller mixing 8 animations onto a 64-bone skeleton (also at
// priorities in the millions), each beside the plain way of doing the same
// work.
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmPriorityBlendController.h"
#include "lumarc/animation/anmTrack.h"
#include "lumarc/animation/anmTrackMaster.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kBones = 64;
constexpr int kKeys = 30;
constexpr int kAnimations = 8;

// 64 bone tracks of 30 keys over 3 seconds, each animation a little apart,
// at four priorities from `priorityBase` on.
std::unique_ptr<anmAnimMaster> MakeAnimation(int variant, uint32_t priorityBase = 0)
{
    auto a = std::make_unique<anmAnimMaster>();
    for (int b = 0; b < kBones; ++b) {
        auto m = std::make_unique<anmTrackMaster<KeyframeSRT>>();
        m->targetType = anmTargetSkeleton;
        m->SetTrackId(("Bone" + std::to_string(b)).c_str());
        // Eight variants fill four levels with two animations each: variants 1 and 5 both get
        // priorityBase + 1.
        m->priority = priorityBase + uint32_t(variant % 4);
        for (int k = 0; k < kKeys; ++k) {
            // The shift by bone and variant gives each track different rotations. The half-angle
            // sine and cosine below form a unit quaternion about z.
            const float angle = 0.05f * float(k + b + variant);
            KeyframeSRT key{{1, 1, 1},
                            {0, 0, std::sin(angle * 0.5f), std::cos(angle * 0.5f)},
                            {0.01f * float(k), 0.02f * float(b), 0.0f},
                            0.1f * float(k)};
            m->keys.push_back(key);
        }
        // Tracks are added in bone order, and the benchmarks rely on it when they use the bone
        // number as an index into a clock's tracks.
        a->AddTrackMaster(std::move(m));
    }
    return a;
}

void BM_SampleBoneTracks(benchmark::State& state)
{
    auto asset = MakeAnimation(0);
    anmAnimClock clock;
    clock.Bind(*asset);
    anmTransformState pose[kBones] = {};
    float t = 0.0f;
    for (auto _ : state) {
        // Time keeps growing, so after about 182 steps of 0.016 it passes the last key at 2.9 and
        // sampling has to deal with times beyond the keys.
        t += 0.016f;
        clock.Advance(t);
        for (int b = 0; b < kBones; ++b)
            clock.tracks[size_t(b)]->Update(t, &pose[b]);
        benchmark::DoNotOptimize(pose);
    }
    state.SetItemsProcessed(state.iterations() * kBones);
}
BENCHMARK(BM_SampleBoneTracks);

// The plain way: wrap the time by hand, walk the keys from the start and
// interpolate with the same operations.
void BM_SampleBoneTracksPlainScan(benchmark::State& state)
{
    auto asset = MakeAnimation(0);
    // Holds pointers into the asset's own key vectors, so the asset must outlive them and its keys
    // must not change. The cast below is valid because MakeAnimation builds only KeyframeSRT
    // tracks.
    std::vector<const std::vector<KeyframeSRT>*> keys;
    for (auto& m : asset->trackMasters)
        keys.push_back(&static_cast<anmTrackMaster<KeyframeSRT>&>(*m).keys);
    // One length serves all bones because every track has the same key times.
    const float length = keys[0]->back().time;
    anmTransformState pose[kBones] = {};
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.016f;
        // The remainder stays below the last key's time, so the scan below stops at a valid key.
        const float a = std::fmod(t, length);
        for (int b = 0; b < kBones; ++b) {
            const std::vector<KeyframeSRT>& k = *keys[size_t(b)];
            // Starts at 1 so that k[i - 1] exists. For a = 0.25 the scan stops at i = 3, between
            // the keys at 0.2 and 0.3, and u is 0.5.
            size_t i = 1;
            while (i < k.size() && k[i].time < a)
                ++i;
            const float u = (a - k[i - 1].time) / (k[i].time - k[i - 1].time);
            anmKeys::Interpolate(k[i - 1], k[i], u, pose[b]);
        }
        benchmark::DoNotOptimize(pose);
    }
    state.SetItemsProcessed(state.iterations() * kBones);
}
BENCHMARK(BM_SampleBoneTracksPlainScan);

// Exchanges its state as raw floats by memcpy, so a caller's buffer must hold a whole
// anmTransformState. Release does nothing because the bones are elements of Scene's array and are
// not freed one by one.
class Bone : public anmTarget {
public:
    void GetState(float* s) override { std::memcpy(s, &pose, sizeof pose); }
    void SetState(const float* s) override { std::memcpy(&pose, s, sizeof pose); }
    void GetDefaultState(float* s) override { std::memcpy(s, &rest, sizeof rest); }
    void Release() override {}
    anmTransformState pose{{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}};
    // SetState never touches this, so the blend can fall back on it however often the pose is
    // overwritten.
    anmTransformState rest{{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}};
};

class Binder : public anmBinder {
public:
    explicit Binder(Bone* bones) : m_bones(bones) {}
    anmTarget* FindTarget(anmTrackBase* track) override
    {
        // Skips the four letters of "Bone", so "Bone12" gives index 12. Track names must keep that
        // form with a number below kBones, as the index is not checked.
        const char* name = track->GetTrackId().GetString();
        return &m_bones[std::stoi(name + 4)];
    }

private:
    Bone* m_bones;
};

// Member order matters: the bones exist before the binder that points at them, and the controller,
// declared last, is destroyed first, while binder, assets and bones are still alive.
struct Scene {
    explicit Scene(uint32_t priorityBase = 0) : binder(bones)
    {
        controller.Setup(&binder, 0.0f);
        for (int i = 0; i < kAnimations; ++i) {
            assets.push_back(MakeAnimation(i, priorityBase));
            auto* clock = new anmAnimClock;
            clock->Bind(*assets.back());
            // Speeds run from 1.0 to 1.7, so the clocks drift apart and sample different keys in
            // the same frame.
            clock->speed = 1.0f + 0.1f * float(i);
            controller.AddAnimation(clock);
            controller.BlendAnim(clock, 0.0f, 0.2f + 0.1f * float(i % 3));
            clocks.push_back(clock);
        }
    }
    Bone bones[kBones];
    Binder binder;
    std::vector<std::unique_ptr<anmAnimMaster>> assets;
    std::vector<anmAnimClock*> clocks;
    anmPriorityBlendController controller;
};

void BM_BlendEightAnimations(benchmark::State& state)
{
    Scene scene;
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.016f;
        scene.controller.Update(t, true, true);
        benchmark::DoNotOptimize(scene.bones[kBones - 1].pose);
    }
    // An item is one bone of one animation, 512 per update. The plain version counts the same way,
    // so the rates compare directly.
    state.SetItemsProcessed(state.iterations() * kBones * kAnimations);
}
BENCHMARK(BM_BlendEightAnimations);

// The same mix at stored priorities in the millions: an update visits the
// levels in use, whatever their numbers.
void BM_BlendEightAnimationsHighPriorities(benchmark::State& state)
{
    // Gives levels 2000000 to 2000003, with the same two animations on each as in the scene based
    // at 0.
    Scene scene(2000000);
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.016f;
        scene.controller.Update(t, true, true);
        benchmark::DoNotOptimize(scene.bones[kBones - 1].pose);
    }
    state.SetItemsProcessed(state.iterations() * kBones * kAnimations);
}
BENCHMARK(BM_BlendEightAnimationsHighPriorities);

// The plain way: per bone, sample each animation's track and mix by level
// straight from the clocks, with no tables.
void BM_BlendEightAnimationsPlain(benchmark::State& state)
{
    Scene scene;
    float t = 0.0f;
    for (auto _ : state) {
        t += 0.016f;
        // Each clock advances once per frame, before any bone reads its tracks.
        for (anmAnimClock* c : scene.clocks)
            c->Advance(t);
        for (int b = 0; b < kBones; ++b) {
            anmTransformState out = scene.bones[b].rest;
            float total = 0.0f;
            // Lower numbers are mixed first, and once the total reaches 1 the remaining levels are
            // not sampled at all.
            for (uint32_t level = 0; level < 4 && total < 1.0f; ++level) {
                anmTransformState mix = scene.bones[b].rest;
                float s = 0.0f;
                for (anmAnimClock* c : scene.clocks) {
                    anmTrackBase& track = *c->tracks[size_t(b)];
                    if (track.GetPriority() != level)
                        continue;
                    const float w = *track.GetWeightPointer();
                    s += w;
                    // Starts from the mix so far, so any field Update leaves unwritten keeps its
                    // mixed value.
                    anmTransformState sample = mix;
                    track.Update(t, &sample);
                    // Keeps a running weighted average. Weights 0.2 and 0.3 blend by 1.0 and then
                    // 0.3 / 0.5 = 0.6, leaving shares of 0.4 and 0.6. The test avoids dividing by
                    // zero while all weights so far are zero.
                    if (s > 0.0f)
                        anmKeys::BlendStates(mix, mix, sample, w / s);
                }
                float c = s > 1.0f ? 1.0f : s;
                if (c > 0.0f) {
                    // A level gets only the share that earlier levels left. With level sums of 0.5
                    // and 0.7, the second is cut to 0.5, the total becomes 1.0 and it is blended
                    // in by 0.5.
                    c = std::min(c, 1.0f - total);
                    total += c;
                    anmKeys::BlendStates(out, out, mix, c / total);
                }
            }
            // Fills the unused share with the rest pose: a total of 0.5 gives half rest and half
            // mix, and a total of 0 gives pure rest.
            if (total < 1.0f)
                anmKeys::BlendStates(out, scene.bones[b].rest, out, total);
            scene.bones[b].SetState(reinterpret_cast<const float*>(&out));
        }
        benchmark::DoNotOptimize(scene.bones[kBones - 1].pose);
    }
    state.SetItemsProcessed(state.iterations() * kBones * kAnimations);
}
BENCHMARK(BM_BlendEightAnimationsPlain);

}  // namespace
