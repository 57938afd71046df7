// The [Paths] values of morvane.cfg over arbitrary text, one value a line:
// no crash, and nothing searched or opened that the values do not name.
#include "client/mv/gameclient/assetpaths.h"
#include "shared/mv/util/config.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reaches both sink callbacks through their user pointer. The callbacks compare exactly, so
// directories and pack paths have to arrive lower-cased like the values here.
struct Record {
    std::vector<std::string> values;  // lower-cased
    std::string workingDirectory;
};

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A value names a directory either alone, which allows just the pattern ".*", or as
// "directory|patterns". With "art|.tga", directory "art" may be searched for ".tga" or ".*", while
// "ar" is refused because the bar has to follow it directly.
bool Named(const Record& r, const std::string& directory, const std::string& pattern)
{
    if (directory == r.workingDirectory && (pattern == ".cfg" || pattern == ".glm" || pattern == ".xml"))
        return true;
    for (const std::string& v : r.values) {
        if (v == directory && pattern == ".*")
            return true;
        // The pattern search starts at the bar, so a match inside the directory's own name does
        // not count.
        if (v.compare(0, directory.size() + 1, directory + "|") == 0 &&
            (pattern == ".*" || v.find(pattern, directory.size()) != std::string::npos))
            return true;
    }
    return false;
}

void AddPath(const char* directory, const char* pattern, void* user)
{
    if (!Named(*static_cast<Record*>(user), directory, pattern))
        std::abort();
}

void OpenPack(const char* path, void* user)
{
    const Record& r = *static_cast<Record*>(user);
    // A pack path has to equal a whole value, and that value has to contain ".glm".
    for (const std::string& v : r.values)
        if (v == path && v.find(".glm") != std::string::npos)
            return;
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Record record;
    record.workingDirectory = "/fuzz/cwd/";
    Morvane::Config config;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    // The bound includes the end of the text, so "a\n" gives two values, "a" and an empty one, and
    // empty input gives one empty value. Lines after the 64th are ignored.
    for (int i = 0; start <= text.size() && i < 64; ++i) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        // Paths reach the file system as C strings.
        std::string value = text.substr(start, end - start);
        value.resize(std::strlen(value.c_str()));
        config.SetItem("Paths", "Key" + std::to_string(i), value);
        // Recorded as the config returns it, not as it was set, so the callbacks compare against
        // what the config really holds.
        record.values.push_back(Lower(config.GetItemAsString("Paths", "Key" + std::to_string(i), "bogus")));
        start = end + 1;
    }
    Morvane::AssetPathSink sink{&AddPath, &OpenPack, &record};
    Morvane::ApplyAssetPaths(config, record.workingDirectory, sink);
    return 0;
}
