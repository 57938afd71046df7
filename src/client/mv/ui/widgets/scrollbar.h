#pragma once
// A thumb on a track between two step buttons, choosing an integer in
// [minimum, maximum - page size + 1] (the minimum when the page covers the
// range). The lesser button raises the value, the greater lowers it, a
// press on the track steps by one toward the press; a held button or track
// steps again after 600 ms and then every 100 ms of update time. Dragging
// maps the thumb's offset on the track back to a value (truncated). With
// slide the track's picture moves with the thumb. Every change is sent to
// the bar itself as ValueChanged with "value". Lengths of zero map to the
// minimum, ranges are computed in 64 bits. Main thread only.
#include "client/mv/ui/base/widgetcomposite.h"

class PushButton;
class UIEvent;

class ScrollBar : public WidgetComposite {
public:
    static constexpr uint32_t kFirstRepeatMilliseconds = 600;
    static constexpr uint32_t kRepeatMilliseconds = 100;

    ScrollBar(const utlPoint& size, bool visible);
    ~ScrollBar() override;

    int OnMouseWheel(MouseEvent* event) override;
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
    void SetVertical(bool vertical) { m_Vertical = vertical; }
    void SetSlide(bool slide) { m_Slide = slide; }
    void Layout();

    int32_t GetMinimum() const { return m_Minimum; }
    int32_t GetMaximum() const { return m_Maximum; }
    int32_t GetPageSize() const { return m_PageSize; }
    int32_t GetValue() const { return m_Value; }
    bool IsVertical() const { return m_Vertical; }
    bool IsSlide() const { return m_Slide; }
    bool IsDragging() const { return m_Dragging; }
    Widget* GetHeld() const { return m_Held; }
    PushButton* GetLesser() const { return m_Lesser; }
    PushButton* GetGreater() const { return m_Greater; }
    PushButton* GetTrack() const { return m_Track; }
    PushButton* GetThumb() const { return m_Thumb; }

    // The children's callbacks.
    int OnLesserDown(UIEvent* event);
    int OnGreaterDown(UIEvent* event);
    int OnTrackDown(UIEvent* event);
    int OnThumbDown(UIEvent* event);
    int OnPartButtonUp(UIEvent* event);
    int OnPartMouseMove(UIEvent* event);
    int OnThumbEnterExit(UIEvent* event);

    ScrollBar(const ScrollBar&) = delete;
    ScrollBar& operator=(const ScrollBar&) = delete;

private:
    void PlaceThumb();
    // The thumb's offset along the track from its start: f x (track - thumb).
    int64_t ThumbTravel(double fraction) const;
    // Where the track starts along the axis, in the bar.
    int32_t TrackStart() const;

    PushButton* m_Lesser = nullptr;
    PushButton* m_Greater = nullptr;
    PushButton* m_Track = nullptr;
    PushButton* m_Thumb = nullptr;
    Widget* m_Held = nullptr;
    uint32_t m_RepeatTime = 0;
    bool m_Vertical = true;
    bool m_Slide = false;
    utlPoint m_LastMouse{0, 0};
    utlPoint m_DragAnchor{0, 0};
    bool m_Dragging = false;
    int32_t m_Minimum = 0;
    int32_t m_Maximum = 0;
    int32_t m_PageSize = 0;
    int32_t m_Value = 0;
};
