/*
 * Takes an event through one handler in three stages: the registered callbacks, then the virtual
 * method for its kind and code, then the parent handler, which repeats the same steps. An answer
 * of eHandledStop at any stage ends the walk. The callback table is keyed by the event's callback
 * key and owns its commands until they are removed or the handler is destroyed.
 */
#include "client/mv/ui/base/eventhandler.h"

#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/mappedcommand.h"

#include <algorithm>

EventHandler::EventHandler()
{
    // Makes room for 100 different keys, not 100 callbacks, before the table has to rehash.
    m_callbacks.reserve(100);
}

EventHandler::~EventHandler()
{
    // The router is told before the callbacks go, and may itself be gone already, hence the null
    // check.
    if (UIEventRouter* router = UIEventRouter::GetInstance())
        router->ForgetHandler(this);
    for (auto& [key, list] : m_callbacks)
        for (MappedCommand* c : list) {
            // Detached first, as in RemoveCallback, so the command no longer counts as attached
            // when its destructor runs.
            c->SetAttached(false);
            delete c;
        }
}

// A null callback is ignored. A command must not be added twice or to two handlers, because each
// entry is deleted by the destructor of the handler that holds it.
void EventHandler::AddCallback(const UIEvent& templateEvent, MappedCommand* callback)
{
    if (!callback)
        return;
    m_callbacks[templateEvent.GetCallbackKey()].push_front(callback);
    callback->SetAttached(true);
}

// templateEvent must yield the same key as the one used for adding. If the callback is not found
// under that key, nothing happens and it keeps its attached state.
void EventHandler::RemoveCallback(const UIEvent& templateEvent, MappedCommand* callback)
{
    auto it = m_callbacks.find(templateEvent.GetCallbackKey());
    if (it == m_callbacks.end())
        return;
    auto& list = it->second;
    auto found = std::find(list.begin(), list.end(), callback);
    if (found == list.end())
        return;
    callback->SetAttached(false);
    list.erase(found);
}

int EventHandler::HandleEvent(UIEvent* event)
{
    if (!event)
        return eNotHandled;
    int result = eNotHandled;
    // The type is tested first because the casts are valid only for messages. The range test
    // relies on the drag and drop codes lying between eMessageDNDBegin and eMessageDNDEnd.
    const bool dnd = event->Type == UIEvent::eTypeMessage &&
                     static_cast<MessageEvent*>(event)->MessageCode >= MessageEvent::eMessageDNDBegin &&
                     static_cast<MessageEvent*>(event)->MessageCode <= MessageEvent::eMessageDNDEnd;
    Widget* self = AsWidget();
    // Callbacks run only on the handler that is the event's source, or when there is no source.
    // Drag and drop messages are exempt, so a parent's callbacks also see them as they bubble up.
    if (!event->Source || (self && event->Source == self) || dnd) {
        // An entry for any event takes precedence: when there is one, the list for the event's own
        // key is not consulted.
        auto it = m_callbacks.find(UIEvent::kAnyEventKey);
        if (it == m_callbacks.end())
            it = m_callbacks.find(event->GetCallbackKey());
        if (it != m_callbacks.end()) {
            // A callback may remove itself or others: walk a copy.
            const std::list<MappedCommand*> list = it->second;
            for (MappedCommand* c : list) {
                // Each callback overwrites the result, so only the last answer survives, except
                // that a stop skips the remaining callbacks, the virtual methods and the parents.
                result = c->Execute(event);
                if (result == eHandledStop)
                    return eHandledStop;
            }
        }
    }
    const int dispatched = Dispatch(event);
    // For these kinds the virtual method's answer replaces that of the callbacks: eHandledContinue
    // from a callback followed by 0 from OnKeyDown and OnKeyboardEvent gives 0. For other kinds
    // Dispatch returns 0 and the callbacks' answer stands.
    if (event->Type >= UIEvent::eTypeKeyboard && event->Type <= UIEvent::eTypeAnim)
        result = dispatched;
    if (result == eHandledStop)
        return eHandledStop;
    // With a parent, its answer is the one returned; an eHandledContinue from this level is lost
    // if the parent returns eNotHandled.
    if (m_eventParent)
        return m_eventParent->HandleEvent(event);
    return result;
}

// Calls the method for the exact code first and the general one for the kind only if that returned
// 0. An override that returns 1 or 2 therefore hides the event from the general method, while a
// code without a case goes straight to it.
int EventHandler::Dispatch(UIEvent* event)
{
    switch (event->Type) {
    case UIEvent::eTypeKeyboard: {
        auto* k = static_cast<KeyboardEvent*>(event);
        int r = 0;
        switch (k->EventCode) {
        case KeyboardEvent::eKeyIME: r = OnKeyIME(k); break;
        case KeyboardEvent::eKeyDown: r = OnKeyDown(k); break;
        case KeyboardEvent::eKeyUp: r = OnKeyUp(k); break;
        case KeyboardEvent::eKeyChar: r = OnKeyChar(k); break;
        default: break;
        }
        return r ? r : OnKeyboardEvent(k);
    }
    case UIEvent::eTypeMouse: {
        auto* m = static_cast<MouseEvent*>(event);
        int r = 0;
        switch (m->EventCode) {
        case MouseEvent::eMouseDown: r = OnMouseDown(m); break;
        case MouseEvent::eMouseUp: r = OnMouseUp(m); break;
        case MouseEvent::eMouseClicked: r = OnMouseClicked(m); break;
        case MouseEvent::eMouseDoubleClicked: r = OnMouseDoubleClicked(m); break;
        case MouseEvent::eMouseMove: r = OnMouseMove(m); break;
        // Both directions reach the same method, so an override has to read EventCode to tell them
        // apart.
        case MouseEvent::eMouseWheelUp:
        case MouseEvent::eMouseWheelDown: r = OnMouseWheel(m); break;
        case MouseEvent::eMouseDrag: r = OnMouseDrag(m); break;
        default: break;
        }
        return r ? r : OnMouseEvent(m);
    }
    case UIEvent::eTypeMessage: {
        auto* e = static_cast<MessageEvent*>(event);
        int r = 0;
        switch (e->MessageCode) {
        case MessageEvent::eMessageMove: r = OnMove(e); break;
        case MessageEvent::eMessageSize: r = OnSize(e); break;
        case MessageEvent::eMessageOpen: r = OnOpen(e); break;
        case MessageEvent::eMessageClose: r = OnClose(e); break;
        case MessageEvent::eMessageEnable: r = OnEnable(e); break;
        case MessageEvent::eMessageMouseEnter: r = OnMouseEnter(e); break;
        case MessageEvent::eMessageMouseExit: r = OnMouseExit(e); break;
        case MessageEvent::eMessageMouseCaptureReceived: r = OnMouseCaptureReceived(e); break;
        case MessageEvent::eMessageMouseCaptureLost: r = OnMouseCaptureLost(e); break;
        case MessageEvent::eMessageKeyboardFocusReceived: r = OnKeyboardFocusReceived(e); break;
        case MessageEvent::eMessageKeyboardFocusLost: r = OnKeyboardFocusLost(e); break;
        case MessageEvent::eMessageButtonUp: r = OnButtonUp(e); break;
        case MessageEvent::eMessageButtonDown: r = OnButtonDown(e); break;
        case MessageEvent::eMessageButtonPressed: r = OnButtonPressed(e); break;
        case MessageEvent::eMessageButtonHighlighted: r = OnButtonHighlighted(e); break;
        case MessageEvent::eMessageDNDBegin: r = OnDNDBegin(e); break;
        case MessageEvent::eMessageDNDEnter: r = OnDNDEnter(e); break;
        case MessageEvent::eMessageDNDExit: r = OnDNDExit(e); break;
        case MessageEvent::eMessageDNDDrop: r = OnDNDDrop(e); break;
        case MessageEvent::eMessageDNDEnd: r = OnDNDEnd(e); break;
        case MessageEvent::eMessageSelectionChanged: r = OnSelectionChanged(e); break;
        case MessageEvent::eMessageValueChanged: r = OnValueChanged(e); break;
        default: break;
        }
        return r ? r : OnMessageEvent(e);
    }
    case UIEvent::eTypeAnim: {
        auto* a = static_cast<AnimEvent*>(event);
        int r = 0;
        switch (a->AnimCode) {
        case AnimEvent::eAnimPlayed: r = OnAnimPlayed(a); break;
        case AnimEvent::eAnimStopped: r = OnAnimStopped(a); break;
        case AnimEvent::eAnimFinished: r = OnAnimFinished(a); break;
        default: break;
        }
        return r ? r : OnAnimEvent(a);
    }
    default:
        return 0;
    }
}
