#include "client/mv/ui/drawables/coloredrect.h"
#include "ui_fixture.h"

using namespace uitest;

namespace {

// The active items of an engine window that hold triangles.
std::vector<const gfxUIWindow::DrawItem*> Drawn(const gfxUIWindow* w)
{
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
    EXPECT_EQ(items[0]->bounds, (gfxUIRect{5, 6, 15, 16}));
    const int number = items[0]->number;

    // An unchanged setter keeps the item; a clean frame rebuilds nothing.
    const int builds = Root()->GetBuildCount();
    rect->SetColor(0x80000000u);
    ui->Render();
    EXPECT_EQ(Root()->GetBuildCount(), builds);
    rect->SetColor(0x80000001u);
    ui->Render();
    EXPECT_EQ(Root()->GetBuildCount(), builds + 1);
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
    const int builtA = a->GetBuildCount(), builtB = b->GetBuildCount();
    ASSERT_GE(builtA, 1);
    ui->Render();  // clean: nothing rebuilt
    EXPECT_EQ(a->GetBuildCount(), builtA);
    EXPECT_EQ(b->GetBuildCount(), builtB);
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
    Root()->InsertChild(outer1);
    Root()->InsertChild(outer2);
    outer1->InsertChild(inner1);
    outer1->InsertChild(inner2);
    inner1->MakeTopmost();
    EXPECT_EQ(outer1->GetEngineWindow()->GetChildren().back(), inner1->GetEngineWindow());
    EXPECT_EQ(Root()->GetEngineWindow()->GetChildren().back(), outer1->GetEngineWindow());
}
