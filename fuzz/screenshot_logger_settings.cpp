// The render-statistics report's Initialize over any output folder and
// results name, in a scratch working directory that has a sentinel file
// beside it and a symbolic link out of it: whatever the names, nothing
// outside the working directory is created, changed or deleted, and a
// folder taken lies inside it. The first byte holds the clear-folder flag
// and the sign of the first capture number; the rest is the folder name, a
// newline, the results name.
#include "fuzz/fuzz_support.h"
#include "client/mv/gameclient/screenshotlogger.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Scratch {
    Scratch()
    {
        mvfuzz::QuietEngineReports();
        top = mvfuzz::ScratchFolder("mv_fuzz_shots");
        std::error_code ignored;
        fs::create_directories(top / "outside", ignored);
        fs::create_directories(top / "work", ignored);
        std::ofstream(top / "outside" / "sentinel") << "keep";
        std::ofstream(top / "beside") << "keep";
        fs::create_directory_symlink(top / "outside", top / "work" / "link", ignored);
        fs::current_path(top / "work", ignored);
    }
    // Everything outside the working directory as it was made.
    bool Untouched() const
    {
        const auto read = [](const fs::path& p) {
            std::ifstream in(p, std::ios::binary);
            return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        };
        std::error_code e;
        std::size_t entries = 0;
        for (auto it = fs::directory_iterator(top, e); !e && it != fs::directory_iterator(); it.increment(e))
            ++entries;
        std::size_t outside = 0;
        for (auto it = fs::directory_iterator(top / "outside", e); !e && it != fs::directory_iterator(); it.increment(e))
            ++outside;
        return read(top / "outside" / "sentinel") == "keep" && read(top / "beside") == "keep" && entries == 3 &&
               outside == 1;
    }
    fs::path top;
};

Scratch& TheScratch()
{
    static Scratch* scratch = new Scratch;
    return *scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Scratch& scratch = TheScratch();
    if (size < 1 || size > 600)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::size_t cut = text.find('\n');
    Morvane::ScreenShotLogger::Settings settings;
    settings.outputFolder = text.substr(0, cut);
    settings.resultsName = cut == std::string::npos ? "Results" : text.substr(cut + 1);
    settings.clearFolder = (data[0] & 1) != 0;
    settings.firstCaptureNumber = (data[0] & 2) ? -1 : 1;
    {
        Morvane::ScreenShotLogger logger;
        if (logger.Initialize(settings) == 0) {
            const std::string folder = logger.GetSettings().outputFolder;
            const std::string work = (scratch.top / "work").string() + "/";
            if (folder.compare(0, work.size(), work) != 0 || folder.size() == work.size())
                std::abort();
        }
    }
    if (!scratch.Untouched())
        std::abort();
    // The link may have been taken away with a folder of that name: it is
    // put back, and the work folder emptied of the rest.
    std::error_code ignored;
    std::vector<fs::path> made;
    for (auto it = fs::directory_iterator(scratch.top / "work", ignored); !ignored && it != fs::directory_iterator();
         it.increment(ignored))
        if (it->path().filename() != "link")
            made.push_back(it->path());
    for (const fs::path& p : made)
        fs::remove_all(p, ignored);
    ignored.clear();
    if (!fs::is_symlink(fs::symlink_status(scratch.top / "work" / "link", ignored)))
        fs::create_directory_symlink(scratch.top / "outside", scratch.top / "work" / "link", ignored);
    return 0;
}
