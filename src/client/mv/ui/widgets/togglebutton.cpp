/*
 * Keeps an on/off state behind a bitmap whose texture follows it, and wraps that button with a
 * label as a check box. ToggleButton's mouse handlers feed SetPressed, SetHighlighted and
 * SetToggled; each of these ignores a call that changes nothing or comes while locked, and
 * otherwise stores the state, plays a sound, sends messages and ends in RefreshLook. CheckBox has
 * no checked flag of its own: it takes the mouse capture itself, drives the inner button, reads
 * the position back from it and then sends a message in its own name. In both classes Load makes
 * the child pieces on its first call and must run before they can be used.
 */
#include "client/mv/ui/widgets/togglebutton.h"

#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/drawables/uibitmap.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/widgets/widgetsupport.h"

#include <Python.h>
#include <tinyxml.h>

namespace {

const char kToggleSource[] = "src/client/mv/ui/widgets/togglebutton";
const char kCheckSource[] = "src/client/mv/ui/widgets/checkbox";

const PyUIMethodChain* ToggleButtonMethodChain();
const PyUIMethodChain* CheckBoxMethodChain();

// Null when the node is null, the child is missing or the child holds no text, so callers need a
// single test.
const char* ChildElementText(const TiXmlNode* node, const char* name)
{
    const TiXmlElement* e = node ? node->FirstChildElement(name) : nullptr;
    return e ? e->GetText() : nullptr;
}

// A message naming the toggle, with its new position as "value".
void SendValue(Widget* source, int code, bool on)
{
    MessageEvent message(code);
    message.Source = source;
    message.Phase = UIEvent::ePhaseOn;
    message.SetData("value", std::string(on ? "1" : "0"));
    source->HandleEvent(&message);
}

}  // namespace

ToggleButton::ToggleButton(const utlPoint& size, bool visible) : WidgetComposite(size, visible) {}

ToggleButton::~ToggleButton() = default;

// Load adds the bitmap through InsertPiece instead; outside callers can neither add children nor
// remove it.
int ToggleButton::InsertChild(Widget*)
{
    return uiwidgets::Refuse(kToggleSource, __LINE__, "InsertChild disallowed");
}

int ToggleButton::InsertChild(Widget*, Widget*)
{
    return uiwidgets::Refuse(kToggleSource, __LINE__, "InsertChild disallowed");
}

int ToggleButton::RemoveChild(Widget*)
{
    return uiwidgets::Refuse(kToggleSource, __LINE__, "RemoveChild disallowed");
}

// The bitmap decides the hit area, but the button itself is returned, so the bitmap is never the
// target. Before Load there is no bitmap and nothing is hit.
Widget* ToggleButton::GetWidgetAtPoint(const utlPoint& point)
{
    if (IsEnabled() && IsVisible() && IsPickable() && m_Bitmap && m_Bitmap->ContainsPoint(point))
        return this;
    return nullptr;
}

// Disabled outranks pressed, and pressed outranks highlighted. The pressed look is shared by both
// positions: a button that is down, highlighted and pressed shows eLookPressed, then
// eLookDownHighlighted once the press ends.
ToggleButton::Look ToggleButton::GetLook() const
{
    if (!IsEnabled())
        return m_Toggled ? eLookDownDisabled : eLookUpDisabled;
    if (m_Pressed)
        return eLookPressed;
    if (m_Highlighted)
        return m_Toggled ? eLookDownHighlighted : eLookUpHighlighted;
    return m_Toggled ? eLookDown : eLookUp;
}

// A look without a texture id leaves the current texture showing, and an id already shown is not
// set again.
void ToggleButton::RefreshLook()
{
    const std::string& id = m_TextureDefs[GetLook()];
    if (m_Bitmap && !id.empty() && id != m_Bitmap->GetTextureDefID())
        m_Bitmap->SetTextureByDef(id);
}

// The look indexes the array directly, so it must be below eLookCount. The bitmap changes at once
// only if this is the look now due.
void ToggleButton::SetTextureDef(Look look, const std::string& id)
{
    m_TextureDefs[look] = id;
    RefreshLook();
}

// The flag changes before the sound and the message, so a handler that asks IsPressed gets the new
// answer and one that repeats the call does nothing.
void ToggleButton::SetPressed(bool pressed)
{
    if (m_Locked || pressed == m_Pressed)
        return;
    m_Pressed = pressed;
    uiwidgets::PlayIfVisible(this, pressed ? m_PressSound : m_UnPressSound);
    uiwidgets::SendToSelf(this, pressed ? MessageEvent::eMessageButtonDown : MessageEvent::eMessageButtonUp,
                          UIEvent::ePhaseNone, false);
    RefreshLook();
}

// The sound is picked before the flag flips, so moving that line below the assignment would swap
// the sounds. As it stands, turning the highlight on plays m_UnHighlightSound and turning it off
// plays m_HighlightSound.
void ToggleButton::SetHighlighted(bool highlighted)
{
    if (m_Locked || highlighted == m_Highlighted)
        return;
    // Chosen by the state before the change: the reverse of the push button.
    uiwidgets::PlayIfVisible(this, m_Highlighted ? m_HighlightSound : m_UnHighlightSound);
    m_Highlighted = highlighted;
    uiwidgets::SendToSelf(this, MessageEvent::eMessageButtonHighlighted,
                          highlighted ? UIEvent::ePhaseOn : UIEvent::ePhaseOff);
    RefreshLook();
}

// Calls from code send the same messages as a click. Handlers already see the new position through
// IsToggled, but the bitmap is refreshed only after both messages have been handled.
void ToggleButton::SetToggled(bool toggled)
{
    if (m_Locked || toggled == m_Toggled)
        return;
    m_Toggled = toggled;
    uiwidgets::PlayIfVisible(this, toggled ? m_ToggleSound : m_UnToggleSound);
    MessageEvent message(MessageEvent::eMessageValueChanged);
    message.Source = this;
    message.Phase = UIEvent::ePhaseOn;
    message.SetData("value", std::string(toggled ? "1" : "0"));
    HandleEvent(&message);
    // The same message object goes out again under a second code, keeping its source, phase and
    // value; ValueChanged therefore comes before ButtonPressed.
    message.MessageCode = MessageEvent::eMessageButtonPressed;
    HandleEvent(&message);
    RefreshLook();
}

void ToggleButton::SetLocked(bool locked)
{
    // Press and highlight are cleared while still unlocked, because their setters refuse once
    // m_Locked is set; locking first would freeze the button in its pressed look. The toggled
    // position is kept.
    if (locked && !m_Locked) {
        SetPressed(false);
        SetHighlighted(false);
    }
    m_Locked = locked;
}

// GetWidgetAtPoint asks the button's own flag; the bitmap gets the same setting once it exists.
void ToggleButton::SetPickable(bool pickable)
{
    Widget::SetPickable(pickable);
    if (m_Bitmap)
        m_Bitmap->SetPickable(pickable);
}

void ToggleButton::SetEffect(const gfxUIEffect& effect)
{
    Widget::SetEffect(effect);
    if (m_Bitmap)
        m_Bitmap->SetEffect(effect);
}

// Pressed and highlighted stay as they are, since GetLook ranks the disabled looks above them.
void ToggleButton::Enable(bool enable)
{
    if (enable == IsEnabled())
        return;
    Widget::Enable(enable);
    RefreshLook();
}

int ToggleButton::OnMouseDown(MouseEvent* event)
{
    if (!IsEnabled() || event->ButtonID != MouseEvent::eButtonLeft)
        return eNotHandled;
    // Taken before the press, so handlers of the ButtonDown message already find the capture held.
    uiwidgets::Capture(this);
    SetPressed(true);
    return eHandledStop;
}

// While the capture is held, leaving the button clears m_Pressed, so the flag tells whether the
// release happened over it. A release over an up button sends ButtonUp, then ValueChanged and
// ButtonPressed with "1"; a release elsewhere toggles nothing and only clears the highlight.
int ToggleButton::OnMouseUp(MouseEvent* event)
{
    if (!IsEnabled() || event->ButtonID != MouseEvent::eButtonLeft)
        return eNotHandled;
    uiwidgets::ReleaseCapture(this);
    if (m_Pressed) {
        SetPressed(false);
        SetToggled(!m_Toggled);
    } else {
        SetHighlighted(false);
    }
    return eHandledStop;
}

// With the capture held, this is a drag coming back during a press, so the pressed state returns;
// otherwise it is plain hovering.
int ToggleButton::OnMouseEnter(MessageEvent*)
{
    if (!IsEnabled())
        return eNotHandled;
    if (uiwidgets::HoldsCapture(this))
        SetPressed(true);
    else
        SetHighlighted(true);
    return eHandledContinue;
}

// Dragging off during a press lifts the button without toggling it; coming back before the release
// presses it again.
int ToggleButton::OnMouseExit(MessageEvent*)
{
    if (!IsEnabled())
        return eNotHandled;
    if (uiwidgets::HoldsCapture(this))
        SetPressed(false);
    else
        SetHighlighted(false);
    return eHandledContinue;
}

int ToggleButton::Load(const TiXmlNode* node)
{
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    if (!m_Bitmap) {
        m_Bitmap = uiwidgets::MakeChild<UIBitmap>("Bitmap", [] {
            return new UIBitmap(utlPoint(0, 0), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, 0, false);
        });
        // A Bitmap element supplies one texture and fills in no look ids, so the texture stays put
        // until ids arrive from the texture elements below or from SetTextureDef.
        if (const TiXmlElement* bitmap = element ? element->FirstChildElement("Bitmap") : nullptr) {
            m_Bitmap->Load(bitmap);
        } else {
            if (const TiXmlElement* up = element ? element->FirstChildElement("Up") : nullptr)
                m_Bitmap->Load(up);
            // The up look takes whatever id the bitmap ended up with, even when there was no Up
            // element.
            m_TextureDefs[eLookUp] = m_Bitmap->GetTextureDefID();
            static const struct {
                const char* name;
                Look look;
                const char* warning;
            } looks[] = {
                {"UpDisabled", eLookUpDisabled, "Invalid texturedef for UpDisabled bitmap"},
                {"UpHighlighted", eLookUpHighlighted, "Invalid texturedef for UpHighlighted bitmap"},
                {"Down", eLookDown, "Invalid texturedef for Down bitmap"},
                {"DownDisabled", eLookDownDisabled, "Invalid texturedef for DownDisabled bitmap"},
                {"DownHighlighted", eLookDownHighlighted, "Invalid texturedef for DownHighlighted bitmap"},
                {"Pressed", eLookPressed, "Invalid texturedef for Pressed bitmap"},
            };
            // Each look without a textureDef is reported and keeps the id it had. Loading from
            // null therefore gives six warnings, one for each entry.
            for (const auto& l : looks) {
                const char* id = ChildElementText(element ? element->FirstChildElement(l.name) : nullptr, "textureDef");
                if (id)
                    m_TextureDefs[l.look] = id;
                else
                    corReportErrorOrAbort(kToggleSource, __LINE__, corLevelWarning, l.warning);
            }
        }
        // InsertPiece is needed here because this class's own InsertChild refuses.
        InsertPiece(m_Bitmap);
        m_Bitmap->ResizeToParent(true);
    }
    // The order must match the Look enum, as one index serves both arrays: entry 3,
    // DownTextureDef, fills eLookDown.
    static const char* const textureNames[eLookCount] = {"UpTextureDef",           "UpDisabledTextureDef",
                                                         "UpHighlightedTextureDef", "DownTextureDef",
                                                         "DownDisabledTextureDef", "DownHighlightedTextureDef",
                                                         "PressedTextureDef"};
    for (int i = 0; i < eLookCount; ++i)
        if (const TiXmlElement* e = element ? element->FirstChildElement(textureNames[i]) : nullptr) {
            // Read on every Load, after the bitmap elements, so these ids win. An element without
            // text clears the id, and that look then leaves the texture alone.
            const char* id = e->GetText();
            m_TextureDefs[i] = id ? id : "";
        }
    // Not static like the tables above, because it points into this object's own fields.
    const struct {
        const char* name;
        int32_t* sound;
    } sounds[] = {
        {"ToggleSound", &m_ToggleSound},       {"UnToggleSound", &m_UnToggleSound}, {"HighlightSound", &m_HighlightSound},
        {"UnHighlightSound", &m_UnHighlightSound}, {"PressSound", &m_PressSound},   {"UnPressSound", &m_UnPressSound},
    };
    for (const auto& s : sounds)
        if (const TiXmlElement* e = element ? element->FirstChildElement(s.name) : nullptr) {
            // Parsed into a local first, so text that fails to parse leaves the sound unchanged.
            int32_t v = 0;
            if (UIParseInt(e->GetText(), v))
                *s.sound = v;
        }
    RefreshLook();
    return node ? Widget::Load(node) : 0;
}

PyObject* ToggleButton::CreatePyUIObject()
{
    return ::CreatePyUIObject("ToggleButton", static_cast<Widget*>(this), ToggleButtonMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

CheckBox::CheckBox(const utlPoint& size, bool visible) : WidgetComposite(size, visible) {}

CheckBox::~CheckBox() = default;

// The box and the label are fixed pieces that Load adds through InsertPiece.
int CheckBox::InsertChild(Widget*)
{
    return uiwidgets::Refuse(kCheckSource, __LINE__, "InsertChild disallowed");
}

int CheckBox::InsertChild(Widget*, Widget*)
{
    return uiwidgets::Refuse(kCheckSource, __LINE__, "InsertChild disallowed");
}

int CheckBox::RemoveChild(Widget*)
{
    return uiwidgets::Refuse(kCheckSource, __LINE__, "RemoveChild disallowed");
}

// The whole rectangle counts, label included. Returning the check box itself keeps the inner
// button from being picked, so its own mouse handlers are not the ones that run.
Widget* CheckBox::GetWidgetAtPoint(const utlPoint& point)
{
    if (IsVisible() && IsEnabled() && IsPickable() && ContainsPoint(point))
        return this;
    return nullptr;
}

// False until Load has made the box.
bool CheckBox::IsChecked() const
{
    return m_ToggleButton && m_ToggleButton->IsToggled();
}

// One change gives three messages: ValueChanged and ButtonPressed from the box, then ValueChanged
// from the check box. The last one reads the position back from the box, so it reports the
// position the box really has if that is locked.
void CheckBox::SetChecked(bool checked)
{
    if (!m_ToggleButton || checked == m_ToggleButton->IsToggled())
        return;
    m_ToggleButton->SetToggled(checked);
    SendValue(this, MessageEvent::eMessageValueChanged, m_ToggleButton->IsToggled());
}

// Has no effect before Load has made the label; the text is not kept for later.
void CheckBox::SetText(const std::u16string& text)
{
    if (m_Text)
        m_Text->SetText(text);
}

void CheckBox::SetFont(const std::string& fontId)
{
    if (m_Text)
        m_Text->SetFont(fontId);
}

void CheckBox::SetPressed(bool pressed)
{
    if (m_ToggleButton)
        m_ToggleButton->SetPressed(pressed);
}

void CheckBox::SetHighlighted(bool highlighted)
{
    if (m_ToggleButton)
        m_ToggleButton->SetHighlighted(highlighted);
}

// The box and label follow the check box, so the box shows its disabled look along with it.
void CheckBox::Enable(bool enable)
{
    if (enable == IsEnabled())
        return;
    Widget::Enable(enable);
    if (m_ToggleButton)
        m_ToggleButton->Enable(enable);
    if (m_Text)
        m_Text->Enable(enable);
}

void CheckBox::SetSize(const utlPoint& size)
{
    Widget::SetSize(size);
    Layout();
}

// The label gets the width the box leaves over: with a check box 100 wide and a box 16 wide, it is
// 84 wide at offset 16. Does nothing until both pieces exist, so SetSize may be called before
// Load.
void CheckBox::Layout()
{
    if (!m_ToggleButton || !m_Text)
        return;
    m_ToggleButton->SetParentAnchor(eWidgetAnchor_Left);
    m_ToggleButton->SetChildAnchor(eWidgetAnchor_Left);
    m_Text->SetParentAnchor(eWidgetAnchor_Left);
    m_Text->SetChildAnchor(eWidgetAnchor_Left);
    const int32_t boxWidth = m_ToggleButton->GetWidth();
    m_Text->SetSize(utlPoint(GetWidth() - boxWidth, GetHeight()));
    m_Text->SetAnchorOffset(utlPoint(boxWidth, 0));
    Invalidate(false);
}

int CheckBox::OnMouseDown(MouseEvent* event)
{
    if (!IsEnabled() || event->ButtonID != MouseEvent::eButtonLeft || !m_ToggleButton)
        return eNotHandled;
    // The check box holds the capture, not the box, which is why the enter and exit handlers below
    // test for this.
    uiwidgets::Capture(this);
    m_ToggleButton->SetPressed(true);
    return eHandledStop;
}

int CheckBox::OnMouseUp(MouseEvent* event)
{
    if (!IsEnabled() || event->ButtonID != MouseEvent::eButtonLeft || !m_ToggleButton)
        return eNotHandled;
    uiwidgets::ReleaseCapture(this);
    // The box's pressed flag tells whether the pointer was still over the check box at the
    // release. The change goes through SetChecked rather than straight to the box, or the check
    // box would send no message of its own.
    if (m_ToggleButton->IsPressed()) {
        m_ToggleButton->SetPressed(false);
        SetChecked(!IsChecked());
    } else {
        m_ToggleButton->SetHighlighted(false);
    }
    return eHandledStop;
}

// Mirrors ToggleButton::OnMouseEnter, with the state kept in the box and the capture tested on the
// check box.
int CheckBox::OnMouseEnter(MessageEvent*)
{
    if (!IsEnabled() || !m_ToggleButton)
        return eNotHandled;
    if (uiwidgets::HoldsCapture(this))
        m_ToggleButton->SetPressed(true);
    else
        m_ToggleButton->SetHighlighted(true);
    return eHandledContinue;
}

int CheckBox::OnMouseExit(MessageEvent*)
{
    if (!IsEnabled() || !m_ToggleButton)
        return eNotHandled;
    if (uiwidgets::HoldsCapture(this))
        m_ToggleButton->SetPressed(false);
    else
        m_ToggleButton->SetHighlighted(false);
    return eHandledContinue;
}

int CheckBox::Load(const TiXmlNode* node)
{
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    if (!m_ToggleButton) {
        // Made even without its element: the box must exist.
        m_ToggleButton = uiwidgets::MakeChild<ToggleButton>("ToggleButton", [] {
            return new ToggleButton(utlPoint(0, 0), true);
        });
        // Without a Button element the box loads from null and so reports its missing looks.
        m_ToggleButton->Load(element ? element->FirstChildElement("Button") : nullptr);
    }
    if (!m_Text) {
        m_Text = uiwidgets::MakeChild<UIText>("Text", [] {
            return new UIText(std::u16string(), std::string(), 0xFFFFFFFFu, false, UIText::eAlignLeft,
                              UIText::eAlignTop, true);
        });
        if (const TiXmlElement* text = element ? element->FirstChildElement("Text") : nullptr)
            m_Text->Load(text);
        // Both pieces go in together once the label exists, the box first.
        InsertPiece(m_ToggleButton);
        InsertPiece(m_Text);
    }
    // Repeated on each Load: the label is centred vertically whatever its element asked for, while
    // its horizontal alignment is kept.
    m_Text->SetAlignment(m_Text->GetHorizontalAlignment(), UIText::eAlignMiddle);
    const int result = node ? Widget::Load(node) : 0;
    // Runs after Widget::Load, which may change the size that the label's width is worked out
    // from, and runs even when that load failed.
    Layout();
    return result;
}

PyObject* CheckBox::CreatePyUIObject()
{
    return ::CreatePyUIObject("CheckBox", static_cast<Widget*>(this), CheckBoxMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

namespace {

// Turns a bool setter into a Python call. The format takes one integer, and any nonzero value
// counts as true, so 2 turns the flag on. Returning null tells Python that the call failed.
template <class W, void (W::*Set)(bool)>
PyObject* PySetFlag(PyObject* self, PyObject* args, const char* format)
{
    int on = 0;
    if (!PyArg_ParseTuple(args, format, &on))
        return nullptr;
    W* w = PyWidgetSelf<W>(self);
    if (!w)
        return nullptr;
    (w->*Set)(on != 0);
    Py_RETURN_NONE;
}

// The format holds only a colon and a name: no arguments are accepted, and the name appears in
// Python's error message if some are passed.
template <class W, bool (W::*Get)() const>
PyObject* PyGetFlag(PyObject* self, PyObject* args, const char* format)
{
    if (!PyArg_ParseTuple(args, format))
        return nullptr;
    W* w = PyWidgetSelf<W>(self);
    if (!w)
        return nullptr;
    return PyBool_FromLong((w->*Get)() ? 1 : 0);
}

// Python calls a method with self and args only, so each of these wrappers binds the setter or
// getter and the format text.
PyObject* PySetToggled(PyObject* s, PyObject* a)
{
    return PySetFlag<ToggleButton, &ToggleButton::SetToggled>(s, a, "i:SetToggled");
}
PyObject* PyIsToggled(PyObject* s, PyObject* a)
{
    return PyGetFlag<ToggleButton, &ToggleButton::IsToggled>(s, a, ":IsToggled");
}
PyObject* PySetLocked(PyObject* s, PyObject* a)
{
    return PySetFlag<ToggleButton, &ToggleButton::SetLocked>(s, a, "i:SetLocked");
}
PyObject* PyIsLocked(PyObject* s, PyObject* a)
{
    return PyGetFlag<ToggleButton, &ToggleButton::IsLocked>(s, a, ":IsLocked");
}
PyObject* PySetChecked(PyObject* s, PyObject* a)
{
    return PySetFlag<CheckBox, &CheckBox::SetChecked>(s, a, "i:SetChecked");
}
PyObject* PyIsChecked(PyObject* s, PyObject* a)
{
    return PyGetFlag<CheckBox, &CheckBox::IsChecked>(s, a, ":IsChecked");
}

// The null entry ends the table; Python finds the end by it, so new methods go above it.
PyMethodDef g_toggleMethods[] = {
    {"SetToggled", PySetToggled, METH_VARARGS, nullptr},
    {"IsToggled", PyIsToggled, METH_VARARGS, nullptr},
    {"SetLocked", PySetLocked, METH_VARARGS, nullptr},
    {"IsLocked", PyIsLocked, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef g_checkMethods[] = {
    {"SetChecked", PySetChecked, METH_VARARGS, nullptr},
    {"IsChecked", PyIsChecked, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* ToggleButtonMethodChain()
{
    // Built on the first call and kept, linking these methods to the ones common to all widgets.
    static const PyUIMethodChain chain{g_toggleMethods, WidgetMethodChain()};
    return &chain;
}

const PyUIMethodChain* CheckBoxMethodChain()
{
    static const PyUIMethodChain chain{g_checkMethods, WidgetMethodChain()};
    return &chain;
}

}  // namespace
