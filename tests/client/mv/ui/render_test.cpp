/*
 * Builds small widget trees, renders them through the UI manager and then reads back what the
 * windows hold: draw items, draw lists, build counts and child order. Widgets draw into the engine
 * window of the Window that encloses them, which for most tests is the root's. Many checks take a
 * build count, change something, render and compare, so the order of change, render and check
 * carries the meaning. The text tests load a font file in their fixture, and one of them swaps in
 * a manager that serves a known font. Positions are given in UI units, while item bounds and
 * vertices are expected in pixels.
 */
#include "client/mv/ui/drawables/coloredrect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxBufferedView.h"
#include "lumarc/graphics/gfxFont.h"
#include "lumarc/graphics/gfxStatsMonitor.h"
#include "lumarc/graphics/font_reference.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// The active items of an engine window that hold triangles.
std::vector<const gfxUIWindow::DrawItem*> Drawn(const gfxUIWindow* w)
{
    // The active list holds indexes into the window's items. The result points at those items
    // themselves, so read it before the next render can rebuild them.
    std::vector<const gfxUIWindow::DrawItem*> items;
    for (int n : w->GetActiveList()) {
        const gfxUIWindow::DrawItem& item = w->GetItems()[size_t(n)];
        if (item.triangles > 0)
            items.push_back(&item);
    }
    return items;
}

Window* NewWindow(int x, int y, int w, int h)
{
    auto* window = new Window(utlPoint(x, y), utlPoint(w, h), true);
    window->Enable(true);
    window->SetPickable(true);
    return window;
}

}  // namespace

TEST_F(UIManagerTest, ColouredRectUnderATintAndItsCachedItem)
{
    auto* tint = new WidgetComposite(utlPoint(100, 100), true);
    tint->SetColor(0x80FFFFFFu);
    auto* rect = new ColoredRect(utlPoint(10, 10), true, 0x80000000u);
    rect->SetAnchorOffset(utlPoint(5, 6));
    Root()->InsertChild(tint);
    tint->InsertChild(rect);
    ui->Render();
    auto items = Drawn(Root()->GetEngineWindow());
    ASSERT_EQ(items.size(), 1u);
    for (const gfxUIVertex& v : items[0]->vertices)
        EXPECT_EQ(v.colour, 0x40000000u);  // alpha trunc(128 x 128 / 255) = 64
    // Left, top, right, bottom: the anchor offset (5, 6) plus the size of 10 gives 15 and 16. The
    // tint widget sits at the origin and adds nothing.
    EXPECT_EQ(items[0]->bounds, (gfxUIRect{5, 6, 15, 16}));
    const int number = items[0]->number;

    // An unchanged setter keeps the item; a clean frame rebuilds nothing.
    const int builds = Root()->GetBuildCount();
    rect->SetColor(0x80000000u);
    ui->Render();
    EXPECT_EQ(Root()->GetBuildCount(), builds);
    // One step in the lowest colour byte is enough to make the window dirty, so its count goes up
    // by exactly one.
    rect->SetColor(0x80000001u);
    ui->Render();
    EXPECT_EQ(Root()->GetBuildCount(), builds + 1);
    // The rebuilt item takes the place of the old one. Two drawn items here would mean that the
    // earlier one was still active.
    ASSERT_EQ(Drawn(Root()->GetEngineWindow()).size(), 1u);
    (void)number;
}

TEST_F(UIManagerTest, ScrollOffsetDrawsChildrenHigherAndOutsideTheClipNothing)
{
    auto* panel = new WidgetComposite(utlPoint(200, 200), true);
    panel->SetAnchorOffset(utlPoint(0, 50));
    auto* rect = new ColoredRect(utlPoint(10, 10), true, 0xFF00FF00u);
    rect->SetAnchorOffset(utlPoint(0, 30));
    Root()->InsertChild(panel);
    panel->InsertChild(rect);
    panel->SetOffset(utlPoint(0, -20));
    ui->Render();
    auto items = Drawn(Root()->GetEngineWindow());
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->bounds, (gfxUIRect{0, 60, 10, 70}));  // 50 + 30 - 20
    // The screen rectangle leaves the scroll offset out: 50 + 30 = 80, which is 20 below the place
    // where the quad is drawn.
    EXPECT_EQ(rect->GetScreenRect(), utlRect(0, 80, 10, 90));

    // Outside its window's clip: nothing drawn, still dirty.
    panel->SetAnchorOffset(utlPoint(5000, 5000));
    ui->Render();
    EXPECT_TRUE(Drawn(Root()->GetEngineWindow()).empty());
    EXPECT_TRUE(panel->NeedsRedraw());
}

TEST_F(UIManagerTest, WindowsRebuildOnlyWhenDirtyAndHideWithoutRebuilding)
{
    Window* a = NewWindow(10, 10, 100, 100);
    Window* b = NewWindow(200, 10, 100, 100);
    Root()->InsertChild(a);
    Root()->InsertChild(b);
    auto* ra = new ColoredRect(utlPoint(10, 10), true, 0xFFFF0000u);
    auto* rb = new ColoredRect(utlPoint(10, 10), true, 0xFF0000FFu);
    a->InsertChild(ra);
    b->InsertChild(rb);
    ui->Render();
    // Baselines for the checks below. The exact number of builds in the first render is left open;
    // the test asks only for at least one.
    const int builtA = a->GetBuildCount(), builtB = b->GetBuildCount();
    ASSERT_GE(builtA, 1);
    ui->Render();  // clean: nothing rebuilt
    EXPECT_EQ(a->GetBuildCount(), builtA);
    EXPECT_EQ(b->GetBuildCount(), builtB);
    // Invalidating the rect dirties the window that encloses it, so a is rebuilt and its sibling b
    // is not.
    ra->Invalidate(false);
    ui->Render();
    EXPECT_EQ(a->GetBuildCount(), builtA + 1);
    EXPECT_EQ(b->GetBuildCount(), builtB);
    EXPECT_EQ(a->GetEngineWindow()->GetX(), 10);
    EXPECT_EQ(b->GetEngineWindow()->GetX(), 200);

    // Hidden: lists kept, the engine window (and what it holds) hidden.
    const auto before = b->GetEngineWindow()->GetActiveList();
    b->SetVisible(false);
    ui->Render();
    EXPECT_FALSE(b->GetEngineWindow()->IsVisible());
    EXPECT_EQ(b->GetEngineWindow()->GetActiveList(), before);
    EXPECT_EQ(b->GetBuildCount(), builtB);
    b->SetVisible(true);
    // Showing the window reaches its engine window at once; there is no render between the call
    // and this check.
    EXPECT_TRUE(b->GetEngineWindow()->IsVisible());

    // The depth after a window is its base plus its maximum depth.
    RenderContext context(0, 0, 7, 0xFFFFFFFFu);
    a->Invalidate(false);
    a->Render(Root(), context);
    EXPECT_EQ(a->GetEngineWindow()->GetDepthBase(), 7);
    EXPECT_EQ(context.depth, 7 + a->GetEngineWindow()->GetMaxDepth());
}

TEST_F(UIManagerTest, MakeTopmostPutsTheWindowAndItsEnclosingWindowsLast)
{
    Window* outer1 = NewWindow(0, 0, 100, 100);
    Window* outer2 = NewWindow(0, 0, 100, 100);
    Window* inner1 = NewWindow(0, 0, 10, 10);
    Window* inner2 = NewWindow(0, 0, 10, 10);
    // The windows to be raised go in ahead of their siblings, so that inserting at the end cannot
    // by itself make the checks on back() pass. One call on the inner window has to move both
    // levels.
    Root()->InsertChild(outer1);
    Root()->InsertChild(outer2);
    outer1->InsertChild(inner1);
    outer1->InsertChild(inner2);
    inner1->MakeTopmost();
    EXPECT_EQ(outer1->GetEngineWindow()->GetChildren().back(), inner1->GetEngineWindow());
    EXPECT_EQ(Root()->GetEngineWindow()->GetChildren().back(), outer1->GetEngineWindow());
}

namespace {

// The bundled font, installed for the engine's fonts.
class UITextTest : public UIManagerTest {
protected:
    void SetUp() override
    {
        UIManagerTest::SetUp();
        fonts = std::make_unique<gfxFontFactory>();
        ASSERT_EQ(fonts->LoadFontResource(gfxtest::FontPath().c_str()), 0);
    }
    void TearDown() override
    {
        // The manager goes before the font factory, so that nothing it holds can outlive the
        // fonts.
        ui.reset();
        fonts.reset();
    }
    // Turns an item's vertices back into one bounding box per quad, taking six vertices, that is
    // two triangles, at a time. Twelve vertices give q = 0 and 6, so two boxes; a remainder of
    // fewer than six is ignored. The boxes come out in drawing order.
    static std::vector<gfxUIRect> Quads(const gfxUIWindow::DrawItem& item)
    {
        std::vector<gfxUIRect> quads;
        for (size_t q = 0; q + 6 <= item.vertices.size(); q += 6) {
            // The starting limits lie far outside any screen position, so the first vertex
            // replaces all four.
            float l = 1e9f, t = 1e9f, r = -1e9f, b = -1e9f;
            for (size_t v = q; v < q + 6; ++v) {
                l = std::min(l, item.vertices[v].x), r = std::max(r, item.vertices[v].x);
                t = std::min(t, item.vertices[v].y), b = std::max(b, item.vertices[v].y);
            }
            // The casts cut off fractions, so the comparisons are in whole pixels.
            quads.push_back({int32_t(l), int32_t(t), int32_t(r), int32_t(b)});
        }
        return quads;
    }
    std::unique_ptr<gfxFontFactory> fonts;
    // As a member it is constructed before SetUp and destroyed after TearDown, so it is there for
    // as long as the fonts are.
    RecordingEffects effects;
};

// A UI manager whose font "Default" is a given engine font.
class FontedUIManager : public UIManager {
public:
    explicit FontedUIManager(const gfxFont* font) : m_font(font) {}
    // The match is exact, and other ids get null. The font is handed out as the caller's own
    // object, neither copied nor deleted here.
    const gfxFont* GetFont(const std::string& id) override { return id == "Default" ? m_font : nullptr; }

private:
    const gfxFont* m_font;
};

}  // namespace

TEST_F(UITextTest, GlyphRunsFromUIPositionsOneListPerPage)
{
    ui->SetResolution(1280, 1024);  // scale (1.0, 1.0666667)
    ui->Render();                   // sizes the root's engine window
    gfxUIWindow* engine = Root()->GetEngineWindow();
    gfxFont font;
    ASSERT_EQ(font.AddFont(gfxtest::kFace, 10, 0, 32, 126), 0);
    // The expected places are computed from these glyph measures instead of being written as
    // numbers, so they follow the font file.
    const gfxtest::FtGlyph a = gfxtest::LoadFt(10, 'A'), b = gfxtest::LoadFt(10, 'B');
    const gfxUIEffect effect = gfxUIWindow::GetDefaultEffect();
    engine->BeginList(true);

    std::vector<int> items;
    float pen = 0;
    // A count of -1 takes the whole text. An empty run succeeds with 0 and must leave no item
    // behind, not even an empty one.
    EXPECT_EQ(ui->DrawGlyphRun(engine, utlPoint(10, 20), font, u"", -1, &pen, 0, 0xFFFFFFFFu, effect, &items), 0);
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(engine->GetActiveList().empty());

    // UI (10, 20) is pixel (10, floor(21.33 + 0.5)) = (10, 21); the tab goes
    // to the next multiple of twice the height, 20.
    const std::u16string text = {'A', 9, 'B'};
    EXPECT_EQ(ui->DrawGlyphRun(engine, utlPoint(10, 20), font, text, -1, &pen, 0, 0xFF00FF00u, effect, &items), 0);
    // The pen counts from the run's own origin: the tab takes it from the end of A to 20, then B
    // adds its advance. The origin's x of 10 shows up only in the quads.
    EXPECT_FLOAT_EQ(pen, float(20 + b.advance));
    ASSERT_EQ(items.size(), 1u);
    const gfxUIWindow::DrawItem& run = engine->GetItems()[size_t(items[0])];
    EXPECT_EQ(run.vertices[0].colour, 0xFF00FF00u);
    const std::vector<gfxUIRect> quads = Quads(run);
    // The tab moves the pen but has no quad. Its code, 9, is also outside the font's range of 32
    // to 126.
    ASSERT_EQ(quads.size(), 2u);
    // Only the origin is scaled. The cell keeps the font's height of 10 pixels, from 21 to 31,
    // although the vertical scale is above 1.
    EXPECT_EQ(quads[0], (gfxUIRect{10 + a.a, 21, 10 + a.a + a.b, 31}));
    EXPECT_EQ(quads[1], (gfxUIRect{10 + 20 + b.a, 21, 10 + 20 + b.a + b.b, 31}));

    // The count stops the run; without a pen it starts at 0.
    items.clear();
    EXPECT_EQ(ui->DrawGlyphRun(engine, utlPoint(0, 0), font, u"AB", 1, nullptr, 0, 0xFFFFFFFFu, effect, &items), 0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(Quads(engine->GetItems()[size_t(items[0])]).size(), 1u);

    // Two glyph pages (two fonts, 'A'-'M' at 10 and 'N'-'Z' at 12): two lists
    // with one bound, the union of both quads; the baseline is 12 down.
    gfxFont two;
    ASSERT_EQ(two.AddFont(gfxtest::kFace, 10, 0, 'A', 'M'), 0);
    ASSERT_EQ(two.AddFont(gfxtest::kFace, 12, 0, 'N', 'Z'), 0);
    const gfxtest::FtGlyph n = gfxtest::LoadFt(12, 'N');
    items.clear();
    pen = 0;
    EXPECT_EQ(ui->DrawGlyphRun(engine, utlPoint(10, 20), two, u"AN", -1, &pen, 0, 0xFFFFFFFFu, effect, &items), 0);
    EXPECT_FLOAT_EQ(pen, float(a.advance + n.advance));
    ASSERT_EQ(items.size(), 2u);
    // A sets the left edge and N the right one. The height is that of the larger font, 21 + 12 =
    // 33, and the smaller A lies within it.
    const gfxUIRect all{10 + a.a, 21, 10 + a.advance + n.a + n.b, 33};
    for (int item : items)
        EXPECT_EQ(engine->GetItems()[size_t(item)].bounds, all);
    // Different textures prove that the two items stand for two glyph pages; with one page a
    // single list would have done.
    EXPECT_NE(engine->GetItems()[size_t(items[0])].effect.GetTexture("UIPrimaryTexture"),
              engine->GetItems()[size_t(items[1])].effect.GetTexture("UIPrimaryTexture"));
    engine->EndList();
}

TEST_F(UITextTest, StatisticsOverlayPrintsTheMonitorsTotalsInGreen)
{
    gfxFont font;
    ASSERT_EQ(font.AddFont(gfxtest::kFace, 12, 0, 32, 126), 0);
    // The old manager is destroyed first. Assigning the new one directly would construct it while
    // the old one still existed.
    ui.reset();
    ui = std::make_unique<FontedUIManager>(&font);
    ASSERT_EQ(ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr), 0);
    ui->SetResolution(1280, 960);
    gfxStatsMonitor monitor;
    // The first argument is a slot, and the overlay prints the sum over the slots: 1000 + 234 =
    // 1234 triangles and 5 + 6 = 11 draw calls.
    monitor.SetCounter(0, gfxStatsMonitor::eTriangles, 1000);
    monitor.SetCounter(1, gfxStatsMonitor::eTriangles, 234);
    monitor.SetCounter(0, gfxStatsMonitor::eDrawCalls, 5);
    monitor.SetCounter(3, gfxStatsMonitor::eDrawCalls, 6);
    monitor.SetCounter(1, gfxStatsMonitor::eTextureChanges, 7);
    monitor.SetCounter(2, gfxStatsMonitor::eTextureWorkingSetMB, 3);

    ui->Render();
    EXPECT_TRUE(Root()->GetDrawLists().empty());  // overlay off
    Root()->SetStatsOverlay(true);
    ui->Render();
    // "Triangles 1234", "Draw Calls 11", "Texture Changes 7", "Texture
    // Working Set [MB] 3": one list a line, a quad per glyph that is no space,
    // the cell tops at y 2, 18, 34 and 50.
    const std::vector<int>& lists = Root()->GetDrawLists();
    ASSERT_EQ(lists.size(), 4u);
    // The characters of each line without its spaces: "Triangles 1234" has 9 + 4 = 13, and
    // "Texture Working Set [MB] 3" has 7 + 7 + 3 + 4 + 1 = 22.
    const size_t glyphs[] = {13, 11, 15, 22};
    for (size_t i = 0; i < 4; ++i) {
        const gfxUIWindow::DrawItem& item = Root()->GetEngineWindow()->GetItems()[size_t(lists[i])];
        const std::vector<gfxUIRect> quads = Quads(item);
        ASSERT_EQ(quads.size(), glyphs[i]) << i;
        EXPECT_EQ(item.bounds.top, int32_t(2 + 16 * i)) << i;
        EXPECT_EQ(item.vertices[0].colour, 0xFF00FF00u);
        // Only a lower limit, because the exact left edge depends on the shape of the first glyph.
        EXPECT_GE(quads[0].left, 2);
    }
    // Rebuilt every frame while on; off again, nothing of it stays.
    const int builds = Root()->GetBuildCount();
    // Nothing was invalidated since the last render, so this rebuild comes from the overlay alone.
    // That is how changed counters reach the screen without a call to Invalidate.
    ui->Render();
    EXPECT_EQ(Root()->GetBuildCount(), builds + 1);
    EXPECT_EQ(Root()->GetDrawLists().size(), 4u);
    Root()->SetStatsOverlay(false);
    ui->Render();
    EXPECT_TRUE(Root()->GetDrawLists().empty());
}

TEST_F(UITextTest, WithoutTheDefaultFontTheOverlayDrawsNothing)
{
    // With a monitor present and the overlay switched on, the missing font is the one reason left
    // for the empty lists.
    gfxStatsMonitor monitor;
    Root()->SetStatsOverlay(true);
    ui->Render();
    EXPECT_TRUE(Root()->GetDrawLists().empty());
    EXPECT_TRUE(Drawn(Root()->GetEngineWindow()).empty());
}

namespace {

// Draws a textured quad and a view's image over its rectangle.
class TexturedProbe : public Widget {
public:
    TexturedProbe(effTextureImpl* texture, gfxBufferedView* view) : Widget(utlPoint(100, 50), true), texture(texture), view(view) {}
    void Render(Window* window, RenderContext& context) override
    {
        const utlRect r = DrawRectFor(window, context);
        // The part of the texture the quad shows, passed by address and so needed only for the
        // call below.
        const gfxUIRect region{0, 0, 32, 16};
        quad = DrawTexturedQuad(r, texture, 0xFF808080u, 0, &region, gfxUIWindow::GetDefaultEffect(), nullptr);
        image = DrawView(r, view, 0xFFFFFFFFu, gfxUIWindow::GetDefaultEffect());
        Widget::Render(window, context);
    }
    effTextureImpl* texture;
    gfxBufferedView* view;
    // Both receive item numbers, used later as indexes. The starting -2 is no valid number, so the
    // test's check for at least 0 also fails if Render never ran.
    int quad = -2, image = -2;
};

}  // namespace

TEST_F(UIManagerTest, TexturedQuadsAndViewsTakeTheirTextureOnACopyOfTheEffect)
{
    // Declared before the texture and the view, and therefore destroyed after them.
    RecordingEffects effects;
    effTexture texture;
    effTextureContext context;
    context.LoadNow = true;
    ASSERT_EQ(texture.Load(&context, assId("ui_mouse_mask.dds")), 0);
    gfxBufferedView view(false);
    const int size[2] = {64, 32};
    view.SetSize(size);
    ASSERT_TRUE(view.GetTexture().IsValid());

    ui->SetResolution(1280, 1024);
    auto* probe = new TexturedProbe(texture.Get(), &view);
    probe->SetAnchorOffset(utlPoint(10, 30));
    Root()->InsertChild(probe);
    ui->Render();
    ASSERT_GE(probe->quad, 0);
    ASSERT_GE(probe->image, 0);
    // The widget's draw lists keep the order of the draw calls, the quad before the image.
    EXPECT_EQ(probe->GetDrawLists(), (std::vector<int>{probe->quad, probe->image}));
    const gfxUIWindow::DrawItem& quad = Root()->GetEngineWindow()->GetItems()[size_t(probe->quad)];
    const gfxUIWindow::DrawItem& image = Root()->GetEngineWindow()->GetItems()[size_t(probe->image)];
    // (10, 30, 110, 80) in UI units: y x 1.0666667 rounds to 32 and 85.
    EXPECT_EQ(quad.bounds, (gfxUIRect{10, 32, 110, 85}));
    EXPECT_EQ(image.bounds, (gfxUIRect{10, 32, 110, 85}));
    EXPECT_EQ(quad.effect.GetTexture("UIPrimaryTexture"), texture.Get());
    EXPECT_EQ(image.effect.GetTexture("UIPrimaryTexture"), view.GetTexture().Get());
    // The default effect is shared by other draws, so a texture set on it directly would show up
    // in them.
    EXPECT_EQ(gfxUIWindow::GetDefaultEffect().GetTexture("UIPrimaryTexture"), nullptr);
    float umax = 0, vmax = 0;
    for (const gfxUIVertex& v : image.vertices)
        umax = std::max(umax, v.u0), vmax = std::max(vmax, v.v0);
    // Compared with the view's own extents rather than with 1, since the view need not fill its
    // whole texture.
    EXPECT_FLOAT_EQ(umax, view.GetUExtent());
    EXPECT_FLOAT_EQ(vmax, view.GetVExtent());
    EXPECT_EQ(quad.vertices[0].colour, 0xFF808080u);
    // The probe points at the local texture and view, which end with this test body, while the
    // manager lives on until TearDown. Taking the probe out first keeps a later render from
    // reaching them, and once removed it is the test's to delete.
    Root()->RemoveChild(probe);
    delete probe;
}
