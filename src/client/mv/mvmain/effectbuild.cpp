/*
 * Compiles each effect source of a folder into an emptied output folder and checks that the
 * results exist. BuildEffectFiles returns -1 when a folder cannot be prepared, otherwise the
 * number of sources that failed, so 0 means success. It changes process-wide search paths and
 * effect settings while it runs, which BuildScope puts back, so nothing else should rely on them
 * during a build.
 */
#include "client/mv/mvmain/effectbuild.h"

#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrThreading.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/mvmain/effectbuild";

bool HasExtension(const std::filesystem::path& path, const char* extension)
{
    // The extension includes its dot and is compared with case, so "a.FX" is not taken for an
    // ".fx" source.
    return path.extension().string() == extension;
}

// The process-wide search paths and effect switches, put back however the
// build ends.
class BuildScope {
public:
    BuildScope() : m_paths(assSearchPaths::Instance().GetPairs()), m_settings(effDeviceServices::Get().settings) {}
    ~BuildScope()
    {
        assSearchPaths::Instance().Clear();
        for (const auto& [directory, pattern] : m_paths)
            assSearchPaths::Instance().AddPath(directory.c_str(), pattern.c_str());
        effDeviceServices::Get().settings = m_settings;
    }

private:
    std::vector<std::pair<std::string, std::string>> m_paths;
    gfxDeviceSettings m_settings;
};

}  // namespace

int BuildEffectFiles(const std::string& sourceDirectory, const std::string& outputDirectory,
                     std::vector<std::string>* failed)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<std::string> sources;
    // With an error code, a folder that cannot be opened sets error and gives the end iterator
    // instead of throwing.
    for (fs::directory_iterator it(sourceDirectory, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (it->is_regular_file(error) && (HasExtension(path, ".fx") || HasExtension(path, ".shl")))
            sources.push_back(path.filename().string());
    }
    if (error) {
        COR_REPORT(kSource, corLevelError, "Cannot read the effect folder %s", sourceDirectory.c_str());
        return -1;
    }
    if (sources.empty()) {
        COR_REPORT(kSource, corLevelError, "No effect sources in %s", sourceDirectory.c_str());
        return -1;
    }
    // Directory order is unspecified; sorting makes the build order and the list of failures
    // repeatable.
    std::sort(sources.begin(), sources.end());

    fs::create_directories(outputDirectory, error);
    if (error || !fs::is_directory(outputDirectory)) {
        COR_REPORT(kSource, corLevelError, "Cannot make the compiled effect folder %s", outputDirectory.c_str());
        return -1;
    }
    // Names are gathered first because removing files during the walk may upset it. Clearing old
    // results also gives the check after compiling its meaning: a file found then was written by
    // this build.
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(outputDirectory, error), end; !error && it != end; it.increment(error))
        if (HasExtension(it->path(), ".fxc") || HasExtension(it->path(), ".shc"))
            stale.push_back(it->path());
    for (const fs::path& path : stale)
        if (!fs::remove(path, error) || error) {
            COR_REPORT(kSource, corLevelError, "Cannot remove the old compiled effect %s", path.string().c_str());
            return -1;
        }

    // Locals die in reverse order, so the own manager goes first, then threading is turned off,
    // and last the paths and settings are restored.
    BuildScope scope;
    // Sources and their includes are read through the asset manager, from
    // the source folder only. A manager of our own starts its loader thread,
    // so locks must exist until it is gone.
    struct Threading {
        bool turnedOn = false;
        ~Threading()
        {
            if (turnedOn)
                thrDisableThreading();
        }
    } threading;
    std::unique_ptr<assManager> ownManager;
    // A manager that exists already is used and left in place. Threading is turned off at the end
    // only if it was turned on here.
    if (!assManager::GetInstance()) {
        threading.turnedOn = !thrIsThreadingEnabled();
        if (threading.turnedOn)
            thrEnableThreading();
        ownManager = std::make_unique<assManager>();
    }
    assManager* manager = assManager::GetInstance();
    assFileNameResolver resolver;
    manager->AddResolver(&resolver);
    assSearchPaths::Instance().Clear();
    assSearchPaths::Instance().AddPath(sourceDirectory.c_str(), ".*");
    gfxDeviceSettings& settings = effDeviceServices::Get().settings;
    settings.AlwaysCompileEffects = 1;
    settings.shaderCacheFolder = outputDirectory;

    int failures = 0;
    for (const std::string& name : sources) {
        const assId id(name.c_str());
        bool ok = effDeviceEffect::CompileSourceAsset(id) == 0;
        // The compile step goes on past a file it cannot write; the build does not.
        std::vector<eShaderProfile> profiles;
        if (ok)
            effDeviceEffect::GetBuildProfiles(id, profiles);
        // With no profile the loop below would check nothing and the source would pass, so this
        // counts as a failure.
        if (ok && profiles.empty()) {
            COR_REPORT(kSource, corLevelError, "Effect %s names no shader profile", name.c_str());
            ok = false;
        }
        // Goes on after a missing file so that each one is reported. A source with three profiles
        // and two missing files gives two reports but adds one to failures.
        for (eShaderProfile profile : profiles) {
            const std::string compiled = effDeviceEffect::GetCompiledName(profile, id).GetNameText();
            if (!fs::is_regular_file(fs::path(outputDirectory) / compiled, error)) {
                COR_REPORT(kSource, corLevelError, "The compiled effect %s was not written", compiled.c_str());
                ok = false;
            }
        }
        if (!ok) {
            COR_REPORT(kSource, corLevelError, "Effect %s was not built", name.c_str());
            ++failures;
            if (failed)
                failed->push_back(name);
        }
    }
    // The resolver is a local declared after the manager's owner and dies before it, so the
    // manager must let go of it here.
    manager->RemoveResolver(&resolver);
    manager->Flush(0.0f);
    return failures;
}

}  // namespace Morvane
