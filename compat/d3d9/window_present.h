#pragma once
// Shows a presented frame (A8R8G8B8 rows) in the window behind an HWND.
#include "compat/win32/wintypes.h"

#include <cstddef>
#include <cstdint>

namespace mvd3d9 {

// False when there is no video or the window has no picture of its own.
bool PresentToWindow(HWND window, const uint32_t* pixels, unsigned width, unsigned height);

// A frame's upload into the window in the pieces that make the frame. On
// the presenting thread the window lends the memory of its picture (Begin);
// the raster threads store each piece of the frame into it as they make
// the piece (Store), and the presenting thread shows it (Show). A window
// that lends nothing (another size, no video) is shown from the whole
// frame instead (PresentToWindow). The window takes a loan back through
// `finish`, which must return once no Store runs or will run, and then
// calls Forget.
class WindowUpload {
public:
    // Presenting thread, no loan held.
    bool Begin(HWND window, unsigned width, unsigned height, void (*finish)(void*), void* user);
    // Pixels [x0, x1) x [y0, y1) of a frame of `width`-pixel rows; nothing
    // when nothing is lent. Any thread, pieces in any order, none shared.
    void Store(const uint32_t* frame, size_t width, size_t x0, size_t y0, size_t x1, size_t y1) const;
    // Presenting thread, the stores done: shows them and ends the loan.
    // False when nothing was lent or the window took it back.
    bool Show();
    void Forget() { pixels_ = nullptr; }
    // Ends a loan without showing it, once no Store runs (any thread).
    void Return();

private:
    HWND window_ = nullptr;
    void* user_ = nullptr;
    uint8_t* pixels_ = nullptr;
    size_t pitch_ = 0;
};

} // namespace mvd3d9
