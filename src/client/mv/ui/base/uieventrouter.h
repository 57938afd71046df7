#pragma once
// Delivers the frame's queued input events to the widgets (keyboard to the
// focus widget, mouse to the capture widget and the widget under the
// pointer) and what none stopped to the input mapper; keeps the focus,
// capture and modal stacks and the hovered widget. Main thread only.
#include <cstddef>
#include <deque>

class EventHandler;
class InputMapper;
class MouseEvent;
class UIEvent;
class Widget;

class UIEventRouter {
public:
    UIEventRouter();
    ~UIEventRouter();

    // The router, or none before it is made and after it is gone.
    static UIEventRouter* GetInstance() { return s_instance; }

    int Initialize(Widget* rootWindow);
    int Shutdown();
    bool IsInitialized() const { return m_initialized; }
    // Activation follows the application window; inactive, nothing is routed or sent.
    void SetActive(bool active) { m_active = active; }
    bool IsActive() const { return m_active; }

    // The router owns the event from here on.
    void QueueEvent(UIEvent* event);
    void SendEvent(UIEvent* event);
    void ProcessEvents();

    void SetKeyboardFocus(Widget* w);
    void ReleaseKeyboardFocus(Widget* w);
    Widget* GetKeyboardFocus() const { return m_focus.empty() ? nullptr : m_focus.front(); }
    void SetMouseCapture(Widget* w);
    void ReleaseMouseCapture(Widget* w);
    Widget* GetMouseCapture() const { return m_capture.empty() ? nullptr : m_capture.front(); }
    void SetModal(Widget* w);
    void ReleaseModal(Widget* w);
    Widget* GetModal() const { return m_modal.empty() ? nullptr : m_modal.front(); }
    bool IsModal(const Widget* w) const;
    Widget* GetHovered() const { return m_hovered; }

    void RemoveWidget(Widget* w);
    // A handler being destroyed: it leaves every stack and the hover without
    // being sent anything itself (its derived parts are gone); the widgets
    // that come on top are told as usual.
    void ForgetHandler(EventHandler* handler);

    InputMapper* GetInputMapper() const { return m_mapper; }
    size_t GetQueuedCount() const { return m_queue.size(); }

    UIEventRouter(const UIEventRouter&) = delete;
    UIEventRouter& operator=(const UIEventRouter&) = delete;

private:
    void Send(Widget* w, int code);
    void RouteMouseEvent(MouseEvent* event);
    bool CanDeliver() const { return m_initialized && m_active; }

    bool m_initialized = false;
    bool m_active = true;
    InputMapper* m_mapper = nullptr;
    std::deque<UIEvent*> m_queue;
    std::deque<Widget*> m_modal;
    std::deque<Widget*> m_focus;
    std::deque<Widget*> m_capture;
    Widget* m_root = nullptr;
    Widget* m_hovered = nullptr;

    static UIEventRouter* s_instance;
};
