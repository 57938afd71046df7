// One GDI font rendered glyph by glyph into texture pages.
#include "compat/gdi/wingdi.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxFont.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

const char kSource[] = "graphics/gfxFontImpl";
constexpr int kFirstPageSize = 256;
// Without a device the pages may grow to this.
constexpr int kNoDeviceMaximum = 4096;

// Lookup indexed by red * 16 + blue, both cut to four bits. It divides red by the coverage held in
// blue, so an edge pixel gets its full grey back instead of one darkened by blending. Red 4 with
// blue 8 gives 4 * 15 / 8 = 7.5, rounded to 8. Blue 0 would divide by zero, so red is kept as it
// is, and a red above blue is clamped to 15.
struct CoverageTableData {
    uint8_t entries[256];
    CoverageTableData()
    {
        for (int r = 0; r < 16; ++r)
            for (int b = 0; b < 16; ++b)
                entries[r * 16 + b] =
                    uint8_t(b == 0 ? r : std::clamp(int(std::lround(double(r) * 15.0 / double(b))), 0, 15));
    }
};

// Stands in wherever no glyph can be given. It is a static because GetGlyphData returns a
// reference, which must outlive the call.
const gfxGlyphData& ZeroGlyph()
{
    static const gfxGlyphData zero;
    return zero;
}

// Each dimension falls back on its own: a device that reports zero for one of them leaves that one
// at the default.
void DeviceMaximum(int* width, int* height)
{
    *width = *height = kNoDeviceMaximum;
    if (gfxDevice* device = gfxDevice::Get()) {
        const D3DCAPS9& caps = device->GetCaps();
        if (caps.MaxTextureWidth)
            *width = int(caps.MaxTextureWidth);
        if (caps.MaxTextureHeight)
            *height = int(caps.MaxTextureHeight);
    }
}

}  // namespace

const uint8_t* gfxFontImpl::CoverageTable()
{
    static const CoverageTableData table;
    return table.entries;
}

// Doubles from 256 until two extents fit or the device maximum is reached. An extent of 100 needs
// 200 and stays at 256; an extent of 200 needs 400 and gives 512.
int gfxFontImpl::PageSize(int extent, int deviceMaximum)
{
    int size = kFirstPageSize;
    if (2 * extent > size)
        while (size < deviceMaximum && size < 2 * extent)
            size *= 2;
    return size;
}

gfxFontImpl::gfxFontImpl() : m_glyphs(100) {}

gfxFontImpl::~gfxFontImpl()
{
    ReleaseGdi();
}

void gfxFontImpl::OnLastRelease() { delete this; }

// The character range and metrics stay set, so a later GetGlyphData still passes its range test
// and then stops at the null m_dc.
void gfxFontImpl::Unload()
{
    m_glyphs.clear();
    m_pages.clear();
    m_rendered.clear();
    ReleaseGdi();
}

void gfxFontImpl::ReleaseGdi()
{
    // The context goes first, because GDI does not delete a font or bitmap while it is selected
    // into one. m_bits points into the bitmap's own memory and dies with it. Clearing the handles
    // lets this run again from Create, Unload and the destructor.
    if (m_dc)
        DeleteDC(m_dc);
    if (m_font)
        DeleteObject(m_font);
    if (m_bitmap)
        DeleteObject(m_bitmap);
    m_dc = nullptr;
    m_font = nullptr;
    m_bitmap = nullptr;
    m_bits = nullptr;
}

int gfxFontImpl::Create(const char* face, int size, uint32_t style)
{
    // Builds the table now, so that the first rendered glyph does not have to.
    CoverageTable();
    m_style = style;
    std::string styles;
    const char* names[] = {"Bold", "Italic", "Shadow", "Outline"};
    // Bit n of the style picks names[n], so a style of 5 reads "Bold|Shadow".
    for (int bit = 0; bit < 4; ++bit)
        if (style & (1u << bit))
            styles += (styles.empty() ? "" : "|") + std::string(names[bit]);
    if (styles.empty())
        styles = "Normal";
    m_description = std::string(face ? face : "") + " " + std::to_string(size) + " (" + styles + ")";

    LOGFONTA lf{};
    // A positive height asks GDI for the cell height, not the character height.
    lf.lfHeight = size;
    lf.lfWeight = (style & gfxFontStyle::Bold) ? FW_BOLD : FW_NORMAL;
    lf.lfItalic = (style & gfxFontStyle::Italic) ? 1 : 0;
    lf.lfCharSet = DEFAULT_CHARSET;
    lf.lfOutPrecision = OUT_OUTLINE_PRECIS;
    lf.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    lf.lfQuality = ANTIALIASED_QUALITY;
    lf.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
    // The structure was zeroed and the last byte is left alone, so a long face name is cut but
    // still terminated.
    if (face)
        std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);

    ReleaseGdi();
    m_font = CreateFontIndirectA(&lf);
    if (!m_font) {
        COR_REPORT(kSource, corLevelError, "Failed CreateFont.");
        return -1;
    }
    m_dc = CreateCompatibleDC(nullptr);
    SetMapMode(m_dc, MM_TEXT);
    SelectObject(m_dc, m_font);
    TEXTMETRICW tm{};
    if (!GetTextMetricsW(m_dc, &tm)) {
        COR_REPORT(kSource, corLevelError, "Failed GetTextMetrics");
        return -1;
    }
    SelectObject(m_dc, nullptr);
    DeleteObject(m_font);
    m_font = CreateFontIndirectA(&lf);
    if (!m_font) {
        COR_REPORT(kSource, corLevelError, "Failed CreateFont.");
        return -1;
    }
    SelectObject(m_dc, m_font);

    // Extra pixels for the effects: the shadow falls one pixel right and down, the outline adds
    // one on each side. A 20 pixel font with both has cells of 23. RenderGlyph must use the same
    // sums.
    const int grow = ((style & gfxFontStyle::Shadow) ? 1 : 0) + ((style & gfxFontStyle::Outline) ? 2 : 0);
    m_cellHeight = int(tm.tmHeight) + grow;
    m_ascent = int(tm.tmAscent);
    m_descent = int(tm.tmDescent);
    m_lineSpacing = int(tm.tmHeight + tm.tmExternalLeading);
    m_externalLeading = int(tm.tmExternalLeading);
    m_maxCharWidth = int(tm.tmMaxCharWidth) + grow;
    m_firstChar = tm.tmFirstChar;
    m_lastChar = tm.tmLastChar;

    int maxWidth, maxHeight;
    DeviceMaximum(&maxWidth, &maxHeight);
    m_pageWidth = PageSize(m_maxCharWidth, maxWidth);
    m_pageHeight = PageSize(m_cellHeight, maxHeight);
    // Rounded down: a 256 pixel page holds 11 rows of 23 and leaves 3 pixels unused. Zero rows
    // means that the cell is taller than the page, which RenderGlyph reports.
    m_rowsPerPage = m_cellHeight > 0 ? m_pageHeight / m_cellHeight : 0;

    // Must follow the metrics, since CreateBitmap takes its height from m_cellHeight.
    if (!CreateBitmap(std::max(m_maxCharWidth, 1))) {
        COR_REPORT(kSource, corLevelError, "Failed CreateDIBSection.");
        return -1;
    }
    SetTextColor(m_dc, RGB(255, 255, 255));
    // Without a transparent background the body pass would paint over the shadow and outline drawn
    // before it.
    SetBkMode(m_dc, TRANSPARENT);
    SetTextAlign(m_dc, TA_LEFT);
    return 0;
}

// Makes the new bitmap before giving up the old one, so on failure the previous bitmap, its bits
// and its size stay in use.
bool gfxFontImpl::CreateBitmap(int width)
{
    BITMAPINFO bmi{};
    bmi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bmi.bmiHeader.biWidth = width;
    // A negative height makes the rows run top down, which is how RenderGlyph walks m_bits.
    bmi.bmiHeader.biHeight = -std::max(m_cellHeight, 1);
    bmi.bmiHeader.biPlanes = 1;
    bmi.bmiHeader.biBitCount = 32;
    bmi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(m_dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        if (bitmap)
            DeleteObject(bitmap);
        return false;
    }
    // Selecting the new bitmap releases the old one from the context, which has to happen before
    // the old one can be deleted.
    SelectObject(m_dc, bitmap);
    if (m_bitmap)
        DeleteObject(m_bitmap);
    m_bitmap = bitmap;
    m_bits = static_cast<uint32_t*>(bits);
    m_bitmapWidth = width;
    m_bitmapHeight = std::max(m_cellHeight, 1);
    return true;
}

// Renders on the first request and answers from m_glyphs afterwards. The reference may point into
// that map, so do not keep it across ResetPages, Rebuild or Unload.
const gfxGlyphData& gfxFontImpl::GetGlyphData(uint16_t character)
{
    if (character < m_firstChar || character > m_lastChar) {
        COR_REPORT(kSource, corLevelError, "Out of range character (%d) passed to GetGlyphData. Returning dummy data.",
                   int(character));
        return ZeroGlyph();
    }
    auto it = m_glyphs.find(character);
    if (it != m_glyphs.end())
        return it->second;
    // Unloaded: nothing to render with.
    if (!m_dc)
        return ZeroGlyph();
    // Remembers the character so that Rebuild can render it again after the map has been cleared.
    m_rendered.push_back(character);
    RenderGlyph(character);
    it = m_glyphs.find(character);
    return it != m_glyphs.end() ? it->second : ZeroGlyph();
}

std::pair<int, int> gfxFontImpl::MeasureText(const char* text)
{
    int width = 0;
    for (const char* p = text; p && *p; ++p) {
        // The unsigned cast keeps bytes from 0x80 up from turning negative. Each byte counts as
        // one character, and one outside the font's range is skipped here without the error
        // GetGlyphData would report.
        const uint16_t c = uint8_t(*p);
        if (c >= m_firstChar && c <= m_lastChar)
            width += int(GetGlyphData(c).advance);
    }
    return {width, m_lineSpacing};
}

void gfxFontImpl::ResetPages()
{
    // The textures are kept and just their rows are marked empty; old pixels stay until new glyphs
    // are copied over them.
    m_glyphs.clear();
    for (gfxGlyphPage& page : m_pages)
        std::fill(page.used.begin(), page.used.end(), 0u);
}

void gfxFontImpl::Rebuild()
{
    ResetPages();
    for (uint16_t c : m_rendered)
        RenderGlyph(c);
}

bool gfxFontImpl::AddPage()
{
    COR_REPORT(kSource, corLevelInfo, "Adding glyph page(%dx%d) %i for %s", m_pageWidth, m_pageHeight,
               int(m_pages.size()), m_description.c_str());
    gfxGlyphPage page;
    // The 16-bit format matches the pixels RenderGlyph packs. A failed creation is reported but
    // the page is still added, and RenderGlyph tests the texture before it writes.
    if (page.texture.Create(m_pageWidth, m_pageHeight, D3DFMT_A4R4G4B4, 0, effTextureFlags::Texture2D,
                            D3DPOOL_MANAGED) < 0)
        COR_REPORT(kSource, corLevelError, "%s", m_description.c_str());
    page.used.assign(size_t(std::max(m_rowsPerPage, 0)), 0u);
    m_pages.push_back(std::move(page));
    return true;
}

void gfxFontImpl::RenderGlyph(uint16_t character)
{
    if (!m_dc || !m_bits)
        return;
    ABC abc{};
    // Fonts without ABC widths, such as bitmap fonts, fall back to the plain width with no side
    // bearings.
    if (!GetCharABCWidthsW(m_dc, character, character, &abc)) {
        INT width = 0;
        abc.abcA = abc.abcC = 0;
        abc.abcB = GetCharWidth32W(m_dc, character, character, &width) ? UINT(std::max(width, 0)) : 0u;
    }
    gfxGlyphData glyph;
    glyph.width = abc.abcB;
    // The sum can be negative and is stored unsigned; MeasureText casts it back to int. Bearings
    // of -1 and 1 around a box of 9 advance by 9.
    glyph.advance = uint32_t(abc.abcA + int(abc.abcB) + abc.abcC);
    glyph.a = abc.abcA;
    glyph.c = abc.abcC;

    // A black box wider than the font's largest advance still fits whole.
    const int grow = ((m_style & gfxFontStyle::Shadow) ? 1 : 0) + ((m_style & gfxFontStyle::Outline) ? 2 : 0);
    if (int64_t(abc.abcB) + grow > m_bitmapWidth && int64_t(abc.abcB) + grow <= m_pageWidth &&
        !CreateBitmap(int(abc.abcB) + grow))
        return;
    std::fill(m_bits, m_bits + size_t(m_bitmapWidth) * size_t(m_bitmapHeight), 0u);
    const wchar_t text[1] = {wchar_t(character)};
    // Moves the pen back by the left bearing, so the black box starts at column 0.
    int x = -abc.abcA, y = 0;
    if (m_style & gfxFontStyle::Shadow) {
        glyph.width += 1;
        // Red carries brightness and blue carries coverage; green is never read back. Shadow and
        // outline have no red and come out black, the outline with alpha 192 >> 4 = 12, while the
        // body has both at full and comes out white.
        SetTextColor(m_dc, RGB(0, 255, 255));
        TextOutW(m_dc, 1 - abc.abcA, 1, text, 1);
    }
    if (m_style & gfxFontStyle::Outline) {
        glyph.width += 2;
        SetTextColor(m_dc, RGB(0, 255, 192));
        const int around[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
        for (const auto& d : around)
            TextOutW(m_dc, 1 - abc.abcA + d[0], 1 + d[1], text, 1);
        x = 1 - abc.abcA;
        y = 1;
    }
    SetTextColor(m_dc, RGB(255, 0, 255));
    TextOutW(m_dc, x, y, text, 1);
    // GDI may still hold the text calls in a batch, so they must be flushed before m_bits is read
    // directly.
    GdiFlush();

    // A glyph wider than a page, or a page without a whole row, cannot be
    // placed without writing outside the page.
    if (int64_t(glyph.width) > m_pageWidth || m_rowsPerPage <= 0) {
        COR_REPORT(kSource, corLevelError, "Glyph %d of %s does not fit a %dx%d glyph page", int(character),
                   m_description.c_str(), m_pageWidth, m_pageHeight);
        // Storing an empty glyph makes later requests hit the map instead of rendering and
        // reporting again.
        m_glyphs[character] = gfxGlyphData{};
        return;
    }

    // The first row of the first page with strictly more room than the glyph needs.
    size_t pageIndex = m_pages.size(), row = 0;
    for (size_t p = 0; p < m_pages.size() && pageIndex == m_pages.size(); ++p)
        for (size_t r = 0; r < m_pages[p].used.size(); ++r)
            if (int64_t(m_pages[p].used[r]) < int64_t(m_pageWidth) - int64_t(glyph.width)) {
                pageIndex = p;
                row = r;
                break;
            }
    if (pageIndex == m_pages.size()) {
        // pageIndex already equals the old page count, which is the index of the page appended
        // here.
        AddPage();
        row = 0;
    }
    gfxGlyphPage& page = m_pages[pageIndex];
    const uint32_t left = page.used[row];
    page.used[row] += glyph.width;
    const uint32_t top = uint32_t(row) * uint32_t(m_cellHeight);

    if (effTextureImpl* texture = page.texture.Get()) {
        if (auto* bits = static_cast<uint8_t*>(texture->Lock(0, 0))) {
            const int pitch = texture->GetPitch();
            const uint8_t* table = CoverageTable();
            const uint32_t columns = std::min<uint32_t>(glyph.width, uint32_t(m_pageWidth) - left);
            for (int yy = 0; yy < m_cellHeight && yy < m_bitmapHeight; ++yy) {
                // The pitch counts bytes, so the row is found on the byte pointer, while left
                // counts 16-bit pixels and is added after the cast.
                auto* out = reinterpret_cast<uint16_t*>(bits + size_t(top + uint32_t(yy)) * size_t(pitch)) + left;
                const uint32_t* in = m_bits + size_t(yy) * size_t(m_bitmapWidth);
                for (uint32_t xx = 0; xx < columns; ++xx) {
                    // Columns past the bitmap hold nothing.
                    const uint32_t pixel = xx < uint32_t(m_bitmapWidth) ? in[xx] : 0u;
                    const unsigned r8 = (pixel >> 16) & 0xFF, b8 = pixel & 0xFF;
                    const unsigned a = b8 >> 4;
                    // With red 0x40 and blue 0x80, a is 8 and table[4 * 16 + 8] is 8, so the pixel
                    // becomes 0x8888.
                    const unsigned g = table[(r8 >> 4) * 16 + a];
                    out[xx] = uint16_t(a << 12 | g << 8 | g << 4 | g);
                }
            }
            texture->Unlock();
        }
    }
    glyph.texture = page.texture;
    // Texture coordinates are fractions of the page: left 64 and width 16 on a 256 pixel page give
    // 0.25 to 0.3125.
    glyph.u0 = float(left) / float(m_pageWidth);
    glyph.v0 = float(top) / float(m_pageHeight);
    glyph.u1 = float(left + glyph.width) / float(m_pageWidth);
    glyph.v1 = float(top + uint32_t(m_cellHeight)) / float(m_pageHeight);
    m_glyphs[character] = glyph;
}
