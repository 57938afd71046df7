/*
 * Registers the three hold generators for reflection and makes their count and base inputs
 * writable as owned properties. A property write hands the new input to the setter and then calls
 * Reset, which the setters alone do not do.
 */
#include "lumarc/particle/pfxHoldGenerator.h"
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/properties/proClass.h"

// Reset is what makes a new input show at once: with m_remaining at 3 the next two calls would
// still return the old m_held, while after Reset it is 1 and the next Generate draws.
PRO_IMPLEMENT_CLASS(pfxHoldFloatGenerator, "pfxFloatGenerator", proCreate<pfxHoldFloatGenerator>)
PFX_PROPERTY_OWNED(pfxHoldFloatGenerator, CountGenerator, pfxFloatGenerator,
                   o->GetCountGenerator(), (o->SetCountGenerator(t), o->Reset()))
PFX_PROPERTY_OWNED(pfxHoldFloatGenerator, BaseGenerator, pfxFloatGenerator,
                   o->GetBaseGenerator(), (o->SetBaseGenerator(t), o->Reset()))
PRO_IMPLEMENT_CLASS(pfxHoldPointGenerator, "pfxPointGenerator", proCreate<pfxHoldPointGenerator>)
PFX_PROPERTY_OWNED(pfxHoldPointGenerator, CountGenerator, pfxFloatGenerator,
                   o->GetCountGenerator(), (o->SetCountGenerator(t), o->Reset()))
PFX_PROPERTY_OWNED(pfxHoldPointGenerator, BaseGenerator, pfxPointGenerator,
                   o->GetBaseGenerator(), (o->SetBaseGenerator(t), o->Reset()))
PRO_IMPLEMENT_CLASS(pfxHoldColorGenerator, "pfxColorGenerator", proCreate<pfxHoldColorGenerator>)
PFX_PROPERTY_OWNED(pfxHoldColorGenerator, CountGenerator, pfxFloatGenerator,
                   o->GetCountGenerator(), (o->SetCountGenerator(t), o->Reset()))
PFX_PROPERTY_OWNED(pfxHoldColorGenerator, BaseGenerator, pfxColorGenerator,
                   o->GetBaseGenerator(), (o->SetBaseGenerator(t), o->Reset()))

bool pfxHoldGeneratorDetail::CheckChunk(const stoChunkReaderScope& scope, uint32_t tag)
{
    // The tag comes from the concrete class, so a float hold refuses the chunk of a point or
    // colour hold.
    return pfxCheckChunkVersions(scope.GetTag(), scope.GetVersion(), tag, 1, 2, "particle/pfxHoldGenerator",
                                 "pfxHoldGenerator", 135, 139);
}
