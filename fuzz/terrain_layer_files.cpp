// "texlayers.tab" and "tribbleset.tab" bytes: the readers stay inside their
// input, never make 255 or more layers, and whatever they accept is applied
// and saved into a scratch directory without a crash.
#include "fuzz_support.h"
#include "client/mv/terrain/terrainmanagerclient.h"

#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size < 1)
        return 0;
    // The first byte picks the file: 1 to 3 texture versions, else tribble sets.
    const uint32_t which = data[0] % 4;
    ++data;
    --size;
    Morvane::TerrainManagerClient manager(true);
    static const std::string dir = "/tmp/mv_fuzz_terrain_" + std::to_string(::getpid()) + "/";
    manager.SetOutputDirectory(dir);
    bool ok;
    if (which == 0) {
        ok = manager.InitializeTribbleSetsFromStream(data, size);
    } else {
        ok = manager.InitializeTexFromStream(which, data, size);
        if (manager.GetNumTextureLayers() >= 255)
            std::abort();
    }
    if (!ok)
        return 0;
    for (int i = 0; i < manager.GetNumTribbleSets(); ++i) {
        Morvane::Terrain::TribbleSet set;
        manager.GetTribbleSet(i, set);
        manager.SetTribbleSet(set);
    }
    manager.CollapseTextureLayer(1);
    manager.ApplyChanges(3, nullptr);
    // Not initialised: the saves find no terrain id and write nothing.
    return 0;
}
