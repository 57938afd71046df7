#pragma once
// The start-up splash: the logo with a line of progress text and a progress
// bar, kept painting by a thread of its own while the main thread loads.
//
// The splash thread owns the window, its message loop and the painting,
// which lands in a pixel frame of the image's size. Showing that frame on
// screen is the video thread's business (the window system allows no other),
// so the main thread shows the newest frame whenever it changes the text or
// the progress, and whenever it calls Present.
#include "compat/win32/winuser.h"
#include "shared/mv/thread/thread.h"
#include "ostrel2/util/utlSingleton.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Morvane {

class SplashScreen : public Singleton<SplashScreen>, public Thread {
public:
    // Where the painter puts things, from the image size and the font height.
    struct Layout {
        int textX, textY;
        RECT bar;  // the progress bar, in splash-window coordinates
    };
    static constexpr int kBarRange = 50;
    static constexpr COLORREF kBarColour = 0x00B79B5Eu;  // red 94, green 155, blue 183
    static constexpr COLORREF kBarBackground = 0x00000000u;

    SplashScreen(const char* imageName, HINSTANCE instance);
    ~SplashScreen() override;

    // Loads the string from the string table (at most 255 characters).
    void SetText(UINT stringId);
    // The text shown now (empty before the first SetText).
    std::wstring GetText();
    // Above 1 counts as 1; repaints only on a change of 0.02 or more.
    void SetProgress(float progress);
    void AddProgress(float step);
    // Ends the splash thread and waits for it.
    void Stop();
    // Shows the newest painted frame; call on the video (main) thread.
    void Present();

    static Layout LayoutFor(int imageWidth, int imageHeight, int fontHeight);

    bool HasImage() const { return m_width > 0; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    float GetProgress();
    HWND GetWindow() const { return m_window.load(); }
    HWND GetProgressBar() const { return m_progressBar.load(); }
    // Paints done so far and a copy of the last one (blue, green, red,
    // unused in memory order, top row first).
    uint32_t GetPaintCount();
    std::vector<uint32_t> CopyFrame();

protected:
    void ThreadMain() override;

private:
    static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    void LoadImage(const char* name);
    void Paint(HDC target);
    void DrawBar(uint32_t* pixels);
    void DestroyWindows();

    HINSTANCE m_instance;
    std::atomic<HWND> m_window{nullptr};
    std::atomic<HWND> m_progressBar{nullptr};
    std::atomic<DWORD> m_threadId{0};
    std::vector<uint8_t> m_imageData;   // the asset's bytes, kept while the splash lives
    std::vector<uint32_t> m_image;      // decoded, in frame order
    int m_width = 0, m_height = 0;
    wchar_t m_text[256] = {};
    std::atomic<bool> m_done{false};
    float m_progress = -1.0f;
    std::mutex m_mutex;                 // text and progress

    std::mutex m_frameMutex;            // the painted frame
    std::vector<uint32_t> m_frame;
    uint32_t m_paints = 0;
    uint32_t m_presented = 0;
};

}  // namespace Morvane
