// Fonts: glyph pages sized, packed and filled through the coverage table,
// checked against coverage read straight from FreeType; the factory's
// resources and leak reports; range sets; text drawn into a UI window.
#include "graphics_fixture.h"
#include "font_reference.h"
#include "ui_fixture.h"

#include "compat/gdi/wingdi.h"
#include "lumarc/graphics/gfxFont.h"
#include "lumarc/graphics/gfxUIWindow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using gfxtest::FontPath;
using gfxtest::FtGlyph;
using gfxtest::kFace;
using gfxtest::LoadFt;

class FontTest : public ::testing::Test, public gfxtest::UIRig {
protected:
    void SetUp() override
    {
        MakeUIDevice(64);
        factory = std::make_unique<gfxFontFactory>();
        ASSERT_EQ(factory->LoadFontResource(FontPath().c_str()), 0) << FontPath();
    }
    void TearDown() override
    {
        factory.reset();
        DestroyUIDevice();
    }
    std::unique_ptr<gfxFontFactory> factory;
};

// The coverage table worked out on its own: round(r * 15 / b), at most 15; r when b is 0.
int Table(int r, int b)
{
    return b == 0 ? r : std::min(15, int(std::floor(r * 15.0 / b + 0.5)));
}

// What the texture page must hold for a glyph: the cell drawn as the text
// layer draws (each pixel moves towards the colour by the coverage), then
// converted: alpha = blue >> 4, grey = table[red >> 4][alpha].
std::vector<uint16_t> ExpectedCell(const FtGlyph& g, uint32_t style, int cellWidth, int cellHeight)
{
    std::vector<uint32_t> rgb(size_t(cellWidth * cellHeight), 0);
    auto draw = [&](int ox, int oy, int r, int gr, int b) {
        for (int y = 0; y < cellHeight; ++y)
            for (int x = 0; x < cellWidth; ++x) {
                const int k = g.At(x - ox, y - oy);
                if (!k)
                    continue;
                uint32_t& p = rgb[size_t(y * cellWidth + x)];
                const int t[3] = {b, gr, r};
                uint32_t out = 0;
                for (int ch = 0; ch < 3; ++ch) {
                    const int d = int((p >> (8 * ch)) & 0xFF);
                    out |= uint32_t((d * (255 - k) + t[ch] * k + 127) / 255) << (8 * ch);
                }
                p = out;
            }
    };
    int gx = -g.a, gy = 0;
    if (style & gfxFontStyle::Shadow)
        draw(1 - g.a, 1, 0, 255, 255);
    if (style & gfxFontStyle::Outline) {
        for (auto d : {std::pair{-1, 0}, {0, -1}, {0, 1}, {1, 0}})
            draw(1 - g.a + d.first, 1 + d.second, 0, 255, 192);
        gx = 1 - g.a;
        gy = 1;
    }
    draw(gx, gy, 255, 0, 255);
    std::vector<uint16_t> texels;
    for (uint32_t p : rgb) {
        const int a = int(p & 0xFF) >> 4;
        const int grey = Table(int((p >> 16) & 0xFF) >> 4, a);
        texels.push_back(uint16_t(a << 12 | grey << 8 | grey << 4 | grey));
    }
    return texels;
}

std::vector<uint16_t> ReadCell(const gfxGlyphData& glyph, int pageWidth, int pageHeight, int cellHeight)
{
    std::vector<uint16_t> out;
    effTextureImpl* t = glyph.texture.Get();
    if (!t)
        return out;
    auto* bits = static_cast<const uint8_t*>(t->Lock(0, 0));
    if (!bits)
        return out;
    const int left = int(std::lround(glyph.u0 * pageWidth)), top = int(std::lround(glyph.v0 * pageHeight));
    for (int y = 0; y < cellHeight; ++y)
        for (int x = 0; x < int(glyph.width); ++x)
            out.push_back(reinterpret_cast<const uint16_t*>(bits + size_t(top + y) * size_t(t->GetPitch()))[left + x]);
    t->Unlock();
    return out;
}

TEST(FontTables, CoverageTableAndPageSizes)
{
    const uint8_t* table = gfxFontImpl::CoverageTable();
    const struct {
        int r, b, value;
    } entries[] = {
        {0, 0, 0}, {5, 0, 5}, {15, 15, 15}, {7, 15, 7}, {1, 2, 8},  // 7.5 rounds up
        {3, 4, 11}, {15, 1, 15}, {0, 9, 0}, {4, 9, 7}, {9, 4, 15},  // 33.75 clamped
    };
    for (const auto& e : entries)
        EXPECT_EQ(table[e.r * 16 + e.b], e.value) << e.r << "," << e.b;
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(table[i], Table(i / 16, i % 16)) << i;

    const struct {
        int extent, maximum, size;
    } pages[] = {
        {100, 4096, 256}, {200, 4096, 512}, {128, 4096, 256}, {129, 4096, 512},
        {200, 256, 256},  {1000, 4096, 2048}, {1000, 1024, 1024}, {0, 4096, 256},
    };
    for (const auto& p : pages)
        EXPECT_EQ(gfxFontImpl::PageSize(p.extent, p.maximum), p.size) << p.extent << " " << p.maximum;
}

TEST_F(FontTest, StylesDescribeGrowTheCellAndFillTexelsThroughTheCoverageTable)
{
    const FtGlyph ft = LoadFt(16, 'A');
    const struct {
        uint32_t style;
        const char* description;
        int grow;
    } styles[] = {
        {0, "DejaVu Sans Mono 16 (Normal)", 0},
        {gfxFontStyle::Shadow, "DejaVu Sans Mono 16 (Shadow)", 1},
        {gfxFontStyle::Outline, "DejaVu Sans Mono 16 (Outline)", 2},
        {gfxFontStyle::Shadow | gfxFontStyle::Outline, "DejaVu Sans Mono 16 (Shadow|Outline)", 3},
    };
    for (const auto& s : styles) {
        gfxFontImpl* font = factory->GetFont(kFace, 16, s.style);
        ASSERT_NE(font, nullptr) << s.description;
        EXPECT_EQ(font->GetDescription(), s.description);
        EXPECT_EQ(font->GetCellHeight(), 16 + s.grow) << s.description;
        EXPECT_EQ(font->GetLineSpacing(), 16) << s.description;
        EXPECT_EQ(font->GetPageWidth(), 256);
        EXPECT_EQ(font->GetRowsPerPage(), 256 / (16 + s.grow));
        const gfxGlyphData& glyph = font->GetGlyphData('A');
        EXPECT_EQ(int(glyph.width), ft.b + s.grow) << s.description;
        EXPECT_EQ(int(glyph.advance), ft.advance) << s.description;
        EXPECT_EQ(glyph.a, ft.a);
        EXPECT_FLOAT_EQ(glyph.u0, 0.0f);
        EXPECT_FLOAT_EQ(glyph.v0, 0.0f);
        EXPECT_FLOAT_EQ(glyph.u1, float(ft.b + s.grow) / 256.0f);
        EXPECT_FLOAT_EQ(glyph.v1, float(16 + s.grow) / 256.0f);
        const std::vector<uint16_t> want = ExpectedCell(ft, s.style, ft.b + s.grow, 16 + s.grow);
        EXPECT_EQ(ReadCell(glyph, 256, 256, 16 + s.grow), want) << s.description;
    }
    // Hand-checked corners of the shadowed 'A': its body is white at full
    // coverage somewhere, and the shadow alone leaves black texels with alpha.
    const std::vector<uint16_t> shadowed = ExpectedCell(ft, gfxFontStyle::Shadow, ft.b + 1, 17);
    EXPECT_NE(std::find(shadowed.begin(), shadowed.end(), uint16_t(0xFFFF)), shadowed.end());
    EXPECT_NE(std::find(shadowed.begin(), shadowed.end(), uint16_t(0xF000)), shadowed.end());
    EXPECT_EQ(factory->GetFont(kFace, 16, 0), factory->GetFont(kFace, 16, 0));  // one per key
    EXPECT_EQ(factory->GetFontCount(), 4u);
}

TEST_F(FontTest, GlyphsPackStrictlyAcrossRowsAndPages)
{
    // At a 100-pixel cell: 256 x 256 pages of two rows. Widths from the text
    // layer; a glyph goes to the first row (page by page) whose used width is
    // below the page width minus its own.
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT hf = CreateFontA(100, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS,
                           ANTIALIASED_QUALITY, DEFAULT_PITCH, kFace);
    SelectObject(dc, hf);
    const struct {
        char c;
        unsigned width;
        int page, row, left;
    } glyphs[] = {
        {'#', 52, 0, 0, 0},   {'W', 52, 0, 0, 52},  {'_', 52, 0, 0, 104}, {'A', 50, 0, 0, 156},
        {'%', 50, 0, 1, 0},   // 206 used: exactly 50 left, which is not enough
        {'w', 52, 0, 1, 50},  {'X', 51, 0, 1, 102}, {'Y', 50, 0, 1, 153}, {'&', 50, 0, 1, 203},
        {'@', 49, 0, 0, 206}, // back in the first row: 206 < 256 - 49
        {'$', 40, 1, 0, 0},   // neither row has room: a second page
    };
    gfxFontImpl* font = factory->GetFont(kFace, 100, 0);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->GetPageWidth(), 256);
    ASSERT_EQ(font->GetRowsPerPage(), 2);
    capture.messages.clear();
    for (const auto& g : glyphs) {
        ABC abc;
        ASSERT_TRUE(GetCharABCWidthsW(dc, UINT(g.c), UINT(g.c), &abc));
        ASSERT_EQ(abc.abcB, g.width) << g.c;
        const gfxGlyphData& glyph = font->GetGlyphData(uint16_t(g.c));
        EXPECT_EQ(glyph.width, g.width) << g.c;
        ASSERT_LT(size_t(g.page), font->GetPages().size()) << g.c;
        EXPECT_EQ(glyph.texture.Get(), font->GetPages()[size_t(g.page)].texture.Get()) << g.c;
        EXPECT_FLOAT_EQ(glyph.u0, g.left / 256.0f) << g.c;
        EXPECT_FLOAT_EQ(glyph.u1, (g.left + int(g.width)) / 256.0f) << g.c;
        EXPECT_FLOAT_EQ(glyph.v0, g.row * 100 / 256.0f) << g.c;
        EXPECT_FLOAT_EQ(glyph.v1, (g.row * 100 + 100) / 256.0f) << g.c;
    }
    EXPECT_EQ(font->GetPages().size(), 2u);
    EXPECT_TRUE(capture.Saw("Adding glyph page(256x256) 0 for DejaVu Sans Mono 100 (Normal)"));
    EXPECT_TRUE(capture.Saw("Adding glyph page(256x256) 1 for DejaVu Sans Mono 100 (Normal)"));
    EXPECT_EQ(font->GetPages()[0].used, (std::vector<uint32_t>{255, 253}));

    // A rebuild renders the same characters again in the same places.
    const float before = font->GetGlyphData('@').u0;
    factory->RebuildAll();
    EXPECT_EQ(font->GetPages().size(), 2u);
    EXPECT_FLOAT_EQ(font->GetGlyphData('@').u0, before);
    EXPECT_EQ(font->GetRendered().size(), std::size(glyphs));
    DeleteObject(hf);
    DeleteDC(dc);
}

TEST_F(FontTest, OutOfRangeAndOversizedGlyphsGiveTheZeroRecord)
{
    gfxFontImpl* font = factory->GetFont(kFace, 16, 0);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->GetFirstChar(), 32);
    capture.messages.clear();
    const gfxGlyphData& low = font->GetGlyphData(31);
    EXPECT_FALSE(low.texture.IsValid());
    EXPECT_EQ(low.width, 0u);
    EXPECT_EQ(low.advance, 0u);
    EXPECT_TRUE(capture.Saw("Out of range character (31) passed to GetGlyphData. Returning dummy data."));
    EXPECT_TRUE(font->GetRendered().empty());
    EXPECT_EQ(font->MeasureText("A\x1f" "B"), (std::pair<int, int>{16, 16}));  // two advances of 8

    // A device whose textures are at most 256 pixels: a 500-pixel cell has
    // no whole row in a page, so its glyphs are refused instead of written
    // outside the page.
    device->GetCaps().MaxTextureWidth = 256;
    device->GetCaps().MaxTextureHeight = 256;
    gfxFontImpl* huge = factory->GetFont(kFace, 500, 0);
    ASSERT_NE(huge, nullptr);
    EXPECT_EQ(huge->GetPageHeight(), 256);
    EXPECT_EQ(huge->GetRowsPerPage(), 0);
    capture.messages.clear();
    const gfxGlyphData& refused = huge->GetGlyphData('W');
    EXPECT_FALSE(refused.texture.IsValid());
    EXPECT_EQ(refused.width, 0u);
    EXPECT_TRUE(huge->GetPages().empty());
    EXPECT_TRUE(capture.Saw("Glyph 87 of DejaVu Sans Mono 500 (Normal) does not fit a 256x256 glyph page"));
}

TEST_F(FontTest, ResourcesAndTheLeakReportsOfUnloadAll)
{
    capture.messages.clear();
    EXPECT_EQ(factory->LoadFontResource(FontPath().c_str()), 0);  // again: reported, no second resource
    EXPECT_TRUE(capture.Saw("Trying to load a font that is already loaded <DejaVuSansMono.fot, " + FontPath() + ">."));
    ASSERT_EQ(factory->GetResources().size(), 1u);
    EXPECT_EQ(factory->GetResources()[0].first, "DejaVuSansMono.fot");
    EXPECT_EQ(factory->LoadFontResource("missing/NoSuchFont.ttf"), -1);
    EXPECT_TRUE(capture.Saw("Unable to add font resource <NoSuchFont.fot, missing/NoSuchFont.ttf>."));
    EXPECT_EQ(factory->GetResources().size(), 1u);
    // Nothing is written beside the program.
    EXPECT_FALSE(std::ifstream("DejaVuSansMono.fot").good());

    gfxFontImpl* kept = factory->GetFont(kFace, 12, gfxFontStyle::Bold | gfxFontStyle::Italic);
    ASSERT_NE(kept, nullptr);
    kept->Acquire();
    kept->Acquire();  // two references never given back
    gfxFontImpl* clean = factory->GetFont(kFace, 14, 0);
    ASSERT_NE(clean, nullptr);
    capture.messages.clear();
    factory->UnloadAll();
    EXPECT_TRUE(capture.Saw("2 references to font DejaVu Sans Mono 12 (Bold|Italic) not released"));
    EXPECT_FALSE(capture.Saw("DejaVu Sans Mono 14"));
    EXPECT_FALSE(capture.Saw("Could not unload"));
    EXPECT_EQ(factory->GetFontCount(), 0u);
    EXPECT_TRUE(factory->GetResources().empty());
    char path[512], family[64];
    ASSERT_TRUE(mvcompat::ResolveFontFace(kFace, false, false, path, sizeof path, family, sizeof family));
    EXPECT_NE(std::string(path), FontPath());  // the private face is gone
    // The references were reported, not taken: they are still there to give back.
    EXPECT_EQ(kept->GetRefCount(), 2);
    kept->Release();
    kept->Release();
}

// Range sets that outlive the factory's unloading (and the factory) keep
// working handles: an unloaded implementation whose characters give the
// zero record, freed with the last set that holds it.
TEST_F(FontTest, FontsStillHeldAtUnloadKeepWorkingHandles)
{
    auto font = std::make_unique<gfxFont>();
    ASSERT_EQ(font->AddFont(kFace, 16, 0, 32, 127), 0);
    auto copy = std::make_unique<gfxFont>(*font);
    gfxFontImpl* impl = font->GetRanges()[0].font.Get();
    EXPECT_NE(impl->GetGlyphData('A').width, 0u);
    EXPECT_FALSE(impl->GetPages().empty());
    capture.messages.clear();
    factory->UnloadAll();
    EXPECT_TRUE(capture.Saw("2 references to font DejaVu Sans Mono 16 (Normal) not released"));
    EXPECT_EQ(factory->GetFontCount(), 0u);
    ASSERT_EQ(font->GetRanges()[0].font.Get(), impl);
    EXPECT_EQ(impl->GetRefCount(), 2);
    EXPECT_TRUE(impl->GetPages().empty());
    for (uint16_t c : {uint16_t('A'), uint16_t('Q')}) {
        const gfxGlyphData& glyph = impl->GetGlyphData(c);
        EXPECT_FALSE(glyph.texture.IsValid());
        EXPECT_EQ(glyph.advance, 0u);
    }
    EXPECT_TRUE(impl->GetRendered().empty());
    font.reset();
    EXPECT_EQ(copy->FindGlyphPage('A')->font.Get(), impl);
    factory.reset();
    copy.reset();  // the last holder frees it
}

TEST_F(FontTest, RangeSetsFindTheirImplementation)
{
    gfxFont font;
    capture.messages.clear();
    EXPECT_EQ(font.AddFont(kFace, 100000, 0, 0, 0xFFFF), -1);
    EXPECT_TRUE(capture.Saw("Failed to create font: DejaVu Sans Mono"));
    EXPECT_TRUE(font.GetRanges().empty());

    ASSERT_EQ(font.AddFont(kFace, 16, 0, 0x400, 0x4FF), 0);
    ASSERT_EQ(font.AddFont(kFace, 20, 0, 32, 127), 0);
    ASSERT_EQ(font.AddFont(kFace, 12, 0, 128, 255), 0);
    ASSERT_EQ(font.GetRanges().size(), 3u);
    EXPECT_EQ(font.GetRanges()[0].last, 127);  // sorted by last character
    EXPECT_EQ(font.GetRanges()[1].last, 255);
    EXPECT_EQ(font.GetRanges()[2].last, 0x4FF);
    EXPECT_EQ(font.GetLineHeight(), 20);
    const struct {
        uint16_t c;
        int size;  // of the implementation found, 0 for none
    } finds[] = {{31, 0}, {32, 20}, {127, 20}, {128, 12}, {255, 12}, {256, 0}, {0x3FF, 0}, {0x400, 16}, {0x500, 0}};
    for (const auto& f : finds) {
        const gfxFont::Range* r = font.FindGlyphPage(f.c);
        EXPECT_EQ(r ? r->font->GetCellHeight() : 0, f.size) << f.c;
    }
    // The handles keep the implementations: one reference each beside the factory's.
    EXPECT_EQ(font.GetRanges()[0].font->GetRefCount(), 2);
}

class FontWindowTest : public FontTest {
protected:
    std::vector<uint16_t> Text(const char* s)
    {
        std::vector<uint16_t> t;
        for (; *s; ++s)
            t.push_back(uint8_t(*s));
        return t;
    }
};

TEST_F(FontWindowTest, GlyphRunsPlaceQuadsPerPageAndAdvanceThePen)
{
    gfxFont font;
    ASSERT_EQ(font.AddFont(kFace, 16, 0, 32, 126), 0);
    gfxFontImpl* impl = font.GetRanges()[0].font.Get();
    gfxUIWindow window;
    window.SetSize(64, 64);
    gfxUIEffect effect(MakeEffect(7));
    const FtGlyph a = LoadFt(16, 'A'), b = LoadFt(16, 'b');

    struct Case {
        const char* name;
        std::vector<uint16_t> text;
        float penIn, extraSpace;
        float penOut;
        std::vector<float> lefts;  // quad left edges at origin x 3
    } cases[] = {
        {"two glyphs", Text("Ab"), 0, 0, 16, {3.0f + a.a, 3.0f + 8 + b.a}},
        {"a space with extra advance", Text("A b"), 0, 2.5f, 26.5f, {3.0f + a.a, 3.0f + 18 + b.a}},
        {"the pen starts where told, floored for the quad", Text("A"), 4.75f, 0, 12.75f, {3.0f + 4 + a.a}},
        {"a tab to the next multiple of twice the line height", {'A', 9, 'b'}, 0, 0, 40, {3.0f + a.a, 3.0f + 32 + b.a}},
        {"characters outside every range are skipped", {'A', 200, 31, 'b'}, 0, 0, 16, {3.0f + a.a, 3.0f + 8 + b.a}},
        {"a zero ends the run", {'A', 0, 'b'}, 0, 0, 8, {3.0f + a.a}},
    };
    for (const Case& c : cases) {
        window.BeginList(true);
        float pen = c.penIn;
        std::vector<int> ids;
        EXPECT_EQ(window.DrawGlyphs({3, 5}, 0xFFFFFFFFu, font, c.text.data(), int(c.text.size()), &pen, c.extraSpace,
                                    effect, &ids),
                  0);
        window.EndList();
        EXPECT_FLOAT_EQ(pen, c.penOut) << c.name;
        ASSERT_EQ(ids.size(), 1u) << c.name;  // one page, one item
        const gfxUIWindow::DrawItem& item = window.GetItems()[size_t(ids[0])];
        EXPECT_EQ(item.effect.GetTexture("UIPrimaryTexture"), impl->GetPages()[0].texture.Get()) << c.name;
        ASSERT_EQ(item.vertices.size(), 6 * c.lefts.size()) << c.name;
        for (size_t q = 0; q < c.lefts.size(); ++q) {
            float left = 1e9f, top = 1e9f, bottom = -1e9f;
            for (size_t v = 0; v < 6; ++v) {
                left = std::min(left, item.vertices[q * 6 + v].x);
                top = std::min(top, item.vertices[q * 6 + v].y);
                bottom = std::max(bottom, item.vertices[q * 6 + v].y);
            }
            EXPECT_FLOAT_EQ(left, c.lefts[q]) << c.name << " quad " << q;
            EXPECT_FLOAT_EQ(bottom, 5 + 16.0f) << c.name;  // origin y plus the line height
            EXPECT_FLOAT_EQ(top, 5.0f) << c.name;         // less the 16-pixel cell
        }
    }
    // A run of spaces draws nothing: no item is left.
    window.BeginList(true);
    std::vector<int> ids;
    const std::vector<uint16_t> spaces = Text("   ");
    EXPECT_EQ(window.DrawGlyphs({0, 0}, 0xFFFFFFFFu, font, spaces.data(), 3, nullptr, 0, effect, &ids), 0);
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(window.GetActiveList().empty());
    window.EndList();
}

TEST_F(FontWindowTest, AFrameOfTextAndRectanglesMatchesItsPixels)
{
    ASSERT_TRUE(UseRealEffects()) << services->GetErrors();
    gfxFont font;
    ASSERT_EQ(font.AddFont(kFace, 16, 0, 32, 126), 0);
    gfxUIBufferedWindow root;
    root.SetSize(32, 32);
    gfxUIWindow window;
    gfxUIWindow::SetParent(&window, &root);
    window.SetSize(32, 32);
    window.BeginList(true);
    window.DrawRect({0, 20, 32, 28}, 0xFF0000FFu, 0, nullptr, gfxUIWindow::GetColoredRectEffect(), nullptr);
    const std::vector<uint16_t> text = Text("Ag");
    float pen = 0;
    std::vector<int> ids;
    window.DrawGlyphs({4, 6}, 0xFFFFFFFFu, font, text.data(), 2, &pen, 0, gfxUIWindow::GetDefaultEffect(), &ids);
    ASSERT_EQ(window.EndList(), 0);
    ASSERT_EQ(device->BeginScene(), 0);
    ASSERT_EQ(root.Render(0, 0), 0);
    ASSERT_EQ(device->EndScene(), 0);
    const std::vector<uint32_t> pixels = BackBuffer();
    ASSERT_EQ(pixels.size(), 64u * 64u);

    // The test effect draws texel x colour without blending: each glyph
    // cell replaces what is under it (the blue bar too) with white where the
    // coverage reaches 16, the alpha being coverage >> 4 in fifteenths
    // (17 x alpha in bytes); a texel without coverage is 0 in all four. Cells: 'A' at
    // x 4 + A, 'g' at 4 + 8 + A, rows 6 .. 21 (the line height, 16).
    const FtGlyph ga = LoadFt(16, 'A'), gg = LoadFt(16, 'g');
    int white = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            uint32_t want = y >= 20 && y < 28 ? 0xFF0000FFu : 0xFF000000u;
            for (const auto& [g, pen0] : {std::pair{&ga, 0}, std::pair{&gg, 8}}) {
                const int left = 4 + pen0 + g->a;
                if (x >= left && x < left + g->b && y >= 6 && y < 22) {
                    const uint32_t a = uint32_t(g->At(x - left + g->a, y - 6) >> 4);
                    want = (a * 17) << 24 | (a ? 0xFFFFFFu : 0u);
                }
            }
            white += want == 0xFFFFFFFFu;
            EXPECT_EQ(pixels[size_t(y * 64 + x)], want) << "pixel " << x << "," << y;
        }
    EXPECT_GT(white, 20);
    gfxUIWindow::SetParent(&window, nullptr);
}

}  // namespace
