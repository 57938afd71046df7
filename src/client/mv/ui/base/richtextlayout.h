#pragma once
// One layout pass of a rich-text widget: the markup parser hands over
// characters and tag operations, the layout wraps them into styled runs and
// lines against the widget's width (in screen pixels, with the fonts at the
// current scale) and records styles and links into the widget's results.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "client/mv/ui/widgets/richuitext.h"

class RichTextLayout {
public:
    enum : int32_t { eAlignLeft = 0, eAlignCenter = 1, eAlignRight = 2, eAlignJustify = 3 };

    // Empties the widget's results; a layout without a widget records nothing.
    RichTextLayout(RichUIText* widget, const std::string& fontName);
    virtual ~RichTextLayout() = default;

    virtual void AddChar(char16_t c);
    virtual void LineBreak();
    virtual void BeginPara();
    virtual void EndPara();
    virtual void SetAlignment(int32_t alignment) { m_alignment = alignment; }
    virtual void PushStyle() { m_styleStack.push_back(m_style); }
    virtual void PopStyle();
    virtual void SetColor(uint32_t colour);
    virtual void SetFontName(const std::string& name);
    virtual void BeginLink();
    virtual void SetLinkTarget(const std::u16string& target) { m_linkTarget = target; }
    virtual void EndLink();
    virtual void Finish();

    int32_t GetAvailableWidth() const { return m_availableWidth; }

    RichTextLayout(const RichTextLayout&) = delete;
    RichTextLayout& operator=(const RichTextLayout&) = delete;

private:
    static int32_t FontHeight(const std::string& name);
    void CommitWord();
    void BeginLine();
    void EndLine(bool last);
    void OpenRun();

    RichUIText::Results m_scratch;  // the results of a layout without a widget
    RichUIText::Results& m_out;
    int32_t m_availableWidth = 0;
    int64_t m_lineWidth = 0;
    int32_t m_lineHeight = 0;
    int64_t m_wordWidth = 0;
    int32_t m_wordLength = 0;
    int32_t m_committedLength = 0;
    int32_t m_committedRuns = 0;
    int32_t m_penY = 0;
    int32_t m_spaceCount = 0;
    bool m_atLineStart = true;
    bool m_lineOpen = false;
    bool m_styleChanged = false;
    bool m_linkPending = false;
    bool m_linkOpen = false;
    RichUIText::TextData* m_run = nullptr;
    RichTextStyle m_style;
    std::u16string m_linkTarget;
    int32_t m_linkStart = 0;
    int32_t m_alignment = eAlignLeft;
    std::vector<RichTextStyle> m_styleStack;
    std::vector<int32_t> m_paraStyleStack;
};

// Reads the markup once from start to end (it ends at its first zero unit)
// and drives the layout; keeps nothing after the pass.
class RichTextParser {
public:
    static void Parse(RichTextLayout& layout, uint32_t linkColour, const std::u16string* text);
    // "#rgb", "rgba", "#rrggbb", "rrggbbaa" and the like as 0xAARRGGBB; a
    // value that is no hex number is a colour name of the UI's table.
    static uint32_t ParseColor(const std::u16string& value);
    // "left", "center", "right", "justify" (any case); anything else left.
    static int32_t ParseAlignment(const std::u16string& value);
};
