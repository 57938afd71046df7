#pragma once
// The particle event 'PFXT': a system left in the world at a hard point of
// the source body, facing a hard point of each target.
#include "client/mv/specialfx/sfxparticleevent.h"

namespace Morvane {

class SfxParticleTowardsEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x50465854;  // 'PFXT'
    static constexpr uint32_t kVersion = 1;

    SfxParticleTowardsEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override { ParticleEvents::CacheAssets(particle); }
    void ReleaseCachedAssets() override { ParticleEvents::ReleaseCachedAssets(particle); }

    assId particle;  // empty: the event does nothing
    uint8_t targetMode = 0;
    uint8_t sourceCP = 0;     // 0: the body's origin
    uint8_t accessoryCP = 0;  // not 0: the mesh mounted there
    uint8_t targetCP = 38;    // Damage1

private:
    ParticleEvents::Fields Fields() const;
    void Take(const ParticleEvents::Fields& fields);
};

} // namespace Morvane
