#pragma once
// Writes the start zone's terrain files into a folder through the client's
// terrain manager, as an editing tool saves them: the header, the texture-
// layer file and every piece (each sample's height, flags and layer paint).
// The folder must be served to the asset manager (the manager reads back
// what it wrote through it); the caller owns the asset manager.
#include "tools/zonegen/startterrain.h"

#include <string>
#include <vector>

namespace Morvane::zonegen {

// The layers' names, texture files and sizes in metres of one repeat of the
// texture, in channel order.
struct LayerFile {
    const char* name;
    const char* texture;
    float scale;
};
extern const LayerFile kLayerFiles[StartTerrain::kLayerCount];

// The samples of the whole terrain, row by row (x fastest): heights, and
// for each the slope (rise over run) and the layers' paint.
struct TerrainSamples {
    int32_t side = 0;
    std::vector<float> heights;
    std::vector<float> slopes;
    std::vector<StartTerrain::Paint> paint;
};
TerrainSamples ComputeSamples(const StartTerrain& terrain);

// The files' names: "t00000001_0.thd", "t00000001_texlayers.tab" and one
// "t00000001_<piece>_0.tpc" per piece, in the order written.
std::vector<std::string> TerrainFileNames();

// False with `error` set when a file cannot be written.
bool WriteTerrainFiles(const StartTerrain& terrain, const std::string& folder, std::string& error);

}  // namespace Morvane::zonegen
