// Asset names from outside (catalogs, scripts, the server): any name interns
// as an id that ignores case, prints, and resolves through the search paths
// and the file-name resolver either to a file that exists or to nothing.
#include "compat/crt/path.h"
#include "fuzz/fuzz_support.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assPackFileResolver.h"
#include "fuzz/sanitizer_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

std::string g_root;

void Touch(const std::string& path)
{
    if (std::FILE* f = std::fopen(path.c_str(), "wb"))
        std::fclose(f);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mvfuzz::QuietEngineReports();
    // A small tree: (data/, .geo) and the whole of art/ for any extension.
    g_root = mvfuzz::ScratchFolder("mv_fuzz_names");
    for (const char* dir : {"data", "art", "art/Deep"})
        ::mkdir((g_root + dir).c_str(), 0755);
    Touch(g_root + "data/rock.geo");
    Touch(g_root + "art/rock.tga");
    Touch(g_root + "art/Deep/Tree.GEO");
    assSearchPaths::Instance().AddPath((g_root + "data").c_str(), ".geo");
    assSearchPaths::Instance().AddPath((g_root + "art/...").c_str(), ".*");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string name(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    std::string upper = name;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const assId id(name.c_str());
    if (assId(upper.c_str()) != id)
        __builtin_trap();
    id.ToString();
    assPackEntryName(id);

    std::string path;
    struct stat info;
    // The client's own look-up ("\" separators, case-insensitive names).
    if (assSearchPaths::Instance().FindFile(name.c_str(), path) && crtStat(path.c_str(), &info) != 0)
        __builtin_trap();

    assFileNameResolver resolver;
    std::unique_ptr<assBlock> block(resolver.CreateBlock(id, nullptr, nullptr, 0));
    const int64_t size64 = resolver.GetSize(id);
    if (block && size64 < 0)
        __builtin_trap();  // a file it found has a size
    resolver.GetTimestamp(id);
    resolver.Forget(id);
    return 0;
}
