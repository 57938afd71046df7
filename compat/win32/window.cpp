/*
 * Emulates the Win32 window manager on top of SDL: window classes, windows, message delivery,
 * focus, geometry, paint flags and monitors. One State object holds the shared data behind a
 * single non-recursive mutex. The usual path is to look a handle up and change state under that
 * lock, copy out what is needed, and release it before calling a window procedure, because
 * procedures call back into these same functions. Only top-level windows are given an SDL window,
 * and only on the thread that runs SDL video. Outer rectangles are stored, and client areas are
 * derived from the styles.
 */
#include "compat/win32/commctrl.h"
#include "compat/win32/ime.h"
#include "compat/win32/kernel.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/textconv.h"
#include "compat/win32/window_internal.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace mvcompat::detail {
namespace {

// Guarded by its lock, which callers reach through Lock(). Windows are held by unique_ptr, so a
// Window* stays valid while the map grows, but only until the lock is released, since
// DestroyWindow may then erase it.
struct State {
    std::mutex lock;
    std::vector<WindowClass> classes;
    std::map<uintptr_t, std::unique_ptr<Window>> windows;
    std::map<DWORD, std::unique_ptr<ThreadQueue>> queues;
    std::vector<Timer> timers;
    // Handles grow by 0x10 and are not reused, so a stale handle finds nothing instead of another
    // window.
    uintptr_t nextHandle = 0x10010;
    DWORD sdlThread = 0;
    bool sdlFailed = false;
    HWND focus = nullptr;
    HWND active = nullptr;
};

State& S()
{
    static State* state = new State;  // lives to the end: windows may outlive statics
    return *state;
}

// Needs the lock held. Names compare without regard to case, as Windows class names do. The
// pointer goes into a vector, so it must not be kept past a class being registered or removed.
WindowClass* FindClass(const char* name)
{
    for (WindowClass& c : S().classes)
        if (strcasecmp(c.name.c_str(), name) == 0)
            return &c;
    return nullptr;
}

// Starts SDL video on first use and tells whether the calling thread may use it. Once started,
// only the starting thread gets true. Before that, only the main thread can start it, recognised
// by a thread id equal to the process id. A failed start is remembered and not tried again.
bool EnsureVideo()
{
    State& s = S();
    if (s.sdlThread)
        return s.sdlThread == GetCurrentThreadId();
    if (s.sdlFailed)
        return false;
    // Video belongs to the process's main thread: a window another thread
    // makes first (the splash screen's) must not take it.
    if (GetCurrentThreadId() != static_cast<DWORD>(getpid()))
        return false;
    if (IsHeadless() && !std::getenv("SDL_VIDEODRIVER"))
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    // SDL would turn SIGINT and SIGTERM into a quit event, which no window
    // message carries: Ctrl+C and kill then did nothing.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "Video start failed: %s\n", SDL_GetError());
        s.sdlFailed = true;
        return false;
    }
    s.sdlThread = GetCurrentThreadId();
    SyncToggleKeys();
    return true;
}

// WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so a plain mask test would take a thin border
// for a title bar; both bits have to match.
bool HasSdlFrame(DWORD style)
{
    return (style & WS_CAPTION) == WS_CAPTION || (style & WS_THICKFRAME);
}

// Window procedure of the progress bar class. Position, range, step and colours live in the
// window's progress state and are used under the lock; the setters return the former value.
LRESULT ProgressProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::unique_lock<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w)
        return 0;
    ProgressState& p = w->progress;
    // std::clamp is undefined when its lower bound exceeds the upper, so the bounds are ordered
    // first: a range set as 100 to 0 still clamps to 0 through 100.
    auto clamp = [&p](int v) { return std::clamp(v, std::min(p.low, p.high), std::max(p.low, p.high)); };
    switch (message) {
    case PBM_SETRANGE: {
        LRESULT old = MAKELPARAM(p.low, p.high);
        // The 16-bit halves are signed: 0xFFFF means -1. The position is pulled into the new range
        // at once, so 80 becomes 50 when the range shrinks from 0..100 to 0..50.
        p.low = static_cast<short>(LOWORD(lParam));
        p.high = static_cast<short>(HIWORD(lParam));
        p.pos = clamp(p.pos);
        return old;
    }
    case PBM_SETRANGE32: {
        LRESULT old = MAKELPARAM(p.low, p.high);
        p.low = static_cast<int>(wParam);
        p.high = static_cast<int>(lParam);
        p.pos = clamp(p.pos);
        return old;
    }
    case PBM_GETRANGE:
        return wParam ? p.low : p.high;
    case PBM_SETPOS: {
        int old = p.pos;
        p.pos = clamp(static_cast<int>(wParam));
        w->needsPaint = true;
        return old;
    }
    case PBM_DELTAPOS: {
        int old = p.pos;
        p.pos = clamp(p.pos + static_cast<int>(wParam));
        return old;
    }
    case PBM_SETSTEP: {
        int old = p.step;
        p.step = static_cast<int>(wParam);
        return old;
    }
    case PBM_STEPIT: {
        int old = p.pos;
        p.pos += p.step;
        // Past the end the bar wraps by the overshoot: in 0..100, position 95 with step 10 reaches
        // 105 and lands on 5.
        if (p.pos > p.high)
            p.pos = p.low + (p.pos - p.high);
        return old;
    }
    case PBM_GETPOS:
        return p.pos;
    case PBM_SETBARCOLOR: {
        COLORREF old = p.bar;
        p.bar = static_cast<COLORREF>(lParam);
        return old;
    }
    case PBM_SETBKCOLOR: {
        COLORREF old = p.back;
        p.back = static_cast<COLORREF>(lParam);
        return old;
    }
    default:
        break;
    }
    // DefWindowProcA takes the same lock for several messages, so calling it with the lock held
    // would deadlock.
    lock.unlock();
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

void ApplySdlStyle(Window& w)
{
    if (!w.sdl)
        return;
    SDL_SetWindowBordered(w.sdl, HasSdlFrame(w.style) ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowResizable(w.sdl, (w.style & WS_THICKFRAME) ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowAlwaysOnTop(w.sdl, (w.exStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
}

// SDL is given the client area, not the outer rectangle, because SDL's window size excludes the
// frame. Sizes are raised to 1, since a client area can be 0 and SDL needs a positive size. Needs
// the lock held.
void ApplySdlGeometry(Window& w)
{
    if (!w.sdl)
        return;
    POINT origin = ClientOrigin(w);
    SIZE size = ClientSize(w);
    SDL_SetWindowPosition(w.sdl, origin.x, origin.y);
    SDL_SetWindowSize(w.sdl, std::max<LONG>(size.cx, 1), std::max<LONG>(size.cy, 1));
}

// Shared body of both CreateWindowEx forms. It stores the window state, makes the SDL window, runs
// WM_NCCREATE, WM_CREATE, WM_SIZE and WM_MOVE through the procedure, and shows the window last.
// The lock is taken anew for each step and is not held while the procedure runs. The result is
// null when the class or a child's parent is not found, or when the procedure refuses or destroys
// the window.
HWND Create(DWORD exStyle, const char* className, const std::string& title, DWORD style, int x, int y,
            int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    if (!className)
        return nullptr;
    HWND hwnd;
    bool wantSdl;
    {
        std::lock_guard<std::mutex> lock(Lock());
        WindowClass* cls = IS_INTRESOURCE(className) ? nullptr : FindClass(className);
        if (!cls) {
            SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
            return nullptr;
        }
        if ((style & WS_CHILD) && !Find(parent)) {
            SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
            return nullptr;
        }
        auto w = std::make_unique<Window>();
        State& s = S();
        hwnd = reinterpret_cast<HWND>(s.nextHandle);
        s.nextHandle += 0x10;
        w->handle = hwnd;
        // Class values are copied, so later changes to the class list do not reach existing
        // windows.
        w->className = cls->name;
        w->classStyle = cls->style;
        w->classCursor = cls->cursor;
        w->proc = cls->proc;
        // Visibility is kept in w->visible alone; the bit is added back when the style is read, so
        // the two cannot disagree.
        w->style = style & ~WS_VISIBLE;
        w->exStyle = exStyle;
        w->title = title;
        w->parent = parent;
        // The menu argument has two meanings: a menu handle for a top-level window, the control id
        // for a child.
        w->menu = (style & WS_CHILD) ? nullptr : menu;
        w->controlId = (style & WS_CHILD) ? static_cast<int>(reinterpret_cast<uintptr_t>(menu)) : 0;
        w->instance = instance;
        w->ownerThread = GetCurrentThreadId();
        w->iconBig = cls->icon;
        w->iconSmall = cls->iconSmall;
        // Default placement: a fixed spot on the primary work area and
        // three quarters of it, like a cascade's first window.
        const bool defaultPos = x == CW_USEDEFAULT;
        // Only x and width are tested: once one is CW_USEDEFAULT, its partner y or height is
        // ignored. The 768 by 576 below is three quarters of the 1024 by 768 that GetMonitorInfoA
        // reports without video.
        const bool defaultSize = width == CW_USEDEFAULT;
        int left = defaultPos ? 26 : x, top = defaultPos ? 26 : y;
        int cx = defaultSize ? 768 : width, cy = defaultSize ? 576 : height;
        if ((style & WS_CHILD) && defaultPos) {
            left = 0;
            top = 0;
        }
        w->rect = {left, top, left + std::max(cx, 0), top + std::max(cy, 0)};
        // Where EnsureVideo says no, as on another thread, the window still exists and receives
        // messages; it just has no SDL window yet.
        wantSdl = !(style & WS_CHILD) && EnsureVideo();
        s.windows[reinterpret_cast<uintptr_t>(hwnd)] = std::move(w);
    }

    if (wantSdl) {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        SIZE size = ClientSize(*w);
        POINT origin = ClientOrigin(*w);
        Uint32 flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
        if (w->style & WS_THICKFRAME)
            flags |= SDL_WINDOW_RESIZABLE;
        if (!HasSdlFrame(w->style))
            flags |= SDL_WINDOW_BORDERLESS;
        if (w->exStyle & WS_EX_TOPMOST)
            flags |= SDL_WINDOW_ALWAYS_ON_TOP;
        w->sdl = SDL_CreateWindow(w->title.c_str(), origin.x, origin.y, std::max<LONG>(size.cx, 1),
                                  std::max<LONG>(size.cy, 1), flags);
        if (w->sdl)
            w->sdlId = SDL_GetWindowID(w->sdl);
        else
            std::fprintf(stderr, "SDL window not created: %s\n", SDL_GetError());
    }

    CREATESTRUCTA cs{};
    cs.lpCreateParams = param;
    cs.hInstance = instance;
    cs.hMenu = menu;
    cs.hwndParent = parent;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        // The rectangle is read back so that the procedure sees the resolved placement and not
        // CW_USEDEFAULT.
        cs.x = w->rect.left;
        cs.y = w->rect.top;
        cs.cx = w->rect.right - w->rect.left;
        cs.cy = w->rect.bottom - w->rect.top;
    }
    cs.style = static_cast<LONG>(style);
    cs.lpszName = title.c_str();
    cs.lpszClass = className;
    cs.dwExStyle = exStyle;
    // WM_NCCREATE refuses with 0, WM_CREATE with -1. Deliver also returns 0 for a window that is
    // gone, so one destroyed during WM_NCCREATE ends here too, and DestroyWindow then finds
    // nothing to do.
    if (!Deliver(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
        Deliver(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow(hwnd);
        return nullptr;
    }
    // As on Windows, the new window hears its size and place before it shows.
    LPARAM size, place;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        if (!w)
            return nullptr;  // destroyed while being created
        SIZE cs = ClientSize(*w);
        POINT origin = ClientOrigin(*w);
        // WM_MOVE carries the client origin in screen coordinates for a top-level window but
        // relative to the parent's client area for a child, so the child case leaves out the
        // parent's origin.
        if (w->style & WS_CHILD) {
            RECT f = FrameOf(w->style, w->exStyle, false);
            origin = {w->rect.left + f.left, w->rect.top + f.top};
        }
        size = MAKELPARAM(cs.cx, cs.cy);
        place = MAKELPARAM(origin.x, origin.y);
    }
    Deliver(hwnd, WM_SIZE, SIZE_RESTORED, size);
    Deliver(hwnd, WM_MOVE, 0, place);
    if (style & WS_VISIBLE)
        ShowWindow(hwnd, SW_SHOW);
    return hwnd;
}

}  // namespace

// The one mutex for all window state. It is not recursive: a thread that holds it must not call a
// function that locks, nor a window procedure.
std::mutex& Lock()
{
    return S().lock;
}

// Needs the lock held, and the result is good only while it stays held. Unknown and null handles
// give null.
Window* Find(HWND hwnd)
{
    auto& windows = S().windows;
    auto it = windows.find(reinterpret_cast<uintptr_t>(hwnd));
    return it == windows.end() ? nullptr : it->second.get();
}

Window* FindBySdlId(uint32_t id)
{
    for (auto& [key, w] : S().windows)
        if (w->sdl && w->sdlId == id)
            return w.get();
    return nullptr;
}

std::vector<Window*> WindowsOfThread(DWORD thread)
{
    std::vector<Window*> out;
    for (auto& [key, w] : S().windows)
        if (w->ownerThread == thread)
            out.push_back(w.get());
    return out;
}

// Needs the lock held. The queue is created on first use, and the reference survives later
// additions to the map.
ThreadQueue& QueueOf(DWORD thread)
{
    auto& q = S().queues[thread];
    if (!q)
        q = std::make_unique<ThreadQueue>();
    return *q;
}

std::vector<Timer>& Timers()
{
    return S().timers;
}

DWORD SdlThread()
{
    return S().sdlThread;
}

// Frame thickness on each side for a given style, the base of the conversions between outer and
// client rectangles. A resizable captioned window with a menu gets 8 on the left, right and
// bottom, and 8 + 23 + 20 = 51 on top.
RECT FrameOf(DWORD style, DWORD exStyle, bool menu)
{
    int border = 0;
    if (style & WS_THICKFRAME)
        border = 8;
    else if ((style & WS_DLGFRAME) || (exStyle & 0x1 /* WS_EX_DLGMODALFRAME */))
        border = 3;
    else if (style & WS_BORDER)
        border = 1;
    if (exStyle & WS_EX_CLIENTEDGE)
        border += 2;
    if (exStyle & WS_EX_STATICEDGE)
        border += 1;
    RECT f{border, border, border, border};
    if ((style & WS_CAPTION) == WS_CAPTION)
        f.top += 23;
    if (menu && !(style & WS_CHILD))
        f.top += 20;
    return f;
}

// Screen position of the client area. A child's rectangle is relative to its parent's client area,
// so the parents' origins are added recursively up to the top-level window. Needs the lock held.
POINT ClientOrigin(const Window& w)
{
    RECT f = FrameOf(w.style, w.exStyle, w.menu != nullptr);
    POINT p{w.rect.left + f.left, w.rect.top + f.top};
    if (w.style & WS_CHILD) {
        if (const Window* parent = Find(w.parent)) {
            POINT o = ClientOrigin(*parent);
            p.x += o.x;
            p.y += o.y;
        }
    }
    return p;
}

// Outer size minus the frame, never below 0: a resizable captioned window of 656 by 519 without a
// menu has a client area of 640 by 480.
SIZE ClientSize(const Window& w)
{
    RECT f = FrameOf(w.style, w.exStyle, w.menu != nullptr);
    LONG cx = (w.rect.right - w.rect.left) - f.left - f.right;
    LONG cy = (w.rect.bottom - w.rect.top) - f.top - f.bottom;
    return {std::max<LONG>(cx, 0), std::max<LONG>(cy, 0)};
}

// Calls the window's procedure directly on the current thread. The pointer is copied under the
// lock and called without it, since procedures call functions that lock. A missing window yields
// 0.
LRESULT Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        if (!w || !w->proc)
            return 0;
        proc = w->proc;
    }
    return proc(hwnd, message, wParam, lParam);
}

// Ends a loan made by LendWindowPixels before something else touches the window's surface. The
// callback is taken out of the window under the lock, so it runs at most once per loan, and is
// called after unlocking, so it may use the window functions. Call this with the lock free.
void TakeBackLentPixels(HWND hwnd)
{
    void (*finish)(void*) = nullptr;
    void* user = nullptr;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        if (!w || !w->lentFinish)
            return;
        std::swap(finish, w->lentFinish);
        std::swap(user, w->lentTo);
    }
    finish(user);
}

void ForgetActive(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Lock());
    if (S().active == hwnd)
        S().active = nullptr;
}

}  // namespace mvcompat::detail

using namespace mvcompat::detail;

namespace mvcompat {

void RegisterCommonControlClasses()
{
    std::lock_guard<std::mutex> lock(Lock());
    if (FindClass(PROGRESS_CLASSA))
        return;
    WindowClass c;
    c.name = PROGRESS_CLASSA;
    c.proc = &ProgressProc;
    S().classes.push_back(c);
}

// Copies a 32-bit frame to the window, scaled to the size of its surface. It works only on the
// video thread and for a visible top-level window. The pitch is in bytes and must cover width * 4.
bool PresentPixels(HWND hwnd, const void* pixels, int width, int height, int pitch)
{
    if (!pixels || width <= 0 || height <= 0 || pitch < width * 4)
        return false;
    // Done before locking, as the callback must run without the lock, and before
    // SDL_GetWindowSurface, which may replace the lent surface.
    TakeBackLentPixels(hwnd);
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w || (w->style & WS_CHILD) || !w->visible || !EnsureVideo())
        return false;
    // Makes up for a window that got no SDL window at creation. It is not created hidden, because
    // the window already counts as visible.
    if (!w->sdl) {
        SIZE size = ClientSize(*w);
        POINT origin = ClientOrigin(*w);
        Uint32 flags = HasSdlFrame(w->style) ? 0 : SDL_WINDOW_BORDERLESS;
        w->sdl = SDL_CreateWindow(w->title.c_str(), origin.x, origin.y, std::max<LONG>(size.cx, 1),
                                  std::max<LONG>(size.cy, 1), flags);
        if (!w->sdl)
            return false;
        w->sdlId = SDL_GetWindowID(w->sdl);
    }
    SDL_Surface* target = SDL_GetWindowSurface(w->sdl);
    // The source surface only wraps the caller's pixels, so freeing it leaves them alone; the
    // target belongs to the SDL window and is not freed.
    SDL_Surface* source = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void*>(pixels), width, height, 32, pitch,
                                                             SDL_PIXELFORMAT_XRGB8888);
    if (!target || !source) {
        SDL_FreeSurface(source);
        return false;
    }
    bool ok = SDL_BlitScaled(source, nullptr, target, nullptr) == 0 && SDL_UpdateWindowSurface(w->sdl) == 0;
    SDL_FreeSurface(source);
    return ok;
}

// Hands out the window surface's own memory so that a frame can be written without a copy, or null
// when the surface does not fit. The loan ends in one of three ways: ShowLentPixels presents it,
// ReturnLentPixels drops it, or TakeBackLentPixels calls finish because the surface is needed. The
// user pointer is passed to finish and identifies the borrower in the first two calls.
void* LendWindowPixels(HWND hwnd, int width, int height, int* pitch, void (*finish)(void*), void* user)
{
    if (width <= 0 || height <= 0 || !pitch || !finish)
        return nullptr;
    // Getting the surface may replace a lent one (after a resize).
    TakeBackLentPixels(hwnd);
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w || !w->sdl || (w->style & WS_CHILD) || !w->visible || !EnsureVideo())
        return nullptr;
    SDL_Surface* target = SDL_GetWindowSurface(w->sdl);
    // Only memory the frame's rows go into as they are: no scaling, no
    // format change, nothing the surface must be locked for.
    if (!target || target->w != width || target->h != height || SDL_MUSTLOCK(target) ||
        (target->format->format != SDL_PIXELFORMAT_RGB888 && target->format->format != SDL_PIXELFORMAT_ARGB8888))
        return nullptr;
    w->lentFinish = finish;
    w->lentTo = user;
    *pitch = target->pitch;
    return target->pixels;
}

// The loan is cleared before presenting, so it is over even when the update fails. A borrower
// whose loan was already taken back gets false.
bool ShowLentPixels(HWND hwnd, void* user)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w || !w->lentFinish || w->lentTo != user)
        return false;
    w->lentFinish = nullptr;
    w->lentTo = nullptr;
    return w->sdl && w->visible && EnsureVideo() && SDL_UpdateWindowSurface(w->sdl) == 0;
}

void ReturnLentPixels(HWND hwnd, void* user)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (w && w->lentFinish && w->lentTo == user) {
        w->lentFinish = nullptr;
        w->lentTo = nullptr;
    }
}

uint32_t SdlWindowIdOf(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    return w ? w->sdlId : 0;
}

bool HasVideo()
{
    std::lock_guard<std::mutex> lock(Lock());
    return S().sdlThread != 0;
}

}  // namespace mvcompat

BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* init)
{
    if (!init || init->dwSize != sizeof(INITCOMMONCONTROLSEX))
        return FALSE;
    mvcompat::RegisterCommonControlClasses();
    return TRUE;
}

// Adds a class under a unique, case-insensitive name; a duplicate or an incomplete description
// gives 0 and sets the last error. The menu name and the extra byte counts are not stored.
ATOM RegisterClassExA(const WNDCLASSEXA* wc)
{
    if (!wc || wc->cbSize != sizeof(WNDCLASSEXA) || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) ||
        !wc->lpfnWndProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> lock(Lock());
    if (FindClass(wc->lpszClassName)) {
        SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
        return 0;
    }
    WindowClass c;
    c.name = wc->lpszClassName;
    c.style = wc->style;
    c.proc = wc->lpfnWndProc;
    c.instance = wc->hInstance;
    c.icon = wc->hIcon;
    c.iconSmall = wc->hIconSm;
    c.cursor = wc->hCursor;
    c.background = wc->hbrBackground;
    S().classes.push_back(c);
    return static_cast<ATOM>(0xC000 + S().classes.size());
}

ATOM RegisterClassA(const WNDCLASSA* wc)
{
    if (!wc)
        return 0;
    WNDCLASSEXA ex{sizeof(WNDCLASSEXA), wc->style, wc->lpfnWndProc, wc->cbClsExtra, wc->cbWndExtra,
                   wc->hInstance, wc->hIcon, wc->hCursor, wc->hbrBackground, wc->lpszMenuName,
                   wc->lpszClassName, nullptr};
    return RegisterClassExA(&ex);
}

BOOL UnregisterClassA(LPCSTR className, HINSTANCE)
{
    if (!className || IS_INTRESOURCE(className))
        return FALSE;
    std::lock_guard<std::mutex> lock(Lock());
    auto& classes = S().classes;
    for (auto it = classes.begin(); it != classes.end(); ++it) {
        if (strcasecmp(it->name.c_str(), className) != 0)
            continue;
        // Windows remember their class by name only, so names are compared to find one still in
        // use.
        for (auto& [key, w] : S().windows) {
            if (strcasecmp(w->className.c_str(), className) == 0) {
                SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
                return FALSE;
            }
        }
        classes.erase(it);
        return TRUE;
    }
    SetLastError(1411);  // ERROR_CLASS_DOES_NOT_EXIST
    return FALSE;
}

// lpszClassName in the result is the caller's own pointer, so it lasts only as long as that
// string.
BOOL GetClassInfoExA(HINSTANCE, LPCSTR className, WNDCLASSEXA* out)
{
    if (!className || !out || IS_INTRESOURCE(className))
        return FALSE;
    std::lock_guard<std::mutex> lock(Lock());
    WindowClass* c = FindClass(className);
    if (!c)
        return FALSE;
    *out = WNDCLASSEXA{sizeof(WNDCLASSEXA), c->style, c->proc, 0, 0, c->instance, c->icon, c->cursor,
                       c->background, nullptr, className, c->iconSmall};
    return TRUE;
}

HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    return Create(exStyle, className, title ? title : "", style, x, y, width, height, parent, menu, instance,
                  param);
}

// Class name and title are turned into UTF-8 and take the narrow path, so the creation messages
// carry a CREATESTRUCTA here too.
HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    if (!className)
        return nullptr;
    std::string name = mvcompat::Utf8FromWide(className);
    return Create(exStyle, name.c_str(), mvcompat::Utf8FromWide(title), style, x, y, width, height, parent,
                  menu, instance, param);
}

// Tears a window down: ends a pixel loan, sends WM_DESTROY, destroys the children, sends
// WM_NCDESTROY, and only then removes the SDL window, timers, queued messages and the state
// itself. The handle therefore still resolves while the messages run. Call it with the lock free.
BOOL DestroyWindow(HWND hwnd)
{
    std::vector<HWND> children;
    TakeBackLentPixels(hwnd);
    {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        // A handler that calls DestroyWindow again on the same window gets TRUE here, which stops
        // endless recursion.
        if (!w || w->destroying)
            return w ? TRUE : FALSE;
        w->destroying = true;
        // Handles are collected, not pointers, because each child's destruction erases entries
        // from the map.
        for (auto& [key, c] : S().windows)
            if (c->parent == hwnd && (c->style & WS_CHILD))
                children.push_back(c->handle);
    }
    // The window hears WM_DESTROY before its children, and WM_NCDESTROY last.
    Deliver(hwnd, WM_DESTROY, 0, 0);
    for (HWND child : children)
        DestroyWindow(child);
    Deliver(hwnd, WM_NCDESTROY, 0, 0);
    std::lock_guard<std::mutex> lock(Lock());
    State& s = S();
    // Looked up again, as the procedures ran without the lock and the entry may be gone.
    Window* w = Find(hwnd);
    if (!w)
        return TRUE;
    if (w->sdl)
        SDL_DestroyWindow(w->sdl);
    auto& timers = s.timers;
    // Timers and queued messages that name the window go with it, so they are not delivered to a
    // dead handle.
    timers.erase(std::remove_if(timers.begin(), timers.end(), [hwnd](const Timer& t) { return t.hwnd == hwnd; }),
                 timers.end());
    ThreadQueue& q = QueueOf(w->ownerThread);
    q.posted.erase(std::remove_if(q.posted.begin(), q.posted.end(),
                                  [hwnd](const Posted& p) { return p.msg.hwnd == hwnd; }),
                   q.posted.end());
    if (s.focus == hwnd)
        s.focus = nullptr;
    if (s.active == hwnd)
        s.active = nullptr;
    s.windows.erase(reinterpret_cast<uintptr_t>(hwnd));
    return TRUE;
}

BOOL IsWindow(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Lock());
    return Find(hwnd) != nullptr;
}

BOOL IsWindowVisible(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    return w && w->visible;
}

BOOL IsIconic(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    return w && w->minimized;
}

BOOL IsZoomed(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    return w && w->maximized;
}

// Only direct children count. With duplicate ids the lowest handle wins, thus the child created
// first, because the map is ordered by handle.
HWND GetDlgItem(HWND dialog, int id)
{
    std::lock_guard<std::mutex> lock(Lock());
    for (auto& [key, w] : S().windows)
        if (w->parent == dialog && (w->style & WS_CHILD) && w->controlId == id)
            return w->handle;
    return nullptr;
}

int GetDlgCtrlID(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    return w ? w->controlId : 0;
}

HWND GetParent(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    return w ? w->parent : nullptr;
}

// Default handling for messages a procedure passes on. Call it with the lock free: the cases that
// read window state lock for themselves, and others go through functions that do. Messages without
// a case return 0.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_CLOSE:
        DestroyWindow(hwnd);
        return 0;
    // BeginPaint clears the paint flag, so a window that draws nothing itself is not left marked
    // for painting.
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(hwnd, &ps);
        EndPaint(hwnd, &ps);
        return 0;
    }
    case WM_ERASEBKGND:
        return 1;
    case WM_NCHITTEST:
        return HTCLIENT;
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
            HCURSOR cursor;
            {
                std::lock_guard<std::mutex> lock(Lock());
                Window* w = Find(hwnd);
                cursor = w ? w->classCursor : nullptr;
            }
            if (cursor) {
                SetCursor(cursor);
                return TRUE;
            }
        }
        return FALSE;
    case WM_SYSKEYDOWN:
        // Bit 29 of lParam says that Alt is down, so Alt+F4 becomes SC_CLOSE and then WM_CLOSE,
        // which a procedure may handle itself to keep the window.
        if (wParam == 0x73 /* F4 */ && (lParam & (1 << 29)))
            SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        return 0;
    case WM_SYSCOMMAND:
        // Windows keeps the low four bits of the command for itself, hence the mask.
        switch (wParam & 0xFFF0) {
        case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
        }
        return 0;
    // This is where keyboard focus follows activation; SetForegroundWindow itself only sends the
    // message.
    case WM_ACTIVATE:
        if (LOWORD(wParam) != WA_INACTIVE)
            SetFocus(hwnd);
        return 0;
    case WM_POWERBROADCAST:
        return TRUE;
    case WM_IME_COMPOSITION:
        // An unhandled result becomes WM_IME_CHAR units, as on Windows.
        if (lParam & GCS_RESULTSTR) {
            HIMC context = ImmGetContext(hwnd);
            // The first call asks for the size in bytes, the second fills the string. A character
            // above 0xFFFF is posted as two WM_IME_CHAR messages, and each becomes a WM_CHAR
            // below.
            LONG bytes = ImmGetCompositionStringW(context, GCS_RESULTSTR, nullptr, 0);
            if (bytes > 0) {
                std::wstring result(static_cast<size_t>(bytes) / sizeof(wchar_t), L'\0');
                ImmGetCompositionStringW(context, GCS_RESULTSTR, result.data(), static_cast<DWORD>(bytes));
                for (wchar_t c : result) {
                    char16_t units[2];
                    int n = mvcompat::Utf16FromCodePoint(static_cast<char32_t>(c), units);
                    for (int i = 0; i < n; ++i)
                        PostMessageW(hwnd, WM_IME_CHAR, units[i], 1);
                }
            }
            ImmReleaseContext(hwnd, context);
        }
        return 0;
    case WM_IME_CHAR:
        PostMessageW(hwnd, WM_CHAR, wParam, lParam);
        return 0;
    case WM_SETICON: {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        if (!w)
            return 0;
        HICON& slot = wParam == ICON_BIG ? w->iconBig : w->iconSmall;
        HICON old = slot;
        slot = reinterpret_cast<HICON>(lParam);
        return reinterpret_cast<LRESULT>(old);
    }
    case WM_SETTEXT:
        return SetWindowTextA(hwnd, reinterpret_cast<LPCSTR>(lParam));
    case WM_GETTEXTLENGTH: {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        return w ? static_cast<LRESULT>(w->title.size()) : 0;
    }
    case WM_GETTEXT:
        return GetWindowTextA(hwnd, reinterpret_cast<LPSTR>(lParam), static_cast<int>(wParam));
    default:
        return 0;
    }
}

LRESULT DefWindowProcW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return proc ? proc(hwnd, message, wParam, lParam) : 0;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return CallWindowProcA(proc, hwnd, message, wParam, lParam);
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    std::unique_lock<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w) {
        SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
        return 0;
    }
    LONG_PTR old = 0;
    switch (index) {
    case GWLP_WNDPROC:
        // Refused because Deliver skips a window without a procedure, which would leave it deaf to
        // its messages.
        if (!value) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return 0;
        }
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        break;
    case GWLP_USERDATA:
        old = w->userData;
        w->userData = value;
        break;
    case GWL_STYLE:
        // The visible bit is added from w->visible on the way out and dropped on the way in, so
        // this call cannot show or hide a window. The frame depends on the style, so SDL's
        // geometry is recomputed after it.
        old = static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0));
        w->style = static_cast<DWORD>(value) & ~WS_VISIBLE;
        ApplySdlStyle(*w);
        ApplySdlGeometry(*w);
        break;
    case GWL_EXSTYLE:
        old = static_cast<LONG_PTR>(w->exStyle);
        w->exStyle = static_cast<DWORD>(value);
        ApplySdlStyle(*w);
        break;
    default:
        SetLastError(1413);  // ERROR_INVALID_INDEX
        return 0;
    }
    return old;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w)
        return 0;
    switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA: return w->userData;
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0));
    case GWL_EXSTYLE: return static_cast<LONG_PTR>(w->exStyle);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_ID: return w->controlId;
    default: return 0;
    }
}

LONG_PTR SetWindowLongA(HWND hwnd, int index, LONG_PTR value)
{
    return SetWindowLongPtrA(hwnd, index, value);
}

LONG_PTR GetWindowLongA(HWND hwnd, int index)
{
    return GetWindowLongPtrA(hwnd, index);
}

// The title is kept for any window, with or without an SDL window to show it. No WM_SETTEXT is
// sent from here: DefWindowProcA handles that message by calling this function, so the two would
// recurse.
BOOL SetWindowTextA(HWND hwnd, LPCSTR text)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w)
        return FALSE;
    w->title = text ? text : "";
    if (w->sdl)
        SDL_SetWindowTitle(w->sdl, w->title.c_str());
    return TRUE;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text)
{
    std::string utf8 = mvcompat::Utf8FromWide(text);
    return SetWindowTextA(hwnd, utf8.c_str());
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w || !buffer || size <= 0)
        return 0;
    // One byte is kept for the terminator: with size 5, at most 4 bytes of the title are copied,
    // and the returned count leaves the terminator out.
    size_t n = std::min(w->title.size(), static_cast<size_t>(size - 1));
    std::memcpy(buffer, w->title.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Changes the state under the lock, then sends messages without it in a fixed order: WM_SHOWWINDOW
// if visibility changed, WM_SIZE if the window was minimized, maximized or restored, and
// activation last. The result tells whether the window was visible before, not whether the call
// succeeded.
BOOL ShowWindow(HWND hwnd, int command)
{
    bool wasVisible, nowVisible;
    WPARAM sizeType = SIZE_RESTORED;
    bool sendSize = false;
    bool activate = false;
    LPARAM clientSize = 0;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        if (!w)
            return FALSE;
        wasVisible = w->visible;
        switch (command) {
        case SW_HIDE:
            w->visible = false;
            if (w->sdl)
                SDL_HideWindow(w->sdl);
            break;
        case SW_MINIMIZE:
        case SW_SHOWMINIMIZED:
        case SW_SHOWMINNOACTIVE:
            w->visible = true;
            w->minimized = true;
            w->maximized = false;
            sendSize = true;
            sizeType = SIZE_MINIMIZED;
            if (w->sdl) {
                SDL_ShowWindow(w->sdl);
                SDL_MinimizeWindow(w->sdl);
            }
            break;
        case SW_MAXIMIZE:
            w->visible = true;
            w->minimized = false;
            w->maximized = true;
            sendSize = true;
            sizeType = SIZE_MAXIMIZED;
            activate = true;
            if (w->sdl) {
                SDL_ShowWindow(w->sdl);
                SDL_MaximizeWindow(w->sdl);
            }
            break;
        case SW_RESTORE:
        case SW_SHOWNORMAL:
        case SW_SHOWDEFAULT:
            // Read before the flags are cleared: a window that is neither minimized nor maximized
            // gets no WM_SIZE.
            sendSize = w->minimized || w->maximized;
            w->minimized = false;
            w->maximized = false;
            if (w->sdl && sendSize)
                SDL_RestoreWindow(w->sdl);
            [[fallthrough]];
        default:  // SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE
            w->visible = true;
            activate = command != SW_SHOWNA && command != SW_SHOWNOACTIVATE && !(w->style & WS_CHILD);
            if (w->sdl)
                SDL_ShowWindow(w->sdl);
            break;
        }
        nowVisible = w->visible;
        if (nowVisible && !wasVisible)
            w->needsPaint = true;
        SIZE cs = ClientSize(*w);
        clientSize = sizeType == SIZE_MINIMIZED ? 0 : MAKELPARAM(cs.cx, cs.cy);
    }
    if (nowVisible != wasVisible)
        SendMessageA(hwnd, WM_SHOWWINDOW, nowVisible, 0);
    if (sendSize)
        SendMessageA(hwnd, WM_SIZE, sizeType, clientSize);
    if (activate)
        SetForegroundWindow(hwnd);
    return wasVisible;
}

BOOL UpdateWindow(HWND hwnd)
{
    bool paint;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        if (!w)
            return FALSE;
        paint = w->needsPaint && w->visible;
    }
    if (paint)
        SendMessageA(hwnd, WM_PAINT, 0, 0);
    return TRUE;
}

// Moves activation between windows. The new handle is stored before the messages go out, so
// handlers that ask GetActiveWindow see it. The old window hears WA_INACTIVE first; when none was
// active, the new one gets WM_ACTIVATEAPP instead. WA_ACTIVE comes last. The SDL window is raised
// even if the handle was active already.
BOOL SetForegroundWindow(HWND hwnd)
{
    HWND previous;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        if (!w)
            return FALSE;
        previous = S().active;
        if (w->sdl)
            SDL_RaiseWindow(w->sdl);
        if (previous == hwnd)
            return TRUE;
        S().active = hwnd;
    }
    if (previous) {
        SendMessageA(previous, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    } else {
        SendMessageA(hwnd, WM_ACTIVATEAPP, TRUE, 0);
    }
    SendMessageA(hwnd, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(previous));
    return TRUE;
}

BOOL BringWindowToTop(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w)
        return FALSE;
    if (w->sdl)
        SDL_RaiseWindow(w->sdl);
    return TRUE;
}

HWND GetForegroundWindow()
{
    std::lock_guard<std::mutex> lock(Lock());
    return S().active;
}

HWND GetActiveWindow()
{
    std::lock_guard<std::mutex> lock(Lock());
    return S().active;
}

HWND GetFocus()
{
    std::lock_guard<std::mutex> lock(Lock());
    return S().focus;
}

// Stores the new focus first, then tells the old window which one gains it and the new window
// which one lost it. Null clears the focus, an unknown handle returns null and changes nothing,
// and setting the current focus again sends no messages.
HWND SetFocus(HWND hwnd)
{
    HWND previous;
    {
        std::lock_guard<std::mutex> lock(Lock());
        if (hwnd && !Find(hwnd))
            return nullptr;
        previous = S().focus;
        if (previous == hwnd)
            return previous;
        S().focus = hwnd;
    }
    if (previous)
        SendMessageA(previous, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    if (hwnd)
        SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(previous), 0);
    return previous;
}

// Applies position, size and the topmost state under the lock, then sends WM_MOVE and WM_SIZE and
// shows or hides without it. For a child, x and y are relative to the parent's client area.
// insertAfter matters only as HWND_TOPMOST or HWND_NOTOPMOST.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    bool moved = false, sized = false, show = false, hide = false;
    LPARAM movePos = 0, size = 0;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        if (!w)
            return FALSE;
        RECT r = w->rect;
        if (!(flags & SWP_NOMOVE) && (x != r.left || y != r.top)) {
            // Right and bottom shift by the difference before left and top are overwritten, which
            // keeps the size: 10..110 moved to x = 30 becomes 30..130.
            r.right += x - r.left;
            r.bottom += y - r.top;
            r.left = x;
            r.top = y;
            moved = true;
        }
        if (!(flags & SWP_NOSIZE) && (cx != r.right - r.left || cy != r.bottom - r.top)) {
            r.right = r.left + std::max(cx, 0);
            r.bottom = r.top + std::max(cy, 0);
            sized = true;
        }
        // A frame change can alter the client area while the rectangle stays the same, so it is
        // reported as a size change.
        if (flags & SWP_FRAMECHANGED)
            sized = true;
        w->rect = r;
        if (!(flags & SWP_NOZORDER)) {
            if (insertAfter == HWND_TOPMOST)
                w->exStyle |= WS_EX_TOPMOST;
            else if (insertAfter == HWND_NOTOPMOST)
                w->exStyle &= ~WS_EX_TOPMOST;
            if (w->sdl)
                SDL_SetWindowAlwaysOnTop(w->sdl, (w->exStyle & WS_EX_TOPMOST) ? SDL_TRUE : SDL_FALSE);
        }
        if (moved || sized)
            ApplySdlGeometry(*w);
        POINT origin = ClientOrigin(*w);
        if (w->style & WS_CHILD) {
            RECT f = FrameOf(w->style, w->exStyle, false);
            origin = {w->rect.left + f.left, w->rect.top + f.top};
        }
        SIZE s = ClientSize(*w);
        movePos = MAKELPARAM(origin.x, origin.y);
        size = MAKELPARAM(s.cx, s.cy);
        show = (flags & SWP_SHOWWINDOW) && !w->visible;
        hide = (flags & SWP_HIDEWINDOW) && w->visible;
    }
    if (moved)
        SendMessageA(hwnd, WM_MOVE, 0, movePos);
    if (sized)
        SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, size);
    if (show)
        ShowWindow(hwnd, (flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    if (hide)
        ShowWindow(hwnd, SW_HIDE);
    return TRUE;
}

// Slot 0 is the desktop mode and SDL's own modes follow from slot 1. The result is the full count,
// not the number stored, so a call with null modes or capacity 0 asks how many slots are needed.
// Failure gives 0.
int mvcompat::ListDisplayModes(int display, DisplayMode* modes, int capacity)
{
    if (!EnsureVideo() && !SDL_WasInit(SDL_INIT_VIDEO))
        return 0;
    int count = SDL_GetNumDisplayModes(display);
    SDL_DisplayMode desktop;
    if (count < 0 || SDL_GetDesktopDisplayMode(display, &desktop) != 0)
        return 0;
    auto put = [&](int index, const SDL_DisplayMode& m) {
        if (index < capacity && modes)
            modes[index] = {m.w, m.h, m.refresh_rate, SDL_BITSPERPIXEL(m.format) <= 16 ? 16 : 32};
    };
    put(0, desktop);
    for (int i = 0; i < count; ++i) {
        SDL_DisplayMode m;
        if (SDL_GetDisplayMode(display, i, &m) == 0)
            put(i + 1, m);
    }
    return count + 1;
}

// Switches a top-level window between its windowed state and fullscreen. Rectangle and style are
// saved on entry and put back on exit, and WM_SIZE follows once the lock is released. Leaving
// while not fullscreen returns true without a message.
bool mvcompat::SetWindowFullScreen(HWND hwnd, bool fullScreen, int width, int height, int refreshRate)
{
    LPARAM size;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        if (!w || (w->style & WS_CHILD))
            return false;
        if (fullScreen) {
            // Saved only on the first entry: a second call with another size must not overwrite
            // the windowed values with fullscreen ones.
            if (!w->fullScreen) {
                w->windowedRect = w->rect;
                w->windowedStyle = w->style;
            }
            w->fullScreen = true;
            w->style = (w->style & (WS_VISIBLE | WS_DISABLED)) | WS_POPUP;
            w->rect = {0, 0, std::max(width, 1), std::max(height, 1)};
            if (w->sdl) {
                SDL_DisplayMode mode{SDL_PIXELFORMAT_RGB888, w->rect.right, w->rect.bottom, refreshRate, nullptr};
                SDL_SetWindowDisplayMode(w->sdl, &mode);
                ApplySdlStyle(*w);
                ApplySdlGeometry(*w);
                SDL_SetWindowFullscreen(w->sdl, SDL_WINDOW_FULLSCREEN);
            }
        } else {
            if (!w->fullScreen)
                return true;
            w->fullScreen = false;
            w->style = w->windowedStyle;
            w->rect = w->windowedRect;
            if (w->sdl) {
                // Fullscreen is left first, since SDL does not change the border of a fullscreen
                // window.
                SDL_SetWindowFullscreen(w->sdl, 0);
                ApplySdlStyle(*w);
                ApplySdlGeometry(*w);
            }
        }
        SIZE s = ClientSize(*w);
        size = MAKELPARAM(s.cx, s.cy);
    }
    SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, size);
    return true;
}

bool mvcompat::IsWindowFullScreen(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    return w && w->fullScreen;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL)
{
    return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, RECT* rect)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w || !rect)
        return FALSE;
    *rect = w->rect;
    // A child's rectangle is stored relative to the parent's client area, so the parent's client
    // origin is added to give screen coordinates.
    if (w->style & WS_CHILD) {
        if (Window* parent = Find(w->parent)) {
            POINT o = ClientOrigin(*parent);
            rect->left += o.x;
            rect->right += o.x;
            rect->top += o.y;
            rect->bottom += o.y;
        }
    }
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w || !rect)
        return FALSE;
    SIZE s = w->minimized ? SIZE{0, 0} : ClientSize(*w);
    *rect = {0, 0, s.cx, s.cy};
    return TRUE;
}

// The inverse of ClientSize: a client rectangle of 0, 0, 640, 480 with a resizable captioned style
// and no menu becomes -8, -31, 648, 488.
BOOL AdjustWindowRectEx(RECT* rect, DWORD style, BOOL menu, DWORD exStyle)
{
    if (!rect)
        return FALSE;
    RECT f = FrameOf(style, exStyle, menu != FALSE);
    rect->left -= f.left;
    rect->top -= f.top;
    rect->right += f.right;
    rect->bottom += f.bottom;
    return TRUE;
}

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu)
{
    return AdjustWindowRectEx(rect, style, menu, 0);
}

BOOL ScreenToClient(HWND hwnd, POINT* point)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w || !point)
        return FALSE;
    POINT o = ClientOrigin(*w);
    point->x -= o.x;
    point->y -= o.y;
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w || !point)
        return FALSE;
    POINT o = ClientOrigin(*w);
    point->x += o.x;
    point->y += o.y;
    return TRUE;
}

// Paint state is one flag per window, so the rectangle is ignored and the whole client area counts
// as dirty. A null handle marks every window.
BOOL InvalidateRect(HWND hwnd, const RECT*, BOOL)
{
    std::lock_guard<std::mutex> lock(Lock());
    if (!hwnd) {
        for (auto& [key, w] : S().windows)
            w->needsPaint = true;
        return TRUE;
    }
    Window* w = Find(hwnd);
    if (!w)
        return FALSE;
    w->needsPaint = true;
    return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT*)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w)
        return FALSE;
    w->needsPaint = false;
    return TRUE;
}

// Starts painting with the whole client area as rcPaint. The flag is cleared here, not in
// EndPaint, so an InvalidateRect during painting stays in force.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w || !paint)
        return nullptr;
    *paint = PAINTSTRUCT{};
    SIZE s = ClientSize(*w);
    paint->rcPaint = {0, 0, s.cx, s.cy};
    paint->fErase = TRUE;
    w->needsPaint = false;
    // A window's paint context is its handle; the GDI layer resolves it.
    paint->hdc = reinterpret_cast<HDC>(hwnd);
    return paint->hdc;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*)
{
    return TRUE;
}

HMENU GetMenu(HWND hwnd)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    return w ? w->menu : nullptr;
}

BOOL SetMenu(HWND hwnd, HMENU menu)
{
    std::lock_guard<std::mutex> lock(Lock());
    Window* w = Find(hwnd);
    if (!w || (w->style & WS_CHILD))
        return FALSE;
    // The outer rectangle stays; the client area gives up or gains the menu bar.
    w->menu = menu;
    // The client area starts 20 lower with a menu than without, so SDL's position and size have to
    // follow.
    ApplySdlGeometry(*w);
    return TRUE;
}

// Monitor handles are the SDL display index plus 1, so that the first display is not the null
// handle; GetMonitorInfoA subtracts the 1 again. A window without an SDL window counts as being on
// the first display.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags)
{
    int display = 0;
    {
        std::lock_guard<std::mutex> lock(Lock());
        Window* w = Find(hwnd);
        if (w && w->sdl) {
            display = SDL_GetWindowDisplayIndex(w->sdl);
            if (display < 0)
                display = 0;
        } else if (!w && flags == MONITOR_DEFAULTTONULL) {
            return nullptr;
        }
    }
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(display + 1));
}

// Right and bottom edges are exclusive, so a point on the seam between two displays belongs to
// just one. If none matches, or video has not started, the first display is returned unless flags
// ask for null.
HMONITOR MonitorFromPoint(POINT point, DWORD flags)
{
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        int count = SDL_GetNumVideoDisplays();
        for (int i = 0; i < count; ++i) {
            SDL_Rect r;
            if (SDL_GetDisplayBounds(i, &r) == 0 && point.x >= r.x && point.x < r.x + r.w && point.y >= r.y &&
                point.y < r.y + r.h)
                return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(i + 1));
        }
    }
    if (flags == MONITOR_DEFAULTTONULL)
        return nullptr;
    return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(1));
}

// Before video starts, one display of 1024 by 768 at the origin is reported, so callers get usable
// sizes early. Once it runs, SDL answers, and the full bounds serve as work area when the usable
// ones cannot be read.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info)
{
    if (!monitor || !info || info->cbSize < sizeof(MONITORINFO))
        return FALSE;
    int index = static_cast<int>(reinterpret_cast<uintptr_t>(monitor)) - 1;
    SDL_Rect bounds{0, 0, 1024, 768}, usable = bounds;
    if (SDL_WasInit(SDL_INIT_VIDEO)) {
        if (SDL_GetDisplayBounds(index, &bounds) != 0)
            return FALSE;
        if (SDL_GetDisplayUsableBounds(index, &usable) != 0)
            usable = bounds;
    } else if (index != 0) {
        return FALSE;
    }
    info->rcMonitor = {bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h};
    info->rcWork = {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h};
    info->dwFlags = index == 0 ? MONITORINFOF_PRIMARY : 0;
    return TRUE;
}
