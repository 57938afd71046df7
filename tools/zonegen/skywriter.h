#pragma once
// The start zone's sky description, "start_sky.xml": its global lights (the
// sun, casting shadows, and the sky's hemispheric ambient, its sky above
// and the ground's share of it below), each with colour keys through the
// day, which the client's sky lights follow, the fog keys (colour and
// distances through the day), and the sky layers: the dome and the clouds
// (startskylayers.h), with the clouds' cover through the day. Written by
// the sky description's own saver (the version-3 document).
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <string>

namespace Morvane {
class Skydata;
}

namespace Morvane::zonegen {

struct StartSky {
    static constexpr const char* kFileName = "start_sky.xml";

    // One key of a light through the day: the time (a fraction of the day,
    // 0 midnight, 0.5 noon), its colour and its diffuse intensity.
    struct LightKey {
        float time;
        matColorInt colour;
        float intensity;
    };
    struct FogKey {
        float time;
        matColorInt colour;
        float start;
        float end;
    };
    // The cloud layer's opacity through the day.
    struct CoverKey {
        float time;
        float alpha;
    };
    static constexpr int kCloudKeys = 3;
    static const CoverKey kCloudCover[kCloudKeys];
    // The layers' tint, each channel: doubled twice by the sky's material,
    // the fog's colour times 256/255.
    static constexpr uint8_t kLayerTint = 64;
    static constexpr int kSunKeys = 5;
    static constexpr int kAmbientKeys = 4;
    static constexpr int kFogKeys = 4;
    static const LightKey kSun[kSunKeys];
    // The ambient's sky colour; its ground colour is the same keys at
    // kGroundBounce of their intensity.
    static const LightKey kAmbient[kAmbientKeys];
    // The share of the sky's ambient the ground gives back from below.
    static constexpr float kGroundBounce = 0.45f;
    // The hour the scripts enter the zone at (a fraction of the day, as the
    // keys): noon.
    static constexpr float kTimeOfDay = 0.5f;
    static const FogKey kFog[kFogKeys];
    // The way the sunlight travels (a unit vector, downwards): from the
    // south-west, 55 degrees above the horizon.
    static const matVector3 kSunDirection;

    // The description the file holds.
    static void Build(Skydata& sky);
    // Light keys' colour at the time: each key's colour times its intensity,
    // interpolated between the keys round it (wrapping past midnight).
    static matColor ColourAt(const LightKey* keys, int count, float time);
};

// False with `error` set when the file cannot be written.
bool WriteSky(const std::string& folder, std::string& error);

}  // namespace Morvane::zonegen
