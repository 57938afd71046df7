/*
 * Shows a fraction as a bar by resizing, shifting or clipping a single filler bitmap. SetSize and
 * the setters for value, style and orientation end in UpdateFiller, which turns the stored state
 * into the filler's size and offset plus a fill rectangle in the bar's own unscaled units. Render
 * scales that rectangle, moves it to the bar's place and draws the filler through it as a clip.
 * InsertChild and RemoveChild are refused, so Load adds the filler through InsertPiece. Scripts
 * can set and read the fraction.
 */
#include "client/mv/ui/widgets/progressbar.h"

#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/drawables/uibitmap.h"
#include "lumarc/graphics/gfxUIWindow.h"
#include "ostrel2/core/corErrorHandler.h"

#include <Python.h>
#include <tinyxml.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

const char kSource[] = "src/client/mv/ui/widgets/progressbar";

// Not a number counts as 0.
float Clamp01(float v)
{
    // Written as a negated test because every comparison with NaN is false, which sends NaN to the
    // 0 branch.
    return !(v > 0.0f) ? 0.0f : v > 1.0f ? 1.0f : v;
}

// trunc(n x p), p a float: the product as the float multiplication gives it.
int32_t Share(int32_t n, float p)
{
    // 150 at 0.333 gives 49.95 and so 49: the fraction is cut off, not rounded.
    return UISaturate(double(std::trunc(float(n) * p)));
}

const PyUIMethodChain* ProgressBarMethodChain();

}  // namespace

ProgressBar::ProgressBar(const utlPoint& size, bool visible) : WidgetComposite(size, visible) {}

int ProgressBar::InsertChild(Widget*)
{
    corReportErrorOrAbort(kSource, __LINE__, corLevelError, "InsertChild disallowed");
    return -1;
}

int ProgressBar::InsertChild(Widget*, Widget*)
{
    corReportErrorOrAbort(kSource, __LINE__, corLevelError, "InsertChild disallowed");
    return -1;
}

int ProgressBar::RemoveChild(Widget*)
{
    corReportErrorOrAbort(kSource, __LINE__, corLevelError, "RemoveChild disallowed");
    return -1;
}

PyObject* ProgressBar::CreatePyUIObject()
{
    return ::CreatePyUIObject("ProgressBar", static_cast<Widget*>(this), ProgressBarMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

int ProgressBar::Load(const TiXmlNode* node)
{
    // The filler is made and its "Filler" element read on the first Load only.
    if (!m_filler) {
        UIManager* ui = UIManager::GetInstance();
        Widget* w = ui ? ui->CreateWidgetInstance("Bitmap") : nullptr;
        m_filler = dynamic_cast<UIBitmap*>(w);
        if (!m_filler) {
            // The manager may hand back nothing or a widget that is not a UIBitmap; the latter is
            // deleted here, and a plain white bitmap takes its place.
            delete w;
            m_filler = new UIBitmap(utlPoint(0, 0), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, 0, false);
        }
        if (const TiXmlElement* element = node ? node->FirstChildElement("Filler") : nullptr)
            m_filler->Load(element);
        InsertPiece(m_filler);
    }
    if (const TiXmlElement* e = node ? node->ToElement() : nullptr) {
        // A missing attribute keeps the current value, but an unknown text does not: it selects
        // top to bottom here and the slide style below.
        if (const char* o = e->Attribute("orientation"))
            m_orientation = std::strcmp(o, "leftToRight") == 0   ? eLeftToRight
                            : std::strcmp(o, "rightToLeft") == 0 ? eRightToLeft
                            : std::strcmp(o, "bottomToTop") == 0 ? eBottomToTop
                                                                 : eTopToBottom;
        if (const char* s = e->Attribute("style"))
            m_style = std::strcmp(s, "reveal") == 0 ? eReveal : std::strcmp(s, "stretch") == 0 ? eStretch : eSlide;
        // Left open: a text that is not a number keeps the value.
        if (const char* p = e->Attribute("percentComplete")) {
            char* end = nullptr;
            const float v = std::strtof(p, &end);
            // "0.5x" is read as 0.5, while "abc" and "nan" change nothing. The value is not
            // clamped: 1.5 makes the filler of a stretched bar 100 wide 150 wide.
            if (end != p && std::isfinite(v))
                m_percent = v;
        }
    }
    const int result = node ? Widget::Load(node) : 0;
    // Runs after the base has read the node, so a size set there is taken into account.
    UpdateFiller();
    return result;
}

void ProgressBar::SetSize(const utlPoint& size)
{
    // The base goes first, because UpdateFiller reads the new width and height back.
    Widget::SetSize(size);
    UpdateFiller();
}

void ProgressBar::SetEffect(const gfxUIEffect& effect)
{
    Widget::SetEffect(effect);
    if (m_filler)
        m_filler->SetEffect(effect);
}

void ProgressBar::SetPercentComplete(float value)
{
    m_percent = Clamp01(value);
    UpdateFiller();
}

void ProgressBar::SetStyle(int32_t style)
{
    m_style = style;
    UpdateFiller();
}

void ProgressBar::SetOrientation(int32_t orientation)
{
    m_orientation = orientation;
    UpdateFiller();
}

void ProgressBar::UpdateFiller()
{
    // Before Load there is no filler; the setters then only store their values, and Load applies
    // them later.
    if (!m_filler)
        return;
    const int32_t W = GetWidth(), H = GetHeight();
    const float p = m_percent;
    m_fillRect = utlRect(0, 0, W, H);
    // The examples below use a bar of 200 x 20 at 0.25, so pw is 50 and ph is 5.
    const int32_t pw = Share(W, p), ph = Share(H, p);
    if (m_style == eReveal) {
        m_filler->SetAnchorOffset(utlPoint(0, 0));
        m_filler->SetSize(utlPoint(W, H));
        // Reveal keeps the filler at full size and narrows the clip: left to right gives (0, 0,
        // 50, 20), right to left moves the left edge to 200 - 50 = 150. The subtraction is done in
        // 64 bits because an unclamped fraction can make the share negative or larger than the
        // bar.
        if (m_orientation == eLeftToRight)
            m_fillRect.right = pw;
        else if (m_orientation == eRightToLeft)
            m_fillRect.left = UISaturate(int64_t(W) - pw);
        else if (m_orientation == eBottomToTop)
            m_fillRect.top = UISaturate(int64_t(H) - ph);
        else
            m_fillRect.bottom = ph;
    } else if (m_style == eStretch) {
        // Stretch leaves the clip at the whole bar and squeezes the picture to 50 wide. Right to
        // left also shifts it by 150, so that its right edge stays at 200.
        if (m_orientation == eLeftToRight) {
            m_filler->SetSize(utlPoint(pw, H));
            m_filler->SetAnchorOffset(utlPoint(0, 0));
        } else if (m_orientation == eRightToLeft) {
            m_filler->SetSize(utlPoint(pw, H));
            m_filler->SetAnchorOffset(utlPoint(UISaturate(int64_t(W) - pw), 0));
        } else if (m_orientation == eBottomToTop) {
            m_filler->SetSize(utlPoint(W, ph));
            m_filler->SetAnchorOffset(utlPoint(0, UISaturate(int64_t(H) - ph)));
        } else {
            m_filler->SetSize(utlPoint(W, ph));
            m_filler->SetAnchorOffset(utlPoint(0, 0));
        }
    } else {
        // Slide moves a filler of full size. Left to right puts it at 50 - 200 = -150, so its last
        // 50 units show, and the clip, still the whole bar, cuts off the rest.
        m_filler->SetSize(utlPoint(W, H));
        if (m_orientation == eLeftToRight)
            m_filler->SetAnchorOffset(utlPoint(UISaturate(int64_t(pw) - W), 0));
        else if (m_orientation == eRightToLeft)
            m_filler->SetAnchorOffset(utlPoint(UISaturate(int64_t(W) - pw), 0));
        else if (m_orientation == eBottomToTop)
            m_filler->SetAnchorOffset(utlPoint(0, UISaturate(int64_t(H) - ph)));
        else
            m_filler->SetAnchorOffset(utlPoint(0, UISaturate(int64_t(ph) - H)));
    }
    Invalidate(false);
}

void ProgressBar::Render(Window* window, RenderContext& context)
{
    gfxUIWindow* engine = window ? window->GetEngineWindow() : nullptr;
    UIManager* ui = UIManager::GetInstance();
    if (!IsVisible() || !engine || !ui)
        return;
    const UIScale s = GetScale();
    const utlRect place = DrawRectFor(window, context);
    // Saturated after the place is added: a fill as large as the integer
    // limit would overflow there.
    utlRect clip(UISaturate(std::trunc(double(m_fillRect.left) * s.x) + place.left),
                 UISaturate(std::trunc(double(m_fillRect.top) * s.y) + place.top),
                 UISaturate(std::trunc(double(m_fillRect.right) * s.x) + place.left),
                 UISaturate(std::trunc(double(m_fillRect.bottom) * s.y) + place.top));
    // Cut down to the clip already in force, so the bar cannot draw outside the area its
    // surroundings allow.
    clip.ClipTo(ui->UnscaleClipRect(engine->GetClipRect()));
    // Each push needs its pop; a return added between them would leave the clip in force for
    // whatever is drawn next.
    ui->PushScaledClipRect(clip, engine);
    RenderChildren(window, context);
    ui->PopClipRect(engine);
}

namespace {

ProgressBar* Self(PyObject* self)
{
    return PyWidgetSelf<ProgressBar>(self);
}

PyObject* PySetPercentComplete(PyObject* self, PyObject* args)
{
    float v = 0.0f;
    if (!PyArg_ParseTuple(args, "f:SetPercentComplete", &v))
        return nullptr;
    ProgressBar* bar = Self(self);
    if (!bar)
        return nullptr;
    bar->SetPercentComplete(Clamp01(v));
    Py_RETURN_NONE;
}

PyObject* PyGetPercentComplete(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetPercentComplete"))
        return nullptr;
    ProgressBar* bar = Self(self);
    // The stored value can lie outside 0 to 1 after Load, so it is clamped again: a stored 1.5
    // reads as 1.0.
    return bar ? PyFloat_FromDouble(double(Clamp01(bar->GetStoredPercentComplete()))) : nullptr;
}

PyMethodDef g_barMethods[] = {
    {"SetPercentComplete", PySetPercentComplete, METH_VARARGS, nullptr},
    {"GetPercentComplete", PyGetPercentComplete, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* ProgressBarMethodChain()
{
    // Continues with the plain widget methods rather than the composite ones, in line with the
    // refused child calls.
    static const PyUIMethodChain chain{g_barMethods, WidgetMethodChain()};
    return &chain;
}

}  // namespace
