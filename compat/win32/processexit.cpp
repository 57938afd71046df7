/*
 * Ends the process at once, after giving an installed SIGABRT handler its turn.
 */
#include "compat/win32/processexit.h"

#include <csignal>
#include <cstdio>
#include <unistd.h>

void AbortProcessWithExitCode()
{
    struct sigaction current {};
    if (sigaction(SIGABRT, nullptr, &current) == 0) {
        bool hasHandler = (current.sa_flags & SA_SIGINFO)
            ? current.sa_sigaction != nullptr
            : (current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN);
        if (hasHandler)
            raise(SIGABRT);
    }
    // _exit does not flush C streams, so buffered output would be lost without this.
    std::fflush(nullptr);
    _exit(kAbortExitCode);
}
