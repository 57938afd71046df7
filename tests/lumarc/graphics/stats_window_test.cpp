// The statistics window: fade rates on an injected millisecond clock,
// corner anchoring, and clicks that step through the pages.
#include "lumarc/graphics/gfxStatsWindow.h"

#include <gtest/gtest.h>

namespace {

struct Clock {
    uint32_t now = 5000;
    static uint32_t Read(void* self) { return static_cast<Clock*>(self)->now; }
};

uint32_t Pack(int x, int y) { return uint32_t(uint16_t(int16_t(x))) | uint32_t(uint16_t(int16_t(y))) << 16; }

class CountingPage : public gfxStatsPage {
public:
    explicit CountingPage(int* draws) : m_draws(draws) {}
    void Draw(gfxStatsWindow&) override { ++*m_draws; }

private:
    int* m_draws;
};

TEST(StatsWindow, FadesInOver200MsAndOutOver1000Ms)
{
    struct Step {
        bool show, hide;
        uint32_t advance;
        float opacity;
        bool visible;
    } steps[] = {
        {true, false, 0, 0.01f, true},     // shown: starts at 0.01
        {false, false, 100, 0.51f, true},  // +0.005 per ms
        {false, false, 150, 1.0f, true},   // clamped at 1
        {false, true, 250, 0.75f, true},   // hidden: -0.001 per ms
        {false, false, 700, 0.05f, true},
        {false, false, 60, 0.0f, false},   // reaches 0: invisible
        {false, false, 500, 0.0f, false},  // and stays so without fading
    };
    Clock clock;
    gfxStatsWindow window;
    window.SetClock(&Clock::Read, &clock);
    int draws = 0;
    window.AddPage(new CountingPage(&draws));
    EXPECT_FALSE(window.IsVisible()) << "hidden until shown";
    int i = 0;
    for (const Step& s : steps) {
        if (s.show)
            window.SetVisible(true);
        if (s.hide)
            window.SetVisible(false);
        clock.now += s.advance;
        window.Update();
        EXPECT_NEAR(window.GetOpacity(), s.opacity, 1e-5) << "step " << i;
        EXPECT_EQ(window.IsVisible(), s.visible) << "step " << i;
        ++i;
    }
    EXPECT_EQ(draws, 5) << "the page draws on every tick with opacity above 0";
}

TEST(StatsWindow, WithoutPagesItNeverShows)
{
    // It fades as any other, but with nothing to draw it neither shows nor
    // takes a click, even one inside its rectangle while fading in.
    Clock clock;
    gfxStatsWindow window;
    window.SetSize(100, 50);
    window.SetClock(&Clock::Read, &clock);
    window.SetVisible(true);
    EXPECT_FALSE(window.IsVisible());
    EXPECT_FALSE(window.HandleInput(Pack(10, 10), 513, 0, 0));
    EXPECT_FALSE(window.HandleInput(Pack(10, 10), 514, 0, 0));
    clock.now += 50;
    window.Update();
    EXPECT_NEAR(window.GetOpacity(), 0.26f, 1e-5);
    EXPECT_FALSE(window.IsVisible());
    EXPECT_FALSE(window.HandleInput(Pack(10, 10), 513, 0, 0));
    window.SetVisible(false);
    clock.now += 300;
    window.Update();
    EXPECT_FALSE(window.HandleInput(Pack(1, 1), 513, 0, 0)) << "invisible windows take nothing";
}

TEST(StatsWindow, AnchorsPlaceItFromTheParentsEdges)
{
    struct Case {
        uint32_t flags;
        int x, y;
    } cases[] = {
        {0, 10, 20},               // from the top left
        {1, 200 - 50 - 10, 20},    // x from the right edge
        {2, 10, 100 - 20 - 30},    // y from the bottom
        {3, 140, 50},              // bottom right: 10 and 20 pixels in
    };
    for (const Case& c : cases) {
        Clock clock;
        gfxUIWindow parent;
        parent.SetSize(200, 100);
        gfxStatsWindow window;
        window.SetClock(&Clock::Read, &clock);
        int draws = 0;
        window.AddPage(new CountingPage(&draws));
        window.SetSize(50, 30);
        window.Attach(10, 20, &parent, c.flags);
        EXPECT_EQ(window.GetParent(), &parent);
        window.SetVisible(true);
        clock.now += 16;
        window.Update();
        EXPECT_EQ(window.GetX(), c.x) << "flags " << c.flags;
        EXPECT_EQ(window.GetY(), c.y) << "flags " << c.flags;
        gfxUIWindow::SetParent(&window, nullptr);
    }
}

TEST(StatsWindow, AClickInsideStepsToTheNextPage)
{
    Clock clock;
    gfxStatsWindow window;
    window.SetClock(&Clock::Read, &clock);
    int draws = 0;
    for (int i = 0; i < 3; ++i)
        window.AddPage(new CountingPage(&draws));
    window.SetSize(40, 20);
    window.Attach(100, 50, nullptr, 0);
    window.SetVisible(true);
    window.Update();
    struct Step {
        int x, y;
        unsigned message;
        bool used;
        int page;
    } steps[] = {
        {120, 60, 514, false, 0},  // a release without a press
        {99, 60, 513, false, 0},   // outside
        {100, 60, 513, false, 0},  // on the left edge: not strictly inside
        {120, 60, 513, true, 0},   // armed
        {300, 300, 514, true, 1},  // released anywhere: next page
        {101, 51, 513, true, 1},
        {101, 51, 514, true, 2},
        {139, 69, 513, true, 2},
        {139, 69, 514, true, 0},   // wraps to the first
        {139, 69, 512, false, 0},  // other messages
        {-5, -5, 513, false, 0},   // negative coordinates stay negative
    };
    for (const Step& s : steps) {
        EXPECT_EQ(window.HandleInput(Pack(s.x, s.y), s.message, 0, 0), s.used) << s.x << "," << s.y << " " << s.message;
        EXPECT_EQ(window.GetPage(), s.page) << s.x << "," << s.y << " " << s.message;
    }
}

}  // namespace
