#pragma once
// Test media for the sound layer: WAVE images written byte by byte from
// their header fields, copies of a signal in other formats made with
// libsndfile's own encoders, in-memory files served through the layer's file
// callbacks, and an allocator that counts.
#include "compat/mss/mss.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sndfile.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace msstest {

inline void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
inline void PutTag(std::vector<uint8_t>& out, const char* tag)
{
    out.insert(out.end(), tag, tag + 4);
}

struct WaveFields {
    uint16_t formatTag = 1;
    uint16_t channels = 1;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    // Overrides of the sizes written, for damaged images (0: the true one).
    uint32_t riffSize = 0;
    uint32_t dataSize = 0;
};

// A PCM WAVE image: "RIFF", size, "WAVE", the 16-byte "fmt " chunk, "data".
inline std::vector<uint8_t> Wave(const WaveFields& f, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out;
    out.reserve(44 + data.size());
    uint16_t blockAlign = uint16_t(f.channels * f.bits / 8);
    PutTag(out, "RIFF");
    Put32(out, f.riffSize ? f.riffSize : uint32_t(4 + 8 + 16 + 8 + data.size()));
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, 16);
    Put16(out, f.formatTag);
    Put16(out, f.channels);
    Put32(out, f.rate);
    Put32(out, f.rate * blockAlign);
    Put16(out, blockAlign);
    Put16(out, f.bits);
    PutTag(out, "data");
    Put32(out, f.dataSize ? f.dataSize : uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// 16-bit frames, each channel's value given per frame.
template <class Fn>
std::vector<uint8_t> Pcm16(int frames, int channels, Fn value)
{
    std::vector<uint8_t> data;
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            Put16(data, uint16_t(int16_t(value(i, c))));
    return data;
}

inline std::vector<uint8_t> ConstantStereo16(int frames, int16_t left, int16_t right, uint32_t rate = 44100)
{
    WaveFields f;
    f.channels = 2;
    f.rate = rate;
    return Wave(f, Pcm16(frames, 2, [&](int, int c) { return c == 0 ? left : right; }));
}

inline std::vector<uint8_t> ConstantMono16(int frames, int16_t value)
{
    return Wave(WaveFields{}, Pcm16(frames, 1, [&](int, int) { return value; }));
}

// The test sine: 1 kHz at 44.1 kHz, 12000 of 32768 in 16 bits.
inline int16_t Sine16(int i)
{
    return int16_t(std::lround(12000.0 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0)));
}
inline double SineValue(int i)
{
    return 12000.0 / 32768.0 * std::sin(2.0 * M_PI * 1000.0 * i / 44100.0);
}

// The sine (scaled by `scale`) written by libsndfile's encoder in the given format.
inline std::vector<uint8_t> EncodeSine(int format, int frames, int channels = 1, double quality = -1,
                                       double scale = 1.0)
{
    char path[] = "mss_media_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    std::vector<uint8_t> bytes;
    if (file) {
        if (quality >= 0)
            sf_command(file, SFC_SET_VBR_ENCODING_QUALITY, &quality, sizeof quality);
        std::vector<short> pcm;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                pcm.push_back(short(std::lround(Sine16(i) * scale)));
        // In pieces: the Vorbis encoder takes stack in proportion to one write.
        for (int at = 0; at < frames; at += 4096)
            sf_writef_short(file, pcm.data() + size_t(at) * size_t(channels), std::min(4096, frames - at));
        sf_close(file);
        FILE* in = std::fopen(path, "rb");
        if (in) {
            int ch;
            while ((ch = std::fgetc(in)) != EOF)
                bytes.push_back(uint8_t(ch));
            std::fclose(in);
        }
    }
    std::remove(path);
    return bytes;
}

// Silence of the given length written by libsndfile's encoder.
inline std::vector<uint8_t> EncodeSilence(int format, int64_t frames, int channels = 1)
{
    char path[] = "mss_media_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return {};
    close(fd);
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path, SFM_WRITE, &info);
    std::vector<uint8_t> bytes;
    if (file) {
        const std::vector<short> zeros(size_t(4096) * size_t(channels), 0);
        for (int64_t left = frames; left > 0; left -= 4096)
            sf_writef_short(file, zeros.data(), std::min<int64_t>(left, 4096));
        sf_close(file);
        FILE* in = std::fopen(path, "rb");
        if (in) {
            int ch;
            while ((ch = std::fgetc(in)) != EOF)
                bytes.push_back(uint8_t(ch));
            std::fclose(in);
        }
    }
    std::remove(path);
    return bytes;
}

// A FLAC image whose stream information gives its length as unknown (0).
// The file opens with "fLaC" and a 4-byte block header; the STREAMINFO block
// then holds block sizes (2 + 2 bytes) and frame sizes (3 + 3 bytes), then 20
// bits of rate, 3 of channels, 5 of sample depth and 36 of total samples:
// the low nibble of byte 21 and bytes 22 to 25.
inline std::vector<uint8_t> FlacOfUnknownLength(std::vector<uint8_t> flac)
{
    if (flac.size() < 26)
        return {};
    flac[21] &= 0xF0;
    std::fill(flac.begin() + 22, flac.begin() + 26, uint8_t(0));
    return flac;
}

// Files the layer opens through its callbacks, by name. Reads that would go
// past a file's end fail whole, as the client's callbacks do, and are
// remembered so tests can say none was asked.
struct MemoryFiles {
    std::map<std::string, std::vector<uint8_t>> files;
    struct Open {
        const std::vector<uint8_t>* bytes;
        int64_t position;
    };
    std::map<uintptr_t, Open> open;
    uintptr_t next = 1;
    bool readPastEnd = false;
    int reads = 0;

    static MemoryFiles& Get()
    {
        static MemoryFiles files;
        return files;
    }
    static uint32_t OpenFile(const char* name, uintptr_t* handle)
    {
        auto& m = Get();
        auto it = m.files.find(name);
        if (it == m.files.end()) {
            *handle = 0;
            return 0;
        }
        *handle = m.next++;
        m.open[*handle] = {&it->second, 0};
        return 1;
    }
    static void CloseFile(uintptr_t handle) { Get().open.erase(handle); }
    static int32_t SeekFile(uintptr_t handle, int32_t offset, uint32_t origin)
    {
        auto& m = Get();
        auto it = m.open.find(handle);
        if (it == m.open.end())
            return 0;
        int64_t size = int64_t(it->second.bytes->size());
        int64_t base = origin == 1 ? it->second.position : origin == 2 ? size : 0;
        int64_t target = base + offset;
        if (target < 0 || target > size)
            return 0;
        it->second.position = target;
        return int32_t(target);
    }
    static uint32_t ReadFile(uintptr_t handle, void* buffer, uint32_t bytes)
    {
        auto& m = Get();
        auto it = m.open.find(handle);
        if (it == m.open.end())
            return 0;
        ++m.reads;
        int64_t size = int64_t(it->second.bytes->size());
        if (it->second.position + int64_t(bytes) > size) {
            m.readPastEnd = true;
            return 0;
        }
        std::copy_n(it->second.bytes->data() + it->second.position, bytes, static_cast<uint8_t*>(buffer));
        it->second.position += bytes;
        return bytes;
    }
    static void Install() { AIL_set_file_callbacks(OpenFile, CloseFile, SeekFile, ReadFile); }
    void Reset()
    {
        files.clear();
        open.clear();
        readPastEnd = false;
        reads = 0;
    }
};

struct CountingAllocator {
    static CountingAllocator& Get()
    {
        static CountingAllocator a;
        return a;
    }
    int allocations = 0;
    int frees = 0;
    std::set<void*> live;
    static void* Allocate(uint32_t bytes)
    {
        void* p = std::malloc(bytes ? bytes : 1);
        ++Get().allocations;
        Get().live.insert(p);
        return p;
    }
    static void Free(void* p)
    {
        ++Get().frees;
        Get().live.erase(p);
        std::free(p);
    }
};

}  // namespace msstest
