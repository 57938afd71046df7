// The sound layer's hot paths on OpenAL Soft's loopback device:
// - AIL_set_sample_file of one 2-s WAVE image again and again, the layer
//   reusing the image's decoded buffers, against decoding the image with
//   libsndfile every time;
// - one service pass over 64 playing voices (ramps under way, 3D falloff,
//   two streams refilling) against a plain loop computing the same 64 gains.
#include "compat/mss/mss.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;

// Writes the low 16 bits, low byte first; the casts drop anything above them.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
// Low half first keeps the whole value little-endian, as WAVE needs: 44100 (0x0000AC44) becomes 44
// AC 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// 16-bit stereo PCM WAVE of a 440 Hz tone.
std::vector<uint8_t> Wave(int frames)
{
    std::vector<uint8_t> out;
    // A frame is two channels of two bytes, so one second takes 44100 * 4 = 176400 bytes.
    const uint32_t data = uint32_t(frames) * 4;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size counts what follows it: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the
    // data header make 36, plus the samples.
    Put32(out, 36 + data);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, 16);
    Put16(out, 1);
    Put16(out, 2);
    Put32(out, kRate);
    Put32(out, kRate * 4);
    Put16(out, 4);
    Put16(out, 16);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, data);
    for (int i = 0; i < frames; ++i) {
        // The detour through int16_t matters for the negative half of the wave: converting a
        // negative double straight to an unsigned type is undefined, while -8000 as int16_t wraps
        // to 0xE0C0.
        auto v = uint16_t(int16_t(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate)));
        Put16(out, v);
        Put16(out, v);
    }
    return out;
}

// Open handles point into these vectors, so an entry must stay in place while a handle to it is
// open. Adding other names is fine, since std::map keeps the addresses of its elements.
std::map<std::string, std::vector<uint8_t>> g_files;
struct OpenFile {
    const std::vector<uint8_t>* bytes;
    int64_t position;
};
std::map<uintptr_t, OpenFile> g_open;
uintptr_t g_next = 1;

// An unknown name returns 0 and leaves *handle untouched. Each open has a position of its own,
// which lets the two streams read "stream.wav" independently.
uint32_t Open(const char* name, uintptr_t* handle)
{
    auto it = g_files.find(name);
    if (it == g_files.end())
        return 0;
    *handle = g_next++;
    g_open[*handle] = {&it->second, 0};
    return 1;
}
void Close(uintptr_t handle)
{
    g_open.erase(handle);
}
// Origin 1 counts from the current position, 2 from the end and any other value from the start;
// the new position is returned. The handle must be one that Open gave out and Close has not
// erased.
int32_t Seek(uintptr_t handle, int32_t offset, uint32_t origin)
{
    OpenFile& f = g_open[handle];
    int64_t base = origin == 1 ? f.position : origin == 2 ? int64_t(f.bytes->size()) : 0;
    f.position = base + offset;
    return int32_t(f.position);
}
// Delivers the whole request or nothing: with 10 bytes left, a request for 20 copies nothing,
// returns 0 and leaves the position where it was.
uint32_t Read(uintptr_t handle, void* buffer, uint32_t bytes)
{
    OpenFile& f = g_open[handle];
    if (f.position + bytes > int64_t(f.bytes->size()))
        return 0;
    std::memcpy(buffer, f.bytes->data() + f.position, bytes);
    f.position += bytes;
    return bytes;
}

struct Layer {
    Layer()
    {
        // The WAVE files exist only in g_files, so these callbacks must be in place before
        // AIL_file_read or a stream asks for one by name.
        AIL_set_file_callbacks(Open, Close, Seek, Read);
        mvcompat::mss::UseLoopbackDevice(true);
        AIL_set_redist_directory(".");
        AIL_startup();
        // Room for the service benchmark's 62 samples and two streams.
        AIL_set_preference(AIL_PREF_SAMPLE_HANDLES, 64);
        driver = AIL_open_digital_driver(kRate, 16, AIL_CHANNELS_SYSTEM, 0);
        g_files["two.wav"] = Wave(2 * kRate);
        g_files["stream.wav"] = Wave(10 * kRate);
        block = AIL_file_read("two.wav", AIL_FILE_READ_WITH_SIZE);
        // The block starts with a 4-byte size, which the libsndfile benchmark reads back; the WAVE
        // image follows it.
        image = static_cast<uint8_t*>(block) + 4;
    }
    ~Layer()
    {
        // The image is freed only after shutdown, as samples may refer to it until then.
        AIL_shutdown();
        AIL_mem_free_lock(block);
    }
    HDIGDRIVER driver = nullptr;
    void* block = nullptr;
    const uint8_t* image = nullptr;
};

Layer& TheLayer()
{
    // Built at the first benchmark that asks, so after g_files and g_open, and therefore destroyed
    // before them.
    static Layer layer;
    return layer;
}

void BM_SetSampleFileReusingDecodedBuffers(benchmark::State& state)
{
    Layer& layer = TheLayer();
    HSAMPLE sample = AIL_allocate_sample_handle(layer.driver);
    AIL_init_sample(sample, AIL_FORMAT_STEREO_16, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(AIL_set_sample_file(sample, layer.image, 0));
    AIL_release_sample_handle(sample);
}
BENCHMARK(BM_SetSampleFileReusingDecodedBuffers)->Iterations(1000);

// The user data of the libsndfile callbacks: a read cursor over an image it does not own.
struct Memory {
    const uint8_t* data;
    sf_count_t size;
    sf_count_t position;
};

void BM_DecodeImageWithLibsndfileEachTime(benchmark::State& state)
{
    Layer& layer = TheLayer();
    uint32_t size;
    std::memcpy(&size, layer.block, 4);
    // The callbacks are matched by position: length, seek, read, write, tell. Write reports 0
    // bytes, as the file is opened for reading only.
    SF_VIRTUAL_IO io{
        [](void* u) { return static_cast<Memory*>(u)->size; },
        [](sf_count_t offset, int whence, void* u) {
            auto* m = static_cast<Memory*>(u);
            m->position = (whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->size : 0) + offset;
            return m->position;
        },
        [](void* out, sf_count_t count, void* u) {
            auto* m = static_cast<Memory*>(u);
            // A read crossing the end is cut to what is left: 20 bytes asked with 10 remaining
            // gives 10.
            sf_count_t n = std::min(count, m->size - m->position);
            std::memcpy(out, m->data + m->position, size_t(n));
            m->position += n;
            return n;
        },
        [](const void*, sf_count_t, void*) { return sf_count_t(0); },
        [](void* u) { return static_cast<Memory*>(u)->position; },
    };
    std::vector<float> samples;
    for (auto _ : state) {
        Memory memory{layer.image, sf_count_t(size), 0};
        SF_INFO info{};
        SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
        // The image is the same each time, so only the first pass allocates: 88200 frames of two
        // channels, 176400 floats.
        samples.resize(size_t(info.frames) * size_t(info.channels));
        benchmark::DoNotOptimize(sf_readf_float(file, samples.data(), info.frames));
        sf_close(file);
    }
}
BENCHMARK(BM_DecodeImageWithLibsndfileEachTime)->Iterations(1000);

// Full gain up to minDistance, then the square of a linear fade that reaches 0 at maxDistance.
// Between 1 and 20, a distance of 5 gives (15 / 19)^2, about 0.62. The sign is tested before
// squaring, or the gain would rise again beyond maxDistance.
float Falloff(HSAMPLE, float distance, float, float minDistance, float maxDistance)
{
    if (distance <= minDistance)
        return 1.0f;
    float f = (maxDistance - distance) / (maxDistance - minDistance);
    return f > 0 ? f * f : 0.0f;
}

void BM_ServicePass64Voices(benchmark::State& state)
{
    Layer& layer = TheLayer();
    HPROVIDER filter = AIL_find_filter(AIL_VOLUME_RAMP_FILTER);
    std::vector<HSAMPLE> samples;
    // A ramp this long is still under way at the end of the run, so each pass has a new ramp value
    // to work out.
    const float rampTime = 1.0e9f, rampTo = 0.0f;
    for (int i = 0; i < 62; ++i) {
        HSAMPLE s = AIL_allocate_sample_handle(layer.driver);
        AIL_init_sample(s, i % 4 == 0 ? AIL_FORMAT_STEREO_16 : AIL_FORMAT_MONO_16, 0);
        AIL_set_sample_file(s, layer.image, 0);
        AIL_set_sample_loop_count(s, 0);
        // Integer division lays the voices on a grid eight wide: voice 13 sits at (5, 0, 1), about
        // 5.1 from the origin.
        AIL_set_sample_3D_position(s, float(i % 8), 0.0f, float(i / 8));
        AIL_set_sample_3D_distances(s, 20.0f, 1.0f, 1);
        AIL_register_falloff_function_callback(s, Falloff);
        AIL_set_sample_processor(s, 1, filter);
        AIL_sample_stage_property(s, 1, "Ramp Time", nullptr, &rampTime, nullptr);
        AIL_sample_stage_property(s, 1, "Ramp To", nullptr, &rampTo, nullptr);
        AIL_set_sample_volume_pan(s, 0.01f, 0.5f);
        AIL_start_sample(s);
        samples.push_back(s);
    }
    HSTREAM streams[2];
    for (HSTREAM& stream : streams) {
        stream = AIL_open_stream(layer.driver, "stream.wav", 0);
        AIL_set_stream_loop_count(stream, 0);
        AIL_set_sample_volume_pan(AIL_stream_sample_handle(stream), 0.01f, 0.5f);
        AIL_start_stream(stream);
    }
    std::vector<float> out(4096 * 2);
    for (auto _ : state) {
        // Each pass finds a stream buffer played out in both streams.
        state.PauseTiming();
        // Rendering, which moves the voices on by 4096 frames, is kept out of the timing.
        mvcompat::mss::RenderLoopback(out.data(), 4096);
        state.ResumeTiming();
        // With no frames to mix, the timed call is left with the service work.
        mvcompat::mss::RenderLoopback(nullptr, 0);
    }
    for (HSTREAM stream : streams)
        AIL_close_stream(stream);
    // The handles come from a pool of 64 shared with the other benchmarks, so they go back.
    for (HSAMPLE s : samples)
        AIL_release_sample_handle(s);
}
BENCHMARK(BM_ServicePass64Voices);

void BM_PlainGainsOf64Voices(benchmark::State& state)
{
    struct Voice {
        float volume, from, to, elapsed, duration, x, y, z;
    };
    std::vector<Voice> voices;
    for (int i = 0; i < 64; ++i)
        voices.push_back({0.01f, 1.0f, 0.0f, 0.0f, 1.0e9f, float(i % 8), 0.0f, float(i / 8)});
    std::vector<float> gains(64);
    for (auto _ : state) {
        for (size_t i = 0; i < voices.size(); ++i) {
            Voice& v = voices[i];
            // One 4096-frame buffer at 44100 Hz lasts about 92.9 ms, the step the service
            // benchmark renders between passes.
            v.elapsed += 92.9f;
            // The cap holds the ramp at its target once the duration has passed.
            float at = v.from + (v.to - v.from) * std::min(1.0f, v.elapsed / v.duration);
            float d = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
            gains[i] = v.volume * at * Falloff(nullptr, d, 1.0f, 1.0f, 20.0f);
        }
        benchmark::DoNotOptimize(gains.data());
    }
}
BENCHMARK(BM_PlainGainsOf64Voices);

}  // namespace
