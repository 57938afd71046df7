#pragma once
// Compiled effect files kept for the process by the test helpers that build
// effects (compiling every engine effect is most of a case's set-up under
// the sanitizers, and most cases compile the same texts): what goes into the
// key besides the texts, and the folder's compiled files read and written.
#include "lumarc/graphics/Effects/effDefaultCallbacks.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace mvtest {

using CompiledEffectFiles = std::vector<std::pair<std::string, std::string>>;

// The settings a compile reads besides its texts: the optimisation setting
// and each profile's macros.
inline std::string EffectCompileSettingsKey()
{
    std::string key = "optimised " + std::to_string(effDeviceServices::Get().settings.OptimizedShaders) + "\n";
    for (eShaderProfile profile : {SP_1, SP_2, SP_2a, SP_2b, SP_3})
        for (const auto& macro : effDefaultCallbacks::GetShaderMacros(profile))
            key += std::to_string(int(profile)) + " " + macro.first + "=" + macro.second + "\n";
    return key;
}

inline bool IsCompiledEffectFile(const std::filesystem::path& path)
{
    const std::string ext = path.extension().string();
    return ext == ".fxc" || ext == ".shc";
}

inline CompiledEffectFiles ReadCompiledEffectFiles(const std::filesystem::path& folder)
{
    CompiledEffectFiles found;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!IsCompiledEffectFile(it->path()))
            continue;
        std::ifstream in(it->path(), std::ios::binary);
        found.emplace_back(it->path().filename().string(),
                           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    }
    return found;
}

// False when a file did not write.
inline bool WriteCompiledEffectFiles(const std::filesystem::path& folder, const CompiledEffectFiles& files)
{
    for (const auto& [name, bytes] : files) {
        std::ofstream out(folder / name, std::ios::binary);
        out.write(bytes.data(), std::streamsize(bytes.size()));
        if (!out)
            return false;
    }
    return true;
}

}  // namespace mvtest
