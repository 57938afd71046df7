/*
 * Exposes widgets, composites, windows and the UI manager to Python as tables of C functions. A
 * method parses its argument tuple, resolves the script object to a native pointer of the type it
 * needs, makes the native call and converts the result to a Python object; a null return tells
 * Python that an exception was raised. The tables are linked into chains, so a window's chain
 * leads on to the composite methods and then the widget methods, while the manager's chain stands
 * alone. Event registration wraps a Python callable in a command object and hands it to the widget
 * with a template event.
 */
#include "client/mv/ui/base/widgetmethods.h"

#include "client/mv/ui/anim/animmanager.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/widgetcomposite.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/mappedcommandpython.h"
#include "client/mv/ui/input/uicursor.h"
#include "client/mv/ui/widgets/dndwidget.h"

#include <Python.h>

#include <type_traits>
#include <vector>

namespace {

// Widget objects hold a Widget*, the manager's object the manager.
template <class T>
T* Native(PyObject* self)
{
    void* p = GetPyUIObjectPointer(self);
    // UI_SELF turns this null into a null method result.
    if (!p)
        return nullptr;
    // The manager needs its own branch because PyWidgetSelf goes through PyWidgetPointer, which
    // refuses the manager's pointer with a TypeError. For widgets that route also checks the class
    // by dynamic_cast.
    if constexpr (std::is_same_v<T, UIManager>)
        return static_cast<UIManager*>(p);
    else
        return PyWidgetSelf<T>(self);
}

// PyBool_FromLong returns a new reference, so a method can return the result directly.
PyObject* Bool(bool b)
{
    return PyBool_FromLong(b ? 1 : 0);
}

// Turns a borrowed object into a reference the Python caller may own, and null into None.
// Returning a borrowed object without this would leave its count one too low once the caller lets
// go of it.
PyObject* NewRef(PyObject* o)
{
    if (!o)
        Py_RETURN_NONE;
    Py_INCREF(o);
    return o;
}

// Gives scripts a list, as in GetSize and GetScreenRect; GetColor and GetMousePos return tuples
// instead.
PyObject* IntList(std::initializer_list<long> values)
{
    PyObject* list = PyList_New(Py_ssize_t(values.size()));
    if (!list)
        return nullptr;
    Py_ssize_t i = 0;
    // PyList_SET_ITEM takes over the new reference and does not release what the slot held before,
    // so it suits only a freshly made list and no decref follows.
    for (long v : values)
        PyList_SET_ITEM(list, i++, PyLong_FromLong(v));
    return list;
}

// Sets RuntimeError and returns false for anything that can't be called. The registering methods
// run it before they build a command, so a rejected callable leaves the widget unchanged.
bool CheckCallable(PyObject* callable)
{
    if (!callable || !PyCallable_Check(callable)) {
        PyErr_SetString(PyExc_RuntimeError, "Callback object not callable");
        return false;
    }
    return true;
}

// Shared last step of the event registrations. The new command gets the callable and the widget's
// own script object, and its raw pointer goes to AddCallback; nothing here deletes it.
void Register(Widget* w, const UIEvent& templateEvent, PyObject* callable)
{
    w->AddCallback(templateEvent, new MappedCommandPythonCallable(callable, w->GetPyUIObject()));
}

// Every method: parse, receiver, native call, result.
#define UI_METHOD(name) PyObject* name(PyObject* self, PyObject* args)
// Declares var in the enclosing scope and can return from the enclosing method, so it has to stand
// as statements of its own in the function body, not as the sole statement of an if. The methods
// use it after parsing, so wrong arguments are reported before a wrong receiver.
#define UI_SELF(T, var)             \
    T* var = Native<T>(self);       \
    if (!var)                       \
        return nullptr;

// Flags arrive as integers and any non-zero value counts as true. The text after the colon in the
// format is the function name Python puts into its argument errors.
UI_METHOD(SetVisible)
{
    int v;
    if (!PyArg_ParseTuple(args, "i:SetVisible", &v))
        return nullptr;
    UI_SELF(Widget, w);
    w->SetVisible(v != 0);
    Py_RETURN_NONE;
}

UI_METHOD(IsVisible)
{
    if (!PyArg_ParseTuple(args, ":IsVisible"))
        return nullptr;
    UI_SELF(Widget, w);
    return Bool(w->IsVisible());
}

UI_METHOD(SetColor)
{
    int r, g, b, a;
    // The inner parentheses make this one argument, a tuple of four integers, and not four
    // arguments.
    if (!PyArg_ParseTuple(args, "(iiii):SetColor", &r, &g, &b, &a))
        return nullptr;
    UI_SELF(Widget, w);
    // Packs the channels as 0xAARRGGBB. The uint8_t casts keep the low eight bits and do not
    // clamp: 256 becomes 0 and -1 becomes 255. The tuple (255, 128, 0, 255) gives 0xFFFF8000.
    w->SetColor(uint32_t(uint8_t(b)) | uint32_t(uint8_t(g)) << 8 | uint32_t(uint8_t(r)) << 16 |
                uint32_t(uint8_t(a)) << 24);
    Py_RETURN_NONE;
}

UI_METHOD(SetColorByID)
{
    const char* id;
    if (!PyArg_ParseTuple(args, "s:SetColorByID", &id))
        return nullptr;
    UI_SELF(Widget, w);
    w->SetColorByID(id);
    Py_RETURN_NONE;
}

UI_METHOD(GetColor)
{
    if (!PyArg_ParseTuple(args, ":GetColor"))
        return nullptr;
    UI_SELF(Widget, w);
    const uint32_t c = w->GetColor();
    // Unpacks in the order SetColor takes, so a script can pass the tuple straight back:
    // 0xFFFF8000 gives (255, 128, 0, 255). The top byte needs no mask, because shifting an
    // unsigned 32-bit value right by 24 leaves just eight bits.
    return Py_BuildValue("(iiii)", int(c >> 16 & 0xFF), int(c >> 8 & 0xFF), int(c & 0xFF), int(c >> 24));
}

UI_METHOD(SetAlpha)
{
    int a;
    if (!PyArg_ParseTuple(args, "i:SetAlpha", &a))
        return nullptr;
    UI_SELF(Widget, w);
    // Reads the current colour first, keeps its low 24 bits and replaces the top byte. An alpha of
    // 128 turns 0xFFFF8000 into 0x80FF8000.
    w->SetColor((w->GetColor() & 0x00FFFFFFu) | uint32_t(uint8_t(a)) << 24);
    Py_RETURN_NONE;
}

UI_METHOD(GetAlpha)
{
    if (!PyArg_ParseTuple(args, ":GetAlpha"))
        return nullptr;
    UI_SELF(Widget, w);
    return PyLong_FromLong(w->GetAlpha());
}

UI_METHOD(SetAnchorOffset)
{
    int x, y;
    if (!PyArg_ParseTuple(args, "ii:SetAnchorOffset", &x, &y))
        return nullptr;
    UI_SELF(Widget, w);
    w->SetAnchorOffset(utlPoint(x, y));
    Py_RETURN_NONE;
}

// Returns the list [x, y]. SetAnchorOffset wants two separate integers, so a script that writes
// the value back has to unpack the list first.
UI_METHOD(GetAnchorOffset)
{
    if (!PyArg_ParseTuple(args, ":GetAnchorOffset"))
        return nullptr;
    UI_SELF(Widget, w);
    return IntList({w->GetAnchorOffset().x, w->GetAnchorOffset().y});
}

UI_METHOD(SetChildAnchor)
{
    int v;
    if (!PyArg_ParseTuple(args, "i:SetChildAnchor", &v))
        return nullptr;
    UI_SELF(Widget, w);
    // The anchor is handed on as the plain integer the script gave, so its meaning is left to the
    // widget.
    w->SetChildAnchor(v);
    Py_RETURN_NONE;
}

UI_METHOD(GetChildAnchor)
{
    if (!PyArg_ParseTuple(args, ":GetChildAnchor"))
        return nullptr;
    UI_SELF(Widget, w);
    return PyLong_FromLong(w->GetChildAnchor());
}

UI_METHOD(SetParentAnchor)
{
    int v;
    if (!PyArg_ParseTuple(args, "i:SetParentAnchor", &v))
        return nullptr;
    UI_SELF(Widget, w);
    w->SetParentAnchor(v);
    Py_RETURN_NONE;
}

UI_METHOD(GetParentAnchor)
{
    if (!PyArg_ParseTuple(args, ":GetParentAnchor"))
        return nullptr;
    UI_SELF(Widget, w);
    return PyLong_FromLong(w->GetParentAnchor());
}

UI_METHOD(SetSize)
{
    int x, y;
    if (!PyArg_ParseTuple(args, "ii:SetSize", &x, &y))
        return nullptr;
    UI_SELF(Widget, w);
    w->SetSize(utlPoint(x, y));
    Py_RETURN_NONE;
}

// Returns a list [x, y] built from two reads of the size; SetSize takes the same values as two
// separate integers.
UI_METHOD(GetSize)
{
    if (!PyArg_ParseTuple(args, ":GetSize"))
        return nullptr;
    UI_SELF(Widget, w);
    return IntList({w->GetSize().x, w->GetSize().y});
}

UI_METHOD(SetWidth)
{
    int v;
    if (!PyArg_ParseTuple(args, "i:SetWidth", &v))
        return nullptr;
    UI_SELF(Widget, w);
    w->SetWidth(v);
    Py_RETURN_NONE;
}

UI_METHOD(SetHeight)
{
    int v;
    if (!PyArg_ParseTuple(args, "i:SetHeight", &v))
        return nullptr;
    UI_SELF(Widget, w);
    w->SetHeight(v);
    Py_RETURN_NONE;
}

UI_METHOD(ResizeToParent)
{
    int v;
    if (!PyArg_ParseTuple(args, "i:ResizeToParent", &v))
        return nullptr;
    UI_SELF(Widget, w);
    w->ResizeToParent(v != 0);
    Py_RETURN_NONE;
}

UI_METHOD(GetScreenRect)
{
    if (!PyArg_ParseTuple(args, ":GetScreenRect"))
        return nullptr;
    UI_SELF(Widget, w);
    // The result holds edges, not a position and a size: [10, 20, 110, 70] is a rectangle 100 wide
    // and 50 high. One copy is taken so that the four numbers belong together.
    const utlRect r = w->GetScreenRect();
    return IntList({r.left, r.top, r.right, r.bottom});
}

UI_METHOD(Enable)
{
    int v;
    if (!PyArg_ParseTuple(args, "i:Enable", &v))
        return nullptr;
    UI_SELF(Widget, w);
    w->Enable(v != 0);
    Py_RETURN_NONE;
}

UI_METHOD(IsEnabled)
{
    if (!PyArg_ParseTuple(args, ":IsEnabled"))
        return nullptr;
    UI_SELF(Widget, w);
    return Bool(w->IsEnabled());
}

UI_METHOD(SetPickable)
{
    int v;
    if (!PyArg_ParseTuple(args, "i:SetPickable", &v))
        return nullptr;
    UI_SELF(Widget, w);
    w->SetPickable(v != 0);
    Py_RETURN_NONE;
}

UI_METHOD(IsPickable)
{
    if (!PyArg_ParseTuple(args, ":IsPickable"))
        return nullptr;
    UI_SELF(Widget, w);
    return Bool(w->IsPickable());
}

UI_METHOD(GetUIManager)
{
    if (!PyArg_ParseTuple(args, ":GetUIManager"))
        return nullptr;
    // The receiver is resolved only so that a call on something other than a widget raises. The
    // manager comes from the singleton, not from the widget.
    UI_SELF(Widget, w);
    (void)w;
    UIManager* ui = UIManager::GetInstance();
    // With no manager, NewRef(nullptr) supplies a proper None.
    return ui ? ui->GetScriptObject() : NewRef(nullptr);
}

UI_METHOD(GetParent)
{
    if (!PyArg_ParseTuple(args, ":GetParent"))
        return nullptr;
    UI_SELF(Widget, w);
    Widget* parent = w->GetParent();
    // None covers two cases here: no parent, and a parent that has no script object.
    return NewRef(parent ? parent->GetPyUIObject() : nullptr);
}

UI_METHOD(SetParent)
{
    PyObject* o;
    if (!PyArg_ParseTuple(args, "O:SetParent", &o))
        return nullptr;
    UI_SELF(Widget, w);
    // Any class of widget is accepted as the parent. None has no special case here, unlike the
    // sibling argument of InsertTemplateWidget.
    Widget* parent = PyWidgetPointer(o);
    if (!parent)
        return nullptr;
    // Layout, scales and windows walk the parent pointers: a loop would recurse without end.
    for (Widget* p = parent; p; p = p->GetParent())
        if (p == w) {
            // The walk starts at the new parent itself, so naming the widget as its own parent is
            // caught too. If A is already the parent of B, then giving A the parent B finds A one
            // step above B. Nothing has been changed when the error is raised.
            PyErr_SetString(PyExc_ValueError, "SetParent would make the widget its own ancestor");
            return nullptr;
        }
    // The pointer only: the widget stays in whatever child list holds it.
    w->SetParent(parent);
    Py_RETURN_NONE;
}

UI_METHOD(SetModal)
{
    // Format "b" writes a single unsigned char, so the variable must have this type. Python raises
    // OverflowError for values outside 0 to 255, a narrower range than the "i" flags accept.
    unsigned char v;
    if (!PyArg_ParseTuple(args, "b:SetModal", &v))
        return nullptr;
    UI_SELF(Widget, w);
    // Modality is held by the event router, not set on the widget. Without a router the call has
    // no effect and still returns None.
    if (UIEventRouter* r = UIEventRouter::GetInstance()) {
        if (v)
            r->SetModal(w);
        else
            r->ReleaseModal(w);
    }
    Py_RETURN_NONE;
}

UI_METHOD(GetID)
{
    if (!PyArg_ParseTuple(args, ":GetID"))
        return nullptr;
    UI_SELF(Widget, w);
    // Latin-1 maps each byte to one character, so no byte in the id can make the decoding fail.
    // Passing the length keeps zero bytes from cutting the text short.
    return PyUnicode_DecodeLatin1(w->GetID().data(), Py_ssize_t(w->GetID().size()), nullptr);
}

UI_METHOD(SetID)
{
    // The "s" format points into memory owned by the argument object, so the pointer holds good
    // only for this call. It also rejects None and strings with embedded zero characters.
    const char* id;
    if (!PyArg_ParseTuple(args, "s:SetID", &id))
        return nullptr;
    UI_SELF(Widget, w);
    w->SetID(id);
    Py_RETURN_NONE;
}

UI_METHOD(GetEffect)
{
    if (!PyArg_ParseTuple(args, ":GetEffect"))
        return nullptr;
    UI_SELF(Widget, w);
    // Decodes as UTF-8, the encoding in which "s" hands the name to SetEffect.
    return PyUnicode_FromString(w->GetEffectName().c_str());
}

UI_METHOD(SetEffect)
{
    const char* name;
    if (!PyArg_ParseTuple(args, "s:SetEffect", &name))
        return nullptr;
    UI_SELF(Widget, w);
    w->SetEffectByName(name);
    Py_RETURN_NONE;
}

UI_METHOD(RestartDefaultWidgetAnim)
{
    unsigned char v;
    if (!PyArg_ParseTuple(args, "b:RestartDefaultWidgetAnim", &v))
        return nullptr;
    UI_SELF(Widget, w);
    w->RestartDefaultWidgetAnim(v != 0);
    Py_RETURN_NONE;
}

UI_METHOD(RestartDefaultBitmapAnim)
{
    unsigned char v;
    if (!PyArg_ParseTuple(args, "b:RestartDefaultBitmapAnim", &v))
        return nullptr;
    UI_SELF(Widget, w);
    w->RestartDefaultBitmapAnim(v != 0);
    Py_RETURN_NONE;
}

UI_METHOD(AutoRestartAnims)
{
    unsigned char v;
    if (!PyArg_ParseTuple(args, "b:AutoRestartAnims", &v))
        return nullptr;
    UI_SELF(Widget, w);
    // Window::SetVisible reads this setting and, when it is on, restarts both default animations
    // as the window becomes visible.
    w->SetAutoRestartAnims(v != 0);
    Py_RETURN_NONE;
}

UI_METHOD(GetDefaultWidgetAnimId)
{
    if (!PyArg_ParseTuple(args, ":GetDefaultWidgetAnimId"))
        return nullptr;
    UI_SELF(Widget, w);
    return PyLong_FromLong(w->GetDefaultWidgetAnimId());
}

UI_METHOD(SetKeyboardFocus)
{
    int v;
    if (!PyArg_ParseTuple(args, "i:SetKeyboardFocus", &v))
        return nullptr;
    UI_SELF(Widget, w);
    // Zero releases the focus in the name of this widget, so the router is told who is giving it
    // up. As with SetModal, a missing router makes the call a silent no-op.
    if (UIEventRouter* r = UIEventRouter::GetInstance()) {
        if (v)
            r->SetKeyboardFocus(w);
        else
            r->ReleaseKeyboardFocus(w);
    }
    Py_RETURN_NONE;
}

UI_METHOD(SetMouseCapture)
{
    int v;
    if (!PyArg_ParseTuple(args, "i:SetMouseCapture", &v))
        return nullptr;
    UI_SELF(Widget, w);
    // One script call both takes and gives back the capture, chosen by the flag, in the same way
    // as the keyboard focus.
    if (UIEventRouter* r = UIEventRouter::GetInstance()) {
        if (v)
            r->SetMouseCapture(w);
        else
            r->ReleaseMouseCapture(w);
    }
    Py_RETURN_NONE;
}

UI_METHOD(RegisterPythonMessageEvent)
{
    int code;
    // Format "O" gives a borrowed reference, so no return path here has to release the callable.
    PyObject* callable;
    if (!PyArg_ParseTuple(args, "iO:RegisterPythonMessageEvent", &code, &callable))
        return nullptr;
    UI_SELF(Widget, w);
    if (!CheckCallable(callable))
        return nullptr;
    Register(w, MessageEvent(code), callable);
    Py_RETURN_NONE;
}

UI_METHOD(RegisterPythonKeyboardEvent)
{
    const char* name;
    int code, modifiers;
    PyObject* callable;
    if (!PyArg_ParseTuple(args, "siiO:RegisterPythonKeyboardEvent", &name, &code, &modifiers, &callable))
        return nullptr;
    UI_SELF(Widget, w);
    if (!CheckCallable(callable))
        return nullptr;
    // One key name can stand for several key codes, and each code gets a command of its own for
    // the same callable. If the name yields no codes the loop does not run, and the script gets
    // None just as on success.
    std::vector<int> codes;
    GetKeyCodesForName(name, codes);
    for (int key : codes) {
        KeyboardEvent k;
        k.KeyCode = key;
        k.EventCode = code;
        // A negative Python integer wraps modulo 2^32 here: -1 becomes 0xFFFFFFFF, with all bits
        // set.
        k.Modifiers = uint32_t(modifiers);
        Register(w, k, callable);
    }
    Py_RETURN_NONE;
}

UI_METHOD(RegisterPythonMouseEvent)
{
    int button, code;
    PyObject* callable;
    if (!PyArg_ParseTuple(args, "iiO:RegisterPythonMouseEvent", &button, &code, &callable))
        return nullptr;
    UI_SELF(Widget, w);
    if (!CheckCallable(callable))
        return nullptr;
    // Only the button and the event code are filled in; the rest of the template stays as
    // constructed.
    MouseEvent m;
    m.ButtonID = uint32_t(button);
    m.EventCode = code;
    Register(w, m, callable);
    Py_RETURN_NONE;
}

UI_METHOD(RegisterPythonAnimEvent)
{
    int code;
    PyObject* callable;
    if (!PyArg_ParseTuple(args, "iO:RegisterPythonAnimEvent", &code, &callable))
        return nullptr;
    UI_SELF(Widget, w);
    if (!CheckCallable(callable))
        return nullptr;
    // The code goes into AnimCode, not into EventCode as for keyboard and mouse events.
    AnimEvent a;
    a.AnimCode = code;
    Register(w, a, callable);
    Py_RETURN_NONE;
}

UI_METHOD(RegisterPythonAnyEvent)
{
    PyObject* callable;
    if (!PyArg_ParseTuple(args, "O:RegisterPythonAnyEvent", &callable))
        return nullptr;
    UI_SELF(Widget, w);
    if (!CheckCallable(callable))
        return nullptr;
    // Uses the base event with its type set to eTypeAny, not a derived event, so there is no code
    // or button to fill in.
    UIEvent any;
    any.Type = UIEvent::eTypeAny;
    Register(w, any, callable);
    Py_RETURN_NONE;
}

UI_METHOD(UnRegisterPythonMessageEvent)
{
    PyObject* o;
    if (!PyArg_ParseTuple(args, "O:pyUnRegisterPythonMessageEvent", &o))
        return nullptr;
    UI_SELF(Widget, w);
    (void)w;
    Py_RETURN_NONE;
}

// Maps script names to the functions above. The all-null entry marks the end, so new methods must
// go before it. METH_VARARGS means positional arguments arrive as one tuple, which is what
// PyArg_ParseTuple expects, and keyword arguments are refused.
PyMethodDef g_widgetMethods[] = {
    {"SetVisible", SetVisible, METH_VARARGS, nullptr},
    {"IsVisible", IsVisible, METH_VARARGS, nullptr},
    {"SetColor", SetColor, METH_VARARGS, nullptr},
    {"SetColorByID", SetColorByID, METH_VARARGS, nullptr},
    {"GetColor", GetColor, METH_VARARGS, nullptr},
    {"SetAlpha", SetAlpha, METH_VARARGS, nullptr},
    {"GetAlpha", GetAlpha, METH_VARARGS, nullptr},
    {"SetAnchorOffset", SetAnchorOffset, METH_VARARGS, nullptr},
    {"GetAnchorOffset", GetAnchorOffset, METH_VARARGS, nullptr},
    {"SetChildAnchor", SetChildAnchor, METH_VARARGS, nullptr},
    {"GetChildAnchor", GetChildAnchor, METH_VARARGS, nullptr},
    {"SetParentAnchor", SetParentAnchor, METH_VARARGS, nullptr},
    {"GetParentAnchor", GetParentAnchor, METH_VARARGS, nullptr},
    {"SetSize", SetSize, METH_VARARGS, nullptr},
    {"GetSize", GetSize, METH_VARARGS, nullptr},
    {"SetWidth", SetWidth, METH_VARARGS, nullptr},
    {"SetHeight", SetHeight, METH_VARARGS, nullptr},
    {"ResizeToParent", ResizeToParent, METH_VARARGS, nullptr},
    {"GetScreenRect", GetScreenRect, METH_VARARGS, nullptr},
    {"Enable", Enable, METH_VARARGS, nullptr},
    {"IsEnabled", IsEnabled, METH_VARARGS, nullptr},
    {"SetPickable", SetPickable, METH_VARARGS, nullptr},
    {"IsPickable", IsPickable, METH_VARARGS, nullptr},
    {"GetUIManager", GetUIManager, METH_VARARGS, nullptr},
    {"GetParent", GetParent, METH_VARARGS, nullptr},
    {"SetParent", SetParent, METH_VARARGS, nullptr},
    {"SetModal", SetModal, METH_VARARGS, nullptr},
    {"GetID", GetID, METH_VARARGS, nullptr},
    {"SetID", SetID, METH_VARARGS, nullptr},
    {"GetEffect", GetEffect, METH_VARARGS, nullptr},
    {"SetEffect", SetEffect, METH_VARARGS, nullptr},
    {"RestartDefaultWidgetAnim", RestartDefaultWidgetAnim, METH_VARARGS, nullptr},
    {"RestartDefaultBitmapAnim", RestartDefaultBitmapAnim, METH_VARARGS, nullptr},
    {"AutoRestartAnims", AutoRestartAnims, METH_VARARGS, nullptr},
    {"GetDefaultWidgetAnimId", GetDefaultWidgetAnimId, METH_VARARGS, nullptr},
    {"SetKeyboardFocus", SetKeyboardFocus, METH_VARARGS, nullptr},
    {"SetMouseCapture", SetMouseCapture, METH_VARARGS, nullptr},
    {"RegisterPythonMessageEvent", RegisterPythonMessageEvent, METH_VARARGS, nullptr},
    {"RegisterPythonKeyboardEvent", RegisterPythonKeyboardEvent, METH_VARARGS, nullptr},
    {"RegisterPythonMouseEvent", RegisterPythonMouseEvent, METH_VARARGS, nullptr},
    {"RegisterPythonAnimEvent", RegisterPythonAnimEvent, METH_VARARGS, nullptr},
    {"RegisterPythonAnyEvent", RegisterPythonAnyEvent, METH_VARARGS, nullptr},
    {"UnRegisterPythonMessageEvent", UnRegisterPythonMessageEvent, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// --- composites -----------------------------------------------------------

UI_METHOD(SetOffset)
{
    int x, y;
    if (!PyArg_ParseTuple(args, "ii:SetOffset", &x, &y))
        return nullptr;
    // The composite methods need the narrower type: a script object that holds some other widget
    // fails here with a TypeError.
    UI_SELF(WidgetComposite, c);
    c->SetOffset(utlPoint(x, y));
    Py_RETURN_NONE;
}

UI_METHOD(GetScaledOffset)
{
    if (!PyArg_ParseTuple(args, ":GetScaledOffset"))
        return nullptr;
    UI_SELF(WidgetComposite, c);
    const utlPoint o = c->GetScaledOffset();
    return Py_BuildValue("(ii)", o.x, o.y);
}

// Creates a widget from a template, inserts it among the composite's children and returns its
// script object. The script gets None, without an exception, when there is no manager, when the
// template yields no widget or when the insertion fails; an unusable sibling object raises
// instead.
UI_METHOD(InsertTemplateWidget)
{
    const char* name;
    const char* id;
    PyObject* siblingObject;
    if (!PyArg_ParseTuple(args, "ssO:InsertTemplateWidget", &name, &id, &siblingObject))
        return nullptr;
    UI_SELF(WidgetComposite, c);
    Widget* sibling = nullptr;
    // None is a valid sibling and leaves the pointer null. It is tested first because
    // PyWidgetPointer expects a script object that holds a widget.
    if (siblingObject != Py_None) {
        sibling = PyWidgetPointer(siblingObject);
        if (!sibling)
            return nullptr;
    }
    UIManager* ui = UIManager::GetInstance();
    Widget* w = ui ? ui->CreateWidgetFromTemplate(name) : nullptr;
    if (!w)
        Py_RETURN_NONE;
    int inserted;
    // Three cases: the composite named as its own sibling stands for an explicit null, another
    // widget is passed as it is, and None uses the one-argument InsertChild. The null form and the
    // one-argument form are kept apart, so a change here must not merge them.
    if (sibling == c)
        inserted = c->InsertChild(w, nullptr);
    else if (sibling)
        inserted = c->InsertChild(w, sibling);
    else
        inserted = c->InsertChild(w);
    // A negative result means the composite did not take the widget, so it must be deleted here or
    // it would leak. After a successful insertion it belongs to the tree and must not be deleted
    // here.
    if (inserted < 0) {
        delete w;
        Py_RETURN_NONE;
    }
    // The id is given after the insertion, so nothing in InsertChild can count on it.
    w->SetID(id);
    return NewRef(w->GetPyUIObject());
}

UI_METHOD(DeleteTemplateWidget)
{
    PyObject* o;
    if (!PyArg_ParseTuple(args, "O:DeleteTemplateWidget", &o))
        return nullptr;
    // The receiver serves only as a type check; the widget to destroy comes from the argument
    // alone.
    UI_SELF(WidgetComposite, c);
    (void)c;
    Widget* w = PyWidgetPointer(o);
    if (!w)
        return nullptr;
    // Destruction goes through the manager, not a plain delete. Without a manager the widget is
    // left as it is and the script still gets None.
    if (UIManager* ui = UIManager::GetInstance())
        ui->DestroyWidget(w, nullptr);
    Py_RETURN_NONE;
}

UI_METHOD(ReverseWidgetOrder)
{
    if (!PyArg_ParseTuple(args, ":ReverseWidgetOrder"))
        return nullptr;
    UI_SELF(WidgetComposite, c);
    c->ReverseWidgetOrder();
    Py_RETURN_NONE;
}

UI_METHOD(SetCaptureMouseInput)
{
    int v;
    if (!PyArg_ParseTuple(args, "i:SetCaptureMouseInput", &v))
        return nullptr;
    UI_SELF(WidgetComposite, c);
    c->SetCaptureMouseInput(v != 0);
    Py_RETURN_NONE;
}

UI_METHOD(GetCaptureMouseInput)
{
    if (!PyArg_ParseTuple(args, ":GetCaptureMouseInput"))
        return nullptr;
    UI_SELF(WidgetComposite, c);
    return Bool(c->GetCaptureMouseInput());
}

UI_METHOD(GetChildren)
{
    if (!PyArg_ParseTuple(args, ":GetChildren"))
        return nullptr;
    UI_SELF(WidgetComposite, c);
    // A new list is built on each call, so a script may change it without touching the composite's
    // children.
    PyObject* list = PyList_New(0);
    if (!list)
        return nullptr;
    // PyList_Append takes a reference of its own, so the child's object needs no incref, unlike
    // the slots filled in IntList. Children without a script object are skipped, and the list can
    // therefore be shorter than the child list.
    for (Widget* child : c->GetChildren())
        if (PyObject* o = child->GetPyUIObject())
            PyList_Append(list, o);
    return list;
}

// Holds only what composites add; the widget methods are reached through the link in
// g_compositeChain.
PyMethodDef g_compositeMethods[] = {
    {"SetOffset", SetOffset, METH_VARARGS, nullptr},
    {"GetScaledOffset", GetScaledOffset, METH_VARARGS, nullptr},
    {"InsertTemplateWidget", InsertTemplateWidget, METH_VARARGS, nullptr},
    {"DeleteTemplateWidget", DeleteTemplateWidget, METH_VARARGS, nullptr},
    {"ReverseWidgetOrder", ReverseWidgetOrder, METH_VARARGS, nullptr},
    {"SetCaptureMouseInput", SetCaptureMouseInput, METH_VARARGS, nullptr},
    {"GetCaptureMouseInput", GetCaptureMouseInput, METH_VARARGS, nullptr},
    {"GetChildren", GetChildren, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// --- windows --------------------------------------------------------------

UI_METHOD(MakeTopmost)
{
    int a, b;
    if (!PyArg_ParseTuple(args, "ii:MakeTopmost", &a, &b))
        return nullptr;
    UI_SELF(Window, w);
    w->MakeTopmost();
    Py_RETURN_NONE;
}

UI_METHOD(GetScript)
{
    if (!PyArg_ParseTuple(args, ":GetScript"))
        return nullptr;
    UI_SELF(Window, w);
    // This is the instance Window::LoadScript created. A null instance, as for a window without a
    // script, becomes None.
    return NewRef(w->GetScriptInstance());
}

UI_METHOD(RegisterForUpdate)
{
    PyObject* callable;
    if (!PyArg_ParseTuple(args, "O:RegisterForUpdate", &callable))
        return nullptr;
    UI_SELF(Window, w);
    if (!CheckCallable(callable))
        return nullptr;
    // Replaces any earlier callback, so a window has one at a time. Window::Update calls it with
    // the elapsed milliseconds. None is not callable and fails the check above, so it can't be
    // used to clear the callback.
    w->SetUpdateCallback(callable);
    Py_RETURN_NONE;
}

UI_METHOD(RegisterForResolutionUpdate)
{
    PyObject* callable;
    if (!PyArg_ParseTuple(args, "O:RegisterForResolutionUpdate", &callable))
        return nullptr;
    UI_SELF(Window, w);
    if (!CheckCallable(callable))
        return nullptr;
    // Window::Relayout calls this one without arguments, ahead of the base class layout.
    w->SetResolutionCallback(callable);
    Py_RETURN_NONE;
}

PyMethodDef g_windowMethods[] = {
    {"MakeTopmost", MakeTopmost, METH_VARARGS, nullptr},
    {"GetScript", GetScript, METH_VARARGS, nullptr},
    {"RegisterForUpdate", RegisterForUpdate, METH_VARARGS, nullptr},
    {"RegisterForResolutionUpdate", RegisterForResolutionUpdate, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// --- the UI manager ---------------------------------------------------------

UI_METHOD(ManagerGetColor)
{
    // Scripts see this as GetColor through the manager's table; the C++ name differs because the
    // widget's GetColor lives in the same namespace.
    const char* id;
    if (!PyArg_ParseTuple(args, "s:GetColor", &id))
        return nullptr;
    UI_SELF(UIManager, ui);
    const uint32_t c = ui->GetColorByID(id);
    // Same channel order as the widget's GetColor, but as a list. The casts are needed because
    // braces forbid narrowing, and uint32_t to long narrows where long has 32 bits, as on Windows.
    return IntList({long(c >> 16 & 0xFF), long(c >> 8 & 0xFF), long(c & 0xFF), long(c >> 24)});
}

UI_METHOD(GetMousePos)
{
    if (!PyArg_ParseTuple(args, ":GetMousePos"))
        return nullptr;
    UI_SELF(UIManager, ui);
    UICursor* cursor = ui->GetCursor();
    // With no cursor the position reads as (0, 0), the same as for a cursor at that point.
    return Py_BuildValue("(ii)", cursor ? cursor->x : 0, cursor ? cursor->y : 0);
}

UI_METHOD(GetRootWindow)
{
    if (!PyArg_ParseTuple(args, ":GetRootWindow"))
        return nullptr;
    UI_SELF(UIManager, ui);
    Window* root = ui->GetRootWindow();
    return NewRef(root ? root->GetPyUIObject() : nullptr);
}

UI_METHOD(ToggleDisplayStats)
{
    if (!PyArg_ParseTuple(args, ":ToggleDisplayStats"))
        return nullptr;
    UI_SELF(UIManager, ui);
    // Only the root window's overlay is toggled. While it is on, Window::Render rebuilds that
    // window on each call.
    if (Window* root = ui->GetRootWindow())
        root->SetStatsOverlay(!root->GetStatsOverlay());
    Py_RETURN_NONE;
}

UI_METHOD(GetWideScreen)
{
    if (!PyArg_ParseTuple(args, ":GetWideScreen"))
        return nullptr;
    UI_SELF(UIManager, ui);
    return Bool(ui->GetWideScreen());
}

UI_METHOD(CreateDNDWidget)
{
    PyObject* sourceObject = nullptr;
    const char* templateId = nullptr;
    int x = 0, y = 0, flag = 0;
    // The position is a nested tuple, so the arguments are the source, the template name, (x, y)
    // and the flag.
    if (!PyArg_ParseTuple(args, "Os(ii)i:CreateDNDWidget", &sourceObject, &templateId, &x, &y, &flag))
        return nullptr;
    UI_SELF(UIManager, ui);
    // Resolved before the visual is created, so a bad source object raises while there is nothing
    // to clean up.
    Widget* source = PyWidgetPointer(sourceObject);
    if (!source)
        return nullptr;
    // HasTemplate is asked first, so an unknown name is not passed to CreateWidgetFromTemplate and
    // ends in the RuntimeError below.
    Widget* visual = ui->HasTemplate(templateId) ? ui->CreateWidgetFromTemplate(templateId) : nullptr;
    if (!visual) {
        PyErr_Format(PyExc_RuntimeError, "CreateDNDWidget: no widget from the template \"%s\"", templateId);
        return nullptr;
    }
    auto* drag = new DNDWidget(utlPoint(x, y), visual, source);
    // Flag 0: the first release ends the drag; otherwise the second.
    drag->SetArmed(flag == 0);
    return NewRef(drag->GetPyUIObject());
}

UI_METHOD(DestroyDNDWidget)
{
    if (!PyArg_ParseTuple(args, ":DestroyDNDWidget"))
        return nullptr;
    UI_SELF(UIManager, ui);
    // Takes no handle to a particular drag: whatever CreateDNDWidget started is ended together.
    ui->EndAllDrags();
    Py_RETURN_NONE;
}

UI_METHOD(SetDNDWindow)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, "O:SetDNDWindow", &object))
        return nullptr;
    UI_SELF(UIManager, ui);
    Widget* w = PyWidgetPointer(object);
    if (!w)
        return nullptr;
    // Any composite will do, not just a window. The cast and the error match PyWidgetSelf, applied
    // here to an argument and not to the receiver.
    auto* composite = dynamic_cast<WidgetComposite*>(w);
    if (!composite) {
        PyRaiseNotUIObject();
        return nullptr;
    }
    ui->SetDNDWindow(composite);
    Py_RETURN_NONE;
}

PyMethodDef g_managerMethods[] = {
    {"GetColor", ManagerGetColor, METH_VARARGS, nullptr},
    {"GetMousePos", GetMousePos, METH_VARARGS, nullptr},
    {"GetRootWindow", GetRootWindow, METH_VARARGS, nullptr},
    {"ToggleDisplayStats", ToggleDisplayStats, METH_VARARGS, nullptr},
    {"GetWideScreen", GetWideScreen, METH_VARARGS, nullptr},
    {"CreateDNDWidget", CreateDNDWidget, METH_VARARGS, nullptr},
    {"DestroyDNDWidget", DestroyDNDWidget, METH_VARARGS, nullptr},
    {"SetDNDWindow", SetDNDWindow, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// Each link pairs a table with the chain of the base class, and null ends it. From a window the
// links lead to the composite and then to the widget table, following the C++ inheritance. A base
// chain has to be declared before the chain that points to it.
const PyUIMethodChain g_widgetChain{g_widgetMethods, nullptr};
const PyUIMethodChain g_compositeChain{g_compositeMethods, &g_widgetChain};
const PyUIMethodChain g_windowChain{g_windowMethods, &g_compositeChain};
// The manager is not a widget, so its chain has no base and methods such as SetVisible are not on
// it.
const PyUIMethodChain g_managerChain{g_managerMethods, nullptr};

}  // namespace

const PyUIMethodChain* WidgetMethodChain()
{
    return &g_widgetChain;
}

const PyUIMethodChain* WidgetCompositeMethodChain()
{
    return &g_compositeChain;
}

// The chain has static storage, so the pointer stays valid and must not be freed.
// Window::CreatePyUIObject passes it on with each window's script object.
const PyUIMethodChain* WindowMethodChain()
{
    return &g_windowChain;
}

const PyUIMethodChain* UIManagerMethodChain()
{
    return &g_managerChain;
}

// Gives the single table without its base links; a caller that needs inherited methods has to use
// the chain.
PyMethodDef* WidgetMethods()
{
    return g_widgetMethods;
}

PyMethodDef* WidgetCompositeMethods()
{
    return g_compositeMethods;
}

PyMethodDef* WindowMethods()
{
    return g_windowMethods;
}

PyMethodDef* UIManagerMethods()
{
    return g_managerMethods;
}

Widget* PyWidgetPointer(PyObject* self)
{
    // Managers and widgets share this untyped pointer, and treating a manager as a Widget would be
    // undefined behaviour. Comparing addresses with the two singletons is what tells them apart.
    void* native = GetPyUIObjectPointer(self);
    if (!native)
        return nullptr;
    // The managers' objects hold the managers themselves.
    if (native == UIManager::GetInstance() || native == AnimManager::GetInstance()) {
        PyRaiseNotUIObject();
        return nullptr;
    }
    // The pointer must have been stored as a Widget*, since a static_cast from void* can't adjust
    // the address. A pointer stored as a derived class could be off under multiple inheritance.
    return static_cast<Widget*>(native);
}

// Only sets the error; the caller still has to return null to raise it.
void PyRaiseNotUIObject()
{
    PyErr_SetString(PyExc_TypeError, "Object is not a PyUIObject!");
}
