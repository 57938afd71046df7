// The character-configuration merge over arbitrary default and user
// configurations (input: the defaults' text, a NUL byte, the user's text):
// no crash, every key of the result is one of the defaults', and no input is
// left mapped to two commands.
#include "client/mv/gameclient/charconfig.h"
#include "fuzz/client_fuzz_support.h"
#include "shared/mv/util/config.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

void Import(Morvane::Config& config, const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return;
    std::FILE* stream = ::fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!stream)
        return;
    config.ImportStream(stream, "fuzz.cfg");
    std::fclose(stream);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mvfuzz::QuietClientReports();
    mvfuzz::StandardInputFromDevNull();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto* split = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    const std::size_t defaultsSize = split ? std::size_t(split - data) : size;
    Morvane::Config defaults, user, result;
    Import(defaults, data, defaultsSize);
    if (split)
        Import(user, split + 1, size - defaultsSize - 1);

    Morvane::MergeCharacterConfig(defaults, user, result);

    std::set<std::string> held;
    for (const Morvane::Config::SectionOrder& section : result.GetSectionOrder()) {
        const bool mapped = Morvane::Config::NoCaseEqual()(section.name, "MappedCommands");
        for (const std::string& key : section.keys) {
            if (!defaults.HasItem(section.name, key))
                __builtin_trap();
            const std::string input = result.GetItemAsString(section.name, key, "badValue");
            if (mapped && input != "badValue" && !held.insert(input).second)
                __builtin_trap();
        }
    }
    return 0;
}
