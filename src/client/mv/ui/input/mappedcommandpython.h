#pragma once
// Mapped commands that run script code: a named method of a script object
// (the input-state router's commands), or a script callable registered on a
// widget. Both stop the event whatever the script does; a script error is
// printed.
#include <string>

#include "client/mv/ui/input/mappedcommand.h"

typedef struct _object PyObject;

namespace Morvane {

class MappedCommandPython : public MappedCommand {
public:
    // Holds one reference to the object.
    MappedCommandPython(PyObject* object, const std::string& method);
    ~MappedCommandPython() override;
    int Execute(UIEvent* event) override;

private:
    PyObject* m_object;
    std::string m_method;
};

} // namespace Morvane

class MappedCommandPythonCallable : public MappedCommand {
public:
    // Holds one reference to the callable and one to the widget's script
    // object, which, when given, is passed before the event dictionary.
    MappedCommandPythonCallable(PyObject* callable, PyObject* widgetObject);
    ~MappedCommandPythonCallable() override;
    int Execute(UIEvent* event) override;

private:
    PyObject* m_callable;
    PyObject* m_widgetObject;
};
