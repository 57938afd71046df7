#include "lumarc/particle/pfxHoldGenerator.h"

#include "ostrel2/properties/proClass.h"

PRO_IMPLEMENT_CLASS(pfxHoldFloatGenerator, "pfxFloatGenerator", proCreate<pfxHoldFloatGenerator>)
PRO_IMPLEMENT_CLASS(pfxHoldPointGenerator, "pfxPointGenerator", proCreate<pfxHoldPointGenerator>)
PRO_IMPLEMENT_CLASS(pfxHoldColorGenerator, "pfxColorGenerator", proCreate<pfxHoldColorGenerator>)

bool pfxHoldGeneratorDetail::CheckChunk(const stoChunkReaderScope& scope, uint32_t tag)
{
    return pfxCheckChunkVersions(scope.GetTag(), scope.GetVersion(), tag, 1, 2, "particle/pfxHoldGenerator",
                                 "pfxHoldGenerator", 135, 139);
}
