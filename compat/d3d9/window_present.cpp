// Presentation into the window behind an HWND, through the window system.
#include "compat/d3d9/window_present.h"

#include "compat/win32/winuser.h"

namespace mvd3d9 {

bool PresentToWindow(HWND window, const uint32_t* pixels, unsigned width, unsigned height) {
    if (!window) return false;
    // A8R8G8B8 rows are blue, green, red, alpha in memory: the layout the window takes.
    return mvcompat::PresentPixels(window, pixels, int(width), int(height), int(width * 4));
}

} // namespace mvd3d9
