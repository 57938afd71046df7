#pragma once
// How the tool visualiser paints a terrain cell: the most used texture
// channels of its samples (at most 32, channels hidden under an almost
// complete upper one dropped), neighbouring channels that draw the same
// texture merged into one layer, each layer's alpha map, the layer textures
// loaded once per file name, the cell's alpha transform, and the walkable
// overlay texture and highlight colours of the editing displays. Main
// thread only, with the cell's patch locked.
#include "lumarc/graphics/Effects/effTexture.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "shared/mv/terrain/terrainfirst.h"

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Morvane {

class TerrainGeoPiece;
class TerrainManagerClient;
class TerrainPatchRectCompressed;

class TerrainCellTexturing {
public:
    static constexpr int kMaxChannels = 32;
    static constexpr const char* kDefaultTexture = "default.dds";
    // A layer record as the piece takes it.
    struct Layer {
        matMatrix4x4 matrix = matMatrix4x4::Identity;
        effTexture texture;
        std::vector<uint16_t> alpha; // low byte coverage, high byte flag 0
    };

    explicit TerrainCellTexturing(const TerrainManagerClient* terrain = nullptr) : m_terrain(terrain) {}
    void SetTerrain(const TerrainManagerClient* terrain) { m_terrain = terrain; }

    // The channels (ascending, zero after the count) covering more than
    // 0.05 % of the samples whose flag 0 is set, by visible opacity; with
    // weights, the kept channels by descending coverage, as fractions of
    // their sum.
    static int FindMostUsedChannels(uint8_t channels[kMaxChannels], const TerrainPatchRectCompressed* patch,
                                    std::vector<std::pair<uint8_t, float>>* weights);
    // Each entry's representative: the channel that started its layer.
    // Answers the number of layers.
    int CollapseChannels(const uint8_t channels[kMaxChannels], uint8_t representatives[kMaxChannels]) const;
    // A copy of the channel's layer; an empty one (channel 0) while layer
    // changes are pending.
    Terrain::TextureLayer GetTextureLayer(uint8_t channel) const;
    // The channel's texture from the cache, loaded on first use; a missing
    // file falls back to "default.dds" and is reported once a process. An
    // empty handle for an empty layer.
    effTexture GetLayerTexture(uint8_t channel);
    // The layer records of the patch's cell.
    std::vector<Layer> BuildLayers(const TerrainPatchRectCompressed* patch);
    // The records handed to the piece, which then builds its alpha textures.
    bool SetupTextureLayers(TerrainGeoPiece* piece, const TerrainPatchRectCompressed* patch);
    // World (x, y, z) to ((x - x0) / width, (z - z0) / depth, y) over the
    // patch's rectangle.
    matMatrix4x4 CellTransform(const TerrainPatchRectCompressed* patch) const;
    void InitEffect(const TerrainPatchRectCompressed* patch, TerrainGeoPiece* piece) const;
    // A (side x side) A8R8G8B8 texture: clear where the sample's flag 1 is
    // set, 0x15800080 where it is not. Made when `texture` is empty; false
    // when it cannot be made or locked.
    static bool BuildWalkableTexture(effTexture& texture, const TerrainPatchRectCompressed* patch, uint32_t side);
    // The highlight colour of a cell of n layers (RGBA).
    static const float* HighlightColor(int numLayers);

    void ClearCache() { m_textures.clear(); }
    size_t GetCacheSize() const { return m_textures.size(); }

private:
    const TerrainManagerClient* m_terrain;
    std::map<std::string, effTexture> m_textures;
};

} // namespace Morvane
