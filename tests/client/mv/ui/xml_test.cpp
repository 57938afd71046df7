/*
 * Checks how the UI turns XML into values, widgets, templates and colours. The plain tests call
 * the ReadUI functions directly, which return 0 or -1 and fill an output argument. The manager
 * tests feed whole elements to the factory and the section loaders, then compare the resulting
 * widgets and the logged reports; those that judge the log clear it first, so start-up lines do
 * not count. The last test renders two rects to see which effect each one is drawn with.
 */
#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/drawables/coloredrect.h"
#include "shared/mv/util/xmlload.h"
#include "ui_fixture.h"

#include <tinyxml.h>

using namespace uitest;

namespace {

// The document's root element from a text.
struct Xml {
    // The parse result is stored because gtest's ASSERT macros cannot be used in a constructor; a
    // test can assert ok itself.
    explicit Xml(const std::string& text) { ok = Morvane::ParseXmlText(doc, text); }
    // The node belongs to doc, so it and everything below it are valid only while this Xml lives.
    const TiXmlNode* Root() const { return doc.RootElement(); }
    TiXmlDocument doc;
    bool ok = false;
};

}  // namespace

TEST(UIAttributesTest, ReaderTable)
{
    {
        Xml x("<p><y>7</y></p>");
        // The point starts at (9, 9) to show that a missing coordinate is written as 0 and not
        // left alone.
        utlPoint p(9, 9);
        ASSERT_EQ(ReadUIPoint(x.Root(), p), 0);
        EXPECT_EQ(p, utlPoint(0, 7));
    }
    struct ColourCase {
        const char* xml;
        uint32_t expected;
    };
    // Colours are packed with alpha in the top byte, then red, green and blue, and an absent
    // channel counts as 255. Alpha 128 is 0x80, giving 0x80FFFFFF. Values are cut to their low
    // byte and not clamped: 300 is 0x12C, so red becomes 0x2C.
    const ColourCase colours[] = {
        {"<c><red>255</red><alpha>128</alpha></c>", 0x80FFFFFFu},
        {"<c><red>300</red></c>", 0xFF2CFFFFu},
        {"<c><blue>0</blue><green>1</green></c>", 0xFFFF0100u},
        {"<c><red></red><green>x</green></c>", 0xFFFFFFFFu},  // empty and number-less keep the default
    };
    for (const ColourCase& c : colours) {
        SCOPED_TRACE(c.xml);
        Xml x(c.xml);
        uint32_t colour = 0;
        ASSERT_EQ(ReadUIColor(x.Root(), colour), 0);
        EXPECT_EQ(colour, c.expected);
    }
    {
        // A number may have leading blanks and ends at the first character that does not fit, so "
        // 12abc" reads as 12. Negative sizes pass through unchanged.
        Xml x("<s><width> 12abc</width><height>-3</height></s>");
        utlPoint s;
        ASSERT_EQ(ReadUISize(x.Root(), s), 0);
        EXPECT_EQ(s, utlPoint(12, -3));
    }
    {
        Xml x("<v><x>1.5</x><z>2</z></v>");
        // Filled with 9 so that defaults show: the missing y becomes 0, but the missing fourth
        // component becomes 1.
        float v[4] = {9, 9, 9, 9};
        ASSERT_EQ(ReadUIVector4(x.Root(), v), 0);
        EXPECT_EQ(v[0], 1.5f);
        EXPECT_EQ(v[1], 0.0f);
        EXPECT_EQ(v[2], 2.0f);
        EXPECT_EQ(v[3], 1.0f);
    }
    struct ModeCase {
        const char* xml;
        uint32_t expected;
    };
    // Tiling adds 1 for uMode and 4 for vMode, so both together give 5. The match is
    // case-sensitive: "Tile" adds nothing, just as "clamp" does.
    const ModeCase modes[] = {
        {"<m><uMode>tile</uMode><vMode>tile</vMode></m>", 5},
        {"<m><uMode>Tile</uMode><vMode>clamp</vMode></m>", 0},
        {"<m><vMode>tile</vMode></m>", 4},
    };
    for (const ModeCase& c : modes) {
        SCOPED_TRACE(c.xml);
        Xml x(c.xml);
        // Starts at a value no case expects, so a reader that returned 0 without writing would be
        // caught.
        uint32_t mode = 99;
        ASSERT_EQ(ReadUITextureMode(x.Root(), mode), 0);
        EXPECT_EQ(mode, c.expected);
    }
    // Null and non-element nodes fail every reader.
    Xml comment("<r><!--x--></r>");
    // A comment is a node but not an element, so it gets past a null check and must be refused by
    // its type.
    const TiXmlNode* notElement = comment.Root()->FirstChild();
    utlPoint p;
    utlRect r;
    uint32_t u = 0;
    float f[4];
    // The cast gives both list entries one type, which the braced list needs to be deduced.
    for (const TiXmlNode* n : {static_cast<const TiXmlNode*>(nullptr), notElement}) {
        EXPECT_EQ(ReadUIPoint(n, p), -1);
        EXPECT_EQ(ReadUISize(n, p), -1);
        EXPECT_EQ(ReadUIRect(n, r), -1);
        EXPECT_EQ(ReadUIColor(n, u), -1);
        EXPECT_EQ(ReadUIVector2(n, f), -1);
        EXPECT_EQ(ReadUIVector3(n, f), -1);
        EXPECT_EQ(ReadUIVector4(n, f), -1);
        EXPECT_EQ(ReadUIAngles(n, f), -1);
        EXPECT_EQ(ReadUITextureMode(n, u), -1);
    }
}

TEST_F(UIManagerTest, WidgetElementsThroughTheFactory)
{
    reports.messages.clear();  // the default font's start-up lines
    // The xsi:type attribute picks the class whatever the element is called, so "Anything" makes a
    // ColoredRect. Unknown names are left out both at the top and inside the Window, which ends up
    // with one child.
    Xml x("<Widgets>"
          "<Anything xsi:type=\"ColoredRect\" uiid=\"r1\"><size><width>5</width><height>6</height></size>"
          "<position><x>1</x><y>2</y></position><anchorOffset><x>3</x></anchorOffset>"
          "<enabled>true</enabled><pickable>true</pickable><visible>false</visible></Anything>"
          "<Window uiid=\"w1\"><ColoredRect uiid=\"inner\"/><NoSuchWidget/><clipChildren>false</clipChildren>"
          "<mouseCapture>true</mouseCapture></Window>"
          "<NoSuchWidget/></Widgets>");
    ASSERT_TRUE(x.ok);
    std::vector<Widget*> made;
    // The factory returns null for an unknown element, so three elements give two widgets.
    for (const TiXmlNode* n = x.Root()->FirstChild(); n; n = n->NextSibling())
        if (Widget* w = ui->CreateWidgetFromXML(n))
            made.push_back(w);
    ASSERT_EQ(made.size(), 2u);
    auto* rect = dynamic_cast<ColoredRect*>(made[0]);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->GetID(), "r1");
    EXPECT_EQ(rect->GetSize(), utlPoint(5, 6));
    // The whole point is replaced, not merged: position gave (1, 2), then anchorOffset with only
    // an x gives (3, 0).
    EXPECT_EQ(rect->GetAnchorOffset(), utlPoint(3, 0));  // the later of position and anchorOffset
    EXPECT_TRUE(rect->IsEnabled());
    EXPECT_TRUE(rect->IsPickable());
    EXPECT_FALSE(rect->IsVisible());
    auto* window = dynamic_cast<Window*>(made[1]);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->GetChildren().size(), 1u);
    EXPECT_EQ(window->GetChildren().front()->GetID(), "inner");
    EXPECT_FALSE(window->GetClipChildren());
    EXPECT_TRUE(window->GetCaptureMouseInput());
    // These widgets were never inserted into a parent, so the test has to delete them.
    for (Widget* w : made)
        delete w;
    // Skipping an unknown element is silent, not an error.
    EXPECT_TRUE(reports.messages.empty());
}

TEST_F(UIManagerTest, BadWidgetElementsReportAndKeepEarlierSettings)
{
    struct Case {
        const char* child;
        const char* message;
    };
    // TinyXML returns a comment's text as its Value(), so <!--size--> is found under the name
    // "size" yet is no element. That is what makes its reader fail.
    const Case cases[] = {
        {"<!--position-->", "invalid XML for Position"},
        {"<!--anchorOffset-->", "invalid XML for anchorOffset"},
        {"<!--size-->", "invalid XML for Size"},
        {"<!--color-->", "invalid XML for Color"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        reports.messages.clear();
        Xml x(std::string("<ColoredRect><size><width>4</width><height>4</height></size>") + c.child +
              "<enabled>true</enabled></ColoredRect>");
        ColoredRect rect(utlPoint(0, 0), true, 0xFFFFFFFFu);
        // Load is called directly because the factory hands back a widget even when its load
        // failed, which would hide the -1.
        EXPECT_EQ(rect.Load(x.Root()), -1);
        EXPECT_EQ(reports.messages, std::vector<std::string>{c.message});
        // The size came before the bad node and is kept; the enabled element came after it and is
        // never reached.
        EXPECT_EQ(rect.GetSize(), utlPoint(4, 4));
        EXPECT_FALSE(rect.IsEnabled());  // reading stopped there
    }
    // A composite whose widget part fails keeps the children it made.
    reports.messages.clear();
    Xml x("<WidgetComposite><ColoredRect uiid=\"kept\"/><!--color--></WidgetComposite>");
    std::unique_ptr<Widget> w(ui->CreateWidgetFromXML(x.Root()));
    auto* composite = dynamic_cast<WidgetComposite*>(w.get());
    ASSERT_NE(composite, nullptr);
    EXPECT_EQ(composite->GetChildren().size(), 1u);
    // The inner failure is logged first, then the composite's own line about it.
    EXPECT_EQ(reports.messages, (std::vector<std::string>{"invalid XML for Color", "parent Load() failed"}));
}

TEST_F(UIManagerTest, TemplatesLaterIdWinsAndEveryCallMakesANewWidget)
{
    // Two entries share the id "t" with widths 1 and 2, and the later one is used. The entry
    // without an id does not make the load fail.
    Xml x("<TemplateWidgets><ColoredRect uiid=\"t\"><size><width>1</width></size></ColoredRect>"
          "<ColoredRect><size><width>7</width></size></ColoredRect>"
          "<ColoredRect uiid=\"t\"><size><width>2</width></size></ColoredRect></TemplateWidgets>");
    // A null section is an error here, whereas LoadColors and LoadWidgets accept one.
    EXPECT_EQ(ui->LoadTemplateWidgets(nullptr), -1);
    ASSERT_EQ(ui->LoadTemplateWidgets(x.Root()), 0);
    std::unique_ptr<Widget> a(ui->CreateWidgetFromTemplate("t"));
    std::unique_ptr<Widget> b(ui->CreateWidgetFromTemplate("t"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->GetWidth(), 2);
    EXPECT_EQ(ui->CreateWidgetFromTemplate("missing"), nullptr);
}

TEST_F(UIManagerTest, ColourSectionTable)
{
    struct Case {
        const char* name;
        const char* xml;
        int result;
        const char* report;  // null: none
        std::vector<std::pair<const char*, uint32_t>> colours;
    };
    // Ids are compared without regard to case, so "panel" replaces "Panel" entirely: only blue 0
    // remains, giving 0xFFFFFF00, with nothing left of red 16 or alpha 128. An id that was never
    // loaded gives the idnotfound colour, white unless the file sets its own. An error stops the
    // section but keeps the entries before it.
    const Case cases[] = {
        {"two entries, the later of one id wins, any element name",
         "<Colors><a><ID>Panel</ID><Values><red>16</red><alpha>128</alpha></Values></a>"
         "<b><ID>other</ID><Values/></b><c><ID>panel</ID><Values><blue>0</blue></Values></c></Colors>",
         0, nullptr, {{"Panel", 0xFFFFFF00u}, {"other", 0xFFFFFFFFu}}},
        {"the file's idnotfound replaces the built-in one",
         "<Colors><c><ID>idnotfound</ID><Values><green>0</green></Values></c></Colors>", 0, nullptr,
         {{"never defined", 0xFFFF00FFu}}},
        {"no ID", "<Colors><c><Values/></c></Colors>", -1, "missing color 'ID' data", {}},
        {"an ID without text", "<Colors><c><ID/><Values/></c></Colors>", -1, "missing color 'ID' data", {}},
        {"no Values", "<Colors><c><ID>x</ID></c></Colors>", -1, "missing color 'Color' data", {}},
        {"Values only as a comment", "<Colors><c><ID>x</ID><!--Values--></c></Colors>", -1,
         "Couldn't load predefined color from XML", {}},
        {"an entry that is no element; the ones before it stay",
         "<Colors><c><ID>kept</ID><Values><red>0</red></Values></c>text<c><ID>lost</ID><Values/></c></Colors>", -1,
         "LoadXMLColor failed", {{"kept", 0xFF00FFFFu}, {"lost", 0xFFFFFFFFu}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs the built-in colours back. Without this, the idnotfound of the second
        // case would still be in force and "lost" would give 0xFF00FFFF's neighbour case the wrong
        // fallback, 0xFFFF00FF in place of white.
        ASSERT_EQ(ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr), 0);
        // Cleared after Init so that only reports from LoadColors are judged.
        reports.messages.clear();
        Xml x(c.xml);
        ASSERT_TRUE(x.ok);
        EXPECT_EQ(ui->LoadColors(x.Root()), c.result);
        if (c.report)
            EXPECT_TRUE(reports.Saw(c.report));
        else
            EXPECT_TRUE(reports.messages.empty());
        for (const auto& [id, colour] : c.colours)
            EXPECT_EQ(ui->GetColorByID(id), colour) << id;
    }
    // An absent section or one that is no element loads nothing and succeeds.
    EXPECT_EQ(ui->LoadColors(nullptr), 0);
    TiXmlText text("x");
    EXPECT_EQ(ui->LoadColors(&text), 0);
}

TEST_F(UIManagerTest, WidgetsSectionAppendsToTheRootInDocumentOrder)
{
    Xml x("<Widgets><ColoredRect uiid='a'/><!--Window--><Unknown uiid='u'/>text"
          "<any xsi:type='Window' uiid='w'/><WidgetComposite uiid='c'><position>bad</position></WidgetComposite>"
          "</Widgets>");
    ASSERT_TRUE(x.ok);
    // The root may already have children, so the new ones are counted from here.
    const size_t before = Root()->GetChildren().size();
    EXPECT_EQ(ui->LoadWidgets(x.Root()), 0);
    const std::vector<Widget*> children(Root()->GetChildren().begin(), Root()->GetChildren().end());
    // Of the six nodes only a, w and c make widgets; the comment, the unknown element and the text
    // add nothing and do not stop the load.
    ASSERT_EQ(children.size(), before + 3);
    EXPECT_EQ(children[before]->GetID(), "a");
    EXPECT_EQ(children[before + 1]->GetID(), "w");
    EXPECT_NE(dynamic_cast<Window*>(children[before + 1]), nullptr);
    EXPECT_EQ(children[before + 2]->GetID(), "c");  // returned and inserted although its load failed
    EXPECT_EQ(Widget::FindByID("u"), nullptr);
    EXPECT_EQ(ui->LoadWidgets(nullptr), 0);
}

TEST_F(UIManagerTest, AnEffectElementReplacesTheColouredRectsEffect)
{
    RecordingEffects effects;
    Xml plain("<ColoredRect><size><width>10</width><height>10</height></size></ColoredRect>");
    Xml own("<ColoredRect><size><width>10</width><height>10</height></size>"
            "<effect>LumUIGlow.fx</effect></ColoredRect>");
    Widget* a = ui->CreateWidgetFromXML(plain.Root());
    Widget* b = ui->CreateWidgetFromXML(own.Root());
    ASSERT_TRUE(a && b);
    // Moves the second rect clear of the first, which is 10 wide and starts at 0.
    b->SetAnchorOffset(utlPoint(20, 0));
    Root()->InsertChild(a);
    Root()->InsertChild(b);
    ui->Render();
    // A widget's draw list numbers index the items of the root's engine window, so this works only
    // after Render has filled them. "none" means the item has no recorded effect.
    auto name = [&](Widget* w) {
        EXPECT_EQ(w->GetDrawLists().size(), 1u);
        const gfxUIWindow::DrawItem& item = Root()->GetEngineWindow()->GetItems()[size_t(w->GetDrawLists()[0])];
        auto* effect = dynamic_cast<const RecordingEffect*>(item.effect.Get());
        return effect ? effect->name : std::string("none");
    };
    EXPECT_EQ(name(a), "LumUIColoredRect.fx");
    EXPECT_EQ(name(b), "LumUIGlow.fx");
    EXPECT_EQ(b->GetEffectName(), "LumUIGlow.fx");
    // Creating and rendering the rect together load its effect once.
    EXPECT_EQ(std::count(effects.loads.begin(), effects.loads.end(), "LumUIGlow.fx"), 1);
}
