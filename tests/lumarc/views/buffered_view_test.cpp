// Render-to-texture views: when they render (the automatic pass's bit, the
// enabled switch, the interval on a clock the test turns, every view after a
// device reset), their target of the view's size, and the automatic pass.
#include "view_fixture.h"

#include "support/report_capture.h"

namespace {

using namespace viewtest;

uint32_t g_now = 0;
uint32_t Now(void*) { return g_now; }

class BufferedView : public ViewFixture {
protected:
    void SetUp() override
    {
        ViewFixture::SetUp();
        g_now = 1000;
    }
    // A view of 8 x 8 on the test clock, clearing to `colour`, showing the scene.
    std::unique_ptr<gfxBufferedView> Make(bool registered, uint32_t colour = 0xFF336699u)
    {
        auto v = std::make_unique<gfxBufferedView>(registered);
        v->SetClock(Now, nullptr);
        v->SetBackgroundColour(colour, false);
        v->SetEnvironment(&scene);
        v->SetEnabled(true);
        v->SetSize(8, 8);
        return v;
    }
    // Whether the view drew: the scene's submit count moved.
    bool Drew(gfxBufferedView& v, uint32_t flags, int expected = 0)
    {
        const size_t before = g_log.size();
        EXPECT_EQ(v.Render(0, 0, flags), expected);
        return g_log.size() != before;
    }
    Scene scene;
};

TEST_F(BufferedView, SkipRules)
{
    const uint32_t pass = gfxBufferedView::kAutomaticPass | 3;
    auto registered = Make(true);
    auto own = Make(false);
    // A registered view renders only in the automatic pass; its owner's
    // build does nothing, an unregistered view's builds as any view's.
    EXPECT_FALSE(Drew(*registered, 3));
    EXPECT_TRUE(Drew(*registered, pass));
    EXPECT_EQ(registered->BuildDisplayList(), 0);
    EXPECT_TRUE(Drew(*own, 0));
    g_log.clear();
    EXPECT_EQ(own->BuildDisplayList(), 42);
    EXPECT_EQ(g_log, (std::vector<std::string>{"submit"}));
    // Disabled: never.
    own->SetEnabled(false);
    EXPECT_FALSE(Drew(*own, pass));
    own->SetEnabled(true);

    // Interval 100 ms: a render restarts the timer; so does a resize.
    struct Step {
        uint32_t now;
        int width; // a resize first when non-zero
        bool draws;
    } steps[] = {
        {1000, 0, true}, {1050, 0, false}, {1099, 0, false}, {1100, 0, true}, {1150, 0, false},
        {1180, 6, false}, {1250, 0, false}, {1279, 0, false}, {1280, 0, true},
    };
    own->SetRenderInterval(100);
    g_now = 1000;
    own->SetSize(7, 7); // restarts at 1000 with the interval: waits
    EXPECT_FALSE(Drew(*own, 0));
    g_now = 900; // a resize at 900: the table starts one interval later
    own->SetSize(8, 8);
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.now);
        g_now = s.now;
        if (s.width)
            own->SetSize(s.width, s.width);
        EXPECT_EQ(Drew(*own, 0), s.draws);
    }

    // After a device reset every registered view renders whatever its interval.
    registered->SetRenderInterval(100000);
    g_now = 5000;
    registered->SetSize(4, 4);
    EXPECT_FALSE(Drew(*registered, pass));
    ASSERT_EQ(device->ResetWithCurrentSettings(), 0);
    EXPECT_EQ(registered->GetCurrentInterval(), 0u);
    EXPECT_TRUE(Drew(*registered, pass));
    EXPECT_FALSE(Drew(*registered, pass)) << "the interval holds again";

    // Before it has a size (a widget not laid out yet) a view draws nothing
    // and says nothing, not even of its projection, and draws once it has one.
    mvtest::ReportCapture capture;
    auto unsized = std::make_unique<gfxBufferedView>(true);
    unsized->SetClock(Now, nullptr);
    unsized->SetEnvironment(&scene);
    unsized->SetEnabled(true);
    EXPECT_FALSE(Drew(*unsized, pass));
    unsized->SetSize(8, 0);
    EXPECT_FALSE(Drew(*unsized, pass));
    EXPECT_TRUE(capture.messages.empty()) << capture.messages.front();
    unsized->SetSize(8, 8);
    EXPECT_TRUE(Drew(*unsized, pass));
}

TEST_F(BufferedView, TargetOfTheViewsSize)
{
    auto v = Make(false);
    EXPECT_EQ(v->GetTypeTag(), gfxBufferedView::kTypeTag);
    ASSERT_TRUE(v->GetTexture().IsValid());
    EXPECT_EQ(v->GetTexture()->GetWidth(), 8);
    EXPECT_EQ(v->GetTexture()->GetFormat(), D3DFMT_A8R8G8B8);
    EXPECT_EQ(v->GetUExtent(), 1.0f);

    // Rendered into its target with depth and colour cleared, from (0, 0).
    Fill(0xFF000000u);
    ASSERT_TRUE(Drew(*v, 0));
    const std::vector<uint32_t> p = Pixels(v->GetTexture()->GetSurface());
    ASSERT_EQ(p.size(), 64u);
    for (uint32_t c : p)
        EXPECT_EQ(c, 0xFF336699u);
    EXPECT_EQ(At(0, 0), 0xFF000000u);

    // Size 0 x 0 still has a 1 x 1 target (extents 0); a new size a new target.
    v->SetSize(0, 0);
    ASSERT_TRUE(v->GetTexture().IsValid());
    EXPECT_EQ(v->GetTexture()->GetWidth(), 1);
    EXPECT_EQ(v->GetTexture()->GetHeight(), 1);
    EXPECT_EQ(v->GetUExtent(), 0.0f);
    // Render targets are made in powers of two: 5 x 3 uses 5/8 by 3/4 of 8 x 4.
    v->SetSize(5, 3);
    EXPECT_EQ(v->GetTexture()->GetWidth(), 8);
    EXPECT_EQ(v->GetTexture()->GetHeight(), 4);
    EXPECT_EQ(v->GetUExtent(), 0.625f);
    EXPECT_EQ(v->GetVExtent(), 0.75f);

    // No target: -1 (after the list was built). The device's reset makes it again.
    v->ReleaseRenderTargets(0);
    EXPECT_TRUE(Drew(*v, 0, -1));
    v->OnResetDevice();
    ASSERT_TRUE(v->GetTexture().IsValid());
    EXPECT_EQ(v->GetTexture()->GetWidth(), 8);
    EXPECT_EQ(v->GetVExtent(), 0.75f);

    // Render mode 5 is the only one a buffered view cannot render.
    for (int mode : {0, 1, 2, 5}) {
        v->SetRenderMode(mode);
        EXPECT_EQ(v->CanRender(), mode != 5) << mode;
    }
}

TEST_F(BufferedView, AutomaticPassRendersTheRegisteredViews)
{
    auto a = Make(true, 0xFF112233u);
    auto b = Make(true, 0xFF445566u);
    auto own = Make(false);
    g_log.clear();
    EXPECT_EQ(gfxBufferedView::RenderAllBuffered(), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"submit", "submit"}));
    EXPECT_EQ(Pixels(a->GetTexture()->GetSurface())[0], 0xFF112233u);
    EXPECT_EQ(Pixels(b->GetTexture()->GetSurface())[0], 0xFF445566u);

    // A view that fails makes the pass fail; the others still render.
    a->ReleaseRenderTargets(0);
    b->SetBackgroundColour(0xFF778899u, false);
    g_log.clear();
    EXPECT_EQ(gfxBufferedView::RenderAllBuffered(), -1);
    EXPECT_EQ(g_log, (std::vector<std::string>{"submit", "submit"}));
    EXPECT_EQ(Pixels(b->GetTexture()->GetSurface())[0], 0xFF778899u);

    // Leaving the pass, and destruction, take a view out of it.
    b->SetAutoRender(false);
    a.reset();
    g_log.clear();
    EXPECT_EQ(gfxBufferedView::RenderAllBuffered(), 0);
    EXPECT_TRUE(g_log.empty());
}

} // namespace
