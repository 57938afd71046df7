/*
 * Registers the abstract scene class with the property system under proObject.
 */
#include "lumarc/graphics/gfxEnvironment.h"

#include "ostrel2/properties/proClass.h"

PRO_IMPLEMENT_CLASS(gfxEnvironment, "proObject", nullptr)
