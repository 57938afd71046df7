#pragma once
// The piece of one terrain cell of the tool visualiser ('TPCE'): it blends
// its texture layers in passes of up to three, each pass binding three layer
// textures and one A8R8G8B8 alpha texture whose channels hold the three
// layers' visible opacities, and sets the terrain effect's layer parameters
// pass by pass for the terrain phase. Every piece shares one effect,
// "MVTerrain.fx", loaded with the first piece and released with the last.
// Main thread only.
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "ostrel2/math/matMatrix4x4.h"

#include <bitset>
#include <cstdint>
#include <vector>

class effEffect;
class effEffectImpl;

namespace Morvane {

class TerrainGeoPiece : public gfxGeometryPiece {
public:
    static constexpr uint32_t kTypeTag = 0x54504345u; // 'TPCE'
    static constexpr const char* kEffectName = "MVTerrain.fx";
    // ApplyLayerParameters' answer bits.
    enum : uint32_t { kDrawPass = 1, kMiddlePass = 2, kCommitPass = 4 };
    // Terrain flag bits.
    enum { kFlagFading = 1 };

    struct Layer {
        matMatrix4x4 matrix = matMatrix4x4::Identity;
        effTexture texture;
    };
    // One input per layer: alpha holds alpha width squared entries, row by
    // row: the low byte the opacity 0-255, the high byte 0 where the texel is
    // not visible terrain.
    struct LayerInput {
        matMatrix4x4 matrix = matMatrix4x4::Identity;
        effTexture texture;
        std::vector<uint16_t> alpha;
    };

    // alphaWidth must be a power of two.
    explicit TerrainGeoPiece(uint32_t alphaWidth);
    ~TerrainGeoPiece() override;
    TerrainGeoPiece(const TerrainGeoPiece&) = delete;
    TerrainGeoPiece& operator=(const TerrainGeoPiece&) = delete;

    uint32_t GetTypeTag() const override { return kTypeTag; }

    void SetAlphaMatrix(const matMatrix4x4& matrix);
    const matMatrix4x4& GetAlphaMatrix() const { return m_alphaMatrix; }
    void SetFade(float start, float rate);
    float GetFadeStart() const { return m_fadeStart; }
    float GetFadeRate() const { return m_fadeRate; }
    // Bits 0-2; setting kFlagFading also switches the technique.
    void SetFlag(size_t bit, bool value);
    bool TestFlag(size_t bit) const { return m_terrainFlags.test(bit); }
    // Technique group 0 in the phase "TerrainFading" when on, group 1 in
    // "Terrain" when off.
    void SetFading(bool on);
    // Negative: every pass.
    void SetMaxPasses(int n);
    int GetMaxPasses() const { return m_maxPasses; }

    uint32_t GetAlphaWidth() const { return m_alphaWidth; }
    int GetNumLayers() const { return int(m_layers.size()); }
    int GetNumAlphaTextures() const { return m_alphaTextureCount; }
    const Layer& GetLayer(int i) const { return m_layers[size_t(i)]; }
    const effTexture& GetAlphaTexture(int i) const { return m_alphaTextures[size_t(i)]; }
    // The layer passes the terrain phase asks for.
    virtual int GetNumPasses() const;

    // False at the first input without texture or with alpha of the wrong
    // size (the layers before it are kept).
    bool SetLayers(const std::vector<LayerInput>& inputs);
    // Normalises the inputs' opacities in place, then packs three inputs per
    // alpha texture; false when a texture cannot be made.
    bool BuildAlphaTextures(std::vector<LayerInput>& inputs);
    bool SetLayersAndBuild(std::vector<LayerInput>& inputs);
    // Each opacity becomes what stays visible of it under the later inputs.
    static void NormalizeAlpha(std::vector<LayerInput>& inputs);

    // Sets the effect's layer parameters of one pass (only the base ones
    // with baseOnly, as shadow maps want); answers kDrawPass, with
    // kCommitPass for a pass between the first and the last.
    virtual uint32_t ApplyLayerParameters(int pass, effEffect& effect, bool setAlphaMatrix, bool baseOnly);

    // The shared effect (null while no piece lives) and the live pieces.
    static effEffect* GetSharedEffect() { return s_sharedEffect; }
    static int GetPieceCount() { return m_terrainGeoPieceCount; }

protected:
    // A piece without the shared effect or layers, for pieces that answer
    // the phase themselves.
    TerrainGeoPiece();

private:
    enum Handle { kNumLayers, kLayerMat, kLay1Tex, kLay2Tex, kLay3Tex, kLay4Tex, kAlphaTex, kAlphaMat, kHandleCount };
    void CacheParameterHandles(effEffectImpl* impl);
    void SelectTechnique(bool fading);

    uint32_t m_alphaWidth = 0;
    matMatrix4x4 m_alphaMatrix = matMatrix4x4::Identity;
    std::bitset<3> m_terrainFlags;
    float m_fadeStart = 0.0f;
    float m_fadeRate = 0.0f;
    std::vector<Layer> m_layers;
    std::vector<effTexture> m_alphaTextures;
    int m_alphaTextureCount = 0;
    int m_maxPasses = -1;
    int m_handles[kHandleCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
    effEffectImpl* m_cachedEffect = nullptr;
    bool m_counted = false;

    static effEffect* s_sharedEffect;
    static int m_terrainGeoPieceCount;
};

} // namespace Morvane
