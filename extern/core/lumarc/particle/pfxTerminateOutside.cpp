/*
 * Registers the operator with its properties, and supplies the construction step that the base
 * class's Clone uses to wrap an already copied space.
 */
#include "lumarc/particle/pfxTerminateOutside.h"
#include "lumarc/particle/pfxProperties.h"
#include "lumarc/particle/pfxSpace.h"

#include "ostrel2/properties/proClass.h"

#include <new>

PRO_IMPLEMENT_CLASS(pfxTerminateOutside, "pfxParticleOperator", proCreate<pfxTerminateOutside>)
PFX_PROPERTY_ENABLED(pfxTerminateOutside)
PFX_PROPERTY_OWNED(pfxTerminateOutside, Domain, pfxSpace, o->GetDomain(), o->TakeDomain(t))

pfxSpaceTermination* pfxTerminateOutside::Make(pfxSpace* domain) const
{
    return new (std::nothrow) pfxTerminateOutside(domain);
}
