// "texlayers.tab" and "tribbleset.tab" bytes: the readers stay inside their
// input, never make 255 or more layers, and whatever they accept is applied,
// saved into a scratch directory and read back from the saved file alike.
#include "fuzz_support.h"
#include "client/mv/terrain/terrainmanagerclient.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using mvfuzz::PutU32;
using mvfuzz::PutF32;

// A one-piece terrain: the layer files are named after its id.
std::vector<uint8_t> Header()
{
    std::vector<uint8_t> h;
    for (uint32_t v : {1u, 2u, 12u, 12u})
        PutU32(h, v);
    for (float f : {0.0f, 0.0f, 0.0f, 3.0f, 40.95f, 3.0f, 1.0f})
        PutF32(h, f);
    for (uint32_t v : {4u, 4u, 1u, 1u})
        PutU32(h, v);
    return h;
}

std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size < 1)
        return 0;
    // The first byte picks the file: 1 to 3 texture versions, else tribble sets.
    const uint32_t which = data[0] % 4;
    ++data;
    --size;
    static const std::string dir = mvfuzz::ScratchFolder("mv_fuzz_terrain_layers");
    static const bool made = access(dir.c_str(), W_OK) == 0;
    if (!made)
        std::abort();
    static const std::vector<uint8_t> header = Header();
    Morvane::TerrainManagerClient::InitParams params;
    params.cacheLimit = 1 << 20;
    params.terrainId = 0x2a;
    // Not writable: no piece is made, the layer files still are.
    Morvane::TerrainManagerClient manager(false);
    manager.SetOutputDirectory(dir);
    if (manager.InitializeFromHeader(header.data(), header.size(), params) != 0)
        std::abort();
    const std::string texPath = manager.GetTexLayFilename(), setPath = manager.GetTribbleSetFilename();
    std::remove(texPath.c_str());
    std::remove(setPath.c_str());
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
    if (!manager.SaveLayerData())
        std::abort();
    // What was saved reads back as the same lists.
    Morvane::TerrainManagerClient again(false);
    const std::vector<uint8_t> tex = ReadAll(texPath);
    if (manager.TextureLayersChanged())
        std::abort();
    if (!tex.empty()) {
        if (tex.size() < 4 || tex[0] != 3 || !again.InitializeTexFromStream(3, tex.data() + 4, tex.size() - 4) ||
            again.GetNumTextureLayers() != manager.GetNumTextureLayers())
            std::abort();
        for (int i = 0; i < manager.GetNumTextureLayers(); ++i)
            if (again.GetTextureLayer(i).GetName() != manager.GetTextureLayer(i).GetName())
                std::abort();
    }
    const std::vector<uint8_t> sets = ReadAll(setPath);
    if (!sets.empty()) {
        if (sets.size() < 4 || sets[0] != 1 ||
            !again.InitializeTribbleSetsFromStream(sets.data() + 4, sets.size() - 4) ||
            again.GetNumTribbleSets() != manager.GetNumTribbleSets())
            std::abort();
        for (int i = 0; i < manager.GetNumTribbleSets(); ++i) {
            Morvane::Terrain::TribbleSet a, b;
            manager.GetTribbleSet(i, a);
            again.GetTribbleSet(i, b);
            if (a.GetName() != b.GetName() || a.GetLayers().size() != b.GetLayers().size())
                std::abort();
        }
    }
    return 0;
}
