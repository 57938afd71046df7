/*
 * Checks the font half of a GDI layer: scaled integer division, the mapping of face names to font
 * files, metrics and glyph widths, and text drawn into a 32-bit bitmap. Tests that need a device
 * context share the FontDc fixture, which gives each one a fresh memory DC and deletes the fonts
 * made through Make once that DC is gone. The face tests call ResolveFontFace directly and need
 * the Liberation fonts to be found on the machine. The private font test also writes files to the
 * working directory.
 */
#include "compat/gdi/wingdi.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The product must not be cut to 32 bits: INT_MAX * INT_MAX / INT_MAX has to come back as INT_MAX.
// 3 * 1 / 2 = 1.5 gives 2 and 5 * -1 / 2 = -2.5 gives -3, while 10 * 96 / 72 = 13.33 gives 13. A
// zero divisor and a quotient beyond int both give -1, which looks the same as a genuine -1.
TEST(MulDiv, RoundsHalfAwayFromZeroAndFlagsFailures)
{
    struct Case {
        int a, b, c, result;
    } cases[] = {
        {10, 96, 72, 13},  {-10, 96, 72, -13}, {7, 96, 72, 9},       {3, 1, 2, 2},       {-3, 1, 2, -2},
        {5, -1, 2, -3},    {1, 1, 0, -1},      {INT_MAX, 2, 1, -1},  {INT_MIN, 1, 1, INT_MIN},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.result) << c.a << " " << c.b << " " << c.c;
}

TEST(Fonts, ArialResolvesToAMetricCompatibleFace)
{
    char path[512], family[128];
    ASSERT_TRUE(mvcompat::ResolveFontFace("Arial", false, false, path, sizeof path, family, sizeof family));
    EXPECT_STREQ(family, "Liberation Sans");
    ASSERT_TRUE(mvcompat::ResolveFontFace("Arial", true, true, path, sizeof path, family, sizeof family));
    EXPECT_NE(std::strstr(path, "BoldItalic"), nullptr) << path;
}

class FontDc : public testing::Test {
protected:
    void SetUp() override
    {
        dc_ = CreateCompatibleDC(nullptr);
        ASSERT_NE(dc_, nullptr);
        SetMapMode(dc_, MM_TEXT);
    }
    void TearDown() override
    {
        // The DC goes first because a font may still be selected into it, and GDI does not allow
        // deleting a selected object.
        DeleteDC(dc_);
        for (HFONT f : fonts_)
            DeleteObject(f);
    }
    // The fixture owns the returned font, so tests must not delete it. A refused request gives
    // null and is not recorded.
    HFONT Make(int height, bool bold, bool italic, const char* face = "Arial")
    {
        HFONT f = CreateFontA(height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, FALSE, FALSE, DEFAULT_CHARSET,
                              OUT_OUTLINE_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                              face);
        if (f)
            fonts_.push_back(f);
        return f;
    }
    HDC dc_ = nullptr;
    std::vector<HFONT> fonts_;
};

TEST_F(FontDc, HeightsHaveTheirGdiMeaning)
{
    EXPECT_EQ(GetDeviceCaps(dc_, LOGPIXELSY), 96);
    // 10 points at 96 dpi: 10 * 96 / 72 = 13.33, so the em is 13 pixels.
    const int em = MulDiv(10, GetDeviceCaps(dc_, LOGPIXELSY), 72);
    HFONT byEm = Make(-em, false, false);
    ASSERT_NE(byEm, nullptr);
    SelectObject(dc_, byEm);
    TEXTMETRICA tm;
    ASSERT_TRUE(GetTextMetricsA(dc_, &tm));
    EXPECT_EQ(tm.tmHeight, tm.tmAscent + tm.tmDescent);
    EXPECT_EQ(tm.tmHeight - tm.tmInternalLeading, em);  // negative height = em height
    EXPECT_GT(tm.tmAscent, tm.tmDescent);
    EXPECT_GE(tm.tmExternalLeading, 0);
    EXPECT_GT(tm.tmMaxCharWidth, tm.tmAveCharWidth);
    EXPECT_LE(tm.tmFirstChar, 0x20);  // the space is drawable, whatever the face's OS/2 table says
    EXPECT_GE(tm.tmLastChar, 0x7E);
    EXPECT_EQ(tm.tmWeight, FW_NORMAL);

    for (int cell : {13, 16, 17, 24, 31}) {
        HFONT byCell = Make(cell, true, false);
        ASSERT_NE(byCell, nullptr);
        SelectObject(dc_, byCell);
        ASSERT_TRUE(GetTextMetricsA(dc_, &tm));
        EXPECT_EQ(tm.tmHeight, cell);  // positive height = cell height
        EXPECT_EQ(tm.tmWeight, FW_BOLD);
    }
}

TEST_F(FontDc, AbcWidthsOfAnItalicGlyph)
{
    HFONT italic = Make(-40, false, true);
    ASSERT_NE(italic, nullptr);
    SelectObject(dc_, italic);
    TEXTMETRICW tm;
    ASSERT_TRUE(GetTextMetricsW(dc_, &tm));
    EXPECT_EQ(tm.tmItalic, 1);
    ABC abc[3];
    ASSERT_TRUE(GetCharABCWidthsW(dc_, L'f', L'h', abc));
    INT widths[3];
    ASSERT_TRUE(GetCharWidth32W(dc_, L'f', L'h', widths));
    // The advance is A + B + C. B is unsigned while A and C may be negative, so the cast keeps the
    // sum signed.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(abc[i].abcA + static_cast<int>(abc[i].abcB) + abc[i].abcC, widths[i]);
    // The italic f reaches past its advance on the right.
    EXPECT_LT(abc[0].abcC, 0);
    EXPECT_GT(abc[0].abcB, 0u);

    HFONT upright = Make(-40, false, false);
    SelectObject(dc_, upright);
    ABC plain;
    ASSERT_TRUE(GetCharABCWidthsW(dc_, L'f', L'f', &plain));
    EXPECT_GT(plain.abcC, abc[0].abcC);
    ABC space;
    ASSERT_TRUE(GetCharABCWidthsW(dc_, L' ', L' ', &space));
    // A space has no ink, so its black box is empty and the advance lies in the spacing around it.
    EXPECT_EQ(space.abcB, 0u);
    EXPECT_GT(space.abcC, 0);
    // A range whose last character precedes its first is refused.
    EXPECT_FALSE(GetCharABCWidthsW(dc_, 10, 5, &space));
}

TEST_F(FontDc, GlyphsAreAntialiasedAndLaterDrawsCoverEarlierOnes)
{
    HFONT f = Make(-24, false, false);
    SelectObject(dc_, f);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 32;
    bi.bmiHeader.biHeight = -32;  // top-down
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bmp, nullptr);
    SelectObject(dc_, bmp);
    SetBkMode(dc_, TRANSPARENT);
    SetTextAlign(dc_, TA_LEFT | TA_TOP);

    SetTextColor(dc_, RGB(255, 0, 255));
    const wchar_t w = L'W';
    ASSERT_TRUE(TextOutW(dc_, 1, 1, &w, 1));
    const auto* px = static_cast<const uint32_t*>(bits);
    int full = 0, partial = 0;
    // Rows of 32-bit pixels need no padding, so one index covers the bitmap. Magenta blended onto
    // black keeps red equal to blue and green at 0: 0x00800080 counts as partial, 0x00FF00FF as
    // full.
    for (int i = 0; i < 32 * 32; ++i) {
        full += px[i] == 0x00FF00FFu;
        uint32_t red = (px[i] >> 16) & 0xFF;
        partial += red > 0 && red < 255 && (px[i] & 0xFF) == red && ((px[i] >> 8) & 0xFF) == 0;
    }
    EXPECT_GT(full, 10);
    EXPECT_GT(partial, 10);
    // The top rows stay empty: the cell's top is at y, the glyph below the ascent line.
    EXPECT_EQ(px[0], 0u);

    // px points at the live bitmap, so the first drawing has to be copied before the second one
    // changes it.
    std::vector<uint32_t> before(px, px + 32 * 32);
    // Cyan lacks the red that magenta has. If the second draw merely added its colour, a full
    // pixel would end as 0x00FFFFFF instead of 0x0000FFFF.
    SetTextColor(dc_, RGB(0, 255, 255));
    ASSERT_TRUE(TextOutW(dc_, 1, 1, &w, 1));
    for (int i = 0; i < 32 * 32; ++i)
        if (before[i] == 0x00FF00FFu) {
            EXPECT_EQ(px[i], 0x0000FFFFu) << i;  // fully covered pixels take the later colour
        }
    DeleteObject(bmp);
}

TEST_F(FontDc, RefusedRequests)
{
    EXPECT_EQ(Make(-5000, false, false), nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 8;
    bi.bmiHeader.biHeight = 8;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    EXPECT_EQ(CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    bi.bmiHeader.biBitCount = 32;
    // The depth is valid again here; 1 << 20 pixels by 8 rows would take 32 MiB.
    bi.bmiHeader.biWidth = 1 << 20;
    EXPECT_EQ(CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0), nullptr);
    // A DC is not deleted through DeleteObject; the refusal leaves dc_ for TearDown.
    EXPECT_FALSE(DeleteObject(reinterpret_cast<HGDIOBJ>(dc_)));
}

TEST(PrivateFonts, FileFacesComeFirstUntilRemoved)
{
    char system[512], family[128];
    ASSERT_TRUE(mvcompat::ResolveFontFace("Liberation Mono", false, false, system, sizeof system, family, sizeof family));
    {
        // The inner scope closes both streams, so the copy is complete on disk before it is
        // registered.
        std::ifstream in(system, std::ios::binary);
        std::ofstream out("PrivateMono.ttf", std::ios::binary);
        out << in.rdbuf();
    }
    ASSERT_TRUE(CreateScalableFontResourceA(0, "PrivateMono.fot", "PrivateMono.ttf", nullptr));
    EXPECT_EQ(AddFontResourceExA(".\\PrivateMono.ttf", FR_PRIVATE, nullptr), 1);
    char path[512];
    // The lower-case name must still match, and the path comes back with a forward slash although
    // it was registered with a backslash.
    ASSERT_TRUE(mvcompat::ResolveFontFace("liberation mono", false, false, path, sizeof path, family, sizeof family));
    EXPECT_STREQ(path, "./PrivateMono.ttf");
    EXPECT_TRUE(RemoveFontResourceExA(".\\PrivateMono.ttf", FR_PRIVATE, nullptr));
    // One registration allows one removal; after it the name resolves to the system file again.
    EXPECT_FALSE(RemoveFontResourceExA(".\\PrivateMono.ttf", FR_PRIVATE, nullptr));
    ASSERT_TRUE(mvcompat::ResolveFontFace("Liberation Mono", false, false, path, sizeof path, family, sizeof family));
    EXPECT_STREQ(path, system);

    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // call.
    std::ofstream("NotAFont.ttf") << "plain text";
    EXPECT_EQ(AddFontResourceExA("NotAFont.ttf", FR_PRIVATE, nullptr), 0);
}

}  // namespace
