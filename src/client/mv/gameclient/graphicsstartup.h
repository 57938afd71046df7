#pragma once
// The game client's start-up steps for the visual quality: the hardware
// check, the texture-memory rule, the preset from "Mode" and the feature
// switches of section "Graphics".
#include "compat/win32/wintypes.h"

namespace Morvane {

class Config;
class VisualQuality;

// Detects the hardware again; on a machine below the minimum specification
// asks whether to go on. False when the user declines.
bool CheckMinimumHardware(VisualQuality& quality, HINSTANCE instance);

// The texture-memory rule, then the level from "Mode" (the applied level's
// name written back), then the switches.
void ApplyGraphicsConfiguration(VisualQuality& quality, Config& user, HINSTANCE instance);

} // namespace Morvane
