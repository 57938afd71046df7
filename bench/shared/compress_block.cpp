// The compressed block (deflate level 1) against the plain zlib call at its
// default level, on a message body of repetitive text and numbers.
#include "shared/mv/serialize/databuffer.h"
#include "shared/mv/util/compress.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

// Built once, on the first call, and shared by both benchmarks. Entries are appended until the
// text reaches 4,096 bytes, then it is cut to exactly that. Entry 100 reads: entity 1700 moved to
// (323, 12.5, 395).
const std::string& Body()
{
    static const std::string body = [] {
        std::string text;
        for (int i = 0; text.size() < 4096; ++i)
            text += "entity " + std::to_string(1000 + i * 7) + " moved to (" + std::to_string(i * 13 % 977) +
                    ", 12.5, " + std::to_string(i * 31 % 541) + ") state=walking; ";
        text.resize(4096);
        return text;
    }();
    return body;
}

void BM_CompressBlock(benchmark::State& state)
{
    const std::string& body = Body();
    Morvane::DataBuffer out;
    for (auto _ : state) {
        Morvane::CompressBuffer(out, body.data(), static_cast<std::uint32_t>(body.size()), 1);
        benchmark::DoNotOptimize(out.GetData());
    }
    state.counters["bytes_out"] = out.GetLength();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_CompressBlock);

void BM_PlainZlibDefaultLevel(benchmark::State& state)
{
    const std::string& body = Body();
    // compressBound gives the largest size the output can take, so compress cannot run out of
    // room.
    std::vector<Bytef> out(compressBound(body.size()));
    uLongf n = 0;
    for (auto _ : state) {
        // compress reads n as the room available and overwrites it with the size produced, so it
        // is set back to the full capacity each round.
        n = out.size();
        compress(out.data(), &n, reinterpret_cast<const Bytef*>(body.data()), body.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["bytes_out"] = static_cast<double>(n);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_PlainZlibDefaultLevel);

}  // namespace
