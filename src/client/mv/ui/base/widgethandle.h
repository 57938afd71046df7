#pragma once
// A native holder's pointer to a widget that scripts can destroy. The widget
// keeps a list of the handles aimed at it and empties every one when it is
// queued for destruction or deleted, so a holder reads null instead of a
// freed widget and forgets the piece. Copies aim at the same widget. No
// allocation; main thread only.
class Widget;

class WidgetLink {
public:
    WidgetLink() = default;
    explicit WidgetLink(Widget* widget) { Attach(widget); }
    WidgetLink(const WidgetLink& other) { Attach(other.m_target); }
    WidgetLink& operator=(const WidgetLink& other)
    {
        if (this != &other)
            Reset(other.m_target);
        return *this;
    }
    ~WidgetLink() { Detach(); }

    Widget* GetWidget() const { return m_target; }
    void Reset(Widget* widget = nullptr)
    {
        if (widget == m_target)
            return;
        Detach();
        Attach(widget);
    }

private:
    friend class Widget;

    void Attach(Widget* widget);
    void Detach();

    Widget* m_target = nullptr;
    WidgetLink* m_prev = nullptr;
    WidgetLink* m_next = nullptr;
};

// A typed handle: reads as a T* (null once the widget is going).
template <class T>
class WidgetHandle {
public:
    WidgetHandle() = default;
    WidgetHandle(T* widget) : m_link(widget) {}
    WidgetHandle& operator=(T* widget)
    {
        m_link.Reset(widget);
        return *this;
    }

    T* Get() const { return static_cast<T*>(m_link.GetWidget()); }
    operator T*() const { return Get(); }
    T* operator->() const { return Get(); }

private:
    WidgetLink m_link;
};
