// String-table insertion and look-up over a realistic set of asset-like names.
#include "ostrel2/util/utlStringTable.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> MakeNames(int count)
{
    std::vector<std::string> names;
    names.reserve(count);
    // 7919 shares no factor with 1000 or 10000, so for those counts i * 7919 % count hits each
    // number once: the names are distinct and out of order. With 1000 names, i = 1 gives
    // body_919_lod1 and i = 2 gives body_838_lod2. The product stays under 80 million, well within
    // int.
    for (int i = 0; i < count; ++i)
        names.push_back("characters/body_" + std::to_string((i * 7919) % count) + "_lod" + std::to_string(i % 4) + ".geo");
    return names;
}

// Inserting n new names into an empty table, per name.
void BM_StringTableInsert(benchmark::State& state)
{
    auto names = MakeNames(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        // Allocated with new so that both construction and destruction can fall inside the paused
        // stretches, leaving only the insertions timed.
        auto* table = new utlStringTable(state.range(1) != 0);
        state.ResumeTiming();
        for (const auto& n : names)
            benchmark::DoNotOptimize(table->AddString(n.c_str()));
        state.PauseTiming();
        delete table;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
// Runs the four combinations of table size and the flag passed to the constructor.
BENCHMARK(BM_StringTableInsert)->ArgsProduct({{1000, 10000}, {0, 1}})->ArgNames({"names", "locked"});

// Looking up names already present (GetId), and adding a name already there.
void BM_StringTableLookup(benchmark::State& state)
{
    auto names = MakeNames(static_cast<int>(state.range(0)));
    utlStringTable table(state.range(1) != 0);
    // Filled before the loop, so each GetId below asks for a name that has been added.
    for (const auto& n : names)
        table.AddString(n.c_str());
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.GetId(names[i].c_str()));
        // Wraps with a compare, which avoids adding a division to a short timed operation.
        if (++i == names.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringTableLookup)->ArgsProduct({{1000, 10000}, {0, 1}})->ArgNames({"names", "locked"});

void BM_StringTableAddExisting(benchmark::State& state)
{
    auto names = MakeNames(10000);
    utlStringTable table(true);
    for (const auto& n : names)
        table.AddString(n.c_str());
    size_t i = 0;
    for (auto _ : state) {
        // The names were all added above, so this times AddString on a repeat and not a real
        // insertion.
        benchmark::DoNotOptimize(table.AddString(names[i].c_str()));
        if (++i == names.size())
            i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StringTableAddExisting);
} // namespace
