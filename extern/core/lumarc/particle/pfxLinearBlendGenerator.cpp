#include "lumarc/particle/pfxLinearBlendGenerator.h"

#include "ostrel2/properties/proClass.h"

PRO_IMPLEMENT_CLASS(pfxLinearBlendFloatGenerator, "pfxFloatGenerator", proCreate<pfxLinearBlendFloatGenerator>)
PRO_IMPLEMENT_CLASS(pfxLinearBlendPointGenerator, "pfxPointGenerator", proCreate<pfxLinearBlendPointGenerator>)
PRO_IMPLEMENT_CLASS(pfxLinearBlendColorGenerator, "pfxColorGenerator", proCreate<pfxLinearBlendColorGenerator>)

bool pfxLinearBlendDetail::CheckChunk(const stoChunkReaderScope& scope, uint32_t tag)
{
    return pfxCheckChunkVersions(scope.GetTag(), scope.GetVersion(), tag, 1, 2, "particle/pfxLinearBlendGenerator",
                                 "pfxLinearBlendGenerator", 109, 113);
}
