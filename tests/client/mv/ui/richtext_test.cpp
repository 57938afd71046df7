#include "client/mv/ui/base/richtextlayout.h"
#include "client/mv/ui/base/uifont.h"
#include "client/mv/ui/widgets/richuitext.h"
#include "support/python_test_support.h"
#include "ui_font_fixture.h"

#include <tinyxml.h>

#include <cstdio>
#include <type_traits>

using namespace uitest;

// Runs are deleted by their owner through the base.
static_assert(std::has_virtual_destructor_v<RichUIText::TextData>);

namespace {

// Every call the parser makes: characters as they come, operations in brackets.
class RecordingLayout : public RichTextLayout {
public:
    RecordingLayout() : RichTextLayout(nullptr, "") {}
    void AddChar(char16_t c) override { out.push_back(c); }
    void LineBreak() override { Note(u"br"); }
    void BeginPara() override { Note(u"p"); }
    void EndPara() override { Note(u"/p"); }
    void SetAlignment(int32_t a) override { Note(u"align:" + Number(a)); }
    void PushStyle() override { Note(u"push"); }
    void PopStyle() override { Note(u"pop"); }
    void SetColor(uint32_t c) override
    {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08X", c);
        Note(u"color:" + std::u16string(hex, hex + 8));
    }
    void SetFontName(const std::string& name) override { Note(u"face:" + std::u16string(name.begin(), name.end())); }
    void BeginLink() override { Note(u"link"); }
    void SetLinkTarget(const std::u16string& target) override { Note(u"href:" + target); }
    void EndLink() override { Note(u"/link"); }

    std::u16string out;

private:
    static std::u16string Number(int32_t v)
    {
        const std::string s = std::to_string(v);
        return std::u16string(s.begin(), s.end());
    }
    void Note(const std::u16string& what) { out += u"[" + what + u"]"; }
};

std::string Narrow(const std::u16string& s)
{
    std::string out;
    for (char16_t c : s)
        out.push_back(c < 128 ? char(c) : '?');
    return out;
}

}  // namespace

TEST(RichTextMarkup, WhatTheParserHandsTheLayout)
{
    const struct {
        const char16_t* markup;
        const char16_t* calls;
    } cases[] = {
        {u"  \r\nA  \n\tB", u"A B"},
        {u"x <em> y", u"x  y"},
        {u"x &amp; y", u"x &y"},
        {u"&AMP;&#65;&Amp;AT&T", u"AT&T"},
        {u"&lt;&gt;&quot;&nbsp;", u"<>\"\u00a0"},
        {u"a < b > c", u"a  c"},
        {u"<p align=JUSTIFY>t</p>", u"[p][align:3]t[/p]"},
        {u"<P ALIGN='middle'>", u"[p][align:0]"},
        {u"<p align=\"Center\" align=right>", u"[p][align:1][align:2]"},
        {u"a<br/>b</br>c<BR>", u"a[br]bc[br]"},
        {u"<a href='x>\"y' action=z>t</a>", u"[push][link][color:FF00FF00][href:x>\"y][href:z]t[/link][pop]"},
        {u"<img src='a>b'>c", u"b'>c"},
        {u"</a href='x>y'>z", u"[/link][pop]y'>z"},
        {u"<font color=#f00 fg='#00ff00' face=Chat>x</font>",
         u"[push][color:FFFF0000][color:FF00FF00][face:Chat]x[pop]"},
        {u"<font face='L\u00e9'>", u"[push][face:L@]"},
        {u"<font color>x", u"[push]x"},
        {u"ab<font color='x", u"ab[push]"},
        {u"<var src=x>v</var>", u"v"},
        {u"<unknown a='>'>b", u"'>b"},
        {u"<>x</p>", u"x[/p]"},
        {u"a&b", u"a&b"},
        {u"1 &x; 2", u"1 2"},  // the unknown entity leaves W set
    };
    for (const auto& c : cases) {
        RecordingLayout layout;
        const std::u16string markup(c.markup);
        RichTextParser::Parse(layout, 0xFF00FF00u, &markup);
        EXPECT_EQ(Narrow(layout.out), Narrow(c.calls)) << Narrow(c.markup);
    }
    // The markup ends at its first zero unit.
    RecordingLayout zero;
    const std::u16string withZero(u"a\0b", 3);
    RichTextParser::Parse(zero, 0, &withZero);
    EXPECT_EQ(Narrow(zero.out), "a");
    RecordingLayout none;
    RichTextParser::Parse(none, 0, nullptr);
    EXPECT_TRUE(none.out.empty());
}

TEST_F(UIFontTest, RichTextColourValues)
{
    ui->SetColor("red", 0x80112233u);
    ui->SetColor("r@d", 0x01020304u);
    const struct {
        const char16_t* value;
        uint32_t colour;
    } cases[] = {
        {u"#f00", 0xFFFF0000u},     {u"F00", 0xFFFF0000u},       {u"#ff0000", 0xFFFF0000u},
        {u"#FF0000FF", 0xFFFF0000u}, {u"#12345", 0xFFFFFFFFu},    {u"bad", 0xFFBBAADDu},
        {u"#1234", 0x44112233u},     {u"#1234567", 0xFF123456u}, {u"#12", 0xFFFFFFFFu},
        {u"", 0xFFFFFFFFu},          {u"#", 0xFFFFFFFFu},         {u"#zz0", 0xFF000000u},
        {u"red", 0x80112233u},       {u"RED", 0x80112233u},       {u"r\u00e9d", 0x01020304u},
        {u"blue", 0xFFFFFFFFu},  // "idnotfound"
    };
    for (const auto& c : cases)
        EXPECT_EQ(RichTextParser::ParseColor(c.value), c.colour) << Narrow(c.value);
}

namespace {

// A rich-text widget in 12-point DejaVu Sans Mono ("Mono12"), every ASCII
// character one FreeType advance wide, at 1280 x 960 (a pixel per unit).
class RichTextTest : public UIFontTest {
protected:
    void SetUp() override
    {
        UIFontTest::SetUp();
        Define("<Font id=\"FontIDMono12\">" + Entry(kFace, 12, "", 32, 126) + "</Font>");
        adv = LoadFtEm(FontFile(), 16, 'a').advance;
        height = UIFont::GetScaledHeight(ui->GetFont("Mono12"));
        ASSERT_GT(adv, 0);
        ASSERT_GT(height, 0);
    }
    RichUIText* New(int width, const std::u16string& markup)
    {
        auto* w = new RichUIText(utlPoint(0, 0), utlPoint(width, 100), u"", "Mono12", 0xFFFFFFFFu, true);
        w->SetText(markup);
        return w;
    }
    // The characters of each text line's runs, "|" between runs.
    static std::vector<std::string> LineTexts(const RichUIText& w)
    {
        const RichUIText::Results& r = w.GetResults();
        std::vector<std::string> out;
        for (size_t i = 0; i + 1 < r.lines.size(); ++i) {
            std::string line;
            const size_t end = std::min(size_t(r.lines[i + 1].firstRun), r.runs.size());
            for (size_t run = size_t(r.lines[i].firstRun); run < end; ++run) {
                if (run > size_t(r.lines[i].firstRun))
                    line += "|";
                line += Narrow(r.text.substr(size_t(r.runs[run]->start), size_t(r.runs[run]->length)));
            }
            out.push_back(line);
        }
        return out;
    }
    int adv = 0;
    int32_t height = 0;
};

}  // namespace

TEST_F(RichTextTest, AnEmptyTextHasOnlyTheClosingRecords)
{
    std::unique_ptr<RichUIText> w(New(100, u""));
    const RichUIText::Results& r = w->GetResults();
    EXPECT_TRUE(r.text.empty());
    EXPECT_TRUE(r.runs.empty());
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0].firstRun, 0x7FFFFFFF);
    ASSERT_EQ(r.styles.size(), 2u);
    EXPECT_EQ(r.styles[0].start, 0);
    EXPECT_EQ(r.styles[0].fontName, "Mono12");
    EXPECT_EQ(r.styles[0].color, 0x00FFFFFFu);
    EXPECT_EQ(r.styles[1].start, 0x7FFFFFFF);
    EXPECT_EQ(r.styles[1].fontName, "");
    EXPECT_EQ(r.styles[1].color, 0xFFFFFFFFu);
    EXPECT_EQ(w->GetTextHeight(), 0);
}

TEST_F(RichTextTest, WrappingInScreenPixels)
{
    const struct {
        int width;
        const char16_t* markup;
        std::vector<std::string> lines;
    } cases[] = {
        // A word too long breaks at its first character that does not fit.
        {5 * adv, u"abcdefgh", {"abcde", "fgh"}},
        // A word filling its line keeps the space after it for the next line.
        {3 * adv, u"abc def", {"abc", "", "def"}},
        // Spaces ending a line are not drawn.
        {4 * adv, u"ab cd", {"ab", "cd"}},
        {7 * adv, u"aa bb cc dd", {"aa bb", "cc dd"}},
        // A glyph wider than the widget widens it for the whole pass.
        {1, u"abc", {"a", "b", "c"}},
        // Characters no font range serves take no place.
        {10 * adv, u"a\u4e00b", {"ab"}},
        {10 * adv, u"a<font color=#f00>b</font>c", {"a|b|c"}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<RichUIText> w(New(c.width, c.markup));
        EXPECT_EQ(LineTexts(*w), c.lines) << Narrow(c.markup);
    }
    // The filled line's space starts the next line: it is the text's fourth character.
    std::unique_ptr<RichUIText> w(New(3 * adv, u"abc def"));
    const RichUIText::Results& r = w->GetResults();
    EXPECT_EQ(Narrow(r.text), "abc def");
    EXPECT_EQ(r.runs[size_t(r.lines[1].firstRun)]->start, 3);
}

TEST_F(RichTextTest, AlignmentJustificationAndParagraphSpacing)
{
    // Centred: "ab" and the space after it take 3 advances of 4, the
    // space's width counted though it is not drawn.
    std::unique_ptr<RichUIText> w(New(4 * adv, u"<p align=center>ab cd</p>"));
    const RichUIText::Results& r = w->GetResults();
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].x, (4 * adv - 3 * adv) / 2);
    EXPECT_EQ(r.lines[1].x, (4 * adv - 2 * adv) / 2);
    w.reset(New(4 * adv, u"<p align=right>ab cd</p>"));
    EXPECT_EQ(w->GetResults().lines[0].x, adv);

    // Justified, three lines: each full line spreads its free pixels over its
    // one space; the last line is not justified.
    w.reset(New(7 * adv, u"<p align=justify>aa bb cc dd ee ff</p>"));
    const RichUIText::Results& j = w->GetResults();
    ASSERT_EQ(j.lines.size(), 4u);
    EXPECT_FLOAT_EQ(j.lines[0].spaceExtra, float(adv));
    EXPECT_FLOAT_EQ(j.lines[1].spaceExtra, float(adv));
    EXPECT_FLOAT_EQ(j.lines[2].spaceExtra, 0.0f);
    // A justified line without spaces divides nothing.
    w.reset(New(3 * adv, u"<p align=justify>abcdefgh</p>"));
    for (const RichTextLine& line : w->GetResults().lines)
        EXPECT_FLOAT_EQ(line.spaceExtra, 0.0f);

    // Two paragraphs: a third of the line height after the first and again
    // before the second.
    w.reset(New(100, u"<p>a</p><p>b</p>"));
    ASSERT_EQ(w->GetResults().lines.size(), 3u);
    EXPECT_EQ(w->GetResults().lines[0].y, 0);
    EXPECT_EQ(w->GetResults().lines[1].y, height + height / 3 + height / 3);
    EXPECT_EQ(w->GetTextHeight(), 2 * height + 2 * (height / 3));

    // The paragraph's end restores the alignment before it; a stray end
    // reports and the pass goes on.
    reports.messages.clear();
    w.reset(New(4 * adv, u"a</p><p align=right>b</p>c"));
    EXPECT_TRUE(reports.Saw("RichTextLayout::EndPara: m_paraStyleStack empty"));
    EXPECT_EQ(Narrow(w->GetResults().text), "abc");
    EXPECT_EQ(w->GetResults().lines[1].x, 3 * adv);
    EXPECT_EQ(w->GetResults().lines[2].x, 0);
}

TEST_F(RichTextTest, LineBreaksLinksAndStyles)
{
    // A break before any text moves the first line down by the font's height.
    std::unique_ptr<RichUIText> w(New(100, u"<br>ab<br>c"));
    const RichUIText::Results& r = w->GetResults();
    ASSERT_EQ(r.lines.size(), 3u);
    EXPECT_EQ(r.lines[0].y, height);
    EXPECT_EQ(r.lines[1].y, 2 * height);
    EXPECT_EQ(w->GetTextHeight(), 3 * height);

    const struct {
        const char16_t* markup;
        std::vector<std::tuple<std::string, int, int>> links;
    } cases[] = {
        {u"x<a href=go>ab</a>y", {{"go", 1, 2}}},
        {u"<a href=none></a>b", {}},
        {u"a<a action=open>bc", {{"open", 1, 2}}},
        // A link inside an open one adds nothing; the first close ends it.
        {u"<a href=1>a<a href=2>b</a>c</a>", {{"1", 0, 2}}},
        {u"<a href=1>a</a> <a href=2>b</a>", {{"1", 0, 1}, {"2", 2, 1}}},
    };
    for (const auto& c : cases) {
        w.reset(New(100, c.markup));
        std::vector<std::tuple<std::string, int, int>> links;
        for (const RichTextLink& l : w->GetResults().links)
            links.emplace_back(Narrow(l.target), l.start, l.length);
        EXPECT_EQ(links, c.links) << Narrow(c.markup);
    }

    w.reset(New(100, u"a<font face=Default color='#00112233'>b<a>c</a></font>d"));
    const std::vector<RichTextStyle>& s = w->GetResults().styles;
    ASSERT_EQ(s.size(), 5u);
    EXPECT_EQ(s[1].start, 1);
    EXPECT_EQ(s[1].fontName, "Default");
    EXPECT_EQ(s[1].color, 0x33001122u);
    EXPECT_EQ(s[2].start, 2);
    EXPECT_EQ(s[2].color, 0xFFFFFFFFu);  // the link colour: the widget's own
    // Both ends before "d" restore the first style, recorded once.
    EXPECT_EQ(s[3].start, 3);
    EXPECT_EQ(s[3].fontName, "Mono12");
    EXPECT_EQ(s[3].color, 0x00FFFFFFu);
    EXPECT_EQ(w->FindStyle(2), &s[2]);
    EXPECT_EQ(w->FindStyle(3), &s[3]);
    EXPECT_EQ(w->FindLink(2), &w->GetResults().links[0]);
    EXPECT_EQ(w->FindLink(3), nullptr);
}

namespace {

// Records the link messages reaching it from its children.
class LinkCatcher : public WidgetComposite {
public:
    LinkCatcher() : WidgetComposite(utlPoint(1280, 960), true) {}
    int OnMessageEvent(MessageEvent* e) override
    {
        if (e->MessageCode == MessageEvent::eMessageHTMLLink)
            targets.push_back(Narrow(e->Data["linkData"]));
        return 2;
    }
    int OnMouseDown(MouseEvent*) override
    {
        ++mouseDowns;
        return 0;
    }
    std::vector<std::string> targets;
    int mouseDowns = 0;
};

int LookUpMarkup(const std::string& id, std::u16string& out)
{
    out = std::u16string(id.begin(), id.end());
    return id == "bad" ? -1 : 0;
}

}  // namespace

TEST_F(RichTextTest, LeftClicksOnLinksSendTheirTarget)
{
    auto* catcher = new LinkCatcher;
    Root()->InsertChild(catcher);
    auto* w = new RichUIText(utlPoint(100, 50), utlPoint(30 * adv, 100), u"", "Mono12", 0xFFFFFFFFu, true);
    w->Enable(true);
    w->SetPickable(true);
    catcher->InsertChild(w);
    w->SetText(u"ab <a href='go:1'>link</a> cd<br><a action=two>x</a>");
    const utlRect r = w->GetScreenRect();
    ASSERT_EQ(r.left, 100);
    ASSERT_EQ(r.top, 50);
    auto click = [&](int x, int y, uint32_t button) {
        MouseEvent m;
        m.EventCode = MouseEvent::eMouseDown;
        m.ButtonID = button;
        m.LocX = x;
        m.LocY = y;
        return w->OnMouseDown(&m);
    };
    // "link" covers characters 3 to 6 of the first line.
    EXPECT_EQ(click(100 + 3 * adv, 50, MouseEvent::eButtonLeft), 2);
    EXPECT_EQ(catcher->targets, std::vector<std::string>{"go:1"});
    EXPECT_EQ(click(100 + 7 * adv - 1, 50 + height - 1, MouseEvent::eButtonLeft), 2);
    EXPECT_EQ(click(100 + 5 * adv, 50 + height, MouseEvent::eButtonLeft), 0);  // below, outside the second link
    EXPECT_EQ(click(100 + adv / 2, 50 + height + 1, MouseEvent::eButtonLeft), 2);
    EXPECT_EQ(catcher->targets, (std::vector<std::string>{"go:1", "go:1", "two"}));
    EXPECT_EQ(click(100 + 3 * adv, 50, MouseEvent::eButtonRight), 0);
    EXPECT_EQ(click(100 + 1, 50 + 1, MouseEvent::eButtonLeft), 0);  // text outside links
    EXPECT_EQ(click(100 + 7 * adv, 50, MouseEvent::eButtonLeft), 0);  // the space after the link
    EXPECT_EQ(catcher->targets.size(), 3u);
}

TEST_F(RichTextTest, LoadingSizingAndScriptMethods)
{
    ASSERT_EQ(ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, &LookUpMarkup), 0);
    ui->SetResolution(1280, 960);
    Define("<Font id=\"FontIDMono12\">" + Entry(kFace, 12, "", 32, 126) + "</Font>");
    std::unique_ptr<Widget> made(ui->CreateWidgetInstance("RichText"));
    auto* w = dynamic_cast<RichUIText*>(made.get());
    ASSERT_NE(w, nullptr);
    w->SetText(u"set before");
    TiXmlDocument doc;
    ASSERT_TRUE(Morvane::ParseXmlText(doc, "<RichText><FontID>Mono12</FontID></RichText>"));
    EXPECT_EQ(w->Load(doc.RootElement()), 0);
    EXPECT_TRUE(w->GetResults().text.empty());
    EXPECT_EQ(w->GetFontName(), "Mono12");
    EXPECT_EQ(w->GetTextHeight(), 0);
    TiXmlDocument second;
    ASSERT_TRUE(Morvane::ParseXmlText(second, "<RichText><size><width>200</width><height>10</height></size>"
                                              "<TextID>bad</TextID></RichText>"));
    EXPECT_EQ(w->Load(second.RootElement()), -1);  // the look-up's answer
    EXPECT_EQ(Narrow(w->GetResults().text), "bad");
    EXPECT_EQ(w->GetFontName(), "Mono12");  // kept without "FontID"
    EXPECT_EQ(w->GetTextHeight(), height);

    mvtest::StartInterpreter();
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals, "w", w->GetPyUIObject());
    auto run = [&](const std::string& code) {
        PyObject* r = PyRun_String(code.c_str(), Py_file_input, globals, globals);
        if (r) {
            Py_DECREF(r);
            return std::string("ok");
        }
        return mvtest::RaisedError();
    };
    const int wide = 6 * adv;
    w->SetSize(utlPoint(wide, 10));
    EXPECT_EQ(run("w.SetText('aaaa bbbb cccc')\nassert w.GetTextHeight() == " + std::to_string(3 * height) +
                  "\nassert w.ResizeToTextHeight() == " + std::to_string(3 * height)),
              "ok");
    EXPECT_EQ(w->GetSize(), utlPoint(wide, 3 * height));
    // Narrower: wrapped again, the height kept.
    w->SetSize(utlPoint(3 * adv, 3 * height));
    EXPECT_EQ(w->GetTextHeight(), 6 * height);
    EXPECT_EQ(w->GetSize(), utlPoint(3 * adv, 3 * height));
    EXPECT_EQ(run("w.SetText(b'bytes')"), "raised RuntimeError: argument must be unicode");
    EXPECT_EQ(Narrow(w->GetResults().text), "aaaa bbbb cccc");
    Py_DECREF(globals);
    PyGC_Collect();
}

TEST_F(RichTextTest, DrawnRunsTheirColoursAndPlaces)
{
    auto* w = new RichUIText(utlPoint(100, 50), utlPoint(30 * adv, 200), u"", "Mono12", 0xC0102030u, true);
    Root()->InsertChild(w);
    w->SetText(u"<br>a<font color='#ff000000'>b</font><font color='#ff000080'>c</font>");
    ui->Render();
    const std::vector<int>& lists = w->GetDrawLists();
    ASSERT_EQ(lists.size(), 3u);
    const uint32_t colours[] = {0xC0102030u, 0xC0102030u, 0xC0FF0000u};
    for (size_t i = 0; i < 3; ++i) {
        const gfxUIWindow::DrawItem& item = Root()->GetEngineWindow()->GetItems()[size_t(lists[i])];
        EXPECT_EQ(item.vertices[0].colour, colours[i]) << i;
        // The text starts at the widget's top: the break's offset is not drawn.
        EXPECT_EQ(item.bounds.bottom, 50 + height) << i;
        EXPECT_GE(item.bounds.left, 100 + int32_t(i) * adv - 2) << i;
        EXPECT_LE(item.bounds.left, 100 + int32_t(i) * adv + 2) << i;
    }
    EXPECT_EQ(w->GetTextHeight(), 2 * height);
}
