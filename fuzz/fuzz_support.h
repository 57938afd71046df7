#pragma once
// What the fuzz targets share: quiet engine reports and the input as a file.
#include "ostrel2/core/corErrorHandler.h"

#include <dirent.h>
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

// Writes the input to a scratch file of this process for readers that take a
// path; returns "" when it cannot be written.
inline std::string WriteInputFile(const char* stem, const char* extension, const uint8_t* data, size_t size)
{
    const std::string path = std::string("/tmp/mv_fuzz_") + stem + "_" + std::to_string(::getpid()) + extension;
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

// The folder of this process ("<stem>_<pid>/", the first caller's stem) for
// the files a target writes for every input, in memory where the system has a memory file system: the
// terrain targets write and sync their piece files for every input, and a
// disk's sync took longer than the input's own work. Emptied and removed when
// the process exits.
inline const std::string& ScratchFolder(const char* stem)
{
    // Kept past the static destructors: the exit handler still needs it.
    static const std::string* folder = [stem] {
        struct stat st;
        const bool memory = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK) == 0;
        auto* d = new std::string(std::string(memory ? "/dev/shm/" : "/tmp/") + stem + "_" +
                                  std::to_string(::getpid()) + "/");
        ::mkdir(d->c_str(), 0700);
        std::atexit([] {
            if (DIR* dir = ::opendir(folder->c_str())) {
                while (const dirent* entry = ::readdir(dir))
                    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                        ::unlink((*folder + entry->d_name).c_str());
                ::closedir(dir);
            }
            ::rmdir(folder->c_str());
        });
        return d;
    }();
    return *folder;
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
