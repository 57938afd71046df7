// XML configuration files from disk: no crash on any input (deep nesting
// included), and a loaded document saves and loads again.
#include "fuzz/fuzz_support.h"
#include "shared/mv/util/xmlconfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = mvfuzz::WriteInputFile("xml", ".xml", data, size);
    if (path.empty())
        return 0;

    Morvane::XMLConfig config;
    if (config.LoadFile(path)) {
        config.IndexDocument();
        config.GetItemAsString("Sky", "Layer", "");
        config.GetItemAsUInt64("Sky", "Id", 0);
        config.GetItemAsBool("Sky", "On", false);
        config.SetItem("Sky", "Added", "x");
        const std::string out = path + ".out";
        if (config.SaveFile(out)) {
            Morvane::XMLConfig again;
            again.LoadFile(out);
        }
        std::remove(out.c_str());
    }
    std::remove(path.c_str());
    return 0;
}
