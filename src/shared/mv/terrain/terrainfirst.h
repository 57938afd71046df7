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

#include <bitset>
#include <string>
#include <vector>

namespace Morvane::Terrain {

// A painted texture: samples name it by its channel (0 = none).
class TextureLayer {
public:
    uint8_t GetChannelID() const { return m_channel; }
    void SetChannelID(uint8_t channel) { m_channel = channel; }
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    const std::string& GetTextureName() const { return m_textureName; }
    void SetTextureName(const std::string& name) { m_textureName = name; }
    float GetScale() const { return m_scale; }
    void SetScale(float v);

    int GetNumTribbleSets() const { return int(m_tribbleSets.size()); }
    const std::string& GetTribbleSet(int index) const;
    int GetTribbleSetIndex(const std::string& name) const;
    void AddTribbleSet(const std::string& name);
    // A reader's append, without AddTribbleSet's look-up: the reader keeps
    // its layer's names distinct itself.
    void AppendReadTribbleSet(const std::string& name) { m_tribbleSets.push_back(name); }
    void RemoveTribbleSet(const std::string& name);
    void RenameTribbleSet(const std::string& oldName, const std::string& newName);

private:
    uint8_t m_channel = 0;
    std::string m_name;
    std::string m_textureName;
    std::vector<std::string> m_tribbleSets;
    float m_scale = 1.0f;
};

// One foliage rule.
class TribbleLayer {
public:
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    float GetDensity() const { return m_density; }
    void SetDensity(float v);
    float GetRange() const { return m_range; }
    void SetRange(float v) { m_range = v > 1.0f ? v : 1.0f; }
    float GetSwayRate() const { return m_swayRate; }
    void SetSwayRate(float v) { m_swayRate = v; }
    float GetSwayAmplitude() const { return m_swayAmplitude; }
    void SetSwayAmplitude(float v) { m_swayAmplitude = v; }
    int GetAlignment() const { return m_alignment; }
    void SetAlignment(int v) { m_alignment = v; }
    int GetRotation() const { return m_rotation; }
    void SetRotation(int v) { m_rotation = v; }
    float GetAltitudeLow() const { return m_altitudeLow; }
    float GetAltitudeHigh() const { return m_altitudeHigh; }
    void SetAltitudeBoundaries(float low, float high);
    float GetSlopeLow() const { return m_slopeLow; }
    float GetSlopeHigh() const { return m_slopeHigh; }
    void SetSlopeBoundaries(float low, float high);
    float GetScaleMin() const { return m_scaleMin; }
    float GetScaleMax() const { return m_scaleMax; }
    void SetScaleMin(float v) { m_scaleMin = v; }
    void SetScaleMax(float v) { m_scaleMax = v; }
    void SetFlag(size_t bit, bool value) { m_flags.set(bit, value); }
    bool TestFlag(size_t bit) const { return m_flags.test(bit); }
    int GetSeed() const { return m_seed; }
    void SetSeed(int v) { m_seed = v; }
    bool GetShadows() const { return m_shadows; }
    void SetShadows(bool v) { m_shadows = v; }

    static const char* GetAlignmentName(int value);
    static const char* GetRotationName(int value);
    static const char* GetMotionName(int value);

    // Everything but the scale range.
    bool operator==(const TribbleLayer& o) const;
    bool operator!=(const TribbleLayer& o) const { return !(*this == o); }

private:
    std::string m_name;
    float m_density = 0.1f;
    float m_range = 25.0f;
    float m_swayRate = 25.0f;
    float m_swayAmplitude = 1.0f;
    int m_alignment = 0;
    int m_rotation = 1;
    float m_altitudeLow = -1e10f;
    float m_altitudeHigh = 1e10f;
    float m_slopeLow = 0.0f;
    float m_slopeHigh = 3.1416f;
    float m_scaleMin = 1.0f;
    float m_scaleMax = 1.0f;
    std::bitset<32> m_flags;
    int m_seed = 0;
    bool m_shadows = true;
};

// A named group of foliage rules that texture layers refer to.
class TribbleSet {
public:
    const std::string& GetName() const { return m_name; }
    void SetName(const std::string& name) { m_name = name; }
    const std::vector<TribbleLayer>& GetLayers() const { return m_layers; }
    void AddLayer(const TribbleLayer& layer) { m_layers.push_back(layer); }
    void RemoveAllLayers() { m_layers.clear(); }
    void SwapLayers(std::vector<TribbleLayer>& other) { m_layers.swap(other); }

private:
    std::string m_name;
    std::vector<TribbleLayer> m_layers;
};

}  // namespace Morvane::Terrain
