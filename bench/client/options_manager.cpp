// The options manager's look-up by id over its full list (the 61 catalogue
// entries and 100 key bindings) against a case-folded hash map built once,
// and ApplyAll against setting the same configuration items directly.
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/options.h"
#include "client/mv/gameclient/optionsmanager.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/config.h"

#include <Python.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kBindings = 100;

struct Setup {
    Morvane::GameClient* client = nullptr;
    Morvane::OptionsManager* manager = nullptr;
    std::vector<std::string> names;  // looked up in turn: ids spread over the list, in other cases
};

std::string Fold(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const Setup& Make()
{
    static const Setup setup = [] {
        Setup s;
        char folder[] = "/tmp/bench_options_XXXXXX";
        if (!mkdtemp(folder) || chdir(folder) != 0)
            std::abort();
        for (const char* name : {"morvane.cfg", "login.cfg", "client.cfg", "user.cfg"})
            if (std::FILE* f = std::fopen(name, "w"))
                std::fclose(f);
        // As the program's start-up does: the client's engine starts an
        // asset loader thread, whose locks exist only with this switch on.
        thrEnableThreading();
        Py_InitializeEx(0);
        s.client = new Morvane::GameClient(nullptr);
        s.client->ReadConfigFiles();
        PyObject* defaults = PyList_New(0);
        PyObject* version = Py_BuildValue("(sss)", "Version", "Version", "1");
        PyList_Append(defaults, version);
        Py_DECREF(version);
        for (int i = 0; i < kBindings; ++i) {
            const std::string name = "Command" + std::to_string(i);
            const std::string input = "keyboard.f" + std::to_string(i);
            PyObject* item = Py_BuildValue("(sss)", "MappedCommands", name.c_str(), input.c_str());
            PyList_Append(defaults, item);
            Py_DECREF(item);
        }
        s.client->GetCharacterConfigs().SetDefaultFromScript(defaults);
        Py_DECREF(defaults);
        s.client->GetCharacterConfigs().SetFromScript(Py_None);
        s.manager = new Morvane::OptionsManager;
        s.manager->BeginEditing();
        const auto& options = s.manager->GetOptions();
        for (size_t i = 0; i < options.size(); i += 7)
            s.names.push_back(Fold(options[i]->GetName()));
        s.names.push_back("NO_SUCH_OPTION");
        return s;
    }();
    return setup;
}

void BM_FindOptionLinear(benchmark::State& state)
{
    const Setup& s = Make();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.manager->FindOption(s.names[i]));
        i = (i + 1) % s.names.size();
    }
    state.counters["options"] = double(s.manager->GetOptions().size());
}
BENCHMARK(BM_FindOptionLinear);

// The plain way: a map from the folded id to the first option of that id.
void BM_FindOptionHashMap(benchmark::State& state)
{
    const Setup& s = Make();
    std::unordered_map<std::string, Morvane::OptionBase*> map;
    for (Morvane::OptionBase* option : s.manager->GetOptions())
        map.emplace(Fold(option->GetName()), option);
    size_t i = 0;
    for (auto _ : state) {
        auto found = map.find(Fold(s.names[i]));
        benchmark::DoNotOptimize(found == map.end() ? nullptr : found->second);
        i = (i + 1) % s.names.size();
    }
}
BENCHMARK(BM_FindOptionHashMap);

void BM_ApplyAll(benchmark::State& state)
{
    const Setup& s = Make();
    for (auto _ : state)
        s.manager->ApplyAll();
}
BENCHMARK(BM_ApplyAll);

// The plain way: each stored item read and written back as text.
void BM_SetItemsDirectly(benchmark::State& state)
{
    const Setup& s = Make();
    Morvane::Config& config = *s.client->GetUserConfig();
    std::vector<std::pair<std::string, std::string>> items;
    for (const Morvane::Config::SectionOrder& section : config.GetSectionOrder())
        for (const std::string& key : section.keys)
            items.emplace_back(section.name, key);
    for (auto _ : state)
        for (const auto& [section, key] : items)
            config.SetItem(section, key, config.GetItemAsString(section, key, ""));
    state.counters["items"] = double(items.size());
}
BENCHMARK(BM_SetItemsDirectly);

}  // namespace
