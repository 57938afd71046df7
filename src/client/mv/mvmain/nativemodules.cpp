/*
 * Creates the native modules and enters them in sys.modules, so it needs a running interpreter and
 * must come before the scripts' first import of them.
 */
#include "client/mv/mvmain/mvmain.h"
#include "client/mv/mvmain/winmain.h"

#include <Python.h>

extern "C" PyObject* PyInit_client_entitybody_wrap();
extern "C" PyObject* PyInit_clientmovingentitycontroller_wrap();
extern "C" PyObject* PyInit_characterstatemachine_wrap();

namespace Morvane {

namespace {

// Enters a freshly created module in sys.modules so imports find it.
bool AddModule(const char* name, PyObject* module)
{
    if (!module) {
        PrintPythonError();
        return false;
    }
    bool ok = PyDict_SetItemString(PyImport_GetModuleDict(), name, module) == 0;
    // The dictionary holds its own reference; this drops the one from creation.
    Py_DECREF(module);
    if (!ok)
        PrintPythonError();
    return ok;
}

}  // namespace

bool RegisterNativeModules()
{
    bool ok = AddModule("mvmain", CreateMainModule());
    // AddModule stands left of `&& ok` so that it runs even after an earlier failure.
    ok = AddModule("client_entitybody_wrap", PyInit_client_entitybody_wrap()) && ok;
    ok = AddModule("clientmovingentitycontroller_wrap", PyInit_clientmovingentitycontroller_wrap()) && ok;
    ok = AddModule("characterstatemachine_wrap", PyInit_characterstatemachine_wrap()) && ok;
    return ok;
}

}  // namespace Morvane
