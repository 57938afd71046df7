#pragma once
// The start zone's chimney smoke: a particle system of soft grey puffs that
// rise from the chimney's top, spread as they grow and fade out, drawn as
// camera-facing sprites over a round puff texture of its own, and the
// special-effect package that starts it at the chimney's hard point
// "HPS_VFX1" (the scripts start the package on the first house when the
// zone is entered). All three go into the terrain pack.
#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::zonegen {

class GeometryWorkshop;

struct StartSmoke {
    static constexpr const char* kParticleFile = "start_smoke.psys";
    static constexpr const char* kPackageFile = "start_smoke.sfx";
    static constexpr const char* kPuffTexture = "start_smoke_puff.dds";
    // The package's one event: on the start marker, at the hard point VFX1
    // of its target's body.
    static constexpr uint8_t kStartMarker = 0;
    static constexpr uint8_t kChimneyCPName = 28;  // VFX1

    // The puffs: born at this rate round the chimney's top (a box of this
    // half width), rising at a speed in [kRiseMin, kRiseMax] m/s with a
    // sideways drift of up to kDrift m/s, living kLifeMin to kLifeMax s, of
    // a half width kSizeMin to kSizeMax m that grows by kGrowth m/s.
    static constexpr float kRate = 6.0f;
    static constexpr float kBirthHalfWidth = 0.12f;
    static constexpr float kRiseMin = 0.55f, kRiseMax = 0.8f;
    static constexpr float kDrift = 0.12f;
    static constexpr float kLifeMin = 3.5f, kLifeMax = 4.5f;
    static constexpr float kSizeMin = 0.25f, kSizeMax = 0.35f;
    static constexpr float kGrowth = 0.2f;
    static constexpr int kMaxPuffs = 48;
    // Their colour by age (0 born, 1 gone): grey throughout, fading in
    // quickly and out slowly.
    struct Key {
        float age, grey, alpha;
    };
    static constexpr Key kKeys[] = {
        {0.0f, 0.58f, 0.0f}, {0.12f, 0.60f, 0.55f}, {0.6f, 0.64f, 0.35f}, {1.0f, 0.68f, 0.0f}};
    // The puff texture: white, its alpha falling from the middle to nothing
    // at the rim.
    static constexpr unsigned kPuffSide = 64;

    static std::vector<std::string> FileNames() { return {kParticleFile, kPackageFile, kPuffTexture}; }
};

// Writes the puff texture, the particle system and the package into the
// folder. The particle classes must be registered (proClassRegistry) and the
// compiled particle effects served. False with `error` set on failure.
bool WriteSmoke(const GeometryWorkshop& workshop, const std::string& folder, std::string& error);

}  // namespace Morvane::zonegen
