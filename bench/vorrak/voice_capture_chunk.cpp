// The capture thread's handling of 2048-byte chunks with an SC3 encoder and
// its detector (framing, encode, detector, frame events, which the consumer
// frees) against encoding the same frames straight from memory with the
// library; and SaseCodec3200's and SaseCodec6500's Encode against SC3_Encode
// and SC6_Encode called directly (the wrappers' cost). Five chunks are 32 frames in both.
#include "ostrel2/core/corErrorHandler.h"
#include "vorrak/voice/AudioInThread.h"
#include "vorrak/voice/SaseCodec.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

constexpr int kChunks = 5;
constexpr int kFrames = 32;

std::vector<uint8_t> Speech()
{
    std::vector<uint8_t> b(kChunks * 2048);
    for (size_t i = 0; i < b.size() / 2; ++i) {
        const auto s = int16_t(std::lround(6000 * std::sin(2 * M_PI * 200.0 * double(i) / 8000.0) +
                                           1500 * std::sin(2 * M_PI * 730.0 * double(i) / 8000.0)));
        b[2 * i] = uint8_t(uint16_t(s) & 0xFF);
        b[2 * i + 1] = uint8_t(uint16_t(s) >> 8);
    }
    return b;
}

void ThreadChunks(benchmark::State& state)
{
    static Quiet quiet;
    // SDL's disk driver as the device, so that recording can start; the
    // thread itself is not started: the benchmark is its capture side.
    const std::string input = "/tmp/bench_voice_capture_" + std::to_string(getpid()) + ".raw";
    if (FILE* f = std::fopen(input.c_str(), "wb")) {
        const std::vector<uint8_t> zeros(32000, 0);
        std::fwrite(zeros.data(), 1, zeros.size(), f);
        std::fclose(f);
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILEIN", input.c_str(), 1);
    {
        AudioInThread thread;
        if (thread.InitCapture(0, 1, 0) != 0 || thread.CreateCodec(voiceCodecSase3200, 1, 3200, 0) != 0) {
            state.SkipWithError("no capture through SDL's disk driver");
        } else {
            thread.SetVoiceActivation(1, 190, 300);
            thread.ProcessCommands();
            thread.StartRecording();
            const std::vector<uint8_t> data = Speech();
            int32_t type = 0;
            uintptr_t value = 0;
            for (auto _ : state) {
                for (int c = 0; c < kChunks; ++c)
                    thread.ProcessCaptured(data.data() + 2048 * c, 2048);
                while (thread.PopResult(type, value)) {
                    if (type == AudioInThread::EventFrame)
                        FreeAudioInFrame(value);
                }
            }
            state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
        }
    }
    std::remove(input.c_str());
}
BENCHMARK(ThreadChunks);

// The speech's frames encoded straight from memory by `encode` into a ring of
// kRing bytes, `after` run after each frame.
template <uint16_t kRing, class After>
void EncodeFrames(benchmark::State& state, ScHandle* encoder, int (*encode)(ScHandle*, ScFrameIo*), After after)
{
    const std::vector<uint8_t> data = Speech();
    std::vector<int16_t> samples(160);
    uint8_t bytes[kRing] = {};
    ScFrameIo io = {samples.data(), 0, bytes, kRing, 0, 0, 0, 0};
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f) {
            std::memcpy(samples.data(), data.data() + 320 * f, 320);
            io.writeIndex = io.writeBit = 0;
            encode(encoder, &io);
            after();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// The speech's frames through a codec wrapper's Encode.
template <class Codec>
void WrapperFrames(benchmark::State& state, int32_t bitRate)
{
    const std::vector<uint8_t> data = Speech();
    Codec codec(voiceCodecEncoder);
    codec.Init(bitRate, 0, 0);
    uint8_t coded[320];
    int32_t length = 0;
    for (auto _ : state) {
        for (int f = 0; f < kFrames; ++f)
            codec.Encode(data.data() + 320 * f, coded, &length);
        benchmark::DoNotOptimize(coded);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void LibraryFrames(benchmark::State& state)
{
    ScHandle* encoder = nullptr;
    SC3_CreateEncoder(&encoder);
    SC3_CreateVad(encoder);
    EncodeFrames<10>(state, encoder, SC3_Encode, [&] {
        int16_t active = 0;
        SC3_GetVoiceActive(encoder, &active);
        benchmark::DoNotOptimize(active);
    });
    SC3_DestroyEncoder(&encoder);
}
BENCHMARK(LibraryFrames);

void WrapperEncode(benchmark::State& state)
{
    WrapperFrames<SaseCodec3200>(state, 3200);
}
BENCHMARK(WrapperEncode);

void DirectEncode(benchmark::State& state)
{
    ScHandle* encoder = nullptr;
    SC3_CreateEncoder(&encoder);
    EncodeFrames<10>(state, encoder, SC3_Encode, [] {});
    SC3_DestroyEncoder(&encoder);
}
BENCHMARK(DirectEncode);

void Wrapper6500Encode(benchmark::State& state)
{
    WrapperFrames<SaseCodec6500>(state, 6400);
}
BENCHMARK(Wrapper6500Encode);

void DirectSc6Encode(benchmark::State& state)
{
    ScHandle* encoder = nullptr;
    SC6_CreateEncoder(&encoder);
    EncodeFrames<18>(state, encoder, SC6_Encode, [] {});
    SC6_DestroyEncoder(encoder);
}
BENCHMARK(DirectSc6Encode);

}  // namespace
