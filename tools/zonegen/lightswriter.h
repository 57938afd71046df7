#pragma once
// The start zone's placed lights, "lights.xml" beside the terrain pack, in
// the lights file's form (a "LightRoot" with its "Lights"): six lanterns,
// warm point lights hanging 2.5 m over the ground, one by each house on the
// side that faces the centre and two by the players' spawn, and one spot
// light over the spawn shining straight down. Each light is a real light of
// its kind whose property set writes itself through the engine's
// property-object XML writer. Every light is in render mode 2, so the
// legacy path and deferred lighting both draw it.
#include "tools/zonegen/startbodies.h"

#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::zonegen {

struct StartLights {
    static constexpr const char* kFileName = "lights.xml";
    // How high the lanterns hang over the ground, and the spot light.
    static constexpr float kLanternHeight = 2.5f;
    static constexpr float kSpotHeight = 9.0f;
    // How far a house's lantern stands from the house, towards the centre.
    static constexpr float kLanternFromHouse = 5.0f;
    static constexpr float kLanternRange = 12.0f;
    static constexpr float kSpotRange = 14.0f;
    static constexpr float kSpotConeAngle = 50.0f;
    static constexpr int kLanterns = 6;

    struct Placed {
        uint32_t tag;     // 'LIPT' or 'LISP'
        int64_t id;       // 1, 2, ...: the file keys modifiers by id
        std::string name; // "Lantern1" ... and "SquareSpot"
        matVector3 position;
        matColor colour;
        float range;
        float intensity;
    };
    // The lights of the placements over the terrain, lanterns first.
    static std::vector<Placed> Place(const StartTerrain& terrain, const std::vector<StartBodies::Placement>& bodies);
};

// Writes the lights file at `path`. False with `error` set on failure.
bool WriteLightsFile(const std::vector<StartLights::Placed>& lights, const std::string& path, std::string& error);

}  // namespace Morvane::zonegen
