/*
 * Tests UICursor in three parts: the stack of cursor names, the system cursor shown for the top
 * name, and the mouse position in UI units. The stack cases need no window and compare the whole
 * stack before and after one operation. The position cases use a real window and go to client
 * pixels and back, so writing and reading must agree on the scale.
 */
#include <deque>
#include <string>

#include "client/mv/ui/input/uicursor.h"
#include "input_fixture.h"

namespace {

class Cursor : public InputTest {};

using Stack = std::deque<std::string>;

// Pushing a name the stack already holds leaves the order as it is, as with Pointer under Trade. A
// removal can take a name from the middle but not the bottom one.
TEST_F(Cursor, NameStack)
{
    struct Op {
        bool push;
        const char* name;
    };
    struct Case {
        const char* name;
        Stack start;  // top first
        Op op;
        Stack after;
    } cases[] = {
        {"two pushes of one name", {"TextEntry", "Pointer"}, {true, "TextEntry"}, {"TextEntry", "Pointer"}},
        {"removing from the middle", {"Trade", "TextEntry", "Pointer"}, {false, "TextEntry"}, {"Trade", "Pointer"}},
        {"the bottom never leaves", {"Trade", "TextEntry", "Pointer"}, {false, "Pointer"}, {"Trade", "TextEntry", "Pointer"}},
        {"pushing the bottom's name", {"Trade", "Pointer"}, {true, "Pointer"}, {"Trade", "Pointer"}},
        {"a one-entry stack", {"Pointer"}, {false, "Pointer"}, {"Pointer"}},
        {"a one-entry stack and another name", {"Pointer"}, {false, "Trade"}, {"Pointer"}},
        {"the invalid name", {"Pointer"}, {true, "__invalid__"}, {"Pointer"}},
        {"onto an empty stack", {}, {true, "Use"}, {"Use"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UICursor cursor(nullptr);
        // The start list is top first, so it is pushed from its end: for Trade, Pointer the first
        // push is Pointer, and Trade lands on top.
        for (auto it = c.start.rbegin(); it != c.start.rend(); ++it)
            cursor.PushCursor(*it);
        ASSERT_EQ(cursor.GetStack(), c.start);
        if (c.op.push)
            cursor.PushCursor(c.op.name);
        else
            cursor.RemoveCursor(c.op.name);
        EXPECT_EQ(cursor.GetStack(), c.after);
        EXPECT_EQ(cursor.GetCurrentCursorName(), c.after.empty() ? "__invalid__" : c.after.front());
    }
    UICursor empty(nullptr);
    EXPECT_EQ(empty.GetCurrentCursorName(), "__invalid__");
    empty.PushCursor("__invalid__");
    EXPECT_TRUE(empty.GetStack().empty());
}

TEST_F(Cursor, ApplyShowsTheTopEntry)
{
    UICursor cursor(nullptr);
    HCURSOR pointer = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR text = LoadCursorA(nullptr, IDC_IBEAM);
    ASSERT_NE(pointer, nullptr);
    ASSERT_NE(text, nullptr);
    cursor.AddCursor("Pointer", pointer, 3, 4);
    cursor.AddCursor("TextEntry", text, 7, 8);
    cursor.PushCursor("Pointer");
    EXPECT_EQ(GetCursor(), pointer);
    EXPECT_EQ(cursor.GetShownA(), 3);
    EXPECT_EQ(cursor.GetShownB(), 4);
    cursor.PushCursor("TextEntry");
    EXPECT_EQ(GetCursor(), text);
    EXPECT_EQ(cursor.GetShownA(), 7);
    // The unknown name still goes on the stack and becomes the current one; the picture and the
    // two shown numbers stay those of TextEntry.
    cursor.PushCursor("Unknown");
    EXPECT_EQ(cursor.GetCurrentCursorName(), "Unknown");
    EXPECT_EQ(GetCursor(), text) << "a name without an entry changes nothing";
    EXPECT_EQ(cursor.GetShownB(), 8);
    cursor.RemoveCursor("Unknown");
    cursor.RemoveCursor("TextEntry");
    cursor.ApplyCursor();
    EXPECT_EQ(GetCursor(), pointer);
}

TEST_F(Cursor, PositionInUIUnits)
{
    HWND window = MakeWindow();
    POINT origin{0, 0};
    ASSERT_TRUE(ClientToScreen(window, &origin));
    UICursor cursor(window);
    // Pixels are units times scale, rounded to the nearest with halves going up: 10 * 1.0666667 =
    // 10.67 gives 11, and 3 * 1.5 = 4.5 gives 5. Reading divides back, so 5 / 1.5 = 3.33 must come
    // out as 3.
    struct Case {
        float sx, sy;
        int x, y;      // UI units
        int px, py;    // client pixels, worked out by hand
    } cases[] = {
        {1.5f, 1.0666667f, 10, 10, 15, 11},
        {1.5f, 1.5f, 3, 1, 5, 2},
        {1.0f, 1.0f, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        cursor.x = c.x;
        cursor.y = c.y;
        cursor.WarpToPosition(c.sx, c.sy);
        POINT at{};
        ASSERT_TRUE(GetCursorPos(&at));
        EXPECT_EQ(at.x - origin.x, c.px);
        EXPECT_EQ(at.y - origin.y, c.py);
        // The junk values prove that ReadPosition writes both fields and does not just leave what
        // was set before the warp.
        cursor.x = cursor.y = -99;
        ASSERT_TRUE(cursor.ReadPosition(c.sx, c.sy));
        EXPECT_EQ(cursor.x, c.x);
        EXPECT_EQ(cursor.y, c.y);
    }
    cursor.CenterPosition(1280, 960);
    EXPECT_EQ(cursor.x, 640);
    EXPECT_EQ(cursor.y, 480);
    cursor.CenterPosition(1706, 960);
    EXPECT_EQ(cursor.x, 853);
    cursor.MoveBy(-3, 5);
    EXPECT_EQ(cursor.x, 850);
    EXPECT_EQ(cursor.y, 485);

    UICursor lost(nullptr);
    lost.x = 12;
    lost.y = 34;
    EXPECT_FALSE(lost.ReadPosition(1.0f, 1.0f)) << "no window";
    EXPECT_EQ(lost.x, 12);
    EXPECT_EQ(lost.y, 34);
}

} // namespace
