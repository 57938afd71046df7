#include "ostrel2/thread/thrThreading.h"

#include <atomic>

namespace {
// Written by the main thread at start-up and shutdown only; atomic so that
// readers on other threads see a defined value.
std::atomic<bool> g_threading{false};
}

void thrEnableThreading() { g_threading.store(true, std::memory_order_release); }
void thrDisableThreading() { g_threading.store(false, std::memory_order_release); }
bool thrIsThreadingEnabled() { return g_threading.load(std::memory_order_acquire); }

bool thrSetThreading(int mode)
{
    if (mode == thrThreadingOn)
        thrEnableThreading();
    else if (mode == thrThreadingOff)
        thrDisableThreading();
    return thrIsThreadingEnabled();
}
