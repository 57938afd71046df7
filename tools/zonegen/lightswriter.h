#pragma once
// The start zone's placed lights, "lights.xml" beside the terrain pack, in
// the lights file's form (a "LightRoot" with its "Lights"): two lanterns,
// warm point lights hanging 2.5 m over the ground either side of the
// players' spawn, and one spot light over the spawn shining straight down.
// Each light is a real light of its kind whose property set writes itself
// through the engine's property-object XML writer. A spawn lantern is two
// lights at one place, one a path: the legacy path's light fades with
// distance from the flame, deferred lighting's keeps its whole strength out
// to its fade's start, so at the legacy one's intensity it would burn the
// ground under it white by day. The spot draws only where lighting is
// deferred. The sun
// and the sky's ambient are not in the file: they are the sky
// description's lights (skywriter.h), which follow the time of day.
//
// The houses' lanterns are not in the file: each house's geometry names the
// lantern template, "start_lantern.lights" in the pack (a lights document
// of one lantern whose intensity flickers gently on a looping track), on
// its lantern point, and the client hangs a copy of it there when the house
// enters the world.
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
    static constexpr float kLanternRange = 12.0f;
    static constexpr float kSpotRange = 14.0f;
    static constexpr float kSpotConeAngle = 50.0f;
    // The share of a lantern's range over which its light fades out.
    static constexpr float kLanternFalloff = 0.6f;
    static constexpr int kLanterns = 2;

    struct Placed {
        uint32_t tag;     // 'LIPT' or 'LISP'
        int64_t id;       // 1, 2, ...: the file keys modifiers by id
        std::string name; // "Lantern1" ... and "SquareSpot"
        matVector3 position;
        matColor colour;
        float range;
        float intensity;
        // kLightRenderLegacy, kLightRenderDeferred or kLightRenderAll.
        int renderMode = 2;
    };
    // The lights over the terrain: the lanterns for the legacy path, their
    // deferred twins in the same order, then the spot.
    static std::vector<Placed> Place(const StartTerrain& terrain);
};

// The lantern template the houses' lanterns are copies of.
struct StartLanterns {
    static constexpr const char* kTemplateName = StartBodies::kLanternTemplate;
    // The template's id in its document (its modifiers name it).
    static constexpr int64_t kTemplateId = 1;
    // The flicker: an intensity modifier between these, on a looping track
    // of kFlickerKeys keys kFlickerLength seconds long whose weights stay
    // within kFlickerLow .. kFlickerHigh, so the flame wavers round the
    // lanterns' steady 1.6 by less than a tenth.
    static constexpr float kIntensity1 = 1.2f, kIntensity2 = 2.0f;
    static constexpr float kFlickerLow = 0.3f, kFlickerHigh = 0.7f;
    static constexpr int kFlickerKeys = 11;
    static constexpr float kFlickerLength = 1.6f;
    struct Key {
        float time, weight;
    };
    static const Key kFlicker[kFlickerKeys];
    // The lantern the template holds: the spawn lanterns' kind, colour,
    // range and intensity, at (0, 0, 0): a copy stands on its connection
    // point.
    static StartLights::Placed Template();
};

// Writes the lights file at `path`. False with `error` set on failure.
bool WriteLightsFile(const std::vector<StartLights::Placed>& lights, const std::string& path, std::string& error);
// The lantern template's lights document at `path`.
bool WriteLanternTemplate(const std::string& path, std::string& error);

}  // namespace Morvane::zonegen
