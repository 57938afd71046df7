/*
 * Turns a font's entries into engine fonts at the current UI scale and measures text with the
 * result. InitMultiFont multiplies point sizes by the vertical scale; the measuring helpers read
 * screen pixels and multiply by the inverse scale, so callers lay out in UI units. Fractions are
 * dropped towards zero on the way. An engine font built at one scale does not fit another, so
 * fonts have to be rebuilt after a scale change and before layout.
 */
#include "client/mv/ui/base/uifont.h"

#include "client/mv/ui/base/uifontmanager.h"
#include "client/mv/ui/base/uimanager.h"
#include "compat/gdi/wingdi.h"
#include "lumarc/graphics/gfxFont.h"
#include "ostrel2/core/corErrorHandler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const char kSource[] = "src/client/mv/ui/base/uifont";

// Without a UI manager the UI is unscaled.
float ScaleY()
{
    const UIManager* ui = UIManager::GetInstance();
    return ui ? ui->GetScaleY() : 1.0f;
}

float InverseScaleX()
{
    const UIManager* ui = UIManager::GetInstance();
    return ui ? ui->GetInverseScaleX() : 1.0f;
}

float InverseScaleY()
{
    const UIManager* ui = UIManager::GetInstance();
    return ui ? ui->GetInverseScaleY() : 1.0f;
}

int32_t Truncate(double value)
{
    // Written as a negation so that NaN lands here as well and gives 0; converting a double that
    // is out of range would be undefined. 12.9 gives 12, 3e9 gives 2147483647.
    if (!(value > double(std::numeric_limits<int32_t>::min())))
        return value != value ? 0 : std::numeric_limits<int32_t>::min();
    if (value >= double(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    return int32_t(value);
}

}  // namespace

UIFont::UIFont(const std::string& name) : m_name(name)
{
    if (m_name.empty()) {
        const UIFontManager* fonts = UIFontManager::GetInstance();
        m_name = fonts ? fonts->MakeUniqueName() : "NewMultiFont";
    }
    // This entry takes index 0, so the first AddFontInfo on a new font returns 1.
    m_entries.emplace_back();
}

bool UIFont::SetName(const std::string& name)
{
    const UIFontManager* fonts = UIFontManager::GetInstance();
    // A font registered under this name blocks it, even if it is this font's own entry.
    if (fonts && !fonts->IsNameFree(name))
        return false;
    m_name = name;
    return true;
}

int UIFont::AddFontInfo(const std::string& face, int32_t pointSize, uint32_t styles, uint16_t begin, uint16_t end)
{
    m_entries.emplace_back(face, pointSize, styles, begin, end);
    return int(m_entries.size()) - 1;
}

void UIFont::InitMultiFont(gfxFont& multiFont) const
{
    // Emptied by assignment, so the object keeps its address and pointers to it hold.
    multiFont = gfxFont();
    HDC dc = CreateCompatibleDC(nullptr);
    const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    const float sy = ScaleY();
    for (const UIFontInfo& e : m_entries) {
        int32_t scaled = Truncate(double(uint32_t(e.pointSize)) * double(sy));
        if (scaled <= 7)
            scaled = 7;
        COR_REPORT(kSource, corLevelInfo, "UIFont::InitMultiFont - Scaling pointSize for %s from %d to %d",
                   e.faceName.c_str(), int(e.pointSize), int(scaled));
        std::string face = e.faceName;
        // Sizes that end at the floor of 7 switch to Arial: 10 points at scale 0.75 truncate to 7
        // and switch, at 0.8 they give 8 and keep their face.
        if (scaled <= 7) {
            COR_REPORT(kSource, corLevelInfo,
                       "UIFont::InitMultiFont - Changed font %s - %dpt for style %d (adjusted to pointsize=%d) to Arial",
                       e.faceName.c_str(), int(e.pointSize), int(e.styles), int(scaled));
            face = "Arial";
        }
        // A point is 1/72 inch: 12 points at 96 dpi make 16 pixels.
        const int pixelHeight = MulDiv(scaled, dpi, 72);
        // A negative height asks for the character height, not the cell's.
        if (multiFont.AddFont(face.c_str(), -pixelHeight, e.styles, e.rangeBegin, e.rangeEnd) < 0) {
            COR_REPORT(kSource, corLevelError,
                       "UIFont::InitMultiFont - Failed to create font %s - %dpt for style %d (adjusted to pointsize=%d)",
                       face.c_str(), int(e.pointSize), int(e.styles), int(scaled));
            // Plain Arial at 10 unscaled points takes over the range, so that its characters are
            // not left without a font.
            multiFont.AddFont("Arial", -MulDiv(10, dpi, 72), 0, e.rangeBegin, e.rangeEnd);
        }
    }
    DeleteDC(dc);
}

gfxFontImpl* UIFont::FindFontForChar(const gfxFont* multiFont, char16_t c)
{
    const gfxFont::Range* range = multiFont ? multiFont->FindGlyphPage(uint16_t(c)) : nullptr;
    return range ? range->font.Get() : nullptr;
}

int32_t UIFont::GetScaledHeight(const gfxFont* multiFont)
{
    return multiFont ? Truncate(double(multiFont->GetLineHeight()) * double(InverseScaleY())) : 0;
}

int32_t UIFont::GetCharAdvance(const gfxFont* multiFont, char16_t c)
{
    gfxFontImpl* font = FindFontForChar(multiFont, c);
    if (!font)
        return 0;
    return Truncate(double(font->GetGlyphData(uint16_t(c)).advance) * double(InverseScaleX()));
}

int64_t UIFont::GetTextPixelWidth(const gfxFont* multiFont, const char16_t* text, size_t length)
{
    if (!multiFont || !text)
        return 0;
    int64_t width = 0;
    const gfxFont::Range* range = nullptr;
    for (size_t i = 0; i < length; ++i) {
        const uint16_t c = uint16_t(text[i]);
        // One search per change of range.
        if (!range || c < range->first || c > range->last)
            range = multiFont->FindGlyphPage(c);
        gfxFontImpl* font = range ? range->font.Get() : nullptr;
        // Characters outside the font's span add nothing to the width.
        if (!font || c < font->GetFirstChar() || c > font->GetLastChar())
            continue;
        const gfxGlyphData& glyph = font->GetGlyphData(c);
        width += glyph.advance;
        const uint32_t style = font->GetStyle();
        // Only the two ends of the text are widened: with advance 8 and a = -2 the first character
        // counts 10, or 11 with an outline.
        if (i == 0 && glyph.a < 0) {
            width += -int64_t(glyph.a);
            if (style & gfxFontStyle::Outline)
                width += 1;
        }
        if (i + 1 == length && glyph.c < 0) {
            width += -int64_t(glyph.c);
            if (style & (gfxFontStyle::Shadow | gfxFontStyle::Outline))
                width += 1;
        }
    }
    return width;
}

std::pair<int32_t, int32_t> UIFont::GetTextWidth(const gfxFont* multiFont, const char16_t* text, size_t length)
{
    const int64_t width = GetTextPixelWidth(multiFont, text, length);
    // Truncated once over the sum, so it can exceed the sum of GetCharAdvance: three advances of 5
    // pixels at inverse scale 0.5 give 7, not 2 + 2 + 2.
    return {Truncate(double(width) * double(InverseScaleX())), GetScaledHeight(multiFont)};
}

void UIFont::SplitLines(const std::u16string& text, std::vector<std::pair<int32_t, int32_t>>& lines)
{
    lines.clear();
    const size_t n = text.size();
    size_t start = 0, i = 0;
    while (i < n) {
        const char16_t c = text[i];
        if (c == 13) {
            lines.emplace_back(int32_t(start), int32_t(i - start));
            // Taken as a CR LF pair, whatever follows.
            i = std::min(n, i + 2);
            start = i;
        } else if (c == 10) {
            lines.emplace_back(int32_t(start), int32_t(i - start));
            start = ++i;
        } else {
            ++i;
        }
    }
    // A break at the very end opens no further line: "a" and LF give one line, while two LFs in a
    // row leave an empty line between them.
    if (start < n)
        lines.emplace_back(int32_t(start), int32_t(n - start));
}
