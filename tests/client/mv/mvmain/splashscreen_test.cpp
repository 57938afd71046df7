// The start-up splash: the image it loads, the text and bar it paints (pixels
// worked out from the layout by hand), the progress rules and the thread.
#include "client/mv/mvmain/splashscreen.h"

#include "compat/gdi/wingdi.h"
#include "compat/win32/commctrl.h"
#include "compat/win32/resources.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/thread/thrThreading.h"
#include "support/scratch.h"
#include "support/ui_data_assets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Morvane::SplashScreen;

// A 24-bit bottom-up BMP of one colour.
void WriteBmp(const std::string& path, int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    const int row = (width * 3 + 3) & ~3;
    const uint32_t size = 54 + uint32_t(row * height);
    std::vector<uint8_t> bytes(size, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes[at + i] = uint8_t(v >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    bytes[26] = 1;
    bytes[28] = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &bytes[54 + size_t(y) * row + size_t(x) * 3];
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

uint32_t Rgb(int r, int g, int b)
{
    return (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b);
}

// Waits (up to 5 s) for a paint after `seen`.
bool WaitForPaint(SplashScreen& splash, uint32_t seen)
{
    for (int i = 0; i < 500; ++i) {
        if (splash.GetPaintCount() > seen)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

class SplashTest : public testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        assSearchPaths::Instance().Clear();
    }
    void TearDown() override { assSearchPaths::Instance().Clear(); }
};

TEST_F(SplashTest, TheImageComesFromTheAssetOrElseFromTheFileItsNameResolvesTo)
{
    mkdir("assets", 0755);
    WriteBmp("assets/logo_a.bmp", 4, 2, 0, 0, 200);  // served by the asset manager
    WriteBmp("logo_b.bmp", 6, 3, 200, 0, 0);         // beside the program only
    WriteBmp("assets/logo_c.bmp", 5, 2, 0, 200, 0);  // found through the search paths
    struct Case {
        const char* name;
        bool manager, resolver;
        int width, height;
        uint32_t colour;
    } cases[] = {
        {"logo_a.bmp", true, true, 4, 2, Rgb(0, 0, 200)},
        {"logo_b.bmp", false, false, 6, 3, Rgb(200, 0, 0)},
        {"logo_b.bmp", true, true, 6, 3, Rgb(200, 0, 0)},   // the asset is missing
        {"logo_c.bmp", true, false, 5, 2, Rgb(0, 200, 0)},  // no resolver serves it
        {"absent.bmp", true, true, 0, 0, 0},
    };
    for (const Case& c : cases) {
        assSearchPaths::Instance().Clear();
        assSearchPaths::Instance().AddPath("assets/", ".*");
        std::unique_ptr<assManager> manager;
        if (c.manager) {
            manager = std::make_unique<assManager>();
            if (c.resolver)
                manager->AddResolver(new assFileNameResolver());
        }
        {
            SplashScreen splash(c.name, nullptr);
            EXPECT_EQ(SplashScreen::GetSingletonPtr(), &splash);
            EXPECT_EQ(splash.GetWidth(), c.width) << c.name;
            EXPECT_EQ(splash.GetHeight(), c.height) << c.name;
            if (c.width) {
                ASSERT_TRUE(splash.Start());
                ASSERT_TRUE(WaitForPaint(splash, 0)) << c.name;
                std::vector<uint32_t> frame = splash.CopyFrame();
                ASSERT_EQ(frame.size(), size_t(c.width * c.height));
                EXPECT_EQ(frame[0] & 0xFFFFFFu, c.colour) << c.name;
                EXPECT_EQ(frame.back() & 0xFFFFFFu, c.colour) << c.name;
                splash.Stop();
            }
        }
        EXPECT_EQ(SplashScreen::GetSingletonPtr(), nullptr);
        if (manager) {
            manager->DeleteResolvers();
            manager.reset();
        }
    }
}

// The bundled logo, found as start-up names it through the data folder's
// search path: 480 x 300, a gradient from (18, 28, 56) at the top to
// (22, 70, 84) at the bottom, and the name's gold (232, 196, 104) in the
// middle of the first letter's left stroke (x 76..83, y 84..139).
TEST_F(SplashTest, TheBundledLogoLoadsWithItsColours)
{
    assSearchPaths::Instance().AddPath((mvtest::DataFolder() + "/").c_str(), ".*");
    SplashScreen splash("mvlogo.jpg", nullptr);
    ASSERT_EQ(splash.GetWidth(), 480);
    ASSERT_EQ(splash.GetHeight(), 300);
    ASSERT_TRUE(splash.Start());
    ASSERT_TRUE(WaitForPaint(splash, 0));
    const std::vector<uint32_t> frame = splash.CopyFrame();
    splash.Stop();
    ASSERT_EQ(frame.size(), size_t(480 * 300));
    auto near = [&](int x, int y, int r, int g, int b) {
        const uint32_t p = frame[size_t(y) * 480 + size_t(x)];
        const int got[3] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
        const int want[3] = {r, g, b};
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 6)
                return testing::AssertionFailure() << "(" << x << ", " << y << ") channel " << i << ": " << got[i]
                                                   << " against " << want[i];
        return testing::AssertionSuccess();
    };
    EXPECT_TRUE(near(240, 2, 18, 28, 56));
    EXPECT_TRUE(near(240, 297, 22, 70, 84));
    EXPECT_TRUE(near(79, 110, 232, 196, 104));
}

TEST_F(SplashTest, TheTextAndTheBarLandWhereTheLayoutPutsThem)
{
    // A 240 x 80 image. Regular Arial at 10 points is a 13-pixel em, which
    // resolves to Liberation Sans: ascent 1854/2048 x 13 = 11.8 -> 12, descent
    // 434/2048 x 13 = 2.8 -> 3, line gap 67/2048 x 13 = 0.4 -> 0: a 15-pixel
    // line. Text at x 25, y 80 - 24 - 15 - 5 = 36. Bar at left 240 - 125 = 115,
    // top 36, 101 x 21: columns 115..215, rows 36..56; its channel is inside
    // the one-pixel edge, columns 116..214 (99 wide), rows 37..55. At 0.5 the
    // bar stands at 25 of 50: 99 x 25 / 50 = 49 filled columns, 116..164.
    const uint32_t image = Rgb(20, 40, 60), bar = Rgb(94, 155, 183), black = 0, shadow = Rgb(160, 160, 160),
                   light = Rgb(255, 255, 255);
    WriteBmp("logo.bmp", 240, 80, 20, 40, 60);
    mvcompat::RegisterStringResource(9101, L"Loading the world");

    SplashScreen splash("logo.bmp", nullptr);
    ASSERT_EQ(splash.GetWidth(), 240);
    ASSERT_TRUE(splash.Start());
    ASSERT_TRUE(WaitForPaint(splash, 0));
    ASSERT_NE(splash.GetWindow(), nullptr);
    EXPECT_FALSE(IsWindowVisible(splash.GetProgressBar()));  // no progress yet

    uint32_t seen = splash.GetPaintCount();
    EXPECT_EQ(splash.GetText(), L"");
    splash.SetText(9101);
    EXPECT_EQ(splash.GetText(), L"Loading the world");
    splash.SetProgress(0.5f);
    ASSERT_TRUE(WaitForPaint(splash, seen));
    for (int i = 0; i < 500 && !IsWindowVisible(splash.GetProgressBar()); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    seen = splash.GetPaintCount();
    InvalidateRect(splash.GetWindow(), nullptr, FALSE);  // one more paint with the bar shown
    ASSERT_TRUE(WaitForPaint(splash, seen));
    EXPECT_EQ(SendMessageA(splash.GetProgressBar(), PBM_GETPOS, 0, 0), 25);
    RECT barRect;
    ASSERT_TRUE(GetWindowRect(splash.GetProgressBar(), &barRect));
    EXPECT_EQ(barRect.right - barRect.left, 101);
    EXPECT_EQ(barRect.bottom - barRect.top, 21);

    const std::vector<uint32_t> frame = splash.CopyFrame();
    ASSERT_EQ(frame.size(), size_t(240 * 80));
    auto at = [&](int x, int y) { return frame[size_t(y) * 240 + size_t(x)] & 0xFFFFFFu; };
    const struct {
        int x, y;
        uint32_t colour;
    } golden[] = {
        {0, 0, image},      {114, 40, image},  {216, 40, image}, {150, 57, image}, {150, 35, image},
        {115, 36, shadow},  {215, 36, shadow}, {115, 56, shadow}, {116, 56, light}, {215, 37, light},
        {215, 56, light},   {116, 37, bar},    {164, 55, bar},   {165, 37, black}, {214, 55, black},
        {239, 79, image},
    };
    for (const auto& g : golden)
        EXPECT_EQ(at(g.x, g.y), g.colour) << g.x << "," << g.y;

    // The text: white antialiased pixels, all inside its cell from (25, 36),
    // as wide as the text measures and 15 high.
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontA(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_OUTLINE_PRECIS,
                             CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH, "Arial");
    SelectObject(dc, font);
    SIZE extent{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, L"Loading the world", 17, &extent));
    DeleteObject(font);
    DeleteDC(dc);
    int whitest = 0, stray = 0;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 115; ++x) {
            const uint32_t p = at(x, y);
            if (p == image)
                continue;
            const bool inCell = x >= 24 && x < 25 + extent.cx + 1 && y >= 36 && y < 36 + 15;
            if (!inCell)
                ++stray;
            whitest = std::max(whitest, int(p >> 16));
            // Antialiased white over the image keeps red - 20, green - 40 and
            // blue - 60 in one proportion.
            EXPECT_NEAR((int((p >> 8) & 0xFF) - 40) * 235.0 / 215.0, int(p >> 16) - 20, 2.0) << x << "," << y;
        }
    EXPECT_EQ(stray, 0);
    EXPECT_GE(whitest, 200);  // some pixels nearly fully covered
    splash.Stop();
}

TEST_F(SplashTest, ProgressClampsAndRepaintsOnlyOnAChangeOfTwoHundredths)
{
    WriteBmp("logo.bmp", 200, 60, 0, 0, 0);
    SplashScreen splash("logo.bmp", nullptr);
    ASSERT_TRUE(splash.Start());
    ASSERT_TRUE(WaitForPaint(splash, 0));
    EXPECT_FLOAT_EQ(splash.GetProgress(), -1.0f);
    const struct {
        bool add;
        float value, stored;
        bool repaint;
        int position;    // of the bar after the step
        bool barShown;
    } steps[] = {
        {false, 0.5f, 0.5f, true, 25, true},
        {false, 0.51f, 0.5f, false, 25, true},
        {false, 0.56f, 0.56f, true, 28, true},
        {false, 5.0f, 1.0f, true, 50, true},
        {false, 1.01f, 1.0f, false, 50, true},
        {true, -0.3f, 0.7f, true, 35, true},
        {true, 0.01f, 0.7f, false, 35, true},
        {false, -1.0f, -1.0f, true, 35, false},  // hidden, its position kept
    };
    for (const auto& s : steps) {
        const uint32_t seen = splash.GetPaintCount();
        if (s.add)
            splash.AddProgress(s.value);
        else
            splash.SetProgress(s.value);
        EXPECT_FLOAT_EQ(splash.GetProgress(), s.stored) << s.value;
        if (s.repaint) {
            EXPECT_TRUE(WaitForPaint(splash, seen)) << s.value;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
            EXPECT_EQ(splash.GetPaintCount(), seen) << s.value;
        }
        EXPECT_EQ(SendMessageA(splash.GetProgressBar(), PBM_GETPOS, 0, 0), s.position) << s.value;
        EXPECT_EQ(bool(IsWindowVisible(splash.GetProgressBar())), s.barShown) << s.value;
    }
    const std::vector<uint32_t> frame = splash.CopyFrame();
    EXPECT_EQ(frame[size_t(40) * 200 + 100] & 0xFFFFFFu, 0u);  // the bar's place shows the image again
}

TEST_F(SplashTest, StopJoinsTheThreadAndDeletionTakesTheWindowAway)
{
    WriteBmp("logo.bmp", 50, 40, 1, 2, 3);
    HWND window = nullptr;
    {
        SplashScreen splash("logo.bmp", nullptr);
        ASSERT_TRUE(splash.Start());
        ASSERT_TRUE(WaitForPaint(splash, 0));
        window = splash.GetWindow();
        EXPECT_TRUE(IsWindowVisible(window));
        RECT r;
        ASSERT_TRUE(GetWindowRect(window, &r));
        EXPECT_EQ(r.right - r.left, 50);
        EXPECT_EQ(r.bottom - r.top, 40);
        // Centred on the work area.
        HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY);
        MONITORINFO info{sizeof(MONITORINFO)};
        ASSERT_TRUE(GetMonitorInfoA(monitor, &info));
        EXPECT_EQ(r.left, info.rcWork.left + (info.rcWork.right - info.rcWork.left - 50) / 2);
        EXPECT_EQ(r.top, info.rcWork.top + (info.rcWork.bottom - info.rcWork.top - 40) / 2);
        splash.Stop();
        EXPECT_FALSE(splash.IsRunning());
        EXPECT_TRUE(IsWindow(window));
        // The main thread's queue did not get the splash's quit.
        MSG msg;
        EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    }
    EXPECT_FALSE(IsWindow(window));
    MSG msg;
    EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE));
    WNDCLASSEXA wc{sizeof(WNDCLASSEXA)};
    EXPECT_FALSE(GetClassInfoExA(nullptr, "MorvaneSplashScreen", &wc));
}

}  // namespace
