#pragma once
// The terrain visualiser base: the process-wide list of visualisers, their
// view distances and the global settings the visual-quality level hands them.
// Main thread only.
#include <cstdint>

class gfxDisplayList;
class gfxView;

namespace Morvane {

namespace Terrain {
class TextureLayer;
}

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
    // Once a frame, from the game client, with the view the camera is in.
    virtual void Update(gfxView* view, float elapsed)
    {
        (void)view;
        (void)elapsed;
    }
    // Puts the visualiser's geometry on the display list.
    virtual int Submit(gfxDisplayList* list)
    {
        (void)list;
        return 0;
    }
    virtual void OnFlagChanged(int bit) {}
    virtual void OnSettingsChanged() {}
    // Only the molder visualiser uses them.
    virtual void SetMolderSettings(const TerrainMolderSettings&) {}

    float GetFarDistance() const { return m_farDistance; }
    float GetFadeStartDistance() const { return m_fadeStartDistance; }
    // Negative values mean the defaults; the fade start never exceeds the far distance.
    void SetDistances(float farDistance, float fadeStartDistance);

    // Bits 0 to 31; a change calls OnFlagChanged.
    bool TestFlag(int bit) const { return bit >= 0 && bit < 32 && (m_flags >> bit) & 1u; }
    void SetFlag(bool value, int bit);
    // Stored as given; a change calls OnSettingsChanged.
    void SetSettings(float farDistance, float fadeStartDistance);

    // Whether two texture layers can share one alpha mask: neighbouring
    // channels, nearly equal scales, one texture (letter case aside).
    static bool IsSameLayer(const Terrain::TextureLayer& a, const Terrain::TextureLayer& b);

    static float GetGlobalFarDistance();
    static float GetGlobalFadeStartDistance();
    static void SetGlobalDistances(float farDistance, float fadeStartDistance);
    static const TerrainMolderSettings& GetGlobalMolderSettings();
    static void SetGlobalMolderSettings(const TerrainMolderSettings& settings);

    TerrainVisualizer(const TerrainVisualizer&) = delete;
    TerrainVisualizer& operator=(const TerrainVisualizer&) = delete;

private:
    uint32_t m_flags = 0;
    float m_farDistance = kDefaultFarDistance;
    float m_fadeStartDistance = kDefaultFadeStartDistance;
};

} // namespace Morvane
