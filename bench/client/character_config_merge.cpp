// The character-configuration merge of 500 mapped commands and 20 sections
// against copying the same items into a configuration.
#include "client/mv/gameclient/charconfig.h"
#include "shared/mv/util/config.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kCommands = 500;
constexpr int kSections = 20;
constexpr int kKeysPerSection = 10;

struct Inputs {
    Morvane::Config defaults;
    Morvane::Config user;
    int items = 0;
};

// Defaults and a user file of the same version; the user has moved every
// fifth command to an input of its own and changed half of the settings.
const Inputs& Make()
{
    static const Inputs inputs = [] {
        Inputs in;
        in.defaults.SetItem("Version", "Version", "4");
        in.user.SetItem("Version", "Version", "4");
        for (int i = 0; i < kCommands; ++i) {
            const std::string command = "Command" + std::to_string(i);
            in.defaults.SetItem("MappedCommands", command, "keyboard.key" + std::to_string(i));
            if (i % 5 == 0)
                in.user.SetItem("MappedCommands", command, "mouse.button" + std::to_string(i));
        }
        for (int s = 1; s < kSections; ++s) {
            const std::string section = s == 1 ? "InputStates" : "Settings" + std::to_string(s);
            for (int k = 0; k < kKeysPerSection; ++k) {
                const std::string key = "Key" + std::to_string(k);
                in.defaults.SetItem(section, key, std::to_string(s * 100 + k));
                if (k % 2 == 0)
                    in.user.SetItem(section, key, "user" + std::to_string(k));
            }
        }
        for (const auto& section : in.defaults.GetSectionOrder())
            in.items += int(section.keys.size());
        return in;
    }();
    return inputs;
}

void BM_CharacterConfigMerge(benchmark::State& state)
{
    const Inputs& in = Make();
    for (auto _ : state) {
        Morvane::Config result;
        Morvane::MergeCharacterConfig(in.defaults, in.user, result);
        benchmark::DoNotOptimize(result.HasSection("MappedCommands"));
    }
    state.SetItemsProcessed(state.iterations() * in.items);
}
BENCHMARK(BM_CharacterConfigMerge)->Unit(benchmark::kMicrosecond);

// The plain way: the defaults' items copied one by one.
void BM_CopyItemsIntoConfig(benchmark::State& state)
{
    const Inputs& in = Make();
    for (auto _ : state) {
        Morvane::Config result;
        for (const auto& section : in.defaults.GetSectionOrder())
            for (const std::string& key : section.keys)
                result.SetItem(section.name, key, in.defaults.GetItemAsString(section.name, key, ""));
        benchmark::DoNotOptimize(result.HasSection("MappedCommands"));
    }
    state.SetItemsProcessed(state.iterations() * in.items);
}
BENCHMARK(BM_CopyItemsIntoConfig)->Unit(benchmark::kMicrosecond);

}  // namespace
