#pragma once
// The particle event 'PFXP': a system left in the world at the source body's
// position and orientation.
#include "client/mv/specialfx/sfxparticleevent.h"

namespace Morvane {

class SfxParticlePositionEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x50465850;  // 'PFXP'
    static constexpr uint32_t kVersion = 1;

    SfxParticlePositionEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override { ParticleEvents::CacheAssets(particle); }
    void ReleaseCachedAssets() override { ParticleEvents::ReleaseCachedAssets(particle); }

    assId particle;  // empty: the event does nothing
    uint8_t targetMode = 0;

private:
    ParticleEvents::Fields Fields() const;
    void Take(const ParticleEvents::Fields& fields);
};

} // namespace Morvane
