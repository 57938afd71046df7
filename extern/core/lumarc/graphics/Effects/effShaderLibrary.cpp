/*
 * Keeps a set of shader-library effects alive, keyed by asset name, and fills it one at a time or
 * in bulk. Compiled files are checked against their recorded dependencies before loading, and a
 * stale one is treated like a missing one. Source libraries go through CompileLibrary, whose load
 * step refuses source text, so entries come from the compiled files. The map owns the effects,
 * while the two load functions hand their caller a raw pointer it must own. One timer serves all
 * the paths and has to be started before those functions read it.
 */
#include "lumarc/graphics/Effects/effShaderLibrary.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effEffectFactory.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <algorithm>
#include <vector>

namespace {

const char* const kSource = "effShaderLibrary";

double Seconds(uint32_t milliseconds) { return double(milliseconds) / 1000.0; }

} // namespace

effShaderLibrary* effShaderLibrary::s_instance = nullptr;

// The initialiser saves the earlier instance before the body replaces it, so sets nest like a
// stack.
effShaderLibrary::effShaderLibrary() : m_timer(1000), m_previous(s_instance) { s_instance = this; }

// Sets must be destroyed newest first, since each one hands the instance pointer back to the set
// it replaced.
effShaderLibrary::~effShaderLibrary()
{
    Clear();
    if (s_instance == this)
        s_instance = m_previous;
}

// Destroys the effects themselves, so pointers taken from GetLibraries are invalid afterwards.
void effShaderLibrary::Clear() { m_libraries.clear(); }

std::string effShaderLibrary::WrapperText(const assId& source)
{
    return std::string("#include \"") + source.GetNameText() + "\"\r\n technique T0 { pass P0 {}}";
}

// Returns an effect the caller owns, or null; on each early return the unique_ptr frees the
// half-made effect.
effDeviceEffect* effShaderLibrary::CompileLibrary(const assId& source)
{
    // Only a difference of readings is used here. Restarting the timer would spoil the total that
    // LoadAll reports at its end.
    const uint32_t start = m_timer.GetElapsed();
    const std::string text = WrapperText(source);
    stoFileMemory memory(text.data(), int(text.size()));
    effLoadContext context(source, false);
    auto effect = std::make_unique<effDeviceEffect>();
    // Loading takes compiled data only: a source context always ends here.
    if (effDeviceEffect::LoadCompiled(effect.get(), source, &memory, &context) < 0) {
        COR_REPORT(kSource, corLevelError, "Shader library failed to compile");
        return nullptr;
    }
    if (!effect->GetParameterByName("PrecompilingSupported")) {
        COR_REPORT(kSource, corLevelWarning, "SHL file found that does not support pre-compilation of shader arrays:\n%s",
                   source.GetNameText());
        return nullptr;
    }
    COR_REPORT(kSource, corLevelInfo, "Elapsed Time: %1.3fs", Seconds(m_timer.GetElapsed() - start));
    return effect.release();
}

// Binds and locks the asset, checks its header, then loads from the same bytes. The caller owns
// the result; null covers a missing asset, an empty one, an outdated one and a failed load.
effDeviceEffect* effShaderLibrary::LoadCompiledLibrary(const assId& compiled, eShaderProfile profile)
{
    const uint32_t start = m_timer.GetElapsed();
    effLoadContext context(compiled, true);
    auto effect = std::make_unique<effDeviceEffect>();
    assManager* manager = assManager::GetInstance();
    assHandle<assBaseGeneric> handle;
    if (!manager || handle.Bind(compiled, nullptr, assGetBlockNoFailure) < 0)
        return nullptr;
    assBaseGeneric* bytes = handle.Lock();
    if (!bytes || !bytes->GetData()) {
        // The handle is released before the manager is told to unload, here and at the end of the
        // function.
        handle.Release();
        manager->UnloadAsset(compiled);
        return nullptr;
    }
    stoFileMemory memory(bytes->GetData(), bytes->GetLength());
    bool upToDate = false;
    {
        // The inner scope ends the chunk reader before the same memory is rewound and read a
        // second time.
        stoChunkReader reader(&memory);
        effEffectDependencies dependencies;
        if (reader.IsValid() && reader.BeginChunk() == 0) {
            // Tag and version belong to the chunk just begun and are taken before the dependencies
            // are read from it. All three are checked together with the macros of the requested
            // profile. An unreadable header leaves upToDate false, so nothing is loaded.
            const uint32_t tag = reader.GetChunkTag(), version = reader.GetChunkVersion();
            dependencies.Read(reader);
            upToDate = effEffectFactory::IsCompiledUpToDate(tag, version, dependencies,
                                                            effDefaultCallbacks::GetShaderMacros(profile));
        }
    }
    int loaded = -1;
    if (upToDate) {
        // The header was read from this file: start it again from its first byte.
        memory.Rewind();
        loaded = effDeviceEffect::LoadCompiled(effect.get(), compiled, &memory, &context);
        COR_REPORT(kSource, corLevelInfo, "Elapsed Time: %1.3fs", Seconds(m_timer.GetElapsed() - start));
    }
    // The memory file was built on the locked asset's bytes, so the lock is given up only after
    // loading has finished, whether it succeeded or not.
    handle.Release();
    manager->UnloadAsset(compiled);
    return loaded >= 0 ? effect.release() : nullptr;
}

// Returns 0 at once for a library already in the set. Otherwise the compiled file is tried first,
// and the source name and profile are both derived from the compiled name.
int effShaderLibrary::EnsureLoaded(const assId& compiled)
{
    if (m_libraries.count(compiled))
        return 0;
    m_timer.Start();
    assId source;
    eShaderProfile profile;
    effTypes::SplitCompiledName(compiled, source, profile);
    if (effDeviceEffect* effect = LoadCompiledLibrary(compiled, profile)) {
        m_libraries[compiled].reset(effect);
        return 0;
    }
    // With this setting a failed compiled load is final, and the source is not tried.
    if (effDeviceServices::Get().settings.CompiledEffectsOnly)
        return -1;
    if (effDeviceEffect* effect = CompileLibrary(source)) {
        // The key is the compiled name on this path too, because that is the name the check at the
        // top looks up.
        m_libraries[compiled].reset(effect);
        return 0;
    }
    return -1;
}

int effShaderLibrary::AddLibrary(const assId& source)
{
    // Here the key is the source name, unlike in EnsureLoaded.
    if (m_libraries.count(source))
        return 0;
    m_timer.Start();
    if (!effDeviceServices::Get().settings.CompiledEffectsOnly) {
        if (effDeviceEffect* effect = CompileLibrary(source)) {
            m_libraries[source].reset(effect);
            return 0;
        }
    }
    return -1;
}

// Works in two phases: the best compiled file of each library first, then whatever sources are
// left. Failures are only reported in the log; the result is 0 even then, and also when the set is
// disabled.
int effShaderLibrary::LoadAll()
{
    if (!m_enabled)
        return 0;
    COR_REPORT(kSource, corLevelInfo,
               "\n*********************** Searching for Shader Library Files ***********************");
    m_timer.Start();
    const effEffectFactory* factory = effEffectFactory::GetInstance();
    const eShaderProfile current = factory ? factory->GetShaderProfile() : SP_NoShader;
    const gfxDeviceSettings& settings = effDeviceServices::Get().settings;
    const bool always = settings.AlwaysCompileEffects != 0;
    const bool compiledOnly = settings.CompiledEffectsOnly != 0;
    assManager* manager = assManager::GetInstance();
    effLoadingProgress& progress = effEffectFactory::GetProgress();

    std::vector<assId> sources;
    // Sources are left out only when compiled effects are demanded and AlwaysCompileEffects is
    // off; with both settings on, AlwaysCompileEffects wins.
    if (manager && !(compiledOnly && !always))
        manager->EnumerateAssets(assFourCC('S', 'H', 'L', 'B'), sources);

    if (!always) {
        std::vector<assId> compiled;
        if (manager)
            manager->EnumerateAssets(assFourCC('S', 'H', 'L', 'C'), compiled);
        std::vector<std::pair<std::string, eShaderProfile>> suffixes;
        eShaderProfile q = current;
        // The body runs before the test, so the current profile is listed even when it is
        // SP_NoShader itself. After it come the lower profiles, down to but not including
        // SP_NoShader.
        do {
            suffixes.emplace_back(std::string(effTypes::GetShaderProfileName(q)) + ".shc", q);
            q = effTypes::GetLowerShaderProfile(q);
        } while (q != SP_NoShader);
        // Maps each base name to the highest usable profile found. If a library has files for two
        // listed profiles, the larger enum value is kept and the other file is not loaded; files
        // for profiles above the current one match no suffix.
        std::map<std::string, eShaderProfile> best;
        for (const assId& id : compiled) {
            const std::string name = id.GetNameText();
            for (auto& s : suffixes) {
                if (name.size() < s.first.size() ||
                    name.compare(name.size() - s.first.size(), s.first.size(), s.first) != 0)
                    continue;
                const std::string base = name.substr(0, name.size() - s.first.size());
                auto it = best.find(base);
                if (it == best.end())
                    best[base] = s.second;
                else
                    it->second = std::max(it->second, s.second);
            }
        }
        COR_REPORT(kSource, corLevelInfo,
                   "\n*********************** Loading Compiled Shader Library Files ***********************");
        progress.total = int(best.size());
        int index = 0;
        for (auto& b : best) {
            progress.index = ++index;
            const assId compiledId(b.first + effTypes::GetShaderProfileName(b.second) + ".shc");
            const assId sourceId(b.first + ".shl");
            effDeviceEffect* effect = LoadCompiledLibrary(compiledId, b.second);
            auto listed = std::find(sources.begin(), sources.end(), sourceId);
            if (effect) {
                m_libraries[compiledId].reset(effect);
                // Removing the source keeps the second phase from handling this library again.
                // When the compiled load fails, the source stays listed for that phase, and an
                // error is logged here only if there is no such source.
                if (listed != sources.end())
                    sources.erase(listed);
                progress.stage = effLoadingProgress::Finished;
                effEffectFactory::NotifyProgress();
            } else if (listed == sources.end()) {
                COR_REPORT(kSource, corLevelError, "Compiled shader library failed to load and source not found");
            }
        }
    }

    COR_REPORT(kSource, corLevelInfo, "\n*********************** Compiling Shader Library Files ***********************");
    // The progress count starts afresh for this phase, with index running from 1 to the number of
    // sources left.
    progress.total = int(sources.size());
    int index = 0;
    for (const assId& source : sources) {
        progress.index = ++index;
        if (effDeviceEffect* effect = CompileLibrary(source))
            m_libraries[source].reset(effect);
        progress.stage = effLoadingProgress::Finished;
        effEffectFactory::NotifyProgress();
    }
    COR_REPORT(kSource, corLevelInfo, "Total Time: %1.3fs", Seconds(m_timer.GetElapsed()));
    COR_REPORT(kSource, corLevelInfo, "\n*********************** Loading Shader Libs Complete ***********************");
    return 0;
}
