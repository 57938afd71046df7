#pragma once
// Shows a presented frame (A8R8G8B8 rows) in the window behind an HWND.
#include "compat/win32/wintypes.h"

#include <cstdint>

namespace mvd3d9 {

// False when there is no video or the window has no picture of its own.
bool PresentToWindow(HWND window, const uint32_t* pixels, unsigned width, unsigned height);

} // namespace mvd3d9
