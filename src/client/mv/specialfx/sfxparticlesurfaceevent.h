#pragma once
// The particle event 'PFXS': a system on the ground under the source body,
// turned to the ground normal.
#include "client/mv/specialfx/sfxparticleevent.h"

namespace Morvane {

class SfxParticleSurfaceEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x50465853;  // 'PFXS'
    static constexpr uint32_t kVersion = 1;

    SfxParticleSurfaceEvent() : SfxEvent(kTag) {}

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
