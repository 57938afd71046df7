/*
 * Builds a drop-down list out of ordinary widgets and keeps toggle, list and selection in step.
 * Load makes the parts once and hooks up their callbacks; SetStringList replaces the strings and
 * rebuilds one button per string. A change of the toggle runs OnToggleChanged, which calls Open,
 * while a pressed entry goes through Select and then closes the list. Entry buttons and strings
 * share their index. The functions at the end offer the string list and the selection to scripts.
 */
#include "client/mv/ui/widgets/combobox.h"

#include "client/mv/ui/base/pytext.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/mappedcommand.h"
#include "client/mv/ui/widgets/pushbutton.h"
#include "client/mv/ui/widgets/rangesupport.h"
#include "client/mv/ui/widgets/togglebutton.h"
#include "client/mv/ui/widgets/widgetsupport.h"

#include <Python.h>
#include <tinyxml.h>

#include <algorithm>

namespace {

const char kSource[] = "src/client/mv/ui/widgets/combobox";

const PyUIMethodChain* ComboBoxMethodChain();

// A part made by the factory and loaded from the named child element (a
// missing element still makes it), or `fallback()` without a factory.
template <class W, class Fallback>
W* NewPart(const TiXmlElement* element, const char* name, const char* type, Fallback fallback)
{
    const TiXmlElement* e = element ? element->FirstChildElement(name) : nullptr;
    W* w = uiwidgets::MakeChild<W>(type, fallback);
    w->Load(e);
    return w;
}

void OnMessage(Widget* part, int code, MappedCommand* command)
{
    MessageEvent key(code);
    part->AddCallback(key, command);
}

}  // namespace

ComboBox::ComboBox(const utlPoint& size, bool visible) : WidgetComposite(size, visible) {}

ComboBox::~ComboBox()
{
    // The template is never inserted as a piece, so no parent would destroy it; it is null if Load
    // never ran.
    delete m_Template;
}

int ComboBox::InsertChild(Widget*)
{
    // The parts are held by raw pointers that outside changes to the children could leave
    // dangling, so the public calls are refused and Load uses InsertPiece.
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int ComboBox::InsertChild(Widget*, Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int ComboBox::RemoveChild(Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "RemoveChild disallowed");
}

std::vector<PushButton*> ComboBox::GetEntries() const
{
    return std::vector<PushButton*>(m_Entries.begin(), m_Entries.end());
}

std::u16string ComboBox::GetSelectedString() const
{
    return m_Selected < m_Strings.size() ? m_Strings[m_Selected] : std::u16string();
}

void ComboBox::Select(uint32_t index)
{
    m_Selected = index;
    // Index and text are in place before the message goes out, so a handler that asks for the
    // value gets the new one. `m_Text` is null until Load.
    if (m_Text)
        m_Text->SetText(GetSelectedString());
    uiwidgets::SendValueChanged(this, index);
}

bool ComboBox::SelectString(const std::u16string& text)
{
    auto it = std::find(m_Strings.begin(), m_Strings.end(), text);
    if (it == m_Strings.end())
        return false;
    // The first match wins: in the list A, B, B the text B selects 1.
    Select(static_cast<uint32_t>(it - m_Strings.begin()));
    return true;
}

void ComboBox::Open(bool open)
{
    if (!m_DropDown)
        return;
    if (open) {
        if (m_Strings.empty())
            return;
        uiwidgets::Capture(m_DropDown);
        m_DropDown->SetVisible(true);
    } else {
        uiwidgets::ReleaseCapture(m_DropDown);
        m_DropDown->SetVisible(false);
    }
}

void ComboBox::CloseThroughToggle()
{
    // Leaves the hiding to OnToggleChanged, which is registered for the button's value change, so
    // that button and list change together.
    if (m_Button)
        m_Button->SetToggled(false);
}

void ComboBox::ClearEntries()
{
    if (m_DropDown) {
        uiwidgets::ReleaseCapture(m_DropDown);
        m_DropDown->SetVisible(false);
    }
    UIManager* ui = UIManager::GetInstance();
    for (PushButton* entry : GetEntries()) {
        if (!entry)
            continue;
        if (ui) {
            // With a manager the destruction is its job; without one the button is taken out of
            // its parent first, so that the parent keeps no pointer to it.
            ui->DestroyWidget(entry, nullptr);
        } else if (m_DropDown) {
            m_DropDown->RemoveChild(entry);
            delete entry;
        }
    }
    m_Entries.clear();
    Invalidate(false);
}

void ComboBox::BuildEntries()
{
    // Existing entries block a rebuild, so ClearEntries has to run first.
    if (!m_Entries.empty() || m_Strings.empty() || !m_Template || !m_DropDown)
        return;
    const utlPoint size = m_Template->GetSize();
    // Summed in 64 bits and clamped on use, so the 32-bit offsets can't wrap. Three strings with a
    // template 20 high sit at 0, 20 and 40, and the drop-down becomes 60 high.
    int64_t y = 0;
    for (const std::u16string& text : m_Strings) {
        auto* entry = new PushButton(*m_Template);
        entry->SetAnchorOffset(utlPoint(0, uiwidgets::ClampToInt32(y)));
        if (UIText* label = entry->GetLabel())
            label->SetText(text);
        OnMessage(entry, MessageEvent::eMessageButtonPressed,
                  new MappedCommandC<ComboBox>(this, &ComboBox::OnEntryPressed));
        m_DropDown->InsertChild(entry);
        // Pushed in string order, because OnEntryPressed takes the position here as the index to
        // select.
        m_Entries.push_back(entry);
        y += size.y;
    }
    m_DropDown->SetSize(utlPoint(size.x, uiwidgets::ClampToInt32(y)));
    Invalidate(false);
}

void ComboBox::SetStringList(std::vector<std::u16string> strings)
{
    // Read before ClearEntries, which hides the drop-down.
    const bool wasOpen = m_DropDown && m_DropDown->IsVisible();
    ClearEntries();
    m_Strings = std::move(strings);
    BuildEntries();
    // Index 2 stays with three new strings, but index 4 goes back to 0 through Select, which sends
    // the message. An empty list takes this path even for index 0, and Open then leaves it closed.
    if (m_Selected >= m_Strings.size())
        Select(0);
    Open(wasOpen);
}

void ComboBox::Enable(bool enable)
{
    if (enable == IsEnabled())
        return;
    WidgetComposite::Enable(enable);
    if (m_Button)
        m_Button->Enable(enable);
    // Enabling closes the list just as disabling does. If the release brings a capture-lost
    // message while the toggle is on, OnDropDownCaptureLost turns that off too.
    if (m_DropDown) {
        uiwidgets::ReleaseCapture(m_DropDown);
        m_DropDown->SetVisible(false);
    }
}

int ComboBox::OnToggleChanged(UIEvent*)
{
    Open(m_Button && m_Button->IsToggled());
    return eHandledStop;
}

int ComboBox::OnDropDownMouseUp(UIEvent* event)
{
    auto* mouse = static_cast<MouseEvent*>(event);
    if (!m_Button || !m_Button->IsToggled() || !m_DropDown)
        return eNotHandled;
    const utlRect r = m_DropDown->GetScreenRect();
    // The right and bottom edges count as outside: with left 10 and right 110, x = 109 is inside
    // and 110 is not.
    const bool inside = mouse->LocX >= r.left && mouse->LocX < r.right && mouse->LocY >= r.top && mouse->LocY < r.bottom;
    if (inside)
        return eNotHandled;
    CloseThroughToggle();
    return eHandledStop;
}

int ComboBox::OnDropDownCaptureLost(UIEvent*)
{
    // With the toggle off there is nothing left to close. Open(false) releases the capture itself,
    // and this check keeps that release from starting another close.
    if (!m_Button || !m_Button->IsToggled())
        return eNotHandled;
    UIEventRouter* router = UIEventRouter::GetInstance();
    Widget* holder = router ? router->GetMouseCapture() : nullptr;
    // Climbs from the new holder to the top. An entry or the toggle taking the mouse leads back to
    // this combo box and leaves the list open; with no holder the loop is skipped and the list
    // closes.
    for (Widget* w = holder; w; w = w->GetParent())
        if (w == this)
            return eNotHandled;
    CloseThroughToggle();
    return eHandledStop;
}

int ComboBox::OnEntryPressed(UIEvent* event)
{
    const Widget* source = event ? event->Source : nullptr;
    auto it = std::find_if(m_Entries.begin(), m_Entries.end(),
                           [source](const WidgetHandle<PushButton>& e) { return source && e.Get() == source; });
    Select(it == m_Entries.end() ? 0 : static_cast<uint32_t>(it - m_Entries.begin()));
    // A direct call of Open can show the list with the toggle off, so such a list is closed
    // without it.
    if (m_Button && m_Button->IsToggled())
        CloseThroughToggle();
    else
        Open(false);
    return eHandledStop;
}

int ComboBox::Load(const TiXmlNode* node)
{
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    // The parts are made on the first call only; a later Load keeps them and reads just the
    // widget's own settings.
    if (!m_Button) {
        m_Button = NewPart<ToggleButton>(element, "Button", "ToggleButton",
                                         [] { return new ToggleButton(utlPoint(0, 0), true); });
        m_Text = NewPart<UIText>(element, "Text", "Text", [] {
            return new UIText(std::u16string(), std::string(), 0xFFFFFFFFu, false, UIText::eAlignLeft,
                              UIText::eAlignTop, true);
        });
        m_DropDown = NewPart<WidgetComposite>(element, "DropDown", "WidgetComposite",
                                              [] { return new WidgetComposite(utlPoint(0, 0), true); });
        m_Template = NewPart<PushButton>(element, "Entry", "PushButton",
                                         [] { return new PushButton(utlPoint(0, 0), true); });
        InsertPiece(m_Button);
        InsertPiece(m_Text);
        InsertPiece(m_DropDown);
        // Closed until the toggle opens it.
        m_DropDown->SetVisible(false);
    }
    if (node && Widget::Load(node) < 0)
        return -1;
    // The drop-down reaches beyond the combo box.
    if (GetClipChildren()) {
        SetClipChildren(false);
        Invalidate(false);
    }
    // Done once, since a second set of commands could have an event handled twice. A Load that
    // failed above leaves the flag false, so the next one can still attach them.
    if (!m_Attached) {
        m_Attached = true;
        using C = MappedCommandC<ComboBox>;
        OnMessage(m_Button, MessageEvent::eMessageValueChanged, new C(this, &ComboBox::OnToggleChanged));
        for (uint32_t button : {MouseEvent::eButtonLeft, MouseEvent::eButtonRight}) {
            MouseEvent up;
            up.EventCode = MouseEvent::eMouseUp;
            up.ButtonID = button;
            m_DropDown->AddCallback(up, new C(this, &ComboBox::OnDropDownMouseUp));
        }
        OnMessage(m_DropDown, MessageEvent::eMessageMouseCaptureLost, new C(this, &ComboBox::OnDropDownCaptureLost));
    }
    return 0;
}

PyObject* ComboBox::CreatePyUIObject()
{
    // The `::` reaches the free function; the bare name would find this member instead.
    return ::CreatePyUIObject("ComboBox", static_cast<Widget*>(this), ComboBoxMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

namespace {

PyObject* PySetStringList(PyObject* self, PyObject* args)
{
    PyObject* list = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetStringList", &list))
        return nullptr;
    ComboBox* combo = PyWidgetSelf<ComboBox>(self);
    if (!combo)
        return nullptr;
    if (!PyList_Check(list)) {
        PyErr_SetString(PyExc_TypeError, "SetStringList expects a list");
        return nullptr;
    }
    std::vector<std::u16string> strings(static_cast<size_t>(PyList_GET_SIZE(list)));
    // An item that isn't text becomes an empty string rather than being skipped, so the later ones
    // keep their index.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i)
        if (!PyTextToUtf16(PyList_GET_ITEM(list, i), strings[size_t(i)]))
            strings[size_t(i)].clear();
    combo->SetStringList(std::move(strings));
    Py_RETURN_NONE;
}

PyObject* PySetValue(PyObject* self, PyObject* args)
{
    int index = 0;
    if (!PyArg_ParseTuple(args, "i:SetValue", &index))
        return nullptr;
    ComboBox* combo = PyWidgetSelf<ComboBox>(self);
    if (!combo)
        return nullptr;
    // A negative index wraps: -1 becomes 4294967295, past the list, so the text shown is empty.
    combo->Select(static_cast<uint32_t>(index));
    Py_RETURN_NONE;
}

PyObject* PyGetValue(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetValue"))
        return nullptr;
    ComboBox* combo = PyWidgetSelf<ComboBox>(self);
    if (!combo)
        return nullptr;
    return PyLong_FromUnsignedLong(combo->GetSelected());
}

PyObject* PySetValueAsString(PyObject* self, PyObject* args)
{
    PyObject* text = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetValueAsString", &text))
        return nullptr;
    ComboBox* combo = PyWidgetSelf<ComboBox>(self);
    if (!combo)
        return nullptr;
    // Only a string can equal one of the list's.
    std::u16string wanted;
    // No match leaves the selection as it is, and the script gets None either way.
    if (PyTextToUtf16(text, wanted))
        combo->SelectString(wanted);
    Py_RETURN_NONE;
}

PyObject* PyGetValueAsString(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetValueAsString"))
        return nullptr;
    ComboBox* combo = PyWidgetSelf<ComboBox>(self);
    if (!combo)
        return nullptr;
    return PyTextFromUtf16(combo->GetSelectedString());
}

PyMethodDef g_comboBoxMethods[] = {
    {"SetStringList", PySetStringList, METH_VARARGS, nullptr},
    {"SetValue", PySetValue, METH_VARARGS, nullptr},
    {"GetValue", PyGetValue, METH_VARARGS, nullptr},
    {"SetValueAsString", PySetValueAsString, METH_VARARGS, nullptr},
    {"GetValueAsString", PyGetValueAsString, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* ComboBoxMethodChain()
{
    // Linked to the Widget methods, so that a combo box offers those as well. Static, because the
    // returned pointer has to outlive the call.
    static const PyUIMethodChain chain{g_comboBoxMethods, WidgetMethodChain()};
    return &chain;
}

}  // namespace
