#pragma once
// The texture factory and the vertex-declaration factory as the graphics
// device's components: the device creates them with itself, registers the
// built-in declarations when it initialises, brackets its resets with the
// texture factory's release and rebuild, and reports and releases at
// shutdown.
#include "lumarc/graphics/gfxDeviceComponents.h"

// Fills the texture and vertex-declaration slots; the other layers fill theirs.
void effMakeDeviceComponents(gfxDeviceComponents& components);
