#include "lumarc/particle/pfxTerminateOutside.h"

#include "ostrel2/properties/proClass.h"

#include <new>

PRO_IMPLEMENT_CLASS(pfxTerminateOutside, "pfxParticleOperator", proCreate<pfxTerminateOutside>)

pfxSpaceTermination* pfxTerminateOutside::Make(pfxSpace* domain) const
{
    return new (std::nothrow) pfxTerminateOutside(domain);
}
