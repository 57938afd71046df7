#pragma once
// Small pieces the game client hands to other subsystems: the camera-shake
// strength, the display mode the video options show, and the terrain pack
// of the current map. Main thread only.
#include <cstdint>
#include <string>

class assPackFileResolver;
struct gfxDeviceSettings;

namespace Morvane {

class Config;

// Strength of a camera shake felt at `distance` from its source: the inner
// intensity up to the inner radius, then linear to the outer intensity at
// the outer radius; nothing (0) at or beyond the outer radius. Only a
// positive strength shakes the camera.
float CameraShakeIntensity(float distance, float innerRadius, float innerIntensity, float outerRadius,
                           float outerIntensity);

// A display-mode change asked for and not yet applied.
struct DisplayModeChange {
    bool pending = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool fullScreen = false;
};

// The mode the video options show: the pending change when there is one,
// else the windowed size (flag false) while the device is windowed, else the
// full-screen size (flag true).
void QueryDisplayMode(const DisplayModeChange& change, bool deviceWindowed, const gfxDeviceSettings& settings,
                      std::uint32_t& width, std::uint32_t& height, bool& fullScreen);

// The terrain pack of the map being set up, answered by a pack-file resolver
// of its own. Once added, the resolver is in the asset manager's list like
// the others and goes with them when the client removes its resolvers at
// shutdown; Switch takes it out and deletes it first when the map changes.
class MapTerrainPack {
public:
    MapTerrainPack() = default;

    // Drops the current map's pack; then, when the application
    // configuration's Paths Maps names the maps folder, opens map n's pack
    // "t%08x_terrain.glm": first in the folder's sub-folder of the map name,
    // else in the folder itself. Only a plain map name (no "/", "\\" or "..")
    // is joined into the path; another is reported and opens nothing.
    void Switch(std::uint32_t map, const std::string& mapName, const Config& appConfig);

    // The resolver of the open pack, or null.
    assPackFileResolver* GetResolver() const { return m_resolver; }

    MapTerrainPack(const MapTerrainPack&) = delete;
    MapTerrainPack& operator=(const MapTerrainPack&) = delete;

private:
    assPackFileResolver* m_resolver = nullptr;
};

// True for a name that stays one path component when joined.
bool IsPlainMapName(const std::string& name);

}  // namespace Morvane
