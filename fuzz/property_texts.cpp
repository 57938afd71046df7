// The text forms of file-name, directory, full-path and asset-id properties:
// any text sets a value, and setting a value from its own text either keeps
// it or shortens it (a file name drops the part before a "/" first, then the
// part before a "\"; an asset id drops one drive letter a round), so the
// rounds end; a file name and an asset id keep no "/".
#include "fuzz/fuzz_support.h"
#include "lumarc/assets/assPropertyAssId.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/storage/stoPropertyFilename.h"
#include "fuzz/sanitizer_options.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

class fuzzPathHolder : public proObject {
    PRO_DECLARE_CLASS()
    std::string file;
    std::string folder;
    std::string path;
    assId asset;
};

PRO_IMPLEMENT_CLASS(fuzzPathHolder, "proObject", proCreate<fuzzPathHolder>)
PRO_PROPERTY(fuzzPathHolder, File, stoPropertyFilenameNative, file, "NULL")
PRO_PROPERTY(fuzzPathHolder, Folder, stoPropertyDirectoryNative, folder, "NULL")
PRO_PROPERTY(fuzzPathHolder, Path, stoPropertyFullpathNative, path, "NULL")
PRO_PROPERTY(fuzzPathHolder, Asset, assPropertyAssIdNative, asset, "NULL")

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mvfuzz::QuietEngineReports();
    proClassRegistry::Initialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    fuzzPathHolder holder;
    for (const char* name : {"File", "Folder", "Path", "Asset"}) {
        proProperty* property = holder.FindProperty(name);
        if (!property)
            __builtin_trap();
        property->FromString(&holder, text.c_str());
        std::string first = property->ToString(&holder);
        for (;;) {
            property->FromString(&holder, first.c_str());
            std::string again = property->ToString(&holder);
            if (again == first)
                break;
            if (again.size() >= first.size())
                __builtin_trap();
            first = std::move(again);
        }
        property->GetDisplayText(&holder);
        const bool noDirectory = std::strcmp(name, "File") == 0 || std::strcmp(name, "Asset") == 0;
        if (noDirectory && first.find('/') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
