/*
 * Samples the whole terrain once and hands it piece by piece to the terrain manager, which does
 * the file writing. WriteTerrainFiles keeps a fixed order: the header, its reading back through
 * Initialize, the texture layers, then the pieces, whose saving waits for Free. ComputeSamples
 * works on the full grid, so the slopes at a piece's border use the heights of the piece beside it
 * and show no seam. The names from TerrainFileNames have to match those the manager gives its
 * files, as the pack is filled from that list.
 */
#include "tools/zonegen/terrainwriter.h"

#include "client/mv/terrain/terrainmanagerclient.h"
#include "shared/mv/terrain/terrainpiece.h"
#include "shared/mv/terrain/terrainsample.h"

#include <cmath>
#include <cstdio>

namespace Morvane::zonegen {

namespace {

using T = StartTerrain;

constexpr int32_t kPieceSide = 128;
// 512 / 128 = 4 pieces a side, so the terrain has 16, with ids 0 to 15.
constexpr int32_t kPiecesPerSide = T::kSamplesPerSide / kPieceSide;
// Every piece stays in the cache until the manager is freed, which saves them.
constexpr uint32_t kCacheBytes = 64u << 20;

uint8_t OpacityByte(float opacity)
{
    // The opacity must already lie in [0, 1]; 0.5 gives 128. Below about 0.002 it rounds to 0, and
    // the sample then leaves the layer out.
    return uint8_t(std::lrint(opacity * 255.0f));
}

TerrainManagerBase::InitParams Params()
{
    TerrainManagerBase::InitParams params;
    params.cacheLimit = kCacheBytes;
    params.terrainId = T::kTerrainId;
    params.terrainNumber = T::kTerrainNumber;
    return params;
}

}  // namespace

// The order has to follow StartTerrain::Layer: a sample's channel is the layer's index plus one,
// and WriteLayerTextures looks up its file names here by layer.
const LayerFile kLayerFiles[StartTerrain::kLayerCount] = {
    {"grass", "start_grass.dds", 8.0f},
    {"dirt", "start_dirt.dds", 6.0f},
    {"rock", "start_rock.dds", 10.0f},
};

TerrainSamples ComputeSamples(const StartTerrain& terrain)
{
    TerrainSamples out;
    const int32_t side = T::kSamplesPerSide;
    out.side = side;
    const size_t count = size_t(side) * size_t(side);
    out.heights.resize(count);
    out.slopes.resize(count);
    out.paint.resize(count);
    auto worldX = [](int32_t x) { return T::kMinX + float(x) * T::kSpacing; };
    auto worldZ = [](int32_t z) { return T::kMinZ + float(z) * T::kSpacing; };
    // Heights fill the whole grid before the first slope is taken, as a slope also reads
    // neighbours that come later in the order.
    for (int32_t z = 0; z < side; ++z)
        for (int32_t x = 0; x < side; ++x)
            out.heights[size_t(z) * side + x] = terrain.Height(worldX(x), worldZ(z));
    // The slope by differences across the neighbours (one-sided at the edges).
    auto at = [&](int32_t x, int32_t z) { return out.heights[size_t(z) * side + x]; };
    for (int32_t z = 0; z < side; ++z)
        for (int32_t x = 0; x < side; ++x) {
            // Inside the grid the difference spans two samples: heights of 3 m and 5 m on either
            // side give (5 - 3) / 2 = 1. In column 0, x0 and x1 are 0 and 1, so the divisor falls
            // to one sample and not to zero.
            const int32_t x0 = x > 0 ? x - 1 : x, x1 = x + 1 < side ? x + 1 : x;
            const int32_t z0 = z > 0 ? z - 1 : z, z1 = z + 1 < side ? z + 1 : z;
            const float dx = (at(x1, z) - at(x0, z)) / (float(x1 - x0) * T::kSpacing);
            const float dz = (at(x, z1) - at(x, z0)) / (float(z1 - z0) * T::kSpacing);
            const size_t i = size_t(z) * side + x;
            out.slopes[i] = std::sqrt(dx * dx + dz * dz);
            out.paint[i] = terrain.LayerPaint(worldX(x), worldZ(z), out.heights[i], out.slopes[i]);
        }
    return out;
}

std::vector<std::string> TerrainFileNames()
{
    char text[64];
    std::vector<std::string> names;
    std::snprintf(text, sizeof text, "t%08x_%d.thd", T::kTerrainId, T::kTerrainNumber);
    names.push_back(text);
    std::snprintf(text, sizeof text, "t%08x_texlayers.tab", T::kTerrainId);
    names.push_back(text);
    // The piece's id is written in hexadecimal and the terrain number in decimal: piece 10 is
    // t00000001_a_0.tpc.
    for (int32_t id = 0; id < kPiecesPerSide * kPiecesPerSide; ++id) {
        std::snprintf(text, sizeof text, "t%08x_%x_%d.tpc", T::kTerrainId, uint32_t(id), T::kTerrainNumber);
        names.push_back(text);
    }
    return names;
}

bool WriteTerrainFiles(const StartTerrain& terrain, const std::string& folder, std::string& error)
{
    TerrainManagerClient manager(true);
    manager.SetOutputDirectory(folder);
    const TerrainManagerBase::InitParams params = Params();
    const matVector3 minimum(T::kMinX, T::kMinY, T::kMinZ);
    const matVector3 maximum(T::kMaxX, T::kMaxY, T::kMaxZ);
    if (TerrainManagerBase::WriteHeader(manager, minimum, maximum, T::kSpacing, params) != 0) {
        error = "cannot write the terrain header into " + folder;
        return false;
    }
    TerrainManagerClient::InitParams init;
    // The base part is copied whole, so the manager opens the terrain under the same id, number
    // and cache limit the header was written with.
    static_cast<TerrainManagerBase::InitParams&>(init) = params;
    if (manager.Initialize(init) != 0) {
        error = "the terrain header written into " + folder + " does not read back";
        return false;
    }
    // The piece ids and offsets below come from the zone's constants, so a grid of another size
    // would put samples in the wrong places. From here on each failure frees the manager before
    // returning.
    if (manager.GetSamplesX() != T::kSamplesPerSide || manager.GetSamplesZ() != T::kSamplesPerSide) {
        error = "the terrain header gives another sample grid than the zone's";
        manager.Free();
        return false;
    }

    for (const LayerFile& file : kLayerFiles) {
        Terrain::TextureLayer layer;
        layer.SetName(file.name);
        layer.SetTextureName(file.texture);
        layer.SetScale(file.scale);
        manager.AddTextureLayer(layer);
    }
    manager.ApplyChanges(TerrainManagerClient::kChangeTextureLayers, nullptr);
    // The samples name their layers by channels 1 to 3, so the manager has to hold exactly that
    // many.
    if (manager.GetNumTextureLayers() != T::kLayerCount || !manager.SaveLayerData()) {
        error = "cannot write the texture-layer file into " + folder;
        manager.Free();
        return false;
    }

    const TerrainSamples samples = ComputeSamples(terrain);
    for (int32_t id = 0; id < kPiecesPerSide * kPiecesPerSide; ++id) {
        TerrainPiece* piece = manager.AcquirePieceWrite(id);
        if (!piece) {
            error = "cannot make terrain piece " + std::to_string(id) + " in " + folder;
            manager.Free();
            return false;
        }
        // Ids run along x first: piece 6 starts at sample x = 256, z = 128.
        const int32_t x0 = (id % kPiecesPerSide) * kPieceSide;
        const int32_t z0 = (id / kPiecesPerSide) * kPieceSide;
        for (int32_t lz = 0; lz < kPieceSide; ++lz)
            for (int32_t lx = 0; lx < kPieceSide; ++lx) {
                const size_t i = size_t(z0 + lz) * size_t(samples.side) + size_t(x0 + lx);
                const float height = samples.heights[i];
                const StartTerrain::Paint& paint = samples.paint[i];
                TerrainSample sample;
                sample.position.Set(T::kMinX + float(x0 + lx) * T::kSpacing, height,
                                    T::kMinZ + float(z0 + lz) * T::kSpacing);
                // Ground exactly at the water's level counts as wet.
                const bool dry = height > T::kWaterLevel;
                // Ground everywhere; walkable out of the water; flora on dry
                // ground that is mostly grass.
                const float grassShows = (1.0f - paint.dirt) * (1.0f - paint.rock);
                sample.flags[0] = true;
                sample.flags[1] = dry;
                // Dirt 0.2 and rock 0.3 leave 0.8 x 0.7 = 0.56 of the grass showing and allow
                // flora; at 0.3 each it is 0.49 and they do not.
                sample.flags[2] = dry && grassShows > 0.5f;
                sample.flags[3] = false;
                // Grass is the opaque base; dirt and rock paint over it in
                // channel order, so the shares that show sum to one.
                int slot = 0;
                sample.textureLayers[slot].SetChannelID(uint8_t(T::kGrass + 1));
                sample.textureLayers[slot++].SetOpacityByte(255);
                // A layer rounded to 0 takes no slot, so without dirt the rock moves up to slot 1.
                const uint8_t dirt = OpacityByte(paint.dirt), rock = OpacityByte(paint.rock);
                if (dirt > 0) {
                    sample.textureLayers[slot].SetChannelID(uint8_t(T::kDirt + 1));
                    sample.textureLayers[slot++].SetOpacityByte(dirt);
                }
                if (rock > 0) {
                    sample.textureLayers[slot].SetChannelID(uint8_t(T::kRock + 1));
                    sample.textureLayers[slot++].SetOpacityByte(rock);
                }
                piece->SetSample(TerrainPoint(lx, lz), sample);
            }
        manager.ReleasePiece(piece);
    }
    // Freeing saves every dirty piece into the folder.
    manager.Free();
    return true;
}

}  // namespace Morvane::zonegen
