// The serialized form of a configuration over untrusted bytes.
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/config.h"

#include <cstddef>
#include <cstdint>

// Rebuilds a configuration from the input bytes, then asks for each listed item as a 64-bit
// number, so that entries from damaged data are read back too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Morvane::SerializerInBuffer in(data, static_cast<std::uint32_t>(size));
    Morvane::Serializer s;
    Morvane::Config config;
    if (s.BeginRead(&in, 0, 0))
        config.Unserialize(s);
    // Also reached when BeginRead refuses, with the configuration still empty.
    s.EndRead();
    std::vector<std::string> sections, items;
    config.GetAllSections(sections);
    for (const std::string& name : sections) {
        config.GetAllItems(name, items);
        for (const std::string& item : items)
            config.GetItemAsUInt64(name, item, 0);
    }
    return 0;
}
