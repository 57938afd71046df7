/*
 * Registers the float, point and color blend generators with the property system and holds the
 * chunk check their shared template calls when it is read back. Each class offers its count and
 * base inputs as owned properties: a write lands in the template's setter, which destroys the
 * input replaced and marks the new one as owned.
 */
#include "lumarc/particle/pfxLinearBlendGenerator.h"
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/properties/proClass.h"

PRO_IMPLEMENT_CLASS(pfxLinearBlendFloatGenerator, "pfxFloatGenerator", proCreate<pfxLinearBlendFloatGenerator>)
PFX_PROPERTY_OWNED(pfxLinearBlendFloatGenerator, CountGenerator, pfxFloatGenerator,
                   o->GetCountGenerator(), o->SetCountGenerator(t))
PFX_PROPERTY_OWNED(pfxLinearBlendFloatGenerator, BaseGenerator, pfxFloatGenerator,
                   o->GetBaseGenerator(), o->SetBaseGenerator(t))
PRO_IMPLEMENT_CLASS(pfxLinearBlendPointGenerator, "pfxPointGenerator", proCreate<pfxLinearBlendPointGenerator>)
PFX_PROPERTY_OWNED(pfxLinearBlendPointGenerator, CountGenerator, pfxFloatGenerator,
                   o->GetCountGenerator(), o->SetCountGenerator(t))
PFX_PROPERTY_OWNED(pfxLinearBlendPointGenerator, BaseGenerator, pfxPointGenerator,
                   o->GetBaseGenerator(), o->SetBaseGenerator(t))
PRO_IMPLEMENT_CLASS(pfxLinearBlendColorGenerator, "pfxColorGenerator", proCreate<pfxLinearBlendColorGenerator>)
PFX_PROPERTY_OWNED(pfxLinearBlendColorGenerator, CountGenerator, pfxFloatGenerator,
                   o->GetCountGenerator(), o->SetCountGenerator(t))
PFX_PROPERTY_OWNED(pfxLinearBlendColorGenerator, BaseGenerator, pfxColorGenerator,
                   o->GetBaseGenerator(), o->SetBaseGenerator(t))

bool pfxLinearBlendDetail::CheckChunk(const stoChunkReaderScope& scope, uint32_t tag)
{
    // Versions 1 and 2 are accepted for whichever of the three tags the caller passes as its own.
    // On false, Unserialize returns -1 with both inputs already destroyed and null.
    return pfxCheckChunkVersions(scope.GetTag(), scope.GetVersion(), tag, 1, 2, "particle/pfxLinearBlendGenerator",
                                 "pfxLinearBlendGenerator", 109, 113);
}
