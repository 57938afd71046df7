// Deferred-lighting commands from any text, one a line: after each, the
// buffer views are clear unless the word named one, and the switches that
// only change at Custom moved only there or through a level word.
#include "client/mv/graphics/visualquality.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

const char* const kShowWords[] = {"showdiffuse", "shownormals",   "showdepth",     "showspecpower", "showspecintensity",
                                  "showedges",   "showdifflight", "showspeclight", "showlight"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Morvane::VisualQuality quality; // no device: nothing is detected
    std::string all(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos)
            end = all.size();
        const std::string line = all.substr(start, end - start);
        start = end + 1;

        const int32_t levelBefore = quality.GetLevel();
        bool custom[8];
        for (unsigned b = 10; b <= 17; ++b)
            custom[b - 10] = quality.GetFeature(b);
        quality.ParseDLCommand(line.c_str());

        const char* word = std::strlen(line.c_str()) >= 3 ? line.c_str() + 3 : "";
        int32_t parsed = 0;
        const bool levelWord = quality.ParseLevel(word, parsed);
        for (unsigned b = 20; b <= 28; ++b)
            if (quality.GetFeature(b) && strcasecmp(word, kShowWords[b - 20]) != 0)
                std::abort();
        for (unsigned b = 10; b <= 17; ++b)
            if (quality.GetFeature(b) != custom[b - 10] && levelBefore != Morvane::VisualQuality::Custom &&
                !levelWord)
                std::abort();
        if (!quality.GetFeature(10) || quality.GetLevel() < 0 || quality.GetLevel() > 6)
            std::abort();
    }
    return 0;
}
