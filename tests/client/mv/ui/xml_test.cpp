#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/drawables/coloredrect.h"
#include "shared/mv/util/xmlload.h"
#include "ui_fixture.h"

#include <tinyxml.h>

using namespace uitest;

namespace {

// The document's root element from a text.
struct Xml {
    explicit Xml(const std::string& text) { ok = Morvane::ParseXmlText(doc, text); }
    const TiXmlNode* Root() const { return doc.RootElement(); }
    TiXmlDocument doc;
    bool ok = false;
};

}  // namespace

TEST(UIAttributesTest, ReaderTable)
{
    {
        Xml x("<p><y>7</y></p>");
        utlPoint p(9, 9);
        ASSERT_EQ(ReadUIPoint(x.Root(), p), 0);
        EXPECT_EQ(p, utlPoint(0, 7));
    }
    struct ColourCase {
        const char* xml;
        uint32_t expected;
    };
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
        Xml x("<s><width> 12abc</width><height>-3</height></s>");
        utlPoint s;
        ASSERT_EQ(ReadUISize(x.Root(), s), 0);
        EXPECT_EQ(s, utlPoint(12, -3));
    }
    {
        Xml x("<v><x>1.5</x><z>2</z></v>");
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
    const ModeCase modes[] = {
        {"<m><uMode>tile</uMode><vMode>tile</vMode></m>", 5},
        {"<m><uMode>Tile</uMode><vMode>clamp</vMode></m>", 0},
        {"<m><vMode>tile</vMode></m>", 4},
    };
    for (const ModeCase& c : modes) {
        SCOPED_TRACE(c.xml);
        Xml x(c.xml);
        uint32_t mode = 99;
        ASSERT_EQ(ReadUITextureMode(x.Root(), mode), 0);
        EXPECT_EQ(mode, c.expected);
    }
    // Null and non-element nodes fail every reader.
    Xml comment("<r><!--x--></r>");
    const TiXmlNode* notElement = comment.Root()->FirstChild();
    utlPoint p;
    utlRect r;
    uint32_t u = 0;
    float f[4];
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
    Xml x("<Widgets>"
          "<Anything xsi:type=\"ColoredRect\" uiid=\"r1\"><size><width>5</width><height>6</height></size>"
          "<position><x>1</x><y>2</y></position><anchorOffset><x>3</x></anchorOffset>"
          "<enabled>true</enabled><pickable>true</pickable><visible>false</visible></Anything>"
          "<Window uiid=\"w1\"><ColoredRect uiid=\"inner\"/><NoSuchWidget/><clipChildren>false</clipChildren>"
          "<mouseCapture>true</mouseCapture></Window>"
          "<NoSuchWidget/></Widgets>");
    ASSERT_TRUE(x.ok);
    std::vector<Widget*> made;
    for (const TiXmlNode* n = x.Root()->FirstChild(); n; n = n->NextSibling())
        if (Widget* w = ui->CreateWidgetFromXML(n))
            made.push_back(w);
    ASSERT_EQ(made.size(), 2u);
    auto* rect = dynamic_cast<ColoredRect*>(made[0]);
    ASSERT_NE(rect, nullptr);
    EXPECT_EQ(rect->GetID(), "r1");
    EXPECT_EQ(rect->GetSize(), utlPoint(5, 6));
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
    for (Widget* w : made)
        delete w;
    EXPECT_TRUE(reports.messages.empty());
}

TEST_F(UIManagerTest, BadWidgetElementsReportAndKeepEarlierSettings)
{
    struct Case {
        const char* child;
        const char* message;
    };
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
        EXPECT_EQ(rect.Load(x.Root()), -1);
        EXPECT_EQ(reports.messages, std::vector<std::string>{c.message});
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
    EXPECT_EQ(reports.messages, (std::vector<std::string>{"invalid XML for Color", "parent Load() failed"}));
}

TEST_F(UIManagerTest, TemplatesLaterIdWinsAndEveryCallMakesANewWidget)
{
    Xml x("<TemplateWidgets><ColoredRect uiid=\"t\"><size><width>1</width></size></ColoredRect>"
          "<ColoredRect><size><width>7</width></size></ColoredRect>"
          "<ColoredRect uiid=\"t\"><size><width>2</width></size></ColoredRect></TemplateWidgets>");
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
