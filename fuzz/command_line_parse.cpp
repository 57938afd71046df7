// The program's own command line parser: any line ends in a map whose keys
// and values hold no blank and no key an "=", and the map written back as
// key=value tokens parses to the same map.
#include "client/mv/mvmain/commandline.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    Morvane::OptionMap options;
    Morvane::ParseCommandLine(line.c_str(), options);
    std::string again;
    for (const auto& [key, value] : options) {
        if (key.find_first_of(" =") != std::string::npos || value.find(' ') != std::string::npos)
            __builtin_trap();
        if (!again.empty())
            again += ' ';
        again += key + "=" + value;
    }
    if (again.size() <= Morvane::kCommandLineChars) {
        Morvane::OptionMap reparsed;
        Morvane::ParseCommandLine(again.c_str(), reparsed);
        if (reparsed != options)
            __builtin_trap();
    }
    return 0;
}
