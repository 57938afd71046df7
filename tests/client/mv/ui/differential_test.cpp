// Random widget trees against a direct model: every screen rectangle
// recomputed from the anchored layout's own formulas, and the widget at a
// point found by brute force over the flattened tree (each ancestor chain's
// flags and clips, offsets summed, the last in render order winning).
#include "client/mv/ui/anim/animframedata.h"
#include "client/mv/ui/base/widgetcomposite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

// What the model knows of one widget. Add draws these values, applies them to the real widget and
// keeps them here, so the expected rectangles never depend on the widget's own layout answers.
struct Node {
    Widget* widget = nullptr;
    WidgetComposite* composite = nullptr;  // when it is one
    int parent = -1;                       // index, -1 for the root
    utlPoint size, offset;
    int32_t childAnchor = 0, parentAnchor = 0;
    bool resize = false;
    bool scaled = false, moved = false;
    float sx = 1, sy = 1, ox = 0, oy = 0;
    utlPoint scroll{0, 0};
};

// Builds real widgets and their model side by side from one seed. Nodes refer to each other by
// index, and a parent is in the list before its children, so the recursions up the parent links
// end at the root.
class Tree {
public:
    explicit Tree(uint32_t seed) : m_random(seed)
    {
        const int count = Int(1, 300);
        for (int i = 0; i < count; ++i)
            Add(i == 0 ? -1 : PickParent());
        // The tree must be complete by now: the walk reads the composites' final child lists.
        // Rectangles, scales and chains are then stored once per node, because At needs them for
        // every point.
        Walk(0, m_order);
        for (size_t i = 0; i < nodes.size(); ++i) {
            m_rects.push_back(Rect(int(i)));
            m_scales.push_back({ScaleX(int(i)), ScaleY(int(i))});
            std::vector<int> chain;
            for (int a = nodes[i].parent; a >= 0; a = nodes[size_t(a)].parent)
                chain.insert(chain.begin(), a);
            m_chains.push_back(chain);
        }
    }
    // Deleting the root takes the children with it. Members are destroyed after this body, so the
    // animation states are still there while the widgets go.
    ~Tree() { delete nodes[0].widget; }


    // The anchored layout, worked out from its formulas.
    utlPoint Size(int i) const
    {
        // A resized widget takes its parent's size before any scaling, and that parent may itself
        // be resized.
        const Node& n = nodes[size_t(i)];
        return n.resize && n.parent >= 0 ? Size(n.parent) : n.size;
    }
    float ScaleX(int i) const
    {
        const Node& n = nodes[size_t(i)];
        // Scales multiply down the tree: 0.5 under a parent of 2.0 gives 1.0.
        return (n.scaled ? n.sx : 1.0f) * (n.parent >= 0 ? ScaleX(n.parent) : 1.0f);
    }
    float ScaleY(int i) const
    {
        const Node& n = nodes[size_t(i)];
        return (n.scaled ? n.sy : 1.0f) * (n.parent >= 0 ? ScaleY(n.parent) : 1.0f);
    }
    static utlPoint Anchor(int32_t a, utlPoint s)
    {
        // 1 to 7 run clockwise from the top middle to the left middle, and 8 is the centre. Other
        // values mean the top left corner. Halves are integer divisions, so a width of 5 is
        // anchored at 2.
        switch (a) {
        case 1: return {s.x / 2, 0};
        case 2: return {s.x, 0};
        case 3: return {s.x, s.y / 2};
        case 4: return {s.x, s.y};
        case 5: return {s.x / 2, s.y};
        case 6: return {0, s.y};
        case 7: return {0, s.y / 2};
        case 8: return {s.x / 2, s.y / 2};
        default: return {0, 0};
        }
    }
    utlRect Rect(int i) const
    {
        const Node& n = nodes[size_t(i)];
        const utlPoint size = Size(i);
        int32_t w = size.x, h = size.y, dx = 0, dy = 0;
        if (n.scaled) {
            const int32_t sw = int32_t(float(w) * n.sx), sh = int32_t(float(h) * n.sy);
            // Scaling keeps the centre: a width of 100 at 2.0 becomes 200 with dx -50, and 101 at
            // 0.5 becomes 50 with dx 25.
            dx = (w - sw) / 2, dy = (h - sh) / 2;
            w = sw, h = sh;
        }
        if (n.moved)
            dx += int32_t(n.ox), dy += int32_t(n.oy);
        // Both anchors use sizes before scaling; the widget's own scale enters only through dx,
        // dy, w and h.
        const utlPoint base = n.parent >= 0 ? Anchor(n.parentAnchor, Size(n.parent)) : utlPoint(0, 0);
        const utlPoint own = Anchor(n.childAnchor, size);
        const int32_t px = base.x + n.offset.x - own.x, py = base.y + n.offset.y - own.y;
        if (n.parent < 0)
            return utlRect(px + dx, py + dy, px + dx + w, py + dy + h);
        const float psx = ScaleX(n.parent), psy = ScaleY(n.parent);
        const utlRect p = Rect(n.parent);
        // The parent's accumulated scale applies to position and translation together, with one
        // truncation. The size has been truncated before: a width of 3 at 0.5 is 1, and under a
        // parent of 2.0 it becomes 2, not 3.
        const int32_t left = p.left + int32_t(float(px + dx) * psx), top = p.top + int32_t(float(py + dy) * psy);
        return utlRect(left, top, left + int32_t(float(w) * psx), top + int32_t(float(h) * psy));
    }

    // Brute force: every widget that the point reaches through its ancestors.
    Widget* At(const utlPoint& point) const
    {
        Widget* best = nullptr;
        for (int i : m_order) {
            utlPoint p = point;
            bool reached = true;
            for (int a : m_chains[size_t(i)]) {
                const Node& an = nodes[size_t(a)];
                // Tested before this ancestor's scroll is taken off, since its scroll moves its
                // children and not its own clip rectangle. A composite that doesn't clip lets the
                // point through to children sticking out.
                if (!Live(a) || (an.composite->GetClipChildren() && !Inside(m_rects[size_t(a)], p))) {
                    reached = false;
                    break;
                }
                // Rectangles ignore scrolling, so the point moves instead. With a scroll of -20 at
                // scale 1, y 25 becomes 45 for everything below this ancestor.
                p.x -= int32_t(float(an.scroll.x) * m_scales[size_t(a)].x);
                p.y -= int32_t(float(an.scroll.y) * m_scales[size_t(a)].y);
            }
            if (!reached || !Live(i) || !Inside(m_rects[size_t(i)], p))
                continue;
            const Node& n = nodes[size_t(i)];
            if (n.composite && (!n.composite->GetCaptureMouseInput() || (n.widget->GetDrawColor() >> 24) == 0))
                continue;  // hit only through a child, which comes later in the order
            // No early exit: a later hit replaces an earlier one, which puts children above their
            // parent and later siblings on top.
            best = n.widget;
        }
        return best;
    }

    // Tree building and the test's points share this generator, so adding, removing or reordering
    // a draw changes everything drawn after it for the same seed.
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_random); }
    std::vector<Node> nodes;

private:
    bool Live(int i) const
    {
        const Widget* w = nodes[size_t(i)].widget;
        return w->IsEnabled() && w->IsVisible() && w->IsPickable();
    }
    static bool Inside(const utlRect& r, const utlPoint& p)
    {
        // Right and bottom edges are outside, so a widget of width or height 0 is never hit.
        return r.left <= p.x && p.x < r.right && r.top <= p.y && p.y < r.bottom;
    }
    // Pre-order of the composites' own lists: the render order.
    void Walk(int i, std::vector<int>& out) const
    {
        out.push_back(i);
        // Sibling order comes from the real lists, and each child is matched to its node by
        // pointer.
        if (const WidgetComposite* c = nodes[size_t(i)].composite)
            for (const Widget* child : c->GetChildren())
                for (size_t k = 0; k < nodes.size(); ++k)
                    if (nodes[k].widget == child)
                        Walk(int(k), out);
    }
    std::vector<int> m_order;
    std::vector<utlRect> m_rects;
    std::vector<UIScale> m_scales;
    std::vector<std::vector<int>> m_chains;  // ancestors, root first
    int Depth(int i) const { return nodes[size_t(i)].parent < 0 ? 0 : 1 + Depth(nodes[size_t(i)].parent); }
    int PickParent()
    {
        for (;;) {
            const int i = Int(0, int(nodes.size()) - 1);
            // The root is a composite at depth 0, so the loop can always find a parent. The limit
            // keeps widgets at depth 7 or less, which bounds the recursions.
            if (nodes[size_t(i)].composite && Depth(i) < 7)
                return i;
        }
    }
    bool Chance(int percent) { return Int(1, 100) <= percent; }
    void Add(int parent)
    {
        Node n;
        n.parent = parent;
        n.size = utlPoint(Int(0, 400), Int(0, 300));
        n.offset = utlPoint(Int(-200, 600), Int(-200, 500));
        // -1 and 9 lie outside the known anchors on purpose, to cover the default case.
        n.childAnchor = Int(-1, 9);
        n.parentAnchor = Int(-1, 9);
        n.resize = parent >= 0 && Chance(10);
        const bool composite = parent < 0 || Chance(45);
        if (composite) {
            n.composite = new WidgetComposite(n.size, true);
            n.widget = n.composite;
            n.composite->SetClipChildren(Chance(60));
            n.composite->SetCaptureMouseInput(Chance(50));
            if (Chance(30))
                n.scroll = utlPoint(Int(-40, 40), Int(-40, 40));
            n.composite->SetOffset(n.scroll);
        } else {
            n.widget = new Widget(n.size, true);
        }
        Widget* w = n.widget;
        w->SetAnchorOffset(n.offset);
        w->SetChildAnchor(n.childAnchor);
        w->SetParentAnchor(n.parentAnchor);
        w->ResizeToParent(n.resize);
        w->Enable(Chance(90));
        w->SetPickable(Chance(85));
        w->SetVisible(Chance(92));
        // Some colours have alpha 0, which stops a capturing composite from being hit but not a
        // plain widget.
        w->SetColor(Chance(15) ? 0x00FFFFFFu : 0xFF808080u);
        if (Chance(25)) {
            static const float scales[] = {0.5f, 0.75f, 1.0f, 1.3f, 2.0f};
            auto state = std::make_unique<WidgetAnimFrameData>();
            n.scaled = Chance(70);
            // An unscaled widget is always moved, so a state has at least one flag set.
            n.moved = !n.scaled || Chance(50);
            // Scale and translation are filled in even when their flag stays off; a widget that
            // ignored the flags would then differ from the model.
            n.sx = scales[Int(0, 4)], n.sy = scales[Int(0, 4)];
            n.ox = float(Int(-300, 300)) / 10.0f, n.oy = float(Int(-300, 300)) / 10.0f;
            state->m_Scale = {n.sx, n.sy};
            state->m_Translation = {n.ox, n.oy};
            state->ClearFlags();
            state->SetFlag(uint8_t((n.scaled ? WidgetAnimFrameData::eScale : 0) |
                                   (n.moved ? WidgetAnimFrameData::eTranslation : 0)));
            w->SetAnimFrameState(state.get());
            m_states.push_back(std::move(state));
        }
        if (parent >= 0) {
            ASSERT_EQ(nodes[size_t(parent)].composite->InsertChild(w), 0);
        }
        nodes.push_back(n);
    }

    std::mt19937 m_random;
    std::vector<std::unique_ptr<WidgetAnimFrameData>> m_states;  // outlive the widgets' use
};

TEST(UIDifferential, HitTestsAndScreenRectanglesMatchTheModel)
{
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Tree tree(seed);
        // Rectangles are compared first, so a mismatch in the hit tests below points to flags,
        // clips, scrolling or order rather than layout.
        for (size_t i = 0; i < tree.nodes.size(); ++i)
            ASSERT_EQ(tree.nodes[i].widget->GetScreenRect(), tree.Rect(int(i))) << "widget " << i;
        for (int k = 0; k < 400; ++k) {
            // The range reaches beyond the root on all sides, so misses, where both sides must
            // give null, are covered too.
            const utlPoint p(tree.Int(-300, 1500), tree.Int(-300, 1200));
            Widget* expected = tree.At(p);
            ASSERT_EQ(tree.nodes[0].widget->GetWidgetAtPoint(p), expected) << "at " << p.x << ", " << p.y;
        }
    }
}

}  // namespace
