#pragma once
// Naming the calling thread for debuggers and system tools. The Windows way
// (a special exception a debugger intercepts) has no meaning here; the
// kernel's thread name is what debuggers, ps and /proc show.

// The kernel keeps at most 15 bytes of a name: a longer name is cut there,
// backing up so that no UTF-8 sequence is split. A null name does nothing.
// Returns true when the kernel took the name.
bool SetCurrentThreadDebuggerName(const char* name);

// The kernel's name of the calling thread (at most 15 bytes) into a buffer of
// at least 16 bytes; false when it cannot be read.
bool GetCurrentThreadDebuggerName(char* buffer, unsigned size);
