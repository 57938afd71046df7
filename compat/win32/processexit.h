#pragma once
// How the abort answer of an error report ends the process: the Windows C run
// time raises SIGABRT and then ends the process with exit code 3.

enum { kAbortExitCode = 3 };

// Raises SIGABRT when a handler is installed for it (so a crash handler can
// act; the default action would end the process with the signal instead),
// flushes every C stream (the logs write through them) and ends the process
// with exit code 3 without running exit handlers.
[[noreturn]] void AbortProcessWithExitCode();
