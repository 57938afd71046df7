// The sky-data file against the plain way of handling the same text, in one
// run: a version-3 file of 10 layers (24 alpha and 24 offset keys each) and
// 20 global lights of 24 keys, loaded through Skydata::Load (asset bytes,
// parse, every record read through reflection) against parsing the same text
// with TinyXML alone; Skydata::Save against printing the same document; and
// an older file's huge fog-frame count against one at the reader's cut.
#include "client/mv/graphics/skydata.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

Morvane::Skydata BigSky()
{
    Morvane::Skydata sky;
    for (int n = 0; n < 20; ++n) {
        Morvane::LightData light;
        light.SetName("light" + std::to_string(n));
        for (int k = 0; k < 24; ++k) {
            Morvane::LightKeyFrame key;
            key.SetTime(float(k) / 24.0f);
            key.SetDiffuse(matColorInt(uint8_t(k * 10), 100, uint8_t(255 - k), 255));
            light.AddKeyFrame(key);
        }
        sky.GetGlobalLights().AddLight(light);
    }
    for (int n = 0; n < 10; ++n) {
        Morvane::SkyLayerData layer;
        layer.SetID(n);
        layer.SetGeoFilename("layer" + std::to_string(n) + ".geo");
        for (int k = 0; k < 24; ++k) {
            Morvane::AlphaKeyFrame alpha;
            alpha.SetTime(float(k) / 24.0f);
            alpha.SetAlpha(0.5f);
            layer.AddAlphaKeyFrame(alpha);
            Morvane::OffsetKeyFrame offset;
            offset.SetTime(float(k) / 24.0f);
            offset.SetY(float(k));
            layer.AddOffsetKeyFrame(offset);
        }
        sky.AddSkyLayer(layer);
    }
    return sky;
}

struct Files {
    Files()
    {
        thrEnableThreading();
        proClassRegistry::Initialize();
        folder = std::filesystem::temp_directory_path() / ("mv_bench_sky_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        assSearchPaths::Instance().AddPath(folder.string().c_str(), ".xml");
        manager.AddResolver(&resolver);
    }
    ~Files()
    {
        manager.RemoveResolver(&resolver);
        manager.Shutdown();
        assSearchPaths::Instance().Clear();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
    assManager manager;
    assFileNameResolver resolver;
};

std::string ReadAll(const std::string& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

void LoadRatio(benchmark::State& state)
{
    Files files;
    Morvane::Skydata sky = BigSky();
    const std::string path = (files.folder / "big_sky.xml").string();
    if (!sky.Save(path)) {
        state.SkipWithError("save failed");
        return;
    }
    const std::string text = ReadAll(path);
    double load = 0.0, plain = 0.0;
    for (auto _ : state) {
        const auto a = Clock::now();
        Morvane::Skydata loaded;
        // The asset system keeps what it read under a name: read afresh each time.
        const bool ok = loaded.Load(path);
        files.manager.UnloadAsset(assId(path));
        const auto b = Clock::now();
        TiXmlDocument document;
        document.Parse(text.c_str());
        benchmark::DoNotOptimize(document.RootElement());
        const auto c = Clock::now();
        if (!ok || loaded.GetSkyLayers().size() != 10) {
            state.SkipWithError("load failed");
            return;
        }
        load += Seconds(a, b);
        plain += Seconds(b, c);
    }
    state.counters["load_us"] = 1e6 * load / double(state.iterations());
    state.counters["parse_us"] = 1e6 * plain / double(state.iterations());
    state.counters["ratio"] = load / plain;
}
BENCHMARK(LoadRatio)->UseRealTime()->Unit(benchmark::kMillisecond);

void SaveRatio(benchmark::State& state)
{
    Files files;
    Morvane::Skydata sky = BigSky();
    const std::string path = (files.folder / "saved_sky.xml").string();
    const std::string plainPath = (files.folder / "printed_sky.xml").string();
    if (!sky.Save(path)) {
        state.SkipWithError("save failed");
        return;
    }
    TiXmlDocument document;
    if (!document.LoadFile(path.c_str())) {
        state.SkipWithError("reload failed");
        return;
    }
    double save = 0.0, plain = 0.0;
    for (auto _ : state) {
        const auto a = Clock::now();
        const bool ok = sky.Save(path);
        const auto b = Clock::now();
        FILE* file = std::fopen(plainPath.c_str(), "w");
        const bool printed = file && document.SaveFile(file);
        if (file)
            std::fclose(file);
        const auto c = Clock::now();
        if (!ok || !printed) {
            state.SkipWithError("write failed");
            return;
        }
        save += Seconds(a, b);
        plain += Seconds(b, c);
    }
    state.counters["save_us"] = 1e6 * save / double(state.iterations());
    state.counters["print_us"] = 1e6 * plain / double(state.iterations());
    state.counters["ratio"] = save / plain;
}
BENCHMARK(SaveRatio)->UseRealTime()->Unit(benchmark::kMillisecond);

// An older sectioned file counting 2,000,000,000 fog frames against the same
// file counting the most the reader makes (256): the huge count is cut before
// anything is made, so the two loads cost about the same (a ratio near 1,
// where a walk of the count would be some 500,000).
void OldFormCountCutRatio(benchmark::State& state)
{
    Files files;
    // An older file is read again by a name below the current folder.
    const std::filesystem::path was = std::filesystem::current_path();
    std::filesystem::current_path(files.folder);
    auto write = [&](const char* name, const std::string& frames) {
        const std::string path = name;
        if (FILE* file = std::fopen(path.c_str(), "w")) {
            std::fprintf(file,
                         "<Map><NumFogFrames>%s</NumFogFrames><NumSkyLayers>0</NumSkyLayers></Map>\n"
                         "<FogData><FogKey5Density>0.01</FogKey5Density></FogData>\n",
                         frames.c_str());
            std::fclose(file);
        }
        return path;
    };
    const std::string huge = write("huge_count.xml", "2000000000");
    const std::string cut = write("cut_count.xml", std::to_string(Morvane::Skydata::kMaxOldFormCount));
    double hugeSeconds = 0.0, cutSeconds = 0.0;
    for (auto _ : state) {
        const auto a = Clock::now();
        Morvane::Skydata fromHuge;
        const bool hugeOk = fromHuge.Load(huge);
        files.manager.UnloadAsset(assId(huge));
        const auto b = Clock::now();
        Morvane::Skydata fromCut;
        const bool cutOk = fromCut.Load(cut);
        files.manager.UnloadAsset(assId(cut));
        const auto c = Clock::now();
        if (!hugeOk || !cutOk || fromHuge.GetFogFrames().size() != fromCut.GetFogFrames().size()) {
            state.SkipWithError("load failed");
            break;
        }
        hugeSeconds += Seconds(a, b);
        cutSeconds += Seconds(b, c);
    }
    std::filesystem::current_path(was);
    state.counters["huge_us"] = 1e6 * hugeSeconds / double(state.iterations());
    state.counters["cut_us"] = 1e6 * cutSeconds / double(state.iterations());
    state.counters["ratio"] = hugeSeconds / cutSeconds;
}
BENCHMARK(OldFormCountCutRatio)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
