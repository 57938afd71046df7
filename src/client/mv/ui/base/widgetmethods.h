#pragma once
// The script method tables of the widget classes and of the UI manager.
struct PyUIMethodChain;
struct PyMethodDef;

const PyUIMethodChain* WidgetMethodChain();
const PyUIMethodChain* WidgetCompositeMethodChain();
const PyUIMethodChain* WindowMethodChain();
const PyUIMethodChain* UIManagerMethodChain();

// The tables themselves, ending in an empty entry.
PyMethodDef* WidgetMethods();
PyMethodDef* WidgetCompositeMethods();
PyMethodDef* WindowMethods();
PyMethodDef* UIManagerMethods();
