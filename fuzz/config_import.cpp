// The configuration language over untrusted text, read from memory: no
// crash, no hang, bounded include nesting, and whatever was imported exports
// and re-imports to the same export. (Importing and exporting through files
// has its own test.)
#include "fuzz/client_fuzz_support.h"
#include "shared/mv/util/config.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

bool Import(Morvane::Config& config, const void* data, std::size_t size)
{
    // fmemopen refuses an empty buffer; an empty text imports as nothing.
    if (size == 0)
        return true;
    std::FILE* stream = ::fmemopen(const_cast<void*>(data), size, "r");
    if (!stream)
        return false;
    const bool ok = config.ImportStream(stream, "fuzz.cfg");
    std::fclose(stream);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mvfuzz::QuietClientReports();
    mvfuzz::StandardInputFromDevNull();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Morvane::Config config;
    Import(config, data, size);

    const std::string text = config.ExportText("fuzz.cfg");
    Morvane::Config again;
    if (!Import(again, text.data(), text.size()))
        __builtin_trap();
    if (again.ExportText("fuzz.cfg") != text)
        __builtin_trap();
    return 0;
}
