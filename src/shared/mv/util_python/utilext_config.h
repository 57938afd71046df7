#pragma once
// The script object over a configuration: a PyCPPObject of type name
// "Config" whose methods read and write the configuration it wraps. The
// wrapper never owns the configuration. Main thread, under the
// interpreter's lock.
typedef struct _object PyObject;
struct PyMethodDef;

namespace Morvane {

class Config;

class ConfigExt {
public:
    // The method table, in its fixed order (ending in an empty entry).
    static PyMethodDef* GetMethods();
    // A new reference to a fresh wrapper; null with the script error set.
    static PyObject* Wrap(Config* config);
};

}  // namespace Morvane
