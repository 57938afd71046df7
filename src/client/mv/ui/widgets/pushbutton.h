#pragma once
// The clickable button: a composite of exactly two children it makes
// itself, a look bitmap and a label drawn over it. The look (disabled,
// down, highlighted, up, in that precedence) picks the bitmap's texture
// definition, the label's colour and the label's place. A left press
// captures the mouse and holds the button down; a release over it sends
// ButtonPressed. Each change plays its sound id (only while visible) and
// is sent to the button itself as a message naming it as source. A
// repeatable button sends ButtonPressed every 50 ms while held. Main
// thread only.
#include "client/mv/ui/base/widgetcomposite.h"

#include <string>

class UIBitmap;
class UIText;

class PushButton : public WidgetComposite {
public:
    enum Look : int { eLookUp = 0, eLookHighlighted, eLookDown, eLookDisabled, eLookCount };
    static constexpr uint32_t kRepeatMilliseconds = 50;

    PushButton(const utlPoint& size, bool visible);
    // A template's copy: its own label and bitmap, not repeatable, not updated.
    PushButton(const PushButton& other);
    ~PushButton() override;

    Widget* GetWidgetAtPoint(const utlPoint& point) override;
    int OnMouseDown(MouseEvent* event) override;
    int OnMouseUp(MouseEvent* event) override;
    int OnMouseEnter(MessageEvent* event) override;
    int OnMouseExit(MessageEvent* event) override;
    int OnMouseCaptureLost(MessageEvent* event) override;
    int Load(const TiXmlNode* node) override;
    void SetPickable(bool pickable) override;
    void SetEffect(const gfxUIEffect& effect) override;
    void Enable(bool enable) override;
    void Update(uint32_t elapsedMilliseconds) override;
    PyObject* CreatePyUIObject() override;
    int InsertChild(Widget* child) override;
    int InsertChild(Widget* child, Widget* sibling) override;
    int RemoveChild(Widget* child) override;

    void SetDown(bool down);
    void SetHighlighted(bool highlighted);
    void SetRepeatable(bool repeatable);
    bool IsDown() const { return m_Down; }
    bool IsHighlighted() const { return m_Highlighted; }
    bool IsRepeatable() const { return m_Repeatable; }
    Look GetLook() const;

    void SetTextureDef(Look look, const std::string& id);
    const std::string& GetTextureDef(Look look) const { return m_TextureDefs[look]; }
    void SetTextColor(Look look, uint32_t colour);
    uint32_t GetTextColor(Look look) const { return m_TextColors[look]; }
    void SetTextAnchorOffset(Look look, const utlPoint& offset);
    utlPoint GetTextAnchorOffset(Look look) const { return m_TextOffsets[look]; }
    void SetSounds(int32_t highlight, int32_t unHighlight, int32_t press, int32_t unPress);
    int32_t GetPressSound() const { return m_PressSound; }

    UIText* GetLabel() const { return m_Text; }
    UIBitmap* GetBitmap() const { return m_Bitmap; }

    PushButton& operator=(const PushButton&) = delete;

private:
    void RefreshLook();
    void ApplyTextColor();
    void ApplyTextOffset();

    UIText* m_Text = nullptr;
    UIBitmap* m_Bitmap = nullptr;
    // By look: up, highlighted, down, disabled.
    std::string m_TextureDefs[eLookCount];
    uint32_t m_TextColors[eLookCount] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    utlPoint m_TextOffsets[eLookCount] = {{0, 0}, {0, 0}, {0, 0}, {0, 0}};
    bool m_Highlighted = false;
    bool m_Down = false;
    bool m_Repeatable = false;
    uint32_t m_RepeatTime = 0;
    int32_t m_HighlightSound = 0;
    int32_t m_UnHighlightSound = 0;
    int32_t m_PressSound = 10000005;
    int32_t m_UnPressSound = 0;
};
