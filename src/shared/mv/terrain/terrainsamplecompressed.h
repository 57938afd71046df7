#pragma once
// The in-memory form of one terrain sample and its 12-byte packed file form:
// a big-endian word of the 12-bit height and four flags, four texture slots
// (channel, opacity) and two game slots (channel << 2 | weight code).
#include "shared/mv/terrain/terrainfirst.h"

#include <cstddef>
#include <cstdint>

namespace Morvane {

class TerrainSampleCompressed {
public:
    static constexpr int kMaxTextureLayers = 4;
    static constexpr int kMaxGameLayers = 2;
    static constexpr int kNumBytesInPackedSample = 12;
    static constexpr uint32_t kMaxHeight = 4095;

    // Height 0, flags 0 to 2 set, flag 3 clear, empty slots.
    TerrainSampleCompressed() : m_word(0x7000) {}

    uint32_t GetHeight() const { return m_word & 0x0FFF; }
    void SetHeight(uint32_t h) { m_word = uint16_t((m_word & 0xF000) | (h & 0x0FFF)); }
    bool GetFlag(int i) const { return i >= 0 && i < 4 && (m_word >> (12 + i)) & 1; }
    // Flags 0 to 3; any other index changes nothing.
    void SetFlag(int i, bool value)
    {
        if (i < 0 || i > 3)
            return;
        const uint16_t bit = uint16_t(1u << (12 + i));
        m_word = value ? uint16_t(m_word | bit) : uint16_t(m_word & ~bit);
    }
    // Bit i = flag i.
    uint32_t GetFlags() const { return m_word >> 12; }

    Terrain::TextureLayerInfo& GetTextureLayer(int i);
    const Terrain::TextureLayerInfo& GetTextureLayer(int i) const;
    Terrain::GameLayerInfo& GetGameLayer(int i);
    const Terrain::GameLayerInfo& GetGameLayer(int i) const;
    // All kMaxTextureLayers slots, and all kMaxGameLayers: for walks over
    // every slot of many samples, one call instead of a checked one a slot.
    Terrain::TextureLayerInfo* GetTextureLayers() { return m_texture; }
    const Terrain::TextureLayerInfo* GetTextureLayers() const { return m_texture; }
    Terrain::GameLayerInfo* GetGameLayers() { return m_game; }
    const Terrain::GameLayerInfo* GetGameLayers() const { return m_game; }

    // 12, or 0 with nothing written when bufSize is below 12.
    int PackToBuffer(uint8_t* buffer, size_t bufSize) const;
    // Bytes consumed (12), or 0 with the sample unchanged for a version above
    // 2 or fewer than 12 bytes. Version 1 carries flags 0 and 1 only.
    static int UnpackFromBuffer(uint32_t version, TerrainSampleCompressed& sample, const uint8_t* buffer,
                                size_t bufSize);

    bool operator==(const TerrainSampleCompressed& o) const;

private:
    static int CheckedIndex(int i, int count);

    uint16_t m_word;  // bits 0-11 height, 12-15 flags 0-3
    Terrain::TextureLayerInfo m_texture[kMaxTextureLayers];
    Terrain::GameLayerInfo m_game[kMaxGameLayers];
};

}  // namespace Morvane
