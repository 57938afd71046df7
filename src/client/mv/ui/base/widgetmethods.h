#pragma once
// The script method tables of the widget classes and of the UI manager.
struct PyUIMethodChain;
struct PyMethodDef;
typedef struct _object PyObject;
class Widget;

const PyUIMethodChain* WidgetMethodChain();
const PyUIMethodChain* WidgetCompositeMethodChain();
const PyUIMethodChain* WindowMethodChain();
const PyUIMethodChain* UIManagerMethodChain();

// The tables themselves, ending in an empty entry.
PyMethodDef* WidgetMethods();
PyMethodDef* WidgetCompositeMethods();
PyMethodDef* WindowMethods();
PyMethodDef* UIManagerMethods();

// The widget behind a widget script object; null with the error set.
Widget* PyWidgetPointer(PyObject* self);
// TypeError "Object is not a PyUIObject!".
void PyRaiseNotUIObject();

// The widget of class W behind a script object; null with TypeError when
// the object holds a widget of another class.
template <class W>
W* PyWidgetSelf(PyObject* self)
{
    Widget* widget = PyWidgetPointer(self);
    if (!widget)
        return nullptr;
    W* typed = dynamic_cast<W*>(widget);
    if (!typed)
        PyRaiseNotUIObject();
    return typed;
}
