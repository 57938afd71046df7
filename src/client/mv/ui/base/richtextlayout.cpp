/*
 * Lays marked-up text out into lines, styled runs and links. A scanner walks the UTF-16 markup
 * once and turns it into calls on the layout, which stores the kept characters and measures them
 * word by word against the available width. Characters wait as a pending word until a space, a
 * break or a style change settles them, so an overflowing word can still go to the next line.
 * Style and link changes only set flags; the next character placed writes their records. The
 * scanner does not finish the layout: its caller runs Finish once after Parse.
 */
#include "client/mv/ui/base/richtextlayout.h"

#include "client/mv/ui/base/uifont.h"
#include "client/mv/ui/base/uimanager.h"
#include "lumarc/graphics/gfxFont.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/util/utlStringUtils.h"

#include <algorithm>
#include <cmath>

namespace {

const char kSource[] = "src/client/mv/ui/base/richtextlayout";

const gfxFont* FontNamed(const std::string& name)
{
    UIManager* ui = UIManager::GetInstance();
    return ui ? ui->GetFont(name) : nullptr;
}

}  // namespace

// m_out is bound either to the widget's results or to m_scratch, so the other methods need no test
// for a widget. The style pushed here covers the text from index 0, and this font's height is the
// least the first line can have.
RichTextLayout::RichTextLayout(RichUIText* widget, const std::string& fontName)
    : m_out(widget ? widget->GetResults() : m_scratch)
{
    m_out.Clear();
    if (widget) {
        const UIManager* ui = UIManager::GetInstance();
        // Whole screen pixels: 333 units at a scale of 1.5 make 499.5, cut to 499. The clamp keeps
        // the cast in range and turns a negative width into 0.
        const double pixels = std::trunc(double(widget->GetWidth()) * (ui ? double(ui->GetScaleX()) : 1.0));
        m_availableWidth = int32_t(std::clamp(pixels, 0.0, 2147483647.0));
    }
    m_style.start = 0;
    m_style.fontName = fontName;
    m_style.color = 0x00FFFFFFu;
    m_out.styles.push_back(m_style);
    m_lineHeight = FontHeight(fontName);
}

int32_t RichTextLayout::FontHeight(const std::string& name)
{
    return UIFont::GetScaledHeight(FontNamed(name));
}

// The restored style is not recorded at once, since its start is known only when the next
// character arrives. A pop without a push is ignored.
void RichTextLayout::PopStyle()
{
    if (m_styleStack.empty())
        return;
    m_style = m_styleStack.back();
    m_styleStack.pop_back();
    m_styleChanged = true;
}

void RichTextLayout::SetColor(uint32_t colour)
{
    m_style.color = colour;
    m_styleChanged = true;
}

void RichTextLayout::SetFontName(const std::string& name)
{
    m_style.fontName = name;
    m_styleChanged = true;
}

// The record waits for the first character, so the target may still be set after this call. Links
// do not nest: a second begin while one is open is ignored.
void RichTextLayout::BeginLink()
{
    if (m_linkOpen)
        return;
    m_linkPending = true;
    m_linkOpen = true;
}

void RichTextLayout::EndLink()
{
    if (!m_linkOpen)
        return;
    // A link around no characters has no record; it just closes.
    if (!m_linkPending && !m_out.links.empty())
        m_out.links.back().length = int32_t(m_out.text.size()) - m_linkStart;
    m_linkPending = false;
    m_linkOpen = false;
}

// Settles the pending word on the current line. Between calls of AddChar, m_committedLength plus
// m_wordLength equals the size of m_out.text, which lets OpenRun take the committed length as its
// start index.
void RichTextLayout::CommitWord()
{
    // No run exists until the first line begins, for example when Finish follows empty markup.
    if (m_run)
        m_run->length += m_wordLength;
    m_committedLength += m_wordLength;
    m_lineWidth += m_wordWidth;
    m_wordWidth = 0;
    m_wordLength = 0;
    m_committedRuns = int32_t(m_out.runs.size());
}

// The runs are held through unique_ptr, so m_run stays valid while the vector grows.
void RichTextLayout::OpenRun()
{
    m_out.runs.push_back(std::make_unique<RichUIText::TextData>(m_committedLength));
    m_run = m_out.runs.back().get();
}

// The new run starts at the committed length, so a pending word carried over from the line before
// falls into it. The y position is fixed here; breaks and paragraph gaps must move m_penY before
// the next line begins.
void RichTextLayout::BeginLine()
{
    RichTextLine line;
    line.firstRun = m_committedRuns;
    line.y = m_penY;
    m_out.lines.push_back(line);
    OpenRun();
    m_lineHeight = std::max(m_lineHeight, FontHeight(m_style.fontName));
    m_lineOpen = true;
}

// Places the open line by the alignment and moves the pen below it. Callers commit the pending
// word first if it belongs to this line. A line ended by a break, a paragraph or the end of the
// text passes true and is not justified. With no line open the call does nothing.
void RichTextLayout::EndLine(bool last)
{
    if (!m_lineOpen || m_out.lines.empty())
        return;
    RichTextLine& line = m_out.lines.back();
    // Spaces ending the line are not drawn; their widths stay in the line's.
    if (m_committedRuns > line.firstRun && size_t(m_committedRuns) <= m_out.runs.size()) {
        RichUIText::TextData& run = *m_out.runs[size_t(m_committedRuns - 1)];
        // Each space cut also leaves m_spaceCount, so justification spreads the free width over
        // the spaces that remain.
        while (run.length > 0 && m_out.text[size_t(run.start + run.length - 1)] == 32) {
            --run.length;
            --m_spaceCount;
        }
    }
    // With 300 available and a line of 280, centring puts x at 10, right alignment at 20, and
    // justifying over 4 spaces adds 5.0 to each. Halves round down for a negative rest too: -3
    // gives -2.
    const int64_t free = int64_t(m_availableWidth) - m_lineWidth;
    if (m_alignment == eAlignCenter)
        line.x = int32_t(free >= 0 ? free / 2 : -((-free + 1) / 2));
    else if (m_alignment == eAlignRight)
        line.x = int32_t(free);
    else if (m_alignment == eAlignJustify && !last && m_spaceCount > 0)
        line.spaceExtra = float(free) / float(m_spaceCount);
    line.height = m_lineHeight ? m_lineHeight : FontHeight(m_style.fontName);
    m_penY += line.height;
    m_spaceCount = 0;
    m_lineWidth = 0;
    m_lineHeight = 0;
    m_atLineStart = true;
    m_lineOpen = false;
}

// The order matters: wrap, open a line, record a style change, record a link, then store. The wrap
// comes first because runs opened after it belong to the line the character ends up on.
void RichTextLayout::AddChar(char16_t c)
{
    if (c == 13 || c == 10)
        c = 32;
    // This returns before any flag is used, so a pending style or link waits for the next kept
    // character.
    if (c == 32 && m_atLineStart)
        return;
    gfxFontImpl* font = UIFont::FindFontForChar(FontNamed(m_style.fontName), c);
    if (!font)
        return;
    const int64_t advance = font->GetGlyphData(uint16_t(c)).advance;
    // The width grows to the widest character met, so a character at the start of a line never
    // overflows it. Later lines keep the wider limit.
    m_availableWidth = int32_t(std::max<int64_t>(m_availableWidth, std::min<int64_t>(advance, INT32_MAX)));
    // With 100 available, 70 on the line, a pending word of 25 and an advance of 10, the sum of
    // 105 overflows. The word and character need just 35, so the line ends at 70.
    if (m_lineWidth + m_wordWidth + advance > m_availableWidth) {
        // A word that fits on no line breaks here; another moves on whole.
        if (m_wordWidth + advance > m_availableWidth)
            CommitWord();
        EndLine(false);
    }
    if (m_atLineStart) {
        m_atLineStart = false;
        BeginLine();
    }
    // A run has one style, so a change inside a word closes the run with the characters so far.
    // m_wordWidth is kept, because m_lineWidth has not counted those pixels yet.
    if (m_styleChanged) {
        m_styleChanged = false;
        m_style.start = int32_t(m_out.text.size());
        m_out.styles.push_back(m_style);
        if (m_run)
            m_run->length += m_wordLength;
        m_committedLength += m_wordLength;
        m_wordLength = 0;
        OpenRun();
        m_lineHeight = std::max(m_lineHeight, FontHeight(m_style.fontName));
    }
    if (m_linkPending) {
        m_linkPending = false;
        m_linkStart = int32_t(m_out.text.size());
        RichTextLink link;
        link.target = m_linkTarget;
        link.start = m_linkStart;
        m_out.links.push_back(std::move(link));
    }
    m_out.text.push_back(c);
    m_wordWidth += advance;
    m_wordLength += 1;
    // Only 32 ends a word; a no-break space (0xA0) is an ordinary character here, so it gives no
    // place to wrap.
    if (c == 32) {
        ++m_spaceCount;
        CommitWord();
    }
}

void RichTextLayout::LineBreak()
{
    if (m_lineOpen) {
        CommitWord();
        EndLine(true);
        return;
    }
    m_penY += m_out.lines.empty() ? FontHeight(m_style.fontName) : m_out.lines.back().height;
}

// The running line is closed before the caller sets a new alignment, so it keeps the old one. The
// gap is a third of the last line's height in whole pixels: 18 gives 6.
void RichTextLayout::BeginPara()
{
    m_paraStyleStack.push_back(m_alignment);
    if (m_lineWidth + m_wordWidth != 0) {
        CommitWord();
        EndLine(true);
    }
    if (!m_out.lines.empty())
        m_penY += m_out.lines.back().height / 3;
}

void RichTextLayout::EndPara()
{
    CommitWord();
    EndLine(true);
    if (!m_out.lines.empty())
        m_penY += m_out.lines.back().height / 3;
    if (m_paraStyleStack.empty()) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "RichTextLayout::EndPara: m_paraStyleStack empty");
        return;
    }
    m_alignment = m_paraStyleStack.back();
    m_paraStyleStack.pop_back();
}

// Closes what is still open, then appends a line and a style whose kClosingRecord marks the end of
// each list. Nothing may be added afterwards.
void RichTextLayout::Finish()
{
    CommitWord();
    EndLine(true);
    // A link never closed reaches the end of the text.
    if (m_linkOpen && !m_linkPending && !m_out.links.empty())
        m_out.links.back().length = int32_t(m_out.text.size()) - m_linkStart;
    m_linkOpen = m_linkPending = false;
    RichTextLine closing;
    closing.firstRun = RichUIText::kClosingRecord;
    m_out.lines.push_back(closing);
    RichTextStyle end;
    end.start = RichUIText::kClosingRecord;
    end.color = 0xFFFFFFFFu;
    m_out.styles.push_back(end);
}

// The markup.

namespace {

bool IsSpace(char16_t c)
{
    return c == 9 || c == 10 || c == 13 || c == 32;
}

bool IsNameChar(char16_t c)
{
    return c < 128 && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
}

std::string LowerAscii(const char16_t* begin, const char16_t* end)
{
    std::string out;
    out.reserve(size_t(end - begin));
    for (const char16_t* p = begin; p < end; ++p)
        out.push_back(char(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p));
    return out;
}

int HexValue(char16_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// eInert tags are known but change nothing: they are skipped like unknown ones, and the text
// between them is laid out as usual.
enum class Tag { eUnknown, eA, eBr, eP, eFont, eVar, eInert };

Tag LookUpTag(const std::string& name)
{
    static const struct {
        const char* name;
        Tag tag;
    } kTags[] = {
        {"a", Tag::eA},         {"br", Tag::eBr},       {"p", Tag::eP},         {"font", Tag::eFont},
        {"var", Tag::eVar},     {"body", Tag::eInert},  {"h1", Tag::eInert},    {"h2", Tag::eInert},
        {"h3", Tag::eInert},    {"h4", Tag::eInert},    {"h5", Tag::eInert},    {"h6", Tag::eInert},
        {"em", Tag::eInert},    {"strong", Tag::eInert}, {"img", Tag::eInert},
    };
    for (const auto& t : kTags)
        if (name == t.name)
            return t.tag;
    return Tag::eUnknown;
}

// m_p only moves forward from m_text to m_end. The text is not copied, so it must outlive Run.
class Scanner {
public:
    Scanner(RichTextLayout& layout, uint32_t linkColour, const char16_t* text, size_t length)
        : m_layout(layout), m_linkColour(linkColour), m_text(text), m_end(text + length)
    {
        // Past the last ";" no entity can end.
        m_lastSemicolon = nullptr;
        for (const char16_t* p = m_end; p > m_text; --p)
            if (p[-1] == ';') {
                m_lastSemicolon = p - 1;
                break;
            }
    }

    // A run of blanks gives one character; w remembers that it was already passed on. A tag clears
    // w, so a blank after it is passed on again.
    void Run()
    {
        m_p = m_text;
        while (m_p < m_end && IsSpace(*m_p))
            ++m_p;
        bool w = false;
        while (m_p < m_end) {
            const char16_t c = *m_p++;
            if (c == '<') {
                ReadTag();
                // ReadTag may stop anywhere inside the tag; the rest up to ">" is discarded here.
                while (m_p < m_end && *m_p != '>')
                    ++m_p;
                if (m_p < m_end)
                    ++m_p;
                w = false;
            } else if (c == '&') {
                ReadEntity();
            } else if (c == 13 || c == 10) {
                if (!w)
                    m_layout.AddChar(32);
                w = true;
            } else if (c == 32 || c == 9) {
                if (!w)
                    m_layout.AddChar(c);
                w = true;
            } else {
                m_layout.AddChar(c);
                w = false;
            }
        }
    }

private:
    void SkipSpace()
    {
        while (m_p < m_end && IsSpace(*m_p))
            ++m_p;
    }

    // Called just after "<". The style is pushed before any attribute changes it, so the closing
    // tag's pop brings back the earlier colour and font. Links and fonts share one style stack.
    void ReadTag()
    {
        bool closing = false;
        if (m_p < m_end && *m_p == '/') {
            closing = true;
            ++m_p;
        }
        SkipSpace();
        const char16_t* name = m_p;
        while (m_p < m_end && IsNameChar(*m_p))
            ++m_p;
        const Tag tag = m_p == name ? Tag::eUnknown : LookUpTag(LowerAscii(name, m_p));
        std::string attribute;
        std::u16string value;
        switch (tag) {
        case Tag::eA:
            if (closing) {
                m_layout.EndLink();
                m_layout.PopStyle();
                break;
            }
            m_layout.PushStyle();
            m_layout.BeginLink();
            m_layout.SetColor(m_linkColour);
            while (ReadAttribute(attribute, value))
                if (attribute == "action" || attribute == "href")
                    m_layout.SetLinkTarget(value);
            break;
        case Tag::eBr:
            if (!closing)
                m_layout.LineBreak();
            break;
        case Tag::eP:
            if (closing) {
                m_layout.EndPara();
                break;
            }
            m_layout.BeginPara();
            while (ReadAttribute(attribute, value))
                if (attribute == "align")
                    m_layout.SetAlignment(RichTextParser::ParseAlignment(value));
            break;
        case Tag::eFont:
            if (closing) {
                m_layout.PopStyle();
                break;
            }
            m_layout.PushStyle();
            while (ReadAttribute(attribute, value)) {
                if (attribute == "color" || attribute == "fg")
                    m_layout.SetColor(RichTextParser::ParseColor(value));
                else if (attribute == "face")
                    m_layout.SetFontName(Morvane::ToNarrowString(value));
            }
            break;
        case Tag::eVar:
            // The values are thrown away, but reading them steps over quoted text, so a ">" inside
            // quotes does not end the tag.
            if (!closing)
                while (ReadAttribute(attribute, value)) {
                }
            break;
        case Tag::eInert:
        case Tag::eUnknown:
            break;
        }
    }

    // Reads one name=value pair; false ends the caller's loop. A name without "=" also stops it:
    // in bold color=red the colour is not reached. Entities inside values are not decoded.
    bool ReadAttribute(std::string& name, std::u16string& value)
    {
        SkipSpace();
        if (m_p >= m_end || *m_p == '>')
            return false;
        const char16_t* start = m_p;
        while (m_p < m_end && IsNameChar(*m_p))
            ++m_p;
        name = LowerAscii(start, m_p);
        SkipSpace();
        if (m_p >= m_end || *m_p != '=')
            return false;
        ++m_p;
        SkipSpace();
        if (m_p < m_end && (*m_p == '\'' || *m_p == '"')) {
            const char16_t quote = *m_p;
            const char16_t* open = m_p + 1;
            const char16_t* close = std::find(open, m_end, quote);
            // m_p stays at the unclosed quote, so Run resumes after the next ">".
            if (close == m_end)
                return false;
            value.assign(open, close);
            m_p = close + 1;
            return true;
        }
        const char16_t* open = m_p;
        // An unquoted value also stops at "/": a/b is read as a, and the slash then ends the
        // attributes.
        while (m_p < m_end && !IsSpace(*m_p) && *m_p != '/' && *m_p != '>')
            ++m_p;
        value.assign(open, m_p);
        return true;
    }

    // Takes everything up to the next semicolon as the name, however far off it is. An unknown
    // name adds no character and is skipped with its semicolon.
    void ReadEntity()
    {
        const char16_t* semicolon =
            m_lastSemicolon && m_lastSemicolon >= m_p ? std::find(m_p, m_lastSemicolon + 1, char16_t(';')) : nullptr;
        if (!semicolon) {
            m_layout.AddChar('&');
            return;
        }
        static const struct {
            const char16_t* name;
            char16_t c;
        } kEntities[] = {{u"nbsp", 0xA0}, {u"quot", '"'}, {u"amp", '&'}, {u"lt", '<'}, {u"gt", '>'}};
        const std::u16string name(m_p, semicolon);
        for (const auto& e : kEntities)
            if (name == e.name) {
                m_layout.AddChar(e.c);
                break;
            }
        m_p = semicolon + 1;
    }

    RichTextLayout& m_layout;
    uint32_t m_linkColour;
    const char16_t* m_text;
    const char16_t* m_end;
    const char16_t* m_p = nullptr;
    const char16_t* m_lastSemicolon;
};

}  // namespace

void RichTextParser::Parse(RichTextLayout& layout, uint32_t linkColour, const std::u16string* text)
{
    if (!text)
        return;
    // The markup ends at its first zero unit.
    const size_t length = std::char_traits<char16_t>::length(text->c_str());
    Scanner(layout, linkColour, text->c_str(), length).Run();
}

// Without a "#", a value of hex digits alone is a number even if it is also a word: fade gives
// 0xEEFFAADD.
uint32_t RichTextParser::ParseColor(const std::u16string& value)
{
    const bool hash = !value.empty() && value[0] == '#';
    const std::u16string digits = hash ? value.substr(1) : value;
    if (!hash)
        for (char16_t c : digits)
            if (HexValue(c) < 0) {
                UIManager* ui = UIManager::GetInstance();
                return ui ? ui->GetColorByID(Morvane::ToNarrowString(value)) : 0xFFFFFFFFu;
            }
    // After a "#" a character that is no hex digit counts as 0.
    auto digit = [&digits](size_t i) { return uint32_t(std::max(HexValue(digits[i]), 0)); };
    auto pair = [&digit](size_t i) { return digit(i) * 16 + digit(i + 1); };
    // One digit stands for two equal ones: a is 10, times 17 is 170, or 0xAA.
    auto doubled = [&digit](size_t i) { return digit(i) * 17; };
    // Alpha is written last but stored on top: 11223380 gives 0x80112233. A seventh digit is
    // ignored, and a length not listed, zero included, gives opaque white.
    switch (digits.size()) {
    case 3:
        return 0xFF000000u | doubled(0) << 16 | doubled(1) << 8 | doubled(2);
    case 4:
        return doubled(3) << 24 | doubled(0) << 16 | doubled(1) << 8 | doubled(2);
    case 6:
    case 7:
        return 0xFF000000u | pair(0) << 16 | pair(2) << 8 | pair(4);
    case 8:
        return pair(6) << 24 | pair(0) << 16 | pair(2) << 8 | pair(4);
    default:
        return 0xFFFFFFFFu;
    }
}

// The whole value must match, so a blank before or after the word makes it left.
int32_t RichTextParser::ParseAlignment(const std::u16string& value)
{
    const std::string word = LowerAscii(value.data(), value.data() + value.size());
    if (word == "center")
        return RichTextLayout::eAlignCenter;
    if (word == "right")
        return RichTextLayout::eAlignRight;
    if (word == "justify")
        return RichTextLayout::eAlignJustify;
    return RichTextLayout::eAlignLeft;
}
