#pragma once
// The two-position button and the labelled check box built on it.
//
// ToggleButton: each completed left click flips it between up (off) and
// down (on). One bitmap child shows one of seven looks. Locked, neither
// the mouse nor scripts change it. ButtonDown and ButtonUp go out without
// a source (so the ancestors' script callbacks see them); ButtonHighlighted,
// ValueChanged and ButtonPressed name the button, the last two with the
// data "value" "1" or "0". Sounds only while visible.
//
// CheckBox: a toggle as the box and a text label to its right; the whole
// area takes the mouse and drives the box. Main thread only.
#include "client/mv/ui/base/widgetcomposite.h"

#include <string>

class UIBitmap;
class UIText;

class ToggleButton : public WidgetComposite {
public:
    enum Look : int {
        eLookUp = 0,
        eLookUpDisabled,
        eLookUpHighlighted,
        eLookDown,
        eLookDownDisabled,
        eLookDownHighlighted,
        eLookPressed,
        eLookCount
    };

    ToggleButton(const utlPoint& size, bool visible);
    ~ToggleButton() override;

    Widget* GetWidgetAtPoint(const utlPoint& point) override;
    int OnMouseDown(MouseEvent* event) override;
    int OnMouseUp(MouseEvent* event) override;
    int OnMouseEnter(MessageEvent* event) override;
    int OnMouseExit(MessageEvent* event) override;
    int Load(const TiXmlNode* node) override;
    void SetPickable(bool pickable) override;
    void SetEffect(const gfxUIEffect& effect) override;
    void Enable(bool enable) override;
    PyObject* CreatePyUIObject() override;
    int InsertChild(Widget* child) override;
    int InsertChild(Widget* child, Widget* sibling) override;
    int RemoveChild(Widget* child) override;

    void SetPressed(bool pressed);
    void SetHighlighted(bool highlighted);
    void SetToggled(bool toggled);
    void SetLocked(bool locked);
    bool IsLocked() const { return m_Locked; }
    bool IsToggled() const { return m_Toggled; }
    bool IsPressed() const { return m_Pressed; }
    bool IsHighlighted() const { return m_Highlighted; }
    Look GetLook() const;
    void SetTextureDef(Look look, const std::string& id);
    const std::string& GetTextureDef(Look look) const { return m_TextureDefs[look]; }
    UIBitmap* GetBitmap() const { return m_Bitmap; }

private:
    void RefreshLook();

    UIBitmap* m_Bitmap = nullptr;
    std::string m_TextureDefs[eLookCount];
    bool m_Locked = false;
    bool m_Toggled = false;
    bool m_Highlighted = false;
    bool m_Pressed = false;
    int32_t m_ToggleSound = 0;
    int32_t m_UnToggleSound = 0;
    int32_t m_HighlightSound = 0;
    int32_t m_UnHighlightSound = 0;
    int32_t m_PressSound = 10000005;
    int32_t m_UnPressSound = 0;
};

class CheckBox : public WidgetComposite {
public:
    CheckBox(const utlPoint& size, bool visible);
    ~CheckBox() override;

    Widget* GetWidgetAtPoint(const utlPoint& point) override;
    int OnMouseDown(MouseEvent* event) override;
    int OnMouseUp(MouseEvent* event) override;
    int OnMouseEnter(MessageEvent* event) override;
    int OnMouseExit(MessageEvent* event) override;
    int Load(const TiXmlNode* node) override;
    void SetSize(const utlPoint& size) override;
    void Enable(bool enable) override;
    PyObject* CreatePyUIObject() override;
    int InsertChild(Widget* child) override;
    int InsertChild(Widget* child, Widget* sibling) override;
    int RemoveChild(Widget* child) override;

    void SetChecked(bool checked);
    bool IsChecked() const;
    void SetText(const std::u16string& text);
    void SetFont(const std::string& fontId);
    void SetPressed(bool pressed);
    void SetHighlighted(bool highlighted);
    ToggleButton* GetBox() const { return m_ToggleButton; }
    UIText* GetLabel() const { return m_Text; }

private:
    void Layout();

    ToggleButton* m_ToggleButton = nullptr;
    UIText* m_Text = nullptr;
};
