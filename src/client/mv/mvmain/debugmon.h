#pragma once
// The script module "debugmon_base": the monitor's script face, built
// without the monitor, so every function answers as "nothing to monitor".
typedef struct _object PyObject;

namespace Morvane {

// Creates the module and enters it in sys.modules; a new reference, or null
// with the script error set.
PyObject* CreateDebugMonModule();

}  // namespace Morvane
