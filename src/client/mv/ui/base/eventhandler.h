#pragma once
// The base of every UI element: callbacks by event key, one virtual
// operation per event kind and code, and bubbling to the parent handler
// until a level answers eHandledStop. Main thread only.
#include <cstdint>
#include <list>
#include <unordered_map>

class AnimEvent;
class KeyboardEvent;
class MappedCommand;
class MessageEvent;
class MouseEvent;
class UIEvent;
class Widget;
struct utlPoint;

class EventHandler {
public:
    enum : int { eNotHandled = 0, eHandledContinue = 1, eHandledStop = 2 };

    EventHandler();
    virtual ~EventHandler();

    virtual Widget* GetWidgetAtPoint(const utlPoint& point) = 0;
    virtual void OnBecameModal() {}

    virtual int OnKeyDown(KeyboardEvent*) { return 0; }
    virtual int OnKeyChar(KeyboardEvent*) { return 0; }
    virtual int OnKeyUp(KeyboardEvent*) { return 0; }
    virtual int OnKeyIME(KeyboardEvent*) { return 0; }
    virtual int OnKeyboardEvent(KeyboardEvent*) { return 0; }

    virtual int OnMouseDown(MouseEvent*) { return 0; }
    virtual int OnMouseUp(MouseEvent*) { return 0; }
    virtual int OnMouseClicked(MouseEvent*) { return 0; }
    virtual int OnMouseDoubleClicked(MouseEvent*) { return 0; }
    virtual int OnMouseMove(MouseEvent*) { return 0; }
    virtual int OnMouseWheel(MouseEvent*) { return 0; }
    virtual int OnMouseDrag(MouseEvent*) { return 0; }
    virtual int OnMouseEvent(MouseEvent*) { return 0; }

    virtual int OnMove(MessageEvent*) { return 0; }
    virtual int OnSize(MessageEvent*) { return 0; }
    virtual int OnOpen(MessageEvent*) { return 0; }
    virtual int OnClose(MessageEvent*) { return 0; }
    virtual int OnEnable(MessageEvent*) { return 0; }
    virtual int OnMouseEnter(MessageEvent*) { return 0; }
    virtual int OnMouseExit(MessageEvent*) { return 0; }
    virtual int OnMouseCaptureReceived(MessageEvent*) { return 0; }
    virtual int OnMouseCaptureLost(MessageEvent*) { return 0; }
    virtual int OnKeyboardFocusReceived(MessageEvent*) { return 0; }
    virtual int OnKeyboardFocusLost(MessageEvent*) { return 0; }
    virtual int OnButtonUp(MessageEvent*) { return 0; }
    virtual int OnButtonDown(MessageEvent*) { return 0; }
    virtual int OnButtonPressed(MessageEvent*) { return 0; }
    virtual int OnButtonHighlighted(MessageEvent*) { return 0; }
    virtual int OnDNDBegin(MessageEvent*) { return 0; }
    virtual int OnDNDEnter(MessageEvent*) { return 0; }
    virtual int OnDNDExit(MessageEvent*) { return 0; }
    virtual int OnDNDDrop(MessageEvent*) { return 0; }
    virtual int OnDNDEnd(MessageEvent*) { return 0; }
    virtual int OnSelectionChanged(MessageEvent*) { return 0; }
    virtual int OnValueChanged(MessageEvent*) { return 0; }
    virtual int OnMessageEvent(MessageEvent*) { return 0; }

    virtual int OnAnimPlayed(AnimEvent*) { return 0; }
    virtual int OnAnimStopped(AnimEvent*) { return 0; }
    virtual int OnAnimFinished(AnimEvent*) { return 0; }
    virtual int OnAnimEvent(AnimEvent*) { return 0; }

    // The handler owns the callback while it is in the table; later ones run first.
    void AddCallback(const UIEvent& templateEvent, MappedCommand* callback);
    // Hands the callback back to the caller (not deleted).
    void RemoveCallback(const UIEvent& templateEvent, MappedCommand* callback);
    int HandleEvent(UIEvent* event);

    EventHandler* GetEventParent() const { return m_eventParent; }
    void SetEventParent(EventHandler* parent) { m_eventParent = parent; }

    EventHandler(const EventHandler&) = delete;
    EventHandler& operator=(const EventHandler&) = delete;

protected:
    // The router's view of this handler as a widget (null for non-widgets).
    virtual Widget* AsWidget() { return nullptr; }

private:
    int Dispatch(UIEvent* event);

    EventHandler* m_eventParent = nullptr;
    std::unordered_map<uint32_t, std::list<MappedCommand*>> m_callbacks;
};
