#pragma once
// One string chosen from a list: a text showing the selected string, a
// toggle that opens and closes a drop-down, and one entry button per
// string copied from an entry template (owned, never shown itself). The
// open drop-down holds the mouse capture; a click outside it, or the
// capture passing to a widget outside the combo box, closes it. Every
// selection, also of the same index, is sent to the combo box itself as
// ValueChanged with the index as "value". The index may lie past the list
// (an empty text). Main thread only.
#include "client/mv/ui/base/widgetcomposite.h"
#include "client/mv/ui/base/widgethandle.h"

#include <string>
#include <vector>

class PushButton;
class ToggleButton;
class UIEvent;
class UIText;

class ComboBox : public WidgetComposite {
public:
    ComboBox(const utlPoint& size, bool visible);
    ~ComboBox() override;

    int Load(const TiXmlNode* node) override;
    void Enable(bool enable) override;
    PyObject* CreatePyUIObject() override;
    int InsertChild(Widget* child) override;
    int InsertChild(Widget* child, Widget* sibling) override;
    int RemoveChild(Widget* child) override;

    void SetStringList(std::vector<std::u16string> strings);
    void Select(uint32_t index);
    // Selects the first string equal to `text`; false (nothing sent) when none is.
    bool SelectString(const std::u16string& text);
    void Open(bool open);

    uint32_t GetSelected() const { return m_Selected; }
    // The selected string, empty past the list.
    std::u16string GetSelectedString() const;
    const std::vector<std::u16string>& GetStrings() const { return m_Strings; }
    // The entry buttons in list order; null where a script destroyed one
    // (the drop-down lets its children go).
    std::vector<PushButton*> GetEntries() const;
    ToggleButton* GetButton() const { return m_Button; }
    UIText* GetText() const { return m_Text; }
    WidgetComposite* GetDropDown() const { return m_DropDown; }
    PushButton* GetEntryTemplate() const { return m_Template; }

    // The children's callbacks.
    int OnToggleChanged(UIEvent* event);
    int OnDropDownMouseUp(UIEvent* event);
    int OnDropDownCaptureLost(UIEvent* event);
    int OnEntryPressed(UIEvent* event);

    ComboBox(const ComboBox&) = delete;
    ComboBox& operator=(const ComboBox&) = delete;

private:
    void ClearEntries();
    void BuildEntries();
    void CloseThroughToggle();

    uint32_t m_Selected = 0;
    ToggleButton* m_Button = nullptr;
    UIText* m_Text = nullptr;
    WidgetComposite* m_DropDown = nullptr;
    PushButton* m_Template = nullptr;
    std::vector<WidgetHandle<PushButton>> m_Entries;
    std::vector<std::u16string> m_Strings;
    bool m_Attached = false;
};
