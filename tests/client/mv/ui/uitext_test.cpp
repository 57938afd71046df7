/*
 * Checks the text widget's line cutting, sizing, placement, XML loading and script calls against
 * glyph widths taken straight from FreeType. The fixture defines one fixed-width font and keeps a
 * letter's width in advance, so expected widths can be written as letter counts. A typical test
 * puts a widget under the root, sets its text and reads back the lines, or renders and reads the
 * draw items in the root's engine window. Cuts are made for the size and wrap flag in force when
 * the text is laid out, so those come before SetText or are followed by a new layout. The last
 * test checks rules on random texts instead of fixed results.
 */
#include "client/mv/ui/base/uifont.h"
#include "client/mv/ui/drawables/uitext.h"
#include "support/python_test_support.h"
#include "ui_font_fixture.h"

#include <tinyxml.h>

#include <map>
#include <random>

using namespace uitest;

namespace {

// Text ids and what the look-up answered, for the text callback.
std::vector<std::string> g_asked;

// Answers -1 for the id "Missing" and leaves out untouched, which lets a test follow a failed
// look-up through Load. Other ids get a text built from the id itself, so the result proves which
// id was asked for.
int LookUp(const std::string& id, std::u16string& out)
{
    g_asked.push_back(id);
    if (id == "Missing")
        return -1;
    out = u"text of " + std::u16string(id.begin(), id.end());
    return 0;
}

// 12-point DejaVu Sans Mono ("Mono12") at 1280 x 960: every ASCII letter
// advances by the same FreeType width, with no negative bearing.
class TextWidgetTest : public UIFontTest {
protected:
    void SetUp() override
    {
        UIFontTest::SetUp();
        // The range 32 to 126 leaves line feeds, carriage returns and everything beyond ASCII
        // without a glyph; several expected widths count on those taking no room.
        Define("<Font id=\"FontIDMono12\">" + Entry(kFace, 12, "", 32, 126) + "</Font>");
        advance = LoadFtEm(FontFile(), 16, 'a').advance;
    }
    UIText* NewText(int width, bool wrap)
    {
        auto* t = new UIText(u"", "Mono12", 0xFFFFFFFFu, wrap, 0, 0, true);
        // The size is set before the caller sets a text, because the wrap uses the width present
        // at that time. A caller that takes the widget out of the root has to delete it itself.
        t->SetSize(utlPoint(width, 40));
        Root()->InsertChild(t);
        return t;
    }
    static std::vector<std::u16string> Lines(std::initializer_list<const char16_t*> lines)
    {
        return std::vector<std::u16string>(lines.begin(), lines.end());
    }
    int advance = 0;
};

}  // namespace

TEST_F(TextWidgetTest, LineSplitsAndWordWrap)
{
    ASSERT_GT(advance, 0);
    const int seven = 7 * advance;  // exactly seven letters fit
    // Worked through for a width of seven letters: "abc def" is exactly seven and stays whole, and
    // the space before "ghi" is swallowed by the break. A word longer than the line is cut by
    // letters, so "defghijklm" gives "defghij" and "klm". A carriage return takes the next unit
    // with it whatever that is, hence the lost x in "abc\rxdef", and at the end of the text it
    // opens no further line. With wrap on and a width of 1 not even one letter fits, and the
    // result is no lines at all.
    const struct {
        const char16_t* text;
        bool wrap;
        int width;
        std::vector<std::u16string> lines;
    } cases[] = {
        {u"abc\r\ndef\nghi", false, 10, Lines({u"abc", u"def", u"ghi"})},
        {u"abc\n\ndef", false, 10, Lines({u"abc", u"", u"def"})},
        {u"abc\rxdef", false, 10, Lines({u"abc", u"def"})},
        {u"abc def ghi", true, seven, Lines({u"abc def", u"ghi"})},
        {u"abcdefghij", true, seven, Lines({u"abcdefg", u"hij"})},
        {u"abc defghijklm", true, seven, Lines({u"abc", u"defghij", u"klm"})},
        {u"abc def ghi", true, 1, {}},
        {u"ab\r\ncd\nef gh", true, seven, Lines({u"ab", u"cd", u"ef gh"})},
        {u"ab\rxcd", true, seven, Lines({u"ab", u"cd"})},
        // Spaces inside a line stay, only the break's own space goes.
        {u"a  b    cdefg", true, seven, Lines({u"a  b   ", u"cdefg"})},
        // Characters no font serves take no room.
        {u"abc\u4e00\u4e00\u4e00\u4e00defg", true, seven, Lines({u"abc\u4e00\u4e00\u4e00\u4e00defg"})},
        {u"ab\r", true, seven, Lines({u"ab"})},
    };
    for (const auto& c : cases) {
        UIText* t = NewText(c.width, c.wrap);
        t->SetText(c.text);
        EXPECT_EQ(t->GetLines(), c.lines) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
        // Word wrap of the same text asked for separately leaves the widget.
        if (c.wrap) {
            EXPECT_EQ(t->WrapText(c.text), c.lines);
        }
        // Removed before the delete so that the root is not left with a pointer to a freed widget.
        Root()->RemoveChild(t);
        delete t;
    }
}

TEST_F(TextWidgetTest, CutsAreKeptUntilTheFontIsSetOrTheTextLaidOutAgain)
{
    UIText* t = NewText(7 * advance, true);
    t->SetText(u"abc def ghi");
    ASSERT_EQ(t->GetLines(), Lines({u"abc def", u"ghi"}));
    // Rendering clears the redraw flag, which the next checks need: without it they could not tell
    // whether setting the same text raises it again.
    ui->Render();
    EXPECT_FALSE(t->NeedsRedraw());
    t->SetText(u"abc def ghi");
    EXPECT_FALSE(t->NeedsRedraw());  // the same text draws nothing new

    // Twenty letters would hold the whole text of eleven, yet the two old lines stay: neither a
    // new size nor a new wrap flag cuts again by itself. Relayout does, and with wrap off by then
    // it gives one line.
    t->SetSize(utlPoint(20 * advance, 40));
    EXPECT_EQ(t->GetLines(), Lines({u"abc def", u"ghi"}));
    t->SetWrapText(false);
    EXPECT_EQ(t->GetLines(), Lines({u"abc def", u"ghi"}));
    t->Relayout();
    EXPECT_EQ(t->GetLines(), Lines({u"abc def ghi"}));
    t->SetWrapText(true);
    t->SetSize(utlPoint(3 * advance, 40));
    // Going through another font makes the second call a real change of font. The text is then cut
    // for the new width of three letters, one word to a line, without a call to Relayout.
    t->SetFont("Default");
    t->SetFont("Mono12");
    EXPECT_EQ(t->GetLines(), Lines({u"abc", u"def", u"ghi"}));
    // Without a font there are no lines.
    t->SetFont("");
    EXPECT_FALSE(t->GetLines().empty());  // "" is the default font
    // With the manager emptied the font can no longer be found, and the layout that follows drops
    // the old lines and reports a height of 0.
    ui->GetFontManager()->Clear();
    t->Relayout();
    EXPECT_TRUE(t->GetLines().empty());
    EXPECT_EQ(t->GetTextHeight(), 0);
}

TEST_F(TextWidgetTest, SizesFromTheText)
{
    UIText* t = NewText(100, false);
    t->SetText(u"ab\ncd\nefgh");
    const int32_t h = UIFont::GetScaledHeight(ui->GetFont("Mono12"));
    ASSERT_GT(h, 0);
    // Three lines give three times the font's height, and the width of 100 stays. The width call
    // below works the other way round: it replaces the 100 and keeps the height just set.
    EXPECT_EQ(t->ResizeToTextHeight(), 3 * h);
    EXPECT_EQ(t->GetSize(), utlPoint(100, 3 * h));
    // The width of the whole text as one run: newlines serve no glyph here.
    EXPECT_EQ(t->ResizeToTextWidth(), 8 * advance);
    EXPECT_EQ(t->GetSize(), utlPoint(8 * advance, 3 * h));
}

TEST_F(TextWidgetTest, ElementsAlignmentsAndTheTextCallback)
{
    // The list is global and outlives a single test, so it is emptied before the ids are counted.
    g_asked.clear();
    // Init is called again here to pass LookUp as the text callback. Resolution and font are set
    // after it, before any element is loaded.
    ASSERT_EQ(ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, &LookUp), 0);
    ui->SetResolution(1280, 960);
    Define("<Font id=\"FontIDMono12\">" + Entry(kFace, 12, "", 32, 126) + "</Font>");
    // The first row shows that alignment names are matched by case: "Center" and "Bottom" are
    // passed over without an error and leave 0. In the last row the look-up fails and Load returns
    // -1, but the alignments have been taken over all the same and the text stays empty.
    const struct {
        const char* children;
        int32_t h, v;
        bool wrap;
        const char* font;
        const char16_t* text;
        int result;
    } cases[] = {
        {"<horizontalAlignment>Center</horizontalAlignment><verticalAlignment>Bottom</verticalAlignment>", 0, 0, false,
         "", u"", 0},
        {"<horizontalAlignment>center</horizontalAlignment><verticalAlignment>center</verticalAlignment>"
         "<wrapText>true</wrapText><FontID>Mono12</FontID><TextID>Hello</TextID>",
         1, 1, true, "Mono12", u"text of Hello", 0},
        {"<horizontalAlignment>right</horizontalAlignment><verticalAlignment>bottom</verticalAlignment>"
         "<TextID>Missing</TextID>",
         2, 2, false, "", u"", -1},
    };
    for (const auto& c : cases) {
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(doc, std::string("<Text>") + c.children + "</Text>"));
        std::unique_ptr<Widget> w(ui->CreateWidgetInstance("Text"));
        auto* t = dynamic_cast<UIText*>(w.get());
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->Load(doc.RootElement()), c.result) << c.children;
        EXPECT_EQ(t->GetHorizontalAlignment(), c.h) << c.children;
        EXPECT_EQ(t->GetVerticalAlignment(), c.v) << c.children;
        EXPECT_EQ(t->GetWrapText(), c.wrap);
        EXPECT_EQ(t->GetFontID(), c.font);
        EXPECT_EQ(t->GetText(), c.text);
    }
    // One question for each TextID element, in the order loaded; the row without that element asks
    // nothing.
    EXPECT_EQ(g_asked, (std::vector<std::string>{"Hello", "Missing"}));
}

TEST_F(TextWidgetTest, LinesArePlacedByTheirAlignment)
{
    // A 200 x 100 text at (100, 50), its two lines of widths 3 and 5 letters.
    const int32_t h = UIFont::GetScaledHeight(ui->GetFont("Mono12"));
    const int a = LoadFtEm(FontFile(), 16, 'H').a;
    const int32_t widths[] = {3 * advance, 5 * advance};
    const struct {
        int32_t horizontal, vertical;
        int32_t x[2];
        int32_t top;
    } cases[] = {
        {0, 0, {100, 100}, 50},
        {2, 2, {300 - widths[0], 300 - widths[1]}, 150 - 2 * h},
        {1, 1,
         {100 + int32_t(200 * 0.5 - widths[0] * 0.5), 100 + int32_t(200 * 0.5 - widths[1] * 0.5)},
         50 + int32_t(100 * 0.5 - 2 * h * 0.5)},
    };
    for (const auto& c : cases) {
        auto* t = new UIText(u"", "Mono12", 0xFF102030u, false, c.horizontal, c.vertical, true);
        t->SetSize(utlPoint(200, 100));
        t->SetAnchorOffset(utlPoint(100, 50));
        t->SetText(u"HHH\nHHHHH");
        Root()->InsertChild(t);
        ui->Render();
        // Filled by the render above, with one entry per line in line order. The entries are
        // indices into the engine window's items, not items themselves.
        const std::vector<int>& lists = t->GetDrawLists();
        ASSERT_EQ(lists.size(), 2u);
        for (size_t i = 0; i < 2; ++i) {
            const gfxUIWindow::DrawItem& item = Root()->GetEngineWindow()->GetItems()[size_t(lists[i])];
            EXPECT_EQ(item.bounds.left, c.x[i] + a) << c.horizontal << " " << i;
            EXPECT_EQ(item.bounds.bottom, c.top + int32_t(i + 1) * h) << c.vertical << " " << i;
            EXPECT_EQ(item.vertices[0].colour, 0xFF102030u);
        }
        Root()->RemoveChild(t);
        delete t;
    }
}

TEST_F(TextWidgetTest, ScriptMethods)
{
    mvtest::StartInterpreter();
    UIText* t = NewText(7 * advance, true);
    t->SetText(u"abc def ghi");
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals, "t", t->GetPyUIObject());
    // Runs a piece of script against the shared globals and gives back "ok" or the text of the
    // error raised, so success and failure can be compared in the same way.
    auto run = [&](const char* code) {
        PyObject* r = PyRun_String(code, Py_file_input, globals, globals);
        if (r) {
            Py_DECREF(r);
            return std::string("ok");
        }
        return mvtest::RaisedError();
    };
    // At seven letters "abcdefghij klm" is cut after g, and the remaining "hij klm" is again
    // exactly seven. The doubled backslash reaches Python as an escape inside its own literal, so
    // the text set there holds a real line feed.
    EXPECT_EQ(run("assert t.GetText() == 'abc def ghi'\n"
                  "assert t.WrapText('abcdefghij klm') == ['abcdefg', 'hij klm']\n"
                  "assert t.GetText() == 'abc def ghi'\n"
                  "t.SetText('x\\ny')\n"
                  "assert t.GetText() == 'x\\ny'\n"
                  "h = t.GetTextHeight()\n"
                  "assert h > 0 and t.ResizeToTextHeight() == h\n"
                  "t.SetFont('Default')\n"
                  "assert t.GetTextWidth() >= 0\n"),
              "ok");
    EXPECT_EQ(t->GetFontID(), "Default");
    EXPECT_EQ(run("t.SetText(b'bytes')"), "raised RuntimeError: argument must be unicode");
    EXPECT_EQ(run("t.WrapText(b'bytes')"), "raised RuntimeError: argument must be unicode in pyWrapText");
    EXPECT_EQ(run("t.WrapText('')"), "raised RuntimeError: argument had zero length in pyWrapText");
    // Still the text from the first script: the refused calls changed nothing.
    EXPECT_EQ(t->GetText(), u"x\ny");
    // The dictionary holds a reference to the widget's script object, so it is let go here, before
    // the fixture is torn down.
    Py_DECREF(globals);
    PyGC_Collect();
}

TEST_F(TextWidgetTest, RandomTextsWrapGreedilyIntoLinesThatFit)
{
    // FreeType's own figures for the characters used; others have no glyph.
    std::map<char16_t, FtMetrics> ft;
    for (char16_t c : {u'a', u'W', u'i', u' '})
        ft[c] = LoadFtEm(FontFile(), 16, c);
    // The space stands twice to make breaks more frequent. The last two units, a lone surrogate
    // and a CJK character, have no entry in ft and so count as zero width.
    const char16_t alphabet[] = {u'a', u'W', u'i', u' ', u' ', u'\r', u'\n', 0xD800, 0x4E00};
    // The right edge of a run of characters as the wrap measures its last one.
    auto ink = [&](const std::u16string& s) {
        // Spaces after the last visible character add nothing, while spaces before it count in
        // full. A run with no visible character leaves last at s.size(), so its spaces are summed
        // and nothing is taken off. Each access to ft is guarded by count, because operator[]
        // would insert a missing character and make it look covered from then on.
        int64_t width = 0;
        size_t last = s.size();
        for (size_t i = 0; i < s.size(); ++i)
            if (ft.count(s[i]) && s[i] != u' ')
                last = i;
        for (size_t i = 0; i < s.size() && i <= last; ++i)
            if (ft.count(s[i]))
                width += ft[s[i]].advance;
        if (last < s.size())
            width -= ft[s[last]].c;
        return width;
    };
    auto covered = [&](const std::u16string& s) {
        size_t n = 0;
        for (char16_t c : s)
            n += ft.count(c) && c != u' ';
        return n;
    };
    const gfxFont* font = ui->GetFont("Mono12");
    // A fixed seed gives the same texts on every run, so a round number in a failure message can
    // be reproduced.
    std::mt19937 random(67);
    for (int round = 0; round < 400; ++round) {
        std::u16string text;
        const int length = int(random() % 40);
        for (int i = 0; i < length; ++i)
            text.push_back(alphabet[random() % std::size(alphabet)]);
        // At least two letters wide, so a single letter fits in every round.
        const int width = 2 * advance + int(random() % (12 * advance));
        UIText::Segments segments;
        UIText::WrapSegments(text, width, font, segments);
        size_t at = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            const auto [start, count] = segments[i];
            const std::u16string line = text.substr(size_t(start), size_t(count));
            // What lies between two lines is a break's space, a line feed, or
            // a carriage return with the unit after it.
            const std::u16string gap = text.substr(at, size_t(start) - at);
            ASSERT_TRUE(gap.empty() || gap == u" " || gap == u"\n" || (gap.size() == 2 && gap[0] == u'\r'))
                << round << " line " << i;
            at = size_t(start) + size_t(count);
            // Lines with one visible character or none are not held to the width.
            if (covered(line) > 1) {
                EXPECT_LE(ink(line), width) << round << " line " << i;
            }
            // Greedy: the next word (or, inside a cut word, its next
            // character) would not have fitted.
            if (i + 1 < segments.size()) {
                const size_t next = size_t(segments[i + 1].first);
                const std::u16string between = text.substr(at, next - at);
                // Line feeds and carriage returns end a line however much room is left, so the
                // greedy rule is tested just for breaks at a space and cuts inside a word. With
                // seven letters of room, "abc def" plus " ghi" makes eleven, and "abcdefg" plus
                // "h" makes eight; both are too wide, so both breaks were due.
                if (between.empty() || between == u" ") {
                    std::u16string word;
                    for (size_t k = next; k < next + size_t(segments[i + 1].second) && text[k] != u' '; ++k) {
                        word.push_back(text[k]);
                        if (between.empty() && covered(word) == 1)
                            break;
                    }
                    EXPECT_GT(ink(line + between + word), width) << round << " line " << i;
                }
            }
        }
        // After the last line only its break is left (a carriage return
        // with the unit it takes along).
        const std::u16string rest = text.substr(at);
        // Without any segment at is still 0, and the rest is then the whole text. The test for
        // empty comes first because rest[0] is read after it.
        EXPECT_TRUE(rest.empty() || rest == u"\n" || (rest[0] == u'\r' && rest.size() <= 2)) << round;
    }
}
