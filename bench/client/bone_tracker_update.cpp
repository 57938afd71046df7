// One manager update of 100 trackers of three bones (spine, neck, head, each
// on its own body) toward a moving target, against the plain arithmetic of
// the same turns: the angle toward the target from the bone's position, the
// rate limit, and the yaw-pitch quaternion after the bind orientation.
// Compare the times per bone.
#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/util/utlStringTable.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <vector>

namespace {

// Times head-turning for 300 bones, once through the tracker manager and once as bare arithmetic
// on an array. The first benchmark builds 100 skeletons in a row, gives each a tracker over the
// same three bones, then moves the target and updates the manager once per iteration. The second
// repeats the bone positions, target path, weight, limits and turn rate without any skeleton. Both
// count bones as items, so their rates compare directly.
constexpr int kTrackers = 100;
constexpr int kBones = 3;
constexpr uint32_t kFrameMs = 16;

gfxBody* Character(float x)
{
    auto* body = new gfxBody;
    phySkeleton& s = body->GetSkeleton();
    s.SetNumBones(4);
    const char* names[] = {"root", "spine", "neck", "head"};
    for (int i = 0; i < 4; ++i) {
        phyBone& b = s.GetBone(i);
        b.Init(i, i - 1);
        b.SetName(names[i]);
        // The root stays at the origin and each later bone sits 1 above its parent, which puts
        // spine, neck and head at heights 1, 2 and 3.
        const matVector3 up(0.0f, i == 0 ? 0.0f : 1.0f, 0.0f);
        b.m_shared->m_defaultPosition = up;
        b.m_position = up;
    }
    s.RebuildLinks();
    body->EditTransform(phySkeletonDirtyAll).SetPosition(matVector3(x, 0.0f, 0.0f));
    s.UpdateBoneTransforms();
    return body;
}

void BM_TrackerManagerUpdate(benchmark::State& state)
{
    Morvane::BoneTrackerManager manager;
    std::vector<Morvane::SceneBody*> scenes;
    std::vector<Morvane::BoneTracker*> trackers;
    std::list<Morvane::BoneTracker::TrackerData> data;
    for (const char* name : {"spine", "neck", "head"}) {
        Morvane::BoneTracker::TrackerData d;
        d.boneName = utlStringTable::GetGlobal().AddString(name);
        d.yawWeight = d.pitchWeight = 0.34f;
        d.yawLimit = d.pitchLimit = 60;
        d.turnRate = 90;
        data.push_back(d);
    }
    for (int i = 0; i < kTrackers; ++i) {
        auto* scene = new Morvane::SceneBody;
        scene->Acquire();
        scene->SetGfxBody(Character(float(i)));
        auto* tracker = new Morvane::BoneTracker(scene);
        tracker->Acquire();
        tracker->SetTrackerData(data);
        scenes.push_back(scene);
        trackers.push_back(tracker);
    }
    float angle = 0.0f;
    for (auto _ : state) {
        angle += 0.05f;
        // The target circles x = 50 at radius 40, so it keeps moving and the bones keep having a
        // new angle to turn to.
        const Morvane::VfxPoint target(matVector3(50.0f + 40.0f * std::cos(angle), 2.0f, 40.0f * std::sin(angle)));
        for (Morvane::BoneTracker* tracker : trackers)
            tracker->SetTarget(target);
        manager.Update(kFrameMs);
    }
    state.SetItemsProcessed(state.iterations() * kTrackers * kBones);
    // Trackers are released before the scene bodies they were built on are destroyed.
    for (Morvane::BoneTracker* tracker : trackers)
        tracker->Release();
    for (Morvane::SceneBody* scene : scenes)
        scene->Destroy();
}
BENCHMARK(BM_TrackerManagerUpdate);

struct PlainBone {
    matVector3 position;
    matQuaternion bind = matQuaternion::Identity;
    matQuaternion local = matQuaternion::Identity;
    float yaw = 0.0f, pitch = 0.0f;
};

void BM_PlainQuaternionTurns(benchmark::State& state)
{
    std::vector<PlainBone> bones(size_t(kTrackers * kBones));
    for (int i = 0; i < kTrackers; ++i)
        for (int b = 0; b < kBones; ++b)
            bones[size_t(i * kBones + b)].position = matVector3(float(i), float(b + 1), 0.0f);
    // Degrees per second become radians per update: 90 degrees a second over 16 ms is 1.44
    // degrees, about 0.0251 radians.
    const float rate = 90.0f * 0.000017453292f * float(kFrameMs);
    const float limit = 60.0f * 0.017453292f;
    float angle = 0.0f;
    for (auto _ : state) {
        angle += 0.05f;
        const matVector3 target(50.0f + 40.0f * std::cos(angle), 2.0f, 40.0f * std::sin(angle));
        for (PlainBone& bone : bones) {
            const matVector3 d = target - bone.position;
            // Yaw is zero along +z and grows toward +x. A target at 45 degrees asks for 0.34 *
            // 0.785 = 0.267 radians, which a bone starting from zero reaches on the 11th update if
            // the target stands still.
            const float yaw = std::clamp(0.34f * std::atan2(d.x, d.z), -limit, limit);
            const float pitch =
                std::clamp(0.34f * std::atan2(-d.y, std::sqrt(d.x * d.x + d.z * d.z)), -limit, limit);
            // Both angles lie within the limits, so the plain difference needs no wrapping; a
            // target crossing behind the bone swings it back through the front.
            bone.yaw += std::clamp(yaw - bone.yaw, -rate, rate);
            bone.pitch += std::clamp(pitch - bone.pitch, -rate, rate);
            matQuaternion turn;
            turn.FromYPR(bone.yaw, bone.pitch, 0.0f);
            // The bind is the identity here, so the product equals the turn, but the
            // multiplication is still done and timed.
            bone.local = matQuaternion::Multiply(bone.bind, turn);
        }
        benchmark::DoNotOptimize(bones.data());
    }
    state.SetItemsProcessed(state.iterations() * kTrackers * kBones);
}
BENCHMARK(BM_PlainQuaternionTurns);

}  // namespace
