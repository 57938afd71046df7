#pragma once
// The COM base the Direct3D interfaces derive from: GUIDs and IUnknown.
#include "compat/win32/unknwn.h"
