#pragma once
// The build step's compiled effect files for cases that start a client on
// them: Morvane::BuildEffectFiles(sources, output) once per process for the
// same texts and settings, its compiled files written again into the output
// folder of every later case. Compiling every engine effect was most of a
// client case's set-up under the sanitizers, and most cases build the same
// folder. The key is everything the build reads: every file of the source
// folder (it reads sources and includes from there alone), the optimisation
// setting and each profile's macros. A build that fails is not kept; cases
// that test the build step itself call it directly.
#include "compiled_effect_files.h"

#include "client/mv/mvmain/effectbuild.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace mvtest {

// Empty when the folder does not read.
inline std::string EffectBuildKey(const std::string& sources)
{
    namespace fs = std::filesystem;
    std::string key = EffectCompileSettingsKey();
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(sources, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file(error))
            files.push_back(it->path());
    if (error || files.empty())
        return "";
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        key += file.filename().string() + '\0' + std::to_string(text.size()) + '\0' + text;
    }
    return key;
}

// As Morvane::BuildEffectFiles(sources, output): the build's failures, 0
// when every effect was built.
inline int BuildEffectFilesOnce(const std::string& sources, const std::string& output)
{
    namespace fs = std::filesystem;
    static std::map<std::string, CompiledEffectFiles> kept;
    const std::string key = EffectBuildKey(sources);
    const auto found = key.empty() ? kept.end() : kept.find(key);
    if (found == kept.end()) {
        const int failures = Morvane::BuildEffectFiles(sources, output);
        if (failures != 0 || key.empty())
            return failures;
        kept.emplace(key, ReadCompiledEffectFiles(output));
        return 0;
    }
    // The folder as the build leaves it: its earlier compiled files gone,
    // the build's in their place.
    fs::create_directories(output);
    std::vector<fs::path> stale;
    for (const auto& entry : fs::directory_iterator(output))
        if (IsCompiledEffectFile(entry.path()))
            stale.push_back(entry.path());
    for (const fs::path& path : stale)
        fs::remove(path);
    return WriteCompiledEffectFiles(output, found->second) ? 0 : 1;
}

}  // namespace mvtest
