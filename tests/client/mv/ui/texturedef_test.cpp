// Texture definitions: regions validated against real textures loaded by
// name through the asset system (a 256 x 128 file the test writes), repeated
// ids renamed, the section's failure rule, and the bundled default image
// shown where a file is missing.
#include "client/mv/ui/base/uitexturemanager.h"
#include "shared/mv/util/xmlload.h"
#include "ui_fixture.h"

#include <tinyxml.h>

#include <filesystem>
#include <fstream>

using namespace uitest;

namespace {

// An A8R8G8B8 DDS of one colour.
void WriteDds(const std::string& path, uint32_t width, uint32_t height, uint32_t argb)
{
    // The 124-byte DDS header as 31 words of 32 bits; the four magic bytes are written separately
    // before it. The format puts height before width, and width * 4 is the row pitch in bytes. The
    // second 32 opens the pixel format block, whose masks describe 0xAARRGGBB words as a
    // little-endian machine stores them.
    const uint32_t header[31] = {124, 0x100F, height, width, width * 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0x1000, 0, 0, 0, 0};
    std::ofstream out(path, std::ios::binary);
    out.write("DDS ", 4);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    // Widening to size_t before multiplying keeps the count out of 32-bit arithmetic. 256 x 128
    // gives 32768 pixels, so 131072 bytes follow the header.
    const std::vector<uint32_t> pixels(size_t(width) * height, argb);
    out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * 4));
}

// Puts a real texture file behind the UI manager fixture and feeds single definitions straight to
// the texture manager, so each return value and report can be checked on its own.
class TextureDefTest : public UIManagerTest {
protected:
    void SetUp() override
    {
        // Has to run first: it creates ui, from which the texture manager is fetched below.
        UIManagerTest::SetUp();
        folder = std::filesystem::current_path().string() + "/uitextures";
        std::filesystem::create_directories(folder);
        WriteDds(folder + "/panel_art.dds", 256, 128, 0xFF102030u);
        // Definitions name the bare file panel_art.dds, so its folder must be searchable before
        // the first load.
        assSearchPaths::Instance().AddPath(folder.c_str(), ".dds");
        textures = ui->GetTextureManager();
        ASSERT_NE(textures, nullptr);
        // Drops whatever set-up reported, since some tests require that no message at all was
        // captured.
        reports.messages.clear();
    }
    // Returns the texture manager's own result; id, when given, receives the name the definition
    // was stored under, which can differ from the one in the XML. The document dies on return, so
    // later lookups also show that the definition does not depend on it.
    int Load(const std::string& xml, std::string* id = nullptr)
    {
        TiXmlDocument doc;
        EXPECT_TRUE(Morvane::ParseXmlText(doc, xml)) << xml;
        return textures->LoadTextureDef(doc.RootElement(), id);
    }
    static std::string Def(const std::string& id, const std::string& inner)
    {
        return "<t><ID>" + id + "</ID><textureName>panel_art.dds</textureName>" + inner + "</t>";
    }

    std::string folder;
    // Fetched from ui and not deleted here; SetUp assigns it anew for each test.
    UITextureManager* textures = nullptr;
};

}  // namespace

// A bad region is reported but does not fail the load: the result stays 0 and the region is 1 x 1.
// A right edge of 300 on a 256 wide texture is therefore refused, not clipped to 256. Only a
// missing ID or file name gives -1.
TEST_F(TextureDefTest, RegionsModesAndTheirReports)
{
    const struct {
        const char* name;
        std::string xml;
        int result;
        const char* report;  // null: none
        utlRect region;
        // Tiling in u gives 1 and tiling in both gives 5, so v contributes 4.
        int32_t mode;
    } rows[] = {
        {"the whole texture", Def("Whole", "<textureRegion><left>-1</left><top>-1</top><right>-1</right>"
                                           "<bottom>-1</bottom></textureRegion>"),
         0, nullptr, {0, 0, 256, 128}, 0},
        {"a region inside", Def("Inside", "<textureRegion><left>16</left><top>8</top><right>80</right>"
                                          "<bottom>40</bottom></textureRegion>"),
         0, nullptr, {16, 8, 80, 40}, 0},
        {"wider than the texture", Def("Close", "<textureRegion><left>0</left><top>0</top><right>300</right>"
                                               "<bottom>10</bottom></textureRegion>"),
         0, "Invalid texture region for texture Close", {0, 0, 1, 1}, 0},
        {"left equal to right", Def("Flat", "<textureRegion><left>3</left><top>0</top><right>3</right>"
                                            "<bottom>10</bottom></textureRegion>"),
         0, "Invalid texture region for texture Flat", {0, 0, 1, 1}, 0},
        {"a region that is no element", Def("Comment", "<!--textureRegion-->"), 0, "invalid texture region XML",
         {0, 0, 1, 1}, 0},
        {"tiling in u alone", Def("TileU", "<textureMode><uMode>tile</uMode></textureMode>"), 0, nullptr,
         {0, 0, 1, 1}, 1},
        {"tiling in both", Def("TileUV", "<textureMode><uMode>tile</uMode><vMode>tile</vMode></textureMode>"), 0,
         nullptr, {0, 0, 1, 1}, 5},
        {"no ID", "<t><textureName>panel_art.dds</textureName></t>", -1, "missing texture 'ID' data", {}, 0},
        {"no file name", "<t><ID>NoFile</ID></t>", -1, "Missing texture filename for texture NoFile", {}, 0},
    };
    // The rows share one texture manager, so each stored definition needs its own ID; a repeated
    // one would be renamed and add a report.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reports.messages.clear();
        std::string id;
        EXPECT_EQ(Load(row.xml, &id), row.result);
        // A row without a report demands complete silence, not just the absence of a known text.
        // The check for empty messages guards back(), which is undefined on an empty vector.
        if (row.report)
            EXPECT_TRUE(reports.Saw(row.report)) << (reports.messages.empty() ? "" : reports.messages.back());
        else
            EXPECT_TRUE(reports.messages.empty()) << reports.messages.back();
        if (row.result != 0)
            continue;
        TextureDef def;
        ASSERT_TRUE(textures->GetTextureDef(id, def));
        EXPECT_EQ(def.m_Name, id);
        EXPECT_EQ(def.m_Region, row.region);
        EXPECT_EQ(def.m_Mode, row.mode);
        ASSERT_TRUE(def.m_Texture.IsValid());
        // The width tells the loaded file, 256, from the default image, 16, even in rows whose
        // region fell back to 1 x 1.
        EXPECT_EQ(def.m_Texture.Get()->GetWidth(), 256u);
    }
    // An id never loaded: false, the output untouched.
    TextureDef out;
    out.m_Name = "kept";
    EXPECT_FALSE(textures->GetTextureDef("Never", out));
    EXPECT_EQ(out.m_Name, "kept");
}

// The suffix is added until the name is free: the second Close becomes Close.RenameMe, and the
// third finds both names taken and gets the suffix twice. The caller learns the final name through
// id.
TEST_F(TextureDefTest, RepeatedIdsAreRenamedAndTheEarlierStay)
{
    const std::string expected[] = {"Close", "Close.RenameMe", "Close.RenameMe.RenameMe"};
    for (const std::string& want : expected) {
        reports.messages.clear();
        std::string id;
        ASSERT_EQ(Load(Def("Close", ""), &id), 0);
        EXPECT_EQ(id, want);
        if (want != "Close") {
            EXPECT_TRUE(reports.Saw("XML Data had non-unique texture names, have to rename this one to: " + want));
        }
    }
    // Three entries mean that no load replaced an earlier one and that the manager held no
    // definitions at the start.
    EXPECT_EQ(textures->GetCount(), 3u);
}

// A file that cannot be found is reported, yet the load returns 0 and the definition stays usable,
// unlike a definition with no file name, which fails.
TEST_F(TextureDefTest, AMissingFileShowsTheBundledDefaultImage)
{
    std::string id;
    ASSERT_EQ(Load("<t><ID>Gone</ID><textureName>no_such_art.dds</textureName></t>", &id), 0);
    EXPECT_TRUE(reports.Saw("Invalid texture filename of no_such_art.dds for texture Gone"));
    TextureDef def;
    ASSERT_TRUE(textures->GetTextureDef("Gone", def));
    ASSERT_TRUE(def.m_Texture.IsValid());
    // data/DefaultNoTexture.dds: 16 x 16, magenta and black in 4 x 4 cells.
    effTextureImpl* t = def.m_Texture.Get();
    EXPECT_EQ(t->GetWidth(), 16u);
    EXPECT_EQ(t->GetHeight(), 16u);
    uint32_t argb = 0;
    ASSERT_TRUE(t->GetPixelColor(0, 0, &argb));
    EXPECT_EQ(argb, 0xFFFF00FFu);
    ASSERT_TRUE(t->GetPixelColor(4, 0, &argb));
    EXPECT_EQ(argb, 0xFF000000u);
    // With 4 x 4 cells, pixel (5, 5) lies in cell (1, 1), one step in both directions from the
    // magenta corner, so it is magenta again, while (4, 0) in cell (1, 0) is black.
    ASSERT_TRUE(t->GetPixelColor(5, 5, &argb));
    EXPECT_EQ(argb, 0xFFFF00FFu);
    // The whole-texture region then covers the default image.
    EXPECT_TRUE(def.SetRegion(utlRect(-1, -1, -1, -1)));
    EXPECT_EQ(def.m_Region, utlRect(0, 0, 16, 16));
}

// B has no file name and fails between two good entries. C being present shows that the loop went
// on, and the -1 shows that the failure was remembered until the end.
TEST_F(TextureDefTest, TheSectionTriesEveryEntryAndFailsAfterwards)
{
    TiXmlDocument doc;
    ASSERT_TRUE(Morvane::ParseXmlText(doc, "<Textures>" + Def("A", "") + "<t><ID>B</ID></t>" + Def("C", "") +
                                                "</Textures>"));
    EXPECT_EQ(ui->LoadTextures(doc.RootElement()), -1);
    TextureDef def;
    EXPECT_TRUE(textures->GetTextureDef("A", def));
    EXPECT_FALSE(textures->GetTextureDef("B", def));
    EXPECT_TRUE(textures->GetTextureDef("C", def));
    // An absent section counts as success with nothing to load.
    EXPECT_EQ(ui->LoadTextures(nullptr), 0);
    // Definitions outlive a second initialisation.
    ASSERT_EQ(ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr), 0);
    // Uses the pointer taken in SetUp, so the second Init must keep the same texture manager as
    // well as its contents.
    EXPECT_TRUE(textures->GetTextureDef("A", def));
}
