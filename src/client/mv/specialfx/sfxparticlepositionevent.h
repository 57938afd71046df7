#pragma once
// The particle event 'PFXP': a system left in the world at the source body's
// position and orientation.
#include "client/mv/specialfx/sfxparticleevent.h"

namespace Morvane {

class SfxParticlePositionEvent : public SfxParticleEventKind<ParticleEvents::Layout::Position> {
public:
    static constexpr uint32_t kTag = 0x50465850;  // 'PFXP'
    static constexpr uint32_t kVersion = 1;

    SfxParticlePositionEvent() : SfxParticleEventKind(kTag) {}

    uint8_t targetMode = 0;

private:
    const char* ClassName() const override { return "SfxParticlePositionEvent"; }
    ParticleEvents::Fields Fields() const override;
    void Take(const ParticleEvents::Fields& fields) override;
};

} // namespace Morvane
