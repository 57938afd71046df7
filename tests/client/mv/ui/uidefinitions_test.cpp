// The UI definition file through the asset system: files the tests write
// under a scratch search path, the sections in their order with progress in
// sevenths, and the reports of a missing, broken, empty or too deeply nested
// file.
#include "client/mv/ui/anim/animmanager.h"
#include "client/mv/ui/base/uitexturemanager.h"
#include "ui_fixture.h"

#include <tinyxml.h>

#include <filesystem>
#include <fstream>

using namespace uitest;

namespace {

std::vector<float> g_progress;
void Progress(float p)
{
    g_progress.push_back(p);
}

class UIDefinitionsTest : public UIManagerTest {
protected:
    void SetUp() override
    {
        UIManagerTest::SetUp();
        folder = std::filesystem::current_path().string() + "/uidefs";
        std::filesystem::create_directories(folder);
        assSearchPaths::Instance().AddPath(folder.c_str(), ".xml");
        g_progress.clear();
        reports.messages.clear();
    }
    void Write(const std::string& name, const std::string& text) { std::ofstream(folder + "/" + name) << text; }
    std::string folder;
};

const char kFile[] =
    "<MorvaneUI><Definitions>"
    "<Colors><c><ID>Panel</ID><Values><red>16</red></Values></c></Colors>"
    "<Fonts/>"
    "<Textures><t><ID>Default</ID><textureName>DefaultNoTexture.dds</textureName></t></Textures>"
    "<Animations><Animation><id>Fade</id><animType>Widget</animType></Animation></Animations>"
    "<TemplateWidgets/>"
    "</Definitions><Widgets><ColoredRect uiid='live'/></Widgets></MorvaneUI>";

}  // namespace

TEST_F(UIDefinitionsTest, SectionsLoadInOrderWithProgressInSevenths)
{
    Write("Morvane_UI_EXPORT.xml", kFile);
    EXPECT_EQ(ui->LoadDefinitions("Morvane_UI_EXPORT.xml", &Progress), 0);
    // 0, then a seventh per finished step: the file and the six sections.
    ASSERT_EQ(g_progress.size(), 8u);
    for (size_t i = 0; i < g_progress.size(); ++i)
        EXPECT_NEAR(g_progress[i], float(i) / 7.0f, 1e-6f) << i;
    EXPECT_EQ(ui->GetColorByID("panel"), 0xFF10FFFFu);
    TextureDef def;
    EXPECT_TRUE(ui->GetTextureManager()->GetTextureDef("Default", def));
    EXPECT_NE(ui->GetAnimManager()->GetAnimation("Fade"), nullptr);
    EXPECT_NE(Widget::FindByID("live"), nullptr);
    EXPECT_EQ(ui->GetDefinitionDocument(), nullptr);
}

TEST_F(UIDefinitionsTest, AFailingSectionEndsTheLoadKeepingWhatCameBefore)
{
    // No template widgets: colours, textures and animations are loaded, the
    // widgets are not, and the document stays until the next load.
    std::string text = kFile;
    text.replace(text.find("<TemplateWidgets/>"), 18, "");
    Write("notemplates.xml", text);
    EXPECT_EQ(ui->LoadDefinitions("notemplates.xml", &Progress), -1);
    EXPECT_TRUE(reports.Saw("Failed to load XML template widgets"));
    EXPECT_EQ(g_progress.size(), 6u);
    EXPECT_EQ(ui->GetColorByID("PANEL"), 0xFF10FFFFu);
    EXPECT_NE(ui->GetAnimManager()->GetAnimation("Fade"), nullptr);
    EXPECT_EQ(Widget::FindByID("live"), nullptr);
    EXPECT_NE(ui->GetDefinitionDocument(), nullptr);
    EXPECT_EQ(ui->LoadDefinitions("missing.xml", nullptr), -1);
    EXPECT_EQ(ui->GetDefinitionDocument(), nullptr);
}

TEST_F(UIDefinitionsTest, MissingBrokenAndTooDeepFilesAreReported)
{
    Write("broken.xml", "<MorvaneUI><Definitions></MorvaneUI>");
    std::string deep;
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    for (int i = 0; i < 300; ++i)
        deep += "</a>";
    Write("deep.xml", deep);
    Write("empty.xml", "");  // found, so unparsable rather than missing
    const struct {
        const char* name;
        const char* report;
        const char* never;
    } rows[] = {
        {"missing.xml", "Failed to find XML file to load missing.xml", "Failed to parse XML file"},
        {"broken.xml", "Failed to parse XML file broken.xml: ", "Failed to find XML file"},
        {"deep.xml", "Failed to parse XML file deep.xml: elements nested too deeply", "Failed to find XML file"},
        {"empty.xml", "Failed to parse XML file empty.xml: Error document empty", "Failed to find XML file"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reports.messages.clear();
        g_progress.clear();
        EXPECT_EQ(ui->LoadDefinitions(row.name, &Progress), -1);
        bool seen = false, other = false;
        for (const std::string& m : reports.messages) {
            seen = seen || m.find(row.report) != std::string::npos;
            other = other || m.find(row.never) != std::string::npos;
        }
        EXPECT_TRUE(seen) << (reports.messages.empty() ? "" : reports.messages.front());
        EXPECT_FALSE(other) << row.never;
        EXPECT_TRUE(reports.Saw("Failed to load or parse XML"));
        EXPECT_EQ(g_progress, std::vector<float>{0.0f});
        EXPECT_EQ(ui->GetDefinitionDocument(), nullptr);
    }
}

TEST_F(UIDefinitionsTest, SectionsAreFoundOnlyInTheirPlaces)
{
    // No colours, fonts, textures or animations: those steps load nothing
    // and succeed; "Widgets" under "Definitions" is not the widget tree.
    Write("sparse.xml", "<MorvaneUI><Definitions><TemplateWidgets/><Widgets><ColoredRect uiid='misplaced'/>"
                        "</Widgets></Definitions></MorvaneUI>");
    EXPECT_EQ(ui->LoadDefinitions("sparse.xml", &Progress), 0);
    EXPECT_EQ(g_progress.size(), 8u);
    EXPECT_EQ(Widget::FindByID("misplaced"), nullptr);
}
