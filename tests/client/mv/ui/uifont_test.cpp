/*
 * Checks how XML font definitions turn into engine fonts and how text is measured with them. A
 * definition's id gives the name and its entries give face, point size, styles and character
 * range; UIFont scales the points by the vertical resolution and builds one engine range per
 * entry. The results are read from the engine font the manager hands out and from the messages the
 * fixture captures. Engine fonts are rebuilt in place, so pointers to them stay valid when the
 * resolution changes, the device is lost or "Default" is redefined.
 */
#include "client/mv/ui/base/uifont.h"
#include "client/mv/ui/base/uifontmanager.h"
#include "lumarc/graphics/gfxFont.h"
#include "lumarc/graphics/gfxStatsMonitor.h"
#include "lumarc/graphics/font_reference.h"
#include "shared/mv/util/xmlload.h"
#include "ui_fixture.h"
#include "support/scratch.h"
#include "ui_font_fixture.h"

#include <tinyxml.h>

#include <fstream>

using namespace uitest;

namespace {

// rfind with position 0 can match only at the start, so this is a prefix test that keeps the order
// of the messages.
std::vector<std::string> FontLines(const mvtest::ReportCapture& reports)
{
    std::vector<std::string> lines;
    for (const std::string& m : reports.messages)
        if (m.rfind("UIFont::InitMultiFont", 0) == 0)
            lines.push_back(m);
    return lines;
}

// Gives an empty string for a null font or a range that does not exist, so a failed definition
// shows up as a wrong description and not as a crash.
std::string Description(const gfxFont* font, size_t range = 0)
{
    return font && range < font->GetRanges().size() ? font->GetRanges()[range].font->GetDescription() : "";
}

}  // namespace

// The UI is 960 units high, so sy is 0.5 at 480 lines and 1 at 960. Ten points become 5 at half
// size, are raised to the minimum of 7, and at that size DejaVu Sans Mono gives way to Arial; the
// report still names the size asked for.
TEST_F(UIFontTest, ScalingPointSizesToTheUIAndTheirReports)
{
    const struct {
        int width, height;
        const char* face;
        int points;
        std::vector<std::string> lines;
        // The number is the size in pixels, points times 96 / 72 and rounded: 7 gives 9.33 and so
        // 9, 10 gives 13, 12 gives 16.
        const char* description;  // the engine font asked for
    } cases[] = {
        {640, 480, "DejaVu Sans Mono", 10,
         {"UIFont::InitMultiFont - Scaling pointSize for DejaVu Sans Mono from 10 to 7",
          "UIFont::InitMultiFont - Changed font DejaVu Sans Mono - 10pt for style 0 (adjusted to pointsize=7) to Arial"},
         "Arial -9 (Normal)"},
        {1280, 960, "Arial", 10, {"UIFont::InitMultiFont - Scaling pointSize for Arial from 10 to 10"}, "Arial -13 (Normal)"},
        {1280, 960, "DejaVu Sans Mono", 12, {"UIFont::InitMultiFont - Scaling pointSize for DejaVu Sans Mono from 12 to 12"},
         "DejaVu Sans Mono -16 (Normal)"},
        // 8 points at sy 0.5 is 4: raised to 7.
        {640, 480, "DejaVu Sans Mono", 8,
         {"UIFont::InitMultiFont - Scaling pointSize for DejaVu Sans Mono from 8 to 7",
          "UIFont::InitMultiFont - Changed font DejaVu Sans Mono - 8pt for style 0 (adjusted to pointsize=7) to Arial"},
         "Arial -9 (Normal)"},
    };
    for (const auto& c : cases) {
        ui->SetResolution(c.width, c.height);
        // Points and width make each name unique. That matters because defining a name already in
        // use, other than "Default", changes nothing and reports nothing.
        const std::string name = "Case" + std::to_string(c.points) + std::to_string(c.width);
        reports.messages.clear();
        Define("<Font id=\"FontID" + name + "\">" + Entry(c.face, c.points, "", 0, 65535) + "</Font>");
        EXPECT_EQ(FontLines(reports), c.lines) << name;
        const gfxFont* font = ui->GetFont(name);
        ASSERT_EQ(font->GetRanges().size(), 1u) << name;
        EXPECT_EQ(Description(font), c.description) << name;
        EXPECT_EQ(font->GetRanges()[0].first, 0);
        EXPECT_EQ(font->GetRanges()[0].last, 65535);
    }
}

TEST_F(UIFontTest, AFaceTheEngineCannotMakeFallsBackToTenPointArialForItsRange)
{
    // 100000 points is beyond what the engine renders.
    Define("<Font id=\"FontIDHuge\">" + Entry(kFace, 100000, "<style>bold</style>", 32, 126) + "</Font>");
    const std::vector<std::string> lines = FontLines(reports);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "UIFont::InitMultiFont - Failed to create font DejaVu Sans Mono - 100000pt for style 1 "
                        "(adjusted to pointsize=100000)");
    const gfxFont* font = ui->GetFont("Huge");
    ASSERT_EQ(font->GetRanges().size(), 1u);
    // The replacement drops the bold style along with the face and size, and keeps just the
    // entry's range.
    EXPECT_EQ(Description(font), "Arial -13 (Normal)");
    EXPECT_EQ(font->GetRanges()[0].first, 32);
    EXPECT_EQ(font->GetRanges()[0].last, 126);
}

TEST_F(UIFontTest, TextWidthsAreFreeTypesAdvancesWithTheEdgeBearings)
{
    // Glyphs whose left (A) and right (C) bearings FreeType gives negative.
    char16_t negA = 0, negC = 0;
    // Searches within the range that the fonts below cover, 32 to 0x4FF, and stops once both kinds
    // are found. One glyph may serve as both.
    for (unsigned c = 33; c < 0x500 && (!negA || !negC); ++c) {
        const FtMetrics m = LoadFtEm(FontFile(), 16, c);
        if (!negA && m.a < 0)
            negA = char16_t(c);
        if (!negC && m.c < 0)
            negC = char16_t(c);
    }
    ASSERT_TRUE(negA && negC);
    const std::u16string text = {negA, u'm', u'n', negC};
    int sum = 0;
    for (char16_t c : text)
        sum += LoadFtEm(FontFile(), 16, c).advance;
    // The bearings are negative, so negating them gives the pixels by which the first and the last
    // glyph stick out beyond the sum of the advances.
    const int a = -LoadFtEm(FontFile(), 16, negA).a, cc = -LoadFtEm(FontFile(), 16, negC).c;
    const struct {
        const char* styles;
        // Pixels beyond the advances. A shadow adds one on the right and an outline one on each
        // side; together they still add one on each side, not two on the right.
        int extra;
    } cases[] = {
        {"", a + cc},
        {"<s>shadow</s>", a + cc + 1},
        {"<s>outline</s>", a + 1 + cc + 1},
        {"<s>shadow</s><s>outline</s>", a + 1 + cc + 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "W" + std::to_string(n++);
        Define("<Font id=\"FontID" + name + "\">" + Entry(kFace, 12, c.styles, 32, 0x4FF) + "</Font>");
        const gfxFont* font = ui->GetFont(name);
        const int height = font->GetLineHeight();
        // At the fixture's resolution one pixel is one UI unit, so FreeType's pixel sums can be
        // compared directly. The 12 points asked for are the 16 pixels loaded above.
        EXPECT_EQ(UIFont::GetTextWidth(font, text), std::make_pair(sum + c.extra, height)) << c.styles;
        // The bearings count only at the ends.
        const std::u16string inner = {u'm', negA, negC, u'n'};
        int innerSum = 0;
        for (char16_t ch : inner)
            innerSum += LoadFtEm(FontFile(), 16, ch).advance;
        // Shadow and outline add nothing here either. Their pixels widened the text above, whose
        // end glyphs overhang, but with m and n at the ends the plain sum of the advances remains
        // for every style.
        EXPECT_EQ(UIFont::GetTextWidth(font, inner).first, innerSum) << c.styles;
        EXPECT_EQ(UIFont::GetCharAdvance(font, u'm'), LoadFtEm(FontFile(), 16, 'm').advance);
    }
    const gfxFont* font = ui->GetFont("W0");
    const int height = font->GetLineHeight();
    EXPECT_GT(height, 0);
    EXPECT_EQ(UIFont::GetTextWidth(font, u""), std::make_pair(0, height));
    // Characters no range serves measure nothing.
    EXPECT_EQ(UIFont::GetTextWidth(font, u"\u4e00\u0500\x1f"), std::make_pair(0, height));
    EXPECT_EQ(UIFont::GetTextWidth(nullptr, u"abc"), std::make_pair(0, 0));
    EXPECT_EQ(UIFont::GetCharAdvance(font, u'\u4e00'), 0);

    // 1000 x 960 keeps the standard UI at sy 1: the fonts keep their size and
    // widths in UI units are the pixels times 1280 / 1000, truncated.
    ui->SetResolution(1000, 960);
    font = ui->GetFont("W0");
    EXPECT_EQ(font->GetLineHeight(), height);
    // Widths are divided by sx, here 1000 / 1280: a run of 50 pixels measures 64 units. The plain
    // style of W0 leaves only the two bearings to add.
    EXPECT_EQ(UIFont::GetTextWidth(font, text).first, int((sum + a + cc) * 1.28f));
    EXPECT_EQ(UIFont::GetScaledHeight(font), height);
}

TEST(UIFontSplit, LinesEndAtLineBreaksAndACarriageReturnTakesTheNextUnit)
{
    using Lines = std::vector<std::pair<int32_t, int32_t>>;
    // Each pair is a line's start and length. In the first text the carriage return takes the line
    // feed with it, so the second line starts at 3; in the third it takes the b, and no second
    // line remains. A break at the very end opens no further empty line.
    const struct {
        std::u16string text;
        Lines lines;
    } cases[] = {
        {u"a\r\nb", {{0, 1}, {3, 1}}},
        {u"a\nb\n", {{0, 1}, {2, 1}}},
        {u"a\rb", {{0, 1}}},
        {u"", {}},
        {u"\n\n", {{0, 0}, {1, 0}}},
        {u"ab\r", {{0, 2}}},
        {u"abc", {{0, 3}}},
    };
    for (const auto& c : cases) {
        // Starts with a stale entry to show that SplitLines replaces the list and does not append
        // to it.
        Lines lines = {{9, 9}};
        UIFont::SplitLines(c.text, lines);
        EXPECT_EQ(lines, c.lines);
    }
}

TEST_F(UIFontTest, ANewFontWithoutANameGetsAFreshOneAndTheDefaultEntry)
{
    UIFont font;
    EXPECT_EQ(font.GetName(), "NewMultiFont");
    ASSERT_EQ(font.GetFontInfos().size(), 1u);
    const UIFontInfo& e = font.GetFontInfos()[0];
    EXPECT_EQ(e.faceName, "Arial");
    EXPECT_EQ(e.pointSize, 10);
    EXPECT_EQ(e.styles, 0u);
    EXPECT_EQ(e.rangeBegin, 0);
    EXPECT_EQ(e.rangeEnd, 65535);
    EXPECT_FALSE(font.SetName("Default"));
    EXPECT_TRUE(font.SetName("Mine"));
    EXPECT_EQ(font.GetName(), "Mine");

    UIFontManager* fonts = ui->GetFontManager();
    ASSERT_TRUE(fonts->AddFont(UIFont("NewMultiFont")));
    ASSERT_TRUE(fonts->AddFont(UIFont("NewMultiFont1")));
    // Working out a name does not reserve it: this call and the constructor below both give number
    // 2, since only added fonts count as used.
    EXPECT_EQ(fonts->MakeUniqueName(), "NewMultiFont2");
    EXPECT_EQ(UIFont().GetName(), "NewMultiFont2");
    EXPECT_FALSE(fonts->AddFont(UIFont("NewMultiFont1")));
}

TEST_F(UIFontTest, DefinitionsByIdAndTheDefaultFont)
{
    UIFontManager* fonts = ui->GetFontManager();
    gfxFont* fallback = fonts->GetFont("Default");
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(Description(fallback), "Arial -13 (Normal)");
    // An unknown name gives the default's own engine font, not a copy, so the reverse lookup below
    // reports "Default".
    EXPECT_EQ(fonts->GetFont("Nowhere"), fallback);
    EXPECT_EQ(fonts->GetFontName(fonts->GetFont("Nowhere")), "Default");
    EXPECT_EQ(fonts->GetFontName(nullptr), "Default");

    std::string name;
    TiXmlDocument doc;
    ASSERT_TRUE(Morvane::ParseXmlText(doc, "<Font id=\"FontIDChat\">" + Entry(kFace, 12, "", 0, 255) + "</Font>"));
    EXPECT_TRUE(fonts->LoadFont(&name, doc.RootElement()));
    EXPECT_EQ(name, "Chat");
    const gfxFont* chat = ui->GetFont("Chat");
    EXPECT_NE(chat, fallback);
    EXPECT_EQ(Description(chat), "DejaVu Sans Mono -16 (Normal)");
    EXPECT_EQ(fonts->GetFontName(chat), "Chat");

    // A used name other than "Default": nothing changes, nothing is said.
    reports.messages.clear();
    Define("<Font id=\"FontIDChat\">" + Entry("Arial", 20, "", 0, 255) + "</Font>");
    EXPECT_TRUE(reports.messages.empty());
    EXPECT_EQ(ui->GetFont("Chat"), chat);
    EXPECT_EQ(Description(chat), "DejaVu Sans Mono -16 (Normal)");
    EXPECT_EQ(fonts->FindFont("Chat")->GetFontInfos()[0].pointSize, 12);

    // "Default" replaces the default's entries in the engine font widgets hold.
    const int before = fallback->GetLineHeight();
    Define("<Font id=\"FontIDDefault\">" + Entry(kFace, 12, "", 0, 127) + Entry(kFace, 20, "", 128, 65535) + "</Font>");
    EXPECT_EQ(fonts->GetFont("Default"), fallback);
    ASSERT_EQ(fallback->GetRanges().size(), 2u);
    EXPECT_EQ(Description(fallback, 0), "DejaVu Sans Mono -16 (Normal)");
    EXPECT_EQ(Description(fallback, 1), "DejaVu Sans Mono -27 (Normal)");
    EXPECT_NE(fallback->GetLineHeight(), before);
    EXPECT_EQ(fonts->FindFont("Default")->GetFontInfos().size(), 2u);
}

TEST_F(UIFontTest, DefinitionFieldsAndTheirReports)
{
    const struct {
        const char* id;
        std::string entry;
        // Bits combined from the style texts. Bold is 1 and outline 8, so S1 gets 9. S2 gets 6
        // from italic and shadow alone: the match is exact, so "Bold" and "bolder" add nothing and
        // raise no error.
        uint32_t styles;
        const char* face;
        int points, begin, end;
        // A missing or unreadable field is reported and takes its default (Arial, 10 points, no
        // styles, 0 or 65535), and the font is defined all the same. An empty styles element is
        // valid, so S3 has no error where S4, without the element, has one.
        std::vector<std::string> errors;
    } cases[] = {
        {"S1", Entry(kFace, 12, "<s>bold</s><s>outline</s>", 0, 9), 9, kFace, 12, 0, 9, {}},
        {"S2", Entry(kFace, 12, "<s>Bold</s><s>italic</s><s>shadow</s><x>bolder</x>", 0, 9), 6, kFace, 12, 0, 9, {}},
        {"S3", "<e><Font><faceName>Arial</faceName><pointSize>11</pointSize><styles/></Font>"
               "<RangeBegin>5</RangeBegin><RangeEnd>6</RangeEnd></e>",
         0, "Arial", 11, 5, 6, {}},
        {"S4", "<e><Font><faceName>Arial</faceName><pointSize>11</pointSize></Font>"
               "<RangeBegin>5</RangeBegin><RangeEnd>6</RangeEnd></e>",
         0, "Arial", 11, 5, 6, {"invalid XML font style(s)"}},
        {"S5", "<e><Font><faceName>Arial</faceName><pointSize>11</pointSize><styles/></Font></e>", 0, "Arial", 11, 0,
         65535, {"invalid XML font range begin", "invalid XML font range end"}},
        {"S6", "<e><RangeBegin>1</RangeBegin><RangeEnd>2</RangeEnd></e>", 0, "Arial", 10, 1, 2,
         {"invalid XML font face name", "invalid XML font point size", "invalid XML font style(s)"}},
        // Texts that are no numbers count as missing.
        {"S7", "<e><Font><faceName>Arial</faceName><pointSize>ten</pointSize><styles/></Font>"
               "<RangeBegin>x</RangeBegin><RangeEnd>20</RangeEnd></e>",
         0, "Arial", 10, 0, 20, {"invalid XML font point size", "invalid XML font range begin"}},
    };
    for (const auto& c : cases) {
        reports.messages.clear();
        reports.levels.clear();
        Define(std::string("<Font id=\"FontID") + c.id + "\">" + c.entry + "</Font>");
        std::vector<std::string> errors;
        for (size_t i = 0; i < reports.messages.size(); ++i)
            if (reports.levels[i] == corLevelError)
                errors.push_back(reports.messages[i]);
        EXPECT_EQ(errors, c.errors) << c.id;
        const UIFont* font = ui->GetFontManager()->FindFont(c.id);
        ASSERT_NE(font, nullptr) << c.id;
        ASSERT_EQ(font->GetFontInfos().size(), 1u) << c.id;
        const UIFontInfo& e = font->GetFontInfos()[0];
        EXPECT_EQ(e.styles, c.styles) << c.id;
        EXPECT_EQ(e.faceName, c.face) << c.id;
        EXPECT_EQ(e.pointSize, c.points) << c.id;
        EXPECT_EQ(e.rangeBegin, c.begin) << c.id;
        EXPECT_EQ(e.rangeEnd, c.end) << c.id;
    }
}

TEST_F(UIFontTest, BadIdsAndRangesDefineNothingOfThem)
{
    UIFontManager* fonts = ui->GetFontManager();
    const size_t count = fonts->GetFontCount();
    for (const char* element : {"<Font id=\"Font\">", "<Font>", "<Font id=\"\">", "<Font id=\"FontID\">"}) {
        reports.messages.clear();
        reports.levels.clear();
        std::string name = "unchanged";
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(doc, std::string(element) + Entry(kFace, 12, "", 0, 9) + "</Font>"));
        // A true result does not mean that a font was defined. The count and the emptied name tell
        // that none was, and the starting text "unchanged" makes the emptying visible.
        EXPECT_TRUE(fonts->LoadFont(&name, doc.RootElement()));
        EXPECT_EQ(fonts->GetFontCount(), count) << element;
        EXPECT_EQ(name, "") << element;
        // Six characters and more are a name, even an empty one (silently dropped).
        const bool warned = std::string(element) != "<Font id=\"FontID\">";
        EXPECT_EQ(std::count(reports.levels.begin(), reports.levels.end(), corLevelWarning), warned ? 1 : 0) << element;
        EXPECT_EQ(std::count(reports.levels.begin(), reports.levels.end(), corLevelError), 0) << element;
    }

    // A reversed range or one beyond 16 bits loses that entry only.
    reports.messages.clear();
    // A range must lie within 0 to 65535 and begin no later than it ends. The valid entry asks for
    // 14 points, so it can be told from the three with 12.
    Define("<Font id=\"FontIDRanges\">" + Entry(kFace, 12, "", 100, 50) + Entry(kFace, 12, "", 0, 70000) +
           Entry(kFace, 12, "", -1, 10) + Entry(kFace, 14, "", 32, 126) + "</Font>");
    EXPECT_TRUE(reports.Saw("invalid XML font range 100 to 50"));
    EXPECT_TRUE(reports.Saw("invalid XML font range 0 to 70000"));
    EXPECT_TRUE(reports.Saw("invalid XML font range -1 to 10"));
    const UIFont* font = fonts->FindFont("Ranges");
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->GetFontInfos().size(), 1u);
    EXPECT_EQ(font->GetFontInfos()[0].pointSize, 14);
    EXPECT_EQ(ui->GetFont("Ranges")->GetRanges().size(), 1u);

    // No element at all: a generated name with no entries.
    EXPECT_TRUE(fonts->LoadFont(nullptr, nullptr));
    // The name argument may be null as well. Unlike a UIFont constructed without a name, this one
    // does not even have the Arial entry.
    ASSERT_NE(fonts->FindFont("NewMultiFont"), nullptr);
    EXPECT_TRUE(fonts->FindFont("NewMultiFont")->GetFontInfos().empty());
}

TEST_F(UIFontTest, FontFiles)
{
    UIFontManager* fonts = ui->GetFontManager();
    reports.messages.clear();
    EXPECT_FALSE(fonts->LoadFontFile(""));
    EXPECT_TRUE(reports.messages.empty());
    EXPECT_FALSE(fonts->LoadFontFile("Nowhere.ttf"));
    EXPECT_EQ(reports.messages, std::vector<std::string>{"Couldn't find font file to load Nowhere.ttf"});

    ASSERT_TRUE(mvtest::EnterFreshFolder());
    { std::ofstream("NotAFont.ttf") << "no font in here"; }
    const std::string here = WorkingFolder();
    // With the folder on the search path the file is found, so the failure below comes from its
    // content and not from the search, as it did for Nowhere.ttf.
    assSearchPaths::Instance().AddPath(here.c_str(), ".ttf");
    reports.messages.clear();
    EXPECT_FALSE(fonts->LoadFontFile("NotAFont.ttf"));
    ASSERT_FALSE(reports.messages.empty());
    EXPECT_EQ(reports.messages.back(), "Failed to load font " + here + "NotAFont.ttf");
    // The bundled font, already loaded by the fixture, loads again.
    EXPECT_TRUE(fonts->LoadFontFile("DejaVuSansMono.ttf"));
}

TEST_F(UIFontTest, AResolutionChangeAndALostDeviceRebuildEveryFontInPlace)
{
    Define("<Font id=\"FontIDLabel\">" + Entry(kFace, 12, "", 0, 65535) + "</Font>");
    gfxFont* label = ui->GetFontManager()->GetFont("Label");
    gfxFont* fallback = ui->GetFontManager()->GetFont("Default");
    const int labelHeight = label->GetLineHeight(), defaultHeight = fallback->GetLineHeight();
    // 12 points at half size are 6, raised to 7, hence Arial at 9 pixels in the same engine font.
    ui->SetResolution(640, 480);
    EXPECT_EQ(ui->GetFontManager()->GetFont("Label"), label);
    EXPECT_EQ(ui->GetFontManager()->GetFont("Default"), fallback);
    EXPECT_EQ(Description(label), "Arial -9 (Normal)");
    EXPECT_LT(label->GetLineHeight(), labelHeight);
    EXPECT_LT(fallback->GetLineHeight(), defaultHeight);
    // Measured in UI units, the smaller font is about as high as before.
    EXPECT_NEAR(UIFont::GetScaledHeight(label), labelHeight, 6);

    ui->SetResolution(1280, 960);
    reports.messages.clear();
    ui->OnLostDevice();
    EXPECT_EQ(ui->GetFontManager()->GetFont("Label"), label);
    EXPECT_EQ(label->GetLineHeight(), labelHeight);
    // A rebuild replaces the ranges: had it added to them, there would be more than one by now.
    EXPECT_EQ(label->GetRanges().size(), 1u);
    // Both fonts, in name order.
    EXPECT_EQ(FontLines(reports),
              (std::vector<std::string>{"UIFont::InitMultiFont - Scaling pointSize for Arial from 10 to 10",
                                        "UIFont::InitMultiFont - Scaling pointSize for DejaVu Sans Mono from 12 to 12"}));
}

TEST_F(UIFontTest, AtQuarterSizeALabelIsSevenPointArialAsHighAsFreeTypeSays)
{
    ui->SetResolution(640, 480);
    Define("<Font id=\"FontIDLabel\">" + Entry(kFace, 12, "", 0, 65535) + "</Font>");
    const gfxFont* label = ui->GetFont("Label");
    EXPECT_EQ(Description(label), "Arial -9 (Normal)");
    EXPECT_EQ(label->GetLineHeight(), FtLineSpacing(MatchedFile("Arial"), 9));
}

TEST_F(UIFontTest, TheStatisticsOverlayDrawsWithTheDefaultFont)
{
    gfxStatsMonitor monitor;
    monitor.SetCounter(0, gfxStatsMonitor::eTriangles, 1234);
    monitor.SetCounter(0, gfxStatsMonitor::eDrawCalls, 11);
    monitor.SetCounter(1, gfxStatsMonitor::eTextureChanges, 7);
    monitor.SetCounter(2, gfxStatsMonitor::eTextureWorkingSetMB, 3);
    Root()->SetStatsOverlay(true);
    ui->Render();
    // "Triangles 1234", "Draw Calls 11", "Texture Changes 7", "Texture
    // Working Set [MB] 3" at y 2, 18, 34 and 50: one list a line, a quad per
    // glyph that is no space, the cells ending a line height below the line's y.
    const std::vector<int>& lists = Root()->GetDrawLists();
    ASSERT_EQ(lists.size(), 4u);
    // Letters, digits and brackets without the spaces: "Triangles" has 9 and "1234" has 4, which
    // makes 13; "Draw Calls" has 9 and "11" has 2, which makes 11.
    const size_t glyphs[] = {13, 11, 15, 22};
    const gfxFont* font = ui->GetFont("Default");
    for (size_t i = 0; i < 4; ++i) {
        const gfxUIWindow::DrawItem& item = Root()->GetEngineWindow()->GetItems()[size_t(lists[i])];
        // Six vertices a glyph, as its quad is drawn as two separate triangles: the first line has
        // 13 * 6 = 78.
        ASSERT_EQ(item.vertices.size(), glyphs[i] * 6) << i;
        EXPECT_EQ(item.bounds.bottom, int32_t(2 + 16 * i) + font->GetLineHeight()) << i;
        EXPECT_EQ(item.vertices[0].colour, 0xFF00FF00u);
        EXPECT_GE(item.bounds.left, 1);
        EXPECT_LE(item.bounds.left, 3);
    }
}
