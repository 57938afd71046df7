// Compiling all the engine's effect files (data/effects) from source through
// the engine's build step for one profile (keyword scan off, dependency
// record, compiled file written), against compiling each straight through
// the effect compiler with the same macros (the plain way); and the build
// step for every profile each file asks for. Figures are per whole set.
// Run from the source root (or set MV_EFFECT_DATA).
#include "effects_bench_device.h"

#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "lumarc/graphics/Effects/effShaderLibrary.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrThreading.h"
#include "bench_quiet.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// The folder MV_EFFECT_DATA names, else the checkout's, wherever the program
// is started from; always absolute.
std::filesystem::path DataFolder()
{
    // A relative path in the variable is resolved against the current directory here, once, so a
    // later change of directory does not move the folder.
    if (const char* named = std::getenv("MV_EFFECT_DATA"))
        return std::filesystem::absolute(named);
    return std::filesystem::path(MV_SOURCE_ROOT) / "data/effects";
}
// Initialised before main runs, so the variable must be set when the program starts. Both ways of
// compiling take their sources from this one folder.
const std::filesystem::path kData = DataFolder();

std::vector<std::string> Sources()
{
    std::vector<std::string> names;
    // With an error code, opening a missing folder gives an empty walk instead of an exception.
    // The list then comes back empty and CompileAll skips with a message.
    std::error_code unreadable;
    for (auto& e : std::filesystem::directory_iterator(kData, unreadable)) {
        const std::string ext = e.path().extension().string();
        // The match is case-sensitive. Files with other extensions are not compiled on their own;
        // they count only where a source includes them.
        if (ext == ".fx" || ext == ".shl")
            names.push_back(e.path().filename().string());
    }
    return names;
}

std::string Read(const std::filesystem::path& path)
{
    // Binary mode keeps the bytes and line ends as they are on disk. A file that cannot be opened
    // reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The palette size the configuration gives skinned effects.
void UseSkinningPalette()
{
    // Stored before the macros are reset, so that anything worked out from the setting afterwards
    // sees 26. Both ways of compiling call this function, which keeps their macros alike.
    effDeviceServices::Get().settings.MatrixArraySize = 26;
    effDefaultCallbacks::ResetShaderMacros();
}

// Everything the build step needs, set up outside the timed loop. The services are global, so the
// constructor fills them in before the manager and factory exist, and only one Build should be
// alive at a time.
struct Build : mvbench::SmallDevice {
    Build()
    {
        effDeviceServices::Get().device = dev;
        out = std::filesystem::temp_directory_path() / "mv_bench_effects";
        std::filesystem::create_directories(out);
        effDeviceServices::Get().settings.shaderCacheFolder = out.string();
        UseSkinningPalette();
        // The manager's locks are real only once threading is on.
        thrEnableThreading();
        manager = std::make_unique<assManager>();
        assSearchPaths::Instance().AddPath(kData.lexically_normal().string().c_str(), ".*");
        resolver = new assFileNameResolver();
        manager->AddResolver(resolver);
        factory = std::make_unique<effEffectFactory>();
        factory->SetShaderProfile(SP_2);
        names = Sources();
    }
    // Taken down in reverse: the factory, the manager, then the resolver, which the manager is
    // given as a raw pointer and which is deleted here. The services are put back to defaults
    // before the base class releases the device, so they do not keep a dead pointer.
    ~Build()
    {
        factory.reset();
        manager.reset();
        delete resolver;
        assSearchPaths::Instance().Clear();
        std::filesystem::remove_all(out);
        effDeviceServices::Get() = effDeviceServices();
    }
    mvbench::QuietReports quiet;
    std::filesystem::path out;
    std::unique_ptr<assManager> manager;
    assFileNameResolver* resolver = nullptr;
    std::unique_ptr<effEffectFactory> factory;
    std::vector<std::string> names;
};

void CompileAll(benchmark::State& state, bool everyProfile)
{
    Build b;
    if (b.names.empty()) {
        state.SkipWithError(("no effect sources in " + kData.string()).c_str());
        return;
    }
    // This setting alone separates the two build-step benchmarks. It goes back to its default when
    // Build resets the services.
    effDeviceServices::Get().settings.AlwaysCompileEffects = everyProfile ? 1 : 0;
    std::string failed;
    for (auto _ : state) {
        // Cleared each iteration, so the label tells of the last run over the set and names no
        // file twice.
        failed.clear();
        for (const std::string& name : b.names)
            if (effDeviceEffect::CompileSourceAsset(assId(name)) < 0)
                failed += name + " ";
    }
    state.counters["files"] = double(b.names.size());
    state.SetLabel(failed.empty() ? "all compiled" : "failed: " + failed);
}

void BM_BuildStepOneProfile(benchmark::State& state) { CompileAll(state, false); }
BENCHMARK(BM_BuildStepOneProfile)->Unit(benchmark::kMillisecond);

void BM_BuildStepEveryProfile(benchmark::State& state) { CompileAll(state, true); }
BENCHMARK(BM_BuildStepEveryProfile)->Unit(benchmark::kMillisecond);

// Includes answered from the data folder.
class FolderInclude : public ID3DXInclude {
public:
    HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override
    {
        // The text lives on the heap until Close, because the compiler reads through the raw
        // pointer. The list holds pointers to strings, not strings, since growing the list would
        // move a short string's characters and break pointers already given out.
        auto* text = new std::string(Read(kData / name));
        *data = text->data();
        *bytes = UINT(text->size());
        open.push_back(text);
        return S_OK;
    }
    HRESULT Close(const void* data) override
    {
        // Close is given nothing but the data pointer, so the text is found by its address. An
        // address not in the list is ignored.
        for (auto it = open.begin(); it != open.end(); ++it)
            if ((*it)->data() == data) {
                delete *it;
                open.erase(it);
                break;
            }
        return S_OK;
    }
    std::vector<std::string*> open;
};

void BM_PlainCompilerOneProfile(benchmark::State& state)
{
    mvbench::SmallDevice device;
    UseSkinningPalette();
    std::vector<D3DXMACRO> macros;
    for (auto& m : effDefaultCallbacks::GetShaderMacros(SP_2))
        macros.push_back({m.first.c_str(), m.second.c_str()});
    macros.push_back({"PREBUILDING_SHADERARRAYS", "1"});
    // The compiler takes no count of macros; a null pair marks the end of the list.
    macros.push_back({nullptr, nullptr});
    std::vector<std::string> texts;
    // Texts are prepared before timing, so the loop measures compiling and the reading of
    // includes. The length test keeps size() - 4 from wrapping below zero on short names.
    for (const std::string& name : Sources())
        texts.push_back(name.size() > 4 && name.compare(name.size() - 4, 4, ".shl") == 0
                            ? effShaderLibrary::WrapperText(assId(name))
                            : Read(kData / name));
    FolderInclude include;
    // Summed over all iterations, unlike the label in CompileAll: 2 failing files over 5
    // iterations show as 10.
    int failed = 0;
    for (auto _ : state) {
        for (const std::string& text : texts) {
            ID3DXEffectCompiler* compiler = nullptr;
            ID3DXBuffer* blob = nullptr;
            ID3DXBuffer* errors = nullptr;
            // CompileEffect runs only if the compiler was created, so a text that fails at either
            // step adds one to the failures.
            if (SUCCEEDED(D3DXCreateEffectCompiler(text.data(), UINT(text.size()), macros.data(), &include, 0x9000,
                                                   &compiler, &errors)) &&
                SUCCEEDED(compiler->CompileEffect(0x9000, &blob, &errors)))
                benchmark::DoNotOptimize(blob->GetBufferPointer());
            else
                ++failed;
            // Which of the three objects exist depends on how far the compile got, so each is
            // tested by itself before it is released.
            if (blob)
                blob->Release();
            if (errors)
                errors->Release();
            if (compiler)
                compiler->Release();
        }
    }
    state.counters["files"] = double(texts.size());
    state.counters["failed"] = double(failed);
    // Drops the palette size set above, so that later benchmarks start from default settings.
    effDeviceServices::Get() = effDeviceServices();
}
BENCHMARK(BM_PlainCompilerOneProfile)->Unit(benchmark::kMillisecond);

} // namespace
