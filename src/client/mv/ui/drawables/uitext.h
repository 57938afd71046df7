#pragma once
// One UI font's text, cut at line breaks or word-wrapped to the widget's
// width, aligned inside the widget's rectangle. The font is looked up by id
// each time it is needed. The lines are cut when the text or the font
// changes, and on relayout; a size or wrap change keeps the old cuts.
#include "client/mv/ui/base/widget.h"

#include <string>
#include <utility>
#include <vector>

class UIText : public Widget {
public:
    enum : int32_t { eAlignLeft = 0, eAlignCenter = 1, eAlignRight = 2 };
    enum : int32_t { eAlignTop = 0, eAlignMiddle = 1, eAlignBottom = 2 };
    using Segments = std::vector<std::pair<int32_t, int32_t>>;

    UIText(const std::u16string& text, const std::string& fontId, uint32_t colour, bool wrapText,
           int32_t horizontal, int32_t vertical, bool visible);
    UIText(const UIText& other);
    ~UIText() override;

    int Load(const TiXmlNode* node) override;
    void SetSize(const utlPoint& size) override;
    void Invalidate(bool visibilityChanged) override;
    void Render(Window* window, RenderContext& context) override;
    void Relayout() override;
    PyObject* CreatePyUIObject() override;
    virtual int ResizeToTextHeight();
    virtual int ResizeToTextWidth();

    void SetText(const std::u16string& text);
    const std::u16string& GetText() const { return m_text; }
    void SetFont(const std::string& fontId);
    const std::string& GetFontID() const { return m_fontId; }
    void SetAlignment(int32_t horizontal, int32_t vertical);
    int32_t GetHorizontalAlignment() const { return m_horizontal; }
    int32_t GetVerticalAlignment() const { return m_vertical; }
    void SetWrapText(bool wrap);
    bool GetWrapText() const { return m_wrap; }
    int32_t GetTextHeight() const;
    int32_t GetTextWidth() const;
    const std::vector<std::u16string>& GetLines() const { return m_lines; }
    // The lines word wrap gives for a text at this widget's width and font.
    std::vector<std::u16string> WrapText(const std::u16string& text) const;

    // Word wrap at a width in UI units, measured in the font's screen pixels:
    // a break drops its space, a word too wide is cut, and a character wider
    // than the whole width ends the wrapping.
    static void WrapSegments(const std::u16string& text, int32_t width, const gfxFont* font, Segments& out);

private:
    const gfxFont* Font() const;
    void BuildLines();

    std::u16string m_text;
    std::string m_fontId;
    std::vector<std::u16string> m_lines;
    int32_t m_horizontal = 0;
    int32_t m_vertical = 0;
    bool m_wrap = false;
};
