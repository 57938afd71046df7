#pragma once
// The stop event ('STOP'): stops its package at once, sending the stop
// marker.
#include "client/mv/specialfx/sfxevent.h"

namespace Morvane {

class SfxStopEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x53544F50;  // 'STOP'
    static constexpr uint32_t kVersion = 1;

    SfxStopEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override {}
    void ReleaseCachedAssets() override {}
};

}  // namespace Morvane
