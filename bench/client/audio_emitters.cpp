// Placed emitters and the audio scripts: the emitter manager's step over
// 1,000 looping emitters, half of them in range of a moving listener, against
// a plain loop of the same squared-distance tests; reading a 1,000-emitter
// file, and a 16,000-emitter one, against TinyXML parsing the same text
// alone (the two ratios match while reading stays linear in the count);
// filing, finding and destroying emitters by UID against a list and a hash
// map; a script "Play" through the method table against the same call made
// from C.
#include "client/mv/audio/audioemitter.h"
#include "client/mv/audio/audioemittermanager.h"
#include "client/mv/audio/audioemitterserialization.h"
#include "client/mv/audio/audiomanager.h"
#include "client/mv/audio/audioscript.h"
#include "compat/mss/mss.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/properties/proClass.h"

#include <Python.h>
#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kEmitters = 1000;

struct World {
    World()
    {
        proClassRegistry::Initialize();
        mvcompat::mss::UseLoopbackDevice(true);
        audio = std::make_unique<Morvane::AudioManager>();
        Morvane::AudioSettings settings;
        settings.redistPath = ".";
        audio->Initialize(settings);
        AudioCategory flat;
        flat.id = 1;
        audio->AddAudioCategory(flat);
        audio->AddAudioSet(1, "bench", 1, false, 0, 1.0f, 10.0f, 0.0f);
        emitters = std::make_unique<Morvane::AudioEmitterManager>();
        // Emitters on a line: those within 500 units of the listener's track
        // are in range. Their set is unknown to the manager, so a start in
        // range costs the look-up and no sound is held.
        for (int i = 0; i < kEmitters; ++i) {
            Morvane::AudioEmitter* e = emitters->CreateAudioEmitter(uint64_t(i + 1));
            e->SetPosition(matVector3(float(i % 2 ? i : -i), 0.0f, 0.0f));
            e->SetMaxDistance(float(kEmitters));
            e->SetAudioSetID(99);
            positions.push_back(e->GetPosition());
        }
        Morvane::SaveAudioEmitterFile("bench_audioemitters.xml");
        FILE* f = std::fopen("bench_audioemitters.xml", "rb");
        char buffer[1 << 16];
        for (size_t n; f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        if (f)
            std::fclose(f);
        std::remove("bench_audioemitters.xml");
    }
    ~World()
    {
        emitters.reset();
        audio.reset();
    }
    std::unique_ptr<Morvane::AudioManager> audio;
    std::unique_ptr<Morvane::AudioEmitterManager> emitters;
    std::vector<matVector3> positions;
    std::string text;
};

World& TheWorld()
{
    static World world;
    return world;
}

void BM_EmitterManagerUpdate(benchmark::State& state)
{
    World& w = TheWorld();
    float x = 0.0f;
    for (auto _ : state) {
        x = x > 100.0f ? -100.0f : x + 1.0f;
        w.audio->SetListener(x, 0.0f, 0.0f, matQuaternion(matIdentity));
        w.emitters->Update(20);
    }
    state.SetItemsProcessed(state.iterations() * kEmitters);
}
BENCHMARK(BM_EmitterManagerUpdate);

void BM_PlainRangeTests(benchmark::State& state)
{
    World& w = TheWorld();
    float x = 0.0f;
    const float range = float(kEmitters) * float(kEmitters);
    for (auto _ : state) {
        x = x > 100.0f ? -100.0f : x + 1.0f;
        int inRange = 0;
        for (const matVector3& p : w.positions) {
            const float dx = p.x - x, dy = p.y, dz = p.z;
            inRange += !(range < dx * dx + dy * dy + dz * dz);
        }
        benchmark::DoNotOptimize(inRange);
    }
    state.SetItemsProcessed(state.iterations() * kEmitters);
}
BENCHMARK(BM_PlainRangeTests);

// Filing N more emitters, finding each by its UID and taking them out again,
// newest first, at N = 4,000 and 32,000, against the plain way with the same
// memory and steps: the emitters in a list beside a hash map of their UIDs.
// Compare each pair, and each way's 32,000 against its 4,000 (the same time
// an emitter while a look-up costs the same whatever the count).
constexpr uint64_t kFiledFrom = 1000000;

void BM_ManagerFilesFindsAndDestroys(benchmark::State& state)
{
    World& w = TheWorld();
    const int n = int(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < n; ++i)
            w.emitters->CreateAudioEmitter(kFiledFrom + uint64_t(i));
        for (int i = n; i-- > 0;)
            benchmark::DoNotOptimize(w.emitters->GetAudioEmitter(kFiledFrom + uint64_t(i)));
        for (int i = n; i-- > 0;)
            w.emitters->DestroyAudioEmitter(kFiledFrom + uint64_t(i));
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ManagerFilesFindsAndDestroys)->Arg(4000)->Arg(32000);

void BM_PlainListAndMapOfTheSame(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        std::list<Morvane::AudioEmitter*> list;
        std::unordered_map<uint64_t, std::list<Morvane::AudioEmitter*>::iterator> byUID;
        for (int i = 0; i < n; ++i) {
            auto* e = new Morvane::AudioEmitter;
            e->SetUID(kFiledFrom + uint64_t(i));
            byUID.emplace(e->GetUID(), list.insert(list.end(), e));
        }
        for (int i = n; i-- > 0;)
            benchmark::DoNotOptimize(*byUID.find(kFiledFrom + uint64_t(i))->second);
        for (int i = n; i-- > 0;) {
            auto found = byUID.find(kFiledFrom + uint64_t(i));
            delete *found->second;
            list.erase(found->second);
            byUID.erase(found);
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PlainListAndMapOfTheSame)->Arg(4000)->Arg(32000);

void BM_ParseAudioEmitters(benchmark::State& state)
{
    World& w = TheWorld();
    for (auto _ : state) {
        w.emitters->Clear();
        benchmark::DoNotOptimize(Morvane::ParseAudioEmitters(w.text));
    }
    state.SetBytesProcessed(state.iterations() * int64_t(w.text.size()));
}
BENCHMARK(BM_ParseAudioEmitters)->Unit(benchmark::kMillisecond);

void BM_TinyXmlParseAlone(benchmark::State& state)
{
    World& w = TheWorld();
    for (auto _ : state) {
        TiXmlDocument document;
        document.Parse(w.text.c_str());
        benchmark::DoNotOptimize(document.FirstChildElement());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(w.text.size()));
}
BENCHMARK(BM_TinyXmlParseAlone)->Unit(benchmark::kMillisecond);

constexpr int kManyEmitters = 16000;

// The file of 16,000 emitters, written by the manager; the world's 1,000 are
// read back after.
const std::string& ManyText()
{
    static const std::string text = [] {
        World& w = TheWorld();
        w.emitters->Clear();
        for (int i = 0; i < kManyEmitters; ++i)
            w.emitters->CreateAudioEmitter(uint64_t(i + 1))->SetAudioSetID(99);
        Morvane::SaveAudioEmitterFile("bench_many_audioemitters.xml");
        std::string out;
        FILE* f = std::fopen("bench_many_audioemitters.xml", "rb");
        char buffer[1 << 16];
        for (size_t n; f && (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            out.append(buffer, n);
        if (f)
            std::fclose(f);
        std::remove("bench_many_audioemitters.xml");
        w.emitters->Clear();
        Morvane::ParseAudioEmitters(w.text);
        return out;
    }();
    return text;
}

void BM_ParseManyAudioEmitters(benchmark::State& state)
{
    World& w = TheWorld();
    const std::string& text = ManyText();
    for (auto _ : state) {
        w.emitters->Clear();
        benchmark::DoNotOptimize(Morvane::ParseAudioEmitters(text));
    }
    w.emitters->Clear();
    Morvane::ParseAudioEmitters(w.text);
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_ParseManyAudioEmitters)->Unit(benchmark::kMillisecond);

void BM_TinyXmlParseManyAlone(benchmark::State& state)
{
    const std::string& text = ManyText();
    for (auto _ : state) {
        TiXmlDocument document;
        document.Parse(text.c_str());
        benchmark::DoNotOptimize(document.FirstChildElement());
    }
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_TinyXmlParseManyAlone)->Unit(benchmark::kMillisecond);

// One object played again and again: it is already queued, so each call is
// the object's own Play and the manager's check.
struct Script {
    Script()
    {
        if (!Py_IsInitialized())
            Py_InitializeEx(0);
        sound = TheWorld().audio->CreateAudioRequest(1);
        object = Morvane::CreateAudioScriptObject(sound.Get());
        method = PyObject_GetAttrString(object, "Play");
    }
    utlRefHandle<Morvane::AudioBase> sound;
    PyObject* object = nullptr;
    PyObject* method = nullptr;
};

Script& TheScript()
{
    static Script script;
    return script;
}

void BM_ScriptPlay(benchmark::State& state)
{
    Script& s = TheScript();
    for (auto _ : state) {
        PyObject* r = PyObject_CallNoArgs(s.method);
        benchmark::DoNotOptimize(r);
        Py_XDECREF(r);
    }
}
BENCHMARK(BM_ScriptPlay);

void BM_NativePlay(benchmark::State& state)
{
    Script& s = TheScript();
    for (auto _ : state) {
        s.sound->Play(-1.0f);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_NativePlay);

}  // namespace
