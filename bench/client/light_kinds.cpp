// The five light kinds against the plain way of doing the same work, in one
// run, on the software device with the kinds' own effect files:
// - a deferred-lighting submission of 1,000 lights of every kind whose
//   parameters are unchanged (dirty flags clear) against the same
//   submission writing every parameter each time (the flags are set again
//   outside the timed part, so both sides time only the submission);
// - 1,000 spot lights' bounds updates, as a range change runs them (the
//   shadow record's update included), against computing the same sphere
//   through the apex and the rim directly.
#include "../lumarc/effects_bench_device.h"
#include "../../tests/support/engine_effect_files.h"
#include "../../tests/support/phase_recorder.h"
#include "../lumarc/bench_quiet.h"

#include "client/mv/graphics/deferredlightingphase.h"
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lighthelper.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightimplplane.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplspot.h"
#include "client/mv/graphics/lightkindsupport.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each loop below times two sides in one iteration, so the spans are summed by hand with this and
// reported as counters; the framework's own time covers both sides and the work between them.
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Lights of each kind in the submission pass, so its five kinds make 5,000 lights; the bounds pass
// uses the same number of spots.
constexpr int kPerKind = 1000;

constexpr uint32_t kLIDL = Morvane::LightKindTag('L', 'I', 'D', 'L');
constexpr uint32_t kLIPL = Morvane::LightKindTag('L', 'I', 'P', 'L');
constexpr uint32_t kLIPT = Morvane::LightKindTag('L', 'I', 'P', 'T');
constexpr uint32_t kLISP = Morvane::LightKindTag('L', 'I', 'S', 'P');
constexpr uint32_t kLIHS = Morvane::LightKindTag('L', 'I', 'H', 'S');

// The software device, the engine light kinds, the volume shapes, the
// deferred-lighting phase and the five light effects served compiled.
class LightWorld {
public:
    // Failures are gathered in the failed string instead of stopping the constructor, so the
    // destructor can still run over a complete world; Ready turns the string into a skipped
    // benchmark.
    LightWorld()
    {
        // The effect files are read from the checkout's data/effects.
        setenv("MV_TEST_DATA", MV_SOURCE_ROOT "/tests/data", 1);
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        dev = mvbench::CreateSceneDevice(d3d, 16, 16, 1);
        thrEnableThreading();
        effDeviceServices::Get().device = dev;
        // The extra reference goes with the pointer just stored in the services. The destructor
        // releases its own reference after it has reset the services.
        dev->AddRef();
        // The empty maker is in place just while the gfxDevice is constructed and is cleared right
        // after, so it does not stay behind for a later device.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        declarations.RegisterBuiltIns();
        assets = std::make_unique<assManager>();
        resolver = new mvbench::CompiledResolver;
        // An unreadable file does not end the loop, so the error text names every effect that is
        // lacking and not just the first.
        for (const char* name : {"MVDirLight.fx", "MVPlaneLight.fx", "MVPointLight.fx", "MVSpotLight.fx", "MVHemiLight.fx"}) {
            std::string text;
            if (!efftest::ReadEffectFile(name, text))
                failed += std::string("unreadable ") + name + " ";
            resolver->Add(name, efftest::InlinedEffect(text));
        }
        assets->AddResolver(resolver);
        factory = std::make_unique<effEffectFactory>();
        factory->SetShaderProfile(SP_2);
        textures = std::make_unique<effTextureFactory>();
        phases = std::make_unique<gfxPhaseManager>();
        phases->AddMapper(new mvtest::RecordingMapper);
        if (Morvane::DeferredLightingPhase::RegisterPhaseMapper() < 0)
            failed += "no deferred-lighting phase ";
        gfxLightImplFactory* kinds = gfx->GetLightImplFactory();
        kinds->RegisterEngineKinds(true, true);
        // The volume shape is looked up by tag: LIHS and LIDL share the global volume, while LIPT
        // gets the sphere, LISP the cone and LIPL the box. A new kind needs its own entry here
        // before its lights can queue a volume.
        Morvane::LightVolume::RegisterGeometryCallback(&Morvane::GetGlobalVolume(), kLIHS);
        Morvane::LightVolume::RegisterGeometryCallback(&Morvane::GetGlobalVolume(), kLIDL);
        Morvane::LightVolume::RegisterGeometryCallback(&Morvane::GetSphereVolume(), kLIPT);
        Morvane::LightVolume::RegisterGeometryCallback(&Morvane::GetConeVolume(), kLISP);
        Morvane::LightVolume::RegisterGeometryCallback(&Morvane::GetBoxVolume(), kLIPL);
    }
    ~LightWorld()
    {
        // The lights go first because their implementations hold effects, which need the
        // factories, the assets and the device. The rest follows roughly in reverse order of
        // creation, and the resolver is deleted after the asset manager that was given its
        // pointer.
        lights.clear();
        phases.reset();
        textures.reset();
        factory.reset();
        assets.reset();
        delete resolver;
        effDeviceEffect::ResetActiveSlots();
        // The declarations are a plain member and outlive this destructor's body, so they are
        // released by hand here while the device still exists.
        declarations.ReleaseAll();
        delete gfx;
        effDeviceServices::Get() = effDeviceServices();
        dev->Release();
        d3d->Release();
    }
    LightWorld(const LightWorld&) = delete;
    LightWorld& operator=(const LightWorld&) = delete;

    // False, with the benchmark skipped, when the set-up failed.
    bool Ready(benchmark::State& state)
    {
        // Skipping marks the run but does not leave the benchmark function, so a caller must
        // return when this gives false.
        if (!failed.empty())
            state.SkipWithError(failed.c_str());
        return failed.empty();
    }
    // A light owning a new implementation of the kind.
    template <class Kind>
    Kind* Make()
    {
        // The world keeps the light and the caller gets a borrowed pointer to the implementation.
        // The new light is then lights.back(), which callers read before they make another one.
        // Growing the vector moves the owning pointers but not the lights themselves.
        lights.push_back(std::make_unique<Morvane::Light>());
        auto* impl = new Kind;
        lights.back()->SetImpl(impl);
        return impl;
    }

    std::string failed;
    std::vector<std::unique_ptr<Morvane::Light>> lights;
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* dev = nullptr;
    gfxDevice* gfx = nullptr;
    effVertexDeclFactory declarations;
    std::unique_ptr<assManager> assets;
    mvbench::CompiledResolver* resolver = nullptr;
    std::unique_ptr<effEffectFactory> factory;
    std::unique_ptr<effTextureFactory> textures;
    std::unique_ptr<gfxPhaseManager> phases;
};

// One light of the test: how it is submitted, how its parameters are marked
// changed without changing them, and whether they are marked.
struct KindLight {
    // Borrowed from the world's list, as are the implementation pointers captured in the two
    // functions, so a KindLight must not outlive the world.
    Morvane::Light* owner;
    std::function<void(int)> touch;
    std::function<bool()> dirty;
    bool loaded; // its effect loaded, so the writes are not skipped
};

// Each iteration submits all lights with clean flags, marks every light, then submits them again.
// The flags are checked between the passes, since a light in the wrong state would make the two
// sides measure the same work.
void UnchangedSubmissionRatio(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    LightWorld world;
    if (!world.Ready(state))
        return;
    {
        std::vector<KindLight> all;
        const matColor grey(0.5f, 0.5f, 0.5f, 1.0f), lighter(0.6f, 0.6f, 0.6f, 1.0f);
        for (int i = 0; i < kPerKind; ++i) {
            auto* d = world.Make<Morvane::LightImplDirectional>();
            // Writing the current value back is enough to set the flag for this kind, and the
            // picture stays the same. The plane, point and spot lights are marked the same way,
            // and allMarked proves it in each round.
            all.push_back({world.lights.back().get(), [d](int) { d->SetBackColor(d->GetBackColor()); },
                           [d] { return d->AreParametersDirty(); }, d->GetEffect().IsValid()});
            auto* p = world.Make<Morvane::LightImplPlane>();
            all.push_back({world.lights.back().get(), [p](int) { p->SetBackColor(p->GetBackColor()); },
                           [p] { return p->AreParametersDirty(); }, p->GetEffect().IsValid()});
            auto* t = world.Make<Morvane::LightImplPoint>();
            {
                // The lock must be held while the position is set, and the block ends it before
                // the light is used further. The positions form a grid of 40 by 25: light 999
                // stands at x 39, z 24.
                Morvane::LightImpl::WorldStateLock lock(*t);
                t->SetLocalPosition(matVector3(float(i % 40), 0.0f, float(i / 40)));
            }
            all.push_back({world.lights.back().get(), [t](int) { t->SetColor(t->GetColor()); },
                           [t] { return t->AreParametersDirty(); }, t->GetEffect().IsValid()});
            auto* s = world.Make<Morvane::LightImplSpot>();
            all.push_back({world.lights.back().get(), [s](int) { s->SetColor(s->GetColor()); },
                           [s] { return s->AreParametersDirty(); }, s->GetEffect().IsValid()});
            // The hemispheric light skips an unchanged colour, so it alternates.
            auto* h = world.Make<Morvane::LightImplHemispheric>();
            // Round 1 sets grey, round 2 the lighter colour, round 3 grey again, so each round
            // differs from the one before it.
            all.push_back({world.lights.back().get(),
                           [h, grey, lighter](int round) { h->SetColorTop(round % 2 ? grey : lighter); },
                           [h] { return h->AreParametersDirty(); }, h->GetEffect().IsValid()});
        }
        gfxView view;
        view.SetRenderMode(5);
        gfxDisplayList list(&view);
        // The first submission writes every light's parameters once.
        for (KindLight& k : all)
            k.owner->SubmitGeometry(list);
        // Emptied after every pass, so that the entry counts below belong to one pass and the list
        // does not grow from round to round.
        list.Reset();
        double clean = 0, written = 0;
        size_t cleanEntries = 0, writtenEntries = 0;
        bool stayedClean = true, allMarked = true, allLoaded = true;
        for (KindLight& k : all)
            allLoaded = allLoaded && k.loaded;
        int round = 0;
        for (auto _ : state) {
            ++round;
            const auto t0 = Clock::now();
            for (KindLight& k : all)
                k.owner->SubmitGeometry(list);
            const auto t1 = Clock::now();
            cleanEntries = list.GetEntries().size();
            list.Reset();
            for (KindLight& k : all) {
                // This must be read before touch sets the flag. It shows that the clean pass had
                // nothing to write, and so also that the submission before it had cleared the
                // flags.
                stayedClean = stayedClean && !k.dirty();
                k.touch(round);
                allMarked = allMarked && k.dirty();
            }
            // The clock starts again after the marking, which keeps the setters and the checks out
            // of both sums.
            const auto t2 = Clock::now();
            for (KindLight& k : all)
                k.owner->SubmitGeometry(list);
            const auto t3 = Clock::now();
            writtenEntries = list.GetEntries().size();
            list.Reset();
            clean += Seconds(t0, t1);
            written += Seconds(t2, t3);
        }
        // The check in the loop covers the writes of earlier rounds; this one covers the written
        // pass of the last round.
        for (KindLight& k : all)
            stayedClean = stayedClean && !k.dirty();
        // The checks run from cause to effect: an effect that did not load explains wrong flags or
        // absent entries, so it is reported first. The entry counts are those of the last round.
        if (!allLoaded)
            state.SkipWithError("a light's effect did not load");
        else if (!stayedClean || !allMarked)
            state.SkipWithError("a light's parameters were not in the state the pass needs");
        else if (cleanEntries != all.size() || writtenEntries != all.size())
            state.SkipWithError(("not every light queued its volume: " + std::to_string(cleanEntries) + " " +
                                 std::to_string(writtenEntries))
                                    .c_str());
        // Seconds summed over all rounds become microseconds for one pass over 5,000 lights. With
        // 2 ms clean and 8 ms written in total the ratio is 0.25; below 1 the unchanged submission
        // is the cheaper one.
        state.counters["unchanged_us"] = 1e6 * clean / double(state.iterations());
        state.counters["every_write_us"] = 1e6 * written / double(state.iterations());
        state.counters["ratio"] = clean / written;
    }
}
BENCHMARK(UnchangedSubmissionRatio)->Unit(benchmark::kMicrosecond);

// Both sides work on the same range, angles and turns, so their radii can be compared after the
// loop and a fast but wrong result does not pass.
void SpotBoundsRatio(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    LightWorld world;
    if (!world.Ready(state))
        return;
    {
        std::vector<Morvane::LightImplSpot*> spots;
        std::vector<matQuaternion> turns;
        for (int i = 0; i < kPerKind; ++i) {
            auto* s = world.Make<Morvane::LightImplSpot>();
            // Half the turn about the x axis in radians, as a quaternion needs it. Light 999 gets
            // 0.4995, a turn of about 57 degrees, so the axes differ from spot to spot.
            const float half = 0.0005f * float(i);
            const matQuaternion q(std::sin(half), 0.0f, 0.0f, std::cos(half));
            s->SetLocalOrientation(q);
            // The full angle runs from 30 to 149 degrees. It stays below 180, where the cosine of
            // the half angle would reach zero and the radius formula would divide by it.
            s->SetPenumbraAngle(30.0f + float(i % 120));
            spots.push_back(s);
            turns.push_back(q);
        }
        struct Sphere {
            matVector3 centre;
            float radius;
        };
        std::vector<Sphere> spheres(spots.size());
        double engine = 0, plain = 0;
        float range = 10.0f;
        for (auto _ : state) {
            // The range flips between 12 and 10, so from one round to the next every spot gets a
            // changed value and has bounds to update.
            range = range == 10.0f ? 12.0f : 10.0f;
            const auto t0 = Clock::now();
            for (Morvane::LightImplSpot* s : spots)
                s->SetRange(range);
            const auto t1 = Clock::now();
            for (size_t i = 0; i < spots.size(); ++i) {
                const float c = std::cos(spots[i]->GetPenumbraAngle() * 0.017453292f * 0.5f);
                // A sphere through the apex and the rim has its centre on the axis, one radius
                // from the apex. With range 12 and a 60 degree angle, c squared is 0.75 and the
                // radius 8; the rim lies 4 further along and 6.93 out, which is again 8 from the
                // centre.
                const float radius = range / (2.0f * c * c);
                const matQuaternion& q = turns[i];
                // The local z axis turned by the quaternion, written out. For a turn by t about x
                // it gives (0, -sin t, cos t).
                const matVector3 axis(2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x),
                                      1.0f - 2.0f * (q.x * q.x + q.y * q.y));
                spheres[i] = {axis * radius, radius};
            }
            const auto t2 = Clock::now();
            benchmark::DoNotOptimize(spheres.data());
            engine += Seconds(t0, t1);
            plain += Seconds(t1, t2);
        }
        // Both sides still hold the last round's range here. The tolerance is relative: a radius
        // of 8 may differ by 0.008.
        for (size_t i = 0; i < spots.size(); ++i)
            if (std::fabs(spots[i]->GetLocalBSphereRadius() - spheres[i].radius) > 1e-3f * spheres[i].radius) {
                state.SkipWithError("a spot's culling sphere differs from the one computed directly");
                break;
            }
        // For 1,000 spots the microseconds of a pass equal the nanoseconds of one spot. A ratio
        // above 1 means the engine's update costs more than the direct formula.
        state.counters["spots_us"] = 1e6 * engine / double(state.iterations());
        state.counters["plain_us"] = 1e6 * plain / double(state.iterations());
        state.counters["ratio"] = engine / plain;
    }
}
BENCHMARK(SpotBoundsRatio)->Unit(benchmark::kMicrosecond);

} // namespace
