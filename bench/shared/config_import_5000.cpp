// Import of a 5,000-line configuration file.
#include "shared/mv/util/config.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

std::string MakeFile()
{
    // The process id keeps two runs at the same time from writing to one file.
    const std::string path = "/tmp/mv_bench_config_" + std::to_string(::getpid()) + ".cfg";
    std::FILE* f = std::fopen(path.c_str(), "w");
    int lines = 0;
    std::fprintf(f, ".define base data/base\n");
    ++lines;
    for (int s = 0; lines < 5000; ++s) {
        std::fprintf(f, "[Section%d]\n", s);
        ++lines;
        for (int i = 0; i < 48 && lines < 5000; ++i, ++lines) {
            switch (i % 4) {
            case 0: std::fprintf(f, "key%d = %d\n", i, s * 100 + i); break;
            case 1: std::fprintf(f, "name%d = \"quoted value %d\" # comment\n", i, i); break;
            case 2: std::fprintf(f, "path%d = $base\n", i); break;
            // The doubled percent signs print as single ones: section 3 gets ref3 =
            // %Section3%key0, naming the key0 whose value is 300.
            default: std::fprintf(f, "ref%d = %%Section%d%%key0\n", i, s); break;
            }
        }
    }
    std::fclose(f);
    return path;
}

void BM_ConfigImport5000Lines(benchmark::State& state)
{
    const std::string path = MakeFile();
    for (auto _ : state) {
        // A new object each round keeps entries of the last import out.
        Morvane::Config c;
        if (!c.ImportFile(path, false))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(c.HasSection("Section1"));
    }
    state.SetItemsProcessed(state.iterations() * 5000);
    std::remove(path.c_str());
}
BENCHMARK(BM_ConfigImport5000Lines)->Unit(benchmark::kMillisecond);

} // namespace
