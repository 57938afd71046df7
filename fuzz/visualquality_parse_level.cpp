// Preset names from any text: either a known level or the current one.
#include "client/mv/graphics/visualquality.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Morvane::VisualQuality quality; // no device: nothing is detected
    const std::string text(reinterpret_cast<const char*>(data), size);
    int32_t level = -7;
    const bool known = quality.ParseLevel(text.c_str(), level);
    if (known ? (level < 0 || level > 6) : level != quality.GetLevel())
        std::abort();
    if (!Morvane::VisualQuality::GetLevelName(level))
        std::abort();
    return 0;
}
