#pragma once
// The debugger-output calls. With no debugger to receive them, every text goes
// to standard error and, when one is set, to a sink (tests read it there).
#include "compat/win32/wintypes.h"

void OutputDebugStringA(LPCSTR text);
// Wide text is passed on as UTF-8.
void OutputDebugStringW(LPCWSTR text);

// Receives each debugger text as UTF-8; calls are serialised.
using DebugOutputSink = void (*)(const char* text, void* user);
// Replaces the sink (null removes it); returns the previous one.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink, void* user);
