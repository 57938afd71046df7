#pragma once
// State shared by the window, queue, input and cursor files. Everything here
// is guarded by Lock(); procedures are never called with it held.
#include "compat/win32/winuser.h"

#include <cstdint>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace mvcompat::detail {

struct WindowClass {
    std::string name;
    UINT style = 0;
    WNDPROC proc = nullptr;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HICON iconSmall = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
};

struct ProgressState {
    int low = 0;
    int high = 100;
    int pos = 0;
    int step = 10;
    COLORREF bar = 0xFF000000u;  // CLR_DEFAULT
    COLORREF back = 0xFF000000u;
};

struct Window {
    HWND handle = nullptr;
    std::string className;
    UINT classStyle = 0;
    HCURSOR classCursor = nullptr;
    WNDPROC proc = nullptr;
    DWORD style = 0;
    DWORD exStyle = 0;
    std::string title;  // UTF-8
    HWND parent = nullptr;
    HMENU menu = nullptr;
    HINSTANCE instance = nullptr;
    LONG_PTR userData = 0;
    int controlId = 0;  // child windows: the id given as their menu
    RECT rect{};  // outer rectangle: screen (top level) or parent client coordinates
    DWORD ownerThread = 0;
    SDL_Window* sdl = nullptr;
    uint32_t sdlId = 0;
    bool visible = false;
    bool minimized = false;
    bool maximized = false;
    bool fullScreen = false;
    RECT windowedRect{};   // while full screen: the rectangle and style to return to
    DWORD windowedStyle = 0;
    bool needsPaint = false;
    bool destroying = false;
    bool inSizeMove = false;
    uint64_t lastSizeMoveTick = 0;
    HICON iconBig = nullptr;
    HICON iconSmall = nullptr;
    ProgressState progress;
    // The picture's memory while lent for a frame (LendWindowPixels): who
    // writes it, and how to make them finish before it is freed or replaced.
    void (*lentFinish)(void*) = nullptr;
    void* lentTo = nullptr;
};

struct Posted {
    MSG msg{};
    std::u16string chars;  // WM_CHAR units TranslateMessage adds for a key-down
    bool keyDown = false;
    bool charsAttached = false;
};

struct Timer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    UINT elapse = 0;
    TIMERPROC proc = nullptr;
    uint64_t due = 0;
    DWORD thread = 0;
};

struct ThreadQueue {
    std::deque<Posted> posted;
    bool quit = false;
    int quitCode = 0;
    std::condition_variable wake;
    // The key-down last taken from the queue and the characters it yields.
    MSG lastKey{};
    std::u16string lastKeyChars;
    bool lastKeyValid = false;
    DWORD lastMessageTime = 0;
};

std::mutex& Lock();
Window* Find(HWND hwnd);
Window* FindBySdlId(uint32_t id);
std::vector<Window*> WindowsOfThread(DWORD thread);
ThreadQueue& QueueOf(DWORD thread);
std::vector<Timer>& Timers();
// The thread that owns SDL video, 0 before the first window.
DWORD SdlThread();
// The window is no longer the active one (another program took the focus).
void ForgetActive(HWND hwnd);
// Ends the window's loan of its picture's memory, if any, once its writer
// has finished (called without the lock held).
void TakeBackLentPixels(HWND hwnd);

// The frame around the client area for a style.
RECT FrameOf(DWORD style, DWORD exStyle, bool menu);
// Client origin in screen coordinates and client size.
POINT ClientOrigin(const Window& w);
SIZE ClientSize(const Window& w);

// Turns one SDL event into messages; runs on the SDL thread without the lock.
void HandleSdlEvent(const SDL_Event& event);
// Sends WM_EXITSIZEMOVE to windows whose size/move burst has settled.
void SettleSizeMove(uint64_t now);
// Keeps the key table in step with a key message.
void NoteKey(UINT vk, bool down, bool extended, uint16_t sdlMods);
// Reads the lock keys' state from SDL (once video starts).
void SyncToggleKeys();
// The mouse key-state flags of the current keyboard and button state.
WPARAM MouseKeyFlags(uint32_t sdlButtons);
// The cursor's screen position as last seen.
POINT CursorPosition();
void SetCursorPosition(POINT position);

// Sends a message to the window's procedure (no lock held).
LRESULT Deliver(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Posts to the queue of the window's thread (or the caller's, for hwnd 0).
bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Posts a key-down that TranslateMessage may turn into characters.
void PostKeyDown(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Gives the characters of an SDL text event to the key-down it belongs to,
// or posts them as WM_CHAR when there is none waiting.
void PostText(HWND hwnd, const std::u16string& units);

}  // namespace mvcompat::detail
