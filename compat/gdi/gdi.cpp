/*
 * Draws and measures text for a GDI-style interface, using FreeType for glyphs and fontconfig for
 * finding faces. Device contexts, fonts and 32-bit bitmaps are heap objects whose addresses serve
 * as handles, and a set of live objects decides whether a handle is valid. A font is resolved to a
 * file, opened, scaled and measured when created; text calls then load its glyphs one by one, and
 * TextOutW blends them into the bitmap selected in the context. One non-recursive mutex guards the
 * shared state: the internal helpers that touch it expect it held, and entry points built on other
 * entry points call them without holding it.
 */
#include "compat/gdi/wingdi.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <strings.h>
#include <vector>

namespace {

// Reported as the device resolution and in the text metrics; glyph scaling does not use it, since
// font sizes are already in pixels.
constexpr int kDpi = 96;
constexpr int kDefaultCellHeight = 16;
// Upper limit of the em size in pixels, tested after a cell height has been converted to an em.
constexpr LONG kMaxFontPixels = 2048;
// Limit for each side; at 4 bytes a pixel the largest bitmap takes 1 GiB.
constexpr LONG kMaxBitmapSide = 16384;

enum class Kind { Font, Bitmap, Dc };

// Common base of what a handle can point to. The virtual destructor matters because DeleteObject
// deletes through this type, and the kind tag lets Get cast without RTTI.
struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Kind kind;
};

// Owns its FreeType face, whose size and transform are set once by Prepare. Glyph loading
// overwrites the face's single glyph slot, so a font must not be used by two threads at once.
struct Font : Object {
    Font() : Object(Kind::Font) {}
    ~Font() override
    {
        if (face)
            FT_Done_Face(face);
    }
    LOGFONTA logical{};
    FT_Face face = nullptr;
    bool synthBold = false;
    bool synthItalic = false;
    std::string family;
    TEXTMETRICW metrics{};
};

// One 32-bit value a pixel, rows without padding, blue in the lowest byte, then green and red.
struct Bitmap : Object {
    Bitmap() : Object(Kind::Bitmap) {}
    LONG width = 0;
    LONG height = 0;
    bool topDown = true;
    // CreateDIBSection hands out the address of this storage, so it must not be resized while the
    // bitmap lives.
    std::vector<uint32_t> pixels;
};

// The font and bitmap are borrowed, not owned: DeleteObject clears them here before freeing
// either. A null font means the shared default one, a null bitmap that text has nowhere to go.
struct Dc : Object {
    Dc() : Object(Kind::Dc) {}
    Font* font = nullptr;
    Bitmap* bitmap = nullptr;
    COLORREF text = 0;
    int bkMode = OPAQUE;
    UINT align = TA_LEFT | TA_TOP;
    int mapMode = MM_TEXT;
};

// One face of a font file registered by AddFontResourceExA. The path is kept with forward slashes,
// and the index picks the face within a collection.
struct PrivateFace {
    std::string path;
    long index;
    std::string family;
    bool bold;
    bool italic;
};

struct State {
    std::mutex lock;
    FT_Library library = nullptr;
    bool fontconfigReady = false;
    // Live handles. Objects in here are owned by the set in effect and are freed by DeleteDC or
    // DeleteObject.
    std::set<Object*> objects;
    std::vector<PrivateFace> privateFaces;
    // Opened on first need by FontOf and kept out of the handle set, so DeleteObject refuses it.
    std::unique_ptr<Font> defaultFont;
};

// The state is never destroyed, so calls made during static destruction still find a usable lock
// and set.
State& S()
{
    static State* s = new State;
    return *s;
}

// Starts both libraries on first need; one that failed is tried again at the next call. Only
// FreeType decides the result, because registered private faces can be resolved without
// fontconfig. Call with the lock held.
bool EnsureLibrary()
{
    State& s = S();
    if (!s.library && FT_Init_FreeType(&s.library) != 0)
        s.library = nullptr;
    if (!s.fontconfigReady) {
        s.fontconfigReady = FcInit() == FcTrue;
        // Hands fontconfig's caches back at exit (leak checkers count them otherwise).
        if (s.fontconfigReady)
            std::atexit([] { FcFini(); });
    }
    return s.library != nullptr;
}

// Turns a handle into an object, or null. Membership is tested before the kind is read, so an
// unknown or already deleted pointer is not dereferenced. The cast relies on Object being the sole
// base of each handle type.
template <typename T>
T* Get(HANDLE h, Kind kind)
{
    auto* o = static_cast<Object*>(h);
    if (!o || !S().objects.count(o) || o->kind != kind)
        return nullptr;
    return static_cast<T*>(o);
}

// Hands ownership to the handle set and returns the address that becomes the handle. Call with the
// lock held.
template <typename T>
T* Keep(std::unique_ptr<T> object)
{
    T* raw = object.release();
    S().objects.insert(raw);
    return raw;
}

// RemoveFontResourceExA compares paths as text, so it and AddFontResourceExA both pass them
// through here and either slash style matches.
std::string Slashes(std::string s)
{
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Finds the file, face index and real family name for a request. Private faces win over system
// fonts; otherwise fontconfig gives its nearest match, which may belong to another family. Call
// with the lock held.
bool Resolve(const char* face, bool bold, bool italic, std::string* path, long* index, std::string* family)
{
    State& s = S();
    const std::string wanted = face ? face : "";
    // Private faces by family, the closest style first.
    const PrivateFace* best = nullptr;
    // Below the lowest score, so a private face of the right family is taken even when neither
    // weight nor slant fits.
    int bestScore = -1;
    for (const PrivateFace& f : s.privateFaces) {
        if (strcasecmp(f.family.c_str(), wanted.c_str()) != 0)
            continue;
        // Weight counts more than slant: for bold italic, a bold upright face scores 2 and a
        // regular italic one 1, so the bold one wins. On a tie the face registered first stays.
        int score = (f.bold == bold) * 2 + (f.italic == italic);
        if (score > bestScore) {
            best = &f;
            bestScore = score;
        }
    }
    if (best) {
        *path = best->path;
        *index = best->index;
        *family = best->family;
        return true;
    }
    if (!s.fontconfigReady)
        return false;
    FcPattern* pattern = FcPatternCreate();
    if (!wanted.empty())
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(wanted.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // FcFontMatch expects both substitutions to have run on the pattern; they add configured
    // aliases and fill in unset values, including the family when no name was given.
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    // These strings belong to the match, so they are copied out before it is destroyed.
    FcChar8* file = nullptr;
    FcChar8* fam = nullptr;
    int idx = 0;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    if (ok) {
        *path = reinterpret_cast<const char*>(file);
        FcPatternGetInteger(match, FC_INDEX, 0, &idx);
        *index = idx;
        if (FcPatternGetString(match, FC_FAMILY, 0, &fam) == FcResultMatch)
            *family = reinterpret_cast<const char*>(fam);
    }
    FcPatternDestroy(match);
    return ok;
}

// Sets the face size for a GDI height and fills the GDI text metrics.
bool Prepare(Font& f)
{
    FT_Face face = f.face;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const TT_HoriHeader* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    const double units = face->units_per_EM ? face->units_per_EM : 2048;
    // Windows builds the cell from the OS/2 win values; the face's general ones stand in if they
    // are absent. FreeType's descender is negative below the baseline, hence the sign change.
    double winAscent = os2 && os2->usWinAscent ? os2->usWinAscent : face->ascender;
    double winDescent = os2 && os2->usWinAscent ? os2->usWinDescent : -face->descender;
    if (winAscent + winDescent <= 0)
        return false;

    // A negative height is the em size, a positive one the whole cell, and zero takes the default
    // cell. With 2000 units an em, ascent 1900 and descent 500, a height of 24 gives an em of 24 *
    // 2000 / 2400 = 20 pixels, while -24 gives 24.
    LONG h = f.logical.lfHeight;
    double em;
    if (h < 0)
        em = -static_cast<double>(h);
    else
        em = (h == 0 ? kDefaultCellHeight : h) * units / (winAscent + winDescent);
    if (em < 1 || em > kMaxFontPixels)
        return false;
    // The size is in 1/64 points, and at 72 dpi a point is a pixel: an em of 20 is passed as 1280.
    if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0)
        return false;
    // The transform stays on the face and applies to each later glyph load. The shear moves a
    // point right by about 0.21 of its height above the baseline.
    if (f.synthItalic) {
        FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};  // about 12 degrees
        FT_Set_Transform(face, &shear, nullptr);
    } else {
        FT_Set_Transform(face, nullptr, nullptr);
    }

    // Pixels per design unit; an em of 20 over 2000 units gives 0.01.
    const double scale = em / units;
    TEXTMETRICW& tm = f.metrics;
    tm = TEXTMETRICW{};
    tm.tmAscent = static_cast<LONG>(std::lround(winAscent * scale));
    tm.tmDescent = static_cast<LONG>(std::lround(winDescent * scale));
    // Rounding both parts could miss the requested height: in a cell of 10, an ascent of 7.5 and a
    // descent of 2.5 would become 8 and 3. Taking the remainder makes the descent 2.
    if (h > 0)
        tm.tmDescent = h - tm.tmAscent;  // a cell height is kept exactly
    tm.tmHeight = tm.tmAscent + tm.tmDescent;
    tm.tmInternalLeading = tm.tmHeight - static_cast<LONG>(std::lround(em));
    if (hhea) {
        // The part of the line gap that the win cell does not already cover. With a gap of 200, a
        // win cell of 2400 and an hhea height of 2300, 100 units remain, one pixel at a scale of
        // 0.01; a negative result becomes zero.
        double gap = hhea->Line_Gap - ((winAscent + winDescent) - (hhea->Ascender - hhea->Descender));
        tm.tmExternalLeading = std::max<LONG>(0, static_cast<LONG>(std::lround(gap * scale)));
        tm.tmMaxCharWidth = static_cast<LONG>(std::lround(hhea->advance_Width_Max * scale));
    } else {
        tm.tmMaxCharWidth = static_cast<LONG>(std::lround((face->bbox.xMax - face->bbox.xMin) * scale));
    }
    tm.tmAveCharWidth = os2 ? static_cast<LONG>(std::lround(os2->xAvgCharWidth * scale)) : tm.tmMaxCharWidth / 2;
    const bool bold = f.logical.lfWeight >= 600;
    // Matches the extra pixel LoadGlyph adds to the advance of an emboldened glyph.
    if (f.synthBold) {
        ++tm.tmAveCharWidth;
        ++tm.tmMaxCharWidth;
    }
    tm.tmWeight = f.logical.lfWeight ? f.logical.lfWeight : (bold ? FW_BOLD : FW_NORMAL);
    tm.tmDigitizedAspectX = kDpi;
    tm.tmDigitizedAspectY = kDpi;
    // A face's OS/2 table may name a first character above one its character
    // map defines (the space, in some faces); the map is what can be drawn.
    FT_UInt firstGlyph = 0;
    const FT_ULong mapFirst = FT_Get_First_Char(face, &firstGlyph);
    tm.tmFirstChar = os2 ? static_cast<WCHAR>(os2->usFirstCharIndex) : 0x20;
    // A glyph index of zero means the character map is empty, and then the value already set
    // stands.
    if (firstGlyph != 0 && mapFirst < static_cast<FT_ULong>(tm.tmFirstChar))
        tm.tmFirstChar = static_cast<WCHAR>(mapFirst);
    tm.tmLastChar = os2 ? static_cast<WCHAR>(os2->usLastCharIndex) : 0xFFFF;
    tm.tmDefaultChar = 0x1F;
    tm.tmBreakChar = 0x20;
    tm.tmItalic = f.logical.lfItalic ? 1 : 0;
    tm.tmUnderlined = f.logical.lfUnderline ? 1 : 0;
    tm.tmStruckOut = f.logical.lfStrikeOut ? 1 : 0;
    // Variable pitch, outline, TrueType.
    tm.tmPitchAndFamily = static_cast<BYTE>(0x01 | 0x02 | 0x04 | (f.logical.lfPitchAndFamily & 0xF0));
    tm.tmCharSet = f.logical.lfCharSet == DEFAULT_CHARSET ? 0 : f.logical.lfCharSet;
    return true;
}

// Builds a ready font, or null if no step finds, opens or scales a face. The result is not yet a
// handle: CreateFontIndirectA registers it, FontOf keeps it as the default. Call with the lock
// held.
std::unique_ptr<Font> Open(const LOGFONTA& lf)
{
    if (!EnsureLibrary())
        return nullptr;
    // The name field may fill all its bytes without a terminator, so the copy has one byte more.
    char face[LF_FACESIZE + 1];
    std::memcpy(face, lf.lfFaceName, LF_FACESIZE);
    face[LF_FACESIZE] = '\0';
    const bool bold = lf.lfWeight >= 600;
    const bool italic = lf.lfItalic != 0;
    std::string path, family;
    long index = 0;
    if (!Resolve(face, bold, italic, &path, &index, &family))
        return nullptr;
    auto f = std::make_unique<Font>();
    f->logical = lf;
    f->family = family;
    if (FT_New_Face(S().library, path.c_str(), index, &f->face) != 0) {
        f->face = nullptr;
        return nullptr;
    }
    // A style is imitated only if it was asked for and the face found lacks it. Both flags must be
    // set before Prepare, which reads them for the transform and the widths.
    f->synthBold = bold && !(f->face->style_flags & FT_STYLE_FLAG_BOLD);
    f->synthItalic = italic && !(f->face->style_flags & FT_STYLE_FLAG_ITALIC);
    if (!Prepare(*f))
        return nullptr;
    return f;
}

// The selected font, or the shared default. Null if the default cannot be opened, in which case
// the next call tries again.
Font* FontOf(Dc& dc)
{
    if (dc.font)
        return dc.font;
    State& s = S();
    if (!s.defaultFont) {
        LOGFONTA lf{};
        lf.lfHeight = kDefaultCellHeight;
        lf.lfWeight = FW_NORMAL;
        std::strcpy(lf.lfFaceName, "Arial");
        s.defaultFont = Open(lf);
    }
    return s.defaultFont.get();
}

// Horizontal extent in whole pixels: offset from the pen to the ink, ink width, and the pen's step
// to the next character.
struct GlyphBox {
    int a;
    int b;
    int advance;
};

// Loads a character's hinted glyph; the box comes from its outline.
bool LoadGlyph(Font& f, UINT c, GlyphBox* box)
{
    // A character the face does not map gets index 0, its missing-glyph shape, rather than a
    // failure.
    FT_UInt index = FT_Get_Char_Index(f.face, c);
    if (FT_Load_Glyph(f.face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0)
        return false;
    FT_GlyphSlot slot = f.face->glyph;
    // Outline units are 1/64 pixel, so this thickens by one pixel. The changed outline stays in
    // the slot, where TextOutW renders it.
    if (f.synthBold && slot->format == FT_GLYPH_FORMAT_OUTLINE)
        FT_Outline_Embolden(&slot->outline, 64);
    // Rounds 1/64 pixels to the nearest whole one: 650 gives 10, 672 gives 11.
    int advance = static_cast<int>((slot->advance.x + 32) >> 6) + (f.synthBold ? 1 : 0);
    // A glyph without ink, such as a space, still moves the pen.
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_points == 0) {
        *box = {0, 0, advance};
        return true;
    }
    FT_BBox cbox;
    FT_Outline_Get_CBox(&slot->outline, &cbox);
    // Rounded outwards so the box holds each pixel touched: edges at 70 and 600 become 1 and 10, a
    // width of 9.
    int left = static_cast<int>(std::floor(cbox.xMin / 64.0));
    int right = static_cast<int>(std::ceil(cbox.xMax / 64.0));
    *box = {left, right - left, advance};
    return true;
}

// Mixes the colour into one pixel by glyph coverage, clipping to the bitmap and leaving the top
// byte as it was.
void Blend(Bitmap& bmp, int x, int y, COLORREF color, uint8_t coverage)
{
    if (x < 0 || y < 0 || x >= bmp.width || y >= bmp.height || coverage == 0)
        return;
    // Bottom-up bitmaps store the last row first: with a height of 10, y 0 is row 9.
    int row = bmp.topDown ? y : static_cast<int>(bmp.height - 1 - y);
    uint32_t& px = bmp.pixels[static_cast<size_t>(row) * bmp.width + x];
    // COLORREF keeps red lowest while the pixel keeps blue lowest, so the targets are listed in
    // the pixel's byte order.
    const unsigned targets[3] = {GetBValue(color), GetGValue(color), GetRValue(color)};
    uint32_t out = px & 0xFF000000u;
    for (int ch = 0; ch < 3; ++ch) {
        unsigned dst = (px >> (8 * ch)) & 0xFF;
        // Adding 127 rounds to nearest. Full coverage gives the target exactly; a target of 200
        // over 0 at coverage 128 gives 100.
        unsigned v = (dst * (255 - coverage) + targets[ch] * coverage + 127) / 255;
        out |= v << (8 * ch);
    }
    px = out;
}

}  // namespace

// Computes a * b / c with a 64-bit product, rounding halves away from zero. Returns -1 for a zero
// divisor or a result that does not fit an int.
int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    int64_t p = static_cast<int64_t>(a) * b;
    const bool negative = (p < 0) != (c < 0);
    uint64_t up = static_cast<uint64_t>(p < 0 ? -p : p);
    uint64_t uc = static_cast<uint64_t>(c < 0 ? -static_cast<int64_t>(c) : c);
    // Works on magnitudes so both signs round alike: -7 * 1 / 2 becomes (7 + 1) / 2 = 4, then -4.
    uint64_t q = (up + uc / 2) / uc;
    // The negative side reaches one further, so the smallest int is still a valid result.
    if (q > (negative ? uint64_t{0x80000000} : uint64_t{0x7FFFFFFF}))
        return -1;
    return negative ? static_cast<int>(-static_cast<int64_t>(q)) : static_cast<int>(q);
}

// Makes a new context at each call, with no bitmap selected; it can measure text at once, and
// lives until ReleaseDC or DeleteDC.
HDC GetDC(HWND)
{
    std::lock_guard<std::mutex> lock(S().lock);
    return reinterpret_cast<HDC>(Keep(std::make_unique<Dc>()));
}

int ReleaseDC(HWND, HDC dc)
{
    return DeleteDC(dc);
}

HDC CreateCompatibleDC(HDC)
{
    return GetDC(nullptr);
}

// Frees only the context; a font or bitmap selected in it remains a valid handle.
BOOL DeleteDC(HDC dc)
{
    std::lock_guard<std::mutex> lock(S().lock);
    Dc* d = Get<Dc>(dc, Kind::Dc);
    if (!d)
        return FALSE;
    S().objects.erase(d);
    delete d;
    return TRUE;
}

int GetDeviceCaps(HDC, int index)
{
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY: return kDpi;
    case BITSPIXEL: return 32;
    case HORZRES:
    case VERTRES: {
        // The screen size is that of the primary monitor, asked for at each call.
        MONITORINFO info{sizeof(MONITORINFO)};
        if (!GetMonitorInfoA(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &info))
            return 0;
        return index == HORZRES ? info.rcMonitor.right - info.rcMonitor.left
                                : info.rcMonitor.bottom - info.rcMonitor.top;
    }
    default: return 0;
    }
}

int SetMapMode(HDC dc, int mode)
{
    std::lock_guard<std::mutex> lock(S().lock);
    Dc* d = Get<Dc>(dc, Kind::Dc);
    if (!d || mode != MM_TEXT)
        return 0;
    int old = d->mapMode;
    d->mapMode = mode;
    return old;
}

HFONT CreateFontIndirectA(const LOGFONTA* lf)
{
    if (!lf)
        return nullptr;
    std::lock_guard<std::mutex> lock(S().lock);
    std::unique_ptr<Font> f = Open(*lf);
    return f ? reinterpret_cast<HFONT>(Keep(std::move(f))) : nullptr;
}

HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                  DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                  DWORD quality, DWORD pitchAndFamily, LPCSTR face)
{
    LOGFONTA lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    lf.lfItalic = static_cast<BYTE>(italic != 0);
    lf.lfUnderline = static_cast<BYTE>(underline != 0);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut != 0);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (face) {
        // The face name holds at most 31 bytes and its terminator.
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
    }
    // This call takes the lock itself, so it must not be held here.
    return CreateFontIndirectA(&lf);
}

// The object's kind decides which slot is replaced. An unknown handle or a context yields null and
// changes nothing.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object)
{
    std::lock_guard<std::mutex> lock(S().lock);
    Dc* d = Get<Dc>(dc, Kind::Dc);
    if (!d)
        return nullptr;
    if (Font* f = Get<Font>(object, Kind::Font)) {
        Font* old = d->font;
        d->font = f;
        return old ? static_cast<HGDIOBJ>(old) : static_cast<HGDIOBJ>(S().defaultFont.get());
    }
    if (Bitmap* b = Get<Bitmap>(object, Kind::Bitmap)) {
        Bitmap* old = d->bitmap;
        d->bitmap = b;
        return old;
    }
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ object)
{
    std::lock_guard<std::mutex> lock(S().lock);
    auto* o = static_cast<Object*>(object);
    // Contexts are refused here and go through DeleteDC.
    if (!o || !S().objects.count(o) || o->kind == Kind::Dc)
        return FALSE;
    // A DC holding the object lets go of it, so nothing dangles.
    for (Object* other : S().objects) {
        // A context that loses its font falls back to the default at the next text call; one that
        // loses its bitmap draws nothing.
        if (other->kind != Kind::Dc)
            continue;
        auto* d = static_cast<Dc*>(other);
        if (d->font == o)
            d->font = nullptr;
        if (d->bitmap == o)
            d->bitmap = nullptr;
    }
    S().objects.erase(o);
    // For a bitmap this also ends the life of the pixel pointer given out by CreateDIBSection.
    delete o;
    return TRUE;
}

BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* metrics)
{
    std::lock_guard<std::mutex> lock(S().lock);
    Dc* d = Get<Dc>(dc, Kind::Dc);
    Font* f = d ? FontOf(*d) : nullptr;
    if (!f || !metrics)
        return FALSE;
    *metrics = f->metrics;
    return TRUE;
}

BOOL GetTextMetricsA(HDC dc, TEXTMETRICA* metrics)
{
    TEXTMETRICW w;
    if (!metrics || !GetTextMetricsW(dc, &w))
        return FALSE;
    metrics->tmHeight = w.tmHeight;
    metrics->tmAscent = w.tmAscent;
    metrics->tmDescent = w.tmDescent;
    metrics->tmInternalLeading = w.tmInternalLeading;
    metrics->tmExternalLeading = w.tmExternalLeading;
    metrics->tmAveCharWidth = w.tmAveCharWidth;
    metrics->tmMaxCharWidth = w.tmMaxCharWidth;
    metrics->tmWeight = w.tmWeight;
    metrics->tmOverhang = w.tmOverhang;
    metrics->tmDigitizedAspectX = w.tmDigitizedAspectX;
    metrics->tmDigitizedAspectY = w.tmDigitizedAspectY;
    // The narrow structure has one byte here, so larger codes are capped: 0xFFFF becomes 255.
    metrics->tmFirstChar = static_cast<BYTE>(std::min<unsigned>(w.tmFirstChar, 0xFF));
    metrics->tmLastChar = static_cast<BYTE>(std::min<unsigned>(w.tmLastChar, 0xFF));
    metrics->tmDefaultChar = static_cast<BYTE>(w.tmDefaultChar);
    metrics->tmBreakChar = static_cast<BYTE>(w.tmBreakChar);
    metrics->tmItalic = w.tmItalic;
    metrics->tmUnderlined = w.tmUnderlined;
    metrics->tmStruckOut = w.tmStruckOut;
    metrics->tmPitchAndFamily = w.tmPitchAndFamily;
    metrics->tmCharSet = w.tmCharSet;
    return TRUE;
}

// Fills one entry for each character of the inclusive range. If a glyph fails to load, the call
// fails with the earlier entries already written.
BOOL GetCharABCWidthsW(HDC dc, UINT first, UINT last, ABC* out)
{
    if (!out || last < first || last > 0xFFFF)
        return FALSE;
    std::lock_guard<std::mutex> lock(S().lock);
    Dc* d = Get<Dc>(dc, Kind::Dc);
    Font* f = d ? FontOf(*d) : nullptr;
    if (!f)
        return FALSE;
    for (UINT c = first; c <= last; ++c) {
        GlyphBox box;
        if (!LoadGlyph(*f, c, &box))
            return FALSE;
        // The third width is what remains of the advance: an offset of 1, ink of 9 and an advance
        // of 11 leave 1. It is negative where ink reaches past the advance.
        out[c - first] = {box.a, static_cast<UINT>(box.b), box.advance - box.a - box.b};
    }
    return TRUE;
}

BOOL GetCharWidth32W(HDC dc, UINT first, UINT last, INT* out)
{
    if (!out || last < first || last > 0xFFFF)
        return FALSE;
    std::vector<ABC> abc(last - first + 1);
    if (!GetCharABCWidthsW(dc, first, last, abc.data()))
        return FALSE;
    // The three widths add up to the glyph's advance again.
    for (size_t i = 0; i < abc.size(); ++i)
        out[i] = abc[i].abcA + static_cast<int>(abc[i].abcB) + abc[i].abcC;
    return TRUE;
}

// Adds up single advances, without kerning, as TextOutW moves its pen. An empty string has zero
// width but the full cell height.
BOOL GetTextExtentPoint32W(HDC dc, LPCWSTR text, int count, SIZE* size)
{
    if (!size || count < 0 || (count && !text))
        return FALSE;
    LONG width = 0;
    for (int i = 0; i < count; ++i) {
        INT w;
        if (!GetCharWidth32W(dc, static_cast<UINT>(text[i]) & 0xFFFF, static_cast<UINT>(text[i]) & 0xFFFF, &w))
            return FALSE;
        width += w;
    }
    TEXTMETRICW tm;
    if (!GetTextMetricsW(dc, &tm))
        return FALSE;
    *size = {width, tm.tmHeight};
    return TRUE;
}

// Reports the family actually found, which may differ from the one requested. Without a buffer the
// result counts the terminator, with one it does not: for "Arial", null gives 6, and a size of 4
// copies "Ari" and returns 3.
int GetTextFaceA(HDC dc, int size, LPSTR face)
{
    std::lock_guard<std::mutex> lock(S().lock);
    Dc* d = Get<Dc>(dc, Kind::Dc);
    Font* f = d ? FontOf(*d) : nullptr;
    if (!f)
        return 0;
    const std::string& name = f->family;
    if (!face)
        return static_cast<int>(name.size() + 1);
    if (size <= 0)
        return 0;
    int n = std::min(static_cast<int>(name.size()), size - 1);
    std::memcpy(face, name.data(), n);
    face[n] = '\0';
    return n;
}

// Accepts only uncompressed 32-bit bitmaps without a file section. A negative height asks for
// top-down rows and is stored as a positive height plus a flag.
HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD)
{
    if (!info || usage != DIB_RGB_COLORS || section)
        return nullptr;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    LONG height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 ||
        height <= 0 || h.biWidth > kMaxBitmapSide || height > kMaxBitmapSide)
        return nullptr;
    auto b = std::make_unique<Bitmap>();
    b->width = h.biWidth;
    b->height = height;
    b->topDown = h.biHeight < 0;
    b->pixels.assign(static_cast<size_t>(b->width) * height, 0);
    // Still valid after the move below, which passes on the pointer to the bitmap and leaves its
    // pixel storage in place.
    if (bits)
        *bits = b->pixels.data();
    std::lock_guard<std::mutex> lock(S().lock);
    return reinterpret_cast<HBITMAP>(Keep(std::move(b)));
}

COLORREF SetTextColor(HDC dc, COLORREF color)
{
    std::lock_guard<std::mutex> lock(S().lock);
    Dc* d = Get<Dc>(dc, Kind::Dc);
    if (!d)
        return CLR_INVALID;
    COLORREF old = d->text;
    d->text = color;
    return old;
}

int SetBkMode(HDC dc, int mode)
{
    std::lock_guard<std::mutex> lock(S().lock);
    Dc* d = Get<Dc>(dc, Kind::Dc);
    if (!d || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    int old = d->bkMode;
    d->bkMode = mode;
    return old;
}

UINT SetTextAlign(HDC dc, UINT align)
{
    std::lock_guard<std::mutex> lock(S().lock);
    Dc* d = Get<Dc>(dc, Kind::Dc);
    if (!d)
        return GDI_ERROR;
    UINT old = d->align;
    d->align = align;
    return old;
}

BOOL TextOutW(HDC dc, int x, int y, LPCWSTR text, int count)
{
    if (count < 0 || (count && !text))
        return FALSE;
    // Held for the whole string, since each glyph passes through the face's single slot between
    // loading and blending.
    std::lock_guard<std::mutex> lock(S().lock);
    Dc* d = Get<Dc>(dc, Kind::Dc);
    Font* f = d ? FontOf(*d) : nullptr;
    if (!f)
        return FALSE;
    if (!d->bitmap)
        return TRUE;  // nothing selected to draw on
    // TA_BASELINE shares a bit with TA_BOTTOM, so the whole mask is compared. Otherwise y is the
    // top of the cell and the ascent leads down to the baseline.
    const int baseline = (d->align & TA_BASELINE) == TA_BASELINE ? y : y + f->metrics.tmAscent;
    int pen = x;
    for (int i = 0; i < count; ++i) {
        GlyphBox box;
        if (!LoadGlyph(*f, static_cast<UINT>(text[i]) & 0xFFFF, &box))
            return FALSE;
        FT_GlyphSlot slot = f->face->glyph;
        // Blank glyphs are not rendered; one that fails to render is left out, but the pen still
        // moves on.
        if (box.b > 0 && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0) {
            // The slot's top offset counts upwards from the baseline while y grows downwards: with
            // the baseline at 20 and an offset of 12, the first row lands at y 8.
            const FT_Bitmap& g = slot->bitmap;
            for (unsigned r = 0; r < g.rows; ++r) {
                // The pitch is signed, so the row is widened to a signed type before multiplying.
                const unsigned char* line = g.buffer + static_cast<ptrdiff_t>(r) * g.pitch;
                for (unsigned c = 0; c < g.width; ++c)
                    Blend(*d->bitmap, pen + slot->bitmap_left + static_cast<int>(c),
                          baseline - slot->bitmap_top + static_cast<int>(r), d->text, line[c]);
            }
        }
        pen += box.advance;
    }
    return TRUE;
}

// Text is blended straight into the bitmap's memory, so there is nothing queued to write out.
BOOL GdiFlush()
{
    return TRUE;
}

// Registers each scalable, named face of the file for Resolve and returns how many were added;
// zero means none.
int AddFontResourceExA(LPCSTR file, DWORD flags, LPVOID)
{
    if (!file)
        return 0;
    std::lock_guard<std::mutex> lock(S().lock);
    if (!EnsureLibrary())
        return 0;
    const std::string path = Slashes(file);
    int added = 0;
    // Starts at 1 so the first face is opened; that face then tells the real number in the file.
    FT_Long faces = 1;
    for (FT_Long i = 0; i < faces; ++i) {
        FT_Face face;
        if (FT_New_Face(S().library, path.c_str(), i, &face) != 0)
            break;
        faces = face->num_faces;
        if (face->family_name && FT_IS_SCALABLE(face)) {
            S().privateFaces.push_back({path, i, face->family_name, (face->style_flags & FT_STYLE_FLAG_BOLD) != 0,
                                        (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0});
            ++added;
        }
        // The face was opened only to read its names and style; Open loads it again from the
        // stored path when a font is created.
        FT_Done_Face(face);
    }
    return added;
}

BOOL RemoveFontResourceExA(LPCSTR file, DWORD, LPVOID)
{
    if (!file)
        return FALSE;
    std::lock_guard<std::mutex> lock(S().lock);
    const std::string path = Slashes(file);
    auto& faces = S().privateFaces;
    // Drops all faces registered under the path in one call. Fonts already created have a face of
    // their own and keep working.
    auto end = std::remove_if(faces.begin(), faces.end(), [&](const PrivateFace& f) { return f.path == path; });
    if (end == faces.end())
        return FALSE;
    faces.erase(end, faces.end());
    return TRUE;
}

BOOL CreateScalableFontResourceA(DWORD, LPCSTR resourceFile, LPCSTR fontFile, LPCSTR)
{
    return resourceFile && fontFile ? TRUE : FALSE;
}

namespace mvcompat {

// Lets other code find the file and family a request resolves to, by the same rules as font
// creation. A null or zero-sized output is skipped, and a result too long for its buffer is cut
// and terminated.
bool ResolveFontFace(const char* face, bool bold, bool italic, char* path, int pathSize, char* family,
                     int familySize)
{
    std::lock_guard<std::mutex> lock(S().lock);
    // The result is not needed: Resolve opens no FreeType face and checks for itself whether
    // fontconfig is ready.
    EnsureLibrary();
    std::string p, fam;
    long index = 0;
    if (!Resolve(face, bold, italic, &p, &index, &fam))
        return false;
    if (path && pathSize > 0) {
        std::strncpy(path, p.c_str(), static_cast<size_t>(pathSize - 1));
        path[pathSize - 1] = '\0';
    }
    if (family && familySize > 0) {
        std::strncpy(family, fam.c_str(), static_cast<size_t>(familySize - 1));
        family[familySize - 1] = '\0';
    }
    return true;
}

}  // namespace mvcompat
