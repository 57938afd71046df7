#pragma once
// The thing being dragged: a short-lived composite that shows a visual
// under the pointer, names its source, and carries a small string-keyed
// record ("type" tells a target what it is). While it lives it holds the
// mouse capture, follows the pointer, tells the widgets it passes over that
// it entered and left them, offers the drop on release and lets the target
// accept, reject or defer. It ends exactly once: the source gets one
// DNDEnd, the widget leaves the screen and the UI manager deletes it at
// its next update; later accepts and rejects only set the result. Main
// thread only.
#include "client/mv/ui/base/widgetcomposite.h"

#include <string>
#include <unordered_map>

class DNDWidget : public WidgetComposite {
public:
    enum : int32_t { eDropPending = 0, eDropAccepted = 1, eDropDeferred = 2, eDropRejected = 3, eDropNone = 4 };
    static constexpr int32_t kNotDroppedSound = 10000026;

    // Joins the UI manager's drags (and takes the capture) at once.
    DNDWidget(const utlPoint& position, Widget* visual, Widget* source);
    ~DNDWidget() override;

    Widget* GetWidgetAtPoint(const utlPoint& point) override;
    int OnMouseUp(MouseEvent* event) override;
    int OnMouseMove(MouseEvent* event) override;
    int OnMouseEvent(MouseEvent* event) override;
    int OnMouseCaptureLost(MessageEvent* event) override;
    PyObject* CreatePyUIObject() override;
    int InsertChild(Widget* child) override;
    int InsertChild(Widget* child, Widget* sibling) override;
    int RemoveChild(Widget* child) override;

    void SetVisual(Widget* visual);
    Widget* GetVisual() const { return m_visual; }
    void SetVisualOffset(int32_t x, int32_t y);
    utlPoint GetVisualOffset() const { return m_visualOffset; }
    void Drop(const utlPoint& position);
    void EndDrag();
    void AcceptDrop();
    void RejectDrop();
    void DeferDrop();

    Widget* GetSource() const { return m_source; }
    void SetSource(Widget* source) { m_source = source; }
    Widget* GetTarget() const { return m_target; }
    void SetTargetValid(bool valid) { m_targetValid = valid; }
    bool IsTargetValid() const { return m_targetValid; }
    void SetArmed(bool armed) { m_armed = armed; }
    bool IsArmed() const { return m_armed; }
    int32_t GetDropResult() const { return m_dropResult; }
    void SetDropResult(int32_t result) { m_dropResult = result; }
    utlPoint GetDropPosition() const { return m_dropPosition; }
    bool HasEnded() const { return m_ended; }
    // A widget going away stops being the source or target.
    void ForgetWidget(const Widget* widget);

    std::unordered_map<std::string, std::u16string> Data;
    // The entry up to its first line break; false when there is none.
    bool GetDataText(const std::string& key, std::u16string& out) const;

private:
    Widget* m_visual = nullptr;
    utlPoint m_visualOffset{0, 0};
    Widget* m_source = nullptr;
    Widget* m_target = nullptr;
    bool m_targetValid = false;
    bool m_armed = false;
    int32_t m_dropResult = eDropNone;
    utlPoint m_dropPosition{0, 0};
    bool m_ended = false;
};
