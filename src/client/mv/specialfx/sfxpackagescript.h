#pragma once
// The scripts' "SfxPackage" objects: one counted reference to a running
// package each, with the methods "Start", "Stop", "OnTick", "ChangeTargets"
// and "Disconnect". Dropping the object never stops the package.
typedef struct _object PyObject;

namespace Morvane {

class SfxPackage;

// A new reference; a null package makes an object whose methods do
// nothing. Null with the interpreter's error set when it cannot be made.
PyObject* MakeSfxPackageObject(SfxPackage* package);

}  // namespace Morvane
