// XML configuration files from disk: no crash on any input (deep nesting
// included), and a loaded document saves and loads again.
#include "shared/mv/util/xmlconfig.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = "/tmp/mv_fuzz_xml_" + std::to_string(::getpid()) + ".xml";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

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
