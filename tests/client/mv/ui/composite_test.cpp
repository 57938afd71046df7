#include "shared/mv/util/xmlload.h"
#include "ui_fixture.h"

#include <tinyxml.h>

using namespace uitest;

namespace {

// A 100 x 100 pickable composite at (0, 0) with two children.
struct Tree {
    Tree()
    {
        Place(&root, 0, 0, 100, 100);
        root.SetCaptureMouseInput(false);
        a = Place(new Probe(&log, "A"), 10, 10, 40, 40);
        b = Place(new Probe(&log, "B"), 30, 30, 40, 40);
        root.InsertChild(a);
        root.InsertChild(b);
    }
    Log log;
    Probe root{&log, "R"};
    Probe* a;
    Probe* b;
};

}  // namespace

TEST(WidgetCompositeTest, HitTests)
{
    {
        Tree t;
        EXPECT_EQ(t.root.GetWidgetAtPoint(utlPoint(35, 35)), t.b);  // the later is on top
        EXPECT_EQ(t.root.GetWidgetAtPoint(utlPoint(15, 15)), t.a);
        EXPECT_EQ(t.root.GetWidgetAtPoint(utlPoint(90, 5)), nullptr);
        t.root.SetPickable(false);
        EXPECT_EQ(t.root.GetWidgetAtPoint(utlPoint(35, 35)), nullptr);
    }
    {
        Tree t;  // a child sticking out
        t.b->SetAnchorOffset(utlPoint(90, 90));
        EXPECT_EQ(t.root.GetWidgetAtPoint(utlPoint(120, 120)), nullptr);
        t.root.SetClipChildren(false);
        EXPECT_EQ(t.root.GetWidgetAtPoint(utlPoint(120, 120)), t.b);
    }
    {
        Tree t;  // capture mouse input: only where no child is hit, and never at alpha 0
        t.root.SetCaptureMouseInput(true);
        EXPECT_EQ(t.root.GetWidgetAtPoint(utlPoint(90, 5)), &t.root);
        t.root.SetColor(0x00FFFFFFu);
        EXPECT_EQ(t.root.GetWidgetAtPoint(utlPoint(90, 5)), nullptr);
    }
    {
        Tree t;  // a scroll offset shifts hit tests, not the rectangles
        t.root.SetOffset(utlPoint(0, -20));
        EXPECT_EQ(t.root.GetWidgetAtPoint(utlPoint(15, 25)), t.a);  // A shows at (10, -10, 50, 30)
        EXPECT_EQ(t.root.GetWidgetAtPoint(utlPoint(15, 45)), nullptr);
        EXPECT_EQ(t.a->GetScreenRect(), utlRect(10, 10, 50, 50));
    }
}

TEST(WidgetCompositeTest, InsertOrderMovesAndCycles)
{
    Tree t;
    Log& log = t.log;
    auto* c = new Probe(&log, "C");
    Probe stranger(&log, "S");
    t.root.InsertChild(c, &stranger);  // not a child: the front
    EXPECT_EQ(t.root.GetChildren().front(), c);
    t.root.InsertChild(c, t.a);  // after A
    EXPECT_EQ((std::vector<Widget*>(t.root.GetChildren().begin(), t.root.GetChildren().end())),
              (std::vector<Widget*>{t.a, c, t.b}));

    Probe other(&log, "O");
    other.InsertChild(c);  // moves
    EXPECT_FALSE(t.root.HasChild(c));
    EXPECT_EQ(c->GetParent(), &other);
    EXPECT_EQ(t.root.RemoveChild(c), -1);

    // Itself or an ancestor as a child: refused, nothing changed.
    auto* inner = new Probe(&log, "I");
    t.a->InsertChild(inner);
    EXPECT_EQ(t.a->InsertChild(t.a), -1);
    EXPECT_EQ(inner->InsertChild(&t.root), -1);
    EXPECT_EQ(inner->InsertChild(t.a, nullptr), -1);
    EXPECT_EQ(t.a->GetParent(), &t.root);
    EXPECT_EQ(t.root.GetParent(), nullptr);
    EXPECT_EQ(t.root.InsertChild(nullptr), -1);
}

// A widget deleted while listed leaves the list, and the widgets whose parent
// it was lose their parent.
TEST(WidgetCompositeTest, ADeletedWidgetLeavesNoPointerToItself)
{
    Tree t;
    t.b->SetParent(t.a);  // the pointer only: the root still holds b
    delete t.a;
    EXPECT_EQ((std::vector<Widget*>(t.root.GetChildren().begin(), t.root.GetChildren().end())),
              (std::vector<Widget*>{t.b}));
    EXPECT_EQ(t.b->GetParent(), nullptr);
    EXPECT_EQ(t.b->GetEventParent(), nullptr);
}

// A composite that keeps its children (a frame its pieces) keeps them: an
// insertion elsewhere is refused rather than leave a child in two lists.
TEST_F(UIManagerTest, AChildItsCompositeKeepsStaysThere)
{
    TiXmlDocument doc;
    ASSERT_TRUE(Morvane::ParseXmlText(doc, "<Frame/>"));
    std::unique_ptr<Widget> widget(ui->CreateWidgetFromXML(doc.RootElement()));
    auto* frame = dynamic_cast<WidgetComposite*>(widget.get());
    ASSERT_NE(frame, nullptr);
    ASSERT_FALSE(frame->GetChildren().empty());
    Widget* piece = frame->GetChildren().front();
    reports.messages.clear();
    EXPECT_EQ(Root()->InsertChild(piece), -1);
    EXPECT_EQ(reports.messages, std::vector<std::string>{"RemoveChild disallowed"});
    EXPECT_TRUE(frame->HasChild(piece));
    EXPECT_FALSE(Root()->HasChild(piece));
    EXPECT_EQ(piece->GetParent(), frame);
}

TEST_F(UIManagerTest, InsertedWindowKeepsEngineWindowsInListOrder)
{
    Window& root = *Root();
    auto* w1 = new Window(utlPoint(0, 0), utlPoint(10, 10), true);
    auto* w2 = new Window(utlPoint(0, 0), utlPoint(10, 10), true);
    auto* w3 = new Window(utlPoint(0, 0), utlPoint(10, 10), true);
    root.InsertChild(w1);
    root.InsertChild(w3);
    root.InsertChild(w2, w1);
    const auto& engines = root.GetEngineWindow()->GetChildren();
    ASSERT_EQ(engines.size(), 3u);
    EXPECT_EQ(engines[0], w1->GetEngineWindow());
    EXPECT_EQ(engines[1], w2->GetEngineWindow());
    EXPECT_EQ(engines[2], w3->GetEngineWindow());

    // A window under a composite outside any window attaches at its first render inside one.
    auto* loose = new WidgetComposite(utlPoint(10, 10), true);
    auto* late = new Window(utlPoint(0, 0), utlPoint(5, 5), true);
    loose->InsertChild(late);
    EXPECT_TRUE(late->NeedsAttaching());
    root.InsertChild(loose);
    ui->Render();
    EXPECT_FALSE(late->NeedsAttaching());
    EXPECT_EQ(late->GetEngineWindow()->GetParent(), root.GetEngineWindow());
}
