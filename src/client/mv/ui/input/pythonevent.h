#pragma once
// The script view of a UI event: a dictionary of its fields, and the
// argument tuple handed to script commands and callbacks.
typedef struct _object PyObject;

class UIEvent;

// A new dictionary, or null with the script error set.
PyObject* BuildPythonEventDictOnly(const UIEvent& event);
// A new tuple: (widgetObject, dictionary) when a widget's script object is
// given, else (dictionary,); null with the script error set.
PyObject* BuildPythonEventDict(const UIEvent& event, PyObject* widgetObject);
