#pragma once
// The start zone's placed lights, "lights.xml" beside the terrain pack, in
// the lights file's form (a "LightRoot" with its "Lights"): two lanterns,
// warm point lights hanging 2.5 m over the ground either side of the
// players' spawn, and one spot light over the spawn shining straight down.
// Each light is a real light of its kind whose property set writes itself
// through the engine's property-object XML writer. Every light is in render
// mode 2, so the legacy path and deferred lighting both draw it. After them
// the sky's two lights as the sky description has them at the zone's hour:
// the sun, a directional light casting shadows, and the hemispheric
// ambient.
//
// The houses' lanterns are not in the file: each house's geometry names the
// lantern template, "start_lantern.lights" in the pack (a lights document
// of one lantern whose intensity flickers gently on a looping track), on
// its lantern point, and the client hangs a copy of it there when the house
// enters the world.
#include "tools/zonegen/skywriter.h"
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
    // The hour of the day the zone's sky lights show (a fraction of the
    // day, as the sky description's keys): noon.
    static constexpr float kTimeOfDay = 0.5f;
    // The share of the sky's ambient the ground gives back from below.
    static constexpr float kGroundBounce = 0.45f;
    // The sun's shadows as a sky light casts them: its finest quality,
    // fully soft.
    static constexpr int kSunShadowQuality = 3;
    static constexpr float kSunShadowSoftness = 1.0f;

    struct Placed {
        uint32_t tag;     // 'LIPT' or 'LISP'
        int64_t id;       // 1, 2, ...: the file keys modifiers by id
        std::string name; // "Lantern1" ... and "SquareSpot"
        matVector3 position;
        matColor colour;
        float range;
        float intensity;
        // The sun's way ('LIDL'); the ground's colour of the ambient ('LIHS',
        // whose sky colour is `colour`).
        matVector3 direction{};
        matColor ground{};
    };
    // The lights over the terrain, lanterns first.
    static std::vector<Placed> Place(const StartTerrain& terrain);
    // The sun and the sky's ambient at kTimeOfDay, from the sky description's
    // keys and the sun's direction; ids after the placed lights'.
    static std::vector<Placed> SkyLights(int64_t firstId);
    // A sky description's light keys at the time: each key's colour times
    // its intensity, interpolated between the keys round it (wrapping past
    // midnight).
    static matColor SkyColour(const StartSky::LightKey* keys, int count, float time);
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
