/*
 * Stores the data common to animation events, their time, as a version 1 'EVTB' chunk, and
 * publishes it as a reflected property under the name EventTime.
 */
#include "lumarc/animation/anmEventBase.h"

#include "lumarc/animation/anmTrackMaster.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/storage/stoChunk.h"

PRO_IMPLEMENT_CLASS(anmEventBase, "proObject", nullptr)
PRO_PROPERTY(anmEventBase, EventTime, proPropertyFloatNative, EventTime, "NULL")

int anmEventBase::Serialize(stoChunkWriter& writer) const
{
    // The chunk is closed even when the float fails to write; that write's result is returned.
    writer.BeginChunk(anmTag("EVTB"), 1);
    const int result = writer.WriteFloat(&EventTime);
    writer.EndChunk();
    return result;
}

int anmEventBase::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    // Tag and version are checked first, so a refused chunk leaves the time unchanged.
    if (scope.GetTag() != anmTag("EVTB")) {
        COR_REPORT("animation/anmEventBase", corLevelError, "Invalid TAG unserializing anmEventBase");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT("animation/anmEventBase", corLevelError, "Invalid chunk version unserializing anmEventBase");
        return -1;
    }
    return reader.ReadFloat(&EventTime);
}
