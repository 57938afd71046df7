/*
 * Keeps the window, the settings and the engine object in one place, together with the flags that
 * the loop, the window procedure and the mode switch share. Callers go through CreateEngineWindow,
 * Initialize, Run and Shutdown in that order. A derived class adds its work in the virtual methods
 * and ends the loop with Quit.
 */
#pragma once
// The engine application: the main window and its procedure, the message
// pump, focus and activity, display-mode changes, the statistics window and
// the main loop. The game client derives from it and fills in the hooks.
// Main thread only.
#include "compat/win32/wintypes.h"
#include "lumarc/framework/Lumarc.h"
#include "lumarc/graphics/gfxDeviceSettings.h"
#include "ostrel2/thread/thrTimer.h"
#include "ostrel2/util/utlSingleton.h"

#include <cstdint>

class gfxStatsWindow;

class LumarcApp : public corSingleton<LumarcApp> {
public:
    // WM_TIMER ticks with another id are passed on, so a derived class must give its own timers a
    // different number.
    static constexpr UINT_PTR kFrameTimer = 6425;
    static constexpr const char* kWindowClass = "LumarcAppWindowClass";

    explicit LumarcApp(HINSTANCE instance);
    virtual ~LumarcApp();

    // An override must call this version, which starts the engine and permits rendering.
    virtual int Initialize();
    virtual int Shutdown();
    // The loop ignores what Update and PostFrame return; stopping goes through Quit.
    virtual int Update() { return 0; }
    virtual int PostFrame() { return 0; }
    // Hooks around HandleMessage: true when handled (with the result in `result`).
    virtual bool PreHandleMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }
    virtual bool PostHandleMessage(HWND, UINT, WPARAM, LPARAM, LRESULT*) { return false; }
    virtual void OnResize(int width, int height);

    int CreateEngineWindow(HMENU menu, HWND parent, HACCEL accelerators, const char* title, int show);
    int Run();
    void PumpMessages();
    bool HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    int ChangeDisplayMode(int width, int height, bool fullScreen);
    int ToggleFullscreen();
    void EnterModalLoop(bool entering);
    static int GetModalLoopCount();

    gfxDeviceSettings& GetSettings() { return m_settings; }
    Lumarc& GetLumarc() { return m_lumarc; }
    HWND GetWindow() const { return m_window; }
    gfxStatsWindow* GetStatsWindow() const { return m_stats; }
    bool IsActive() const { return m_active; }
    bool HasFocus() const { return m_hasFocus; }
    bool IsRenderAllowed() const { return m_renderAllowed; }
    bool IsQuitting() const { return m_quit; }
    bool IsChangingMode() const { return m_changingMode; }
    bool IsMinimisedByDeactivation() const { return m_minimisedByDeactivation; }
    void SetSleepTimes(int withFocus, int withoutFocus) { m_sleepWithFocus = withFocus, m_sleepWithoutFocus = withoutFocus; }
    int GetSleepWithFocus() const { return m_sleepWithFocus; }
    int GetSleepWithoutFocus() const { return m_sleepWithoutFocus; }

    LumarcApp(const LumarcApp&) = delete;
    LumarcApp& operator=(const LumarcApp&) = delete;

protected:
    // Ends the loop at the end of the current step.
    void Quit() { m_quit = true; }

private:
    void UpdateWindowedSize();

    HINSTANCE m_instance;
    HWND m_window = nullptr;
    HACCEL m_accelerators = nullptr;
    HMENU m_menu = nullptr;
    // Outer rectangle in screen coordinates, as last seen in windowed mode.
    RECT m_windowRect{};
    DWORD m_windowedStyle = 0;
    DWORD m_fullScreenStyle = 0;
    // False while minimised or covered by a maximised window; the pump then waits for messages.
    bool m_active = true;
    bool m_inMenuLoop = false;
    bool m_quit = false;
    // False before Initialize and inside modal loops.
    bool m_renderAllowed = false;
    bool m_hasFocus = false;
    bool m_changingMode = false;
    // Set when losing activation forced full screen into a minimised window; the next activation
    // restores it.
    bool m_minimisedByDeactivation = false;
    gfxDeviceSettings m_settings;
    thrTimer m_time;
    Lumarc m_lumarc;
    // Owned; Initialize creates it and Shutdown deletes it, so it is null outside that span.
    gfxStatsWindow* m_stats = nullptr;
    // Milliseconds to sleep after each pass of Run; a negative value means no sleep.
    int m_sleepWithFocus = 1;
    int m_sleepWithoutFocus = 50;
};
