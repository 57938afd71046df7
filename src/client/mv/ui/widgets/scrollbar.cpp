/*
 * Builds a scroll bar out of four push buttons, turns their messages into value changes and turns
 * the value back into a thumb position. Load makes and wires the parts and then reads the style
 * and range; Layout sizes and anchors the parts and leaves the thumb to PlaceThumb. Step buttons,
 * track presses, the wheel and drags all end in SetValue, which clamps, notifies and places the
 * thumb again. Update keeps a held part stepping by sending it new button-down messages. The press
 * handlers of track and thumb read m_LastMouse, which mouse moves over those two parts refresh.
 */
#include "client/mv/ui/widgets/scrollbar.h"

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

const char kSource[] = "src/client/mv/ui/widgets/scrollbar";

// Declared ahead because CreatePyUIObject uses it before the method table is defined.
const PyUIMethodChain* ScrollBarMethodChain();

// A missing child element still yields a part: Load then gets a null node and the button starts at
// size 0 x 0.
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

// Anchors the same side of part and parent, so an anchor offset measures between matching edges.
void Anchor(Widget* w, int32_t anchor)
{
    w->SetChildAnchor(anchor);
    w->SetParentAnchor(anchor);
}

}  // namespace

ScrollBar::ScrollBar(const utlPoint& size, bool visible) : WidgetComposite(size, visible) {}

ScrollBar::~ScrollBar() = default;

// The layout and handlers rely on exactly the four parts made at load, so children can't be added
// or removed from outside; Load itself goes through InsertPiece.
int ScrollBar::InsertChild(Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int ScrollBar::InsertChild(Widget*, Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int ScrollBar::RemoveChild(Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "RemoveChild disallowed");
}

// An inverted range is reported and collapses onto its minimum: (10, 5) becomes 10 to 10. The
// current value then goes through SetValue, so it is clamped to the new limits with the page size
// in force.
void ScrollBar::SetRange(int32_t minimum, int32_t maximum)
{
    if (maximum < minimum) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelWarning, "Bad range specified");
        maximum = minimum;
    }
    m_Minimum = minimum;
    m_Maximum = maximum;
    SetValue(m_Value);
}

void ScrollBar::SetValue(int64_t value)
{
    // The page end, which a page of 0 or less puts past the maximum, kept
    // within 32 bits.
    const int64_t top = std::min<int64_t>(int64_t(m_Maximum) - m_PageSize + 1, INT32_MAX);
    // std::clamp needs its low bound no greater than its high one, so a page covering the range
    // goes straight to the minimum. With range 0 to 99 and page 36 the top is 99 - 36 + 1 = 64,
    // and a request for 80 gives 64.
    const int32_t v =
        m_Minimum < top ? static_cast<int32_t>(std::clamp<int64_t>(value, m_Minimum, top)) : m_Minimum;
    // The value is stored before the message goes out, so a handler reads the new one, though the
    // thumb hasn't moved yet.
    if (v != m_Value) {
        m_Value = v;
        uiwidgets::SendValueChanged(this, v);
    }
    // Runs for an unchanged value too, because a new range or page size moves the thumb even when
    // the value stays.
    PlaceThumb();
}

// The button at the low end of the axis takes up the space before the track: the greater one at
// the top, or the lesser one at the left.
int32_t ScrollBar::TrackStart() const
{
    if (m_Vertical)
        return m_Greater ? m_Greater->GetSize().y : 0;
    return m_Lesser ? m_Lesser->GetSize().x : 0;
}

int64_t ScrollBar::ThumbTravel(double fraction) const
{
    const utlPoint track = m_Track->GetSize();
    const utlPoint thumb = m_Thumb->GetSize();
    const int64_t length = m_Vertical ? int64_t(track.y) - thumb.y : int64_t(track.x) - thumb.x;
    return uiwidgets::TruncToInt(fraction * double(length));
}

void ScrollBar::PlaceThumb()
{
    if (!m_Track || !m_Thumb)
        return;
    const int64_t span = int64_t(m_Maximum) - m_Minimum + 1;
    // The divisor is the number of steps from the minimum to the page end; a page covering the
    // range would make it zero or negative, so the fraction is 0 there. Range 0 to 99, page 36,
    // value 16: 16 / 64 = 0.25. A 160 pixel track with a 32 pixel thumb gives a travel of 32, and
    // a track starting at 20 puts the thumb at 52.
    const double f = span > m_PageSize ? double(int64_t(m_Value) - m_Minimum) / double(span - m_PageSize) : 0.0;
    const int64_t travel = ThumbTravel(f);
    const int32_t along = uiwidgets::ClampToInt32(travel + TrackStart());
    m_Thumb->SetAnchorOffset(m_Vertical ? utlPoint(0, along) : utlPoint(along, 0));
    // The track's offset follows the thumb's middle, measured from the track's start: travel 32
    // with a 32 pixel thumb gives 48.
    if (m_Slide) {
        const utlPoint thumb = m_Thumb->GetSize();
        const int32_t centre = uiwidgets::ClampToInt32(travel + (m_Vertical ? thumb.y : thumb.x) / 2);
        m_Track->SetOffset(m_Vertical ? utlPoint(0, centre) : utlPoint(centre, 0));
    }
}

// Has to run after SetVertical or SetSlide, which only store their flags. SetSize can come before
// Load, when there are no parts yet, hence the early return.
void ScrollBar::Layout()
{
    if (!m_Lesser || !m_Greater || !m_Track || !m_Thumb)
        return;
    // The thumb takes its size from its picture: the texture region if one is set, otherwise the
    // whole texture.
    if (UIBitmap* bitmap = m_Thumb->GetBitmap()) {
        const utlRect& region = bitmap->GetTextureRegionRef();
        utlPoint size(0, 0);
        if (region != UIBitmap::kWholeTexture)
            size = utlPoint(uiwidgets::ClampToInt32(int64_t(region.right) - region.left),
                            uiwidgets::ClampToInt32(int64_t(region.bottom) - region.top));
        else
            bitmap->GetTextureSize(size);
        m_Thumb->SetSize(size);
    }
    // Anchored to the bar's start rather than the track's, which is why PlaceThumb adds
    // TrackStart.
    Anchor(m_Thumb, m_Vertical ? eWidgetAnchor_Top : eWidgetAnchor_Left);
    const utlPoint bar = GetSize();
    const utlPoint lesser = m_Lesser->GetSize();
    const utlPoint greater = m_Greater->GetSize();
    if (m_Vertical) {
        Anchor(m_Greater, eWidgetAnchor_Top);
        Anchor(m_Lesser, eWidgetAnchor_Bot);
        // The track gets what the two buttons leave: a bar 200 high with two 20 pixel buttons has
        // a 160 pixel track.
        m_Track->SetSize(
            utlPoint(bar.x, uiwidgets::ClampToInt32(int64_t(bar.y) - greater.y - lesser.y)));
    } else {
        Anchor(m_Lesser, eWidgetAnchor_Left);
        Anchor(m_Greater, eWidgetAnchor_Right);
        m_Track->SetSize(
            utlPoint(uiwidgets::ClampToInt32(int64_t(bar.x) - greater.x - lesser.x), bar.y));
    }
    m_Lesser->SetAnchorOffset(utlPoint(0, 0));
    m_Greater->SetAnchorOffset(utlPoint(0, 0));
    Anchor(m_Track, eWidgetAnchor_Center);
    m_Track->SetAnchorOffset(utlPoint(0, 0));
    m_Track->SetOffset(utlPoint(0, 0));
    if (UIBitmap* picture = m_Track->GetBitmap()) {
        if (m_Slide) {
            const utlPoint track = m_Track->GetSize();
            // Parent sizing goes off before the picture gets its own size, twice the track's
            // length, so a 160 pixel track has a 320 pixel picture to shift.
            picture->ResizeToParent(false);
            if (m_Vertical)
                picture->SetSize(utlPoint(picture->GetSize().x, uiwidgets::ClampToInt32(int64_t(track.y) * 2)));
            else
                picture->SetSize(utlPoint(uiwidgets::ClampToInt32(int64_t(track.x) * 2), picture->GetSize().y));
            Anchor(picture, m_Vertical ? eWidgetAnchor_Top : eWidgetAnchor_Left);
        } else {
            Anchor(picture, eWidgetAnchor_Center);
        }
    }
    PlaceThumb();
}

void ScrollBar::SetSize(const utlPoint& size)
{
    WidgetComposite::SetSize(size);
    Layout();
}

void ScrollBar::Enable(bool enable)
{
    if (enable == IsEnabled())
        return;
    WidgetComposite::Enable(enable);
    for (PushButton* b : {m_Lesser, m_Greater, m_Track, m_Thumb})
        if (b)
            b->Enable(enable);
    // Ends a running repeat on either change of state, so Update doesn't go on stepping a part
    // held before it.
    m_Held = nullptr;
    m_RepeatTime = 0;
}

// Sends one step per call at most; time beyond the step stays in m_RepeatTime for later calls.
void ScrollBar::Update(uint32_t elapsedMilliseconds)
{
    if (!m_Held)
        return;
    m_RepeatTime += elapsedMilliseconds;
    if (m_RepeatTime < kFirstRepeatMilliseconds)
        return;
    // Taking off 100 rather than resetting leaves 500 of the first 600 ms, so the next step is due
    // 100 ms later.
    m_RepeatTime -= kRepeatMilliseconds;
    MessageEvent down(MessageEvent::eMessageButtonDown);
    down.Phase = UIEvent::ePhaseOn;
    down.Source = m_Held;
    // The message reaches the same handler as a real press, which finds m_Held already set and
    // leaves the timer alone.
    m_Held->HandleEvent(&down);
}

int ScrollBar::OnMouseWheel(MouseEvent* event)
{
    // Added in 64 bits so that a large count can't wrap before SetValue clamps it.
    SetValue(int64_t(m_Value) + event->ScrollCount);
    return eHandledStop;
}

int ScrollBar::OnLesserDown(UIEvent*)
{
    // Only the first press starts the timer. Without this test each repeat from Update would reset
    // it and wait the full 600 ms again.
    if (!m_Held) {
        m_Held = m_Lesser;
        m_RepeatTime = 0;
    }
    SetValue(int64_t(m_Value) + 1);
    return eHandledContinue;
}

int ScrollBar::OnGreaterDown(UIEvent*)
{
    if (!m_Held) {
        m_Held = m_Greater;
        m_RepeatTime = 0;
    }
    SetValue(std::max<int64_t>(m_Minimum, int64_t(m_Value) - 1));
    return eHandledContinue;
}

int ScrollBar::OnTrackDown(UIEvent*)
{
    if (!m_Held) {
        m_Held = m_Track;
        m_RepeatTime = 0;
        // The thumb steps toward the mouse during the hold, so it is taken out of picking and
        // shown pressed until OnPartButtonUp restores it.
        m_Thumb->SetPickable(false);
        m_Thumb->SetDown(true);
    }
    // Compares the mouse with the thumb's current place on each repeat. The end is exclusive, and
    // once the mouse lies within the thumb neither branch steps, so the repeats stop having an
    // effect.
    const utlRect thumb = m_Thumb->GetScreenRect();
    const int32_t at = m_Vertical ? m_LastMouse.y : m_LastMouse.x;
    const int32_t start = m_Vertical ? thumb.top : thumb.left;
    const int32_t end = m_Vertical ? thumb.bottom : thumb.right;
    if (at < start)
        SetValue(std::max<int64_t>(m_Minimum, int64_t(m_Value) - 1));
    else if (at >= end)
        SetValue(int64_t(m_Value) + 1);
    return eHandledContinue;
}

// Leaves m_Held alone: a held thumb drags and doesn't repeat.
int ScrollBar::OnThumbDown(UIEvent*)
{
    m_DragAnchor = m_LastMouse;
    m_Dragging = true;
    return eHandledContinue;
}

// Shared by all four parts, so it undoes whatever any of the down handlers began.
int ScrollBar::OnPartButtonUp(UIEvent*)
{
    m_Held = nullptr;
    m_RepeatTime = 0;
    m_Dragging = false;
    if (m_Thumb) {
        m_Thumb->SetPickable(true);
        m_Thumb->SetDown(false);
    }
    return eHandledContinue;
}

int ScrollBar::OnPartMouseMove(UIEvent* event)
{
    // The cast relies on Load registering this handler for mouse moves alone.
    auto* mouse = static_cast<MouseEvent*>(event);
    m_LastMouse = utlPoint(mouse->LocX, mouse->LocY);
    if (!m_Dragging || !m_Thumb || !m_Track)
        return eHandledContinue;
    const utlPoint track = m_Track->GetSize();
    const utlPoint thumb = m_Thumb->GetSize();
    const utlPoint offset = m_Thumb->GetAnchorOffset();
    const int64_t length = m_Vertical ? int64_t(track.y) - thumb.y : int64_t(track.x) - thumb.x;
    // A thumb as long as the track has nowhere to go, and the division below needs a positive
    // length.
    if (length <= 0) {
        SetValue(m_Minimum);
        return eHandledContinue;
    }
    const int64_t moved = m_Vertical ? int64_t(m_LastMouse.y) - m_DragAnchor.y : int64_t(m_LastMouse.x) - m_DragAnchor.x;
    const int64_t from = int64_t(m_Vertical ? offset.y : offset.x) - TrackStart();
    const int64_t candidate = std::clamp<int64_t>(from + moved, 0, length);
    const double span = double(int64_t(m_Maximum) - m_PageSize - m_Minimum + 1);
    // Inverse of PlaceThumb. Range 0 to 99, page 36, length 128, thumb at the start and mouse
    // moved 45: 45 / 128 * 64 = 22.5, truncated to 22, which places the thumb at 44.
    SetValue(uiwidgets::TruncToInt(double(candidate) / double(length) * span + double(m_Minimum)));
    const utlPoint now = m_Thumb->GetAnchorOffset();
    // The anchor moves only as far as the thumb did. In that example it advances 44 of the 45
    // pixels, and the last one counts toward the next move instead of being lost.
    m_DragAnchor.x = uiwidgets::ClampToInt32(int64_t(m_DragAnchor.x) + now.x - offset.x);
    m_DragAnchor.y = uiwidgets::ClampToInt32(int64_t(m_DragAnchor.y) + now.y - offset.y);
    return eHandledContinue;
}

// While the thumb holds the capture, a drag may leave and re-enter it; those messages stop here.
int ScrollBar::OnThumbEnterExit(UIEvent*)
{
    return m_Thumb && uiwidgets::HoldsCapture(m_Thumb) ? eHandledStop : eNotHandled;
}

int ScrollBar::Load(const TiXmlNode* node)
{
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    // The parts are made and wired once. A later Load keeps them and reads only the bar's own
    // settings.
    if (!m_Track) {
        m_Track = NewPart(element, "Track");
        m_Lesser = NewPart(element, "LesserButton");
        m_Greater = NewPart(element, "GreaterButton");
        m_Thumb = NewPart(element, "Thumb");
        for (PushButton* b : {m_Track, m_Lesser, m_Greater, m_Thumb})
            InsertPiece(b);
        using C = MappedCommandC<ScrollBar>;
        // Every registration gets a command object of its own; none is shared between parts.
        OnMessage(m_Lesser, MessageEvent::eMessageButtonDown, new C(this, &ScrollBar::OnLesserDown));
        OnMessage(m_Greater, MessageEvent::eMessageButtonDown, new C(this, &ScrollBar::OnGreaterDown));
        OnMessage(m_Track, MessageEvent::eMessageButtonDown, new C(this, &ScrollBar::OnTrackDown));
        OnMessage(m_Thumb, MessageEvent::eMessageButtonDown, new C(this, &ScrollBar::OnThumbDown));
        for (PushButton* b : {m_Track, m_Lesser, m_Greater, m_Thumb})
            OnMessage(b, MessageEvent::eMessageButtonUp, new C(this, &ScrollBar::OnPartButtonUp));
        MouseEvent move;
        move.EventCode = MouseEvent::eMouseMove;
        m_Track->AddCallback(move, new C(this, &ScrollBar::OnPartMouseMove));
        m_Thumb->AddCallback(move, new C(this, &ScrollBar::OnPartMouseMove));
        OnMessage(m_Thumb, MessageEvent::eMessageMouseEnter, new C(this, &ScrollBar::OnThumbEnterExit));
        OnMessage(m_Thumb, MessageEvent::eMessageMouseExit, new C(this, &ScrollBar::OnThumbEnterExit));
    }
    // On failure the parts stay in place, but style, range and value are left as they were.
    if (node && Widget::Load(node) < 0)
        return -1;
    bool vertical = m_Vertical;
    if (const char* style = element ? element->Attribute("style") : nullptr)
        vertical = std::strcmp(style, "horizontal") != 0;
    int32_t slide = m_Slide ? 1 : 0;
    uiwidgets::ReadIntAttribute(element, "slide", slide);
    // Seeded with the current settings, so an absent attribute keeps its value.
    int32_t minimum = m_Minimum, maximum = m_Maximum, page = m_PageSize, value = m_Value;
    uiwidgets::ReadIntAttribute(element, "minRange", minimum);
    uiwidgets::ReadIntAttribute(element, "maxRange", maximum);
    uiwidgets::ReadIntAttribute(element, "pageSize", page);
    uiwidgets::ReadIntAttribute(element, "currentValue", value);
    m_Vertical = vertical;
    m_Slide = slide != 0;
    Layout();
    // Clamps the old value first, so one Load can send two messages: from value 0, a range of 10
    // to 20 with currentValue 15 sends 10, then 15.
    SetRange(minimum, maximum);
    // Set before SetValue, which needs the new page size for its upper limit.
    m_PageSize = page;
    SetValue(value);
    UpdateSet().insert(this);
    return 0;
}

PyObject* ScrollBar::CreatePyUIObject()
{
    // The leading :: is needed, since the member of the same name hides the free function.
    return ::CreatePyUIObject("ScrollBar", static_cast<Widget*>(this), ScrollBarMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

namespace {

// The null row ends the table, so new methods go above it.
PyMethodDef g_scrollBarMethods[] = {
    {"SetRange", uiwidgets::PySetRange<ScrollBar>, METH_VARARGS, nullptr},
    {"SetCurrentValue", uiwidgets::PySetCurrentValue<ScrollBar>, METH_VARARGS, nullptr},
    {"SetPageSize", uiwidgets::PySetPageSize<ScrollBar>, METH_VARARGS, nullptr},
    {"GetCurrentValue", uiwidgets::PyGetCurrentValue<ScrollBar>, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* ScrollBarMethodChain()
{
    // Static because callers keep a pointer to it after the function returns; the bar's own
    // methods come before the widget's.
    static const PyUIMethodChain chain{g_scrollBarMethods, WidgetMethodChain()};
    return &chain;
}

}  // namespace
