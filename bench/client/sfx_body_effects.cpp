// The body-effect products' frames against the plain way of the same work,
// in one run, pair by pair:
// - LightProducts: 200 spot-light products of nine looping three-key tracks
//   on 16 ms frames, each writing colour, range, falloff, intensity and the
//   cone angles as text through its property binder, against
//   LightTypedSetters: 200 spot lights given the same track values through
//   the kind's typed setters.
// - AudioProducts: 500 audio products placing their looping sound every
//   frame (the mesh at the hard point found and the connection point looked
//   up by its name each time), against AudioPlacedOnce: the same 500 sounds
//   placed from points looked up once.
// - BoneTrackers: 1,000 bone trackers turning a "Head" toward one point,
//   against PlainBoneAngles: the same yaw, pitch, limits, rate and
//   yaw-pitch-roll rotation after the default pose in a plain loop.
// - MotionBlurCopy: one afterimage of a 20-piece body made, faded and slid
//   for a frame and removed (copy, scene body, world), against
//   BareBodyCopy: the copy constructor and delete alone.
#include "../lumarc/particle_bench_device.h"

#include "client/mv/audio/audiomanager.h"
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimplspot.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/sfxaudioevent.h"
#include "client/mv/specialfx/sfxbonetrackerevent.h"
#include "client/mv/specialfx/sfxlightevent.h"
#include "client/mv/specialfx/sfxmanager.h"
#include "client/mv/specialfx/sfxmotionblurevent.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/vfxpoint.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxIndexBufferFactory.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxVertexBufferFactory.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/util/utlStringTable.h"
#include "shared/mv/game/connectionpointutil.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using Morvane::SceneBody;
using Morvane::SfxPackage;
using Morvane::SfxProduct;

// Sets up a single World holding everything the benchmarks need, then times each kind of effect
// product beside a plain loop doing the same work. Light and audio products are made by firing an
// event through a package; trackers and the blur product are constructed directly. Products live
// on between runs, and Frames() steps the light and audio ones by 16 ms a frame. The plain loops
// draw on the same World: the same light tracks, the same sounds, the same tracked bodies and the
// same body to copy. After their loops, Frames() and the tracker and blur benchmarks check that
// the products really worked, so that an idle one is reported instead of timed.
constexpr int kLights = 200;
constexpr int kSounds = 500;
constexpr int kTrackers = 1000;
constexpr int kPieces = 20;
constexpr int32_t kFrameMs = 16;
constexpr float kDeg = 0.017453292f;

// Writes a mono 16-bit PCM wave at 44100 Hz: 441 frames, a hundredth of a second, each sample
// 4000. If the file cannot be opened it returns without writing. Values go out in the machine's
// byte order, which must be little-endian for a RIFF file.
void WriteWave(const std::string& path)
{
    const uint32_t frames = 441;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    auto put32 = [&](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto put16 = [&](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    // The RIFF size counts what follows it: 36 bytes of headers and 441 * 2 = 882 bytes of
    // samples, 918 in all.
    put32(36 + frames * 2);
    std::fwrite("WAVEfmt ", 1, 8, f);
    // The format chunk is 16 bytes: PCM, one channel, the sample rate, 44100 * 2 = 88200 bytes a
    // second, 2 bytes a frame, 16 bits a sample.
    put32(16);
    put16(1);
    put16(1);
    put32(44100);
    put32(88200);
    put16(2);
    put16(16);
    std::fwrite("data", 1, 4, f);
    put32(frames * 2);
    for (uint32_t i = 0; i < frames; ++i)
        put16(4000);
    std::fclose(f);
}

// A body whose skeleton is a root at `at` and a "Head" one unit above it,
// with the hard points VFX1 and Damage1 on the head.
gfxBody* Character(const matVector3& at)
{
    auto* body = new gfxBody;
    body->SetNumBones(2);
    phySkeleton& s = body->GetSkeleton();
    const char* names[] = {"root", "Head"};
    for (int i = 0; i < 2; ++i) {
        phyBone& b = s.GetBone(i);
        // Each bone's parent is the one before it: the root gets -1, for none, and "Head" gets 0.
        b.Init(i, i - 1);
        b.SetName(names[i]);
        // The offset is from the parent, so (0, 1, 0) puts the head one unit above the root.
        // BM_PlainBoneAngles adds the same offset by hand; change both together.
        b.m_shared->m_defaultPosition = matVector3(0.0f, float(i), 0.0f);
        b.m_position = b.m_shared->m_defaultPosition;
    }
    // Links are rebuilt once both parents are set, and the body is placed before the bone
    // transforms are worked out, so that they start from `at`.
    s.RebuildLinks();
    body->EditTransform(phySkeletonDirtyAll).SetPosition(at);
    s.UpdateBoneTransforms();
    body->GetConnectionPoints().Create();
    const char* points[] = {"HPS_Damage1", "HPS_VFX1"};
    for (int i = 0; i < 2; ++i) {
        phyCPDefinition point(new phyCPDefinitionImpl);
        // Ids start at 1 and both points hang on bone 1, the head, at heights 0.2 and 0.4 above
        // it.
        point->m_id = i + 1;
        point->m_boneIndex = 1;
        point->m_position = matVector3(0.0f, 0.2f * float(i + 1), 0.1f);
        point->m_attributes.push_back({"cpName", points[i]});
        body->GetConnectionPoints()->m_points.push_back(point);
    }
    return body;
}

// Wraps an engine body in a scene body and takes a reference to it, so that it stays alive for the
// benchmarks.
SceneBody* Scene(gfxBody* engine)
{
    auto* body = new SceneBody;
    body->Acquire();
    body->SetGfxBody(engine);
    return body;
}

// Three keys over a second, looping.
void Loop(Morvane::SfxLightEvent::Track& track, float low, float high)
{
    // Old keys go first, because the constructor calls this twice for some tracks: once in the
    // loop over all of them, then again with a range of their own.
    track.keys.ClearKeys();
    track.keys.AddKey(0.0f, low);
    track.keys.AddKey(0.5f, high);
    track.keys.AddKey(1.0f, low);
    track.loop = true;
}

// Everything the benchmarks share. Later parts of the constructor need earlier ones: the device
// and factories before geometry, the light policy before the world, the manager before the first
// event is fired.
struct World {
    World()
    {
        static mvbench::ParticleBenchDevice device;
        // Both buffer factories are made only when there is none yet, so that one already set up
        // is kept.
        if (!gfxVertexBufferFactory::Get())
            new gfxVertexBufferFactory(1 << 20);
        if (!gfxIndexBufferFactory::Get())
            new gfxIndexBufferFactory(1 << 20);
        // Turned off before the first asset is asked for, so that no load is left to finish inside
        // a timed loop.
        assSetAsyncLoading(false);
        stoFileUtils::CreateDirectory("bench_sfx_audio", false);
        WriteWave("bench_sfx_audio/loop.wav");
        // Removes the folder at exit. The lambda captures nothing, since atexit takes only a plain
        // function pointer.
        std::atexit([] { stoFileUtils::DeleteDirectory("bench_sfx_audio", true); });
        assSearchPaths::Instance().AddPath("bench_sfx_audio", ".*");
        device.assets->AddResolver(new assFileNameResolver());
        // The device's light-manager factory, made to give the game's master.
        gfxLightManagerFactory* managers = gfxLightManagerFactory::Get();
        if (!managers)
            managers = new gfxLightManagerFactory;
        // The policy must be in place before world.Initialize, which is where the light master is
        // expected to come from; without one no light can be made, so the run stops.
        managers->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance());
        if (world.Initialize() != 0 || !world.GetLightMaster())
            std::abort();
        sfx = new Morvane::SfxManager;

        // Lights: the event's tracks, and a carrier body for each light.
        light.lightKind = 1;
        // Marker 0 is the one Fire() raises, so an event has to carry it to be started there.
        light.SetMarker(0);
        // Gives each track a curve of its own: track 2 runs from 0.7 to 3 and back. The three
        // calls after the loop replace the keys of range and both angles, keeping the cone (30 to
        // 40) inside the penumbra (50 to 70).
        for (size_t i = 0; i < Morvane::SfxLightEvent::kTrackCount; ++i)
            Loop(light.tracks[i], 0.5f + 0.1f * float(i), 1.0f + float(i));
        Loop(light.tracks[Morvane::SfxLightEvent::Range], 4.0f, 8.0f);
        Loop(light.tracks[Morvane::SfxLightEvent::Penumbra], 50.0f, 70.0f);
        Loop(light.tracks[Morvane::SfxLightEvent::Cone], 30.0f, 40.0f);
        for (int i = 0; i < kLights; ++i) {
            SceneBody* body = Keep(Scene(Character(matVector3(float(i), 0.0f, 0.0f))));
            // Each event is a copy of `light`, and the plain loop evaluates `light` itself, so
            // both sides follow the same curves.
            auto* event = new Morvane::SfxLightEvent(light);
            Fire(event, body);
            // Created with the spot kind's tag, on which the static_cast in BM_LightTypedSetters
            // depends.
            Morvane::Light* plain = world.GetLightMaster()->CreateLight(Morvane::LightImplSpot::kTag);
            plain->AttachToBody(body->GetGfxBody(), -1);
            plainLights.push_back(plain);
        }

        // Sounds: a looping 3D set, requested by its id at VFX1.
        audio = new Morvane::AudioManager;
        Morvane::AudioSettings settings;
        settings.redistPath = ".";
        settings.maxHandles = 64;
        // Chosen before Initialize, so that the audio manager starts on the loopback device.
        mvcompat::mss::UseLoopbackDevice(true);
        audio->Initialize(settings);
        AudioCategory placed;
        placed.id = 1;
        placed.is3D = true;
        placed.handleLimit = 64;
        audio->AddAudioCategory(placed);
        // Added in order of reference: the category, the sound, the set, then its member, whose
        // FindSound(1) needs the sound to be there.
        audio->AddSound(Morvane::Sound(1, "loop.wav", "", 1.0f));
        audio->AddAudioSet(1, "loop", 1, true, 0, 1.0f, 200.0f, 0.0f);
        audio->AddAudioSetMember(1, Morvane::AudioSetMember(1, 1, 0, 0.0f, 1, audio->FindSound(1)));
        vfx1 = Morvane::ConnectionPointUtil::GetCPNameByText("VFX1");
        for (int i = 0; i < kSounds; ++i) {
            // A grid 25 wide and 20 deep: sound 26 stands at (1, 0, 1).
            SceneBody* body = Keep(Scene(Character(matVector3(float(i % 25), 0.0f, float(i / 25)))));
            auto* event = new Morvane::SfxAudioEvent;
            event->audioId = 1;
            // The point's id is narrowed to a byte here, so it must lie between 0 and 255.
            event->soundPoint = uint8_t(vfx1);
            event->SetMarker(0);
            Fire(event, body);
        }

        // Trackers around the point they look at.
        bone.boneId = utlStringTable::GetGlobal().AddString("Head");
        // Bodies stand on a circle of radius 10 about the target's axis, at heights -3 to 3, so
        // the heads lie at -2 to 4 around a target at 2. This gives varied yaws and pitches, and
        // no head comes near the target itself.
        for (int i = 0; i < kTrackers; ++i) {
            const float a = float(i) * 0.37f;
            SceneBody* body =
                Keep(Scene(Character(matVector3(10.0f * std::cos(a), float(i % 7) - 3.0f, 10.0f * std::sin(a)))));
            trackerBodies.push_back(body);
            trackers.push_back(new Morvane::SfxBoneTrackerProduct(Morvane::VfxPoint(lookAt), body, bone));
        }

        // The blurred body.
        runner = new gfxBody;
        // Twenty unit boxes in a row along x, each a piece of its own, so that a copy has many
        // pieces to go through.
        for (int p = 0; p < kPieces; ++p) {
            auto* piece = new gfxGeometryPiece;
            gfxShapeBoxBuilder box;
            box.SetAndBuild(matVector3(float(p), 0, 0), matVector3(1, 1, 1), 1.0f);
            piece->SetFromShapeBuilder(box);
            runner->AddPiece(piece);
        }
        blurred = Keep(Scene(runner));
        world.AddBody(blurred);
    }

    SceneBody* Keep(SceneBody* body)
    {
        bodies.push_back(body);
        return body;
    }
    // The event fired once on the body; its products go to `products`.
    void Fire(Morvane::SfxEvent* event, SceneBody* body)
    {
        // The target is set before Start, and the products are read after OnMarker(0), which sets
        // off events of marker 0. The `products` lists hold plain pointers, so the package handle
        // is kept in `packages` to keep the products alive.
        utlRefHandle<SfxPackage> package(new SfxPackage);
        package->LoadEvents(&world, {event});
        package->SetPrimaryTarget(body, 0, nullptr);
        package->Start(false);
        package->OnMarker(0);
        for (SfxProduct* product : package->GetProducts())
            products[event->GetTag()].push_back(product);
        packages.push_back(package);
    }
    // An unknown tag gives an empty list, not a failure; the benchmarks find that out by comparing
    // its size with the expected count.
    std::vector<SfxProduct*>& Products(uint32_t tag) { return products[tag]; }

    Morvane::WorldSceneManager world;
    Morvane::SfxManager* sfx = nullptr;
    Morvane::AudioManager* audio = nullptr;
    int32_t vfx1 = 0;
    // Serves both as the template for the light events and as the source of values for the plain
    // loop, so it must not change after the constructor.
    Morvane::SfxLightEvent light;
    Morvane::SfxBoneTrackerEvent bone;
    const matVector3 lookAt{0.0f, 2.0f, 0.0f};
    std::vector<utlRefHandle<SfxPackage>> packages;
    std::map<uint32_t, std::vector<SfxProduct*>> products;
    std::vector<SceneBody*> bodies;
    std::vector<SceneBody*> trackerBodies;
    std::vector<Morvane::SfxBoneTrackerProduct*> trackers;
    std::vector<Morvane::Light*> plainLights;
    gfxBody* runner = nullptr;
    SceneBody* blurred = nullptr;
};

World& TheWorld()
{
    // Built by the first benchmark that asks, before its timed loop, and not deleted, so that no
    // destructor runs over it at exit.
    static World* world = new World;
    return *world;
}

// Every product of the kind updated for one frame.
void Frames(benchmark::State& state, const std::vector<SfxProduct*>& products)
{
    // This clock begins at 0 in each run while the products carry on from the run before, so their
    // progress rests on delta_ms.
    Morvane::SfxTime time;
    for (auto _ : state) {
        time.time_ms += kFrameMs;
        time.delta_ms = kFrameMs;
        for (SfxProduct* product : products)
            product->Update(time);
    }
    // A product that ended would have timed nothing after it.
    for (SfxProduct* product : products)
        if (!product->IsAlive())
            state.SkipWithError("a product ended");
    state.SetItemsProcessed(state.iterations() * int64_t(products.size()));
}

void BM_LightProducts(benchmark::State& state)
{
    World& w = TheWorld();
    // No return is needed: once an error is set, the timed loop in Frames() runs no iteration.
    if (w.Products(Morvane::SfxLightEvent::kTag).size() != size_t(kLights))
        state.SkipWithError("the light products were not made");
    Frames(state, w.Products(Morvane::SfxLightEvent::kTag));
}
BENCHMARK(BM_LightProducts);

void BM_LightTypedSetters(benchmark::State& state)
{
    World& w = TheWorld();
    const Morvane::SfxLightEvent& e = w.light;
    using E = Morvane::SfxLightEvent;
    // One clock in milliseconds for each track of each light, all starting at 0, as each track can
    // have its own length.
    std::vector<std::array<uint32_t, E::kTrackCount>> clocks(w.plainLights.size());
    for (auto _ : state) {
        for (size_t l = 0; l < w.plainLights.size(); ++l) {
            std::array<uint32_t, E::kTrackCount>& clock = clocks[l];
            float v[E::kTrackCount];
            for (size_t i = 0; i < E::kTrackCount; ++i) {
                clock[i] += kFrameMs;
                const float length = e.tracks[i].keys.GetLength();
                // A track of 1 second wraps by 1000 ms. The clock reaches 1008 after 63 frames,
                // which is past the end, and goes back to 8, so the overshoot is kept. A track
                // shorter than 1 ms gives 0 and is not wrapped, and the min keeps the unsigned
                // clock from going below 0.
                const uint32_t wrap = uint32_t(length * 1000.0f);
                if (e.tracks[i].loop && wrap > 0 && length < float(clock[i]) * 0.001f)
                    clock[i] -= std::min(wrap, clock[i]);
                v[i] = e.Evaluate(i, clock[i]);
            }
            Morvane::Light* light = w.plainLights[l];
            // A range under the threshold switches the light off and skips its setters for this
            // frame. The clocks have already moved, so the light comes back at the right place in
            // its tracks.
            if (v[E::Range] < E::kOffRange) {
                light->SetEnabled(false);
                continue;
            }
            light->SetEnabled(true);
            auto* spot = static_cast<Morvane::LightImplSpot*>(light->GetImpl());
            spot->SetColor(matColor(v[E::Red], v[E::Green], v[E::Blue], v[E::Alpha]));
            spot->SetRange(v[E::Range]);
            spot->SetFalloffPercent(v[E::Falloff]);
            spot->SetIntensity(v[E::Intensity]);
            spot->SetPenumbraAngle(v[E::Penumbra]);
            spot->SetConeAngle(v[E::Cone]);
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(w.plainLights.size()));
}
BENCHMARK(BM_LightTypedSetters);

void BM_AudioProducts(benchmark::State& state)
{
    World& w = TheWorld();
    if (w.Products(Morvane::SfxAudioEvent::kTag).size() != size_t(kSounds))
        state.SkipWithError("the audio products were not made");
    Frames(state, w.Products(Morvane::SfxAudioEvent::kTag));
}
BENCHMARK(BM_AudioProducts);

void BM_AudioPlacedOnce(benchmark::State& state)
{
    World& w = TheWorld();
    // A point already bound to its body and hard point, next to the sound it moves.
    struct Placed {
        Morvane::VfxPoint point;
        Morvane::AudioBase* sound;
    };
    std::vector<Placed> placed;
    // Takes the sounds of the products themselves, so both sides place the same objects. The cast
    // holds because the list is filed under the audio event's tag.
    for (SfxProduct* product : w.Products(Morvane::SfxAudioEvent::kTag)) {
        auto* sounding = static_cast<Morvane::SfxAudioProduct*>(product);
        Placed p{Morvane::VfxPoint(), sounding->GetAudio()};
        // The look-up by connection point happens here, outside the timed loop; that is the cost
        // the products pay and this side does not.
        p.point.SetBody(sounding->GetBody(), w.vfx1);
        placed.push_back(p);
    }
    for (auto _ : state)
        for (Placed& p : placed) {
            const matVector3 at = p.point.UpdatePosition();
            p.sound->SetPosition(at.x, at.y, at.z);
            benchmark::DoNotOptimize(p.sound->IsDone());
        }
    state.SetItemsProcessed(state.iterations() * int64_t(placed.size()));
}
BENCHMARK(BM_AudioPlacedOnce);

void BM_BoneTrackers(benchmark::State& state)
{
    World& w = TheWorld();
    Morvane::SfxTime time;
    for (auto _ : state) {
        time.time_ms += kFrameMs;
        time.delta_ms = kFrameMs;
        for (Morvane::SfxBoneTrackerProduct* tracker : w.trackers)
            tracker->Update(time);
    }
    // A tracker whose bone was not found, or whose yaw stayed under a millionth of a radian, did
    // no turning and would make the time meaningless.
    for (Morvane::SfxBoneTrackerProduct* tracker : w.trackers)
        if (!tracker->HasBone() || std::fabs(tracker->GetYaw()) < 1e-6f)
            state.SkipWithError("a tracker moved nothing");
    state.SetItemsProcessed(state.iterations() * kTrackers);
}
BENCHMARK(BM_BoneTrackers);

void BM_PlainBoneAngles(benchmark::State& state)
{
    World& w = TheWorld();
    // What one tracker needs and no more: where the head is, its default pose, the resulting
    // rotation, and the angles reached so far, which carry over from frame to frame.
    struct Bone {
        matVector3 head;
        matQuaternion pose = matQuaternion::Identity;
        matQuaternion local = matQuaternion::Identity;
        float yaw = 0.0f, pitch = 0.0f;
    };
    std::vector<Bone> bones;
    for (SceneBody* body : w.trackerBodies) {
        Bone b;
        b.head = body->GetGfxBody()->GetTransform().GetPosition() + matVector3(0.0f, 1.0f, 0.0f);
        bones.push_back(b);
    }
    // Degrees a second turned into radians a millisecond: 360 a second is about 0.00628, or 0.1005
    // radians (5.76 degrees) in a 16 ms frame.
    const float rate = 360.0f * 0.000017453292f;
    const float limit = 180.0f * kDeg;
    const float dt = float(kFrameMs);
    for (auto _ : state) {
        for (Bone& b : bones) {
            const matVector3 v = w.lookAt - b.head;
            const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            // A head on the target has no direction to turn to and keeps its last rotation.
            // Written as a negation, the test also skips a NaN length.
            if (!(length >= 1e-6f))
                continue;
            // Yaw is measured from +z toward +x, and pitch is negative when looking up. Body 0 has
            // its head at (10, -2, 0), so v is (-10, 4, 0): yaw -90 degrees, pitch about -21.8.
            // The clamp keeps rounding from taking asin outside its domain.
            float yaw = std::atan2(v.x, v.z);
            float pitch = -std::asin(std::clamp(v.y / length, -1.0f, 1.0f));
            // A target at or beyond the limit in either angle sends both back to 0, instead of
            // holding the head at the limit.
            if (std::fabs(yaw) >= limit || std::fabs(pitch) >= limit) {
                yaw = pitch = 0.0f;
            } else {
                yaw = std::clamp(yaw, -limit, limit);
                pitch = std::clamp(pitch, -limit, limit);
            }
            // Moves toward the wanted angle by at most rate * dt. From 0 to -90 degrees takes 16
            // frames: 15 full steps of 5.76 and a last one of 3.6, which lands on the angle
            // without passing it.
            b.yaw += std::clamp((yaw - b.yaw) / dt, -rate, rate) * dt;
            b.pitch += std::clamp((pitch - b.pitch) / dt, -rate, rate) * dt;
            D3DXQUATERNION turn;
            D3DXQuaternionRotationYawPitchRoll(&turn, b.yaw, b.pitch, 0.0f);
            // The result is stored in the bone, so that DoNotOptimize on the array keeps the whole
            // calculation.
            b.local = matQuaternion::Multiply(b.pose, matQuaternion(turn.x, turn.y, turn.z, turn.w));
        }
        benchmark::DoNotOptimize(bones.data());
    }
    state.SetItemsProcessed(state.iterations() * kTrackers);
}
BENCHMARK(BM_PlainBoneAngles);

void BM_MotionBlurCopy(benchmark::State& state)
{
    World& w = TheWorld();
    Morvane::SfxMotionBlurEvent event;
    // Over twelve days in milliseconds, so that spawning does not end within a run.
    event.spawnDuration = 1 << 30;
    event.spawnInterval = 0;
    // Each copy lives for the frame it is made in: one made, one faded and
    // slid, one removed a frame.
    event.imageLife = kFrameMs;
    Morvane::SfxMotionBlurProduct product(&w.world, w.blurred, w.runner, event);
    Morvane::SfxTime time;
    for (auto _ : state) {
        time.time_ms += kFrameMs;
        time.delta_ms = kFrameMs;
        product.Update(time);
    }
    // In the steady state each update leaves just the newest copy. Any other count means that a
    // frame's work was not one copy made and one removed.
    if (product.GetImages().size() != 1)
        state.SkipWithError("not one copy a frame");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MotionBlurCopy);

void BM_BareBodyCopy(benchmark::State& state)
{
    World& w = TheWorld();
    for (auto _ : state) {
        // Copies the same 20-piece body as the blur product, with no scene body and no world.
        // Making and deleting are both timed, since a blur frame pays for both.
        auto* copy = new gfxBody(*w.runner);
        benchmark::DoNotOptimize(copy);
        delete copy;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareBodyCopy);

}  // namespace
