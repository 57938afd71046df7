#pragma once
// What the fuzz targets share: quiet engine reports and the input as a file.
#include "ostrel2/core/corErrorHandler.h"

#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace mvfuzz {

// Little-endian writers for the files a target builds around its input.
inline void PutU32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void PutF32(std::vector<uint8_t>& b, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(b, v);
}

// Reports are expected from damaged input: answer "continue", never abort.
inline void QuietEngineReports()
{
    class Quiet : public corErrorHandler {
    public:
        int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
    };
    static Quiet* quiet = [] {
        auto* q = new Quiet;
        q->Install();
        return q;
    }();
    (void)quiet;
}

// The folder of this process ("<stem>_<pid>/", the first caller's stem) for
// every file a target writes: under $TMPDIR when set (each smoke run has one
// of its own and checks it is left empty), else in memory where the system
// has a memory file system (the terrain targets write and sync their piece
// files for every input, and a disk's sync took longer than the input's own
// work), else under /tmp. Removed with everything in it when the process
// exits; a run that crashes or times out leaves it behind.
inline const std::string& ScratchFolder(const char* stem)
{
    // Kept past the static destructors: the exit handler still needs it.
    static const std::string* folder = [stem] {
        struct stat st;
        const char* set = std::getenv("TMPDIR");
        std::string root = set && *set ? set : "";
        if (root.empty())
            root = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0
                       ? "/dev/shm"
                       : "/tmp";
        if (root.back() != '/')
            root += '/';
        auto* d = new std::string(root + stem + "_" + std::to_string(::getpid()) + "/");
        ::mkdir(d->c_str(), 0700);
        std::atexit([] {
            // Depth first, links removed rather than followed.
            ::nftw(
                folder->c_str(),
                [](const char* path, const struct stat*, int, struct FTW*) {
                    ::remove(path);
                    return 0;
                },
                16, FTW_DEPTH | FTW_PHYS);
        });
        return d;
    }();
    return *folder;
}

// Writes the input to a scratch file of this process for readers that take a
// path; returns "" when it cannot be written. The caller removes it.
inline std::string WriteInputFile(const char* stem, const char* extension, const uint8_t* data, size_t size)
{
    const std::string path = ScratchFolder((std::string("mv_fuzz_") + stem).c_str()) + stem + extension;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return std::string();
    const bool written = std::fwrite(data, 1, size, f) == size;
    if (std::fclose(f) != 0 || !written) {
        std::remove(path.c_str());
        return std::string();
    }
    return path;
}

// Reads little pieces of the input in order; past its end every read gives
// zero and leaves the cursor at the end.
struct ByteCursor {
    const uint8_t* p;
    const uint8_t* end;
    template <class T>
    T Next()
    {
        T v{};
        if (size_t(end - p) >= sizeof v) {
            std::memcpy(&v, p, sizeof v);
            p += sizeof v;
        } else {
            p = end;
        }
        return v;
    }
    float Float() { return Next<float>(); }
    uint16_t U16() { return Next<uint16_t>(); }
    uint8_t Byte() { return Next<uint8_t>(); }
};

} // namespace mvfuzz
