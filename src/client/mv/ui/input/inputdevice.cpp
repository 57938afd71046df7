/*
 * Orders and stores input events and derives further mouse events from them. Events wait in
 * m_queue, sorted by InputEventOrder, until TakeEvents hands them over; MouseDevice::Poll walks
 * that queue and adds clicks, double clicks and drags. A device owns its events until they are
 * taken, and the destructor deletes those left. The fields used for sorting must not change while
 * an event is queued, since the set places it once, on insertion.
 */
#include "client/mv/ui/input/inputdevice.h"

#include <cstring>
#include <functional>

#include "client/mv/ui/input/inputevents.h"

bool InputEventOrder::operator()(const UIEvent* a, const UIEvent* b) const
{
    if (a->Time != b->Time)
        return a->Time < b->Time;
    if (a->Type != b->Type)
        return a->Type < b->Type;
    if (a->Sequence != b->Sequence)
        return a->Sequence < b->Sequence;
    // Both types are equal here, so one check covers both casts. A derived click shares time, type
    // and sequence with its release, which leaves EventCode to order the two.
    if (a->Type == UIEvent::eTypeMouse) {
        const int codeA = static_cast<const MouseEvent*>(a)->EventCode;
        const int codeB = static_cast<const MouseEvent*>(b)->EventCode;
        if (codeA != codeB)
            return codeA < codeB;
    } else if (a->Type == UIEvent::eTypeKeyboard) {
        const auto* keyA = static_cast<const KeyboardEvent*>(a);
        const auto* keyB = static_cast<const KeyboardEvent*>(b);
        if (keyA->EventCode != keyB->EventCode)
            return keyA->EventCode < keyB->EventCode;
        if (keyA->EventSubCode != keyB->EventSubCode)
            return keyA->EventSubCode < keyB->EventSubCode;
    }
    // std::less orders unrelated pointers consistently, which a plain < does not promise.
    return std::less<const UIEvent*>()(a, b);
}

InputDevice::~InputDevice()
{
    for (UIEvent* event : m_queue)
        delete event;
}

void InputDevice::TakeEvents(InputEventQueue& out)
{
    out.merge(m_queue);
    // merge leaves only elements it could not take; a multiset takes all.
    m_queue.clear();
}

int KeyboardDevice::Activate()
{
    m_active = true;
    return 0;
}

int KeyboardDevice::Deactivate()
{
    // Releases are not seen while inactive, so a bit kept here could leave a modifier stuck.
    m_state = 0;
    std::memset(m_keyModifiers, 0, sizeof m_keyModifiers);
    m_active = false;
    return 0;
}

std::uint32_t KeyboardDevice::ModifierWord() const
{
    std::uint32_t word = 0;
    // Either side is enough: releasing left shift while right shift is held keeps eModShift.
    if (m_state & (eLeftShift | eRightShift))
        word |= UIEvent::eModShift;
    if (m_state & (eLeftControl | eRightControl))
        word |= UIEvent::eModControl;
    if (m_state & (eLeftAlt | eRightAlt))
        word |= UIEvent::eModAlt;
    return word;
}

std::uint32_t KeyboardDevice::GetKeyModifiers(int keyCode) const
{
    return keyCode >= 0 && keyCode < 256 ? m_keyModifiers[keyCode] : 0;
}

void KeyboardDevice::SetKeyModifiers(int keyCode, std::uint32_t modifiers)
{
    if (keyCode >= 0 && keyCode < 256)
        m_keyModifiers[keyCode] = modifiers;
}

int MouseDevice::Activate()
{
    m_active = true;
    return 0;
}

void MouseDevice::ResetClickState()
{
    m_pressTime = m_clickTime = m_dragTime = kUnset;
    m_pressedButton = MouseEvent::eButtonNone;
}

int MouseDevice::Deactivate()
{
    ResetClickState();
    m_active = false;
    return 0;
}

void MouseDevice::TakeEvents(InputEventQueue& out)
{
    InputDevice::TakeEvents(out);
    // The taken events may be deleted and their addresses reused; a stale entry would make Poll
    // skip a new event at the same address.
    m_walked.clear();
}

int MouseDevice::Poll()
{
    if (!m_active)
        return 0;
    // Inserting into a multiset keeps iterators valid, so events can be added during the walk. A
    // derived event met later falls to the default case and derives nothing.
    for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
        if (!m_walked.insert(*it).second || (*it)->Type != UIEvent::eTypeMouse)
            continue;
        const auto& event = static_cast<const MouseEvent&>(**it);
        MouseEvent* derived = nullptr;
        switch (event.EventCode) {
        case MouseEvent::eMouseDown:
            m_pressTime = m_dragTime = event.Time;
            m_pressedButton = event.ButtonID;
            m_pressX = event.LocX;
            m_pressY = event.LocY;
            // A second press more than 200 after the last click starts over as a single click.
            if (m_clickTime != kUnset && m_pressTime - m_clickTime > 200)
                m_clickTime = kUnset;
            break;
        case MouseEvent::eMouseUp:
            // Down at 1000 and up at 1100 give a click; down again at 1250 and up at 1300 give a
            // double click, after which the state is cleared.
            if (m_pressTime != kUnset && event.Time - m_pressTime <= 200) {
                derived = new MouseEvent(event);
                if (m_clickTime == kUnset) {
                    derived->EventCode = MouseEvent::eMouseClicked;
                    m_clickTime = event.Time;
                    m_dragTime = kUnset;
                } else {
                    derived->EventCode = MouseEvent::eMouseDoubleClicked;
                    m_pressTime = m_clickTime = m_dragTime = kUnset;
                }
                derived->Phase = UIEvent::ePhaseOn;
            } else {
                m_pressTime = m_clickTime = m_dragTime = kUnset;
            }
            break;
        case MouseEvent::eMouseMove:
            if (m_dragTime != kUnset) {
                const std::int64_t dx = std::int64_t{event.LocX} - m_pressX;
                const std::int64_t dy = std::int64_t{event.LocY} - m_pressY;
                // Less than 4 on both axes is no drag: from a press at (10, 10), (13, 13) gives
                // none and (14, 10) does. The drag carries the button and place of the press.
                // Clearing the times stops the release from clicking and allows one drag per
                // press.
                if (dx >= 4 || dx <= -4 || dy >= 4 || dy <= -4) {
                    m_pressTime = m_clickTime = kUnset;
                    derived = new MouseEvent(event);
                    derived->EventCode = MouseEvent::eMouseDrag;
                    derived->ButtonID = m_pressedButton;
                    derived->LocX = m_pressX;
                    derived->LocY = m_pressY;
                    m_dragTime = kUnset;
                }
            }
            break;
        default:
            break;
        }
        if (derived) {
            derived->DownButtons = 0;
            derived->ScrollCount = 0;
            m_queue.insert(derived);
        }
    }
    return 0;
}
