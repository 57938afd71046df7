#pragma once
// Names of threads, for the log and the debugger.
#include <cstddef>

// Interns the name in the program's string table, stores it for the calling
// thread's id (replacing an earlier entry) and names the thread for the
// debugger.
void thrSetCurrentThreadName(const char* name);
// "*unknown*" for a thread that never registered; the text stays valid for
// the life of the string table.
const char* thrGetCurrentThreadName();
// How many threads have a name stored: a thread's entry goes when it ends.
size_t thrCountThreadNames();
// The debugger naming alone: the kernel's name of the calling thread, which
// holds at most 15 bytes (longer names are cut).
void thrNameThreadForDebugger(const char* name);
