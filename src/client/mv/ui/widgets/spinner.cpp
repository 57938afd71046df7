/*
 * Turns button presses, holding time and wheel turns into clamped changes of one integer. Load
 * builds the two buttons and registers callbacks on them; OnMouseDown only hands a press to the
 * button it finds, and that button's own message comes back through OnPartButtonDown, which steps
 * the value. Update sends the same message again for the held button, so the first press and its
 * repeats share one path. Each change of the value ends in SetValue, which clamps, lets
 * UpdateButtons enable or disable the ends, and then notifies. UpdateButtons may end the hold in
 * the middle of a step, so the hold state has to be set before stepping.
 */
#include "client/mv/ui/widgets/spinner.h"

#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/mappedcommand.h"
#include "client/mv/ui/widgets/pushbutton.h"
#include "client/mv/ui/widgets/rangemethods.h"
#include "client/mv/ui/widgets/rangesupport.h"
#include "client/mv/ui/widgets/widgetsupport.h"

#include <Python.h>
#include <tinyxml.h>

#include <cstring>

namespace {

const char kSource[] = "src/client/mv/ui/widgets/spinner";

const PyUIMethodChain* SpinnerMethodChain();

// A missing element still yields a button, loaded from null, so the spinner has both parts
// whatever the XML holds.
PushButton* NewPart(const TiXmlElement* element, const char* name)
{
    const TiXmlElement* e = element ? element->FirstChildElement(name) : nullptr;
    PushButton* b = uiwidgets::MakeChild<PushButton>("PushButton", [] { return new PushButton(utlPoint(0, 0), true); });
    b->Load(e);
    return b;
}

void OnMessage(Widget* part, int code, MappedCommand* command)
{
    MessageEvent key(code);
    part->AddCallback(key, command);
}

}  // namespace

Spinner::Spinner(const utlPoint& size, bool visible) : WidgetComposite(size, visible) {}

Spinner::~Spinner() = default;

// The children are fixed: Load adds the two buttons through InsertPiece, and the code here keeps
// plain pointers to them.
int Spinner::InsertChild(Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int Spinner::InsertChild(Widget*, Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int Spinner::RemoveChild(Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "RemoveChild disallowed");
}

// Hits on the spinner or its buttons all become the spinner; a hit on another widget, or a miss,
// passes through unchanged.
Widget* Spinner::GetWidgetAtPoint(const utlPoint& point)
{
    Widget* hit = WidgetComposite::GetWidgetAtPoint(point);
    if (hit && (hit == this || hit == m_Lesser || hit == m_Greater))
        return this;
    return hit;
}

void Spinner::Drop()
{
    m_Held = nullptr;
    m_RepeatTime = 0;
}

void Spinner::UpdateButtons()
{
    if (!m_Lesser || !m_Greater)
        return;
    // Tested before wrapping, because a range of one value leaves nowhere to step even when it
    // wraps.
    if (m_Minimum == m_Maximum) {
        Drop();
        m_Lesser->SetDown(false);
        m_Greater->SetDown(false);
        m_Lesser->Enable(false);
        m_Greater->Enable(false);
        return;
    }
    if (m_Wrap) {
        m_Lesser->Enable(true);
        m_Greater->Enable(true);
        return;
    }
    struct End {
        PushButton* button;
        bool atEnd;
    };
    for (const End& end : {End{m_Lesser, m_Value == m_Minimum}, End{m_Greater, m_Value == m_Maximum}}) {
        if (end.atEnd) {
            end.button->SetDown(false);
            end.button->Enable(false);
            // Only the button that reached its end loses the hold; a hold on the other one goes
            // on.
            if (m_Held == end.button)
                Drop();
        } else {
            end.button->Enable(true);
        }
    }
}

void Spinner::SetRange(int32_t minimum, int32_t maximum)
{
    // A reversed range collapses onto its minimum: SetRange(5, 2) becomes 5 to 5, which disables
    // both buttons. SetValue's clamp relies on minimum never exceeding maximum.
    if (maximum < minimum) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelWarning, "Bad range specified");
        maximum = minimum;
    }
    m_Minimum = minimum;
    m_Maximum = maximum;
    // Needed although SetValue also calls it, since SetValue returns early on an unchanged value.
    // With value 5, going from 0..5 to 0..10 must enable the greater button again.
    UpdateButtons();
    SetValue(m_Value);
}

// The 64-bit parameter lets callers pass sums beyond int32_t, which are clamped before narrowing.
// The value is stored and the buttons updated before the message goes out, so a handler sees the
// new state, and setting the same value again from it does nothing.
void Spinner::SetValue(int64_t value)
{
    const int32_t v = static_cast<int32_t>(std::clamp<int64_t>(value, m_Minimum, m_Maximum));
    if (v == m_Value)
        return;
    m_Value = v;
    UpdateButtons();
    uiwidgets::SendValueChanged(this, v);
}

// In a wrapping range of 1 to 3, a step from 3 gives 1; without wrapping it stays at 3. Adding in
// 64 bits keeps the step from overflowing at the largest int32_t.
void Spinner::StepUp()
{
    if (m_Wrap && m_Value == m_Maximum)
        SetValue(m_Minimum);
    else
        SetValue(std::min<int64_t>(m_Maximum, int64_t(m_Value) + 1));
}

void Spinner::StepDown()
{
    if (m_Wrap && m_Value == m_Minimum)
        SetValue(m_Maximum);
    else
        SetValue(std::max<int64_t>(m_Minimum, int64_t(m_Value) - 1));
}

void Spinner::SetSideBySide(bool sideBySide)
{
    m_SideBySide = sideBySide;
    Layout();
}

// Side by side, the lesser button takes offset 0 and the greater one the second half; stacked, the
// greater takes offset 0. Halves round down, so a width of 41 gives two buttons of 20 and one
// column left over.
void Spinner::Layout()
{
    if (!m_Lesser || !m_Greater)
        return;
    const utlPoint size = GetSize();
    if (m_SideBySide) {
        const utlPoint half(size.x / 2, size.y);
        m_Lesser->SetSize(half);
        m_Greater->SetSize(half);
        m_Lesser->SetAnchorOffset(utlPoint(0, 0));
        m_Greater->SetAnchorOffset(utlPoint(size.x / 2, 0));
    } else {
        const utlPoint half(size.x, size.y / 2);
        m_Lesser->SetSize(half);
        m_Greater->SetSize(half);
        m_Greater->SetAnchorOffset(utlPoint(0, 0));
        m_Lesser->SetAnchorOffset(utlPoint(0, size.y / 2));
    }
}

void Spinner::SetSize(const utlPoint& size)
{
    WidgetComposite::SetSize(size);
    Layout();
}

void Spinner::Enable(bool enable)
{
    if (enable == IsEnabled())
        return;
    WidgetComposite::Enable(enable);
    for (PushButton* b : {m_Lesser, m_Greater})
        if (b)
            b->Enable(enable);
    Drop();
}

// Steps at most once per call. At 600 ms the timer falls back to 500, so the next step is due 100
// ms later; after a long gap the surplus stays and is worked off by the following calls.
void Spinner::Update(uint32_t elapsedMilliseconds)
{
    if (!m_Held)
        return;
    m_RepeatTime += elapsedMilliseconds;
    if (m_RepeatTime < kFirstRepeatMilliseconds)
        return;
    // Subtracted before the message is handled, because the step may call Drop and zero the timer;
    // subtracting afterwards would wrap the unsigned value.
    m_RepeatTime -= kRepeatMilliseconds;
    MessageEvent down(MessageEvent::eMessageButtonDown);
    down.Phase = UIEvent::ePhaseOn;
    down.Source = m_Held;
    m_Held->HandleEvent(&down);
}

int Spinner::OnMouseWheel(MouseEvent* event)
{
    // With a range of 0 to 10 and value 9, a count of 3 gives 12, which is clamped to 10.
    SetValue(int64_t(m_Value) + event->ScrollCount);
    return eHandledStop;
}

PushButton* Spinner::ButtonAt(int32_t x, int32_t y)
{
    // Picking shifts a point by the scroll offset of every composite on the
    // way down to the buttons: this one and the lists that hold it.
    int64_t px = x, py = y;
    for (const WidgetComposite* c = this; c; c = c->GetHolder()) {
        const utlPoint offset = c->GetScaledOffset();
        px -= offset.x;
        py -= offset.y;
    }
    const utlPoint local(UISaturate(px), UISaturate(py));
    for (PushButton* b : {m_Greater, m_Lesser})
        if (b && b->GetWidgetAtPoint(local) == b)
            return b;
    return nullptr;
}

int Spinner::OnMouseDown(MouseEvent* event)
{
    // The button presses itself (capture, down look, its ButtonDown message
    // that steps the value); a disabled button is never found.
    if (PushButton* button = ButtonAt(event->LocX, event->LocY))
        return button->OnMouseDown(event);
    return eNotHandled;
}

int Spinner::OnPartButtonDown(UIEvent* event)
{
    Widget* source = event ? event->Source : nullptr;
    if (source != m_Lesser && source != m_Greater)
        return eHandledContinue;
    // A repeat arrives with the hold already set and must not restart the timer. A new hold is
    // recorded before the step, so that a step reaching the end can drop it.
    if (!m_Held) {
        m_Held = source;
        m_RepeatTime = 0;
    }
    if (source == m_Lesser)
        StepDown();
    else
        StepUp();
    return eHandledContinue;
}

int Spinner::OnPartButtonUp(UIEvent*)
{
    Drop();
    return eHandledContinue;
}

int Spinner::Load(const TiXmlNode* node)
{
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    // The buttons and their callbacks are made once; a later Load keeps them and only applies the
    // settings again.
    if (!m_Lesser) {
        m_Lesser = NewPart(element, "LesserButton");
        m_Greater = NewPart(element, "GreaterButton");
        InsertPiece(m_Lesser);
        InsertPiece(m_Greater);
        for (PushButton* b : {m_Lesser, m_Greater}) {
            OnMessage(b, MessageEvent::eMessageButtonDown,
                      new MappedCommandC<Spinner>(this, &Spinner::OnPartButtonDown));
            OnMessage(b, MessageEvent::eMessageButtonUp, new MappedCommandC<Spinner>(this, &Spinner::OnPartButtonUp));
        }
    }
    if (node && Widget::Load(node) < 0)
        return -1;
    bool sideBySide = m_SideBySide;
    if (const char* style = element ? element->Attribute("style") : nullptr)
        sideBySide = std::strcmp(style, "vertical") != 0;
    int32_t wrap = m_Wrap ? 1 : 0;
    // Seeded with the current settings, so an absent attribute leaves its setting as it was.
    int32_t minimum = m_Minimum, maximum = m_Maximum, page = m_PageSize, value = m_Value;
    uiwidgets::ReadIntAttribute(element, "minRange", minimum);
    uiwidgets::ReadIntAttribute(element, "maxRange", maximum);
    uiwidgets::ReadIntAttribute(element, "wrapRange", wrap);
    uiwidgets::ReadIntAttribute(element, "pageSize", page);
    uiwidgets::ReadIntAttribute(element, "currentValue", value);
    SetSideBySide(sideBySide);
    // Set before SetRange, whose UpdateButtons reads it to decide whether the ends disable a
    // button.
    m_Wrap = wrap != 0;
    SetRange(minimum, maximum);
    m_PageSize = page;
    // Clamped to the new range. From a value of 0, a range of 1 to 5 with currentValue 3 changes
    // the value twice, to 1 in SetRange and to 3 here, and sends a message each time.
    SetValue(value);
    // Reached only on success; a failed Widget::Load returns before the spinner joins the set.
    UpdateSet().insert(this);
    return 0;
}

PyObject* Spinner::CreatePyUIObject()
{
    return ::CreatePyUIObject("Spinner", static_cast<Widget*>(this), SpinnerMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

namespace {

PyMethodDef g_spinnerMethods[] = {
    {"SetRange", uiwidgets::PySetRange<Spinner>, METH_VARARGS, nullptr},
    {"SetCurrentValue", uiwidgets::PySetCurrentValue<Spinner>, METH_VARARGS, nullptr},
    {"SetPageSize", uiwidgets::PySetPageSize<Spinner>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* SpinnerMethodChain()
{
    // Static, so the returned pointer stays valid after the call.
    static const PyUIMethodChain chain{g_spinnerMethods, WidgetMethodChain()};
    return &chain;
}

}  // namespace
