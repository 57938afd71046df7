/*
 * Carries a visual along with the mouse and reports the drag to the widgets under it. OnMouseMove
 * sends exit and enter messages as the target changes; OnMouseUp drops on a target marked valid,
 * or else arms or cancels. The receiver of a drop can accept, reject or defer it, and the ways to
 * finish meet in EndDrag, which tells the source, leaves the UI manager and asks for destruction.
 * `m_ended` makes that happen once, and `Data` holds the payload as text by key.
 */
#include "client/mv/ui/widgets/dndwidget.h"

#include "client/mv/ui/base/pytext.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/widgets/widgetsupport.h"

#include <Python.h>

#include <cerrno>
#include <cstdlib>

namespace {

const char kSource[] = "src/client/mv/ui/widgets/dndwidget";

const PyUIMethodChain* DNDWidgetMethodChain();

int Deliver(DNDWidget* drag, Widget* to, int code)
{
    // Calls the receiver directly and returns its answer, which Drop needs. The message lives on
    // the stack, so a receiver must not keep a pointer to it.
    MessageEvent message(code);
    message.Source = drag;
    message.Phase = UIEvent::ePhaseOn;
    return to->HandleEvent(&message);
}

Widget* WidgetAt(const utlPoint& point)
{
    UIManager* ui = UIManager::GetInstance();
    Window* root = ui ? ui->GetRootWindow() : nullptr;
    return root ? root->GetWidgetAtPoint(point) : nullptr;
}

}  // namespace

DNDWidget::DNDWidget(const utlPoint& position, Widget* visual, Widget* source) : WidgetComposite(utlPoint(0, 0), true)
{
    Data.reserve(100);
    SetVisual(visual);
    SetAnchorOffset(position);
    m_source = source;
    if (UIManager* ui = UIManager::GetInstance())
        ui->AddDNDWidget(this);
}

DNDWidget::~DNDWidget() = default;

int DNDWidget::InsertChild(Widget*)
{
    // The visual is the only child, and SetVisual is the way to change it.
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int DNDWidget::InsertChild(Widget*, Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int DNDWidget::RemoveChild(Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "RemoveChild disallowed");
}

Widget* DNDWidget::GetWidgetAtPoint(const utlPoint&)
{
    // The drag widget follows the pointer, so it must never be the hit itself: WidgetAt has to
    // find what lies below it.
    return nullptr;
}

void DNDWidget::SetVisual(Widget* visual)
{
    // The base class's RemoveChild is named outright because the override here refuses.
    if (m_visual && HasChild(m_visual))
        WidgetComposite::RemoveChild(m_visual);
    m_visual = visual;
    if (m_visual) {
        InsertChildImpl(m_visual, nullptr, true);
        m_visual->SetVisible(true);
        SetSize(m_visual->GetSize());
    }
}

void DNDWidget::SetVisualOffset(int32_t x, int32_t y)
{
    m_visualOffset = utlPoint(x, y);
    // The offset takes effect at once: at (100, 50), an offset of (-8, -8) moves the widget to
    // (92, 42). OnMouseMove then adds it to each new pointer position.
    const utlPoint at = GetAnchorOffset();
    SetAnchorOffset(utlPoint(at.x + x, at.y + y));
}

void DNDWidget::ForgetWidget(const Widget* widget)
{
    // Source and target are plain pointers, so a widget that goes away has to be reported here, or
    // a later message would be sent to it. The valid mark belongs to the target and goes with it.
    if (m_source == widget)
        m_source = nullptr;
    if (m_target == widget) {
        m_target = nullptr;
        m_targetValid = false;
    }
}

bool DNDWidget::GetDataText(const std::string& key, std::u16string& out) const
{
    auto it = Data.find(key);
    if (it == Data.end())
        return false;
    // Only the first line counts: "12\r\n34" gives "12". A text that starts with a line break
    // gives an empty string and still true.
    const size_t end = it->second.find_first_of(u"\r\n");
    out = end == std::u16string::npos ? it->second : it->second.substr(0, end);
    return true;
}

int DNDWidget::OnMouseMove(MouseEvent* event)
{
    if (m_ended)
        return eHandledStop;
    SetAnchorOffset(utlPoint(event->LocX + m_visualOffset.x, event->LocY + m_visualOffset.y));
    Widget* under = WidgetAt(utlPoint(event->LocX, event->LocY));
    if (under == m_target)
        return eHandledStop;
    // The new target is stored and its valid mark cleared before a message goes out, so handlers
    // see the new state. SetTargetValid has to be called again for each new target, for instance
    // on the enter message.
    Widget* old = m_target;
    m_target = under;
    m_targetValid = false;
    if (old)
        Deliver(this, old, MessageEvent::eMessageDNDExit);
    // An exit handler may have ended the drag or changed the target.
    if (m_target && !m_ended)
        Deliver(this, m_target, MessageEvent::eMessageDNDEnter);
    return eHandledStop;
}

int DNDWidget::OnMouseUp(MouseEvent* event)
{
    if (m_ended)
        return eHandledStop;
    // A release over a valid target drops. Elsewhere the first release only arms the widget and
    // the second cancels, so a drag begun with a click goes on after the button comes up.
    if (m_targetValid) {
        Drop(utlPoint(event->LocX, event->LocY));
    } else if (m_armed) {
        m_dropResult = eDropNone;
        EndDrag();
    } else {
        m_armed = true;
    }
    return eHandledStop;
}

int DNDWidget::OnMouseEvent(MouseEvent*)
{
    return eHandledStop;
}

int DNDWidget::OnMouseCaptureLost(MessageEvent*)
{
    // Only a result still pending is ended here; a deferred drop goes on waiting.
    if (!m_ended && m_dropResult == eDropPending) {
        m_dropResult = eDropNone;
        EndDrag();
    }
    return eHandledContinue;
}

void DNDWidget::Drop(const utlPoint& position)
{
    if (m_ended)
        return;
    m_dropPosition = position;
    Widget* under = WidgetAt(position);
    if (!under) {
        m_dropResult = eDropNone;
        EndDrag();
        return;
    }
    // Set before the message, as the receiver may accept, reject or defer during the call. A drop
    // that is handled but not answered stays pending.
    m_dropResult = eDropPending;
    // Nobody handled the drop, so it ends as eDropNone, unless the drag was already ended during
    // the call.
    if (Deliver(this, under, MessageEvent::eMessageDNDDrop) == eNotHandled && !m_ended) {
        m_dropResult = eDropNone;
        EndDrag();
    }
}

void DNDWidget::EndDrag()
{
    // Once: a script may accept or reject again from the end message or later.
    if (m_ended)
        return;
    // Set before the end message, or a source that accepts or rejects in its handler would come
    // back in here again and again.
    m_ended = true;
    if (m_source)
        Deliver(this, m_source, MessageEvent::eMessageDNDEnd);
    if (m_dropResult == eDropNone)
        uiwidgets::PlayIfVisible(this, kNotDroppedSound);
    if (UIManager* ui = UIManager::GetInstance()) {
        // A handler can end the drag while Drop or OnMouseMove is still running, and both may read
        // `m_ended` afterwards, so the object has to outlast this call.
        ui->RemoveDNDWidget(this);
        ui->DestroyWidget(this, nullptr);
    }
}

void DNDWidget::AcceptDrop()
{
    // Stored before EndDrag, so that the source can ask WasAccepted from its end handler.
    m_dropResult = eDropAccepted;
    EndDrag();
}

void DNDWidget::RejectDrop()
{
    m_dropResult = eDropRejected;
    EndDrag();
}

void DNDWidget::DeferDrop()
{
    // Keeps the drag alive for a later AcceptDrop or RejectDrop.
    if (!m_ended)
        m_dropResult = eDropDeferred;
}

PyObject* DNDWidget::CreatePyUIObject()
{
    return ::CreatePyUIObject("DNDWidget", static_cast<Widget*>(this), DNDWidgetMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

namespace {

DNDWidget* Self(PyObject* self)
{
    return PyWidgetSelf<DNDWidget>(self);
}

PyObject* ObjectOf(Widget* w)
{
    PyObject* o = w ? w->GetPyUIObject() : nullptr;
    if (!o)
        Py_RETURN_NONE;
    // The caller gets a reference of its own, as Python expects of a returned object.
    Py_INCREF(o);
    return o;
}

// Defines a script method without arguments; `name` also serves as the method's name in Python's
// error text, and `body` runs with the widget in `d`. A comma in the body has to stand inside
// parentheses, since braces don't keep the preprocessor from splitting there.
#define DND_NOARGS(name, body)                           \
    PyObject* name(PyObject* self, PyObject* args)       \
    {                                                    \
        if (!PyArg_ParseTuple(args, ":" #name))          \
            return nullptr;                              \
        DNDWidget* d = Self(self);                       \
        if (!d)                                          \
            return nullptr;                              \
        body                                             \
    }

// WasAccepted and WasRejected are both false while a drop is pending or deferred. GetDataType
// gives None without a type and keeps the low byte of each unit, so plain Latin-1 names come
// through unchanged.
DND_NOARGS(GetVisual, return ObjectOf(d->GetVisual());)
DND_NOARGS(GetSource, return ObjectOf(d->GetSource());)
DND_NOARGS(GetTarget, return ObjectOf(d->GetTarget());)
DND_NOARGS(AcceptDrop, d->AcceptDrop(); Py_RETURN_NONE;)
DND_NOARGS(DeferDrop, d->DeferDrop(); Py_RETURN_NONE;)
DND_NOARGS(RejectDrop, d->RejectDrop(); Py_RETURN_NONE;)
DND_NOARGS(WasAccepted, return PyBool_FromLong(d->GetDropResult() == DNDWidget::eDropAccepted);)
DND_NOARGS(WasRejected, return PyBool_FromLong(d->GetDropResult() == DNDWidget::eDropRejected);)
DND_NOARGS(GetVisualOffset, {
    const utlPoint o = d->GetVisualOffset();
    return Py_BuildValue("[ii]", o.x, o.y);
})
DND_NOARGS(GetDataType, {
    std::u16string type;
    if (!d->GetDataText("type", type))
        Py_RETURN_NONE;
    std::string narrow(type.size(), '\0');
    for (size_t i = 0; i < type.size(); ++i)
        narrow[i] = char(type[i] & 0xFF);
    return PyUnicode_DecodeLatin1(narrow.data(), Py_ssize_t(narrow.size()), nullptr);
})

PyObject* SetSource(PyObject* self, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetSource", &object))
        return nullptr;
    DNDWidget* d = Self(self);
    if (!d)
        return nullptr;
    Widget* source = PyWidgetPointer(object);
    if (!source)
        return nullptr;
    d->SetSource(source);
    Py_RETURN_NONE;
}

PyObject* SetTargetValid(PyObject* self, PyObject* args)
{
    // The "b" format writes one unsigned char, hence the type; it raises for values outside 0 to
    // 255, and True arrives as 1.
    unsigned char valid = 0;
    if (!PyArg_ParseTuple(args, "b:SetTargetValid", &valid))
        return nullptr;
    DNDWidget* d = Self(self);
    if (!d)
        return nullptr;
    d->SetTargetValid(valid != 0);
    Py_RETURN_NONE;
}

PyObject* GetData(PyObject* self, PyObject* args)
{
    const char* key = nullptr;
    if (!PyArg_ParseTuple(args, "s:GetData", &key))
        return nullptr;
    DNDWidget* d = Self(self);
    if (!d)
        return nullptr;
    std::u16string text;
    if (!d->GetDataText(key, text))
        Py_RETURN_NONE;
    // A text that is not a number reads as 0, as far as its digits go.
    std::string narrow;
    // Characters beyond ASCII become '?', which ends the number: "12" followed by U+00E9 reads as
    // 12. Values too large for long long stop at its limits.
    for (char16_t c : text)
        narrow.push_back(c < 0x80 ? char(c) : '?');
    errno = 0;
    const long long v = std::strtoll(narrow.c_str(), nullptr, 10);
    return PyLong_FromLongLong(v);
}

PyObject* SetData(PyObject* self, PyObject* args)
{
    const char* key = nullptr;
    long long value = 0;
    if (!PyArg_ParseTuple(args, "sL:SetData", &key, &value))
        return nullptr;
    DNDWidget* d = Self(self);
    if (!d)
        return nullptr;
    // Digits and a minus sign are ASCII, so widening char by char is exact: -15 is stored as
    // "-15", and GetData reads -15 back.
    const std::string text = std::to_string(value);
    d->Data[key] = std::u16string(text.begin(), text.end());
    Py_RETURN_NONE;
}

PyObject* SetDataType(PyObject* self, PyObject* args)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetDataType", &object))
        return nullptr;
    DNDWidget* d = Self(self);
    if (!d)
        return nullptr;
    std::u16string text;
    if (!PyTextToUtf16(object, text)) {
        PyErr_SetString(PyExc_TypeError, "argument must be a str");
        return nullptr;
    }
    // GetDataType reads this same key, and SetData with the key "type" would overwrite it.
    d->Data["type"] = text;
    Py_RETURN_NONE;
}

PyObject* SetVisualOffset(PyObject* self, PyObject* args)
{
    int x = 0, y = 0;
    if (!PyArg_ParseTuple(args, "ii:SetVisualOffset", &x, &y))
        return nullptr;
    DNDWidget* d = Self(self);
    if (!d)
        return nullptr;
    d->SetVisualOffset(x, y);
    Py_RETURN_NONE;
}

PyMethodDef g_dndMethods[] = {
    {"GetVisual", GetVisual, METH_VARARGS, nullptr},
    {"GetSource", GetSource, METH_VARARGS, nullptr},
    {"SetSource", SetSource, METH_VARARGS, nullptr},
    {"GetTarget", GetTarget, METH_VARARGS, nullptr},
    {"SetTargetValid", SetTargetValid, METH_VARARGS, nullptr},
    {"GetData", GetData, METH_VARARGS, nullptr},
    {"SetData", SetData, METH_VARARGS, nullptr},
    {"GetDataType", GetDataType, METH_VARARGS, nullptr},
    {"SetDataType", SetDataType, METH_VARARGS, nullptr},
    {"GetVisualOffset", GetVisualOffset, METH_VARARGS, nullptr},
    {"SetVisualOffset", SetVisualOffset, METH_VARARGS, nullptr},
    {"AcceptDrop", AcceptDrop, METH_VARARGS, nullptr},
    {"DeferDrop", DeferDrop, METH_VARARGS, nullptr},
    {"RejectDrop", RejectDrop, METH_VARARGS, nullptr},
    {"WasAccepted", WasAccepted, METH_VARARGS, nullptr},
    {"WasRejected", WasRejected, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* DNDWidgetMethodChain()
{
    // Links on to the Widget methods. Static, because the returned pointer has to stay valid after
    // the call.
    static const PyUIMethodChain chain{g_dndMethods, WidgetMethodChain()};
    return &chain;
}

}  // namespace
