/*
 * Registers the float, point and colour adding generators with the property system, each exposing
 * its two inputs as owned properties that go through the class's getters and setters. It also
 * holds the chunk check, which does not depend on the value type and so is shared by all three.
 */
#include "lumarc/particle/pfxAddGenerator.h"
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/properties/proClass.h"

PRO_IMPLEMENT_CLASS(pfxAddFloatGenerator, "pfxFloatGenerator", proCreate<pfxAddFloatGenerator>)
PFX_PROPERTY_OWNED(pfxAddFloatGenerator, Generator1, pfxFloatGenerator, o->GetGenerator1(), o->SetGenerator1(t))
PFX_PROPERTY_OWNED(pfxAddFloatGenerator, Generator2, pfxFloatGenerator, o->GetGenerator2(), o->SetGenerator2(t))
PRO_IMPLEMENT_CLASS(pfxAddPointGenerator, "pfxPointGenerator", proCreate<pfxAddPointGenerator>)
PFX_PROPERTY_OWNED(pfxAddPointGenerator, Generator1, pfxPointGenerator, o->GetGenerator1(), o->SetGenerator1(t))
PFX_PROPERTY_OWNED(pfxAddPointGenerator, Generator2, pfxPointGenerator, o->GetGenerator2(), o->SetGenerator2(t))
PRO_IMPLEMENT_CLASS(pfxAddColorGenerator, "pfxColorGenerator", proCreate<pfxAddColorGenerator>)
PFX_PROPERTY_OWNED(pfxAddColorGenerator, Generator1, pfxColorGenerator, o->GetGenerator1(), o->SetGenerator1(t))
PFX_PROPERTY_OWNED(pfxAddColorGenerator, Generator2, pfxColorGenerator, o->GetGenerator2(), o->SetGenerator2(t))

bool pfxAddGeneratorDetail::CheckChunk(const stoChunkReaderScope& scope, uint32_t tag)
{
    // Version 1 is the one passed for checking, matching what Serialize writes; raise both
    // together.
    return pfxCheckChunk(scope.GetTag(), scope.GetVersion(), tag, 1, "particle/pfxAddGenerator", "pfxAddGenerator", 136,
                         140);
}
