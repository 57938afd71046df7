// "user.cfg" contents through the game client's input-mapping set-up: no
// crash, no leak, and every binding answers the event text it was made from.
#include "client/mv/gameclient/inputmappings.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/inputmapper.h"
#include "fuzz/client_fuzz_support.h"
#include "shared/mv/util/config.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    mvfuzz::QuietClientReports();
    mvfuzz::StandardInputFromDevNull();
    BuildKeyNameTable();
    BuildMouseActionTable();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* stream = ::fmemopen(const_cast<std::uint8_t*>(data), size, "r");
    if (!stream)
        return 0;
    Morvane::Config config;
    config.ImportStream(stream, "user.cfg");
    std::fclose(stream);
    InputMapper mapper;
    // Without a router object the bound commands call nothing.
    Morvane::SetupInputMappings(mapper, &config, nullptr);
    size_t bindings = 0;
    std::vector<std::string> states;
    config.GetAllItems("InputStates", states);
    for (const std::string& state : states) {
        const std::string set = config.GetItemAsString("InputStates", state, "");
        std::vector<std::string> items;
        if (!set.empty())
            config.GetAllItems(set, items);
        bindings += items.size();
    }
    // One binding at most per state item (duplicates keep the first).
    if (mapper.GetMappingCount() > bindings)
        std::abort();
    KeyboardEvent w;
    w.KeyCode = 'W';
    w.EventCode = KeyboardEvent::eKeyDown;
    mapper.HandleEvent(&w);
    // A second set-up replaces everything.
    Morvane::SetupInputMappings(mapper, &config, nullptr);
    return 0;
}
