/*
 * Lays out marked-up text, then draws, measures and hit-tests the result. SetText stores the
 * markup and LayoutText parses it into m_results; Render and OnMouseDown walk the finished lines
 * and runs without parsing again. The last entry of the line list is a closing record: its
 * firstRun ends the line before it, and it is not drawn itself. Runs refer to characters by index,
 * and FindStyle and FindLink turn such an index into a font and colour or a link target.
 */
#include "client/mv/ui/widgets/richuitext.h"

#include "client/mv/ui/base/pytext.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/richtextlayout.h"
#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/uifont.h"
#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/inputevents.h"
#include "lumarc/graphics/gfxFont.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/core/corErrorHandler.h"

#include <Python.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>

namespace {

const char kSource[] = "src/client/mv/ui/widgets/richuitext";

const gfxFont* FontNamed(const std::string& name)
{
    UIManager* ui = UIManager::GetInstance();
    return ui ? ui->GetFont(name) : nullptr;
}

float InverseScaleX()
{
    const UIManager* ui = UIManager::GetInstance();
    return ui ? ui->GetInverseScaleX() : 1.0f;
}

// Null means the element is absent, while an element without text gives an empty string, so Load
// can tell a missing setting from an empty one.
const char* Child(const TiXmlNode* node, const char* name)
{
    const TiXmlNode* child = node->FirstChild(name);
    if (!child || child->Type() != TiXmlNode::TINYXML_ELEMENT)
        return nullptr;
    const char* text = UIChildText(child);
    return text ? text : "";
}

const PyUIMethodChain* RichUITextMethodChain();

}  // namespace

void RichUIText::Results::Clear()
{
    text.clear();
    runs.clear();
    lines.clear();
    styles.clear();
    links.clear();
}

void RichUIText::TextData::Draw(DrawContext& context)
{
    const RichTextStyle* style = context.widget ? context.widget->FindStyle(start) : nullptr;
    if (!style || !context.line)
        return;
    const gfxFont* font = FontNamed(style->fontName);
    if (!font)
        return;
    const Results& results = context.widget->GetResults();
    const size_t first = std::min(size_t(std::max(start, 0)), results.text.size());
    const size_t count = std::min(size_t(std::max(length, 0)), results.text.size() - first);
    const std::u16string characters = results.text.substr(first, count);
    // Runs sit on the bottom of the line, so fonts of different heights share a lower edge: a
    // 16-unit font in a 40-unit line starts 24 units down.
    const utlPoint position(context.x, UISaturate(int64_t(context.y) + context.line->height - UIFont::GetScaledHeight(font)));
    // A style colour with non-zero alpha supplies only red, green and blue; the alpha stays the
    // widget's, so coloured text fades with the rest. Style 0xFFFF0000 with widget colour
    // 0x80FFFFFF draws as 0x80FF0000.
    const uint32_t colour =
        (style->color >> 24) != 0 ? (style->color & 0x00FFFFFFu) | (context.colour & 0xFF000000u) : context.colour;
    context.widget->DrawText(position, *font, characters, -1, &context.pen, context.line->spaceExtra, colour,
                             context.widget->GetEffect());
}

const RichTextLink* RichUIText::TextData::HitTest(DrawContext& context, const utlPoint& point)
{
    const RichTextStyle* style = context.widget ? context.widget->FindStyle(start) : nullptr;
    if (!style)
        return nullptr;
    const gfxFont* font = FontNamed(style->fontName);
    const Results& results = context.widget->GetResults();
    const size_t first = std::min(size_t(std::max(start, 0)), results.text.size());
    const size_t count = std::min(size_t(std::max(length, 0)), results.text.size() - first);
    const auto [w, h] = UIFont::GetTextWidth(font, results.text.data() + first, count);
    const int64_t dy = int64_t(point.y) - context.y;
    const int64_t dx = int64_t(point.x) - context.x - context.hitPen;
    // The offset moves on before the test, so a miss leaves it ready for the next run. With runs
    // 30 and 20 wide and a point 35 along, the first run sees dx 35 and misses, the second sees dx
    // 5 and hits.
    context.hitPen = UISaturate(int64_t(context.hitPen) + w);
    if (dy >= 0 && dy < h && dx >= 0 && dx < w)
        return context.widget->FindLink(start);
    return nullptr;
}

RichUIText::RichUIText(const utlPoint& position, const utlPoint& size, const std::u16string& markup,
                       const std::string& fontName, uint32_t colour, bool visible)
    : Widget(size, visible), m_fontName(fontName)
{
    SetAnchorOffset(position);
    SetColor(colour);
    // Text goes last, because laying it out reads the colour set above and the font name.
    SetText(markup);
}

RichUIText::~RichUIText() = default;

PyObject* RichUIText::CreatePyUIObject()
{
    return ::CreatePyUIObject("RichUIText", static_cast<Widget*>(this), RichUITextMethodChain(), nullptr, nullptr);
}

void RichUIText::SetText(const std::u16string& markup)
{
    m_markup = std::make_unique<std::u16string>(markup);
    LayoutText();
    Invalidate(false);
}

// Rebuilds everything from the stored markup. Clearing m_results frees the old runs, styles and
// links, so pointers from FindStyle or FindLink must not be kept across this call.
void RichUIText::LayoutText()
{
    m_results.Clear();
    if (!m_markup)
        return;
    RichTextLayout layout(this, m_fontName);
    RichTextParser::Parse(layout, GetColor(), m_markup.get());
    layout.Finish();
}

int32_t RichUIText::GetTextHeight() const
{
    // With fewer than two entries there is no line in front of the closing record, so the height
    // is 0; otherwise the last real line is the one before it.
    if (m_results.lines.size() < 2)
        return 0;
    const RichTextLine& last = m_results.lines[m_results.lines.size() - 2];
    return UISaturate(int64_t(last.y) + last.height);
}

// The last style in list order that starts at or before the index wins, so the list has to be in
// ascending start order. With starts 0, 5 and 9, index 7 gets the style at 5.
const RichTextStyle* RichUIText::FindStyle(int32_t index) const
{
    const RichTextStyle* found = nullptr;
    for (const RichTextStyle& s : m_results.styles)
        if (s.start <= index)
            found = &s;
    return found;
}

const RichTextLink* RichUIText::FindLink(int32_t index) const
{
    // A link covers start up to but not including start plus length: start 10 and length 5 cover
    // 10 to 14. The sum is done in 64 bits so that it cannot overflow.
    for (const RichTextLink& l : m_results.links)
        if (l.start <= index && index < int64_t(l.start) + l.length)
            return &l;
    return nullptr;
}

int RichUIText::Load(const TiXmlNode* node)
{
    const int result = Widget::Load(node);
    if (result < 0) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "parent Load() failed");
        return -1;
    }
    if (!node || node->Type() != TiXmlNode::TINYXML_ELEMENT)
        return result;
    // The font is read before the text, since SetText lays out with m_fontName.
    if (const char* font = Child(node, "FontID"))
        m_fontName = font;
    std::u16string text;
    int answer = result;
    if (const char* id = Child(node, "TextID")) {
        UIManager* ui = UIManager::GetInstance();
        answer = ui ? ui->GetLocalizedText(id, text) : -1;
    }
    SetText(text);
    return answer;
}

void RichUIText::SetSize(const utlPoint& size)
{
    Widget::SetSize(size);
    LayoutText();
}

void RichUIText::Relayout()
{
    LayoutText();
    Widget::Invalidate(false);
}

void RichUIText::Render(Window* window, RenderContext& context)
{
    if (!IsVisible())
        return;
    if (!NeedsRedraw()) {
        TouchDrawItems();
        return;
    }
    UIManager* ui = UIManager::GetInstance();
    Window* own = GetWindow();
    gfxUIWindow* engine = own ? own->GetEngineWindow() : nullptr;
    if (!ui || !engine)
        return;
    const uint32_t colour = UIColorProduct(GetDrawColor(), context.tint);
    const utlRect r = DrawRectFor(window, context);
    utlRect clip = r;
    clip.ClipTo(ui->UnscaleClipRect(engine->GetClipRect()));
    if (clip == utlRect::Zero) {
        SetNeedsRedraw(false);
        return;
    }
    ui->PushScaledClipRect(clip, engine);
    const std::vector<RichTextLine>& lines = m_results.lines;
    const int32_t top = lines.empty() ? 0 : lines[0].y;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        // A fresh context per line restarts the pen at zero, and the runs of the line share it so
        // that each continues where the one before ended.
        DrawContext dc;
        dc.widget = this;
        dc.line = &lines[i];
        dc.colour = colour;
        // The line's x is in screen pixels and is brought into UI units here: 30 pixels at an
        // inverse scale of 0.5 become 15.
        dc.x = UISaturate(double(r.left) + std::trunc(double(lines[i].x) * double(InverseScaleX())));
        dc.y = UISaturate(int64_t(r.top) + lines[i].y - top);
        const size_t end = std::min(size_t(std::max(lines[i + 1].firstRun, 0)), m_results.runs.size());
        for (size_t run = size_t(std::max(lines[i].firstRun, 0)); run < end; ++run)
            m_results.runs[run]->Draw(dc);
    }
    ui->PopClipRect(engine);
    SetNeedsRedraw(false);
}

int RichUIText::OnMouseDown(MouseEvent* event)
{
    if (!event || event->ButtonID != MouseEvent::eButtonLeft)
        return eNotHandled;
    const utlRect screen = GetScreenRect();
    // The point becomes relative to the widget, and the contexts below leave out the widget's own
    // position to match. This geometry must stay in step with Render, or clicks miss the drawn
    // text.
    const utlPoint point(UISaturate(int64_t(event->LocX) - screen.left), UISaturate(int64_t(event->LocY) - screen.top));
    const std::vector<RichTextLine>& lines = m_results.lines;
    const int32_t top = lines.empty() ? 0 : lines[0].y;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        DrawContext dc;
        dc.widget = this;
        dc.line = &lines[i];
        dc.x = UISaturate(std::trunc(double(lines[i].x) * double(InverseScaleX())));
        dc.y = UISaturate(int64_t(lines[i].y) - top);
        const size_t end = std::min(size_t(std::max(lines[i + 1].firstRun, 0)), m_results.runs.size());
        for (size_t run = size_t(std::max(lines[i].firstRun, 0)); run < end; ++run) {
            const RichTextLink* link = m_results.runs[run]->HitTest(dc, point);
            if (!link)
                continue;
            MessageEvent message(MessageEvent::eMessageHTMLLink);
            message.Source = this;
            message.SetData("linkData", link->target);
            HandleEvent(&message);
            // Returns straight after the event, because a handler that sets new text clears the
            // lines and runs this loop is walking.
            return eHandledStop;
        }
    }
    return eNotHandled;
}

namespace {

RichUIText* Self(PyObject* self)
{
    return PyWidgetSelf<RichUIText>(self);
}

PyObject* PySetText(PyObject* self, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetText", &object))
        return nullptr;
    RichUIText* t = Self(self);
    if (!t)
        return nullptr;
    std::u16string text;
    if (!PyTextToUtf16(object, text)) {
        PyErr_SetString(PyExc_RuntimeError, "argument must be unicode");
        return nullptr;
    }
    t->SetText(text);
    Py_RETURN_NONE;
}

PyObject* PyGetTextHeight(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetTextHeight"))
        return nullptr;
    RichUIText* t = Self(self);
    return t ? PyLong_FromLong(t->GetTextHeight()) : nullptr;
}

PyObject* PyResizeToTextHeight(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":ResizeToTextHeight"))
        return nullptr;
    RichUIText* t = Self(self);
    if (!t)
        return nullptr;
    const int32_t height = t->GetTextHeight();
    // The base SetSize is named explicitly to skip the override and its new layout, so the
    // existing lines stay and match the height returned.
    t->Widget::SetSize(utlPoint(t->GetWidth(), height));
    return PyLong_FromLong(height);
}

PyMethodDef g_richTextMethods[] = {
    {"SetText", PySetText, METH_VARARGS, nullptr},
    {"GetTextHeight", PyGetTextHeight, METH_VARARGS, nullptr},
    {"ResizeToTextHeight", PyResizeToTextHeight, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* RichUITextMethodChain()
{
    static const PyUIMethodChain chain{g_richTextMethods, WidgetMethodChain()};
    return &chain;
}

}  // namespace
