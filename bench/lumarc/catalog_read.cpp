// Reading a level's catalog: 10,000 ids with their counts and edges from a
// binary 'CTLG' chunk in memory, then listing them in id order as the
// preloader does.
#include "lumarc/assets/assCatalog.h"

#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Builds the chunk by hand in the order the catalog reads it: the id count, each id with a count
// of 1, then the edges of each id.
std::string CatalogBytes(int count)
{
    std::vector<assId> ids;
    for (int i = 0; i < count; ++i)
        ids.emplace_back(("level/props/prop" + std::to_string(i) + ".geo").c_str());
    stoFileMemory file(1 << 20);
    {
        // The scope ends the writer's life before the bytes are read back from the file.
        stoChunkWriter writer(&file, stoChunkBinary);
        writer.BeginChunk(assFourCC('C', 'T', 'L', 'G'), 3);
        const uint32_t one = 1, zero = 0, n = uint32_t(count);
        writer.WriteUint32(&one);
        writer.WriteUint32(&n);
        for (const assId& id : ids) {
            id.Serialize(writer);
            writer.WriteUint32(&one);
        }
        writer.WriteUint32(&one);
        // Each asset asks for the next four.
        for (int i = 0; i < count; ++i) {
            ids[size_t(i)].Serialize(writer);
            const uint32_t children = 4;
            writer.WriteUint32(&children);
            // The modulo wraps the children round the end: with 10,000 ids, asset 9998 asks for
            // 9999, 0, 1 and 2.
            for (int k = 1; k <= 4; ++k)
                ids[size_t((i + k) % count)].Serialize(writer);
        }
        // No count is written ahead of the edge records, so an empty id followed by zero closes
        // them.
        assId().Serialize(writer);
        writer.WriteUint32(&zero);
        writer.EndChunk();
    }
    std::string bytes(size_t(file.GetLength()), '\0');
    // Writing left the position at the end, and Read starts from the current position.
    file.Rewind();
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

void BM_CatalogReadAndList(benchmark::State& state)
{
    const std::string bytes = CatalogBytes(int(state.range(0)));
    std::vector<assId> ids;
    for (auto _ : state) {
        // Reading uses up the file, so each iteration starts from a new file, reader and catalog.
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        assCatalog catalog;
        if (catalog.Unserialize(reader) != 0)
            state.SkipWithError("catalog refused");
        ids.clear();
        catalog.GetAllIds(ids);
        benchmark::DoNotOptimize(ids.data());
    }
    // Items are ids; the 40,000 edges show only in the byte rate.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * int64_t(bytes.size()));
}
BENCHMARK(BM_CatalogReadAndList)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
