// The bitmap drawable on real textures loaded by name through the asset
// system (a 64 x 64 file the test writes whose texel (x, y) has red x,
// green y, blue 0x11 and alpha 0 in its first 8 columns): region
// normalisation, the texel arithmetic of the read-back, the alpha hit test,
// its element's reports and its script methods.
#include "client/mv/ui/anim/animframedata.h"
#include "client/mv/ui/base/uitexturemanager.h"
#include "client/mv/ui/drawables/coloredrect.h"
#include "client/mv/ui/drawables/uibitmap.h"
#include "client/mv/ui/widgets/frame.h"
#include "client/mv/ui/widgets/progressbar.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/math/matVector2.h"
#include "shared/mv/util/xmlload.h"
#include "support/python_test_support.h"
#include "ui_fixture.h"

#include <Python.h>
#include <tinyxml.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

using namespace uitest;

namespace {

// Drives the bitmap, frame and progress bar widgets and compares what they return, draw and report
// with values worked out by hand. The fixture writes a texture in which a colour identifies its
// own coordinate, puts the folder on the asset search path and loads a DEFAULT definition; this
// order lets the helpers build widgets from code or XML by name alone. The tests share ui and
// reports, and clear reports just before a step whose messages they compare. The script tests add
// a Python dictionary that has to let go of a widget's object before the widget is destroyed.
uint32_t Texel(uint32_t x, uint32_t y)
{
    // Coordinates have to stay below 256, since a larger x would spill into alpha and a larger y
    // into red. Texel(16, 16) is 0xFF101011, while Texel(3, 10) is 0x00030A11 because column 3 is
    // transparent.
    return (x < 8 ? 0u : 0xFF000000u) | (x << 16) | (y << 8) | 0x11u;
}

// An A8R8G8B8 DDS of the pattern above.
void WritePattern(const std::string& path, uint32_t width, uint32_t height)
{
    // The 31 words make 124 bytes, the size the first field states; the four magic bytes are
    // written separately and not counted. Height comes before width, and the pitch is four bytes
    // per texel, 256 for a width of 64. The four masks have to agree with the shifts in Texel, or
    // the colours read back would have their channels swapped.
    const uint32_t header[31] = {124, 0x100F, height, width, width * 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 32, 0x41, 0, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0x1000, 0, 0, 0, 0};
    // Binary mode matters: row 10 has 0x0A as the green byte of each texel, which a text stream on
    // Windows would expand to two bytes. The stream closes when the function returns, so the file
    // is complete before a loader opens it.
    std::ofstream out(path, std::ios::binary);
    out.write("DDS ", 4);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    std::vector<uint32_t> pixels;
    // Rows run outermost, so texel (x, y) lands at index y * width + x, as the format expects;
    // swapping the loops would transpose the pattern.
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            pixels.push_back(Texel(x, y));
    out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size() * 4));
}

class UIBitmapTest : public UIManagerTest {
protected:
    void SetUp() override
    {
        // The base fixture comes first because the lines below already use ui and reports.
        UIManagerTest::SetUp();
        folder = std::filesystem::current_path().string() + "/uibitmaps";
        // Succeeds when the directory already exists, so each test can repeat the set-up and
        // overwrite the same file.
        std::filesystem::create_directories(folder);
        WritePattern(folder + "/pattern.dds", 64, 64);
        // With the folder registered, a bare name such as pattern.dds is enough. Tests that write
        // further textures into the same folder need no registration of their own.
        assSearchPaths::Instance().AddPath(folder.c_str(), ".dds");
        TiXmlDocument doc;
        // The definition has to exist before Pattern asks for it by name, and it is also what an
        // element with an unknown definition falls back to. A fatal assertion here makes the
        // framework skip the test body.
        ASSERT_TRUE(Morvane::ParseXmlText(doc, "<t><ID>DEFAULT</ID><textureName>pattern.dds</textureName><textureRegion>"
                                                 "<left>-1</left><top>-1</top><right>-1</right><bottom>-1</bottom>"
                                                 "</textureRegion></t>"));
        ASSERT_EQ(ui->GetTextureManager()->LoadTextureDef(doc.RootElement()), 0);
        // Drops whatever loading has reported, so that a test can require an empty list without
        // clearing it first.
        reports.messages.clear();
    }
    // A bitmap of the pattern on a widget of that size.
    std::unique_ptr<UIBitmap> Pattern(int w, int h, uint32_t mode = 0)
    {
        auto b = std::make_unique<UIBitmap>(utlPoint(w, h), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, mode, false);
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does
        // not compile in a function that returns one. The same holds for the other helpers here
        // that return something.
        EXPECT_TRUE(b->SetTextureByDef("DEFAULT"));
        // Set again after the definition has been applied, so the requested mode holds whatever
        // the definition brings with it.
        b->SetTextureMode(mode);
        return b;
    }
    // Returns the bitmap even when Load fails, with the code in *result, so the caller can look at
    // both. The document lives only until the return.
    std::unique_ptr<UIBitmap> FromXml(const std::string& xml, int* result)
    {
        TiXmlDocument doc;
        EXPECT_TRUE(Morvane::ParseXmlText(doc, xml)) << xml;
        auto b = std::make_unique<UIBitmap>(utlPoint(0, 0), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, 0, false);
        *result = b->Load(doc.RootElement());
        return b;
    }
    std::string folder;
};

}  // namespace

TEST_F(UIBitmapTest, RegionsAreHeldToTheTextureAndTheWholeOneIsItsOwnValue)
{
    // Left and top are held to 0 .. 63, right and bottom to 1 .. 64. In the fourth row 70 becomes
    // 63, -3 becomes 0, 0 becomes 1 and 99 becomes 64; the edges are not put in order, so left
    // stays greater than right. The last row shows that an empty region is kept as given, and the
    // second that one covering the texture after clamping equals the whole-texture value.
    const struct {
        utlRect in, out;
    } rows[] = {
        {{0, 0, 64, 64}, UIBitmap::kWholeTexture},
        {{-5, 0, 74, 64}, UIBitmap::kWholeTexture},
        {{10, 5, 20, 15}, {10, 5, 20, 15}},
        {{70, -3, 0, 99}, {63, 0, 1, 64}},
        {{3, 0, 3, 64}, {3, 0, 3, 64}},
    };
    auto b = Pattern(100, 40);
    for (const auto& row : rows) {
        b->SetTextureRegion(row.in);
        EXPECT_EQ(b->GetTextureRegionRef(), row.out) << row.in.left << "," << row.in.top;
    }
    utlPoint size;
    // Still 64 x 64 although the last region is empty and the widget is 100 x 40: the size is the
    // texture's, not that of the region or the widget.
    b->GetTextureSize(size);
    EXPECT_EQ(size, utlPoint(64, 64));
}

TEST_F(UIBitmapTest, PixelColoursAreReadFromTheTexelUnderThePoint)
{
    // (25, 10) on 100 x 40 stretching 64 x 64: column trunc(0.25 x 64) = 16,
    // row trunc(0.25 x 64) = 16; tiled horizontally, column 25.
    auto b = Pattern(100, 40);
    uint32_t c = 0;
    ASSERT_TRUE(b->GetPixelColor(utlPoint(25, 10), c));
    EXPECT_EQ(c, Texel(16, 16));
    // Only the horizontal axis changes to one texel per unit; the vertical one goes on stretching,
    // so row 10 of 40 still reads texel row 16.
    b->SetTextureMode(UIBitmap::eTileU);
    ASSERT_TRUE(b->GetPixelColor(utlPoint(25, 10), c));
    EXPECT_EQ(c, Texel(25, 16));
    // Column 73 lies past the 64 texels of the first cell and wraps to 73 - 64 = 9.
    ASSERT_TRUE(b->GetPixelColor(utlPoint(64 + 9, 10), c));  // the next cell
    EXPECT_EQ(c, Texel(9, 16));
    // A region: its left and top are added.
    b->SetTextureMode(0);
    // The region is 16 x 16, so half of the widget is 8 texels in: column 32 + 8 = 40 and row 16 +
    // 8 = 24.
    b->SetTextureRegion(utlRect(32, 16, 48, 32));
    ASSERT_TRUE(b->GetPixelColor(utlPoint(50, 20), c));  // column trunc(0.5 x 16) = 8, row 8
    EXPECT_EQ(c, Texel(40, 24));
    // Successful reads must leave no message behind, in any of the modes tried above.
    EXPECT_TRUE(reports.messages.empty());
}

TEST_F(UIBitmapTest, EmptyExtentsFailTheReadInsteadOfDividingByZero)
{
    // Three different ways of having nothing to read: a region of zero width, a widget of zero
    // size and a bitmap that was given no texture.
    auto flat = Pattern(100, 40);
    flat->SetTextureRegion(utlRect(3, 0, 3, 64));
    auto none = Pattern(0, 0);
    auto bare = std::make_unique<UIBitmap>(utlPoint(10, 10), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, 0, false);
    for (UIBitmap* b : {flat.get(), none.get(), bare.get()}) {
        // Stretching scales by the widget's size while tiling wraps within a cell, so an empty
        // extent has to be caught on both paths.
        for (uint32_t mode : {0u, uint32_t(UIBitmap::eTileU | UIBitmap::eTileV)}) {
            b->SetTextureMode(mode);
            reports.messages.clear();
            // Starts at a value other than zero, so the check below proves that a failed read
            // clears the output instead of leaving it alone.
            uint32_t c = 7;
            EXPECT_FALSE(b->GetPixelColor(utlPoint(1, 1), c));
            EXPECT_EQ(c, 0u);
            // Compares the whole list, so each failed read has to report exactly once.
            EXPECT_EQ(reports.messages, std::vector<std::string>{"GetPixelColor failed"});
        }
    }
}

TEST_F(UIBitmapTest, FindPixelForColorMapsTheFirstTexelBackToWidgetUnits)
{
    auto b = Pattern(100, 40);
    utlPoint p;
    b->FindPixelForColor(Texel(32, 48), p);
    EXPECT_EQ(p, utlPoint(50, 30));  // trunc(100 x 32 / 64), trunc(40 x 48 / 64)
    // Tiled on both axes, a unit is a texel, so the result is the texel's own position with no
    // scaling by 100 / 64 or 40 / 64.
    b->SetTextureMode(UIBitmap::eTileU | UIBitmap::eTileV);
    b->FindPixelForColor(Texel(32, 48), p);
    EXPECT_EQ(p, utlPoint(32, 48));
    // The blue byte is 0x78 while each texel of the pattern has 0x11, so nothing can match and the
    // point becomes (-1, -1).
    b->FindPixelForColor(0x12345678u, p);
    EXPECT_EQ(p, utlPoint(-1, -1));
    // Against a scan of every texel of a region.
    b->SetTextureMode(0);
    b->SetTextureRegion(utlRect(10, 20, 30, 50));
    // The steps of 7 rows and 5 columns give samples before, inside and after the region on both
    // axes. No two texels share a colour, so a match can only come from the coordinate asked for.
    for (uint32_t y = 0; y < 64; y += 7)
        for (uint32_t x = 0; x < 64; x += 5) {
            // Right and bottom are exclusive: column 30 and row 50 already count as outside.
            const bool inside = x >= 10 && x < 30 && y >= 20 && y < 50;
            b->FindPixelForColor(Texel(x, y), p);
            // The region's 20 x 30 texels are stretched over 100 x 40, truncating. Texel (15, 28)
            // gives 100 * 5 / 20 = 25 and 40 * 8 / 30 = 10. The subtractions are unsigned, so they
            // are evaluated only for a texel inside, where they cannot wrap.
            const utlPoint want = inside ? utlPoint(int(100 * (x - 10) / 20), int(40 * (y - 20) / 30)) : utlPoint(-1, -1);
            EXPECT_EQ(p, want) << x << "," << y;
        }
}

TEST_F(UIBitmapTest, TransparentTexelsAreNotHitWithoutOpaqueClick)
{
    // 64 x 64 at (0, 0) stretching the texture one texel per unit: the first
    // 8 columns have alpha 0.
    UIBitmap* b = Pattern(64, 64).release();
    Root()->InsertChild(b);
    b->SetPickable(true);
    EXPECT_FALSE(b->ContainsPoint(utlPoint(3, 10)));
    EXPECT_TRUE(b->ContainsPoint(utlPoint(20, 10)));
    // Column 70 is beyond the widget's 64 units, so this miss comes from the bounds and not from
    // alpha.
    EXPECT_FALSE(b->ContainsPoint(utlPoint(70, 10)));
    // With opaque click on, alpha no longer counts, and the point that missed above is hit.
    b->SetOpaqueClick(true);
    EXPECT_TRUE(b->ContainsPoint(utlPoint(3, 10)));
    // Without a texture: not hit, said once for all the mouse moves.
    auto* bare = new UIBitmap(utlPoint(10, 10), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, 0, false);
    Root()->InsertChild(bare);
    reports.messages.clear();
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE(bare->ContainsPoint(utlPoint(1 + i, 1)));
    // Unlike GetPixelColor, which reports at each failed call, the hit test reports once over five
    // calls; otherwise a moving mouse would flood the log.
    EXPECT_EQ(reports.messages.size(), 1u);
}

TEST_F(UIBitmapTest, TheElementsReports)
{
    // Zero means the element loaded, -1 that it did not. An unknown definition or a missing mask
    // is reported but still loads, while a missing main texture fails. In the two rows with an XML
    // comment, the comment node's value is the tag's name, so a node of that value exists but is
    // not an element. Rows 0, 5 and 6 are used again by index below, so new rows belong at the
    // end.
    const struct {
        std::string xml;
        int result;
        std::vector<std::string> reports;
    } rows[] = {
        {"<Bitmap><textureDef>Nope</textureDef></Bitmap>", 0,
         {"UIBitmap::SetTextureByDef - Failed to find requrest TextureDef = Nope",
          "Loading DEFAULT textureDef for Bitmap b/c it had a bad one = Nope"}},
        {"<Bitmap/>", -1, {"Bitmap missing texture 'name' data"}},
        {"<Bitmap><textureName>missing.dds</textureName></Bitmap>", -1, {"invalid texture ID"}},
        {"<Bitmap><textureName>pattern.dds</textureName><!--textureRegion--></Bitmap>", -1,
         {"invalid texture region XML"}},
        {"<Bitmap><textureName>pattern.dds</textureName><!--textureMode--></Bitmap>", -1,
         {"invalid texture mode XML"}},
        {"<Bitmap><textureName>pattern.dds</textureName><maskTextureName>gone.dds</maskTextureName>"
         "<opaqueClick>true</opaqueClick></Bitmap>",
         0, {"Invalid textureID for MaskTexture"}},
        {"<Bitmap><textureName>pattern.dds</textureName><textureRegion><left>0</left><top>0</top><right>16</right>"
         "<bottom>8</bottom></textureRegion><textureMode><uMode>tile</uMode></textureMode></Bitmap>",
         0, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.xml);
        reports.messages.clear();
        int result = 99;
        auto b = FromXml(row.xml, &result);
        EXPECT_EQ(result, row.result);
        // The texture system adds its own reports of a missing file first.
        ASSERT_GE(reports.messages.size(), row.reports.size());
        // Compares only the last messages, as many as the row lists. The fatal size check before
        // it keeps the iterator from moving in front of the beginning.
        EXPECT_EQ(std::vector<std::string>(reports.messages.end() - std::ptrdiff_t(row.reports.size()),
                                           reports.messages.end()),
                  row.reports);
        if (result == 0) {
            EXPECT_NE(b->GetTexture(), nullptr);
        }
    }
    int result = 0;
    auto fallback = FromXml(rows[0].xml, &result);
    // The bitmap takes the name of the definition it really uses, not the "Nope" it was asked for.
    EXPECT_EQ(fallback->GetTextureDefID(), "DEFAULT");
    auto tiled = FromXml(rows[6].xml, &result);
    EXPECT_EQ(tiled->GetTextureRegionRef(), utlRect(0, 0, 16, 8));
    // Only uMode was given, so the vertical tile bit has to stay clear.
    EXPECT_EQ(tiled->GetTextureMode(), uint32_t(UIBitmap::eTileU));
    auto opaque = FromXml(rows[5].xml, &result);
    EXPECT_TRUE(opaque->GetOpaqueClick());
    // An unknown definition changes nothing.
    reports.messages.clear();
    // Called directly, the lookup fails with a single report and keeps the old region; falling
    // back to DEFAULT, with its second message, happens only when an element is loaded.
    EXPECT_FALSE(tiled->SetTextureByDef("Other"));
    EXPECT_EQ(tiled->GetTextureRegionRef(), utlRect(0, 0, 16, 8));
    EXPECT_EQ(reports.messages.size(), 1u);
    // The factory's name.
    std::unique_ptr<Widget> made(ui->CreateWidgetInstance("Bitmap"));
    EXPECT_NE(dynamic_cast<UIBitmap*>(made.get()), nullptr);
}

namespace {

// One 4 x 4 DXT1 block of colours 0xF800 (red) and 0x001F (blue), every row
// indexing 0, 1, 2, 3: red, blue, then the two thirds between them.
void WriteBlock(const std::string& path)
{
    // The fifth field is the size of the data here, not a row pitch: one block of 8 bytes, which
    // is 4 of colours and 4 of indices.
    const uint32_t header[31] = {124, 0x81007, 4, 4, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 32, 0x4, 0x31545844, 0, 0, 0, 0, 0, 0x1000, 0, 0, 0, 0};
    // The first colour has to be the greater number, since that order selects four opaque colours
    // in DXT1. The other way round, index 3 would mean transparent black.
    const uint16_t colours[2] = {0xF800, 0x001F};
    // One byte per row, two bits per texel with the lowest first: 0xE4 is 11 10 01 00 in binary,
    // so x = 0 .. 3 gets the indices 0, 1, 2, 3.
    const uint8_t indices[4] = {0xE4, 0xE4, 0xE4, 0xE4};
    std::ofstream out(path, std::ios::binary);
    out.write("DDS ", 4);
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(colours), sizeof colours);
    out.write(reinterpret_cast<const char*>(indices), sizeof indices);
}

// The one draw item of a bitmap in the root window, drawn afresh.
const gfxUIWindow::DrawItem& DrawnItem(UIManager& ui, UIBitmap& b)
{
    // Marks the bitmap as changed, so that Render builds its draw list again with the frame state
    // or effect set since the last drawing.
    b.Invalidate(false);
    ui.Render();
    EXPECT_EQ(b.GetDrawLists().size(), 1u);
    // The draw list holds an index into the root window's items. The result refers into that
    // window, so callers finish reading it before they draw again.
    return ui.GetRootWindow()->GetEngineWindow()->GetItems()[size_t(b.GetDrawLists().at(0))];
}

// The texture coordinate at the vertex drawn at (x, y).
matVector2 CoordinateAt(const gfxUIWindow::DrawItem& item, float x, float y)
{
    // Exact comparison of floats works because the corners asked for lie on whole units such as 0,
    // 40 and 100.
    for (const gfxUIVertex& v : item.vertices)
        if (v.x == x && v.y == y)
            return matVector2(v.u0, v.v0);
    ADD_FAILURE() << "no vertex at " << x << ", " << y;
    // Lies outside the 0 .. 1 of real coordinates, so the caller's own comparisons fail as well
    // after the failure recorded above.
    return matVector2(-9.0f, -9.0f);
}

}  // namespace

// Texels of a DXT1 block read back as the block decodes: (2 x 255 + 0) / 3 =
// 170 and (255 + 2 x 0) / 3 = 85 for the colours between red and blue.
TEST_F(UIBitmapTest, ABlockCompressedTexelReadsBackItsBlockColour)
{
    WriteBlock(folder + "/block.dds");
    int result = -1;
    // The size equals the texture's, so each unit of the widget reads exactly one texel.
    auto b = FromXml("<Bitmap><textureName>block.dds</textureName><size><width>4</width><height>4</height></size>"
                     "</Bitmap>",
                     &result);
    ASSERT_EQ(result, 0);
    // 170 is 0xAA and 85 is 0x55: index 2 is two parts red and one part blue, index 3 the reverse.
    // The row read below does not matter, since all four rows carry the same indices.
    const uint32_t want[4] = {0xFFFF0000u, 0xFF0000FFu, 0xFFAA0055u, 0xFF5500AAu};
    for (int x = 0; x < 4; ++x) {
        uint32_t c = 0;
        ASSERT_TRUE(b->GetPixelColor(utlPoint(x, 2), c));
        EXPECT_EQ(c, want[x]) << x;
    }
}

// The frame's coordinates over a 64 x 64 texture on a 100 x 40 bitmap at the
// root's origin: uMin = uMax = 0.25 is column 16, widened to the strip 16 ..
// 17 (u 0.25 .. 0.265625); at 1.0 the strip 63 .. 64; a quarter turn about
// the centre sends each corner's coordinate to the next corner's, so the
// right edge's middle (1, 0.5) shows (0.5, 1); a texture frame draws its own.
TEST_F(UIBitmapTest, AnimationFramesChangeTheDrawnRegionRotationAndTexture)
{
    // Declared first and therefore destroyed last, after the bitmap and the frame that are used
    // while it is in place.
    RecordingEffects effects;
    WritePattern(folder + "/other.dds", 32, 32);
    auto b = Pattern(100, 40);
    // Inserted while b keeps ownership, so the child has to be removed from the root before b is
    // destroyed at the end of the test.
    Root()->InsertChild(b.get());
    BitmapAnimFrameData frame;
    frame.m_Flags = BitmapAnimFrameData::eUV;
    const struct {
        float u;
        float left, right;
    } strips[] = {{0.25f, 16.0f / 64, 17.0f / 64}, {1.0f, 63.0f / 64, 1.0f}, {0.0f, 0.0f, 1.0f / 64}};
    for (const auto& strip : strips) {
        // The vector holds the u and v of the left top corner, then those of the right bottom one.
        // With equal u values the strip would have no width, so it is widened by a texel; at 1.0
        // there is no column 64 to start from, and it begins at 63.
        frame.m_UV = matVector4(strip.u, 0.0f, strip.u, 1.0f);
        b->SetBitmapAnimFrameState(&frame);
        const gfxUIWindow::DrawItem& item = DrawnItem(*ui, *b);
        EXPECT_FLOAT_EQ(CoordinateAt(item, 0, 0).x, strip.left) << strip.u;
        EXPECT_FLOAT_EQ(CoordinateAt(item, 100, 40).x, strip.right) << strip.u;
        EXPECT_FLOAT_EQ(CoordinateAt(item, 100, 40).y, 1.0f) << strip.u;
    }

    // Replaces the UV flag instead of adding to it: the narrow strip still stored in m_UV is then
    // ignored and the corners span the whole 0 .. 1.
    frame.m_Flags = BitmapAnimFrameData::eRotation;
    frame.m_Rotation = 1.5707964f;
    frame.m_RotAnchor = AnimVector2{0.5f, 0.5f};
    b->SetBitmapAnimFrameState(&frame);
    const gfxUIWindow::DrawItem& turned = DrawnItem(*ui, *b);
    const struct {
        float x, y, u, v;
    } corners[] = {{0, 0, 1, 0}, {100, 0, 1, 1}, {100, 40, 0, 1}, {0, 40, 0, 0}};
    for (const auto& c : corners) {
        const matVector2 uv = CoordinateAt(turned, c.x, c.y);
        // Compared with a tolerance because the float nearest to a quarter turn is not exact,
        // which leaves tiny remainders where the corners should be 0 or 1.
        EXPECT_NEAR(uv.x, c.u, 1e-6) << c.x << ", " << c.y;
        EXPECT_NEAR(uv.y, c.v, 1e-6) << c.x << ", " << c.y;
    }
    const matVector2 top = CoordinateAt(turned, 100, 0), bottom = CoordinateAt(turned, 100, 40);
    // A drawn edge is interpolated linearly, so its middle is the mean of its ends: (1 + 0) / 2 =
    // 0.5 for u and (1 + 1) / 2 = 1 for v.
    EXPECT_NEAR((top.x + bottom.x) / 2, 0.5f, 1e-6);
    EXPECT_NEAR((top.y + bottom.y) / 2, 1.0f, 1e-6);
    EXPECT_EQ(DrawnItem(*ui, *b).effect.GetTexture("UIPrimaryTexture"), b->GetTexture());

    // Clears the rotation; the frame's texture is used without any flag being set.
    frame.m_Flags = 0;
    frame.SetTexture("other.dds");
    ASSERT_TRUE(frame.HasTexture());
    ASSERT_NE(frame.GetTexture(), nullptr);
    b->SetBitmapAnimFrameState(&frame);
    EXPECT_EQ(DrawnItem(*ui, *b).effect.GetTexture("UIPrimaryTexture"), frame.GetTexture());
    // The frame's texture replaces only what is drawn; the bitmap still returns its own.
    EXPECT_NE(frame.GetTexture(), b->GetTexture());

    // The frame is declared after the bitmap and destroyed before it, so it is detached while both
    // still exist.
    b->SetBitmapAnimFrameState(nullptr);
    Root()->RemoveChild(b.get());
}

// The mask goes to "UISecondaryTexture" on the bitmap's own copy of an
// effect that has the parameter; the shared effect stays as it was, and a
// new effect gets the mask again.
TEST_F(UIBitmapTest, TheMaskTextureIsBoundOnTheBitmapsOwnEffect)
{
    RecordingEffects effects;
    WritePattern(folder + "/mask.dds", 16, 16);
    effTexture mask;
    effTextureContext context;
    context.LoadNow = true;
    ASSERT_EQ(mask.Load(&context, assId("mask.dds")), 0);
    const gfxUIEffect shared = gfxUIWindow::GetDefaultEffect();
    auto b = Pattern(10, 10);
    b->SetEffect(shared);
    b->SetMaskTexture(mask.Get());
    EXPECT_EQ(b->GetMaskTexture(), mask.Get());
    EXPECT_EQ(b->GetEffect().GetTexture("UISecondaryTexture"), mask.Get());
    // A different effect object, made because writing the mask into the shared one would show it
    // on whatever else draws with that effect.
    EXPECT_NE(b->GetEffect().Get(), shared.Get());
    EXPECT_EQ(shared.GetTexture("UISecondaryTexture"), nullptr);
    // Setting the shared effect again replaces the bitmap's copy, so the remembered mask has to be
    // applied to a new copy.
    b->SetEffect(shared);
    EXPECT_EQ(b->GetEffect().GetTexture("UISecondaryTexture"), mask.Get());
    EXPECT_EQ(shared.GetTexture("UISecondaryTexture"), nullptr);
    // Null takes the texture out of the copy's parameter as well, not just out of the bitmap's own
    // record.
    b->SetMaskTexture(nullptr);
    EXPECT_EQ(b->GetEffect().GetTexture("UISecondaryTexture"), nullptr);
}

namespace {

class UIBitmapScriptTest : public UIBitmapTest {
protected:
    // Runs once for the whole suite, so its tests share one interpreter while each makes its own
    // globals.
    static void SetUpTestSuite() { mvtest::StartInterpreter(); }
    void TearDown() override
    {
        // The dictionary may still refer to wrappers of widgets, so it goes before the base
        // fixture takes the UI down. Py_CLEAR accepts null, which covers a test that stopped
        // before creating it.
        Py_CLEAR(globals);
        // A printed exception is kept in these variables, and its traceback would keep frames and
        // the objects they use alive.
        PyRun_SimpleString("import sys\nsys.last_type = sys.last_value = sys.last_traceback = None\n");
        // Collects reference cycles while the UI still exists; the second collection takes what
        // the teardown itself has set free.
        PyGC_Collect();
        UIBitmapTest::TearDown();
        PyGC_Collect();
    }
    // The repr of an expression's value, or the exception's type and text.
    std::string Eval(const std::string& expression) { return mvtest::EvalRepr(globals, expression); }
    PyObject* globals = nullptr;
};

}  // namespace

TEST_F(UIBitmapScriptTest, TheBitmapsMethods)
{
    globals = PyDict_New();
    // The builtins come as a borrowed reference and the dictionary takes its own, so there is
    // nothing to release here.
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    auto b = Pattern(100, 40);
    PyDict_SetItemString(globals, "b", b->GetPyUIObject());
    EXPECT_EQ(Eval("b.GetTexture()"), "'pattern.dds'");
    EXPECT_EQ(Eval("b.GetTextureDefID()"), "'DEFAULT'");
    // Red, green, blue, alpha: the column 16, the row 16, 0x11 as 17, and full alpha.
    EXPECT_EQ(Eval("b.GetPixelColor(25, 10)"), "(16, 16, 17, 255)");
    EXPECT_EQ(Eval("b.FindPixelForColor((32, 48, 17, 255))"), "(50, 30)");
    EXPECT_EQ(Eval("b.FindPixelForColor((1, 2, 3, 4))"), "(-1, -1)");
    EXPECT_NE(Eval("b.FindPixelForColor(1)").find("FindColorForPixel"), std::string::npos);
    // (top, left, bottom, right).
    EXPECT_EQ(Eval("b.SetTextureRegion((16, 32, 32, 48))"), "None");
    // The script gives top 16, left 32, bottom 32, right 48, while utlRect takes left first, so
    // each pair is exchanged.
    EXPECT_EQ(b->GetTextureRegionRef(), utlRect(32, 16, 48, 32));
    EXPECT_EQ(Eval("b.SetTextureByDef('DEFAULT')"), "True");
    // Eval returns an exception as text instead of raising it, so the error cases search that text
    // for the message.
    EXPECT_NE(Eval("b.SetTextureByDef(3)").find("texture def name not a string"), std::string::npos);
    EXPECT_NE(Eval("b.SetTexture(5)").find("texture name not a string"), std::string::npos);
    EXPECT_NE(Eval("b.SetTexture('gone.dds')").find("failed to init texture"), std::string::npos);
    EXPECT_EQ(Eval("b.SetOpaqueClick(1)"), "None");
    EXPECT_TRUE(b->GetOpaqueClick());
    EXPECT_EQ(Eval("b.GetDefaultBitmapAnimId()"), "-1");
    EXPECT_EQ(Eval("b.IsVisible()"), "True");  // the widget's methods follow
    // Removed here because b is destroyed when the test body ends, earlier than TearDown clears
    // the dictionary.
    PyDict_DelItemString(globals, "b");
}

namespace {

// A piece of the pattern at a size.
std::string Piece(const char* name, int w, int h, bool pickable = false)
{
    // A pickable piece also gets opaqueClick: the first 8 of the pattern's 64 columns are
    // transparent, and stretched over a 10 unit corner they would make its left side miss clicks.
    return std::string("<") + name + "><textureDef>DEFAULT</textureDef><size><width>" + std::to_string(w) +
           "</width><height>" + std::to_string(h) + "</height></size>" +
           (pickable ? "<pickable>true</pickable><opaqueClick>true</opaqueClick>" : "") + "</" + name + ">";
}

std::string FrameXml(const std::string& extra, bool center = true)
{
    std::string xml = "<Frame>";
    for (const char* corner : {"TopLeft", "TopRight", "BottomLeft", "BottomRight"})
        xml += Piece(corner, 10, 10, true);
    // The edges are one unit long in the direction in which they stretch, so a correct length can
    // only come from the frame's layout.
    xml += Piece("Top", 1, 10) + Piece("Bottom", 1, 10) + Piece("Left", 10, 1) + Piece("Right", 10, 1);
    if (center)
        xml += Piece("Center", 1, 1);
    return xml + extra + "<size><width>100</width><height>50</height></size><pickable>true</pickable></Frame>";
}

// The rectangle from the widget's anchor offset and size, with right and bottom exclusive, so
// neighbouring pieces share a border value.
utlRect Placed(Widget* w)
{
    const utlPoint o = w->GetAnchorOffset();
    return utlRect(o.x, o.y, o.x + w->GetWidth(), o.y + w->GetHeight());
}

}  // namespace

TEST_F(UIBitmapTest, AFrameLaysOutItsPiecesAroundTheCentre)
{
    TiXmlDocument doc;
    ASSERT_TRUE(Morvane::ParseXmlText(doc, FrameXml("")));
    auto* frame = dynamic_cast<Frame*>(ui->CreateWidgetFromXML(doc.RootElement()));
    ASSERT_NE(frame, nullptr);
    Root()->InsertChild(frame);
    // The frame is 100 x 50 with corners of 10 x 10: the top edge runs from 10 to 100 - 10 = 90
    // and the left one from 10 to 50 - 10 = 40.
    const struct {
        Frame::Piece piece;
        utlRect rect;
    } rows[] = {
        {Frame::eTop, {10, 0, 90, 10}},     {Frame::eLeft, {0, 10, 10, 40}},
        {Frame::eRight, {90, 10, 100, 40}}, {Frame::eBottom, {10, 40, 90, 50}},
        {Frame::eCenter, {10, 10, 90, 40}}, {Frame::eTopRight, {90, 0, 100, 10}},
        {Frame::eBottomRight, {90, 40, 100, 50}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Placed(frame->GetPiece(row.piece)), row.rect) << row.piece;
    // Seventeen children in storage order.
    ASSERT_EQ(frame->GetChildren().size(), 17u);
    EXPECT_EQ(frame->GetChildren().front(), frame->GetPiece(Frame::eCenter));
    EXPECT_EQ(frame->GetChildren().back(), frame->GetPiece(Frame::eBottom));
    // A corner answers a click; the centre does not.
    frame->Enable(true);
    EXPECT_EQ(frame->GetWidgetAtPoint(utlPoint(95, 45)), frame->GetPiece(Frame::eBottomRight));
    // The centre is not pickable, and the frame does not answer in its place although it is
    // pickable itself.
    EXPECT_EQ(frame->GetWidgetAtPoint(utlPoint(50, 25)), nullptr);
    // No outside children.
    reports.messages.clear();
    // Lives on the stack, so the frame must refuse it rather than take it over.
    ColoredRect extra(utlPoint(1, 1), true, 0);
    EXPECT_EQ(frame->InsertChild(&extra), -1);
    EXPECT_EQ(frame->RemoveChild(frame->GetPiece(Frame::eTop)), -1);
    EXPECT_EQ(reports.messages, (std::vector<std::string>{"InsertChild disallowed", "RemoveChild disallowed"}));
    // Nor destroyed apart from it (a freed piece would stay in its table).
    ui->DestroyWidget(frame->GetPiece(Frame::eTop), nullptr);
    EXPECT_FALSE(ui->IsQueuedForDestruction(frame->GetPiece(Frame::eTop)));
    // Nor when the caller names a parent that does not hold it (a script
    // may set a piece's parent pointer alone): the list holding it decides.
    WidgetComposite elsewhere(utlPoint(1, 1), true);
    ui->DestroyWidget(frame->GetPiece(Frame::eLeft), &elsewhere);
    EXPECT_FALSE(ui->IsQueuedForDestruction(frame->GetPiece(Frame::eLeft)));
    // Lets the manager carry out any queued destruction, so the checks below would notice a piece
    // that had been queued after all.
    ui->Update(0);
    EXPECT_TRUE(frame->HasChild(frame->GetPiece(Frame::eTop)));
    EXPECT_TRUE(frame->HasChild(frame->GetPiece(Frame::eLeft)));
    // Narrower than its corners: the edges are empty, never negative.
    frame->SetSize(utlPoint(15, 50));
    // 15 - 10 - 10 would be -5, and the width stops at 0.
    EXPECT_EQ(frame->GetPiece(Frame::eTop)->GetWidth(), 0);
    EXPECT_EQ(frame->GetPiece(Frame::eBottom)->GetWidth(), 0);
}

TEST_F(UIBitmapTest, ExtensionsShortenTheEdgesWhileVisibleAndAMissingCentreHides)
{
    TiXmlDocument doc;
    ASSERT_TRUE(Morvane::ParseXmlText(doc, FrameXml(Piece("TopLeftHoriz", 6, 10), false)));
    std::unique_ptr<Widget> made(ui->CreateWidgetFromXML(doc.RootElement()));
    auto* frame = dynamic_cast<Frame*>(made.get());
    ASSERT_NE(frame, nullptr);
    // The visible extension of 6 follows the corner of 10, so the edge starts at 16 and ends at 90
    // as before.
    EXPECT_EQ(Placed(frame->GetPiece(Frame::eTop)), utlRect(16, 0, 90, 10));
    EXPECT_EQ(Placed(frame->GetPiece(Frame::eTopLeftHoriz)), utlRect(10, 0, 16, 10));
    // Hiding a piece does not lay the frame out again; the edge moves back to 10 only with the
    // next SetSize, even one that repeats the current size.
    frame->GetPiece(Frame::eTopLeftHoriz)->SetVisible(false);
    EXPECT_EQ(Placed(frame->GetPiece(Frame::eTop)), utlRect(16, 0, 90, 10));
    frame->SetSize(utlPoint(100, 50));
    EXPECT_EQ(Placed(frame->GetPiece(Frame::eTop)), utlRect(10, 0, 90, 10));
    // The centre: hidden, not laid out, still a child.
    UIBitmap* centre = frame->GetPiece(Frame::eCenter);
    EXPECT_FALSE(centre->IsVisible());
    EXPECT_EQ(centre->GetSize(), utlPoint(0, 0));
    EXPECT_TRUE(frame->HasChild(centre));
}

// The layout against its table, worked in 64-bit integers, for random piece
// sizes, frame sizes (narrower and lower than the corners included) and
// visibilities of the extensions, corners and centre.
TEST_F(UIBitmapTest, TheFrameLayoutFollowsItsTableForRandomPieces)
{
    // Indexed by Frame::Piece, so the order has to match that enumeration; a name out of place
    // would give its size to the wrong piece.
    static const char* const kNames[Frame::ePieceCount] = {
        "Center",          "TopLeftHoriz", "TopLeftVert",  "TopLeft", "TopRightHoriz", "TopRightVert",
        "TopRight",        "BottomLeftHoriz", "BottomLeftVert", "BottomLeft", "BottomRightHoriz",
        "BottomRightVert", "BottomRight",  "Top",          "Left",    "Right",         "Bottom"};
    // A fixed seed, and the generator's sequence is set by the C++ standard, so a failing round
    // can be repeated by its number.
    std::mt19937 random(1860);
    // Gives 0 .. n - 1 by remainder, since the results of the library's distributions may differ
    // between implementations.
    auto pick = [&](int n) { return int(random() % uint32_t(n)); };
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        int w[Frame::ePieceCount], h[Frame::ePieceCount];
        std::string xml = "<Frame>";
        const bool centre = pick(4) != 0;
        for (int p = 0; p < Frame::ePieceCount; ++p) {
            w[p] = pick(30);
            h[p] = pick(30);
            if (p != Frame::eCenter || centre)
                xml += Piece(kNames[p], w[p], h[p]);
        }
        xml += "</Frame>";
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(doc, xml));
        std::unique_ptr<Widget> made(ui->CreateWidgetFromXML(doc.RootElement()));
        auto* frame = dynamic_cast<Frame*>(made.get());
        ASSERT_NE(frame, nullptr);
        bool vis[Frame::ePieceCount];
        for (int p = 0; p < Frame::ePieceCount; ++p) {
            vis[p] = p == Frame::eCenter ? centre : pick(3) != 0;
            frame->GetPiece(Frame::Piece(p))->SetVisible(vis[p]);
        }
        // Taken before the resize, because a frame without a centre must leave that piece exactly
        // where it was.
        const utlRect centreBefore = Placed(frame->GetPiece(Frame::eCenter));
        // Up to 119, while two corners with their extensions can take 4 * 29 = 116, so many rounds
        // leave no room for an edge.
        const int64_t W = pick(120), H = pick(120);
        // Also brings the visibilities set above into the layout, which SetVisible alone does not
        // do.
        frame->SetSize(utlPoint(int(W), int(H)));

        using P = Frame::Piece;
        // Only an extension's visibility matters: hidden, it takes no room, whereas a hidden
        // corner still counts with its full size below.
        auto extra = [&](P p, const int* d) { return vis[p] ? int64_t(d[p]) : 0; };
        // a to d are the widths taken at the top left, top right, bottom left and bottom right; e,
        // f, g and k are the heights at the top left, bottom left, top right and bottom right.
        const int64_t a = w[P::eTopLeft] + extra(P::eTopLeftHoriz, w);
        const int64_t b = w[P::eTopRight] + extra(P::eTopRightHoriz, w);
        const int64_t c = w[P::eBottomLeft] + extra(P::eBottomLeftHoriz, w);
        const int64_t d = w[P::eBottomRight] + extra(P::eBottomRightHoriz, w);
        const int64_t e = h[P::eTopLeft] + extra(P::eTopLeftVert, h);
        const int64_t f = h[P::eBottomLeft] + extra(P::eBottomLeftVert, h);
        const int64_t g = h[P::eTopRight] + extra(P::eTopRightVert, h);
        const int64_t k = h[P::eBottomRight] + extra(P::eBottomRightVert, h);
        auto at = [](int64_t x, int64_t y, int64_t sw, int64_t sh) {
            return utlRect(int(x), int(y), int(x + sw), int(y + sh));
        };
        auto kept = [&](P p, int64_t x, int64_t y) { return at(x, y, w[p], h[p]); };
        // Applied to the lengths only, never to positions, so pieces may overlap or start at
        // negative coordinates in a small frame.
        auto z = [](int64_t v) { return std::max<int64_t>(0, v); };
        // For W = 100, a corner of 20 with a visible extension of 5 at the left and a plain corner
        // of 10 at the right, the top edge starts at 25 and is 100 - 10 - 25 = 65 wide. The centre
        // is bounded by the thickness of the four edges, not by the corners, and hidden extensions
        // keep their own place and size.
        const struct {
            P piece;
            utlRect rect;
        } rows[] = {
            {P::eTopLeft, kept(P::eTopLeft, 0, 0)},
            {P::eTopLeftHoriz, kept(P::eTopLeftHoriz, w[P::eTopLeft], 0)},
            {P::eTopLeftVert, kept(P::eTopLeftVert, 0, h[P::eTopLeft])},
            {P::eTopRight, kept(P::eTopRight, W - w[P::eTopRight], 0)},
            {P::eTopRightHoriz, kept(P::eTopRightHoriz, W - w[P::eTopRight] - w[P::eTopRightHoriz], 0)},
            {P::eTopRightVert, kept(P::eTopRightVert, W - w[P::eTopRightVert], h[P::eTopRight])},
            {P::eBottomLeft, kept(P::eBottomLeft, 0, H - h[P::eBottomLeft])},
            {P::eBottomLeftHoriz, kept(P::eBottomLeftHoriz, w[P::eBottomLeft], H - h[P::eBottomLeftHoriz])},
            {P::eBottomLeftVert, kept(P::eBottomLeftVert, 0, H - h[P::eBottomLeft] - h[P::eBottomLeftVert])},
            {P::eBottomRight, kept(P::eBottomRight, W - w[P::eBottomRight], H - h[P::eBottomRight])},
            {P::eBottomRightHoriz, kept(P::eBottomRightHoriz, W - w[P::eBottomRight] - w[P::eBottomRightHoriz],
                                        H - h[P::eBottomRightHoriz])},
            {P::eBottomRightVert, kept(P::eBottomRightVert, W - w[P::eBottomRightVert],
                                       H - h[P::eBottomRight] - h[P::eBottomRightVert])},
            {P::eTop, at(a, 0, z(W - b - a), h[P::eTop])},
            {P::eBottom, at(c, H - h[P::eBottom], z(W - d - c), h[P::eBottom])},
            {P::eLeft, at(0, e, w[P::eLeft], z(H - f - e))},
            {P::eRight, at(W - w[P::eRight], g, w[P::eRight], z(H - k - g))},
            {P::eCenter, centre ? at(w[P::eLeft], h[P::eTop], z(W - w[P::eLeft] - w[P::eRight]),
                                     z(H - h[P::eTop] - h[P::eBottom]))
                                : centreBefore},
        };
        for (const auto& row : rows)
            EXPECT_EQ(Placed(frame->GetPiece(row.piece)), row.rect) << kNames[row.piece];
    }
}

namespace {

std::unique_ptr<ProgressBar> Bar(const std::string& attributes, int w, int h)
{
    TiXmlDocument doc;
    EXPECT_TRUE(Morvane::ParseXmlText(doc, "<ProgressBar " + attributes + "><Filler><textureDef>DEFAULT</textureDef>"
                                               "</Filler><size><width>" + std::to_string(w) + "</width><height>" +
                                               std::to_string(h) + "</height></size></ProgressBar>"));
    std::unique_ptr<Widget> made(UIManager::GetInstance()->CreateWidgetFromXML(doc.RootElement()));
    auto* bar = dynamic_cast<ProgressBar*>(made.get());
    EXPECT_NE(bar, nullptr);
    // Ownership moves from the general pointer to the typed one; the result is null when the
    // element did not make a progress bar.
    made.release();
    return std::unique_ptr<ProgressBar>(bar);
}

}  // namespace

TEST_F(UIBitmapTest, TheProgressBarsStylesAndDirections)
{
    // Reveal cuts the fill rectangle to the fraction and leaves the filler whole, stretch resizes
    // the filler, and slide moves it at full size: at 0.5 of 200 it lies at -100 .. 100. Fractions
    // of a unit are dropped: 0.333 of 100 is 33, so the filler starts at 67. The last row's
    // capitalised words are not recognised, and that bar slides from the top down.
    const struct {
        std::string attributes;
        int w, h;
        utlRect fill, filler;
    } rows[] = {
        {"style='reveal' orientation='leftToRight' percentComplete='0.25'", 200, 20, {0, 0, 50, 20}, {0, 0, 200, 20}},
        {"style='reveal' orientation='rightToLeft' percentComplete='0.25'", 200, 20, {150, 0, 200, 20}, {0, 0, 200, 20}},
        {"style='reveal' orientation='bottomToTop' percentComplete='0.5'", 20, 100, {0, 50, 20, 100}, {0, 0, 20, 100}},
        {"style='stretch' orientation='bottomToTop' percentComplete='0.333'", 20, 100, {0, 0, 20, 100}, {0, 67, 20, 100}},
        {"style='stretch' orientation='rightToLeft' percentComplete='0.25'", 200, 20, {0, 0, 200, 20}, {150, 0, 200, 20}},
        {"style='slide' orientation='leftToRight' percentComplete='0.5'", 200, 20, {0, 0, 200, 20}, {-100, 0, 100, 20}},
        {"style='Reveal' orientation='LeftToRight' percentComplete='0.5'", 20, 100, {0, 0, 20, 100}, {0, -50, 20, 50}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.attributes);
        auto bar = Bar(row.attributes, row.w, row.h);
        EXPECT_EQ(bar->GetFillRect(), row.fill);
        EXPECT_EQ(Placed(bar->GetFiller()), row.filler);
    }
    auto bar = Bar("style='reveal' percentComplete='1.5'", 200, 20);
    // The attribute is stored as written, even above 1, and a missing orientation means left to
    // right.
    EXPECT_FLOAT_EQ(bar->GetStoredPercentComplete(), 1.5f);
    EXPECT_EQ(bar->GetOrientation(), ProgressBar::eLeftToRight);
    bar->SetPercentComplete(0.25f);
    bar->SetSize(utlPoint(400, 20));  // a resize keeps the fraction
    EXPECT_EQ(bar->GetFillRect(), utlRect(0, 0, 100, 20));
    bar->SetPercentComplete(-3.0f);
    // A negative fraction empties the bar instead of giving a rectangle of negative width.
    EXPECT_EQ(bar->GetFillRect(), utlRect(0, 0, 0, 20));
    reports.messages.clear();
    EXPECT_EQ(bar->RemoveChild(bar->GetFiller()), -1);
    EXPECT_EQ(reports.messages, std::vector<std::string>{"RemoveChild disallowed"});
    ui->DestroyWidget(bar->GetFiller(), nullptr);
    ui->Update(0);
    EXPECT_TRUE(bar->HasChild(bar->GetFiller()));
    bar->SetPercentComplete(0.5f);
    // Reveal keeps the filler at the bar's full size, now 400 after the resize, whatever the
    // fraction.
    EXPECT_EQ(Placed(bar->GetFiller()), utlRect(0, 0, 400, 20));
}

TEST_F(UIBitmapScriptTest, TheProgressBarsFractionFromScripts)
{
    globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    auto bar = Bar("percentComplete='1.5'", 200, 20);
    PyDict_SetItemString(globals, "p", bar->GetPyUIObject());
    // The stored value is still 1.5 from the attribute, so the limit is applied when a script
    // reads it.
    EXPECT_EQ(Eval("p.GetPercentComplete()"), "1.0");
    EXPECT_EQ(Eval("p.SetPercentComplete(0.5)"), "None");
    EXPECT_EQ(Eval("p.GetPercentComplete()"), "0.5");
    EXPECT_EQ(Eval("p.SetPercentComplete(1.5)"), "None");
    // Setting from a script limits the value before storing it, unlike the attribute.
    EXPECT_FLOAT_EQ(bar->GetStoredPercentComplete(), 1.0f);
    EXPECT_NE(Eval("p.SetPercentComplete('x')").find("TypeError"), std::string::npos);
    PyDict_DelItemString(globals, "p");
}
