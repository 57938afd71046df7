#pragma once
// Names and descriptions of result codes, for error reports.
#include "compat/win32/wintypes.h"

const char* DXGetErrorStringA(HRESULT hr);
const char* DXGetErrorDescriptionA(HRESULT hr);
