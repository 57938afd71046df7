#pragma once
// A fraction from 0 to 1 shown by a filler bitmap, the bar's only child:
// revealed through a clip, stretched, or slid in, along one of four
// directions.
#include "client/mv/ui/base/widgetcomposite.h"

class UIBitmap;

class ProgressBar : public WidgetComposite {
public:
    enum : int32_t { eLeftToRight = 1, eRightToLeft = 2, eBottomToTop = 4, eTopToBottom = 8 };
    enum : int32_t { eReveal = 0, eStretch = 1, eSlide = 2 };

    ProgressBar(const utlPoint& size, bool visible);

    int Load(const TiXmlNode* node) override;
    void SetSize(const utlPoint& size) override;
    void Render(Window* window, RenderContext& context) override;
    void SetEffect(const gfxUIEffect& effect) override;
    PyObject* CreatePyUIObject() override;
    int InsertChild(Widget* child) override;
    int InsertChild(Widget* child, Widget* sibling) override;
    int RemoveChild(Widget* child) override;

    // Held to 0..1.
    void SetPercentComplete(float value);
    // The stored value, which a definition file may have set out of range.
    float GetStoredPercentComplete() const { return m_percent; }
    void SetStyle(int32_t style);
    int32_t GetStyle() const { return m_style; }
    void SetOrientation(int32_t orientation);
    int32_t GetOrientation() const { return m_orientation; }
    void UpdateFiller();
    const utlRect& GetFillRect() const { return m_fillRect; }
    UIBitmap* GetFiller() const { return m_filler; }

private:
    int32_t m_orientation = eLeftToRight;
    int32_t m_style = eStretch;
    float m_percent = 0.0f;
    UIBitmap* m_filler = nullptr;
    utlRect m_fillRect{0, 0, 0, 0};
};
