/*
 * Holds the parts of the generator templates that do not depend on the value type: child naming,
 * the chunk header and the random index. WriteHeader leaves the chunk open for the children, so
 * its caller has to end it; ReadHeader works inside the caller's scope for the same reason.
 */
#include "lumarc/particle/pfxSequenceGenerator.h"

#include "ostrel2/math/matRandom.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cstdio>

PRO_IMPLEMENT_CLASS(pfxSequenceFloatGenerator, "pfxFloatGenerator", proCreate<pfxSequenceFloatGenerator>)
PRO_IMPLEMENT_CLASS(pfxSequencePointGenerator, "pfxPointGenerator", proCreate<pfxSequencePointGenerator>)
PRO_IMPLEMENT_CLASS(pfxSequenceColorGenerator, "pfxColorGenerator", proCreate<pfxSequenceColorGenerator>)
PRO_IMPLEMENT_CLASS(pfxDiscreteRandomFloatGenerator, "pfxFloatGenerator", proCreate<pfxDiscreteRandomFloatGenerator>)
PRO_IMPLEMENT_CLASS(pfxDiscreteRandomPointGenerator, "pfxPointGenerator", proCreate<pfxDiscreteRandomPointGenerator>)
PRO_IMPLEMENT_CLASS(pfxDiscreteRandomColorGenerator, "pfxColorGenerator", proCreate<pfxDiscreteRandomColorGenerator>)

void pfxSequenceDetail::RegisterChild(proObject& owner, proObject* child, int& counter)
{
    char name[128];
    snprintf(name, sizeof name, "Generator %d", counter);
    ++counter;
    owner.AddChild(child, name, true);
}

int pfxSequenceDetail::WriteHeader(stoChunkWriter& writer, uint32_t tag, uint32_t count)
{
    writer.BeginChunk(tag, 1);
    return writer.WriteUint32(&count);
}

bool pfxSequenceDetail::ReadHeader(stoChunkReader& reader, const stoChunkReaderScope& scope, uint32_t tag,
                                   uint32_t& count, int& result)
{
    // Preset so that a refusal before the count is read still hands the caller a negative result
    // to return.
    result = -1;
    if (!scope.Succeeded())
        return false;
    if (!pfxCheckChunk(scope.GetTag(), scope.GetVersion(), tag, 1, "particle/pfxSequenceGenerator",
                       "pfxSequenceGenerator", 150, 177))
        return false;
    result = reader.ReadUint32(&count);
    return result >= 0;
}

uint32_t pfxSequenceDetail::PickIndex(uint32_t count)
{
    // Scaling keeps the index below count: for count 3, a draw of 0x80000000 gives 1. The product
    // needs 64 bits. A count of 0 would yield index 0, so PickAtRandom tests for an empty list
    // first.
    return uint32_t((uint64_t(Morvane::g_MersenneTwister.Next()) * count) >> 32);
}
