/*
 * Each template takes a Python call through the same three steps: parse the arguments, resolve the
 * script object to a W, then call the widget. A null from either of the first two is returned at
 * once as the error, so a bad call does not reach the widget.
 */
#pragma once
// The script methods the slider, scroll bar and spinner share, for a widget
// class W with SetRange, SetValue, SetPageSize and GetValue.
#include "client/mv/ui/base/widgetmethods.h"

#include <Python.h>

namespace uiwidgets {

template <class W>
PyObject* PySetRange(PyObject* self, PyObject* args)
{
    int minimum = 0, maximum = 0;
    if (!PyArg_ParseTuple(args, "ii:SetRange", &minimum, &maximum))
        return nullptr;
    W* w = PyWidgetSelf<W>(self);
    if (!w)
        return nullptr;
    w->SetRange(minimum, maximum);
    Py_RETURN_NONE;
}

template <class W>
PyObject* PySetCurrentValue(PyObject* self, PyObject* args)
{
    int value = 0;
    // The i format raises OverflowError for a Python integer too large for a C int, so no wrapped
    // value reaches SetValue from here.
    if (!PyArg_ParseTuple(args, "i:SetCurrentValue", &value))
        return nullptr;
    W* w = PyWidgetSelf<W>(self);
    if (!w)
        return nullptr;
    w->SetValue(value);
    Py_RETURN_NONE;
}

template <class W>
PyObject* PySetPageSize(PyObject* self, PyObject* args)
{
    int page = 0;
    if (!PyArg_ParseTuple(args, "i:SetPageSize", &page))
        return nullptr;
    W* w = PyWidgetSelf<W>(self);
    if (!w)
        return nullptr;
    w->SetPageSize(page);
    Py_RETURN_NONE;
}

template <class W>
PyObject* PyGetCurrentValue(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetCurrentValue"))
        return nullptr;
    W* w = PyWidgetSelf<W>(self);
    if (!w)
        return nullptr;
    return PyLong_FromLong(w->GetValue());
}

}  // namespace uiwidgets
