#pragma once
// Glyphs of the tests' font read straight from FreeType, for checking what
// the engine's fonts put in their pages and on the screen.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace gfxtest {

inline std::string FontPath()
{
    const char* data = std::getenv("MV_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/fonts/DejaVuSansMono.ttf";
}
inline constexpr char kFace[] = "DejaVu Sans Mono";

// A glyph as the window system's text layer renders it, read straight from
// FreeType: a cell height of `size` sets the em from the face's Windows
// ascent and descent; the black box is the hinted outline's box.
struct FtGlyph {
    int a = 0, b = 0, advance = 0, ascent = 0;
    int left = 0, top = 0, width = 0, rows = 0;
    std::vector<uint8_t> coverage;
    int At(int x, int y) const  // coverage at a position relative to the pen and the cell top
    {
        const int c = x - left, r = y - (ascent - top);
        return c >= 0 && r >= 0 && c < width && r < rows ? coverage[size_t(r * width + c)] : 0;
    }
};

inline FtGlyph LoadFt(int size, unsigned character)
{
    FtGlyph g;
    FT_Library library;
    FT_Face face;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_New_Face(library, FontPath().c_str(), 0, &face), 0);
    auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const double units = face->units_per_EM;
    const double em = size * units / (double(os2->usWinAscent) + double(os2->usWinDescent));
    FT_Set_Char_Size(face, 0, FT_F26Dot6(std::lround(em * 64)), 72, 72);
    g.ascent = int(std::lround(os2->usWinAscent * em / units));
    FT_Load_Glyph(face, FT_Get_Char_Index(face, character), FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    g.a = int(std::floor(box.xMin / 64.0));
    g.b = int(std::ceil(box.xMax / 64.0)) - g.a;
    g.advance = int((face->glyph->advance.x + 32) >> 6);
    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
    const FT_Bitmap& bm = face->glyph->bitmap;
    g.left = face->glyph->bitmap_left;
    g.top = face->glyph->bitmap_top;
    g.width = int(bm.width);
    g.rows = int(bm.rows);
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.width; ++c)
            g.coverage.push_back(bm.buffer[r * bm.pitch + c]);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return g;
}

} // namespace gfxtest
