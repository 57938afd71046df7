// Reading pack entries through views, in MB/s, by read size: the cost of the
// view's bounds check and positional read over the operating-system file's read.
#include "lumarc/assets/assPackEntryTable.h"
#include "ostrel2/storage/stoPackOSFile.h"
#include "ostrel2/storage/stoViewFile.h"
#include "ostrel2/thread/thrThreading.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
// 4 MiB is a whole multiple of each read size registered below, so the loops leave no tail unread.
// It takes 16384 reads of 256 bytes or 4 of 1 MiB.
constexpr uint32_t kEntrySize = 4 << 20;
constexpr int kEntries = 4;

struct Pack {
    Pack()
    {
        thrEnableThreading();   // the views' mutex exists and is taken, as in the client
        // The process id keeps two runs at the same time from sharing a file, and the remove
        // clears a leftover with the same name before Open.
        path = "/tmp/mv_bench_pack_" + std::to_string(getpid()) + ".glm";
        std::remove(path.c_str());
        pack.Open(path.c_str(), table);
        std::vector<char> data(kEntrySize);
        for (uint32_t i = 0; i < kEntrySize; ++i)
            data[i] = char(i * 13);
        for (int i = 0; i < kEntries; ++i) {
            stoPackEntry e;
            // The entry e is kept because the benchmarks take position and storedSize from it to
            // find the data again.
            pack.WriteEntry(("entry" + std::to_string(i)).c_str(), data.data(), kEntrySize, e);
            entries.push_back(e);
        }
    }
    ~Pack() { std::remove(path.c_str()); }
    std::string path;
    // Declared before pack, which is opened with it, so it is built first and destroyed last.
    assPackEntryTable table;
    stoPackOSFile pack{false};
    std::vector<stoPackEntry> entries;
};

Pack& GetPack()
{
    // Built on the first call and shared by both benchmarks, so the entries are written once. The
    // destructor deletes the file at program exit.
    static Pack pack;
    return pack;
}

void BM_PackViewRead(benchmark::State& state)
{
    Pack& p = GetPack();
    const uint32_t chunk = uint32_t(state.range(0));
    std::vector<char> buffer(chunk);
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const stoPackEntry& e : p.entries) {
            // A new view for each entry is part of the timed work, spread over the reads of that
            // entry.
            stoViewFile view(true, &p.pack, int(e.position), int(e.storedSize));
            // Reads whole chunks only. The test on at + chunk stops before a read that would cross
            // the entry's end; at 65536 bytes an entry takes 64 reads.
            for (uint32_t at = 0; at + chunk <= e.storedSize; at += chunk) {
                if (view.Read(buffer.data(), chunk) != 0) {
                    state.SkipWithError("view read failed");
                    return;
                }
                bytes += chunk;
            }
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PackViewRead)->Arg(256)->Arg(4096)->Arg(65536)->Arg(1 << 20);

// The same bytes read straight from the operating-system file.
void BM_PackRawRead(benchmark::State& state)
{
    Pack& p = GetPack();
    const uint32_t chunk = uint32_t(state.range(0));
    std::vector<char> buffer(chunk);
    int64_t bytes = 0;
    for (auto _ : state) {
        for (const stoPackEntry& e : p.entries) {
            // One seek per entry, after which the reads follow on from each other. The pack object
            // is shared, so the position left by earlier reads cannot be relied on.
            p.pack.Seek(int(e.position), 0);
            for (uint32_t at = 0; at + chunk <= e.storedSize; at += chunk) {
                p.pack.Read(buffer.data(), chunk);
                bytes += chunk;
            }
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(bytes);
}
// Uses the same read sizes as BM_PackViewRead, so the results can be compared pair by pair.
BENCHMARK(BM_PackRawRead)->Arg(256)->Arg(4096)->Arg(65536)->Arg(1 << 20);
} // namespace
