#pragma once
// The engine's effect files as the engine finds them after its build step:
// every file of data/effects served by name, every source compiled (libraries
// through their wrapper) into the working folder, and the compiled files
// served beside them.
#include "compiled_effect_files.h"
#include "device_effect_fixture.h"
#include "engine_effect_files.h"

#include "lumarc/graphics/Effects/effDeviceServices.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace efftest {

// Compiling every engine effect is most of a case's set-up (about a second
// under the sanitizers), and most cases compile the same texts. The compiled
// files are kept for the process under everything the compile reads: every
// file the resolver serves, the optimisation setting and each profile's
// macros. Only a folder without compiled files is compiled into or given
// kept files, so that what a case finds there is what a compile leaves.
inline std::map<std::string, mvtest::CompiledEffectFiles>& KeptCompiles()
{
    static std::map<std::string, mvtest::CompiledEffectFiles> kept;
    return kept;
}

inline std::string CompileKey(const SizedResolver& resolver)
{
    std::string key = mvtest::EffectCompileSettingsKey();
    for (const auto& [name, text] : resolver.files)
        key += name + '\0' + std::to_string(text.size()) + '\0' + text;
    return key;
}

inline bool HasCompiledFiles()
{
    for (const auto& entry : std::filesystem::directory_iterator("."))
        if (mvtest::IsCompiledEffectFile(entry.path()))
            return true;
    return false;
}

// `edit` may change a file's name or text before it is served (an empty name
// leaves it out). Empty on success, else what failed.
inline std::string BuildEngineEffects(SizedResolver& resolver,
                                      const std::function<void(std::string& name, std::string& text)>& edit = nullptr,
                                      std::vector<std::string>* sourcesOut = nullptr)
{
    std::vector<std::string> sources;
    for (const auto& entry : std::filesystem::directory_iterator(EffectDataDir())) {
        std::string name = entry.path().filename().string(), text;
        if (!ReadEffectFile(name, text))
            return "unreadable " + name;
        if (edit)
            edit(name, text);
        if (name.empty())
            continue;
        resolver.files[name] = text;
        const std::string ext = std::filesystem::path(name).extension().string();
        if (ext == ".fx" || ext == ".shl")
            sources.push_back(name);
    }
    const bool cleanFolder = !HasCompiledFiles();
    const std::string key = cleanFolder ? CompileKey(resolver) : std::string();
    const auto kept = cleanFolder ? KeptCompiles().find(key) : KeptCompiles().end();
    std::string failed;
    if (kept != KeptCompiles().end()) {
        mvtest::WriteCompiledEffectFiles(".", kept->second);
    } else {
        gfxDeviceSettings& settings = effDeviceServices::Get().settings;
        const uint8_t always = settings.AlwaysCompileEffects;
        settings.AlwaysCompileEffects = 1;
        for (const std::string& name : sources)
            if (effDeviceEffect::CompileSourceAsset(assId(name)) != 0)
                failed += "does not compile: " + name + "\n";
        settings.AlwaysCompileEffects = always;
    }
    mvtest::CompiledEffectFiles compiled = mvtest::ReadCompiledEffectFiles(".");
    for (const auto& [name, bytes] : compiled)
        resolver.files[name] = bytes;
    if (cleanFolder && failed.empty() && kept == KeptCompiles().end())
        KeptCompiles().emplace(key, std::move(compiled));
    if (sourcesOut)
        *sourcesOut = sources;
    return failed;
}

} // namespace efftest
