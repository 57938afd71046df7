// Presentation into the window system's window behind an HWND.
#include "compat/d3d9/window_present.h"

#include "compat/win32/winuser.h"

#include <SDL.h>

namespace mvd3d9 {

bool PresentToWindow(HWND window, const uint32_t* pixels, unsigned width, unsigned height) {
    if (!window || !mvcompat::HasVideo()) return false;
    uint32_t id = mvcompat::SdlWindowIdOf(window);
    SDL_Window* w = id ? SDL_GetWindowFromID(id) : nullptr;
    if (!w) return false;
    SDL_Surface* target = SDL_GetWindowSurface(w);
    if (!target) return false;
    SDL_Surface* frame = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(pixels), int(width), int(height), 32,
                                                            int(width * 4), SDL_PIXELFORMAT_ARGB8888);
    if (!frame) return false;
    // The whole back buffer fills the client area, stretched when the sizes differ.
    bool ok = SDL_BlitScaled(frame, nullptr, target, nullptr) == 0 && SDL_UpdateWindowSurface(w) == 0;
    SDL_FreeSurface(frame);
    return ok;
}

} // namespace mvd3d9
