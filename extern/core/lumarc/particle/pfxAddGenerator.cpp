#include "lumarc/particle/pfxAddGenerator.h"

#include "ostrel2/properties/proClass.h"

PRO_IMPLEMENT_CLASS(pfxAddFloatGenerator, "pfxFloatGenerator", proCreate<pfxAddFloatGenerator>)
PRO_IMPLEMENT_CLASS(pfxAddPointGenerator, "pfxPointGenerator", proCreate<pfxAddPointGenerator>)
PRO_IMPLEMENT_CLASS(pfxAddColorGenerator, "pfxColorGenerator", proCreate<pfxAddColorGenerator>)

bool pfxAddGeneratorDetail::CheckChunk(const stoChunkReaderScope& scope, uint32_t tag)
{
    return pfxCheckChunk(scope.GetTag(), scope.GetVersion(), tag, 1, "particle/pfxAddGenerator", "pfxAddGenerator", 136,
                         140);
}
