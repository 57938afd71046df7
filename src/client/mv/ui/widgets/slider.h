#pragma once
// A thumb on a track choosing an integer in [minimum, maximum]: both are
// push buttons it makes itself at load. A press on the track jumps to the
// pressed place (rounded) and starts dragging the thumb; dragging maps the
// thumb's offset back to a value (rounded); the wheel steps by its count.
// Every change is sent to the slider itself as ValueChanged with "value".
// Lengths of zero (thumb as long as the slider) map to the minimum, and
// ranges are computed in 64 bits. Main thread only.
#include "client/mv/ui/base/widgetcomposite.h"

class PushButton;
class UIEvent;

class Slider : public WidgetComposite {
public:
    Slider(const utlPoint& size, bool visible);
    ~Slider() override;

    int OnMouseWheel(MouseEvent* event) override;
    int Load(const TiXmlNode* node) override;
    void SetSize(const utlPoint& size) override;
    void Enable(bool enable) override;
    PyObject* CreatePyUIObject() override;
    int InsertChild(Widget* child) override;
    int InsertChild(Widget* child, Widget* sibling) override;
    int RemoveChild(Widget* child) override;

    void SetRange(int32_t minimum, int32_t maximum);
    void SetValue(int64_t value);
    void SetPageSize(int32_t pageSize) { m_PageSize = pageSize; }
    void SetVertical(bool vertical) { m_Vertical = vertical; }

    int32_t GetMinimum() const { return m_Minimum; }
    int32_t GetMaximum() const { return m_Maximum; }
    int32_t GetPageSize() const { return m_PageSize; }
    int32_t GetValue() const { return m_Value; }
    bool IsVertical() const { return m_Vertical; }
    bool IsDragging() const { return m_Dragging; }
    PushButton* GetTrack() const { return m_Track; }
    PushButton* GetThumb() const { return m_Thumb; }

    // The children's callbacks.
    int OnPartButtonDown(UIEvent* event);
    int OnPartButtonUp(UIEvent* event);
    int OnPartMouseMove(UIEvent* event);
    int OnThumbEnterExit(UIEvent* event);

    Slider(const Slider&) = delete;
    Slider& operator=(const Slider&) = delete;

private:
    void PlaceThumb();
    void AttachCallbacks(PushButton* part, bool thumb);

    PushButton* m_Track = nullptr;
    PushButton* m_Thumb = nullptr;
    bool m_Vertical = false;
    utlPoint m_LastMouse{0, 0};
    utlPoint m_DragAnchor{0, 0};
    bool m_Dragging = false;
    int32_t m_Minimum = 0;
    int32_t m_Maximum = 0;
    int32_t m_PageSize = 0;
    int32_t m_Value = 0;
};
