/*
 * Turns presses, drags and wheel steps on a track and thumb into a clamped integer, and the
 * integer back into the thumb's offset. Load creates both buttons once, hooks them to shared
 * handlers and then applies the style and range. Input ends in SetValue, which notifies and calls
 * PlaceThumb only when the value really changes. Mouse moves record m_LastMouse, which a later
 * press uses as its position and as the start of a drag. m_Dragging decides whether a move changes
 * the value, from button down to button up.
 */
#include "client/mv/ui/widgets/slider.h"

#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/drawables/uibitmap.h"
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

const char kSource[] = "src/client/mv/ui/widgets/slider";

// Needed here because CreatePyUIObject comes before the definition.
const PyUIMethodChain* SliderMethodChain();

// The part is made whether or not the XML has an element for it; without one its Load gets a null
// node.
PushButton* NewPart(const TiXmlElement* element, const char* name)
{
    const TiXmlElement* e = element ? element->FirstChildElement(name) : nullptr;
    PushButton* b = uiwidgets::MakeChild<PushButton>("PushButton", [] { return new PushButton(utlPoint(0, 0), true); });
    b->Load(e);
    return b;
}

// Keys the callback by message code, the remaining fields keeping what the MessageEvent
// constructor gives them.
void OnMessage(Widget* part, int code, MappedCommand* command)
{
    MessageEvent key(code);
    part->AddCallback(key, command);
}

}  // namespace

Slider::Slider(const utlPoint& size, bool visible) : WidgetComposite(size, visible) {}

Slider::~Slider() = default;

// The handlers count on the track and thumb being the only pieces, so outside insertion and
// removal are refused; Load uses InsertPiece.
int Slider::InsertChild(Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int Slider::InsertChild(Widget*, Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int Slider::RemoveChild(Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "RemoveChild disallowed");
}

void Slider::SetRange(int32_t minimum, int32_t maximum)
{
    // Keeps minimum <= maximum, which the std::clamp in SetValue requires. An inverted pair such
    // as (10, 5) becomes 10 to 10.
    if (maximum < minimum) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelWarning, "Bad range specified");
        maximum = minimum;
    }
    m_Minimum = minimum;
    m_Maximum = maximum;
    SetValue(m_Value);
}

void Slider::SetValue(int64_t value)
{
    const int32_t v = static_cast<int32_t>(std::clamp<int64_t>(value, m_Minimum, m_Maximum));
    // An unchanged value sends nothing and leaves the thumb where it is, so code that changes the
    // geometry calls PlaceThumb itself.
    if (v == m_Value)
        return;
    m_Value = v;
    uiwidgets::SendValueChanged(this, v);
    PlaceThumb();
}

// Works from the slider's own size, which the track shares because Load ties it to its parent. The
// thumb moves along one axis and is centred on the other.
void Slider::PlaceThumb()
{
    if (!m_Track || !m_Thumb)
        return;
    const int64_t span = int64_t(m_Maximum) - m_Minimum;
    // A range of a single value would divide by zero, so the thumb goes to the start. Horizontal
    // example: slider 144 x 20, thumb 16 x 12, range 0 to 64, value 16 gives 0.25 * 128 = 32 along
    // and 8 / 2 = 4 across.
    const double f = span == 0 ? 0.0 : double(int64_t(m_Value) - m_Minimum) / double(span);
    const utlPoint size = GetSize();
    const utlPoint thumb = m_Thumb->GetSize();
    const int64_t w = int64_t(size.x) - thumb.x;
    const int64_t h = int64_t(size.y) - thumb.y;
    if (m_Vertical)
        m_Thumb->SetAnchorOffset(
            utlPoint(uiwidgets::ClampToInt32(w / 2), uiwidgets::ClampToInt32(uiwidgets::TruncToInt(f * double(h)))));
    else
        m_Thumb->SetAnchorOffset(
            utlPoint(uiwidgets::ClampToInt32(uiwidgets::TruncToInt(f * double(w))), uiwidgets::ClampToInt32(h / 2)));
}

void Slider::SetSize(const utlPoint& size)
{
    WidgetComposite::SetSize(size);
    PlaceThumb();
}

void Slider::Enable(bool enable)
{
    // Returns early when nothing changes; the parts are null until Load.
    if (enable == IsEnabled())
        return;
    WidgetComposite::Enable(enable);
    if (m_Track)
        m_Track->Enable(enable);
    if (m_Thumb)
        m_Thumb->Enable(enable);
}

int Slider::OnMouseWheel(MouseEvent* event)
{
    // The sum is made in 64 bits, so it can't wrap before the clamp.
    SetValue(int64_t(m_Value) + event->ScrollCount);
    return eHandledStop;
}

int Slider::OnPartButtonDown(UIEvent* event)
{
    if (!m_Track || !m_Thumb)
        return eHandledContinue;
    if (event->Source == m_Track) {
        const utlRect r = m_Track->GetScreenRect();
        const int64_t length = m_Vertical ? int64_t(r.bottom) - r.top : int64_t(r.right) - r.left;
        const int64_t at = m_Vertical ? int64_t(m_LastMouse.y) - r.top : int64_t(m_LastMouse.x) - r.left;
        // A track without length maps every press to the minimum.
        const double fraction = length == 0 ? 0.0 : double(at) / double(length);
        const double span = double(int64_t(m_Maximum) - m_Minimum);
        // The half rounds the distance from the minimum to the nearest step. On a 128 pixel track
        // with range 0 to 10, a press at 48 gives 3.75 + 0.5, truncated to 4, and one at 40 gives
        // 3.125 + 0.5, truncated to 3.
        SetValue(int64_t(m_Minimum) + uiwidgets::TruncToInt(fraction * span + 0.5));
        // The thumb now lies near the mouse while the track has the press, so it leaves picking
        // and looks pressed until OnPartButtonUp.
        m_Thumb->SetPickable(false);
        m_Thumb->SetDown(true);
    } else if (event->Source != m_Thumb) {
        return eHandledContinue;
    }
    // Reached from both parts. After a track press the thumb has already jumped, so the drag goes
    // on from its new offset.
    m_DragAnchor = m_LastMouse;
    m_Dragging = true;
    return eHandledContinue;
}

// Restores the thumb whichever part took the press; doing so after a plain thumb drag changes
// nothing needed.
int Slider::OnPartButtonUp(UIEvent*)
{
    m_Dragging = false;
    if (m_Thumb) {
        m_Thumb->SetDown(false);
        m_Thumb->SetPickable(true);
    }
    return eHandledContinue;
}

int Slider::OnPartMouseMove(UIEvent* event)
{
    auto* mouse = static_cast<MouseEvent*>(event);
    // Recorded even when no drag is on, because OnPartButtonDown takes the press position from
    // here.
    m_LastMouse = utlPoint(mouse->LocX, mouse->LocY);
    if (!m_Dragging || !m_Thumb)
        return eHandledContinue;
    const utlPoint size = GetSize();
    const utlPoint thumb = m_Thumb->GetSize();
    const utlPoint offset = m_Thumb->GetAnchorOffset();
    const int64_t length = m_Vertical ? int64_t(size.y) - thumb.y : int64_t(size.x) - thumb.x;
    // With no room to travel every place means the minimum, and the division below is avoided.
    if (length <= 0) {
        SetValue(m_Minimum);
        return eHandledContinue;
    }
    const int64_t moved = m_Vertical ? int64_t(m_LastMouse.y) - m_DragAnchor.y : int64_t(m_LastMouse.x) - m_DragAnchor.x;
    const int64_t from = m_Vertical ? offset.y : offset.x;
    // Clamping holds the thumb inside the slider when the mouse runs past an end.
    const int64_t candidate = std::clamp<int64_t>(from + moved, 0, length);
    const double span = double(int64_t(m_Maximum) - m_Minimum);
    // Range 0 to 8, length 128, thumb at 32 and mouse moved 10: 42 / 128 * 8 + 0.5 = 3.125, so the
    // value is 3 and the thumb lands at 48. The anchor then advances 16, and the next move starts
    // from 48 - 6 = 42, the unrounded place.
    SetValue(uiwidgets::TruncToInt(double(candidate) / double(length) * span + double(m_Minimum) + 0.5));
    // The grab point stays under the mouse: the anchor follows the thumb.
    const utlPoint now = m_Thumb->GetAnchorOffset();
    m_DragAnchor.x = uiwidgets::ClampToInt32(int64_t(m_DragAnchor.x) + now.x - offset.x);
    m_DragAnchor.y = uiwidgets::ClampToInt32(int64_t(m_DragAnchor.y) + now.y - offset.y);
    return eHandledContinue;
}

// Stops enter and exit messages while the thumb has the capture, as happens when a drag runs off
// it; otherwise they count as not handled.
int Slider::OnThumbEnterExit(UIEvent*)
{
    return m_Thumb && uiwidgets::HoldsCapture(m_Thumb) ? eHandledStop : eNotHandled;
}

void Slider::AttachCallbacks(PushButton* part, bool thumb)
{
    OnMessage(part, MessageEvent::eMessageButtonDown, new MappedCommandC<Slider>(this, &Slider::OnPartButtonDown));
    OnMessage(part, MessageEvent::eMessageButtonUp, new MappedCommandC<Slider>(this, &Slider::OnPartButtonUp));
    MouseEvent move;
    move.EventCode = MouseEvent::eMouseMove;
    part->AddCallback(move, new MappedCommandC<Slider>(this, &Slider::OnPartMouseMove));
    // Only the thumb needs the enter and exit handler.
    if (thumb) {
        OnMessage(part, MessageEvent::eMessageMouseEnter, new MappedCommandC<Slider>(this, &Slider::OnThumbEnterExit));
        OnMessage(part, MessageEvent::eMessageMouseExit, new MappedCommandC<Slider>(this, &Slider::OnThumbEnterExit));
    }
}

int Slider::Load(const TiXmlNode* node)
{
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    // Runs on the first Load only; later ones keep the parts and their callbacks, so nothing is
    // registered twice.
    if (!m_Track) {
        m_Track = NewPart(element, "Track");
        m_Thumb = NewPart(element, "Thumb");
        InsertPiece(m_Track);
        InsertPiece(m_Thumb);
        m_Track->ResizeToParent(true);
        // A part may have no picture, hence the test before each use.
        if (m_Track->GetBitmap())
            m_Track->GetBitmap()->SetOpaqueClick(true);
        if (m_Thumb->GetBitmap())
            m_Thumb->GetBitmap()->SetOpaqueClick(true);
        AttachCallbacks(m_Track, false);
        AttachCallbacks(m_Thumb, true);
    }
    // A failure here returns before the style, range and value are touched, though the parts
    // remain.
    if (node && Widget::Load(node) < 0)
        return -1;
    bool vertical = m_Vertical;
    if (const char* style = element ? element->Attribute("style") : nullptr)
        vertical = std::strcmp(style, "horizontal") != 0;
    // Current settings serve as defaults for absent attributes.
    int32_t minimum = m_Minimum, maximum = m_Maximum, page = m_PageSize, value = m_Value;
    uiwidgets::ReadIntAttribute(element, "minRange", minimum);
    uiwidgets::ReadIntAttribute(element, "maxRange", maximum);
    uiwidgets::ReadIntAttribute(element, "pageSize", page);
    uiwidgets::ReadIntAttribute(element, "currentValue", value);
    m_Vertical = vertical;
    // The range goes in first so that SetValue clamps against the new limits. If the old value
    // falls outside them, this call already sends a message of its own.
    SetRange(minimum, maximum);
    m_PageSize = page;
    SetValue(value);
    // Needed when the value didn't change: a first Load with range 0 to 100 and value 0 passes
    // both calls above without placing the thumb.
    PlaceThumb();
    return 0;
}

PyObject* Slider::CreatePyUIObject()
{
    // Qualified with :: to reach the free function instead of this member.
    return ::CreatePyUIObject("Slider", static_cast<Widget*>(this), SliderMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

namespace {

// Ends with a null row, which has to stay last.
PyMethodDef g_sliderMethods[] = {
    {"SetRange", uiwidgets::PySetRange<Slider>, METH_VARARGS, nullptr},
    {"SetCurrentValue", uiwidgets::PySetCurrentValue<Slider>, METH_VARARGS, nullptr},
    {"SetPageSize", uiwidgets::PySetPageSize<Slider>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* SliderMethodChain()
{
    // Built on the first call and kept for the life of the program, so the returned pointer stays
    // valid.
    static const PyUIMethodChain chain{g_sliderMethods, WidgetMethodChain()};
    return &chain;
}

}  // namespace
