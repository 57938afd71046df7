#pragma once
// The one interpreter of a test program, with the native modules registered:
// started by the first suite that needs it and kept for the program's life.
#include "client/mv/mvmain/winmain.h"

#include <Python.h>

namespace mvtest {

inline void StartInterpreter()
{
    if (!Py_IsInitialized()) {
        Py_InitializeEx(0);
        Morvane::RegisterNativeModules();
    }
}

} // namespace mvtest
