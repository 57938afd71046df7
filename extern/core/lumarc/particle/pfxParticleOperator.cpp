#include "lumarc/particle/pfxParticleOperator.h"

#include "ostrel2/properties/proClass.h"

PRO_IMPLEMENT_CLASS(pfxParticleOperator, "proObject", nullptr)
