// Building a 1 MiB message from 1 KiB appends: the platform buffer's growth
// rule (room for exactly what is needed, in 256-byte steps) against a
// std::vector's doubling. The copied counter is the bytes moved by growth
// divided by the message size.
#include "vorrak/msg/msgBuffer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

constexpr uint32_t kMessage = 1u << 20;
constexpr uint32_t kChunk = 1024;

void MsgBufferAppends(benchmark::State& state)
{
    const std::vector<uint8_t> chunk(kChunk, 7);
    uint64_t copied = 0;
    for (auto _ : state) {
        msgBuffer b;
        copied = 0;
        for (uint32_t n = 0; n < kMessage; n += kChunk) {
            const uint32_t capacity = b.GetCapacity();
            b.Write(chunk.data(), kChunk);
            if (b.GetCapacity() != capacity)
                copied += b.GetLength() - kChunk;
        }
        benchmark::DoNotOptimize(b.GetReadPointer(0));
    }
    state.counters["copied"] = double(copied) / kMessage;
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessage);
}

void VectorAppends(benchmark::State& state)
{
    const std::vector<uint8_t> chunk(kChunk, 7);
    uint64_t copied = 0;
    for (auto _ : state) {
        std::vector<uint8_t> v;
        copied = 0;
        for (uint32_t n = 0; n < kMessage; n += kChunk) {
            const size_t capacity = v.capacity();
            const size_t before = v.size();
            v.insert(v.end(), chunk.begin(), chunk.end());
            if (v.capacity() != capacity)
                copied += before;
        }
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["copied"] = double(copied) / kMessage;
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessage);
}

// One Reserve of the whole size first: what a caller that knows the size does.
void MsgBufferReserved(benchmark::State& state)
{
    const std::vector<uint8_t> chunk(kChunk, 7);
    for (auto _ : state) {
        msgBuffer b;
        b.Reserve(kMessage);
        for (uint32_t n = 0; n < kMessage; n += kChunk)
            b.Write(chunk.data(), kChunk);
        benchmark::DoNotOptimize(b.GetReadPointer(0));
    }
    state.counters["copied"] = 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * kMessage);
}

}  // namespace

BENCHMARK(MsgBufferAppends)->Unit(benchmark::kMicrosecond);
BENCHMARK(VectorAppends)->Unit(benchmark::kMicrosecond);
BENCHMARK(MsgBufferReserved)->Unit(benchmark::kMicrosecond);
