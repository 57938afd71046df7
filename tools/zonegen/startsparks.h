#pragma once
// The Warden's lantern sparks: the special-effect package the server asks
// the client to play on the Warden now and then. On its start it throws a
// short burst of warm sparks from before the Warden's chest (the people
// have no connection points: the burst hangs on the body's origin and is
// born at chest height in front of it); a timer starts, 1.5 s later, an
// attached package that throws a second, brighter burst; a third, at 2.2 s,
// makes the Warden flicker, fading to a third of his opacity and back over
// 0.6 s as the flare goes up; a second timer fires the stop event at 3 s,
// which ends the package. With the stop the
// lantern throws one ember, a small glowing ball, on a low arc from before
// the Warden's chest into the chest of the package's target (the scripts
// give the person nearest to him); without a target there is none. With
// the first burst the lantern crackles, a short sound that follows him, and
// for the package's length his head turns toward that person; where the
// ember lands the camera shakes, through a third package the ember carries.
// With the first burst, when there is a target, a thin ray of lantern
// light crackles from the lantern into that person's chest for a moment,
// forking now and then, and a small ward of light glows before the chest
// while the ray lasts.
// Two particle systems (the burst and the flare) over a spark texture of
// their own, the ember's geometry, the crackle's WAVE, the ray's texture,
// the ward's geometry and its animation, and the three packages, all in
// the terrain pack.
#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::zonegen {

class GeometryWorkshop;

struct StartSparks {
    static constexpr const char* kPackageFile = "start_warden_sparks.sfx";
    static constexpr const char* kFlarePackageFile = "start_warden_flare.sfx";
    static constexpr const char* kBurstFile = "start_sparks.psys";
    static constexpr const char* kFlareFile = "start_flare.psys";
    static constexpr const char* kSparkTexture = "start_spark.dds";
    static constexpr const char* kEmberFile = "start_ember.geo";
    static constexpr const char* kCrackleFile = "start_crackle.wav";
    static constexpr const char* kStrikePackageFile = "start_ember_strike.sfx";
    static constexpr const char* kRayTexture = "start_ray.dds";
    static constexpr const char* kWardFile = "start_ward.geo";
    static constexpr const char* kWardAnimation = "start_ward.anm";

    // The markers: the start, the timers' (Timer1, Timer2) and the body's
    // origin as the point every system hangs on.
    static constexpr uint8_t kStartMarker = 0;
    static constexpr uint8_t kFlareMarker = 53;
    static constexpr uint8_t kStopMarker = 54;
    static constexpr uint8_t kFlickerMarker = 55;
    static constexpr uint8_t kOriginCP = 0;
    // The flare's timer fires once, kFlareAfter s after the start (its
    // lifetime ends before a second period); the stop's timer after kStopAfter.
    static constexpr float kFlareAfter = 1.5f;
    static constexpr float kFlareTimerLife = 2.0f;
    static constexpr float kStopAfter = 3.0f;
    // The flicker: kFlickerAfter s after the start the Warden's opacity is
    // multiplied by a track falling from 1 to kFlickerLeast at
    // kFlickerLowAt s and back to 1 at kFlickerLife ms, when his own
    // opacity is given back.
    static constexpr float kFlickerAfter = 2.2f;
    static constexpr float kFlickerTimerLife = 2.5f;
    static constexpr uint32_t kFlickerLife = 600;
    static constexpr float kFlickerLowAt = 0.2f;
    static constexpr float kFlickerLeast = 0.35f;

    // One burst: sparks born at kRate a second for kEmitFor s in a box
    // before the chest (in the body's frame, which faces -z), thrown up at
    // kRiseMin..kRiseMax m/s and sideways up to kSpread m/s, pulled down by
    // kGravity m/s2, living kLifeMin..kLifeMax s, of half width
    // kSizeMin..kSizeMax m shrinking by kShrink m/s; their colour by age
    // (0 born, 1 gone), warm throughout (red over green over blue).
    struct Key {
        float age, r, g, b, a;
    };
    struct Burst {
        float rate, emitFor;
        float boxLow[3], boxHigh[3];
        float riseMin, riseMax, spread, gravity;
        float lifeMin, lifeMax;
        float sizeMin, sizeMax, shrink;
        int maxSparks;
        Key keys[3];
    };
    static constexpr Burst kBurst = {
        60.0f, 0.25f, {-0.08f, 1.15f, -0.42f}, {0.08f, 1.30f, -0.30f}, 0.6f, 1.4f, 0.5f, 3.0f, 0.4f, 0.8f,
        0.04f, 0.06f, 0.03f, 32,
        {{0.0f, 1.0f, 0.85f, 0.45f, 1.0f}, {0.4f, 1.0f, 0.55f, 0.15f, 0.9f}, {1.0f, 0.8f, 0.25f, 0.05f, 0.0f}}};
    static constexpr Burst kFlare = {
        120.0f, 0.3f, {-0.1f, 1.15f, -0.45f}, {0.1f, 1.35f, -0.28f}, 1.0f, 2.0f, 0.7f, 3.0f, 0.5f, 0.9f,
        0.05f, 0.08f, 0.03f, 48,
        {{0.0f, 1.0f, 0.92f, 0.6f, 1.0f}, {0.35f, 1.0f, 0.65f, 0.2f, 0.95f}, {1.0f, 0.9f, 0.3f, 0.05f, 0.0f}}};
    // The spark texture: white, its alpha a sharp fall from the middle.
    static constexpr unsigned kSparkSide = 32;

    // The ember: a ball of kEmberRadius m in a warm orange, flying at
    // kEmberSpeed m/s from the thrower's "Projectile" point to the target's
    // "Damage1" on an arc of kEmberArc (rising above the straight line),
    // gone the moment it lands.
    static constexpr float kEmberRadius = 0.07f;
    static constexpr float kEmberColour[4] = {1.0f, 0.55f, 0.15f, 1.0f};
    static constexpr float kEmberSpeed = 4.0f;
    static constexpr float kEmberArc = -0.5f;
    static constexpr uint8_t kThrowCP = 33;   // Projectile
    static constexpr uint8_t kStrikeCP = 38;  // Damage1

    // The crackle: kCrackleLength s of 16-bit mono at kCrackleRate, seeded
    // noise (kCrackleSeed, the standard's minimal generator) in [-1, 1]
    // times kCracklePeak x exp(-t / kCrackleFall) x (1 + kPopGain x the sum
    // of exp(-(t - p) / kPopFall) over the pops p = kPopAt already begun),
    // the last kCrackleFade s faded linearly to silence. Played at the
    // lantern's point (the ember's kThrowCP) within the event's default
    // distances.
    static constexpr int kCrackleRate = 22050;
    static constexpr float kCrackleLength = 0.4f;
    static constexpr uint32_t kCrackleSeed = 20261220;
    static constexpr float kCracklePeak = 0.35f;
    static constexpr float kCrackleFall = 0.08f;
    static constexpr int kPopCount = 5;
    static constexpr float kPopAt[kPopCount] = {0.0f, 0.045f, 0.11f, 0.19f, 0.27f};
    static constexpr float kPopGain = 1.6f;
    static constexpr float kPopFall = 0.006f;
    static constexpr float kCrackleFade = 0.005f;

    // The head: the skeleton's "Head" turns toward the target's kStrikeCP
    // (the chest), measured in the people's kGlanceCP (whose forward is the
    // face's), at kHeadRate degrees a second, up to kHeadYawLimit
    // degrees aside and kHeadPitchLimit up or down; a target more than
    // kHeadTrackLimit degrees aside is let go, the head turning back ahead.
    static constexpr const char* kHeadBone = "Head";
    static constexpr uint8_t kGlanceCP = 1;  // BoneTracker1
    static constexpr uint8_t kHeadYawLimit = 70;
    static constexpr uint8_t kHeadPitchLimit = 30;
    static constexpr uint8_t kHeadTrackLimit = 120;
    static constexpr uint16_t kHeadRate = 180;

    // The shake where the ember lands (the projectile's arrival marker, on
    // the ember): kShakeInner within kShakeInnerRadius m of it, falling to
    // kShakeOuter at kShakeOuterRadius m, none beyond.
    static constexpr uint8_t kArrivedMarker = 14;
    static constexpr float kShakeInnerRadius = 2.0f, kShakeInner = 0.6f;
    static constexpr float kShakeOuterRadius = 12.0f, kShakeOuter = 0.1f;

    // The ray: from the lantern (kThrowCP) to the first target's kStrikeCP
    // for kRayLife ms, kRayWidth m wide, crackling up to kRayCrackle m
    // aside, its texture kRaySide texels across
    // in kRayColour, its alpha falling as the square from the middle line
    // to the edges; forks at kRayForks falling by kRayDampen a generation,
    // reaching kRaySpread m about the chest, kRaySpreadLength of the way.
    // Percent bytes in the package: the fork values are hundredths.
    static constexpr int32_t kRayLife = 600;
    static constexpr float kRayWidth = 0.05f;
    static constexpr float kRayCrackle = 0.08f;
    static constexpr float kRayColour[3] = {1.0f, 0.85f, 0.55f};
    static constexpr unsigned kRaySide = 16;
    static constexpr float kRayForks = 0.35f;
    static constexpr float kRayDampen = 0.5f;
    static constexpr float kRaySpread = 0.6f;
    static constexpr float kRaySpreadLength = 0.3f;
    // The ward: a ball of kWardRadius m in kWardColour over the spark
    // texture, hung at the first target's kThrowCP (before the chest, where
    // it is seen); its one animation, of
    // kWardLife s, holds its bone "Ward" still, so that it shows that long.
    static constexpr float kWardRadius = 0.09f;
    static constexpr float kWardColour[4] = {1.0f, 0.9f, 0.6f, 1.0f};
    static constexpr float kWardLife = 0.6f;
    static constexpr const char* kWardBone = "Ward";

    static std::vector<std::string> FileNames()
    {
        return {kPackageFile, kFlarePackageFile, kBurstFile, kFlareFile, kSparkTexture, kEmberFile,
                kCrackleFile, kStrikePackageFile, kRayTexture, kWardFile, kWardAnimation};
    }
};

// Writes the textures, the two particle systems, the ember, the crackle,
// the ward and its animation and the three packages into the folder. The particle classes must be registered (proClassRegistry)
// and the compiled particle effects served. False with `error` set on
// failure.
bool WriteSparks(const GeometryWorkshop& workshop, const std::string& folder, std::string& error);

}  // namespace Morvane::zonegen
