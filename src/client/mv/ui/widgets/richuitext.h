#pragma once
// Marked-up text laid out in styled runs, aligned paragraphs and clickable
// links. Every change of text, size or scale runs one layout pass over the
// markup; a left click on a link sends eMessageHTMLLink with its target
// under "linkData". Main thread only.
#include "client/mv/ui/base/widget.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct RichTextLine {
    int32_t firstRun = 0;  // the line's runs end where the next line's begin
    int32_t x = 0;         // screen pixels from the widget's left edge
    int32_t y = 0;         // UI units from where the layout started
    int32_t height = 0;    // UI units
    float spaceExtra = 0;  // screen pixels added to each space (justified lines)
};

struct RichTextStyle {
    int32_t start = 0;
    std::string fontName;         // empty or unknown: "Default"
    uint32_t color = 0x00FFFFFFu; // alpha 0: the widget's colour
};

struct RichTextLink {
    std::u16string target;
    int32_t start = 0;
    int32_t length = 0;
};

class RichUIText : public Widget {
public:
    static constexpr int32_t kClosingRecord = 0x7FFFFFFF;

    // What a run draws and hit-tests with: the line's pen position in UI
    // units, the pen offset along the line (pixels for drawing, UI units for
    // hit tests) and the widget's draw colour.
    struct DrawContext {
        RichUIText* widget = nullptr;
        int32_t x = 0, y = 0;
        float pen = 0;
        int32_t hitPen = 0;
        const RichTextLine* line = nullptr;
        uint32_t colour = 0xFFFFFFFFu;
    };

    // Consecutive characters of one style.
    class TextData {
    public:
        explicit TextData(int32_t first) : start(first) {}
        virtual ~TextData() = default;
        virtual void Draw(DrawContext& context);
        // The link under a point relative to the widget's top-left, or null.
        virtual const RichTextLink* HitTest(DrawContext& context, const utlPoint& point);

        int32_t start = 0;
        int32_t length = 0;
    };

    struct Results {
        std::u16string text;
        std::vector<std::unique_ptr<TextData>> runs;
        std::vector<RichTextLine> lines;
        std::vector<RichTextStyle> styles;
        std::vector<RichTextLink> links;
        void Clear();
    };

    RichUIText(const utlPoint& position, const utlPoint& size, const std::u16string& markup,
               const std::string& fontName, uint32_t colour, bool visible);
    ~RichUIText() override;

    int OnMouseDown(MouseEvent* event) override;
    int Load(const TiXmlNode* node) override;
    void SetSize(const utlPoint& size) override;
    void Render(Window* window, RenderContext& context) override;
    void Relayout() override;
    PyObject* CreatePyUIObject() override;

    void SetText(const std::u16string& markup);
    // Null until a text is set.
    const std::u16string* GetMarkup() const { return m_markup.get(); }
    void LayoutText();
    int32_t GetTextHeight() const;
    const RichTextStyle* FindStyle(int32_t index) const;
    const RichTextLink* FindLink(int32_t index) const;
    const std::string& GetFontName() const { return m_fontName; }
    void SetFontName(const std::string& name) { m_fontName = name; }

    Results& GetResults() { return m_results; }
    const Results& GetResults() const { return m_results; }

private:
    std::unique_ptr<std::u16string> m_markup;
    std::string m_fontName;
    Results m_results;
};
