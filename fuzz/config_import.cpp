// The configuration language over untrusted text: no crash, no hang, bounded
// include nesting, and whatever was imported exports and re-imports.
#include "shared/mv/util/config.h"
#include "shared/mv/util/errorreport.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

class Quiet : public Morvane::ErrorHandler
{
public:
    int Handle(const char*, int, const char*, int, const char*) override { return Morvane::ANSWER_CONTINUE; }
};

std::string ScratchPath(const char* what)
{
    return "/tmp/mv_fuzz_config_" + std::to_string(::getpid()) + what;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    static Quiet quiet;
    Morvane::AddErrorHandler(&quiet);
    // An include of the standard input must not wait for a terminal.
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0)
        ::dup2(null, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = ScratchPath(".cfg");
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    Morvane::Config config;
    config.ImportFile(path, false);

    const std::string out = ScratchPath("_out.cfg");
    if (config.ExportFile(out)) {
        Morvane::Config again;
        if (!again.ImportFile(out, false))
            __builtin_trap();
    }
    std::remove(out.c_str());
    std::remove(path.c_str());
    return 0;
}
