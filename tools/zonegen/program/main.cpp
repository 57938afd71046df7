// morvane-zonegen: writes the start zone's files into a data folder (the
// build's), below maps/start/, from a seed; the same seed gives the same
// bytes.
//
//   morvane-zonegen [--seed N] <data folder>
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "tools/zonegen/zonewriter.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Reports of the engine's writers on the way: printed, and an error among
// them fails the run.
class Reports : public corErrorHandler {
public:
    Reports() { Install(); }
    ~Reports() override { Uninstall(); }
    int Handle(const char* file, int line, int level, const char*, const char* message) override
    {
        if (level >= corLevelWarning)
            std::fprintf(stderr, "morvane-zonegen: %s (%s:%d)\n", message ? message : "", file ? file : "", line);
        if (level >= corLevelError)
            failed = true;
        return corAnswerContinue;
    }
    bool failed = false;
};

int Usage()
{
    std::fprintf(stderr, "usage: morvane-zonegen [--seed N] <data folder>\n");
    return 1;
}

bool ParseSeed(const char* text, uint32_t& seed)
{
    if (!text || !*text || *text == '-')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull)
        return false;
    seed = uint32_t(value);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    uint32_t seed = Morvane::zonegen::kDefaultSeed;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seed") {
            if (i + 1 >= argc || !ParseSeed(argv[i + 1], seed)) {
                std::fprintf(stderr, "morvane-zonegen: --seed takes a number from 0 to 4294967295\n");
                return 1;
            }
            ++i;
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else if (folder.empty()) {
            folder = arg;
        } else {
            return Usage();
        }
    }
    if (folder.empty())
        return Usage();

    Reports reports;
    // The reflected classes take their parents here, as the client's entry
    // does: a property set writes its kind's common properties (a light's
    // name and id among them) only then.
    proClassRegistry::Initialize();
    std::string error;
    if (!Morvane::zonegen::WriteStartZone(seed, folder, error)) {
        std::fprintf(stderr, "morvane-zonegen: %s\n", error.c_str());
        return 1;
    }
    if (reports.failed) {
        // A pack whose writing was reported faulty is not left for the client.
        std::remove((Morvane::zonegen::ZoneFolder(folder) + Morvane::zonegen::TerrainPackName()).c_str());
        std::remove((Morvane::zonegen::ZoneFolder(folder) + Morvane::zonegen::VisFileName()).c_str());
        std::remove((Morvane::zonegen::ZoneFolder(folder) + Morvane::zonegen::BodyTableName()).c_str());
        std::remove((Morvane::zonegen::ZoneFolder(folder) + Morvane::zonegen::WaterTableName()).c_str());
        std::fprintf(stderr, "morvane-zonegen: the writers reported errors; no zone written\n");
        return 1;
    }
    return 0;
}
