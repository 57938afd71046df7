#pragma once
// An integer stepped up by its greater button and down by its lesser
// button, in [minimum, maximum], optionally wrapping at the ends; the wheel
// steps by its count without wrapping. A held button steps again after
// 600 ms and then every 100 ms of update time; a button at its end of an
// unwrapped range is disabled, which ends its repeat. Picking finds the
// spinner, never a button, so pointer events over the buttons go to the
// spinner itself; it hands a press to the button under the point, which
// then holds the capture until its release. Every change is sent to the
// spinner as ValueChanged with "value". Main thread only.
#include "client/mv/ui/base/widgetcomposite.h"

class PushButton;
class UIEvent;

class Spinner : public WidgetComposite {
public:
    static constexpr uint32_t kFirstRepeatMilliseconds = 600;
    static constexpr uint32_t kRepeatMilliseconds = 100;

    Spinner(const utlPoint& size, bool visible);
    ~Spinner() override;

    Widget* GetWidgetAtPoint(const utlPoint& point) override;
    int OnMouseWheel(MouseEvent* event) override;
    int OnMouseDown(MouseEvent* event) override;
    int Load(const TiXmlNode* node) override;
    void SetSize(const utlPoint& size) override;
    void Enable(bool enable) override;
    void Update(uint32_t elapsedMilliseconds) override;
    PyObject* CreatePyUIObject() override;
    int InsertChild(Widget* child) override;
    int InsertChild(Widget* child, Widget* sibling) override;
    int RemoveChild(Widget* child) override;

    void SetRange(int32_t minimum, int32_t maximum);
    void SetValue(int64_t value);
    void SetPageSize(int32_t pageSize) { m_PageSize = pageSize; }
    void SetWrap(bool wrap) { m_Wrap = wrap; }
    void SetSideBySide(bool sideBySide);
    void StepUp();
    void StepDown();

    int32_t GetMinimum() const { return m_Minimum; }
    int32_t GetMaximum() const { return m_Maximum; }
    int32_t GetPageSize() const { return m_PageSize; }
    int32_t GetValue() const { return m_Value; }
    bool IsWrap() const { return m_Wrap; }
    bool IsSideBySide() const { return m_SideBySide; }
    Widget* GetHeld() const { return m_Held; }
    PushButton* GetLesser() const { return m_Lesser; }
    PushButton* GetGreater() const { return m_Greater; }

    // The buttons' callbacks.
    int OnPartButtonDown(UIEvent* event);
    int OnPartButtonUp(UIEvent* event);

    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

private:
    void Layout();
    // The button under a point of the router's (root) frame, or null.
    PushButton* ButtonAt(int32_t x, int32_t y);
    void UpdateButtons();
    void Drop();

    PushButton* m_Greater = nullptr;
    PushButton* m_Lesser = nullptr;
    Widget* m_Held = nullptr;
    uint32_t m_RepeatTime = 0;
    bool m_SideBySide = false;
    int32_t m_Minimum = 0;
    int32_t m_Maximum = 0;
    bool m_Wrap = false;
    int32_t m_PageSize = 0;
    int32_t m_Value = 0;
};
