/*
 * Reads and writes an event whose chunk holds a single marker byte, and stops the firing package
 * when triggered.
 */
#include "client/mv/specialfx/sfxstopevent.h"

#include "client/mv/specialfx/sfxpackage.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

namespace Morvane {

namespace {
const char kSource[] = "src/client/mv/specialfx/sfxstopevent";
}  // namespace

int SfxStopEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    if (scope.GetVersion() != kVersion) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing SfxStopEvent");
        return -1;
    }
    uint8_t marker = 0;
    // A read may succeed with bytes from beyond the chunk, so the result alone is not enough and
    // the position is tested too.
    if (reader.ReadByte(&marker) < 0 || SfxReadPastEnd(reader)) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxStopEvent");
        return -1;
    }
    // Set only now, so a failed read leaves the old marker in place.
    m_marker = marker;
    return 0;
}

int SfxStopEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    const uint8_t marker = uint8_t(m_marker & 0xFF);
    const int result = writer.WriteByte(&marker);
    // The chunk is closed even when the byte could not be written, to match BeginChunk.
    writer.EndChunk();
    return result < 0 ? result : 0;
}

void SfxStopEvent::Trigger(SfxPackage* package) { package->Stop(0, true); }

}  // namespace Morvane
