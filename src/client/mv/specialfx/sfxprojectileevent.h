#pragma once
// The projectile event ('PROJ'): shoots one projectile of the projectile
// manager for each target pair of its package (from the primary target to
// each target with target mode 0), its flight time the distance over the
// speed. Targets of the package's second list get a near miss within their
// bounding radius. The firing package hears marker 14 on each arrival; the
// projectile may carry packages of its own: one during its launch
// animation and one during its flight animation (watched by the projectile
// product) and one that runs on its body and hears the arrival.
#include "client/mv/graphics/projectilemanager.h"
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "lumarc/assets/assId.h"

#include <cstdint>

namespace Morvane {

class SfxProjectileEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x50524F4A;  // 'PROJ'
    static constexpr uint32_t kVersion = 9;
    static constexpr uint32_t kOldestVersion = 2;
    static constexpr float kDefaultSpeed = 20.0f;
    // Projectiles flying at once, at most, for a pair to be shot: a 'PROJ'
    // keyed to the arrival marker, in a package or in the packages its
    // projectiles carry, fires again on every landing and with more than one
    // target multiplies them with every flight. Every projectile is made
    // here, so the bound holds for all of them; pairs beyond it are skipped,
    // reported once until fewer than a quarter of the bound fly.
    static constexpr size_t kMaxInFlight = 256;

    // Told of each projectile before it is made: the first target's scene
    // body and the flight time in milliseconds. Null: nobody.
    using FlightTimeHook = void (*)(SceneBody* body, int flightTime);
    static FlightTimeHook FlightTimeCallback;

    SfxProjectileEvent() : SfxEvent(kTag) {}

    // Versions 2 to 9; the fields an older version lacks keep their defaults.
    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override;
    void ReleaseCachedAssets() override;

    uint8_t targetMode = 0;
    assId body;
    assId particle;
    assId launchAnimation;
    assId launchPackage;
    assId flightAnimation;
    assId flightPackage;
    float speed = kDefaultSpeed;  // units a second, when the package's velocity is 0
    float arc = 0.0f;
    int32_t zombieLifetime = 0;
    uint8_t accessoryCP = 0;  // not 0: from the mesh mounted there
    uint8_t sourceCP = 33;    // Projectile
    uint8_t targetCP = 38;    // Damage1
    assId arrivalPackage;

    // The flight time of a distance at a speed: a speed of no use (not a
    // number, infinite, 0 or less) is the default one (reported); clamped to
    // 0 .. INT32_MAX ms.
    static int32_t FlightTime(float distance, float speed);
};

// Runs the launch package from the shot to the end of the launch animation
// and the flight package from the start of the flight animation to the
// projectile's end.
class SfxProjectileProduct : public SfxProduct, public ProjectileManager::ProjectileObserver {
public:
    // Starts the launch package.
    SfxProjectileProduct(uint32_t projectileId, SfxPackage* launch, SfxPackage* flight);
    ~SfxProjectileProduct() override;

    const char* GetTypeName() const override { return "SfxProjectileProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase*) override {}
    void OnBodyReplaced(gfxBody*, gfxBody*) override {}

    void OnLaunchStarted(const ProjectileManager::Projectile&) override;
    void OnLaunchFinished(const ProjectileManager::Projectile&) override;
    void OnFlightStarted(const ProjectileManager::Projectile&) override;
    void OnFlightFinished(const ProjectileManager::Projectile&) override;
    void OnDestroyed(const ProjectileManager::Projectile&) override;

    uint32_t GetProjectileId() const { return m_projectileId; }
    SfxPackage* GetLaunchPackage() const { return m_launch.Get(); }
    SfxPackage* GetFlightPackage() const { return m_flight.Get(); }

private:
    static void StopAndRelease(utlRefHandle<SfxPackage>& package);
    void Unobserve();

    uint32_t m_projectileId;
    utlRefHandle<SfxPackage> m_launch;
    utlRefHandle<SfxPackage> m_flight;
};

}  // namespace Morvane
