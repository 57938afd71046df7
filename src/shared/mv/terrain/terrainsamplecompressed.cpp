/*
 * Quantises layer values into their stored bytes, guards slot access by index, and converts a
 * sample to and from its packed bytes. Packing and unpacking mirror each other, so a change to an
 * offset or bit position in one needs the same change in the other. Both check buffer and size
 * before touching any data and return 0 on refusal.
 */
#include "shared/mv/terrain/terrainsamplecompressed.h"

#include "shared/mv/util/contract.h"

namespace Morvane {

namespace Terrain {

void TextureLayerInfo::SetOpacity(float val)
{
    MV_REQUIRE(val>= 0.0f && val<=1.0f);
    // Out-of-range values are clamped so the byte never wraps.
    if (!(val >= 0.0f))
        val = 0.0f;
    if (val > 1.0f)
        val = 1.0f;
    // Adding 0.5 rounds to the nearest step: 0.5 becomes 128.
    m_opacity = uint8_t(int(val * 255.0f + 0.5f));
}

void GameLayerInfo::SetChannelID(uint32_t channel)
{
    MV_REQUIRE(channel<= 63);
    // The weight code in the top two bits survives; a channel above 63 would lose its high bits,
    // so 64 would be stored as 0.
    m_bits = uint8_t((m_bits & 0xC0) | (channel & 0x3F));
}

void GameLayerInfo::SetWeight(float val)
{
    MV_REQUIRE(val >= 0.0f && val <= 1.0f);
    uint8_t code;
    // Code 0 already stands for a quarter, so no code is left for zero weight: anything below
    // 0.125, or NaN, empties the slot, channel included.
    if (!(val >= 0.125f)) {
        m_bits = 0;
        return;
    }
    // The limits lie midway between quarters, so 0.6 gets code 1, which stands for 0.5.
    if (val < 0.375f)
        code = 0;
    else if (val < 0.625f)
        code = 1;
    else if (val < 0.875f)
        code = 2;
    else
        code = 3;
    m_bits = uint8_t((m_bits & 0x3F) | (code << 6));
}

}  // namespace Terrain

int TerrainSampleCompressed::CheckedIndex(int i, int count)
{
    // A bad index answers slot 0 rather than memory outside the sample.
    return (i >= 0 && i < count) ? i : 0;
}

Terrain::TextureLayerInfo& TerrainSampleCompressed::GetTextureLayer(int i)
{
    MV_REQUIRE((i>=0) && (i<kMaxTextureLayers));
    return m_texture[CheckedIndex(i, kMaxTextureLayers)];
}

const Terrain::TextureLayerInfo& TerrainSampleCompressed::GetTextureLayer(int i) const
{
    MV_REQUIRE((i>=0) && (i<kMaxTextureLayers));
    return m_texture[CheckedIndex(i, kMaxTextureLayers)];
}

Terrain::GameLayerInfo& TerrainSampleCompressed::GetGameLayer(int i)
{
    MV_REQUIRE((i>=0) && (i<kMaxGameLayers));
    return m_game[CheckedIndex(i, kMaxGameLayers)];
}

const Terrain::GameLayerInfo& TerrainSampleCompressed::GetGameLayer(int i) const
{
    MV_REQUIRE((i>=0) && (i<kMaxGameLayers));
    return m_game[CheckedIndex(i, kMaxGameLayers)];
}

int TerrainSampleCompressed::PackToBuffer(uint8_t* buffer, size_t bufSize) const
{
    MV_REQUIRE(bufSize >= kNumBytesInPackedSample);
    if (!buffer || bufSize < size_t(kNumBytesInPackedSample))
        return 0;
    // The file word has the flags in its low four bits, while m_word has them on top. Height 100
    // with flags 0 to 2 set gives 0x0647, written as 06 then 47.
    const uint16_t word = uint16_t((GetHeight() << 4) | GetFlags());
    buffer[0] = uint8_t(word >> 8);
    buffer[1] = uint8_t(word & 0xFF);
    for (int i = 0; i < kMaxTextureLayers; ++i) {
        buffer[2 + 2 * i] = m_texture[i].GetChannelID();
        buffer[3 + 2 * i] = m_texture[i].GetOpacityByte();
    }
    for (int i = 0; i < kMaxGameLayers; ++i) {
        // Codes run one below the number of quarters: 0.75 gives 3, then code 2. A weight of 0
        // stays at 0 instead of going negative.
        int q = int(m_game[i].GetWeight() * 4.0f + 0.5f);
        if (q > 0)
            --q;
        MV_ENSURE(q < 4);
        buffer[10 + i] = uint8_t((m_game[i].GetChannelID() << 2) | (q & 3));
    }
    return kNumBytesInPackedSample;
}

int TerrainSampleCompressed::UnpackFromBuffer(uint32_t version, TerrainSampleCompressed& sample,
                                              const uint8_t* buffer, size_t bufSize)
{
    if (version > 2 || !buffer || bufSize < size_t(kNumBytesInPackedSample))
        return 0;
    const uint16_t word = uint16_t((buffer[0] << 8) | buffer[1]);
    sample.SetHeight(word >> 4);
    // For version 1, flags 2 and 3 keep the values the sample had before the call.
    const int flags = version == 1 ? 2 : 4;
    for (int i = 0; i < flags; ++i)
        sample.SetFlag(i, (word >> i) & 1);
    for (int i = 0; i < kMaxTextureLayers; ++i) {
        sample.m_texture[i].SetChannelID(buffer[2 + 2 * i]);
        sample.m_texture[i].SetOpacityByte(buffer[3 + 2 * i]);
    }
    for (int i = 0; i < kMaxGameLayers; ++i) {
        const uint8_t byte = buffer[10 + i];
        Terrain::GameLayerInfo& slot = sample.m_game[i];
        // Channel 0 means empty whatever the weight bits say; decoding them would give at least
        // 0.25.
        if ((byte >> 2) == 0) {
            slot.Clear();
            continue;
        }
        // Byte 0x16 holds channel 5 and code 2, hence weight 0.75.
        slot.SetChannelID(byte >> 2);
        slot.SetWeight(float((byte & 3) + 1) * 0.25f);
    }
    return kNumBytesInPackedSample;
}

bool TerrainSampleCompressed::operator==(const TerrainSampleCompressed& o) const
{
    if (m_word != o.m_word)
        return false;
    for (int i = 0; i < kMaxTextureLayers; ++i)
        if (!(m_texture[i] == o.m_texture[i]))
            return false;
    // Both game slots are written out by hand, so a larger kMaxGameLayers needs more terms here.
    return m_game[0] == o.m_game[0] && m_game[1] == o.m_game[1];
}

}  // namespace Morvane
