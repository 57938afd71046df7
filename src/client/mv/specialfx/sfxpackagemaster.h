#pragma once
// A special-effect package as stored: the 'SFXP' chunk, its events' chunks
// back to back. Read on a loader thread, then only read; the events are
// the master's and die with it.
#include "client/mv/specialfx/sfxevent.h"
#include "lumarc/assets/assBase.h"

#include <vector>

class stoChunkWriter;

namespace Morvane {

class SfxPackageMaster : public assSerializedBase {
public:
    static constexpr uint32_t kTag = 0x53465850;  // 'SFXP'
    static constexpr uint32_t kVersion = 1;

    SfxPackageMaster() : assSerializedBase(true) {}
    ~SfxPackageMaster() override;
    SfxPackageMaster(const SfxPackageMaster&) = delete;
    SfxPackageMaster& operator=(const SfxPackageMaster&) = delete;

    // A failure keeps the events read before it.
    int Unserialize(stoChunkReader& reader) override;
    // The first negative result of an event, the chunk closed; else 0.
    int Serialize(stoChunkWriter& writer) const;

    const std::vector<SfxEvent*>& GetEvents() const { return m_events; }
    // Takes the event.
    void AddEvent(SfxEvent* event) { m_events.push_back(event); }

private:
    std::vector<SfxEvent*> m_events;
};

}  // namespace Morvane

template <>
struct assAssetTypeName<Morvane::SfxPackageMaster> {
    static const char* Get() { return "Morvane::SfxPackageMaster"; }
};
