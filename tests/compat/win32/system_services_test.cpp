/*
 * Calls the Win32 functions for time, clipboard, global memory, resources, system settings and
 * progress bars, and compares what they return with fixed values. The tests share process-wide
 * state: the tick source, the clipboard, the recorded settings and the registered window classes.
 * A test that replaces the tick source or a setting keeps the old value and puts it back, and
 * window classes are unregistered after their windows are destroyed. Clipboard text travels in a
 * GlobalAlloc block that is filled while locked, then handed over between OpenClipboard and
 * CloseClipboard.
 */
#include "compat/win32/clipboard.h"
#include "compat/win32/clock.h"
#include "compat/win32/commctrl.h"
#include "compat/win32/globalmem.h"
#include "compat/win32/resources.h"
#include "compat/win32/sysparams.h"

#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <string>

namespace {

// A tick source is a plain function plus a void pointer, and Read gets its object back through
// that pointer. The object has to outlive its registration.
struct ManualTicks {
    uint64_t now;
    static uint64_t Read(void* self) { return static_cast<ManualTicks*>(self)->now; }
};

TEST(Clock, OneInjectableSourceWrapsAt32Bits)
{
    // Five ticks past 2^32: the two 32-bit readings keep only the low half and give 5, while
    // GetTickCount64 gives the whole value.
    ManualTicks ticks{(uint64_t{1} << 32) + 5};
    auto previous = mvcompat::SetTickSource(&ManualTicks::Read, &ticks);
    EXPECT_EQ(GetTickCount(), 5u);
    EXPECT_EQ(timeGetTime(), 5u);
    EXPECT_EQ(GetTickCount64(), (uint64_t{1} << 32) + 5);
    // SetTickSource returns only the earlier function, so that goes back with a null pointer. It
    // must happen before ticks goes out of scope.
    mvcompat::SetTickSource(previous, nullptr);
    DWORD a = GetTickCount();
    DWORD b = timeGetTime();
    // The subtraction is unsigned: a 32-bit wrap between the readings still gives a small
    // difference, but a second clock running behind the first gives a huge one and fails.
    EXPECT_LE(b - a, 1000u);  // the same clock
}

// Each successful begin allows one end. The second timeEndPeriod(1) has no partner and is refused,
// and the refused period of 0 is not counted, so the count finishes at 0.
TEST(Clock, PeriodsAreBalanced)
{
    EXPECT_EQ(timeBeginPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(mvcompat::ActiveTimerPeriodCount(), 1);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(1), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);
    EXPECT_EQ(mvcompat::ActiveTimerPeriodCount(), 0);
}

TEST(Clipboard, TextInBothFormats)
{
    HGLOBAL refused = GlobalAlloc(GMEM_MOVEABLE, 4);
    EXPECT_EQ(SetClipboardData(CF_TEXT, refused), nullptr);  // not open: the block stays the caller's
    GlobalFree(refused);
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    const wchar_t text[] = L"Crash \u00E9 report";
    // The size is in bytes and includes the terminating zero, which is how a reader finds the end
    // of clipboard text.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
    std::memcpy(GlobalLock(block), text, sizeof text);
    GlobalUnlock(block);
    // Success returns the same handle. From here the clipboard owns the block, so it is not freed
    // below as the refused one was.
    EXPECT_EQ(SetClipboardData(CF_UNICODETEXT, block), block);
    ASSERT_TRUE(CloseClipboard());

    EXPECT_EQ(mvcompat::ClipboardText(), "Crash \xC3\xA9 report");
    // Only the wide format was set, so CF_TEXT is on offer by conversion: U+00E9 comes out as the
    // two UTF-8 bytes C3 A9.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
    ASSERT_TRUE(OpenClipboard(nullptr));
    HANDLE narrow = GetClipboardData(CF_TEXT);
    ASSERT_NE(narrow, nullptr);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(narrow)), "Crash \xC3\xA9 report");
    GlobalUnlock(narrow);
    HANDLE wide = GetClipboardData(CF_UNICODETEXT);
    EXPECT_EQ(std::wcscmp(static_cast<const wchar_t*>(GlobalLock(wide)), text), 0);
    GlobalUnlock(wide);
    CloseClipboard();
}

// With video running the text is the desktop's as well; emptying the
// clipboard empties both, so a read does not bring the old text back.
TEST(Clipboard, EmptyingTakesTheDesktopsTextToo)
{
    WNDCLASSEXA wc{sizeof(WNDCLASSEXA)};
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "ClipboardVideo";
    RegisterClassExA(&wc);
    HWND window = CreateWindowExA(0, "ClipboardVideo", "c", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // Asked only after a window exists, because creating one is what can start video. The skip
    // leaves the test at once, so the window and class are cleaned up here first.
    if (!mvcompat::HasVideo()) {
        DestroyWindow(window);
        UnregisterClassA("ClipboardVideo", nullptr);
        GTEST_SKIP() << "no video here";
    }
    const char text[] = "old report";
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
    std::memcpy(GlobalLock(block), text, sizeof text);
    GlobalUnlock(block);
    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    EXPECT_EQ(SetClipboardData(CF_TEXT, block), block);
    ASSERT_TRUE(CloseClipboard());
    // Without this check the empty text expected below could also mean that nothing was ever
    // stored.
    EXPECT_EQ(mvcompat::ClipboardText(), "old report");

    ASSERT_TRUE(OpenClipboard(nullptr));
    ASSERT_TRUE(EmptyClipboard());
    ASSERT_TRUE(CloseClipboard());
    EXPECT_EQ(mvcompat::ClipboardText(), "");
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    DestroyWindow(window);
    UnregisterClassA("ClipboardVideo", nullptr);
}

TEST(GlobalMemory, BlocksAndBadHandles)
{
    HGLOBAL h = GlobalAlloc(GHND, 100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(GlobalSize(h), 100u);
    auto* p = static_cast<unsigned char*>(GlobalLock(h));
    EXPECT_EQ(p[99], 0);  // zero-initialised
    EXPECT_FALSE(GlobalUnlock(h));  // last lock released
    EXPECT_EQ(GlobalFree(h), nullptr);
    EXPECT_EQ(GlobalLock(h), nullptr);  // freed
    // GlobalFree returns null on success and the handle itself on failure, so freeing twice gives
    // h back.
    EXPECT_EQ(GlobalFree(h), h);
    EXPECT_EQ(GlobalAlloc(GMEM_MOVEABLE, SIZE_T{1} << 40), nullptr);
}

TEST(Resources, StringsByIdWithTruncation)
{
    wchar_t buffer[256];
    // The result counts characters without the terminating zero.
    EXPECT_EQ(LoadStringW(nullptr, 104, buffer, 256), 24);
    EXPECT_STREQ(buffer, L"Initializing Graphics...");
    ASSERT_GT(LoadStringW(nullptr, 118, buffer, 256), 0);
    EXPECT_EQ(std::wcsncmp(buffer, L"This application has encountered a runtime error.  ", 51), 0);
    // Room for 5 holds four characters and the terminator, so the text is cut to "Init" and 4 is
    // returned.
    EXPECT_EQ(LoadStringW(nullptr, 104, buffer, 5), 4);
    EXPECT_STREQ(buffer, L"Init");
    EXPECT_EQ(LoadStringW(nullptr, 106, buffer, 256), 0);  // no such string
    // A missing id still writes a terminator, so the "Init" of the previous call does not linger
    // in the buffer.
    EXPECT_STREQ(buffer, L"");
    const wchar_t* direct = nullptr;
    // With a size of 0 the buffer argument is really the address of a pointer, which is set to the
    // stored text itself. That text need not end in a zero, so the comparison is limited to the 13
    // characters returned.
    EXPECT_EQ(LoadStringW(nullptr, 115, reinterpret_cast<LPWSTR>(&direct), 0), 13);
    EXPECT_EQ(std::wcsncmp(direct, L"Loading UI...", 13), 0);
}

TEST(Resources, CursorsIconsAndAccelerators)
{
    HINSTANCE program = reinterpret_cast<HINSTANCE>(0x400000);
    struct Case {
        int id;
        mvcompat::CursorShape shape;
    } cases[] = {{115, mvcompat::CursorShape::Arrow}, {116, mvcompat::CursorShape::IBeam},
                 {120, mvcompat::CursorShape::Hand},  {124, mvcompat::CursorShape::Hand}};
    for (const Case& c : cases) {
        HCURSOR cursor = LoadCursorA(program, MAKEINTRESOURCEA(c.id));
        ASSERT_NE(cursor, nullptr) << c.id;
        EXPECT_EQ(mvcompat::ShapeOfCursor(cursor), c.shape) << c.id;
        // Both loaders give the same handle for one id, so callers may compare cursors by handle.
        EXPECT_EQ(LoadImageA(program, MAKEINTRESOURCEA(c.id), IMAGE_CURSOR, 32, 32, LR_SHARED), cursor);
    }
    EXPECT_EQ(LoadCursorA(program, MAKEINTRESOURCEA(999)), nullptr);
    EXPECT_NE(LoadIconA(program, MAKEINTRESOURCEA(101)), nullptr);
    EXPECT_EQ(LoadIconA(program, MAKEINTRESOURCEA(102)), nullptr);
    EXPECT_NE(LoadAcceleratorsA(program, MAKEINTRESOURCEA(103)), nullptr);
    EXPECT_EQ(LoadAcceleratorsA(program, MAKEINTRESOURCEA(104)), nullptr);
}

TEST(SystemSettings, EffectsAreRecordedAndRestored)
{
    BOOL shadow = FALSE, effects = FALSE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETDROPSHADOW, 0, &shadow, 0));
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETUIEFFECTS, 0, &effects, 0));
    // The set calls take the value in the pointer argument itself, not through it: null means
    // FALSE. This is why the saved BOOLs are cast to pointers when they are restored.
    SystemParametersInfoA(SPI_SETDROPSHADOW, 0, nullptr, 0);
    SystemParametersInfoA(SPI_SETUIEFFECTS, 0, nullptr, 0);
    BOOL now = TRUE;
    SystemParametersInfoA(SPI_GETDROPSHADOW, 0, &now, 0);
    EXPECT_FALSE(now);
    SystemParametersInfoA(SPI_SETDROPSHADOW, 0, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(shadow)), 0);
    SystemParametersInfoA(SPI_SETUIEFFECTS, 0, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(effects)), 0);
    SystemParametersInfoA(SPI_GETDROPSHADOW, 0, &now, 0);
    EXPECT_EQ(now, shadow);
    EXPECT_FALSE(SystemParametersInfoA(SPI_GETDROPSHADOW, 0, nullptr, 0));
}

TEST(ProgressBar, RangePositionAndColours)
{
    INITCOMMONCONTROLSEX init{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    ASSERT_TRUE(InitCommonControlsEx(&init));
    WNDCLASSEXA wc{sizeof(WNDCLASSEXA)};
    wc.lpfnWndProc = &DefWindowProcA;
    wc.lpszClassName = "ProgressParent";
    RegisterClassExA(&wc);
    HWND parent = CreateWindowExA(0, "ProgressParent", "p", WS_POPUP, 0, 0, 200, 100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    HWND bar = CreateWindowExA(WS_EX_STATICEDGE, PROGRESS_CLASSA, nullptr, WS_CHILD | PBS_SMOOTH, 0, 0, 1, 1, parent,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(bar, nullptr);
    // The set messages answer with the previous value: here the default range 0 to 100, packed low
    // word first.
    EXPECT_EQ(SendMessageA(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 50)), MAKELPARAM(0, 100));
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 30, 0), 0);
    // The answer is the old position 30. The new one is cut from 80 to the upper limit 50, as
    // PBM_GETPOS then shows.
    EXPECT_EQ(SendMessageA(bar, PBM_SETPOS, 80, 0), 30);  // clamped to the range
    EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 50);
    EXPECT_EQ(SendMessageA(bar, PBM_SETBARCOLOR, 0, RGB(94, 155, 183)), static_cast<LRESULT>(CLR_DEFAULT));
    EXPECT_EQ(SendMessageA(bar, PBM_SETBARCOLOR, 0, 0), static_cast<LRESULT>(RGB(94, 155, 183)));
    // The bar was created without WS_VISIBLE.
    EXPECT_FALSE(IsWindowVisible(bar));
    DestroyWindow(parent);
    EXPECT_FALSE(IsWindow(bar));  // children go with their parent
    UnregisterClassA("ProgressParent", nullptr);
}

}  // namespace
