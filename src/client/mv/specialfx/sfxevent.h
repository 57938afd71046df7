#pragma once
// The base of every special-effect event kind: a four-character tag, the
// animation marker it waits for, and what a package asks of it. Kinds are
// made from their chunks through the event registry, which the
// special-effect manager fills; reading a package needs that registry.
#include "ostrel2/storage/stoAbstractUnserializationFactory.h"

#include <cstdint>

class stoChunkReader;
class stoChunkWriter;

namespace Morvane {

class SfxPackage;

// Package time in milliseconds: the sum of the frame deltas and the last one.
struct SfxTime {
    int32_t time_ms = 0;
    int32_t delta_ms = 0;
};

class SfxEvent : public stoAbstractUnserializationFactory<SfxEvent> {
public:
    explicit SfxEvent(uint32_t tag) : m_tag(tag) {}
    ~SfxEvent() override = default;

    virtual void Trigger(SfxPackage* package) = 0;
    virtual void CacheAssets() = 0;
    virtual void ReleaseCachedAssets() = 0;
    virtual int Serialize(stoChunkWriter& writer) const = 0;

    // As read: the chunk's own tag is kept and written back.
    uint32_t GetTag() const { return m_tag; }
    uint32_t GetMarker() const { return m_marker; }
    void SetMarker(uint32_t marker) { m_marker = marker; }

protected:
    uint32_t m_tag;
    uint32_t m_marker = 0;
};

// Binary reads are not stopped at a chunk's end: true once a read of the
// binary form has gone past it.
bool SfxReadPastEnd(const stoChunkReader& reader);

// A key track's length in seconds as whole milliseconds, for the tracks'
// clocks: lengths come from files, so a negative or NaN one is 0 and one
// past the counter's range its largest value.
uint32_t SfxSecondsToMs(float seconds);

// Registers a kind: a creator making one event of T.
template <class T>
SfxEvent* CreateSfxEvent()
{
    return new T;
}

}  // namespace Morvane
