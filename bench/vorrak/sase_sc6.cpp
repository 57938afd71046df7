// The SC6 codec through its entry points: one two-layer frame encoded and one
// decoded against SC3 on the same frames, each with its frames per second
// against real time (50 frames a second); cutting the base layers out of
// 1,000 two-layer frames and merging them back with the enhancement layers
// against copying the same bytes with memcpy.
#include "vorrak/sase/ScCodec.h"

#include "sase_bench.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

using sase_bench::kFrames;
using sase_bench::RealTime;
using sase_bench::Sc3Encode;
using sase_bench::Speech;

// Layered's ring sizes pass through uint16_t, which bounds this count: 1,000 frames need 16 x
// 1,000 + 1 = 16,001 bytes, which fits, while 4,096 frames would need 65,537 and wrap to 1.
constexpr int kLayerFrames = 1000;

// The speech's frames: 16 bytes each for SC6, 8 for SC3.
std::vector<uint8_t> Stream(bool sc6)
{
    std::vector<int16_t> in = Speech();
    ScHandle* enc = nullptr;
    sc6 ? SC6_CreateEncoder(&enc) : SC3_CreateEncoder(&enc);
    const int bytes = sc6 ? 16 : 8;
    std::vector<uint8_t> out(size_t(kFrames * bytes) + 1);   // the last record's ring has a spare byte
    for (int f = 0; f < kFrames; ++f) {
        // Each ring is one byte longer than its frame, so it reaches over the first byte of the
        // next one; going upwards, the next frame is written afterwards. For SC6 the last ring
        // starts at 16 x 49 = 784 and ends at 801, the full size of out.
        ScFrameIo io{in.data() + 160 * f, 0, out.data() + bytes * f, uint16_t(bytes + 1), 0, 0, 0, 0};
        sc6 ? SC6_Encode(enc, &io) : SC3_Encode(enc, &io);
    }
    // The destroy calls differ in form: SC3's encoder is passed by the address of its handle,
    // SC6's by the handle itself.
    sc6 ? SC6_DestroyEncoder(enc) : SC3_DestroyEncoder(&enc);
    return out;
}

void Sc6Encode(benchmark::State& state)
{
    std::vector<int16_t> speech = Speech();
    ScHandle* enc = nullptr;
    SC6_CreateEncoder(&enc);
    // One 16-byte frame and the ring's spare byte, matching the 17 in the record below.
    uint8_t bytes[17];
    int f = 0;
    for (auto _ : state) {
        ScFrameIo io{speech.data() + 160 * f, 0, bytes, 17, 0, 0, 0, 0};
        SC6_Encode(enc, &io);
        benchmark::DoNotOptimize(bytes);
        f = (f + 1) % kFrames;
    }
    SC6_DestroyEncoder(enc);
    RealTime(state);
}

// One frame a round: a single SC6 call at time scale 1, two SC3 half calls.
void Sc6Decode(benchmark::State& state)
{
    std::vector<uint8_t> stream = Stream(true);
    ScHandle* dec = nullptr;
    SC6_CreateDecoder(&dec);
    std::vector<int16_t> out(160);
    int f = 0;
    for (auto _ : state) {
        // A new record each round puts the start of the ring at frame f, with 16 bytes held in a
        // ring of 17. For frame 49 the ring ends on the extra byte that Stream allocates.
        ScFrameIo io{out.data(), 0, stream.data() + 16 * f, 17, 0, 0, 16, 0};
        SC6_Decode(dec, &io);
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % kFrames;
    }
    SC6_DestroyDecoder(dec);
    RealTime(state);
}

void Sc3Decode(benchmark::State& state)
{
    std::vector<uint8_t> stream = Stream(false);
    ScHandle* dec = nullptr;
    SC3_CreateDecoder(&dec);
    std::vector<int16_t> out(80);
    int f = 0;
    for (auto _ : state) {
        // Both half calls share this record and write the same 80 samples, the second over the
        // first; the samples are not read afterwards, only the time counts.
        ScFrameIo io{out.data(), 0, stream.data() + 8 * f, 8, 0, 0, 0, 0};
        SC3_Decode(dec, &io);
        SC3_Decode(dec, &io);
        benchmark::DoNotOptimize(out.data());
        f = (f + 1) % kFrames;
    }
    SC3_DestroyDecoder(dec);
    RealTime(state);
}

// 1,000 two-layer frames (the second of speech repeated) in a ring with room.
struct Layered {
    // Each ring has one byte more than its frames need, so a full one holds size - 1 bytes: 16,000
    // of 16,001 here.
    std::vector<uint8_t> whole = std::vector<uint8_t>(size_t(kLayerFrames) * 16 + 1);
    std::vector<uint8_t> base = std::vector<uint8_t>(size_t(kLayerFrames) * 8 + 1);
    std::vector<uint8_t> upper = std::vector<uint8_t>(size_t(kLayerFrames) * 8 + 1);
    std::vector<uint8_t> merged = std::vector<uint8_t>(size_t(kLayerFrames) * 16 + 1);
    std::vector<int16_t> samples = std::vector<int16_t>(160);
    ScHandle* handle = nullptr;
    Layered()
    {
        const std::vector<uint8_t> second = Stream(true);
        // The 50 frames repeat 20 times; frame 999, for example, is a copy of frame 999 % 50 = 49.
        for (int f = 0; f < kLayerFrames; ++f)
            std::memcpy(whole.data() + 16 * f, second.data() + 16 * (f % kFrames), 16);
        SC6_CreateDecoder(&handle);
    }
    ~Layered() { SC6_DestroyDecoder(handle); }
    // The record points into ring and into the shared samples buffer and owns neither, so it is
    // good only while this object lives and the vectors keep their size. A held of 0 describes an
    // empty ring to be filled.
    ScFrameIo Record(std::vector<uint8_t>& ring, size_t held)
    {
        return ScFrameIo{samples.data(), 0, ring.data(), uint16_t(ring.size()), 0, 0, uint16_t(held), 0};
    }
};

void Sc6ExtractLayers(benchmark::State& state)
{
    Layered l;
    ScFrameIo source = l.Record(l.whole, l.whole.size() - 1);
    ScFrameIo base = l.Record(l.base, 0);
    for (auto _ : state) {
        SC6_ExtractLayers(l.handle, &source, &base, 1);
        benchmark::DoNotOptimize(l.base.data());
    }
    // Counts the bytes that come out, 8,000 a round, as MemcpyBaseLayers does, so the two rates
    // compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * kLayerFrames * 8);
}

void MemcpyBaseLayers(benchmark::State& state)
{
    Layered l;
    for (auto _ : state) {
        for (int f = 0; f < kLayerFrames; ++f)
            std::memcpy(l.base.data() + 8 * f, l.whole.data() + 16 * f, 8);
        benchmark::DoNotOptimize(l.base.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLayerFrames * 8);
}

void Sc6MergeLayers(benchmark::State& state)
{
    Layered l;
    ScFrameIo source = l.Record(l.whole, l.whole.size() - 1);
    ScFrameIo base = l.Record(l.base, 0), upper = l.Record(l.upper, 0);
    // The merge needs both halves of each frame, so the base layers (1) and the enhancement layers
    // (2) are cut out once, before timing starts.
    SC6_ExtractLayers(l.handle, &source, &base, 1);
    SC6_ExtractLayers(l.handle, &source, &upper, 2);
    for (auto _ : state) {
        // Built anew inside the loop so that each round merges into an empty ring.
        ScFrameIo merged = l.Record(l.merged, 0);
        SC6_MergeLayers(l.handle, &base, &upper, &merged, 1, 2);
        benchmark::DoNotOptimize(l.merged.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLayerFrames * 16);
}

void MemcpyMergeLayers(benchmark::State& state)
{
    Layered l;
    for (auto _ : state) {
        // Interleaves the layers frame by frame: for f = 2, bytes 16 to 23 of base go to 32 to 39
        // of merged, and the same bytes of upper go to 40 to 47.
        for (int f = 0; f < kLayerFrames; ++f) {
            std::memcpy(l.merged.data() + 16 * f, l.base.data() + 8 * f, 8);
            std::memcpy(l.merged.data() + 16 * f + 8, l.upper.data() + 8 * f, 8);
        }
        benchmark::DoNotOptimize(l.merged.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kLayerFrames * 16);
}

}   // namespace

BENCHMARK(Sc6Encode);
BENCHMARK(Sc3Encode);
BENCHMARK(Sc6Decode);
BENCHMARK(Sc3Decode);
BENCHMARK(Sc6ExtractLayers);
BENCHMARK(MemcpyBaseLayers);
BENCHMARK(Sc6MergeLayers);
BENCHMARK(MemcpyMergeLayers);
