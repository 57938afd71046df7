// Presentation into the window behind an HWND, through the window system.
#include "compat/d3d9/window_present.h"

#include "compat/win32/winuser.h"

#include <cstring>

namespace mvd3d9 {

bool PresentToWindow(HWND window, const uint32_t* pixels, unsigned width, unsigned height) {
    if (!window) return false;
    // A8R8G8B8 rows are blue, green, red, alpha in memory: the layout the window takes.
    return mvcompat::PresentPixels(window, pixels, int(width), int(height), int(width * 4));
}

bool WindowUpload::Begin(HWND window, unsigned width, unsigned height, void (*finish)(void*), void* user) {
    pixels_ = nullptr;
    if (!window) return false;
    int pitch = 0;
    void* bits = mvcompat::LendWindowPixels(window, int(width), int(height), &pitch, finish, user);
    if (!bits) return false;
    window_ = window;
    user_ = user;
    pitch_ = size_t(pitch);
    pixels_ = static_cast<uint8_t*>(bits);
    return true;
}

void WindowUpload::Store(const uint32_t* frame, size_t width, size_t x0, size_t y0, size_t x1, size_t y1) const {
    if (!pixels_ || x0 >= x1) return;
    for (size_t y = y0; y < y1; ++y)
        std::memcpy(pixels_ + y * pitch_ + x0 * 4, frame + y * width + x0, (x1 - x0) * 4);
}

bool WindowUpload::Show() {
    if (!pixels_) return false;
    pixels_ = nullptr;
    return mvcompat::ShowLentPixels(window_, user_);
}

void WindowUpload::Return() {
    if (!pixels_) return;
    pixels_ = nullptr;
    mvcompat::ReturnLentPixels(window_, user_);
}

} // namespace mvd3d9
