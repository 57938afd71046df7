/*
 * Shares the chunk head that particle operators store in front of their own fields. Writing begins
 * the chunk and adds the Enabled byte; reading refuses a wrong tag or version before it touches
 * the operator, then restores the flag. A failed field read is reported and its result handed back
 * unchanged.
 */
#include "lumarc/particle/pfxParticleOperator.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

PRO_IMPLEMENT_CLASS(pfxParticleOperator, "proObject", nullptr)

int pfxReadOperatorHead(stoChunkReader& reader, bool begun, uint32_t tag, uint32_t version, pfxParticleOperator& op,
                        const pfxOperatorChunk& chunk)
{
    if (!begun)
        return -1;
    if (tag != chunk.tag) {
        COR_REPORT_AT(chunk.source, chunk.tagLine ? chunk.tagLine : __LINE__, corLevelError,
                      "Invalid TAG unserializing %s", chunk.name);
        return -1;
    }
    if (version < chunk.lowest || version > chunk.highest) {
        COR_REPORT_AT(chunk.source, chunk.versionLine ? chunk.versionLine : __LINE__, corLevelError,
                      "Invalid chunk version unserializing %s", chunk.name);
        return -1;
    }
    if (version >= chunk.enabledFrom) {
        // Seeded with the operator's own flag, so an untested read that stores nothing leaves
        // Enabled as it was.
        uint8_t enabled = op.GetEnabled() ? 1 : 0;
        const int result = reader.ReadByte(&enabled);
        if (result < 0 && chunk.enabledTested)
            return pfxShortRead(chunk, result);
        op.SetEnabled(enabled != 0);
    }
    return 0;
}

int pfxShortRead(const pfxOperatorChunk& chunk, int result)
{
    return pfxShortRead(chunk.source, chunk.name, result);
}

int pfxShortRead(const char* source, const char* name, int result)
{
    COR_REPORT(source, corLevelError, "Short read unserializing %s", name);
    return result;
}

int pfxWriteOperatorHead(stoChunkWriter& writer, uint32_t tag, uint32_t version, bool enabled)
{
    // The chunk is still open on return: the caller adds its fields and has to end it.
    writer.BeginChunk(tag, version);
    const uint8_t byte = enabled ? 1 : 0;
    return writer.WriteByte(&byte);
}
