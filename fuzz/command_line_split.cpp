// Splitting any command line must terminate, and joining the pieces again
// must split back to the same pieces.
#include "compat/win32/process.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size);
    line = line.c_str();  // the line ends at its first zero, as a C string does
    std::vector<std::string> args = mvcompat::SplitCommandLine(line.c_str());
    if (mvcompat::SplitCommandLine(mvcompat::JoinCommandLine(args).c_str()) != args)
        std::abort();
    return 0;
}
