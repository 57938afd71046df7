#pragma once
// Shared by the sound layer's targets: one loopback driver for the process,
// the input served as an in-memory file whose reads must never pass its end.
#include "compat/mss/mss.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// libsndfile (a system library) leaks its Vorbis header record when an Ogg
// file's headers are cut short.
#ifndef MVFUZZ_HOOKS_ELSEWHERE // another target of the same program defines it
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_info_init\n";
}
#endif

namespace soundfuzz {

struct Input {
    const uint8_t* data = nullptr;
    size_t size = 0;
    int64_t position = 0;
    bool open = false;
};

inline Input& Current()
{
    static Input input;
    return input;
}

inline uint32_t Open(const char* name, uintptr_t* handle)
{
    Input& in = Current();
    if (std::strcmp(name, "input") != 0 || in.open) {
        *handle = 0;
        return 0;
    }
    in.open = true;
    in.position = 0;
    *handle = 1;
    return 1;
}
inline void Close(uintptr_t)
{
    Current().open = false;
}
inline int32_t Seek(uintptr_t, int32_t offset, uint32_t origin)
{
    Input& in = Current();
    int64_t base = origin == AIL_FILE_SEEK_CURRENT ? in.position : origin == AIL_FILE_SEEK_END ? int64_t(in.size) : 0;
    int64_t target = base + offset;
    if (target < 0 || target > int64_t(in.size))
        return 0;
    in.position = target;
    return int32_t(target);
}
inline uint32_t Read(uintptr_t, void* buffer, uint32_t bytes)
{
    Input& in = Current();
    // The layer learnt the length by seeking to the end: a read past it is its fault.
    if (in.position + int64_t(bytes) > int64_t(in.size))
        std::abort();
    if (bytes)
        std::memcpy(buffer, in.data + in.position, bytes);
    in.position += bytes;
    return bytes;
}

inline HDIGDRIVER Driver()
{
    static HDIGDRIVER driver = [] {
        AIL_set_file_callbacks(Open, Close, Seek, Read);
        mvcompat::mss::UseLoopbackDevice(true);
        AIL_set_redist_directory(".");
        AIL_startup();
        return AIL_open_digital_driver(44100, 16, AIL_CHANNELS_SYSTEM, 0);
    }();
    if (!driver)
        std::abort();
    return driver;
}

inline void Serve(const uint8_t* data, size_t size)
{
    Input& in = Current();
    in.data = data;
    in.size = size;
    in.position = 0;
    in.open = false;
}

inline void Render(int frames)
{
    static float out[2 * 1024];
    while (frames > 0) {
        int n = frames < 1024 ? frames : 1024;
        if (!mvcompat::mss::RenderLoopback(out, n))
            std::abort();
        frames -= n;
    }
}

}  // namespace soundfuzz
