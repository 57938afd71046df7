/*
 * A button whose look follows from three states: enabled, down and highlighted. The mouse handlers
 * turn events into SetDown and SetHighlighted, which act only on a change: they play a sound, send
 * a message and let RefreshLook put the current look's colour, offset and texture on the text and
 * bitmap children. Mouse capture ties the handlers together: while the button holds it, leaving
 * and re-entering switch the down state instead of the highlight. A repeatable button also sends
 * pressed messages from Update while it is down. Load builds the children and reads the four
 * looks.
 */
#include "client/mv/ui/widgets/pushbutton.h"

#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/drawables/uibitmap.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/widgets/widgetsupport.h"

#include <Python.h>
#include <tinyxml.h>

#include <cstring>

namespace {

const char kSource[] = "src/client/mv/ui/widgets/pushbutton";

const PyUIMethodChain* PushButtonMethodChain();

UIBitmap* NewBitmap()
{
    return uiwidgets::MakeChild<UIBitmap>("Bitmap", [] {
        return new UIBitmap(utlPoint(0, 0), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, 0, false);
    });
}

UIText* NewText()
{
    return uiwidgets::MakeChild<UIText>("Text", [] {
        return new UIText(std::u16string(), std::string(), 0xFFFFFFFFu, false, UIText::eAlignLeft, UIText::eAlignTop,
                          true);
    });
}

// The text of a named child element, or null.
const char* ChildElementText(const TiXmlNode* node, const char* name)
{
    const TiXmlElement* e = node ? node->FirstChildElement(name) : nullptr;
    return e ? e->GetText() : nullptr;
}

}  // namespace

PushButton::PushButton(const utlPoint& size, bool visible) : WidgetComposite(size, visible) {}

PushButton::PushButton(const PushButton& o)
    : WidgetComposite(o),
      m_Highlighted(o.m_Highlighted),
      m_Down(o.m_Down),
      m_HighlightSound(o.m_HighlightSound),
      m_UnHighlightSound(o.m_UnHighlightSound),
      m_PressSound(o.m_PressSound),
      m_UnPressSound(o.m_UnPressSound)
{
    for (int i = 0; i < eLookCount; ++i) {
        m_TextureDefs[i] = o.m_TextureDefs[i];
        m_TextColors[i] = o.m_TextColors[i];
        m_TextOffsets[i] = o.m_TextOffsets[i];
    }
    // The copy gets its own bitmap and text, since each button owns its pieces. A source that was
    // never loaded has neither, and the copy then starts without them too.
    if (o.m_Bitmap)
        m_Bitmap = new UIBitmap(*o.m_Bitmap);
    if (o.m_Text)
        m_Text = new UIText(*o.m_Text);
    if (m_Bitmap)
        InsertPiece(m_Bitmap);
    if (m_Text)
        InsertPiece(m_Text);
    // Comes last because it works on the pieces just inserted.
    RefreshLook();
}

PushButton::~PushButton() = default;

int PushButton::InsertChild(Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int PushButton::InsertChild(Widget*, Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int PushButton::RemoveChild(Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "RemoveChild disallowed");
}

Widget* PushButton::GetWidgetAtPoint(const utlPoint& point)
{
    // The bitmap decides what counts as a hit, but the button is returned, so mouse events go to
    // it and not to its pieces.
    if (IsEnabled() && IsVisible() && IsPickable() && m_Bitmap && m_Bitmap->ContainsPoint(point))
        return this;
    return nullptr;
}

PushButton::Look PushButton::GetLook() const
{
    // The order is the priority. A button both highlighted and down shows the down look, and falls
    // back to the highlighted one when released.
    if (!IsEnabled())
        return eLookDisabled;
    if (m_Down)
        return eLookDown;
    if (m_Highlighted)
        return eLookHighlighted;
    return eLookUp;
}

void PushButton::ApplyTextColor()
{
    if (m_Text)
        m_Text->SetColor(m_TextColors[GetLook()]);
}

void PushButton::ApplyTextOffset()
{
    if (m_Text)
        m_Text->SetAnchorOffset(m_TextOffsets[GetLook()]);
}

void PushButton::RefreshLook()
{
    ApplyTextColor();
    ApplyTextOffset();
    // An empty id (a look the element did not name) leaves the bitmap as it is.
    const std::string& id = m_TextureDefs[GetLook()];
    // The comparison with the bitmap's current id avoids setting the same texture again when a
    // refresh changes nothing.
    if (m_Bitmap && !id.empty() && id != m_Bitmap->GetTextureDefID())
        m_Bitmap->SetTextureByDef(id);
}

void PushButton::SetDown(bool down)
{
    // Handlers may ask for the same state repeatedly; only a real change makes a sound and sends a
    // message.
    if (down == m_Down)
        return;
    // The state is set before the message goes out, so a handler that asks the button already sees
    // the new value.
    m_Down = down;
    // The repeat interval starts afresh with each press, so time from an earlier hold does not
    // count.
    m_RepeatTime = 0;
    uiwidgets::PlayIfVisible(this, down ? m_PressSound : m_UnPressSound);
    uiwidgets::SendToSelf(this, down ? MessageEvent::eMessageButtonDown : MessageEvent::eMessageButtonUp,
                          UIEvent::ePhaseNone);
    RefreshLook();
}

void PushButton::SetHighlighted(bool highlighted)
{
    if (highlighted == m_Highlighted)
        return;
    m_Highlighted = highlighted;
    uiwidgets::PlayIfVisible(this, highlighted ? m_HighlightSound : m_UnHighlightSound);
    // Both directions share one message type and differ in the phase, whereas SetDown uses two
    // types.
    uiwidgets::SendToSelf(this, MessageEvent::eMessageButtonHighlighted,
                          highlighted ? UIEvent::ePhaseOn : UIEvent::ePhaseOff);
    RefreshLook();
}

void PushButton::SetRepeatable(bool repeatable)
{
    if (repeatable == m_Repeatable)
        return;
    m_Repeatable = repeatable;
    m_RepeatTime = 0;
    // Only repeatable buttons need Update, so others are kept out of the update set.
    if (repeatable)
        UpdateSet().insert(this);
    else
        UpdateSet().erase(this);
}

void PushButton::SetTextureDef(Look look, const std::string& id)
{
    // Any look can be changed at any time; the refresh shows the new id only if that look is the
    // current one.
    m_TextureDefs[look] = id;
    RefreshLook();
}

void PushButton::SetTextColor(Look look, uint32_t colour)
{
    m_TextColors[look] = colour;
    ApplyTextColor();
}

void PushButton::SetTextAnchorOffset(Look look, const utlPoint& offset)
{
    m_TextOffsets[look] = offset;
    ApplyTextOffset();
}

void PushButton::SetSounds(int32_t highlight, int32_t unHighlight, int32_t press, int32_t unPress)
{
    m_HighlightSound = highlight;
    m_UnHighlightSound = unHighlight;
    m_PressSound = press;
    m_UnPressSound = unPress;
}

void PushButton::SetPickable(bool pickable)
{
    Widget::SetPickable(pickable);
    if (m_Bitmap)
        m_Bitmap->SetPickable(pickable);
}

void PushButton::SetEffect(const gfxUIEffect& effect)
{
    Widget::SetEffect(effect);
    if (m_Bitmap)
        m_Bitmap->SetEffect(effect);
}

void PushButton::Enable(bool enable)
{
    if (enable == IsEnabled())
        return;
    // The base changes first, because GetLook asks IsEnabled. The down and highlighted flags are
    // kept, but GetLook ignores them while the button is disabled.
    Widget::Enable(enable);
    RefreshLook();
}

void PushButton::Update(uint32_t elapsedMilliseconds)
{
    if (!m_Repeatable || !m_Down)
        return;
    m_RepeatTime += elapsedMilliseconds;
    if (m_RepeatTime >= kRepeatMilliseconds) {
        // Time beyond the interval is dropped, so one update sends at most one pressed message,
        // even if it spans several intervals.
        m_RepeatTime = 0;
        uiwidgets::SendToSelf(this, MessageEvent::eMessageButtonPressed, UIEvent::ePhaseNone);
    }
}

int PushButton::OnMouseDown(MouseEvent* event)
{
    if (!IsEnabled() || event->ButtonID != MouseEvent::eButtonLeft)
        return eNotHandled;
    // Capture is taken first, so it is already held when the button-down message reaches its
    // handlers.
    uiwidgets::Capture(this);
    SetDown(true);
    return eHandledStop;
}

int PushButton::OnMouseUp(MouseEvent* event)
{
    if (!IsEnabled() || event->ButtonID != MouseEvent::eButtonLeft)
        return eNotHandled;
    uiwidgets::ReleaseCapture(this);
    // Still down means the pointer was not dragged off, so this is a click. If it left during the
    // hold, OnMouseExit has cleared the flag, and the release ends without a pressed message.
    if (m_Down) {
        SetDown(false);
        uiwidgets::SendToSelf(this, MessageEvent::eMessageButtonPressed, UIEvent::ePhaseNone, true,
                              event->Modifiers);
        const utlRect r = GetScreenRect();
        // The right and bottom edges lie outside: with left 10 and right 60, x from 10 to 59
        // counts as inside. A release inside keeps the highlight.
        const bool inside =
            event->LocX >= r.left && event->LocX < r.right && event->LocY >= r.top && event->LocY < r.bottom;
        if (!inside)
            SetHighlighted(false);
    } else {
        SetHighlighted(false);
    }
    return eHandledStop;
}

int PushButton::OnMouseEnter(MessageEvent*)
{
    if (!IsEnabled())
        return eNotHandled;
    // With capture held, the pointer is coming back during a press, so the button goes down again
    // rather than becoming highlighted.
    if (uiwidgets::HoldsCapture(this))
        SetDown(true);
    else
        SetHighlighted(true);
    return eHandledContinue;
}

int PushButton::OnMouseExit(MessageEvent*)
{
    // Unlike on entering, IsEnabled is not asked, so a button disabled under the pointer still
    // loses its highlight when the pointer leaves.
    if (uiwidgets::HoldsCapture(this))
        SetDown(false);
    else
        SetHighlighted(false);
    return eHandledContinue;
}

int PushButton::OnMouseCaptureLost(MessageEvent*)
{
    uiwidgets::ReleaseCapture(this);
    return eHandledContinue;
}

int PushButton::Load(const TiXmlNode* node)
{
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    if (!m_Bitmap) {
        m_Bitmap = NewBitmap();
        // Two forms are accepted: a "Bitmap" element sets up the picture by itself, otherwise "Up"
        // loads the bitmap and the other looks supply only texture ids.
        if (const TiXmlElement* bitmap = element ? element->FirstChildElement("Bitmap") : nullptr) {
            m_Bitmap->Load(bitmap);
        } else {
            if (const TiXmlElement* up = element ? element->FirstChildElement("Up") : nullptr)
                m_Bitmap->Load(up);
            // Taken back from the bitmap once "Up" is loaded, so that RefreshLook can return to
            // this texture after another look was shown.
            m_TextureDefs[eLookUp] = m_Bitmap->GetTextureDefID();
            static const struct {
                const char* name;
                Look look;
                const char* warning;
            } looks[] = {
                {"Highlighted", eLookHighlighted, "Invalid texturedef for Highlighted bitmap"},
                {"Down", eLookDown, "Invalid texturedef for Down bitmap"},
                {"Disabled", eLookDisabled, "Invalid texturedef for Disabled bitmap"},
            };
            for (const auto& l : looks) {
                const TiXmlElement* e = element ? element->FirstChildElement(l.name) : nullptr;
                const char* id = ChildElementText(e, "textureDef");
                // A look without an id is reported as a warning and its entry stays as it was;
                // loading goes on.
                if (id)
                    m_TextureDefs[l.look] = id;
                else
                    corReportErrorOrAbort(kSource, __LINE__, corLevelWarning, l.warning);
            }
        }
    }
    if (!m_Text) {
        m_Text = NewText();
        if (const TiXmlElement* text = element ? element->FirstChildElement("Text") : nullptr)
            m_Text->Load(text);
    }
    m_Bitmap->SetVisible(true);
    m_Text->SetVisible(true);
    // Owned before the looks are read, so a refused look element leaves
    // no child without an owner.
    if (!HasChild(m_Bitmap))
        InsertPiece(m_Bitmap);
    if (!HasChild(m_Text))
        InsertPiece(m_Text);
    m_Bitmap->ResizeToParent(true);
    m_Text->ResizeToParent(true);

    // The entries of these three tables must follow the order of the Look values, because the
    // index is used as the look. The spellings differ on purpose of the format: textures use
    // "Highlighted", colours and offsets "Highlight".
    static const char* const textureNames[eLookCount] = {"UpTextureDef", "HighlightedTextureDef", "DownTextureDef",
                                                         "DisabledTextureDef"};
    static const char* const colourNames[eLookCount] = {"UpTextColor", "HighlightTextColor", "DownTextColor",
                                                        "DisabledTextColor"};
    static const char* const offsetNames[eLookCount] = {"UpTextAnchorOffset", "HighlightTextAnchorOffset",
                                                        "DownTextAnchorOffset", "DisabledTextAnchorOffset"};
    for (const TiXmlNode* child = node ? node->FirstChild() : nullptr; child; child = child->NextSibling()) {
        // Text and comments too: one spelling a look's name is a broken element.
        const char* name = child->Value();
        for (int i = 0; i < eLookCount; ++i) {
            if (std::strcmp(name, textureNames[i]) == 0) {
                const char* id = UIChildText(child);
                // An element without text clears the id, and RefreshLook then leaves the bitmap
                // alone for that look.
                m_TextureDefs[i] = id ? id : "";
            } else if (std::strcmp(name, colourNames[i]) == 0) {
                uint32_t colour = 0;
                if (ReadUIColor(child, colour) < 0) {
                    corReportErrorOrAbort(kSource, __LINE__, corLevelError, "invalid XML for Color");
                    // Loading ends here with looks read so far already in place, and without the
                    // final refresh or Widget::Load.
                    return -1;
                }
                SetTextColor(Look(i), colour);
            } else if (std::strcmp(name, offsetNames[i]) == 0) {
                utlPoint offset;
                if (ReadUIPoint(child, offset) < 0) {
                    corReportErrorOrAbort(kSource, __LINE__, corLevelError,
                                          (std::string("invalid XML for ") + offsetNames[i]).c_str());
                    return -1;
                }
                SetTextAnchorOffset(Look(i), offset);
            }
        }
        int32_t* sound = std::strcmp(name, "HighlightSound") == 0     ? &m_HighlightSound
                         : std::strcmp(name, "UnHighlightSound") == 0 ? &m_UnHighlightSound
                         : std::strcmp(name, "PressSound") == 0       ? &m_PressSound
                         : std::strcmp(name, "UnPressSound") == 0     ? &m_UnPressSound
                                                                      : nullptr;
        if (sound) {
            int32_t v = 0;
            // A text that does not parse keeps the sound set before.
            if (UIParseInt(UIChildText(child), v))
                *sound = v;
        }
    }
    // Needed because the loop writes texture ids straight into the array, while colours and
    // offsets go through setters that apply them at once.
    RefreshLook();
    // Without a node the button still has its default pieces, and the result is 0.
    return node ? Widget::Load(node) : 0;
}

PyObject* PushButton::CreatePyUIObject()
{
    return ::CreatePyUIObject("PushButton", static_cast<Widget*>(this), PushButtonMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

namespace {

PyObject* PySetRepeatable(PyObject* self, PyObject* args)
{
    // Any nonzero integer turns repeating on; True and False work as well, since a Python bool is
    // an int.
    int on = 0;
    if (!PyArg_ParseTuple(args, "i:SetRepeatable", &on))
        return nullptr;
    PushButton* button = PyWidgetSelf<PushButton>(self);
    if (!button)
        return nullptr;
    button->SetRepeatable(on != 0);
    Py_RETURN_NONE;
}

PyMethodDef g_pushButtonMethods[] = {
    {"SetRepeatable", PySetRepeatable, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* PushButtonMethodChain()
{
    // Static, so the pointer handed to CreatePyUIObject stays valid after this call.
    static const PyUIMethodChain chain{g_pushButtonMethods, WidgetMethodChain()};
    return &chain;
}

}  // namespace
