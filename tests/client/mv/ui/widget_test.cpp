/*
 * Checks how a widget's screen rectangle follows from its parent, anchors, offset and animation
 * state, and what its setters leave behind in messages, the id map and the redraw flag. Probe
 * widgets write to a shared Log, which lets a test compare the exact order of messages. Frame
 * states are passed by address and stay with the test, so they are detached before they go out of
 * scope. Tests that need capture, focus or named colours use the manager's fixture; the rest work
 * on bare widgets.
 */
#include "client/mv/ui/anim/animframedata.h"
#include "client/mv/ui/drawables/coloredrect.h"
#include "ui_fixture.h"

#include <climits>

using namespace uitest;

namespace {

// One row of the layout table. The rows show 0 as the top-left anchor, 4 as the bottom-right and 8
// as the centre. The expected rectangle is in screen coordinates, so it includes the parent's
// offset.
struct LayoutCase {
    const char* name;
    utlPoint parentSize, parentOffset;
    float parentScale;  // 0: no frame state on the parent
    utlPoint size, offset;
    int childAnchor, parentAnchor;
    float scale;  // 0: none
    float ox, oy;  // animation offset (with flag) when not both 0
    utlRect expected;
};

}  // namespace

TEST(WidgetTest, LayoutTable)
{
    // In the first row the halves are taken separately in integers: 10 + 100 / 2 - 5 / 2 = 58,
    // where halving the difference, (100 - 5) / 2, would give 57. Scaling by 0.5 keeps the middle
    // in place, so 100 x 40 shrinks to 50 x 20 starting at (25, 10). The animation offset drops
    // its fraction towards zero, so -2.2 becomes -2 and not -3.
    const LayoutCase cases[] = {
        {"centred odd size", {100, 40}, {10, 20}, 0, {5, 3}, {0, 0}, 8, 8, 0, 0, 0, {58, 39, 63, 42}},
        {"bottom-right anchors", {100, 40}, {0, 0}, 0, {30, 10}, {-5, -5}, 4, 4, 0, 0, 0, {65, 25, 95, 35}},
        {"anchor 9 acts as top-left", {100, 40}, {10, 20}, 0, {30, 10}, {1, 2}, 9, 9, 0, 0, 0, {11, 22, 41, 32}},
        {"anchor -1 acts as top-left", {100, 40}, {10, 20}, 0, {30, 10}, {1, 2}, -1, -1, 0, 0, 0, {11, 22, 41, 32}},
        {"animation scale 0.5", {200, 100}, {0, 0}, 0, {100, 40}, {0, 0}, 0, 0, 0.5f, 0, 0, {25, 10, 75, 30}},
        {"animation offset truncates", {200, 100}, {0, 0}, 0, {10, 10}, {0, 0}, 0, 0, 0, 3.7f, -2.2f,
         {3, -2, 13, 8}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        Probe parent(&log, "P", c.parentSize);
        parent.SetAnchorOffset(c.parentOffset);
        WidgetAnimFrameData parentState, state;
        if (c.parentScale != 0) {
            parentState.m_Scale = {c.parentScale, c.parentScale};
            parentState.SetFlag(WidgetAnimFrameData::eScale);
            parent.SetAnimFrameState(&parentState);
        }
        auto* child = new Probe(&log, "C", c.size);
        parent.InsertChild(child);
        child->SetAnchorOffset(c.offset);
        child->SetChildAnchor(c.childAnchor);
        child->SetParentAnchor(c.parentAnchor);
        if (c.scale != 0) {
            state.m_Scale = {c.scale, c.scale};
            state.SetFlag(WidgetAnimFrameData::eScale);
        }
        if (c.ox != 0 || c.oy != 0) {
            state.m_Translation = {c.ox, c.oy};
            state.SetFlag(WidgetAnimFrameData::eTranslation);
        }
        // Rows without scale or offset run with no state attached at all, not with an empty one.
        if (state.m_Flags)
            child->SetAnimFrameState(&state);
        EXPECT_EQ(child->GetScreenRect(), c.expected);
        // The parent's scaled rectangle is its own affair.
        child->SetAnimFrameState(nullptr);
        // The states are declared after the parent and therefore destroyed before it, so neither
        // widget may still point at them when the scope ends.
        parent.SetAnimFrameState(nullptr);
    }
}

TEST(WidgetTest, ParentScaleMapsOffsetAndSize)
{
    // Offset (10, 5) and size 20 x 10 under a scale of 2 at the parent's
    // top-left: (20, 10, 60, 30) relative to it.
    Log log;
    Probe parent(&log, "P", utlPoint(100, 40));
    WidgetAnimFrameData s;
    s.m_Scale = {2.0f, 2.0f};
    s.SetFlag(WidgetAnimFrameData::eScale);
    auto* child = new Probe(&log, "C", utlPoint(20, 10));
    parent.InsertChild(child);
    child->SetAnchorOffset(utlPoint(10, 5));
    parent.SetAnimFrameState(&s);
    // The parent's own rectangle also moves when it is scaled, so the child is compared relative
    // to the parent's new corner.
    const utlRect pr = parent.GetScreenRect();
    const utlRect r = child->GetScreenRect();
    EXPECT_EQ(utlRect(r.left - pr.left, r.top - pr.top, r.right - pr.left, r.bottom - pr.top), utlRect(20, 10, 60, 30));
    parent.SetAnimFrameState(nullptr);
}

TEST(WidgetTest, SettersSendOneMessageOnlyOnChange)
{
    Log log;
    Probe w(&log, "W", utlPoint(10, 10));
    // These four calls repeat the values the widget already has, and no message may come of them.
    // In the second group a change in one coordinate, 10 to 11, is enough, and offset and anchors
    // share the Move message.
    w.SetSize(utlPoint(10, 10));
    w.SetAnchorOffset(utlPoint(0, 0));
    w.SetChildAnchor(0);
    w.SetParentAnchor(0);
    EXPECT_TRUE(log.empty());
    w.SetSize(utlPoint(11, 10));
    w.SetAnchorOffset(utlPoint(1, 0));
    w.SetChildAnchor(8);
    w.SetParentAnchor(8);
    EXPECT_EQ(log, (Log{"W:Size", "W:Move", "W:Move", "W:Move"}));

    // "position" then "anchorOffset": both one setting, the later wins.
    w.SetAnchorOffset(utlPoint(3, 4));
    w.SetAnchorOffset(utlPoint(7, 8));
    EXPECT_EQ(w.GetAnchorOffset(), utlPoint(7, 8));
}

TEST_F(UIManagerTest, NewWidgetIsNeitherEnabledNorPickableAndDisableReleasesBoth)
{
    UIManager& ui = *this->ui;
    auto* w = new Probe(&log, "W");
    EXPECT_FALSE(w->IsEnabled());
    EXPECT_FALSE(w->IsPickable());
    ui.GetRootWindow()->InsertChild(w);
    w->Enable(true);
    UIEventRouter* r = ui.GetEventRouter();
    r->SetMouseCapture(w);
    r->SetKeyboardFocus(w);
    // Drops what enabling, capture and focus have logged, so that the comparison covers the
    // disabling alone. There the Enable message comes first, then the loss of capture, then that
    // of focus.
    log.clear();
    w->Enable(false);
    EXPECT_EQ(log, (Log{"W:Enable(on)", "W:CaptureLost", "W:FocusLost"}));
    EXPECT_EQ(r->GetMouseCapture(), nullptr);
    EXPECT_EQ(r->GetKeyboardFocus(), nullptr);
}

TEST(WidgetTest, IdMapLaterWinsAndTheEarlierRemovesTheEntryCaselessly)
{
    Log log;
    auto a = std::make_unique<Probe>(&log, "A");
    auto b = std::make_unique<Probe>(&log, "B");
    a->SetID("Panel");
    b->SetID("panel");
    EXPECT_EQ(Widget::FindByID("PANEL"), b.get());
    a.reset();  // destroying the earlier removes the entry though it names the later
    EXPECT_EQ(Widget::FindByID("panel"), nullptr);
    // The widget still carried "panel" but could no longer be found by it; a new id enters it in
    // the map again.
    b->SetID("Other");
    auto c = std::make_unique<Probe>(&log, "C");
    c->SetID("other");
    // Giving up an id has the same effect as destruction: the entry goes by name, although it
    // belongs to c by now.
    b->SetID("renamed");
    EXPECT_EQ(Widget::FindByID("other"), nullptr);
    EXPECT_EQ(Widget::FindByID("Renamed"), b.get());
}

TEST_F(UIManagerTest, ColourByIdKeepsAlphaAndNativeAlphaDoesNotRedraw)
{
    UIManager& ui = *this->ui;
    ui.SetColor("red", 0xFFFF0000u);
    ColoredRect w(utlPoint(10, 10), true, 0x40123456u);
    // The name is found whatever its case, and just the colour part is taken: FF0000 from the
    // table, 0x40 from the widget.
    w.SetColorByID("Red");
    EXPECT_EQ(w.GetColor(), 0x40FF0000u);
    w.Render(nullptr, *std::make_unique<RenderContext>());
    ASSERT_FALSE(w.NeedsRedraw());
    // The same alpha change has two outcomes. Through SetAlpha the colour value changes without a
    // redraw, while SetColor with a different alpha byte, 0x81 for 0x80, asks for one.
    w.SetAlpha(0x80);
    EXPECT_EQ(w.GetColor(), 0x80FF0000u);
    EXPECT_FALSE(w.NeedsRedraw());
    w.SetColor(0x80FF0000u);
    EXPECT_FALSE(w.NeedsRedraw());
    w.SetColor(0x81FF0000u);
    EXPECT_TRUE(w.NeedsRedraw());
}

TEST(WidgetTest, ExtremeSizesAndScalesSaturate)
{
    Log log;
    Probe parent(&log, "P", utlPoint(INT_MAX, INT_MAX));
    parent.SetAnchorOffset(utlPoint(INT_MAX, INT_MIN));
    auto* child = new Probe(&log, "C", utlPoint(INT_MAX, INT_MAX));
    parent.InsertChild(child);
    child->SetParentAnchor(4);
    child->SetAnchorOffset(utlPoint(INT_MAX, INT_MAX));
    WidgetAnimFrameData s;
    // The sums and products here go far beyond an int, where plain signed arithmetic would be
    // undefined. Both horizontal edges have to stop at INT_MAX, which leaves the rectangle with no
    // width.
    s.m_Scale = {1e30f, -1e30f};
    s.SetFlag(WidgetAnimFrameData::eScale);
    parent.SetAnimFrameState(&s);
    const utlRect r = child->GetScreenRect();
    EXPECT_EQ(r.right, INT_MAX);
    EXPECT_EQ(r.left, INT_MAX);
    parent.SetAnimFrameState(nullptr);
}
