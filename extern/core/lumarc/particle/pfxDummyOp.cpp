/*
 * Gives the operator without effect its clone and its stored form, a chunk with a tag and no
 * payload.
 */
#include "lumarc/particle/pfxDummyOp.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

PRO_IMPLEMENT_CLASS(pfxDummyOp, "pfxParticleOperator", proCreate<pfxDummyOp>)

pfxParticleOperator* pfxDummyOp::Clone()
{
    return new (std::nothrow) pfxDummyOp;
}

int pfxDummyOp::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 1);
    writer.EndChunk();
    return 0;
}

int pfxDummyOp::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    // With no fields to read, the tag is the only thing that can tell this chunk from another
    // operator's.
    if (scope.GetTag() != kTag) {
        COR_REPORT("particle/pfxDummyOp", corLevelError, "Invalid TAG unserializing pfxDummyOp");
        return -1;
    }
    return 0;
}
