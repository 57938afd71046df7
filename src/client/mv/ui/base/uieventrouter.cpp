/*
 * Takes queued events in arrival order and passes them to widgets, while three deques record who
 * holds focus, capture and modality. The front of each deque is the current holder; those behind
 * it are earlier holders that get their turn back when the front leaves. Changes are announced at
 * once through Send, so widget code runs inside the setters. The router keeps raw pointers, so a
 * widget has to leave through RemoveWidget while it is whole, or ForgetHandler while it is being
 * destroyed.
 */
#include "client/mv/ui/base/uieventrouter.h"

#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/widget.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/inputmapper.h"
#include "client/mv/ui/input/uicursor.h"

#include <algorithm>

UIEventRouter* UIEventRouter::s_instance = nullptr;

namespace {

bool Remove(std::deque<Widget*>& stack, const Widget* w)
{
    auto it = std::find(stack.begin(), stack.end(), w);
    if (it == stack.end())
        return false;
    stack.erase(it);
    return true;
}

bool Contains(const std::deque<Widget*>& stack, const Widget* w)
{
    return std::find(stack.begin(), stack.end(), w) != stack.end();
}

// Whether `ancestor` is an event parent of `w` (w itself excluded).
bool IsAncestor(const Widget* ancestor, const Widget* w)
{
    for (const EventHandler* h = w->GetEventParent(); h; h = h->GetEventParent())
        if (h == static_cast<const EventHandler*>(ancestor))
            return true;
    return false;
}

}  // namespace

UIEventRouter::UIEventRouter()
{
    s_instance = this;
}

UIEventRouter::~UIEventRouter()
{
    // Shutdown comes first, while GetInstance still gives this router; the pointer is then cleared
    // only if a later router has not taken it over.
    Shutdown();
    if (s_instance == this)
        s_instance = nullptr;
}

int UIEventRouter::Initialize(Widget* rootWindow)
{
    // A second Initialize starts from nothing: queued events are deleted undelivered and the
    // stacks emptied without messages. m_active is left as it was, so an inactive router stays
    // inactive.
    const int result = Shutdown();
    if (result == 0) {
        m_mapper = new InputMapper;
        m_root = rootWindow;
    }
    m_initialized = true;
    return result;
}

int UIEventRouter::Shutdown()
{
    while (!m_queue.empty()) {
        UIEvent* e = m_queue.front();
        m_queue.pop_front();
        delete e;
    }
    m_modal.clear();
    m_focus.clear();
    m_capture.clear();
    m_hovered = nullptr;
    m_root = nullptr;
    delete m_mapper;
    m_mapper = nullptr;
    m_initialized = false;
    return 0;
}

void UIEventRouter::QueueEvent(UIEvent* event)
{
    if (event)
        m_queue.push_back(event);
}

// Delivers on the spot, past the queue, and deletes nothing: the event stays the caller's.
void UIEventRouter::SendEvent(UIEvent* event)
{
    if (CanDeliver() && event && event->Dest)
        event->Dest->HandleEvent(event);
}

// The message lives on the stack and is gone when the handler returns. While the router cannot
// deliver, the stacks still change but no message goes out.
void UIEventRouter::Send(Widget* w, int code)
{
    if (!w || !CanDeliver())
        return;
    MessageEvent message(code);
    message.Dest = w;
    w->HandleEvent(&message);
}

bool UIEventRouter::IsModal(const Widget* w) const
{
    return Contains(m_modal, w);
}

// Moves w to the front and keeps the old holder behind it: with A before B, focusing B tells A of
// the loss, makes the order B, A, then tells B. A widget that already has the focus is told again
// that it received it.
void UIEventRouter::SetKeyboardFocus(Widget* w)
{
    if (!w)
        return;
    Widget* old = GetKeyboardFocus();
    if (old && old != w)
        Send(old, MessageEvent::eMessageKeyboardFocusLost);
    Remove(m_focus, w);
    m_focus.push_front(w);
    Send(w, MessageEvent::eMessageKeyboardFocusReceived);
}

void UIEventRouter::ReleaseKeyboardFocus(Widget* w)
{
    if (!w)
        return;
    const bool top = GetKeyboardFocus() == w;
    if (top)
        Send(w, MessageEvent::eMessageKeyboardFocusLost);
    Remove(m_focus, w);
    if (top && !m_focus.empty())
        Send(m_focus.front(), MessageEvent::eMessageKeyboardFocusReceived);
}

void UIEventRouter::SetMouseCapture(Widget* w)
{
    if (!w)
        return;
    Widget* old = GetMouseCapture();
    if (old == w)
        return;
    // Unlike with the focus, the stack changes before the messages, so the old holder's handler
    // already sees w as the capture.
    Remove(m_capture, w);
    m_capture.push_front(w);
    if (old)
        Send(old, MessageEvent::eMessageMouseCaptureLost);
    Send(w, MessageEvent::eMessageMouseCaptureReceived);
}

void UIEventRouter::ReleaseMouseCapture(Widget* w)
{
    if (!w)
        return;
    Widget* old = GetMouseCapture();
    Remove(m_capture, w);
    if (old == w) {
        Send(w, MessageEvent::eMessageMouseCaptureLost);
        if (!m_capture.empty())
            Send(m_capture.front(), MessageEvent::eMessageMouseCaptureReceived);
    }
}

void UIEventRouter::SetModal(Widget* w)
{
    if (!w || Contains(m_modal, w))
        return;
    // Capture and focus move to w only if their holder lies outside it; with no holder they stay
    // unset.
    if (Widget* capture = GetMouseCapture(); capture && !IsAncestor(w, capture))
        SetMouseCapture(w);
    if (Widget* focus = GetKeyboardFocus(); focus && !IsAncestor(w, focus))
        SetKeyboardFocus(w);
    if (m_hovered && m_hovered != w)
        Send(m_hovered, MessageEvent::eMessageMouseExit);
    m_modal.push_front(w);
    w->OnBecameModal();
}

void UIEventRouter::ReleaseModal(Widget* w)
{
    if (!w || m_modal.empty() || !Contains(m_modal, w))
        return;
    // A modal widget behind the front leaves without a call; if the front goes, the next one is
    // told that it is modal.
    const bool top = m_modal.front() == w;
    ReleaseKeyboardFocus(w);
    Remove(m_modal, w);
    if (top && !m_modal.empty())
        m_modal.front()->OnBecameModal();
}

void UIEventRouter::RemoveWidget(Widget* w)
{
    ReleaseModal(w);
    ReleaseKeyboardFocus(w);
    ReleaseMouseCapture(w);
    if (m_hovered == w)
        m_hovered = nullptr;
}

void UIEventRouter::ForgetHandler(EventHandler* handler)
{
    auto same = [handler](Widget* w) { return static_cast<EventHandler*>(w) == handler; };
    // Gives true only when the handler was in front and someone remains: dropping A from A, B
    // means B must be told, dropping B does not.
    auto drop = [&](std::deque<Widget*>& stack) {
        const bool top = !stack.empty() && same(stack.front());
        stack.erase(std::remove_if(stack.begin(), stack.end(), same), stack.end());
        return top && !stack.empty();
    };
    if (drop(m_modal))
        m_modal.front()->OnBecameModal();
    if (drop(m_focus))
        Send(m_focus.front(), MessageEvent::eMessageKeyboardFocusReceived);
    if (drop(m_capture))
        Send(m_capture.front(), MessageEvent::eMessageMouseCaptureReceived);
    if (m_hovered && same(m_hovered))
        m_hovered = nullptr;
    if (m_root && same(m_root))
        m_root = nullptr;
}

void UIEventRouter::ProcessEvents()
{
    while (!m_queue.empty()) {
        UIEvent* event = m_queue.front();
        // Taken off before it is handled, so a Shutdown from within a handler does not delete it
        // too. Events queued by handlers are reached in this same loop.
        m_queue.pop_front();
        switch (event->Type) {
        case UIEvent::eTypeKeyboard:
            if (CanDeliver()) {
                int result = 0;
                if (Widget* focus = GetKeyboardFocus())
                    result = focus->HandleEvent(event);
                // The modal stack is read after the focus widget has run, so a key that opens a
                // modal widget does not also reach the mapper.
                if (m_modal.empty() && m_mapper && result != EventHandler::eHandledStop)
                    m_mapper->HandleEvent(event);
            }
            break;
        case UIEvent::eTypeMouse:
            RouteMouseEvent(static_cast<MouseEvent*>(event));
            break;
        case UIEvent::eTypeMessage:
            if (CanDeliver() && event->Dest)
                event->Dest->HandleEvent(event);
            break;
        default:
            break;
        }
        delete event;
    }
}

void UIEventRouter::RouteMouseEvent(MouseEvent* event)
{
    if (!CanDeliver())
        return;
    UIManager* ui = UIManager::GetInstance();
    const float sx = ui ? ui->GetScaleX() : 1.0f;
    const float sy = ui ? ui->GetScaleY() : 1.0f;
    // From screen pixels to UI units, which the cursor and the hit test use: 300 at scale 1.5
    // becomes 200.5 before UISaturate.
    event->LocX = UISaturate(double(float(event->LocX) / sx + 0.5f));
    event->LocY = UISaturate(double(float(event->LocY) / sy + 0.5f));
    if (event->EventCode != MouseEvent::eMouseDrag && ui && ui->GetCursor())
        {
        ui->GetCursor()->x = event->LocX;
        ui->GetCursor()->y = event->LocY;
    }

    Widget* capture = GetMouseCapture();
    int result = capture ? capture->HandleEvent(event) : 0;
    // Picked after the capture widget has run, so changes it made to the tree count.
    Widget* picked = m_root ? m_root->GetWidgetAtPoint(utlPoint(event->LocX, event->LocY)) : nullptr;
    const bool move = event->EventCode == MouseEvent::eMouseMove;
    // The exit is sent ahead of the modal test, so a widget is left properly even when the pointer
    // moves on to one the modal shuts out.
    if (move && result != EventHandler::eHandledStop && picked != m_hovered && m_hovered) {
        Send(m_hovered, MessageEvent::eMessageMouseExit);
        m_hovered = nullptr;
    }
    if (!m_modal.empty() && picked && !IsAncestor(m_modal.front(), picked))
        return;
    if (move && result != EventHandler::eHandledStop && picked && picked != m_hovered) {
        Send(picked, MessageEvent::eMessageMouseEnter);
        m_hovered = picked;
    }
    if (!(move && result == EventHandler::eHandledStop)) {
        // The capture widget has had the event already and must not get it twice.
        if (result != EventHandler::eHandledStop && picked && picked != capture)
            result = picked->HandleEvent(event);
    }
    if (m_mapper && result != EventHandler::eHandledStop)
        m_mapper->HandleEvent(event);
}
