#include "lumarc/particle/pfxSpace.h"

#include "ostrel2/properties/proClass.h"

PRO_IMPLEMENT_CLASS(pfxSpace, "proObject", nullptr)
