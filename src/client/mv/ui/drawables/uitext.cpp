/*
 * Lays out and draws one block of text for the UI and exposes it to Python. Text enters through
 * SetText, from a constructor, Load or a script; BuildLines then cuts it into m_lines, and Render
 * places those lines one below another. SetText ignores a text equal to the stored one, so code
 * that needs a fresh cut of the same text empties m_text first, as SetFont and Relayout do. Font
 * id, wrap flag and width are read while cutting, so they have to be in place before SetText runs.
 */
#include "client/mv/ui/drawables/uitext.h"

#include "client/mv/ui/base/pytext.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/base/uifont.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/window.h"
#include "lumarc/graphics/gfxFont.h"
#include "ostrel2/core/corErrorHandler.h"

#include <Python.h>
#include <tinyxml.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

const char kSource[] = "src/client/mv/ui/drawables/uitext";

// Gives null when no child has this name, or when the first one that has it is not an element; a
// later match is not tried.
const char* Child(const TiXmlNode* node, const char* name)
{
    const TiXmlNode* child = node->FirstChild(name);
    return child && child->Type() == TiXmlNode::TINYXML_ELEMENT ? UIChildText(child) : nullptr;
}

// Declared ahead because CreatePyUIObject needs the chain before the method table at the end. Both
// unnamed namespace blocks are one namespace, so the later definition is this same function.
const PyUIMethodChain* UITextMethodChain();

}  // namespace

UIText::UIText(const std::u16string& text, const std::string& fontId, uint32_t colour, bool wrapText,
               int32_t horizontal, int32_t vertical, bool visible)
    : Widget(utlPoint(0, 0), visible), m_fontId(fontId), m_horizontal(horizontal), m_vertical(vertical), m_wrap(wrapText)
{
    SetColor(colour);
    SetText(text);
}

// The copy cuts its own lines instead of taking over m_lines, using the font id and wrap flag set
// by the initialisers.
UIText::UIText(const UIText& other)
    : Widget(other), m_fontId(other.m_fontId), m_horizontal(other.m_horizontal), m_vertical(other.m_vertical),
      m_wrap(other.m_wrap)
{
    SetText(other.m_text);
}

UIText::~UIText() = default;

PyObject* UIText::CreatePyUIObject()
{
    return ::CreatePyUIObject("UIText", static_cast<Widget*>(this), UITextMethodChain(), nullptr, nullptr);
}

const gfxFont* UIText::Font() const
{
    UIManager* ui = UIManager::GetInstance();
    return ui ? ui->GetFont(m_fontId) : nullptr;
}

// Returns the parent's result unless a TextID is present; then it is GetLocalizedText's answer, or
// -1 without a UI manager. SetText comes last so that the cut sees the loaded font and wrap flag.
int UIText::Load(const TiXmlNode* node)
{
    const int result = Widget::Load(node);
    if (result < 0) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "parent Load() failed");
        return -1;
    }
    if (!node || node->Type() != TiXmlNode::TINYXML_ELEMENT)
        return result;
    // A missing or unknown word falls back to left or top, whereas an absent wrapText or FontID
    // leaves the present value alone.
    int32_t horizontal = eAlignLeft, vertical = eAlignTop;
    if (const char* h = Child(node, "horizontalAlignment"))
        horizontal = std::strcmp(h, "right") == 0 ? eAlignRight : std::strcmp(h, "center") == 0 ? eAlignCenter : eAlignLeft;
    if (const char* v = Child(node, "verticalAlignment"))
        vertical = std::strcmp(v, "bottom") == 0 ? eAlignBottom : std::strcmp(v, "center") == 0 ? eAlignMiddle : eAlignTop;
    SetAlignment(horizontal, vertical);
    if (const char* wrap = Child(node, "wrapText")) {
        if (std::strcmp(wrap, "true") == 0)
            m_wrap = true;
        else if (std::strcmp(wrap, "false") == 0)
            m_wrap = false;
    }
    if (const char* font = Child(node, "FontID"))
        m_fontId = font;
    int answer = result;
    std::u16string text;
    if (const char* id = Child(node, "TextID")) {
        UIManager* ui = UIManager::GetInstance();
        // A failed lookup does not stop the load: SetText still runs with what text holds, and the
        // failure travels in the return value.
        answer = ui ? ui->GetLocalizedText(id, text) : -1;
    }
    SetText(text);
    return answer;
}

void UIText::SetText(const std::u16string& text)
{
    // A text ends at its first zero unit.
    std::u16string stored(text.c_str());
    if (stored == m_text)
        return;
    m_text = std::move(stored);
    BuildLines();
    Invalidate(false);
}

// Copies each line out of m_text by its start and length. Without a font m_lines stays empty but
// m_text is kept, so a later Relayout can still cut it.
void UIText::BuildLines()
{
    m_lines.clear();
    const gfxFont* font = Font();
    if (!font)
        return;
    Segments segments;
    if (m_wrap)
        WrapSegments(m_text, GetWidth(), font, segments);
    else
        UIFont::SplitLines(m_text, segments);
    m_lines.reserve(segments.size());
    for (const auto& [start, length] : segments)
        m_lines.push_back(m_text.substr(size_t(start), size_t(length)));
}

void UIText::SetFont(const std::string& fontId)
{
    if (fontId == m_fontId)
        return;
    m_fontId = fontId;
    // The copy is needed because m_text is cleared to get past the equality check in SetText. An
    // empty text still passes as equal, so the call then ends without a new cut or redraw request.
    const std::u16string kept = m_text;
    m_text.clear();
    SetText(kept);
}

void UIText::Relayout()
{
    // Cut again with the current font id (an empty id is "Default").
    const std::u16string kept = m_text;
    m_text.clear();
    SetText(kept);
}

void UIText::Invalidate(bool visibilityChanged)
{
    // Relayout comes back here through SetText, but with false, so the recursion stops after one
    // level.
    if (visibilityChanged)
        Relayout();
    Widget::Invalidate(visibilityChanged);
}

void UIText::SetSize(const utlPoint& size)
{
    Widget::SetSize(size);
    // This hands SetText its own stored text, which ends at the comparison; the new width counts
    // at the next cut, for example a Relayout.
    SetText(m_text);
}

void UIText::SetAlignment(int32_t horizontal, int32_t vertical)
{
    // Alignment is worked out in Render, so the present lines stay valid and a redraw is enough.
    m_horizontal = horizontal;
    Invalidate(false);
    m_vertical = vertical;
    Invalidate(false);
}

void UIText::SetWrapText(bool wrap)
{
    m_wrap = wrap;
    SetText(m_text);
}

int32_t UIText::GetTextHeight() const
{
    // The product is formed in 64 bits before it is brought into 32, so many lines cannot overflow
    // it. 3 lines of height 15 give 45.
    return UISaturate(int64_t(UIFont::GetScaledHeight(Font())) * int64_t(m_lines.size()));
}

int32_t UIText::GetTextWidth() const
{
    // Measures the uncut m_text, so wrapping does not lessen the result.
    return UIFont::GetTextWidth(Font(), m_text).first;
}

int UIText::ResizeToTextHeight()
{
    // Counts the lines already cut, so a new width needs a Relayout before this call if the height
    // is to match it.
    const int32_t height = GetTextHeight();
    SetSize(utlPoint(GetWidth(), height));
    return height;
}

int UIText::ResizeToTextWidth()
{
    const int32_t width = GetTextWidth();
    SetSize(utlPoint(width, GetHeight()));
    return width;
}

// Wraps the given text even when the wrap flag is off, and leaves m_text and m_lines alone.
// Without a font the result is empty.
std::vector<std::u16string> UIText::WrapText(const std::u16string& text) const
{
    Segments segments;
    WrapSegments(text, GetWidth(), Font(), segments);
    std::vector<std::u16string> lines;
    lines.reserve(segments.size());
    for (const auto& [start, length] : segments)
        lines.push_back(text.substr(size_t(start), size_t(length)));
    return lines;
}

void UIText::WrapSegments(const std::u16string& text, int32_t width, const gfxFont* font, Segments& out)
{
    out.clear();
    if (!font || text.empty())
        return;
    const UIManager* ui = UIManager::GetInstance();
    const double sx = ui ? double(ui->GetScaleX()) : 1.0;
    // Drops the fraction of the pixel width: 101 units at scale 1.5 give 151.5, so the limit is
    // 151. The unsigned cast turns a negative width into a value near 2^32, and the 9e18 test
    // keeps the 64-bit conversion in range.
    const double scaled = std::trunc(double(uint32_t(width)) * sx);
    const int64_t limit = scaled >= 9e18 ? INT64_MAX : int64_t(scaled);
    const size_t n = text.size();
    // lineStart is the first unit of the open line; lastBreak is its latest space, or equals
    // lineStart while there is none to break at. lineWidth sums the advances of the line and
    // sinceSpace those after the latest space, which is the width a word takes along to the next
    // line.
    size_t lineStart = 0, position = 0, lastBreak = 0;
    int64_t lineWidth = 0, sinceSpace = 0;
    const gfxFont::Range* range = nullptr;
    while (position < n) {
        const char16_t c = text[position];
        if (c == 13 || c == 10) {
            out.emplace_back(int32_t(lineStart), int32_t(position - lineStart));
            // A carriage return steps over two units, which takes the line feed of a CR LF pair
            // with it; min keeps one at the very end from passing n.
            position = std::min(n, position + (c == 13 ? 2 : 1));
            lineStart = lastBreak = position;
            lineWidth = sinceSpace = 0;
            continue;
        }
        // The range of the previous character is reused, and the font is searched again when c
        // lies outside it.
        if (!range || uint16_t(c) < range->first || uint16_t(c) > range->last)
            range = font->FindGlyphPage(uint16_t(c));
        gfxFontImpl* impl = range ? range->font.Get() : nullptr;
        // A character without a glyph adds no width but stays in its line, since lines are cut by
        // position.
        if (!impl) {
            ++position;
            continue;
        }
        const gfxGlyphData& glyph = impl->GetGlyphData(uint16_t(c));
        // A space is not tested against the limit and may run past it; the next character that
        // does not fit then breaks here.
        if (c == 32) {
            lineWidth += glyph.advance;
            sinceSpace = 0;
            lastBreak = position;
            ++position;
            continue;
        }
        // The character under test counts less glyph.c, while the sums take its full advance. With
        // limit 100, lineWidth 95, advance 8 and glyph.c 3 the result is 100, which still fits.
        if (lineWidth + int64_t(glyph.advance) - glyph.c > limit) {
            // Lines already in out stay. Without this exit the cut below would repeat at the same
            // position for ever.
            if (lineWidth == 0)
                return;  // it fits on no line: the rest gives nothing
            // Say each advance is 10, glyph.c 0 and the limit 40. In "ab cd" the d would reach 50,
            // so (0, 2) goes out, the line restarts at 3 and keeps width 10 for the c.
            if (lastBreak != lineStart) {
                out.emplace_back(int32_t(lineStart), int32_t(lastBreak - lineStart));
                lineStart = lastBreak = lastBreak + 1;
                lineWidth = sinceSpace;
            } else {
                // No space to break at, so the word is cut before this character: under the same
                // numbers "abcde" gives (0, 4) and restarts at the e.
                out.emplace_back(int32_t(lineStart), int32_t(position - lineStart));
                lineStart = lastBreak = position;
                lineWidth = sinceSpace = 0;
            }
            continue;  // the character again
        }
        lineWidth += glyph.advance;
        sinceSpace += glyph.advance;
        ++position;
    }
    // Adds the open last line. A text that ends in a line break has lineStart at n, so it gets no
    // extra empty line.
    if (position > lineStart && lineStart < n)
        out.emplace_back(int32_t(lineStart), int32_t(n - lineStart));
}

void UIText::Render(Window* window, RenderContext& context)
{
    if (!IsVisible())
        return;
    const gfxFont* font = Font();
    // Without a font the redraw flag stays set, so a later call tries again.
    if (!font || !NeedsRedraw()) {
        TouchDrawItems();
        return;
    }
    const uint32_t colour = UIColorProduct(GetDrawColor(), context.tint);
    const utlRect r = DrawRectFor(window, context);
    const int64_t w = int64_t(r.right) - r.left, h = int64_t(r.bottom) - r.top;
    const int64_t lineHeight = UIFont::GetScaledHeight(font);
    const int64_t total = lineHeight * int64_t(m_lines.size());
    int64_t y = r.top;
    // The whole block is shifted once. With h 100 and 3 lines of 15, bottom adds 55 and middle
    // adds 27 (27.5 truncated); a block taller than the rectangle gets a negative shift and starts
    // above it.
    if (m_vertical == eAlignBottom)
        y += h - total;
    else if (m_vertical == eAlignMiddle)
        y += int64_t(std::trunc(double(h) * 0.5 - double(total) * 0.5));
    for (const std::u16string& line : m_lines) {
        // Each line is aligned by its own width: with w 200 and l 75, right adds 125 and center
        // adds 62.
        const int64_t l = UIFont::GetTextWidth(font, line).first;
        int64_t x = r.left;
        if (m_horizontal == eAlignRight)
            x += w - l;
        else if (m_horizontal == eAlignCenter)
            x += int64_t(std::trunc(double(w) * 0.5 - double(l) * 0.5));
        DrawText(utlPoint(UISaturate(x), UISaturate(y)), *font, line, -1, nullptr, 0.0f, colour, GetEffect());
        y += lineHeight;
    }
    SetNeedsRedraw(false);
}

namespace {

UIText* Self(PyObject* self)
{
    return PyWidgetSelf<UIText>(self);
}

PyObject* PyGetText(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetText"))
        return nullptr;
    UIText* t = Self(self);
    return t ? PyTextFromUtf16(t->GetText()) : nullptr;
}

PyObject* PySetText(PyObject* self, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetText", &object))
        return nullptr;
    UIText* t = Self(self);
    if (!t)
        return nullptr;
    std::u16string text;
    if (!PyTextToUtf16(object, text)) {
        // Sets the error the script will see, in place of one the conversion may have raised.
        PyErr_SetString(PyExc_RuntimeError, "argument must be unicode");
        return nullptr;
    }
    t->SetText(text);
    Py_RETURN_NONE;
}

PyObject* PySetFont(PyObject* self, PyObject* args)
{
    const char* id = nullptr;
    if (!PyArg_ParseTuple(args, "s:SetFont", &id))
        return nullptr;
    UIText* t = Self(self);
    if (!t)
        return nullptr;
    // The pointer belongs to the Python string; SetFont takes a std::string, so the id is copied
    // before the arguments go away.
    t->SetFont(id);
    Py_RETURN_NONE;
}

PyObject* PyWrapText(PyObject* self, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetText", &object))
        return nullptr;
    UIText* t = Self(self);
    if (!t)
        return nullptr;
    std::u16string text;
    if (!PyTextToUtf16(object, text)) {
        PyErr_SetString(PyExc_RuntimeError, "argument must be unicode in pyWrapText");
        return nullptr;
    }
    if (text.empty()) {
        PyErr_SetString(PyExc_RuntimeError, "argument had zero length in pyWrapText");
        return nullptr;
    }
    PyObject* list = PyList_New(0);
    if (!list)
        return nullptr;
    // PyList_Append takes its own reference, so ours is dropped whether or not it worked; item can
    // be null, hence Py_XDECREF. On failure the half-filled list is released too.
    for (const std::u16string& line : t->WrapText(text)) {
        PyObject* item = PyTextFromUtf16(line);
        const int appended = item ? PyList_Append(list, item) : -1;
        Py_XDECREF(item);
        if (appended < 0) {
            Py_DECREF(list);
            PyErr_SetString(PyExc_RuntimeError, "couldn't append unicode to word wrap list");
            return nullptr;
        }
    }
    return list;
}

PyObject* PyGetTextHeight(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetTextHeight"))
        return nullptr;
    UIText* t = Self(self);
    return t ? PyLong_FromLong(t->GetTextHeight()) : nullptr;
}

PyObject* PyResizeToTextHeight(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":ResizeToTextHeight"))
        return nullptr;
    UIText* t = Self(self);
    // A virtual call, so a class derived from UIText can answer with its own resizing.
    return t ? PyLong_FromLong(t->ResizeToTextHeight()) : nullptr;
}

PyObject* PyGetTextWidth(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetTextWidth"))
        return nullptr;
    UIText* t = Self(self);
    return t ? PyLong_FromLong(t->GetTextWidth()) : nullptr;
}

PyObject* PyResizeToTextWidth(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":ResizeToTextWidth"))
        return nullptr;
    UIText* t = Self(self);
    return t ? PyLong_FromLong(t->ResizeToTextWidth()) : nullptr;
}

// The entry of nulls marks the end of the table and has to stay last.
PyMethodDef g_textMethods[] = {
    {"GetText", PyGetText, METH_VARARGS, nullptr},
    {"SetText", PySetText, METH_VARARGS, nullptr},
    {"SetFont", PySetFont, METH_VARARGS, nullptr},
    {"WrapText", PyWrapText, METH_VARARGS, nullptr},
    {"GetTextHeight", PyGetTextHeight, METH_VARARGS, nullptr},
    {"ResizeToTextHeight", PyResizeToTextHeight, METH_VARARGS, nullptr},
    {"GetTextWidth", PyGetTextWidth, METH_VARARGS, nullptr},
    {"ResizeToTextWidth", PyResizeToTextWidth, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* UITextMethodChain()
{
    // Links this table to the widget's, so a UIText object offers both sets of methods. It is
    // static because callers keep a pointer to it.
    static const PyUIMethodChain chain{g_textMethods, WidgetMethodChain()};
    return chain.methods ? &chain : nullptr;
}

}  // namespace
