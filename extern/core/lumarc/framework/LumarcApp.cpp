/*
 * Creates the main window, runs the frame loop and switches between windowed and full-screen
 * display. CreateEngineWindow comes first because it puts the window handles into the settings
 * that Initialize hands to the engine; Run then loops until m_quit is set, and Shutdown undoes
 * both. Messages reach HandleMessage through the static WindowProc, which finds the object through
 * the singleton. Frames have two drivers: Run normally, and the WM_TIMER handler while
 * g_modalLoops is above zero. Mode switches and activation changes mark the device for reset,
 * which ChangeDisplayMode performs at once and Run performs when the window has focus.
 */
#include "lumarc/framework/LumarcApp.h"

#include "compat/win32/resources.h"
#include "compat/win32/sysparams.h"
#include "compat/win32/winuser.h"
#include "lumarc/graphics/gfxAdapter.h"
#include "lumarc/graphics/gfxStatsWindow.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/core/corDebugOutput.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>

namespace {

const char* const kSource = "framework/LumarcApp";
constexpr UINT kMenuAnimation = 0x1003;  // SPI_SETMENUANIMATION

// Nesting depth of menu loops, move loops and running mode changes. At zero Run makes the frames;
// above zero the frame timer does.
int g_modalLoops = 0;

// The right and bottom edges of a RECT are exclusive, so no 1 is added: left 10 and right 30 give
// a width of 20.
int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

LumarcApp::LumarcApp(HINSTANCE instance) : m_instance(instance), m_time(1000) {}

LumarcApp::~LumarcApp() = default;

int LumarcApp::GetModalLoopCount() { return g_modalLoops; }

void LumarcApp::OnResize(int width, int height) { corDebugPrintf("LumarcApp::OnResize(%i,%i)\n", width, height); }

// Returns 0, or -1 at the first step that fails. What was made before the failure stays in place,
// and Shutdown destroys the window and unregisters the class.
int LumarcApp::CreateEngineWindow(HMENU menu, HWND parent, HACCEL accelerators, const char* title, int show)
{
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.style = CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &LumarcApp::WindowProc;
    wc.hInstance = m_instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassExA(&wc)) {
        COR_REPORT_AT(kSource, 69, corLevelError, "Failed RegisterWindowClass.");
        return -1;
    }
    m_accelerators = accelerators;
    m_menu = menu;
    m_windowedStyle = WS_OVERLAPPEDWINDOW;
    m_fullScreenStyle = WS_POPUP;

    const DWORD exStyle = WS_EX_APPWINDOW | WS_EX_OVERLAPPEDWINDOW;
    // The settings hold the client size, while CreateWindowExA takes the outer size. With a frame
    // of 8 pixels on each side, a client width of 800 becomes left -8 and right 808, so the window
    // is created 816 wide.
    RECT outer{0, 0, LONG(m_settings.windowedWidth), LONG(m_settings.windowedHeight)};
    if (!AdjustWindowRectEx(&outer, m_windowedStyle, menu != nullptr, exStyle))
        COR_REPORT_AT(kSource, 88, corLevelWarning, "Failed AdjustWindowRectEx.");
    // Messages arrive in WindowProc before this call returns, when m_window is not yet set. On a
    // first start m_renderAllowed is still false, which keeps WM_SIZE from reaching
    // UpdateWindowedSize and its use of m_window.
    m_window = CreateWindowExA(exStyle, kWindowClass, title, m_windowedStyle, m_settings.windowLeft,
                               m_settings.windowTop, Width(outer), Height(outer), parent, menu, m_instance, nullptr);
    if (!m_window) {
        COR_REPORT_AT(kSource, 110, corLevelError, "Failed CreateWindowExA.");
        return -1;
    }
    m_settings.focusWindow = m_window;
    m_settings.deviceWindow = m_window;

    gfxAdapterEnumerator* adapters = m_lumarc.GetAdapters();
    // Enumerates when the list is still empty. The count is asked again afterwards because an
    // enumeration can succeed and still find nothing.
    if (adapters->GetAdapterCount() == 0 && (adapters->Enumerate(m_settings) < 0 || adapters->GetAdapterCount() == 0)) {
        COR_REPORT_AT(kSource, 120, corLevelFatal, "There don't seem to be any 3D devices available.");
        return -1;
    }
    if (!adapters->GetAdapter(int(m_settings.adapter))) {
        COR_REPORT_AT(kSource, 125, corLevelError, "No adapter available that supports D3D!");
        return -1;
    }

    // Inside the work area of the adapter's monitor, size kept.
    RECT r{};
    GetWindowRect(m_window, &r);
    MONITORINFO info{};
    info.cbSize = sizeof(info);
    if (GetMonitorInfoA(MonitorFromWindow(m_window, MONITOR_DEFAULTTOPRIMARY), &info)) {
        const RECT& work = info.rcWork;
        int x = r.left, y = r.top;
        // Left and top are raised first, then an overhang at the right or bottom is pulled back.
        // In a work area from 0 to 1920, a window 800 wide at x = 1500 would end at 2300 and moves
        // to 1120. One 2000 wide would get -80, and the inner max holds it at 0 so that its top
        // left corner stays visible.
        x = std::max<int>(x, work.left);
        y = std::max<int>(y, work.top);
        if (x + Width(r) > work.right)
            x = std::max<int>(work.left, work.right - Width(r));
        if (y + Height(r) > work.bottom)
            y = std::max<int>(work.top, work.bottom - Height(r));
        if (x != r.left || y != r.top)
            SetWindowPos(m_window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (!m_settings.fullScreen)
        ShowWindow(m_window, show);
    // Taken before the full-screen style goes on, so it holds the windowed position that
    // ChangeDisplayMode uses when it returns to a window.
    GetWindowRect(m_window, &m_windowRect);
    if (m_settings.fullScreen) {
        SetWindowLongA(m_window, GWL_STYLE, LONG_PTR(m_fullScreenStyle));
        SetMenu(m_window, nullptr);
    }
    // For these two settings the null third argument is the value FALSE, which switches the effect
    // off. The final 0 keeps the change out of the user's stored profile.
    SystemParametersInfoA(SPI_SETDROPSHADOW, 0, nullptr, 0);
    SystemParametersInfoA(kMenuAnimation, 0, nullptr, 0);
    return 0;
}

// Enables rendering as its last step; until then Run skips Render and WM_SIZE leaves the stored
// sizes alone. When the engine fails to start it returns -1 without a statistics window.
int LumarcApp::Initialize()
{
    if (m_lumarc.Initialize(m_settings) < 0)
        return -1;
    m_stats = new gfxStatsWindow;
    gfxUIWindow* root = m_lumarc.GetRootWindow();
    m_stats->Attach(8, 8, root, 1);
    m_stats->SetSize(8, 8);
    m_renderAllowed = true;
    return 0;
}

// The statistics window goes first because it is attached to the engine's root window, which must
// still exist. The window class can be unregistered once its window is destroyed.
int LumarcApp::Shutdown()
{
    delete m_stats;
    m_stats = nullptr;
    m_lumarc.Shutdown();
    if (m_window)
        DestroyWindow(m_window);
    UnregisterClassA(kWindowClass, m_instance);
    m_window = nullptr;
    m_accelerators = nullptr;
    // Cleared after DestroyWindow, which sends WM_DESTROY and so sets m_quit again. Cleared
    // earlier, it would stay true and a later Run would end at once.
    m_quit = false;
    m_renderAllowed = false;
    m_active = true;
    return 0;
}

// Calls must come in pairs, since the depth decides and not the last call. A mode change started
// from an open menu goes 1, 2, 1, and rendering stays off until the menu closes and the depth is
// 0. Leaving the outermost loop also restarts the statistics.
void LumarcApp::EnterModalLoop(bool entering)
{
    g_modalLoops += entering ? 1 : -1;
    m_renderAllowed = g_modalLoops == 0;
    if (g_modalLoops == 0 && m_stats)
        m_stats->Reset();
}

// Returns 0 after a quit and -1 when Render fails. m_quit is tested after each step because
// messages and hooks can set it, and no further step should run after that.
int LumarcApp::Run()
{
    // A period of 0 asks for the first tick as soon as possible; the WM_TIMER handler then sets
    // the same timer to 20 ms. The ticks also wake the pump when it waits in GetMessageA.
    SetTimer(m_window, kFrameTimer, 0, nullptr);
    while (!m_quit) {
        if (m_stats)
            m_stats->Update();
        PumpMessages();
        if (m_quit)
            break;
        // Started but not ready means that a reset is pending. It waits for focus, so a
        // full-screen application in the background does not take the display back.
        if (m_hasFocus && !m_lumarc.IsDeviceReady() && m_lumarc.IsStarted()) {
            if (m_changingMode) {
                if (m_lumarc.IsWindowed())
                    m_lumarc.SetClientSize(int(m_settings.windowedWidth), int(m_settings.windowedHeight));
                else
                    m_lumarc.SetClientSize(int(m_settings.fullScreenWidth), int(m_settings.fullScreenHeight));
            }
            m_lumarc.ResetDevice();
            m_changingMode = false;
        }
        // Inside a move or size loop the 20 ms timer runs the frames: the
        // window system's loop does not hold this one here, so it must not
        // run frames of its own meanwhile.
        if (g_modalLoops == 0) {
            if (m_lumarc.IsDeviceReady()) {
                Update();
                if (m_quit)
                    break;
            }
            if (m_active && m_renderAllowed && m_lumarc.Render() < 0) {
                corReportErrorOrAbort(kSource, 260, corLevelFatal, "Serious error occured, LumarcApp cannot continue");
                return -1;
            }
            if (m_quit)
                break;
            // Asked again instead of reusing the answer from before Update, since a reset may have
            // been requested in between. PostFrame is then left out for this pass.
            if (m_lumarc.IsDeviceReady())
                PostFrame();
        }
        // A negative time skips the call altogether, while 0 still goes through Lumarc::Sleep.
        const int sleep = m_hasFocus ? m_sleepWithFocus : m_sleepWithoutFocus;
        if (sleep >= 0)
            Lumarc::Sleep(uint32_t(sleep));
    }
    return 0;
}

// While active it empties the queue and returns without waiting. m_active is read again in each
// round because a dispatched message can change it, which switches between polling and waiting.
void LumarcApp::PumpMessages()
{
    MSG msg;
    // Inactive, the pump waits for the next message (at the latest the frame
    // timer's) instead of letting the loop go round.
    if (m_active && !PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
        return;
    for (;;) {
        if (m_active) {
            if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
                return;
        } else if (GetMessageA(&msg, nullptr, 0, 0) <= 0 && msg.message != WM_QUIT) {
            return;
        }
        // A key press that matched an accelerator has already been turned into a command for the
        // window. Dispatching it as well would deliver it twice.
        if (!m_accelerators || !TranslateAcceleratorA(m_window, m_accelerators, &msg)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        // A timer tick ends the pump even with messages left, so a steady stream of input cannot
        // keep Run from its next pass.
        if (m_quit || msg.message == WM_TIMER)
            return;
        if (!PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
            return;
    }
}

// The statistics window is offered the message first, but only with a ready device. After it come
// the pre hook, HandleMessage and the post hook; the first to return true supplies the result. If
// none does, the default procedure answers, which also serves messages that arrive while no
// application object exists.
LRESULT LumarcApp::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    LumarcApp* app = GetInstance();
    if (!app)
        return DefWindowProcA(hwnd, message, wParam, lParam);
    LRESULT result = 0;
    if (app->m_lumarc.IsDeviceReady() && app->m_stats &&
        app->m_stats->HandleInput(uint32_t(lParam), message, wParam, 0))
        return result;
    if (app->PreHandleMessage(hwnd, message, wParam, lParam, &result) ||
        app->HandleMessage(hwnd, message, wParam, lParam, &result) ||
        app->PostHandleMessage(hwnd, message, wParam, lParam, &result))
        return result;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Stores the client size in the settings, so that a later return from full screen restores what
// the user last had. OnResize runs before SetClientSize, so during the hook the engine still
// reports the old size.
void LumarcApp::UpdateWindowedSize()
{
    GetWindowRect(m_window, &m_windowRect);
    RECT client{};
    GetClientRect(m_window, &client);
    m_settings.windowedWidth = uint32_t(Width(client));
    m_settings.windowedHeight = uint32_t(Height(client));
    const int w = Width(client), h = Height(client);
    if (w != m_lumarc.GetClientWidth() || h != m_lumarc.GetClientHeight()) {
        OnResize(w, h);
        m_lumarc.SetClientSize(w, h);
    }
}

// True means the message is finished and the result is set. Many cases only note a state change
// and return false, so that the post hook and the default procedure still see the message.
bool LumarcApp::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM, LRESULT* result)
{
    switch (message) {
    case WM_DESTROY:
        m_quit = true;
        return false;
    case WM_SIZE:
        if (wParam == SIZE_MINIMIZED || wParam == SIZE_MAXHIDE) {
            m_active = false;
        } else {
            m_active = true;
            // Sizes reported during a modal loop or a mode change are not taken here:
            // WM_EXITSIZEMOVE catches up after a move, and ChangeDisplayMode sets the size itself.
            if (m_renderAllowed && !m_changingMode && m_lumarc.IsWindowed())
                UpdateWindowedSize();
        }
        return false;
    case WM_SETFOCUS:
        m_hasFocus = true;
        return false;
    case WM_KILLFOCUS:
        m_hasFocus = false;
        if (!m_lumarc.IsWindowed())
            ShowWindow(hwnd, SW_MINIMIZE);
        return false;
    case WM_PAINT:
        // Needed only while Run's own rendering is held back. Returning false matters, because the
        // default procedure validates the window; otherwise WM_PAINT would keep coming.
        if (m_active && !m_renderAllowed && m_lumarc.IsDeviceReady() && m_lumarc.IsWindowed())
            m_lumarc.Render();
        return false;
    case WM_ACTIVATEAPP:
        // A zero wParam means that another application became active. The engine is put into
        // windowed mode before the window is minimised, and m_minimisedByDeactivation remembers to
        // return to full screen later.
        if (!wParam && !m_lumarc.IsWindowed()) {
            m_active = false;
            m_minimisedByDeactivation = true;
            m_lumarc.SetWindowed(true);
            m_lumarc.RequireReset();
            m_changingMode = true;
            ShowWindow(hwnd, SW_MINIMIZE);
            m_changingMode = false;
        } else if (wParam && m_minimisedByDeactivation) {
            // IsWindowed is still true while the window is restored. Without this flag the WM_SIZE
            // sent by ShowWindow would store the full-screen size as the windowed size.
            m_changingMode = true;
            ShowWindow(hwnd, SW_RESTORE);
            m_changingMode = false;
            m_lumarc.SetWindowed(false);
            m_lumarc.RequireReset();
            m_active = true;
            m_minimisedByDeactivation = false;
        }
        return false;
    case WM_SYSCOMMAND:
        // The system uses the low four bits itself. Dragging the caption sends 0xF012, which masks
        // to 0xF010, SC_MOVE.
        switch (wParam & 0xFFF0) {
        // Swallowed in both modes, so the user cannot start resizing from the border or the system
        // menu.
        case SC_SIZE:
            *result = 0;
            return true;
        case SC_MOVE:
        case SC_MAXIMIZE:
        case SC_KEYMENU:
        case SC_MONITORPOWER:
            if (m_lumarc.IsWindowed())
                return false;
            *result = 1;
            return true;
        default:
            return false;
        }
    // 1 is HTCLIENT: in full screen each point counts as client area, so nothing acts as a border
    // or caption.
    case WM_NCHITTEST:
        if (m_lumarc.IsWindowed())
            return false;
        *result = 1;
        return true;
    case WM_TIMER: {
        if (wParam != kFrameTimer)
            return false;
        SetTimer(hwnd, kFrameTimer, 20, nullptr);
        // Takes over the frames while a modal loop holds Run's back, in the same order of Update,
        // Render and PostFrame. At 20 ms a tick that is at most 50 frames a second.
        if (m_active && !m_renderAllowed) {
            if (m_lumarc.IsDeviceReady()) {
                Update();
                if (m_quit)
                    return true;
            }
            if (m_lumarc.Render() < 0) {
                corReportErrorOrAbort(kSource, 770, corLevelFatal, "Serious error occured, LumarcApp cannot continue");
                return true;
            }
            if (!m_quit && m_lumarc.IsDeviceReady())
                PostFrame();
        }
        return true;
    }
    case WM_ENTERMENULOOP:
        // The flag keeps the depth balanced when an enter or exit message comes twice or without
        // its partner.
        if (!m_inMenuLoop) {
            EnterModalLoop(true);
            m_inMenuLoop = true;
        }
        return false;
    case WM_EXITMENULOOP:
        if (m_inMenuLoop) {
            EnterModalLoop(false);
            m_inMenuLoop = false;
        }
        return false;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMQUERYSUSPEND || wParam == PBT_APMRESUMESUSPEND) {
            *result = 1;
            return true;
        }
        return false;
    case WM_ENTERSIZEMOVE:
        ++g_modalLoops;
        m_renderAllowed = false;
        return false;
    case WM_EXITSIZEMOVE:
        EnterModalLoop(false);
        // Picks up once, at the end, the size and position changes that WM_SIZE ignored during the
        // loop.
        if (m_active && m_lumarc.IsWindowed())
            UpdateWindowedSize();
        return false;
    default:
        return false;
    }
}

// Records the size for the chosen mode, then resets the device only if the mode or the client size
// really differs. Returns the result of ResetDevice, or 0 when nothing had to change. The modal
// depth is held up throughout, so the WM_SIZE messages it causes do not start a second size
// update.
int LumarcApp::ChangeDisplayMode(int width, int height, bool fullScreen)
{
    EnterModalLoop(true);
    if (fullScreen) {
        m_settings.fullScreenWidth = uint32_t(width);
        m_settings.fullScreenHeight = uint32_t(height);
    } else {
        m_settings.windowedWidth = uint32_t(width);
        m_settings.windowedHeight = uint32_t(height);
    }
    bool modeChanged = false;
    // Equal values mean a change: windowed now (true) and full screen wanted (true), or the
    // reverse.
    if (m_lumarc.IsWindowed() == fullScreen) {
        modeChanged = true;
        m_lumarc.SetWindowed(!fullScreen);
        m_lumarc.RequireReset();
        m_changingMode = true;
        SetWindowLongA(m_window, GWL_STYLE, LONG_PTR(fullScreen ? m_fullScreenStyle : m_windowedStyle));
        SetMenu(m_window, fullScreen ? nullptr : m_menu);
        m_changingMode = false;
    }
    int result = 0;
    bool reset = false;
    if (modeChanged || width != m_lumarc.GetClientWidth() || height != m_lumarc.GetClientHeight()) {
        int w = width, h = height;
        if (!fullScreen) {
            RECT outer{0, 0, width, height};
            AdjustWindowRectEx(&outer, m_windowedStyle, m_menu != nullptr, WS_EX_APPWINDOW | WS_EX_OVERLAPPEDWINDOW);
            SetWindowPos(m_window, HWND_NOTOPMOST, m_windowRect.left, m_windowRect.top, Width(outer), Height(outer),
                         SWP_SHOWWINDOW);
            // The client size is read back because the system may not grant the requested one, for
            // instance when the window is too large for the screen. The device is then reset to
            // the size the window really has.
            RECT client{};
            GetClientRect(m_window, &client);
            w = Width(client);
            h = Height(client);
        }
        m_lumarc.SetClientSize(w, h);
        result = m_lumarc.ResetDevice();
        reset = true;
    }
    // Left before OnResize, so the hook runs with rendering allowed again, unless an outer loop is
    // still open.
    EnterModalLoop(false);
    if (reset && m_lumarc.IsDeviceReady())
        OnResize(m_lumarc.GetClientWidth(), m_lumarc.GetClientHeight());
    return result;
}

// Each mode keeps its own size in the settings, so toggling twice returns to the earlier window
// size.
int LumarcApp::ToggleFullscreen()
{
    const bool goingWindowed = !m_lumarc.IsWindowed();
    corDebugPrintf("LumarcApp::ToggleFullscreen() - switching to %s mode\n", goingWindowed ? "windowed" : "fullscreen");
    const int result = goingWindowed
                           ? ChangeDisplayMode(int(m_settings.windowedWidth), int(m_settings.windowedHeight), false)
                           : ChangeDisplayMode(int(m_settings.fullScreenWidth), int(m_settings.fullScreenHeight), true);
    if (result < 0) {
        corDebugPrintf("LumarcApp::ToggleFullscreen() - Failed\n");
        return result;
    }
    corDebugPrintf("LumarcApp::ToggleFullscreen() - Complete\n");
    return 0;
}
