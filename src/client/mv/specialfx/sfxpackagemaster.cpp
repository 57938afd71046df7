/*
 * Reads and writes a special-effect package as one tagged, versioned chunk holding its events'
 * chunks, with two helpers beside it: a test for reads past the end and a conversion to whole
 * milliseconds. Unserialize appends each event as it is read, the list owns it until the
 * destructor, and Serialize writes the list in that same order.
 */
#include "client/mv/specialfx/sfxpackagemaster.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

namespace Morvane {

namespace {
const char kSource[] = "src/client/mv/specialfx/sfxpackagemaster";
}  // namespace

bool SfxReadPastEnd(const stoChunkReader& reader)
{
    // Zero bytes left is a chunk read exactly to its end; a negative count means more was taken.
    return reader.GetMode() != stoChunkText && reader.GetBytesLeft() < 0;
}

uint32_t SfxSecondsToMs(float seconds)
{
    const float ms = seconds * 1000.0f;
    // The negated test also sends NaN to 0, along with zero and negative times.
    if (!(ms > 0.0f))
        return 0;
    // Converting a float of 2^32 or more to uint32_t is undefined, so it is capped first; 1.5 s
    // gives 1500.
    if (ms >= 4294967296.0f)
        return UINT32_MAX;
    return uint32_t(ms);
}

SfxPackageMaster::~SfxPackageMaster()
{
    for (SfxEvent* event : m_events)
        delete event;
}

int SfxPackageMaster::Unserialize(stoChunkReader& reader)
{
    // The scope leaves the chunk on every way out.
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing SfxPackageMaster");
        return -1;
    }
    if (scope.GetVersion() != kVersion) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxPackageMaster. Unknown version '%d'",
                   int(scope.GetVersion()));
        return -1;
    }
    while (!reader.HasFailed() && !reader.AtChunkEnd()) {
        const int64_t before = reader.Tell();
        SfxEvent* event = nullptr;
        const int result = SfxEvent::CreateFromChunk(reader, event);
        // Success without an event is a failure too, which keeps nulls out of m_events.
        if (result < 0 || !event) {
            delete event;
            return result < 0 ? result : -1;
        }
        m_events.push_back(event);
        // An event that took nothing would be read again for ever.
        if (reader.Tell() == before)
            return -1;
    }
    return reader.HasFailed() ? -1 : 0;
}

int SfxPackageMaster::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(kTag, kVersion);
    for (const SfxEvent* event : m_events) {
        const int result = event->Serialize(writer);
        if (result < 0) {
            writer.EndChunk();
            return result;
        }
    }
    writer.EndChunk();
    return 0;
}

}  // namespace Morvane
