#pragma once
// The start zone's sky description, "start_sky.xml": its global lights (the
// sun, casting shadows, and the sky's hemispheric ambient), each with colour
// keys through the day, the fog keys (colour and distances through the
// day), and the sky layers: the dome and the clouds (startskylayers.h),
// with the clouds' cover through the day. Written by the sky description's
// own saver (the version-3 document).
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
    static const LightKey kAmbient[kAmbientKeys];
    static const FogKey kFog[kFogKeys];
    // The way the sunlight travels (a unit vector, downwards): from the
    // south-west, 55 degrees above the horizon.
    static const matVector3 kSunDirection;

    // The description the file holds.
    static void Build(Skydata& sky);
};

// False with `error` set when the file cannot be written.
bool WriteSky(const std::string& folder, std::string& error);

}  // namespace Morvane::zonegen
