// Asset names through the terrain-id parser: only names of the form
// "t%08x_..." answer an id, and no name is read past its end.
#include "fuzz_support.h"
#include "lumarc/assets/assId.h"
#include "shared/mv/terrain/terrainmanagerbase.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();
    const std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('\0') != std::string::npos || size > 256)
        return 0;
    uint32_t id = 0;
    const assId name(text);
    // Ids keep their names in one letter case: the test is on the id's text.
    const std::string stored = name.GetNameText();
    if (Morvane::TerrainManagerBase::ParseTerrainId(name, id)) {
        if (stored.size() <= 9 || stored[0] != 't' || stored[9] != '_')
            std::abort();
    }
    return 0;
}
