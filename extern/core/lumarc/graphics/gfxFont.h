#pragma once
// Text through GDI fonts rendered glyph by glyph, on demand, into 16-bit
// texture pages packed row by row. The factory installs font files and keeps
// one implementation per face, size and style; a gfxFont is a set of
// character ranges, each served by one implementation, so that one UI font
// can mix faces. Main thread only.
#include "compat/win32/wintypes.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxDeviceComponents.h"
#include "ostrel2/util/corRefHandle.h"

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

struct gfxFontStyle {
    enum : uint32_t { Bold = 1, Italic = 2, Shadow = 4, Outline = 8 };
};

// One rendered character: its cell in a page (fractions of the page size),
// its black-box width (+1 with a shadow, +2 with an outline), its advance
// and its ABC bearings.
struct gfxGlyphData {
    effTexture texture;
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;
    uint32_t width = 0;
    uint32_t advance = 0;
    int32_t a = 0;
    int32_t c = 0;
};

struct gfxGlyphPage {
    effTexture texture;
    std::vector<uint32_t> used;  // width used in each glyph row
};

class gfxFontImpl : public utlRefCount {
public:
    gfxFontImpl();
    ~gfxFontImpl() override;

    // 0, or -1 with a report.
    int Create(const char* face, int size, uint32_t style);
    // Renders the character on first use; the shared zero record (no
    // texture) for characters outside first..last.
    const gfxGlyphData& GetGlyphData(uint16_t character);
    // The sum of the advances of the characters in range, and the line spacing.
    std::pair<int, int> MeasureText(const char* text);
    void ResetPages();
    // Resets, then renders every character again in the order first requested.
    void Rebuild();
    // Lets go of the pages, glyphs and GDI objects; afterwards every
    // character gives the zero record. For holders that outlive the factory.
    void Unload();

    // 256 entries: [r * 16 + b] = round(r * 15 / b) clamped to 15, r where b is 0.
    static const uint8_t* CoverageTable();

    const std::string& GetDescription() const { return m_description; }
    uint32_t GetStyle() const { return m_style; }
    int GetCellHeight() const { return m_cellHeight; }
    int GetAscent() const { return m_ascent; }
    int GetDescent() const { return m_descent; }
    int GetLineSpacing() const { return m_lineSpacing; }
    int GetExternalLeading() const { return m_externalLeading; }
    int GetMaxCharWidth() const { return m_maxCharWidth; }
    uint16_t GetFirstChar() const { return m_firstChar; }
    uint16_t GetLastChar() const { return m_lastChar; }
    int GetPageWidth() const { return m_pageWidth; }
    int GetPageHeight() const { return m_pageHeight; }
    int GetRowsPerPage() const { return m_rowsPerPage; }
    const std::vector<gfxGlyphPage>& GetPages() const { return m_pages; }
    const std::vector<uint16_t>& GetRendered() const { return m_rendered; }

    // Page sizing: 256, doubled while below the device maximum and below
    // twice the largest glyph extent.
    static int PageSize(int extent, int deviceMaximum);

    gfxFontImpl(const gfxFontImpl&) = delete;
    gfxFontImpl& operator=(const gfxFontImpl&) = delete;

protected:
    void OnFirstReference() override {}
    void OnLastRelease() override;

private:
    void RenderGlyph(uint16_t character);
    bool AddPage();
    bool CreateBitmap(int width);
    void ReleaseGdi();

    std::vector<uint16_t> m_rendered;
    std::string m_description;
    uint32_t m_style = 0;
    int m_pageWidth = 0, m_pageHeight = 0, m_rowsPerPage = 0;
    std::unordered_map<uint16_t, gfxGlyphData> m_glyphs;
    int m_cellHeight = 0, m_ascent = 0, m_descent = 0, m_lineSpacing = 0, m_externalLeading = 0;
    int m_maxCharWidth = 0;
    uint16_t m_firstChar = 0, m_lastChar = 0;
    std::vector<gfxGlyphPage> m_pages;
    HBITMAP m_bitmap = nullptr;
    HFONT m_font = nullptr;
    HDC m_dc = nullptr;
    uint32_t* m_bits = nullptr;
    int m_bitmapWidth = 0, m_bitmapHeight = 0;
};

using gfxFontImplHandle = corRefHandle<gfxFontImpl>;

// Owned by the graphics device (a device component): rebuilds every
// implementation's pages after a reset and unloads everything at shutdown.
class gfxFontFactory : public gfxDeviceComponent {
public:
    gfxFontFactory();
    ~gfxFontFactory() override;

    static gfxFontFactory* GetInstance() { return s_instance; }

    // 0 on success or when already installed, -1 on failure.
    int LoadFontResource(const char* fontFile);
    // The shared implementation of that key, null when it cannot be made.
    // The caller adds its own reference.
    gfxFontImpl* GetFont(const char* face, int size, uint32_t style);
    void RebuildAll();
    void UnloadAll();

    int OnResetDevice() override
    {
        RebuildAll();
        return 0;
    }
    void Shutdown() override { UnloadAll(); }

    size_t GetFontCount() const { return m_fonts.size(); }
    const std::vector<std::pair<std::string, std::string>>& GetResources() const { return m_resources; }

private:
    struct Key {
        std::string face;
        int size;
        uint32_t style;
        bool operator<(const Key& o) const
        {
            return std::tie(face, size, style) < std::tie(o.face, o.size, o.style);
        }
    };
    std::map<Key, gfxFontImpl*> m_fonts;
    std::vector<std::pair<std::string, std::string>> m_resources;  // (resource name, font file)
    static gfxFontFactory* s_instance;
};

// A set of character ranges, each served by one implementation.
class gfxFont {
public:
    struct Range {
        gfxFontImplHandle font;
        uint16_t first = 0, last = 0;
    };

    // -1 when the font cannot be created.
    int AddFont(const char* face, int size, uint32_t style, uint16_t first, uint16_t last);
    // Stores a counted reference in the handle; -1 with a report on failure.
    static int CreateFontImpl(const char* face, int size, uint32_t style, gfxFontImplHandle& out);
    void AddRange(gfxFontImpl* font, uint16_t first, uint16_t last);
    // The range holding the character, or none.
    const Range* FindGlyphPage(uint16_t character) const;

    const std::vector<Range>& GetRanges() const { return m_ranges; }
    int GetLineHeight() const { return m_lineHeight; }

private:
    std::vector<Range> m_ranges;  // sorted by last character
    int m_lineHeight = 0;
};
