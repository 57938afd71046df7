/*
 * Shows a start-up window with an image, a line of text and a progress bar, served by a thread of
 * its own. The constructor loads the image; ThreadMain creates the windows, publishes their
 * handles and pumps messages until Stop. SetText and SetProgress store their values under m_mutex,
 * invalidate the window and call Present. Painting composes image, text and bar into m_frame under
 * m_frameMutex but does not show it; Present hands the newest frame to the window on the caller's
 * thread. The windows outlive the thread's loop and go in the destructor.
 */
#include "client/mv/mvmain/splashscreen.h"

#include "compat/gdi/image.h"
#include "compat/gdi/wingdi.h"
#include "compat/win32/commctrl.h"
#include "compat/win32/kernel.h"
#include "compat/win32/resources.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assId.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/thread/thrMutex.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Morvane {

namespace {

const char kClassName[] = "MorvaneSplashScreen";
constexpr int kIconId = 101;

// COLORREF keeps red in the low byte, while the frame wants it in the third: RGB(255, 128, 0) is
// 0x000080FF and becomes 0x00FF8000.
uint32_t Pixel(COLORREF c)
{
    return (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// Right and bottom are exclusive. The rectangle is clipped to the bitmap, so one that lies outside
// or is empty writes nothing. `pitch` counts pixels, not bytes, and doubles as the width.
void Fill(uint32_t* pixels, int pitch, int height, RECT r, uint32_t value)
{
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, pitch);
    r.bottom = std::min<LONG>(r.bottom, height);
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x)
            pixels[size_t(y) * size_t(pitch) + size_t(x)] = value;
}

}  // namespace

SplashScreen::SplashScreen(const char* imageName, HINSTANCE instance) : Thread(false, nullptr), m_instance(instance)
{
    // Registers the progress bar class that ThreadMain creates its bar from.
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    LoadImage(imageName);
}

SplashScreen::~SplashScreen()
{
    // The order matters: the thread must be done with the windows before they are destroyed, and a
    // class can be unregistered only when no window of it is left.
    Stop();
    DestroyWindows();
    UnregisterClassA(kClassName, m_instance);
}

void SplashScreen::LoadImage(const char* name)
{
    if (!name || !*name)
        return;
    // The asset's bytes when the asset manager has them, else the file the
    // name resolves to.
    const assId id(name);
    mvcompat::DecodedImage decoded;
    std::string error;
    bool decodedOk = false;
    if (assManager* manager = assManager::GetInstance()) {
        if (assBlock* block = manager->BindBlock(id, nullptr, nullptr, 0)) {
            if (!block->IsFailure()) {
                // The block's lock is held until its memory has been read, decoded and released.
                thrMutexLock guard(block->GetMutex());
                if (stoFileMemory* memory = block->AcquireMemory(nullptr)) {
                    const int length = memory->GetLength();
                    if (length > 0) {
                        m_imageData.resize(size_t(length));
                        const int got = memory->Read(m_imageData.data(), length);
                        // Read may give fewer bytes than asked for. A negative result counts as 0,
                        // since as a size_t it would turn into a huge length.
                        m_imageData.resize(size_t(std::max(got, 0)));
                        decodedOk = mvcompat::DecodeImage(m_imageData.data(), m_imageData.size(), &decoded, &error);
                    }
                    block->ReleaseMemory(nullptr, memory);
                }
            }
            // Balances BindBlock for a failed block too.
            manager->Release(id);
        }
    }
    // The file is also tried when the asset was found but did not decode.
    if (!decodedOk) {
        m_imageData.clear();
        std::string path;
        if (!assSearchPaths::Instance().FindFile(name, path))
            path = name;
        decodedOk = mvcompat::DecodeImageFile(path.c_str(), &decoded, &error);
    }
    // Without an image the sizes are left as they were; ThreadMain asks for a window of at least 1
    // by 1, and Paint returns early on a size of 0 or less.
    if (!decodedOk)
        return;
    m_width = decoded.width;
    m_height = decoded.height;
    m_image.resize(size_t(m_width) * size_t(m_height));
    for (size_t i = 0; i < m_image.size(); ++i) {
        const uint8_t* p = &decoded.rgba[i * 4];
        // RGBA bytes become 0x00RRGGBB; alpha is dropped.
        m_image[i] = (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
    }
}

// Places the text at the lower left and the bar at the lower right, on the same top line. For a
// 480 by 320 image and a font height of 16, textY is 320 - 24 - 16 - 5 = 275 and the bar spans 355
// to 456 across and 275 to 297 down.
SplashScreen::Layout SplashScreen::LayoutFor(int imageWidth, int imageHeight, int fontHeight)
{
    Layout layout;
    layout.textX = 25;
    layout.textY = imageHeight - 24 - fontHeight - 5;
    layout.bar = {imageWidth - 125, layout.textY, imageWidth - 125 + 101, layout.textY + fontHeight + 6};
    return layout;
}

void SplashScreen::SetText(UINT stringId)
{
    wchar_t text[256] = {};
    // The buffer starts zeroed, so an id without a string shows no text; a longer string is cut to
    // 255 characters and the zero.
    LoadStringW(m_instance, stringId, text, 256);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::memcpy(m_text, text, sizeof m_text);
        m_text[255] = 0;
    }
    if (HWND window = m_window.load())
        InvalidateRect(window, nullptr, FALSE);
    // The repaint happens on the splash thread, so this shows the newest finished frame, which may
    // not hold the new text yet.
    Present();
}

std::wstring SplashScreen::GetText()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_text;
}

// Values above 1 are cut to 1. Negative ones are kept, because Paint takes them as the sign to
// hide the bar.
void SplashScreen::SetProgress(float progress)
{
    if (progress > 1.0f)
        progress = 1.0f;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Compared with the last stored value: from 0.50, a call with 0.51 changes nothing, while
        // 0.53 is stored and repainted.
        if (std::fabs(progress - m_progress) >= 0.02f) {
            m_progress = progress;
            HWND window = m_window.load();
            HWND bar = m_progressBar.load();
            if (window) {
                RECT area{};
                if (bar) {
                    GetClientRect(bar, &area);
                    // The bar's client corners go through screen coordinates to reach those of the
                    // splash window, which InvalidateRect expects.
                    POINT corners[2] = {{area.left, area.top}, {area.right, area.bottom}};
                    for (POINT& p : corners) {
                        ClientToScreen(bar, &p);
                        ScreenToClient(window, &p);
                    }
                    area = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
                }
                // With no bar, or one not yet given its real size, the area is under 2 pixels wide
                // and the whole window is invalidated.
                InvalidateRect(window, area.right - area.left < 2 ? nullptr : &area, FALSE);
            }
        }
    }
    Present();
}

void SplashScreen::AddProgress(float step)
{
    float now;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        now = m_progress;
    }
    // Called after the lock is released, because SetProgress takes the same non-recursive mutex.
    SetProgress(now + step);
}

float SplashScreen::GetProgress()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

void SplashScreen::Stop()
{
    // ThreadMain reads the flag between its message rounds, so Join waits for the round in
    // progress and the sleep after it.
    m_done.store(true);
    Join();
}

void SplashScreen::Present()
{
    HWND window = m_window.load();
    if (!window)
        return;
    std::lock_guard<std::mutex> lock(m_frameMutex);
    // Equal counts mean the newest frame was already shown.
    if (m_paints == m_presented || m_frame.empty())
        return;
    // The count moves on only after success, so a failed present is tried again on the next call.
    if (mvcompat::PresentPixels(window, m_frame.data(), m_width, m_height, m_width * 4))
        m_presented = m_paints;
}

uint32_t SplashScreen::GetPaintCount()
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    return m_paints;
}

std::vector<uint32_t> SplashScreen::CopyFrame()
{
    std::lock_guard<std::mutex> lock(m_frameMutex);
    return m_frame;
}

void SplashScreen::ThreadMain()
{
    // Stored before a window exists, so WindowProc can tell this thread from others.
    m_threadId.store(GetCurrentThreadId());
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = &SplashScreen::WindowProc;
    wc.hInstance = m_instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    RegisterClassExA(&wc);
    // Created without WS_VISIBLE, so the window is moved to its place before it is first seen.
    HWND window = CreateWindowExA(0, kClassName, "Morvane", WS_POPUP, CW_USEDEFAULT, CW_USEDEFAULT,
                                  std::max(m_width, 1), std::max(m_height, 1), nullptr, nullptr, m_instance, nullptr);
    if (!window)
        return;
    HICON icon = LoadIconA(m_instance, MAKEINTRESOURCEA(kIconId));
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageA(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));

    // Centred on the work area of its monitor; size, z-order and activation stay.
    HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{sizeof(MONITORINFO)};
    RECT frame{};
    if (monitor && GetMonitorInfoA(monitor, &info) && GetWindowRect(window, &frame)) {
        const LONG w = frame.right - frame.left, h = frame.bottom - frame.top;
        // On a work area from 0 to 1920, a window 480 wide goes to x = (1920 - 480) / 2 = 720.
        const LONG x = info.rcWork.left + (info.rcWork.right - info.rcWork.left - w) / 2;
        const LONG y = info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - h) / 2;
        SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }

    // A hidden placeholder of 1 by 1; Paint sets the real place once it has measured the font.
    HWND bar = CreateWindowExA(WS_EX_STATICEDGE, PROGRESS_CLASSA, "", WS_CHILD | PBS_SMOOTH, 0, 0, 1, 1, window,
                               nullptr, m_instance, nullptr);
    if (bar) {
        SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, kBarRange));
        SendMessageA(bar, PBM_SETBKCOLOR, 0, LPARAM(kBarBackground));
        SendMessageA(bar, PBM_SETBARCOLOR, 0, LPARAM(kBarColour));
    }
    m_progressBar.store(bar);
    // Set before the handle is published and the window shown. Messages sent during creation find
    // a null pointer here, which is why WindowProc checks it.
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_window.store(window);

    ShowWindow(window, SW_SHOW);
    if (bar)
        ShowWindow(bar, SW_HIDE);
    // Sends the pending paint at once instead of leaving it to the loop.
    UpdateWindow(window);

    while (!m_done.load()) {
        MSG msg;
        // Peeking does not block, so m_done is noticed after a short sleep even when no message
        // arrives.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        Sleep(10);
    }
}

LRESULT SplashScreen::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<SplashScreen*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    switch (message) {
    case WM_DESTROY:
        // Ends the splash thread's own loop; a destroy from another thread
        // (after that loop has ended) must not quit that thread's loop.
        if (self && GetCurrentThreadId() == self->m_threadId.load())
            PostQuitMessage(0);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        // BeginPaint and EndPaint run even without an object, since they mark the area as painted;
        // otherwise WM_PAINT would keep coming.
        HDC dc = BeginPaint(hwnd, &ps);
        if (self)
            self->Paint(dc);
        EndPaint(hwnd, &ps);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

void SplashScreen::Paint(HDC)
{
    if (m_width <= 0 || m_height <= 0)
        return;
    // The painting goes into a bitmap of the image's size, then into the frame.
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = m_width;
    // A negative height puts the top row first, so pixel (x, y) lies at y * m_width + x, as Fill
    // and the frame assume.
    bmi.bmiHeader.biHeight = -m_height;
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = dc ? CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (!bitmap || !bits) {
        if (bitmap)
            DeleteObject(bitmap);
        if (dc)
            DeleteDC(dc);
        return;
    }
    SelectObject(dc, bitmap);
    auto* pixels = static_cast<uint32_t*>(bits);

    // White regular Arial at 10 points.
    HFONT font = CreateFontA(-MulDiv(10, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                             DEFAULT_PITCH | FF_DONTCARE, "Arial");
    // The layout uses the measured line height, not the 13 pixels that 10 points ask for at 96
    // dots per inch (10 * 96 / 72, rounded). It stays 0 without a font, which still leaves the bar
    // 6 pixels high.
    int fontHeight = 0;
    if (font) {
        SelectObject(dc, font);
        TEXTMETRICW tm{};
        if (GetTextMetricsW(dc, &tm))
            fontHeight = tm.tmHeight + tm.tmExternalLeading;
    }
    const Layout layout = LayoutFor(m_width, m_height, fontHeight);
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, TRANSPARENT);

    float progress;
    {
        // Text and progress are read under one lock, so a frame shows a matching state; the window
        // messages to the bar are sent after its release.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::copy(m_image.begin(), m_image.end(), pixels);
        if (font && m_text[0])
            TextOutW(dc, layout.textX, layout.textY, m_text, int(wcslen(m_text)));
        progress = m_progress;
    }
    // GDI may queue its drawing; the text must be in the bitmap before the pixels are touched
    // directly below.
    GdiFlush();

    if (HWND bar = m_progressBar.load()) {
        if (progress >= 0.0f) {
            const int position = int(std::lround(progress * kBarRange));
            if (int(SendMessageA(bar, PBM_GETPOS, 0, 0)) != position)
                SendMessageA(bar, PBM_SETPOS, WPARAM(position), 0);
        }
        const bool visible = IsWindowVisible(bar);
        // The sign of the progress decides whether the bar shows: it is hidden below 0, and from 0
        // up it is placed by the layout and shown.
        if (progress < 0.0f && visible) {
            ShowWindow(bar, SW_HIDE);
        } else if (progress >= 0.0f && !visible) {
            SetWindowPos(bar, nullptr, layout.bar.left, layout.bar.top, layout.bar.right - layout.bar.left,
                         layout.bar.bottom - layout.bar.top, SWP_NOZORDER | SWP_NOACTIVATE);
            ShowWindow(bar, SW_SHOW);
        }
        // The control draws in its own window, not in this bitmap, so its look is drawn into the
        // pixels here.
        if (IsWindowVisible(bar))
            DrawBar(pixels);
    }

    {
        // Frame and count change together, so Present never pairs a new count with old pixels.
        std::lock_guard<std::mutex> lock(m_frameMutex);
        m_frame.assign(pixels, pixels + size_t(m_width) * size_t(m_height));
        ++m_paints;
    }
    if (font)
        DeleteObject(font);
    // The context goes before the bitmap, which is still selected into it and could not be deleted
    // otherwise.
    DeleteDC(dc);
    DeleteObject(bitmap);
}

// The bar as the control shows it: a one-pixel sunken edge around a black
// channel filled from the left in proportion to the position.
void SplashScreen::DrawBar(uint32_t* pixels)
{
    HWND bar = m_progressBar.load();
    RECT outer{};
    if (!GetWindowRect(bar, &outer))
        return;
    POINT corners[2] = {{outer.left, outer.top}, {outer.right, outer.bottom}};
    // GetWindowRect answers in screen coordinates; the bitmap matches the splash window's client
    // area.
    for (POINT& p : corners)
        ScreenToClient(m_window.load(), &p);
    outer = {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
    if (outer.right - outer.left < 2 || outer.bottom - outer.top < 2)
        return;
    const uint32_t shadow = 0x00A0A0A0u, light = 0x00FFFFFFu;
    Fill(pixels, m_width, m_height, {outer.left, outer.top, outer.right, outer.top + 1}, shadow);
    Fill(pixels, m_width, m_height, {outer.left, outer.top, outer.left + 1, outer.bottom}, shadow);
    // The light edges start one pixel in, so the shadow keeps the corners it shares with them.
    Fill(pixels, m_width, m_height, {outer.left + 1, outer.bottom - 1, outer.right, outer.bottom}, light);
    Fill(pixels, m_width, m_height, {outer.right - 1, outer.top + 1, outer.right, outer.bottom}, light);
    const RECT inner{outer.left + 1, outer.top + 1, outer.right - 1, outer.bottom - 1};
    Fill(pixels, m_width, m_height, inner, Pixel(kBarBackground));
    // TRUE asks the control for its lower limit, FALSE for the upper one.
    const int low = int(SendMessageA(bar, PBM_GETRANGE, TRUE, 0));
    const int high = int(SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
    const int position = int(SendMessageA(bar, PBM_GETPOS, 0, 0));
    // An empty range would divide by zero and draws no filling.
    if (high > low) {
        // Multiplied in 64 bits before dividing. With an inner width of 99, a range of 0 to 100
        // and position 50, 99 * 50 / 100 gives 49 filled columns.
        const LONG filled = LONG(int64_t(inner.right - inner.left) * (position - low) / (high - low));
        Fill(pixels, m_width, m_height, {inner.left, inner.top, inner.left + filled, inner.bottom}, Pixel(kBarColour));
    }
}

void SplashScreen::DestroyWindows()
{
    // The exchange lets a second call find null and do nothing. The bar is a child window and is
    // destroyed with its parent, so only its handle is cleared.
    if (HWND window = m_window.exchange(nullptr))
        DestroyWindow(window);
    m_progressBar.store(nullptr);
}

}  // namespace Morvane
