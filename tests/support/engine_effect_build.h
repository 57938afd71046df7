#pragma once
// The engine's effect files as the engine finds them after its build step:
// every file of data/effects served by name, every source compiled (libraries
// through their wrapper) into the working folder, and the compiled files
// served beside them.
#include "device_effect_fixture.h"
#include "engine_effect_files.h"

#include "lumarc/graphics/Effects/effDeviceServices.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace efftest {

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
    gfxDeviceSettings& settings = effDeviceServices::Get().settings;
    const uint8_t always = settings.AlwaysCompileEffects;
    settings.AlwaysCompileEffects = 1;
    std::string failed;
    for (const std::string& name : sources)
        if (effDeviceEffect::CompileSourceAsset(assId(name)) != 0)
            failed += "does not compile: " + name + "\n";
    settings.AlwaysCompileEffects = always;
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string ext = entry.path().extension().string();
        if (ext != ".fxc" && ext != ".shc")
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        resolver.files[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (sourcesOut)
        *sourcesOut = sources;
    return failed;
}

} // namespace efftest
