#include "client/mv/ui/drawables/coloredrect.h"
#include "ui_fixture.h"

#include <algorithm>
#include <vector>

using namespace uitest;

TEST_F(UIManagerTest, SetResolutionTable)
{
    struct Case {
        int w, h;
        utlPoint ui;
        float sx, sy;
        bool wide;
    };
    const Case cases[] = {
        {1280, 1024, {1280, 960}, 1.0f, 1.0666667f, false},
        {1920, 1080, {1706, 960}, 1.1254396f, 1.125f, true},
        {1440, 960, {1280, 960}, 1.125f, 1.0f, false},  // exactly 1.5 is standard
        {0, 0, {1280, 960}, 1.0f / 1280.0f, 1.0f / 960.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        ui->SetResolution(c.w, c.h);
        EXPECT_EQ(ui->GetUISize(), c.ui);
        EXPECT_FLOAT_EQ(ui->GetScaleX(), c.sx);
        EXPECT_FLOAT_EQ(ui->GetScaleY(), c.sy);
        EXPECT_EQ(ui->GetWideScreen(), c.wide);
        EXPECT_EQ(Root()->GetSize(), c.ui);
    }
    EXPECT_EQ(ui->GetScreenSize(), utlPoint(1, 1));
}

TEST_F(UIManagerTest, ColoursFallBackToIdNotFound)
{
    EXPECT_EQ(ui->GetColorByID("never"), 0xFFFFFFFFu);
    ui->SetColor("IdNotFound", 0xFF102030u);
    EXPECT_EQ(ui->GetColorByID("never"), 0xFF102030u);
}

TEST_F(UIManagerTest, DestroyWidgetIsDeferredQueuedOnceAndUnlinksAtOnce)
{
    bool gone = false;
    auto* w = Place(new Probe(&log, "W"), 0, 0, 100, 100);
    w->onDestroy = [&] { gone = true; };
    Root()->InsertChild(w);
    // Destroyed from its own click handler: alive to the end of the event processing.
    w->onClick = [&] {
        ui->DestroyWidget(w, nullptr);
        ui->DestroyWidget(w, nullptr);
    };
    Queue(Mouse(MouseEvent::eMouseClicked, 10, 10));
    Queue(Mouse(MouseEvent::eMouseMove, 10, 10));
    ui->ProcessInput();
    EXPECT_FALSE(gone);
    EXPECT_TRUE(ui->IsQueuedForDestruction(w));
    // No parent given: the widget's own parent lets go of it now, so the
    // tree never holds a freed child.
    EXPECT_FALSE(Root()->HasChild(w));
    EXPECT_EQ(w->GetParent(), nullptr);
    EXPECT_EQ(Root()->GetWidgetAtPoint(utlPoint(10, 10)), nullptr);
    ui->Update(16);
    EXPECT_TRUE(gone);
    ui->Render();
}

TEST_F(UIManagerTest, DestroyQueuedByADestructorWaitsForTheNextUpdate)
{
    bool secondGone = false;
    auto* first = new Probe(&log, "1");
    auto* second = new Probe(&log, "2");
    second->onDestroy = [&] { secondGone = true; };
    Root()->InsertChild(first);
    Root()->InsertChild(second);
    first->onDestroy = [&] { ui->DestroyWidget(second, nullptr); };
    ui->DestroyWidget(first, nullptr);
    ui->Update(16);
    EXPECT_FALSE(secondGone);
    EXPECT_TRUE(ui->IsQueuedForDestruction(second));
    ui->Update(16);
    EXPECT_TRUE(secondGone);
}

TEST_F(UIManagerTest, InitTwiceKeepsOneRootAndRouterAndTheFactoryTypes)
{
    ASSERT_EQ(ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr), 0);
    EXPECT_EQ(UIEventRouter::GetInstance(), ui->GetEventRouter());
    EXPECT_EQ(Widget::FindByID("RootWindow"), Root());
    EXPECT_TRUE(Root()->IsEnabled());
    EXPECT_TRUE(Root()->IsPickable());
    EXPECT_EQ(ui->GetWidgetTypeNames(), (std::vector<std::string>{"Movie", "MovieComposite", "ColoredRect", "Bitmap", "Text", "WidgetComposite", "CheckBox", "ComboBox", "EditBox", "Frame", "PasswordBox", "ProgressBar", "PushButton", "RichText", "SceneView", "ScrollBar", "Slider", "Spinner", "ToggleButton", "Window"}));
    EXPECT_EQ(ui->CreateWidget("NoSuchType", nullptr), nullptr);
    EXPECT_EQ(ui->CreateWidget("coloredrect", nullptr), nullptr);  // type names are exact
    std::unique_ptr<Widget> rect(ui->CreateWidget("ColoredRect", nullptr));
    EXPECT_NE(dynamic_cast<ColoredRect*>(rect.get()), nullptr);
}

TEST_F(UIManagerTest, ScreenPlacement)
{
    auto* w = new Probe(&log, "W");
    Root()->InsertChild(w);
    w->SetSize(utlPoint(105, 990));
    w->SetAnchorOffset(utlPoint(-5, 10));
    utlRect out;
    EXPECT_EQ(ui->GetOffscreenAmount(w, out), 9);  // (-5, 10, 100, 1000)
    EXPECT_EQ(out, utlRect(5, 0, 0, 40));
    w->SetSize(utlPoint(101, 51));
    ui->CenterOnScreen(w);
    EXPECT_EQ(w->GetAnchorOffset(), utlPoint(589, 454));
}

TEST_F(UIManagerTest, ScaleRulesBothWays)
{
    ui->SetResolution(1280, 1024);  // scale (1.0, 1.0666667)
    const gfxUIRect p = ui->ScaleRect(utlRect(0, 0, 640, 480));
    EXPECT_EQ(p.right, 640);
    EXPECT_EQ(p.bottom, 512);
    EXPECT_EQ(ui->UnscaleClipRect(p), utlRect(0, 0, 640, 480));
    // A clip pushed inside a smaller one is not cut down.
    gfxUIWindow engine;
    ui->PushScaledClipRect(utlRect(0, 0, 10, 10), &engine);
    ui->PushScaledClipRect(utlRect(0, 0, 640, 480), &engine);
    EXPECT_EQ(engine.GetClipRect().bottom, 512);
    ui->PopClipRect(&engine);
    ui->PopClipRect(&engine);
}

TEST_F(UIManagerTest, MouseMaskIsRequiredAndFollowsThePointer)
{
    ASSERT_TRUE(ui->HasMouseMask());
    ui->GetCursor()->x = 640;
    ui->GetCursor()->y = 480;
    ui->Update(16);
    // Rows (10, 0, 0, 0), (0, -7.5, 0, 0), (0, 0, 1, 0), (0.5, 0.5, 0, 1) for a
    // 64 x 64 mask in 1280 x 960, transposed.
    const float expected[16] = {10, 0, 0, 0.5f, 0, -7.5f, 0, 0.5f, 0, 0, 1, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(ui->GetMouseMaskTransform()[i], expected[i]) << i;

    // Without the file the initialisation fails with its report.
    ui.reset();
    assSearchPaths::Instance().Clear();
    assets.manager.ForgetAsset(assId("ui_mouse_mask.dds"));
    UIManager other;
    reports.messages.clear();
    EXPECT_EQ(other.Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr), -1);
    EXPECT_TRUE(reports.Saw("Failed to init ui_mouse_mask.dds"));
    EXPECT_FALSE(other.HasMouseMask());
}

TEST_F(UIManagerTest, ALostDeviceInvalidatesTheWholeTree)
{
    auto* window = new Window(utlPoint(10, 10), utlPoint(100, 100), true);
    auto* rect = new ColoredRect(utlPoint(10, 10), true, 0xFFFF0000u);
    Root()->InsertChild(window);
    window->InsertChild(rect);
    ui->Render();
    ASSERT_FALSE(rect->NeedsRedraw());
    ASSERT_FALSE(window->IsDirty());
    const int builds = window->GetBuildCount();
    ASSERT_EQ(device.device->ResetWithCurrentSettings(), 0);
    EXPECT_TRUE(rect->NeedsRedraw());
    EXPECT_TRUE(window->IsDirty());
    EXPECT_TRUE(Root()->IsDirty());
    ui->Render();
    EXPECT_EQ(window->GetBuildCount(), builds + 1);
    EXPECT_FALSE(rect->NeedsRedraw());
}

TEST_F(UIManagerTest, TheRootWindowIsNeverQueuedAndADeletedRootLeavesNoPointer)
{
    // Asked to destroy its own root, the manager does nothing: the root
    // stays whole and drawn, its children with it.
    Window* root = Root();
    auto* rect = new ColoredRect(utlPoint(10, 10), true, 0xFFFF0000u);
    root->InsertChild(rect);
    ui->DestroyWidget(root, nullptr);
    EXPECT_FALSE(ui->IsQueuedForDestruction(root));
    ui->DestroyWidget(root, root);
    EXPECT_FALSE(ui->IsQueuedForDestruction(root));
    ui->Update(16);
    ui->Render();
    EXPECT_EQ(Root(), root);
    EXPECT_EQ(Widget::FindByID("RootWindow"), root);
    EXPECT_TRUE(root->HasChild(rect));
    EXPECT_FALSE(rect->NeedsRedraw());

    // A root deleted some other way is forgotten, so every later step finds
    // no root rather than a freed one.
    delete root;
    EXPECT_EQ(Root(), nullptr);
    ui->Update(16);
    ui->Render();
    ui->SetResolution(1920, 1080);
    ui->OnLostDevice();
    EXPECT_EQ(ui->UnInit(), 0);
}

TEST_F(UIManagerTest, ManyWidgetsQueuedInOneFrameAreAllDestroyedAtItsUpdate)
{
    // Every destroy asks whether its widget is queued already: thousands of
    // distinct widgets are each queued once, and a repeat is not queued
    // twice. What the queueing costs as the count grows is measured by
    // bench_ui_destroy_queue.
    constexpr size_t kWidgets = 8000;
    std::vector<Widget*> widgets;
    for (size_t i = 0; i < kWidgets; ++i)
        widgets.push_back(new ColoredRect(utlPoint(1, 1), true, 0xFFFFFFFFu));
    for (Widget* w : widgets)
        ui->DestroyWidget(w, nullptr);
    ui->DestroyWidget(widgets[kWidgets / 2], nullptr);
    for (size_t i : {size_t(0), kWidgets / 2, kWidgets - 1})
        EXPECT_TRUE(ui->IsQueuedForDestruction(widgets[i])) << i;
    ui->Update(0);
    for (size_t i : {size_t(0), kWidgets / 2, kWidgets - 1})
        EXPECT_FALSE(ui->IsQueuedForDestruction(widgets[i])) << i;
}

// Whether a widget is queued is answered in one step however long the
// queue: N and 8N widgets queued in one frame, each asked of once more.
TEST_F(UIManagerTest, AskingWhetherAWidgetIsQueuedCostsOneStepAtAnyCount)
{
    for (const size_t n : {1000, 8000}) {
        SCOPED_TRACE(n);
        std::vector<Widget*> widgets;
        for (size_t i = 0; i < n; ++i)
            widgets.push_back(new ColoredRect(utlPoint(1, 1), true, 0xFFFFFFFFu));
        const uint64_t before = ui->GetQueueSearchSteps();
        for (Widget* w : widgets)
            ui->DestroyWidget(w, nullptr);
        for (size_t i = n; i-- > 0;)
            ASSERT_TRUE(ui->IsQueuedForDestruction(widgets[i]));
        EXPECT_EQ(ui->GetQueueSearchSteps() - before, 2 * n);
        ui->Update(0);
    }
}
