// The lights file against the plain way, in one run: a level of 1,000
// point lights with two modifier tracks each (an intensity and a colour
// modifier, four keys a track) saved as "lights.xml" through the property
// sets and the XML writer, against writing the same values (every stored
// property of the light, each modifier's settings and keys) from the typed
// getters as one line of plain text each; and the file loaded into a fresh
// light master and modifier manager, against reading that text back with
// strtod and making the same lights, modifiers and tracks through the typed
// setters and AddLightModifier. The ratios are the price of the document
// and the reflection.
#include "../lumarc/bench_quiet.h"

#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/lightsfile.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "ostrel2/properties/proClass.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Whole counts against this number too, so changing it resizes the level and the check together.
constexpr int kLights = 1000;
constexpr uint32_t kPointTag = Morvane::LightKindTag('L', 'I', 'P', 'T');

// /dev/shm is kept in memory on Linux, so disk speed weighs less in the timings; /tmp is the
// fallback when it can't be written. The process id keeps two runs at once from sharing files, and
// the extension separates the XML from the text of one run.
std::string ScratchPath(const char* extension)
{
    const char* folder = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    return std::string(folder) + "/mv_bench_lights_" + std::to_string(::getpid()) + extension;
}

// The engine's light kinds, a light master and a modifier manager.
class Level {
public:
    // The order matters: the light kinds and the creation policy are in place before the manager
    // is created. static_cast checks nothing at run time, so the cast relies on the policy set
    // just above making a Morvane::LightMaster.
    Level()
    {
        m_kinds.RegisterEngineKinds(true, true);
        m_managers.SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance());
        master = static_cast<Morvane::LightMaster*>(m_managers.CreateLightManager());
        modifiers = std::make_unique<Morvane::LightModifierManager>();
    }
    // Clear runs while the master still exists, then the master goes back to the factory that made
    // it. The factories are members, so they outlive this body.
    ~Level()
    {
        Clear();
        m_managers.DestroyLightManager(master);
    }
    // The old modifier manager is destroyed by the assignment, before the lights its track lists
    // belong to. The manager's address changes here, so a pointer or context taken earlier must
    // not be used afterwards.
    void Clear()
    {
        modifiers = std::make_unique<Morvane::LightModifierManager>();
        if (master)
            master->DestroyAllLights();
    }
    // Holds whichever modifier manager is current at the call. Since Clear replaces it, the
    // benchmarks ask for a new context at each save or load.
    Morvane::LightsFileContext Context() const
    {
        Morvane::LightsFileContext context;
        context.lightMaster = master;
        context.modifierManager = modifiers.get();
        return context;
    }
    // Lights of the master with the number of modifiers each list holds.
    size_t CountLights(size_t& entries) const
    {
        // A local struct can't reach the Level's members by itself, so it carries its own
        // modifiers pointer, set before the enumeration. A light with no track list still counts
        // as a light and adds nothing to entries.
        struct Each : Morvane::LightMaster::Callback {
            bool operator()(Morvane::LightMaster*, Morvane::Light* light) override
            {
                ++lights;
                if (Morvane::LightModifierTrackList* list = modifiers->FindTrackList(light))
                    entries += list->GetEntryCount();
                return true;
            }
            Morvane::LightModifierManager* modifiers = nullptr;
            size_t lights = 0, entries = 0;
        } each;
        each.modifiers = modifiers.get();
        master->EnumerateLights(&each);
        // The caller's value is overwritten, not added to.
        entries = each.entries;
        return each.lights;
    }

    Morvane::LightMaster* master = nullptr;
    std::unique_ptr<Morvane::LightModifierManager> modifiers;

private:
    gfxLightImplFactory m_kinds;
    gfxLightManagerFactory m_managers;
};

Morvane::ModifierTrack* Keys(int light, int which)
{
    auto* track = new Morvane::ModifierTrack;
    const float shift = float((light * 7 + which * 3) % 10) * 0.03f;
    track->AddKey(0.0f, 0.0f);
    track->AddKey(0.5f + shift, 1.0f);
    track->AddKey(1.2f + shift, 0.3f);
    track->AddKey(2.0f, 1.0f);
    return track;
}

// A level of lanterns along a street, each flickering and shifting hue.
void Build(Level& level)
{
    // If a light can't be made, the loop stops and leaves a partial level; there is no return
    // value, so callers find out through Whole.
    for (int i = 0; i < kLights; ++i) {
        Morvane::Light* light = level.master->CreateLight(kPointTag);
        if (!light)
            return;
        light->SetID(1000 + i);
        auto* impl = static_cast<Morvane::LightImplPoint*>(light->GetImpl());
        // The name must hold no space or newline, because the plain text separates its fields by
        // them and Tokens::Word would cut the name short.
        impl->SetName("Lantern" + std::to_string(i));
        {
            // The world position is set while this lock is held; the inner block releases it
            // before the remaining setters run.
            Morvane::LightImpl::WorldStateLock lock(*impl);
            // Forty lights to a row: light 85 has column 5 and row 2, so it stands at x 32.5 and z
            // 18.
            impl->SetWorldPosition(matVector3(float(i % 40) * 6.5f, 3.25f, float(i / 40) * 9.0f));
        }
        impl->SetRange(6.0f + float(i % 5));
        impl->SetColor(matColor(1.0f, 0.7f + float(i % 3) * 0.1f, 0.35f, 1.0f));
        impl->SetFalloffPercent(0.5f);
        auto* flicker = new Morvane::IntensityModifier;
        flicker->m_intensity1 = 0.6f;
        flicker->m_intensity2 = 1.2f;
        flicker->SetEnabled(true);
        // The second argument of Keys is 0 here and 1 for the hue, so the two tracks of a light
        // never share a shift: light 0 gets 0 and 0.09.
        level.modifiers->AddLightModifier(flicker, light, Keys(i, 0));
        auto* hue = new Morvane::ColorModifier;
        hue->m_color1 = matColor(1.0f, 0.6f, 0.3f, 1.0f);
        hue->m_color2 = matColor(1.0f, 0.8f, 0.5f, 1.0f);
        hue->SetEnabled(true);
        level.modifiers->AddLightModifier(hue, light, Keys(i, 1));
    }
}

// ---- the plain way: one line a light, one a track

void PutTrack(std::FILE* out, const Morvane::ModifierTrack* track)
{
    // The key count comes first because PlainLoad needs it to know how many time and weight pairs
    // to read. Nine significant digits are enough for a float to come back exactly.
    std::fprintf(out, " %zu", track->GetKeys().size());
    for (const Morvane::ModifierTrack::Key& k : track->GetKeys())
        std::fprintf(out, " %.9g %.9g", double(k.time), double(k.weight));
    std::fputc('\n', out);
}

bool PlainSave(Level& level, const std::string& path)
{
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (!out)
        return false;
    struct Each : Morvane::LightMaster::Callback {
        bool operator()(Morvane::LightMaster*, Morvane::Light* light) override
        {
            // The unchecked cast holds because Build and PlainLoad make their lights with
            // kPointTag.
            auto* p = static_cast<Morvane::LightImplPoint*>(light->GetImpl());
            const matVector3 at = p->GetWorldPosition(), offset = p->GetLocalPosition();
            const matColor& c = p->GetColor();
            const matQuaternion q = p->GetLocalQuaternion();
            // The order of these fields is the whole format, as nothing in the text names them. A
            // field added, dropped or moved here needs the same change in PlainLoad, or each later
            // value lands in the wrong setter.
            std::fprintf(out,
                         "L %lld %s %d %.9g %d %d %d %.9g %.9g %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g "
                         "%.9g %.9g %.9g %.9g %.9g %.9g %.9g\n",
                         (long long)light->GetID(), p->GetName().c_str(), p->GetRenderMode(),
                         double(p->GetPriority()), int(p->GetEnabled()), int(p->GetCastsShadows()),
                         p->GetShadowQuality(), double(p->GetShadowOpacity()), double(p->GetShadowSoftness()),
                         int(p->GetIsStatic()), double(at.x), double(at.y), double(at.z), double(offset.x),
                         double(offset.y), double(offset.z), double(c.r), double(c.g), double(c.b), double(c.a),
                         double(p->GetRange()), double(p->GetFalloffPercent()), double(p->GetIntensity()),
                         double(q.x), double(q.y), double(q.z), double(q.w));
            // Track lines carry no light id. They are written straight after their light's line,
            // and PlainLoad gives them to the light it read last.
            if (Morvane::LightModifierTrackList* list = modifiers->FindTrackList(light)) {
                Morvane::CollectModifierTracks pairs;
                list->ForEach(&pairs);
                for (const auto& [track, modifier] : pairs.GetPairs()) {
                    // The letter tells the loader which modifier to make. A modifier of another
                    // type is passed over before PutTrack, so no keys are left in the text without
                    // a modifier in front of them.
                    if (auto* i = dynamic_cast<Morvane::IntensityModifier*>(modifier))
                        std::fprintf(out, "I %d %.9g %.9g", int(i->IsEnabled()), double(i->m_intensity1),
                                     double(i->m_intensity2));
                    else if (auto* k = dynamic_cast<Morvane::ColorModifier*>(modifier))
                        std::fprintf(out, "C %d %.9g %.9g %.9g %.9g %.9g %.9g %.9g %.9g", int(k->IsEnabled()),
                                     double(k->m_color1.r), double(k->m_color1.g), double(k->m_color1.b),
                                     double(k->m_color1.a), double(k->m_color2.r), double(k->m_color2.g),
                                     double(k->m_color2.b), double(k->m_color2.a));
                    else
                        continue;
                    PutTrack(out, track);
                }
            }
            return true;
        }
        std::FILE* out = nullptr;
        Morvane::LightModifierManager* modifiers = nullptr;
    } each;
    each.out = out;
    each.modifiers = level.modifiers.get();
    level.master->EnumerateLights(&each);
    // fclose writes out what is still buffered, so a failure at that last step also makes the save
    // fail.
    return std::fclose(out) == 0;
}

// A cursor over text it does not own: the string must outlive the object and stay unchanged. Reads
// must follow the order of the writes, as nothing checks that a field is the one expected.
class Tokens {
public:
    explicit Tokens(const std::string& text) : m_at(text.c_str()) {}
    // Returns the letter that opens a line, skipping the newline left by the line before. At the
    // end of the text it gives 0 without moving, which ends PlainLoad's loop.
    char Kind()
    {
        while (*m_at == ' ' || *m_at == '\n')
            ++m_at;
        return *m_at ? *m_at++ : 0;
    }
    // strtod skips leading blanks itself. Where no number follows, it gives 0 and the cursor stays
    // put.
    float Float()
    {
        char* end = nullptr;
        const double v = std::strtod(m_at, &end);
        m_at = end;
        return float(v);
    }
    long long Int()
    {
        char* end = nullptr;
        const long long v = std::strtoll(m_at, &end, 10);
        m_at = end;
        return v;
    }
    // Stops at a newline as well as a space, so an empty last field can't swallow the start of the
    // next line.
    std::string Word()
    {
        while (*m_at == ' ')
            ++m_at;
        const char* from = m_at;
        while (*m_at && *m_at != ' ' && *m_at != '\n')
            ++m_at;
        return std::string(from, m_at);
    }

private:
    const char* m_at;
};

void PlainLoad(Level& level, const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The whole file is read before parsing. A file that can't be opened gives an empty text, thus
    // no lights, and the caller's Whole then fails.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Tokens t(text);
    // Kept across turns of the loop, since the modifier lines that follow belong to this light.
    Morvane::Light* light = nullptr;
    for (char kind = t.Kind(); kind; kind = t.Kind()) {
        if (kind == 'L') {
            light = level.master->CreateLight(kPointTag);
            if (!light)
                return;
            light->SetID(t.Int());
            auto* p = static_cast<Morvane::LightImplPoint*>(light->GetImpl());
            p->SetName(t.Word());
            p->SetRenderMode(int(t.Int()));
            p->SetPriority(t.Float());
            p->SetEnabled(t.Int() != 0);
            p->SetCastsShadows(t.Int() != 0);
            p->SetShadowQuality(int(t.Int()));
            p->SetShadowOpacity(t.Float());
            p->SetShadowSoftness(t.Float());
            p->SetIsStatic(t.Int() != 0);
            {
                Morvane::LightImpl::WorldStateLock lock(*p);
                // Each value is read into a variable of its own because declarators are evaluated
                // left to right, while the order of function arguments is unspecified. Reading
                // inside the matVector3 call could swap the coordinates.
                const float x = t.Float(), y = t.Float(), z = t.Float();
                p->SetWorldPosition(matVector3(x, y, z));
                const float ox = t.Float(), oy = t.Float(), oz = t.Float();
                p->SetLocalPosition(matVector3(ox, oy, oz));
            }
            const float r = t.Float(), g = t.Float(), b = t.Float(), a = t.Float();
            p->SetColor(matColor(r, g, b, a));
            p->SetRange(t.Float());
            p->SetFalloffPercent(t.Float());
            p->SetIntensity(t.Float());
            const float qx = t.Float(), qy = t.Float(), qz = t.Float(), qw = t.Float();
            p->SetLocalOrientation(matQuaternion(qx, qy, qz, qw));
            // A light's line has no keys, so it must skip the track reading below.
            continue;
        }
        Morvane::Modifier* modifier = nullptr;
        if (kind == 'I') {
            auto* i = new Morvane::IntensityModifier;
            i->SetEnabled(t.Int() != 0);
            i->m_intensity1 = t.Float();
            i->m_intensity2 = t.Float();
            modifier = i;
        } else if (kind == 'C') {
            auto* c = new Morvane::ColorModifier;
            c->SetEnabled(t.Int() != 0);
            const float r1 = t.Float(), g1 = t.Float(), b1 = t.Float(), a1 = t.Float();
            const float r2 = t.Float(), g2 = t.Float(), b2 = t.Float(), a2 = t.Float();
            c->m_color1 = matColor(r1, g1, b1, a1);
            c->m_color2 = matColor(r2, g2, b2, a2);
            modifier = c;
        } else {
            // An unknown letter ends the load, as the length of its line is unknown; the lights
            // read so far stay in the level.
            return;
        }
        auto* track = new Morvane::ModifierTrack;
        // Light 0's flicker line reads "I 1 0.600000024 1.20000005 4 0 0 0.5 1 ...": after the
        // modifier's settings, 4 is the count and the pairs follow. A count of zero gives a track
        // without keys.
        for (long long n = t.Int(); n > 0; --n) {
            const float time = t.Float(), weight = t.Float();
            track->AddKey(time, weight);
        }
        level.modifiers->AddLightModifier(modifier, light, track);
    }
}

// Checks counts only, 1,000 lights and 2,000 tracks; the values themselves are not compared.
bool Whole(const Level& level)
{
    size_t entries = 0;
    return level.CountLights(entries) == size_t(kLights) && entries == size_t(2 * kLights);
}

void LightsFileSaveRatio(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    proClassRegistry::Initialize();
    Level level;
    Build(level);
    if (!Whole(level)) {
        state.SkipWithError("the level was not built");
        return;
    }
    const std::string xml = ScratchPath(".xml"), text = ScratchPath(".txt");
    double file = 0, plain = 0;
    for (auto _ : state) {
        // Both ways are timed side by side in each iteration, so they meet the same conditions.
        // The benchmark's own time covers the two together; the counters tell them apart.
        const auto t0 = Clock::now();
        const bool saved = Morvane::SaveLightsFile(level.Context(), xml);
        const auto t1 = Clock::now();
        const bool written = PlainSave(level, text);
        const auto t2 = Clock::now();
        // Checked before the times are added, so a failed save never enters the totals, and break
        // still reaches the removal of the files.
        if (!saved || !written) {
            state.SkipWithError("a file was not written");
            break;
        }
        file += Seconds(t0, t1);
        plain += Seconds(t1, t2);
    }
    std::remove(xml.c_str());
    std::remove(text.c_str());
    // Total seconds turned into milliseconds per iteration: 0.05 s over 10 iterations gives 5.
    state.counters["lights_file_ms"] = 1e3 * file / double(state.iterations());
    state.counters["plain_ms"] = 1e3 * plain / double(state.iterations());
    state.counters["ratio"] = file / plain;
}
BENCHMARK(LightsFileSaveRatio)->Unit(benchmark::kMillisecond);

void LightsFileLoadRatio(benchmark::State& state)
{
    mvbench::QuietReports quiet;
    proClassRegistry::Initialize();
    const std::string xml = ScratchPath(".xml"), text = ScratchPath(".txt");
    {
        // The block destroys the source level before any load is timed, leaving only its two
        // files.
        Level source;
        Build(source);
        if (!Whole(source) || !Morvane::SaveLightsFile(source.Context(), xml) || !PlainSave(source, text)) {
            state.SkipWithError("the level's files were not written");
            return;
        }
    }
    Level level;
    double file = 0, plain = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool loaded = Morvane::LoadLightsFile(xml, level.Context());
        const auto t1 = Clock::now();
        // The check and the Clear fall between t1 and t2, outside both timed spans. Clear must
        // come before PlainLoad, or its lights would join those already loaded and the counts
        // would double.
        const bool whole = loaded && Whole(level);
        level.Clear();
        const auto t2 = Clock::now();
        PlainLoad(level, text);
        const auto t3 = Clock::now();
        const bool plainWhole = Whole(level);
        // Emptied before the result is judged, so the next iteration's LoadLightsFile starts from
        // an empty level.
        level.Clear();
        if (!whole || !plainWhole) {
            state.SkipWithError("a load did not give every light and track");
            break;
        }
        file += Seconds(t0, t1);
        plain += Seconds(t2, t3);
    }
    std::remove(xml.c_str());
    std::remove(text.c_str());
    state.counters["lights_file_ms"] = 1e3 * file / double(state.iterations());
    state.counters["plain_ms"] = 1e3 * plain / double(state.iterations());
    state.counters["ratio"] = file / plain;
}
BENCHMARK(LightsFileLoadRatio)->Unit(benchmark::kMillisecond);

} // namespace
