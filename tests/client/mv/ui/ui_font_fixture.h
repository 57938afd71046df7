#pragma once
// The UI with the engine's fonts: the bundled monospace font registered
// through the definition file's "LoadedFontFile", and what FreeType itself
// says of a face's glyphs and line spacing, for expected values.
#include "client/mv/ui/base/uifontmanager.h"
#include "client/mv/ui/base/uimanager.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/graphics/gfxFont.h"
#include "shared/mv/util/xmlload.h"
#include "ui_fixture.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <tinyxml.h>
#include <unistd.h>

#include <cmath>
#include <string>

namespace uitest {

inline constexpr char kFace[] = "DejaVu Sans Mono";

inline std::string FontFile()
{
    const char* data = std::getenv("MV_TEST_DATA");
    return std::string(data ? data : "tests/data") + "/fonts/DejaVuSansMono.ttf";
}

inline std::string WorkingFolder()
{
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) + "/" : "./";
}

// The file fontconfig gives for a family.
inline std::string MatchedFile(const char* family)
{
    FcInit();
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(family));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    std::string path;
    FcChar8* file = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch)
        path = reinterpret_cast<const char*>(file);
    if (match)
        FcPatternDestroy(match);
    return path;
}

// A hinted glyph at an em of `em` pixels: its advance and its bearings
// from the outline's box (A left of the box, C right of it).
struct FtMetrics {
    int a = 0, b = 0, c = 0, advance = 0;
};

inline FtMetrics LoadFtEm(const std::string& file, int em, unsigned character)
{
    FtMetrics m;
    FT_Library library;
    FT_Face face;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_New_Face(library, file.c_str(), 0, &face), 0);
    FT_Set_Char_Size(face, 0, FT_F26Dot6(em * 64), 72, 72);
    FT_Load_Glyph(face, FT_Get_Char_Index(face, character), FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP);
    FT_BBox box;
    FT_Outline_Get_CBox(&face->glyph->outline, &box);
    m.a = int(std::floor(box.xMin / 64.0));
    m.b = int(std::ceil(box.xMax / 64.0)) - m.a;
    m.advance = int((face->glyph->advance.x + 32) >> 6);
    m.c = m.advance - m.a - m.b;
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return m;
}

// Ascent and descent from the face's Windows metrics at an em of `em`
// pixels, plus the leading its horizontal header adds beyond them.
inline int FtLineSpacing(const std::string& file, int em)
{
    FT_Library library;
    FT_Face face;
    EXPECT_EQ(FT_Init_FreeType(&library), 0);
    EXPECT_EQ(FT_New_Face(library, file.c_str(), 0, &face), 0);
    auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    const double scale = double(em) / face->units_per_EM;
    const double winAscent = os2->usWinAscent, winDescent = os2->usWinDescent;
    const int height = int(std::lround(winAscent * scale)) + int(std::lround(winDescent * scale));
    const double gap = hhea->Line_Gap - ((winAscent + winDescent) - (hhea->Ascender - hhea->Descender));
    const int leading = std::max(0, int(std::lround(gap * scale)));
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return height + leading;
}

// One font entry element.
inline std::string Entry(const std::string& face, int points, const std::string& styles, int begin, int end)
{
    return "<e><Font><faceName>" + face + "</faceName><pointSize>" + std::to_string(points) +
           "</pointSize><styles>" + styles + "</styles></Font><RangeBegin>" + std::to_string(begin) +
           "</RangeBegin><RangeEnd>" + std::to_string(end) + "</RangeEnd></e>";
}

// The engine's fonts with the bundled font registered through the Fonts
// section, under a UI manager at 1280 x 960.
class UIFontTest : public UIManagerTest {
protected:
    void SetUp() override
    {
        ui.reset();
        factory = std::make_unique<gfxFontFactory>();
        fontFolder = FontFile();
        fontFolder.resize(fontFolder.size() - std::string("DejaVuSansMono.ttf").size());
        assSearchPaths::Instance().AddPath(fontFolder.c_str(), ".ttf");
        UIManagerTest::SetUp();
        LoadFonts("<LoadedFontFile>DejaVuSansMono.ttf</LoadedFontFile>");
        reports.messages.clear();
        reports.levels.clear();
    }
    void TearDown() override
    {
        ui.reset();
        factory.reset();
    }
    // A "Fonts" section's children through the UI manager's loader.
    void LoadFonts(const std::string& children)
    {
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(doc, "<Fonts>" + children + "</Fonts>"));
        ASSERT_EQ(ui->LoadFonts(doc.RootElement()), 0);
    }
    void Define(const std::string& definition) { LoadFonts(definition); }

    std::unique_ptr<gfxFontFactory> factory;
    std::string fontFolder;
    RecordingEffects effects;
};

}  // namespace uitest
