#pragma once
// The per-sample layer slots and the sample point shared by every terrain file.
#include <cstdint>

namespace Morvane {

// A global sample point (column along world x, row along world z), or a point
// local to one piece.
struct TerrainPoint {
    int32_t x = 0;
    int32_t y = 0;
    TerrainPoint() = default;
    constexpr TerrainPoint(int32_t px, int32_t py) : x(px), y(py) {}
    bool operator==(const TerrainPoint& o) const { return x == o.x && y == o.y; }
};

namespace Terrain {

// One texture-layer slot: a channel (0 = empty) and an opacity in 1/255 steps.
class TextureLayerInfo {
public:
    void SetOpacity(float val);
    float GetOpacity() const { return float(m_opacity) * 0.003921569f; }
    uint8_t GetChannelID() const { return m_channel; }
    void SetChannelID(uint8_t channel) { m_channel = channel; }
    uint8_t GetOpacityByte() const { return m_opacity; }
    void SetOpacityByte(uint8_t opacity) { m_opacity = opacity; }
    bool operator==(const TextureLayerInfo& o) const { return m_channel == o.m_channel && m_opacity == o.m_opacity; }

private:
    uint8_t m_channel = 0;
    uint8_t m_opacity = 0;
};

// One game-layer slot in one byte: bits 0-5 the channel (0 = empty), bits 6-7
// the weight code w for a weight of (w + 1) / 4.
class GameLayerInfo {
public:
    void SetChannelID(uint32_t channel);
    void SetWeight(float val);
    uint8_t GetChannelID() const { return m_bits & 0x3F; }
    bool IsEmpty() const { return GetChannelID() == 0; }
    void Clear() { m_bits = 0; }
    float GetWeight() const { return IsEmpty() ? 0.0f : float((m_bits >> 6) + 1) * 0.25f; }
    uint8_t GetRaw() const { return m_bits; }
    void SetRaw(uint8_t bits) { m_bits = bits; }
    bool operator==(const GameLayerInfo& o) const { return m_bits == o.m_bits; }

private:
    uint8_t m_bits = 0;
};

}  // namespace Terrain
}  // namespace Morvane
