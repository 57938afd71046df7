#pragma once
// The particle event 'PFXA': a system attached to a hard point (or the
// origin) of the source body, or of the mesh mounted at its accessory point.
#include "client/mv/specialfx/sfxparticleevent.h"

namespace Morvane {

class SfxParticleAttachEvent : public SfxParticleEventKind<ParticleEvents::Layout::Attach> {
public:
    static constexpr uint32_t kTag = 0x50465841;  // 'PFXA'
    static constexpr uint32_t kVersion = 1;

    SfxParticleAttachEvent() : SfxParticleEventKind(kTag) {}

    uint8_t targetMode = 0;
    uint8_t sourceCP = 0;     // 0: the body's origin
    uint8_t accessoryCP = 0;  // not 0: the mesh mounted there

private:
    const char* ClassName() const override { return "SfxParticleAttachEvent"; }
    ParticleEvents::Fields Fields() const override;
    void Take(const ParticleEvents::Fields& fields) override;
};

} // namespace Morvane
