#pragma once
// The game client's input bindings: the mapping sets built from the
// character configuration's "InputStates", and the script functions that
// add, remove and switch them. Each binding runs a named method of the
// input-state router object. Main thread only.
#include <string>

typedef struct _object PyObject;
struct PyMethodDef;
class InputMapper;

namespace Morvane {

class Config;

// Clears the mapper, then binds, for every state section S named by an item
// of "InputStates", each command C that S names to the event text the item C
// of "MappedCommands" holds, in set S. Texts that are empty or "badValue"
// (a command without an entry) bind nothing.
void SetupInputMappings(InputMapper& mapper, const Config* config, PyObject* router);
// One binding of `eventText` in `set` to the router's method `method`.
void AddScriptMapping(InputMapper& mapper, const std::string& set, const std::string& eventText,
                      const std::string& method, PyObject* router);

// The game client's script functions "SetupInputMappings", "SwitchInputState",
// "AddKeyMapping", "RemoveKeyMapping", "AddMouseMapping", "RemoveMouseMapping".
PyObject* PySetupInputMappings(PyObject* self, PyObject* args);
PyObject* PySwitchInputState(PyObject* self, PyObject* args);
PyObject* PyAddKeyMapping(PyObject* self, PyObject* args);
PyObject* PyRemoveKeyMapping(PyObject* self, PyObject* args);
PyObject* PyAddMouseMapping(PyObject* self, PyObject* args);
PyObject* PyRemoveMouseMapping(PyObject* self, PyObject* args);

}  // namespace Morvane
