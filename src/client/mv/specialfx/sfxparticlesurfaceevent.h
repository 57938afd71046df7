#pragma once
// The particle event 'PFXS': a system on the ground under the source body,
// turned to the ground normal.
#include "client/mv/specialfx/sfxparticleevent.h"

namespace Morvane {

class SfxParticleSurfaceEvent : public SfxParticleEventKind<ParticleEvents::Layout::Surface> {
public:
    static constexpr uint32_t kTag = 0x50465853;  // 'PFXS'
    static constexpr uint32_t kVersion = 1;

    SfxParticleSurfaceEvent() : SfxParticleEventKind(kTag) {}

    uint8_t targetMode = 0;

private:
    const char* ClassName() const override { return "SfxParticleSurfaceEvent"; }
    ParticleEvents::Fields Fields() const override;
    void Take(const ParticleEvents::Fields& fields) override;
};

} // namespace Morvane
