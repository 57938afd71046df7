#pragma once
// The working form of a terrain sample handed to callers: world position,
// flags as booleans and the layer slots, with the rules that blend a texture
// or game layer into it.
#include "ostrel2/math/matVector3.h"
#include "shared/mv/terrain/terrainsamplecompressed.h"

namespace Morvane {

class TerrainSample {
public:
    enum Op { kAdd = 0, kSubtract = 1, kReplace = 2 };

    TerrainSample();
    TerrainSample(const matVector3& position, const TerrainSampleCompressed& compressed);

    // Opacity (byte / 255) of the slot holding the channel; false and 0 when none does.
    bool GetTextureLayerOpacity(uint8_t channel, float& opacity) const;
    // The share of the ground a layer of this channel and opacity shows
    // through the layers of higher channels above it.
    float ComputeVisibleOpacity(uint8_t channel, float opacity) const;
    // True when some layer information could not be kept (a layer displaced,
    // or the new one dropped).
    bool AddTextureLayer(uint8_t channel, float opacity, int op);
    bool AddGameLayer(uint8_t channel, float weight, int op);
    // Scaled opacities stay within 0.01 and 1: a scaled layer never vanishes.
    void ScaleTextureLayers(float factor);

    // The compressed record of everything but the position (height 0).
    void ToCompressed(TerrainSampleCompressed& out) const;

    matVector3 position;
    bool flags[4];
    Terrain::TextureLayerInfo textureLayers[TerrainSampleCompressed::kMaxTextureLayers];
    Terrain::GameLayerInfo gameLayers[TerrainSampleCompressed::kMaxGameLayers];
};

}  // namespace Morvane
