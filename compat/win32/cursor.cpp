/*
 * Keeps the process's current cursor, show count, clip rectangle and mouse capture under one
 * mutex, and mirrors them to SDL. A call made without video, or off the thread that owns it, only
 * records the state; a show count recorded that way takes effect at the next SetCursor or
 * ShowCursor on the video thread. The pointer's position is held elsewhere and reached through
 * CursorPosition and SetCursorPosition.
 */
#include "compat/win32/resources.h"
#include "compat/win32/kernel.h"
#include "compat/win32/window_internal.h"

#include <SDL.h>

namespace {

using mvcompat::CursorShape;
using namespace mvcompat::detail;

std::mutex g_lock;
HCURSOR g_current = nullptr;
int g_showCount = 0;
bool g_clipped = false;
RECT g_clip{};
HWND g_capture = nullptr;
// Indexed by the CursorShape value, filled on first use and kept for reuse. A new shape with a
// value of 7 or more needs a larger array.
SDL_Cursor* g_sdlCursors[7] = {};

SDL_SystemCursor SdlShape(CursorShape shape)
{
    switch (shape) {
    case CursorShape::IBeam: return SDL_SYSTEM_CURSOR_IBEAM;
    case CursorShape::Wait: return SDL_SYSTEM_CURSOR_WAIT;
    case CursorShape::Cross: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case CursorShape::Hand: return SDL_SYSTEM_CURSOR_HAND;
    case CursorShape::SizeAll: return SDL_SYSTEM_CURSOR_SIZEALL;
    case CursorShape::No: return SDL_SYSTEM_CURSOR_NO;
    default: return SDL_SYSTEM_CURSOR_ARROW;
    }
}

// SDL's cursor calls belong to the thread that owns video.
bool OnVideoThread()
{
    return mvcompat::HasVideo() && SdlThread() == GetCurrentThreadId();
}

}  // namespace

HCURSOR SetCursor(HCURSOR cursor)
{
    std::lock_guard<std::mutex> lock(g_lock);
    HCURSOR previous = g_current;
    g_current = cursor;
    if (OnVideoThread()) {
        // A null cursor hides the pointer whatever the show count is; the count itself is left
        // alone and applies again with the next real cursor.
        if (!cursor) {
            SDL_ShowCursor(SDL_DISABLE);
        } else {
            int shape = static_cast<int>(mvcompat::ShapeOfCursor(cursor));
            if (!g_sdlCursors[shape])
                g_sdlCursors[shape] = SDL_CreateSystemCursor(SdlShape(static_cast<CursorShape>(shape)));
            if (g_sdlCursors[shape])
                SDL_SetCursor(g_sdlCursors[shape]);
            SDL_ShowCursor(g_showCount >= 0 ? SDL_ENABLE : SDL_DISABLE);
        }
    }
    return previous;
}

HCURSOR GetCursor()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_current;
}

int ShowCursor(BOOL show)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // A count, not a flag: two hides from 0 give -2, and the pointer returns only after two shows
    // bring it back to 0.
    g_showCount += show ? 1 : -1;
    if (OnVideoThread())
        SDL_ShowCursor(g_showCount >= 0 && g_current ? SDL_ENABLE : SDL_DISABLE);
    return g_showCount;
}

BOOL ClipCursor(const RECT* rect)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_clipped = rect != nullptr;
    if (rect)
        g_clip = *rect;
    if (!OnVideoThread())
        return TRUE;
    // Confine to the window under the rectangle: SDL grabs per window.
    std::lock_guard<std::mutex> windows(Lock());
    // The window lock is taken while g_lock is held, so code holding the window lock must not call
    // into the functions here that take g_lock, or the two can deadlock.
    for (Window* w : WindowsOfThread(SdlThread())) {
        if (!w->sdl)
            continue;
        if (!rect) {
            SDL_SetWindowGrab(w->sdl, SDL_FALSE);
            SDL_SetWindowMouseRect(w->sdl, nullptr);
            continue;
        }
        POINT o = ClientOrigin(*w);
        SIZE s = ClientSize(*w);
        // Moves the screen rectangle into client coordinates, which SDL expects: left 100 to right
        // 300 with the client origin at x 50 gives x 50 and width 200. The intersection then cuts
        // off what lies outside the client area.
        SDL_Rect r{rect->left - o.x, rect->top - o.y, rect->right - rect->left, rect->bottom - rect->top};
        SDL_Rect client{0, 0, s.cx, s.cy};
        SDL_Rect inside;
        if (SDL_IntersectRect(&r, &client, &inside)) {
            SDL_SetWindowMouseRect(w->sdl, &inside);
            SDL_SetWindowGrab(w->sdl, SDL_TRUE);
        }
    }
    return TRUE;
}

BOOL GetClipCursor(RECT* rect)
{
    if (!rect)
        return FALSE;
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_clipped) {
        *rect = g_clip;
        return TRUE;
    }
    // With no clip set, the answer is the whole primary monitor.
    HMONITOR m = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{sizeof(MONITORINFO)};
    if (!GetMonitorInfoA(m, &info))
        return FALSE;
    *rect = info.rcMonitor;
    return TRUE;
}

BOOL GetCursorPos(POINT* point)
{
    if (!point)
        return FALSE;
    *point = CursorPosition();
    return TRUE;
}

BOOL SetCursorPos(int x, int y)
{
    SetCursorPosition({x, y});
    std::lock_guard<std::mutex> lock(g_lock);
    if (OnVideoThread())
        SDL_WarpMouseGlobal(x, y);
    return TRUE;
}

HWND SetCapture(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(g_lock);
    HWND previous = g_capture;
    g_capture = hwnd;
    // SDL takes only on or off here, so which window holds the capture is known from g_capture
    // alone.
    if (OnVideoThread())
        SDL_CaptureMouse(hwnd ? SDL_TRUE : SDL_FALSE);
    return previous;
}

BOOL ReleaseCapture()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_capture = nullptr;
    if (OnVideoThread())
        SDL_CaptureMouse(SDL_FALSE);
    return TRUE;
}

HWND GetCapture()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return g_capture;
}
