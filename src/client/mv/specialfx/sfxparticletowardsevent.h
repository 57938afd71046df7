#pragma once
// The particle event 'PFXT': a system left in the world at a hard point of
// the source body, facing a hard point of each target.
#include "client/mv/specialfx/sfxparticleevent.h"

namespace Morvane {

class SfxParticleTowardsEvent : public SfxParticleEventKind<ParticleEvents::Layout::Towards> {
public:
    static constexpr uint32_t kTag = 0x50465854;  // 'PFXT'
    static constexpr uint32_t kVersion = 1;

    SfxParticleTowardsEvent() : SfxParticleEventKind(kTag) {}

    uint8_t targetMode = 0;
    uint8_t sourceCP = 0;     // 0: the body's origin
    uint8_t accessoryCP = 0;  // not 0: the mesh mounted there
    uint8_t targetCP = 38;    // Damage1

private:
    const char* ClassName() const override { return "SfxParticleTowardsEvent"; }
    ParticleEvents::Fields Fields() const override;
    void Take(const ParticleEvents::Fields& fields) override;
};

} // namespace Morvane
