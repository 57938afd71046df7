#pragma once
// The start zone's sky layers, bodies of the sky layer effect that the sky
// description names: a dome (a gradient from the horizon, white below 4
// degrees so that the fog's colour the dome is tinted with meets the
// world's edge unchanged, deepening towards the zenith's colour by 50
// degrees, brighter on one side) and a deck of clouds, thinning out
// towards its rim, low and wide enough that its drifts come down to 13
// degrees over the horizon, into the view of a camera behind the player.
// Both are drawn at the far end of the depth range, so their size is only
// kept within the nearest far clip (100 m). Each is one piece with its own
// texture, written with the engine's writers.
#include "ostrel2/math/matColor.h"

#include <string>
#include <vector>

namespace Morvane::zonegen {

class GeometryWorkshop;

struct StartSkyLayers {
    static constexpr const char* kEffect = "MVSkyLayer.fx";
    static constexpr const char* kDome = "start_sky_dome.geo";
    static constexpr const char* kDomeTexture = "start_sky_dome.dds";
    static constexpr const char* kClouds = "start_clouds.geo";
    static constexpr const char* kCloudsTexture = "start_clouds.dds";

    static constexpr float kDomeRadius = 80.0f;
    // Below this elevation (degrees) the dome's texture is white; at and
    // above kDeepAbove it is the zenith's colour.
    static constexpr float kPlainBelow = 4.0f;
    static constexpr float kDeepAbove = 50.0f;
    // The dome's lowest ring, under the horizon.
    static constexpr float kDomeFoot = -20.0f;
    static constexpr float kCloudHeight = 20.0f;
    static constexpr float kCloudRadius = 95.0f;

    // The dome's texel colour at an elevation (degrees) and azimuth
    // (radians): white up to kPlainBelow, then towards the zenith's colour
    // by kDeepAbove, brighter round azimuth 0.
    static matColor DomeTexel(float elevation, float azimuth);
    // The white of the dome's plain rows: the tint (64 a channel, doubled
    // twice) times this is the fog's colour as near as bytes allow.
    static constexpr float kPlainWhite = 254.0f / 255.0f;

    // The clouds' texel (x, y) of their kCloudSide-square texture: rgb and
    // the cover as alpha. The deck's centre is the texture's centre.
    static constexpr unsigned kCloudSide = 128;
    static matColor CloudTexel(unsigned x, unsigned y);

    static std::vector<std::string> FileNames();
};

// The two bodies and their textures into the folder.
bool WriteSkyLayers(const GeometryWorkshop& workshop, const std::string& folder, std::string& error);

}  // namespace Morvane::zonegen
