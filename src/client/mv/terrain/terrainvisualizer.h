#pragma once
// The terrain visualiser base: the process-wide list of visualisers, their
// view distances and the global settings the visual-quality level hands them.
// Main thread only.
#include <cstdint>

namespace Morvane {

// Detail of the molder visualiser ('TVMD').
struct TerrainMolderSettings {
    int32_t stepCount = 2;
    uint8_t stepDistances[4] = {2, 4, 6, 12};
    int32_t flag = 1;
    bool operator==(const TerrainMolderSettings& o) const;
};

class TerrainVisualizer {
public:
    static constexpr float kDefaultFarDistance = 350.0f;
    static constexpr float kDefaultFadeStartDistance = 300.0f;
    static constexpr uint32_t kMolderTag = 0x54564D44; // 'TVMD'

    // Something applied to every registered visualiser.
    class Callback {
    public:
        virtual ~Callback() = default;
        virtual void operator()(TerrainVisualizer& visualizer) = 0;
    };

    // Construction registers the visualiser, destruction removes it.
    TerrainVisualizer();
    virtual ~TerrainVisualizer();

    static void ForEach(Callback& callback);

    virtual uint32_t GetTypeTag() const { return 0; }
    virtual void OnSettingsChanged() {}
    // Only the molder visualiser uses them.
    virtual void SetMolderSettings(const TerrainMolderSettings&) {}

    float GetFarDistance() const { return m_farDistance; }
    float GetFadeStartDistance() const { return m_fadeStartDistance; }
    // Negative values mean the defaults; the fade start never exceeds the far distance.
    void SetDistances(float farDistance, float fadeStartDistance);

    static float GetGlobalFarDistance();
    static float GetGlobalFadeStartDistance();
    static void SetGlobalDistances(float farDistance, float fadeStartDistance);
    static const TerrainMolderSettings& GetGlobalMolderSettings();
    static void SetGlobalMolderSettings(const TerrainMolderSettings& settings);

    TerrainVisualizer(const TerrainVisualizer&) = delete;
    TerrainVisualizer& operator=(const TerrainVisualizer&) = delete;

private:
    float m_farDistance = kDefaultFarDistance;
    float m_fadeStartDistance = kDefaultFadeStartDistance;
};

} // namespace Morvane
