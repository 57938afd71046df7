/*
 * Starts, joins, detaches and cancels POSIX threads through a handle the caller keeps, with small
 * sleep, clock and affinity helpers beside them. A value-initialised handle stands for no thread.
 * Operations that release a thread reset the handle to that value, so that a later call stops at
 * the null test.
 */
#include "ostrel2/thread/thrThreadUtil.h"

#include "compat/win32/kernel.h"
#include "ostrel2/core/corErrorHandler.h"

#include <cerrno>

#include <ctime>
#include <memory>

namespace {

void* RunnableEntry(void* argument)
{
    // Deleted on return and when the thread is cancelled or exits early.
    std::unique_ptr<thrRunnable> runnable(static_cast<thrRunnable*>(argument));
    runnable->Run();
    return nullptr;
}

}  // namespace

bool thrStartThread(thrThreadHandle& handle, thrRunnable* runnable)
{
    if (!runnable)
        return false;
    handle = thrThreadHandle();
    // The id goes to a local first, so the caller's handle stays null unless creation succeeds.
    pthread_t created;
    if (pthread_create(&created, nullptr, RunnableEntry, runnable) != 0) {
        delete runnable;
        return false;
    }
    handle = created;
    return true;
}

bool thrIsNullThread(const thrThreadHandle& handle) { return handle == thrThreadHandle(); }

bool thrIsThreadAlive(const thrThreadHandle& handle) { return !thrIsNullThread(handle); }

bool thrDetachThread(thrThreadHandle& handle)
{
    if (!thrIsThreadAlive(handle) || pthread_detach(handle) != 0)
        return false;
    handle = thrThreadHandle();
    return true;
}

bool thrTerminateThread(thrThreadHandle& handle, unsigned waitMs)
{
    // A thread cannot join itself, so a call on the current thread is refused and leaves the
    // handle as it was.
    if (!thrIsThreadAlive(handle) || pthread_equal(handle, pthread_self()))
        return false;
    const bool cancelled = pthread_cancel(handle) == 0;
    timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += time_t(waitMs / 1000);
    // The join takes an absolute time whose nanoseconds must stay below 1000000000. With waitMs
    // 2500 and a clock at 700000000 ns, the sum is 1200000000, which the carry turns into
    // 200000000 ns and one more second.
    deadline.tv_nsec += long(waitMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    int rc;
    do {
        rc = pthread_timedjoin_np(handle, nullptr, &deadline);
    } while (rc == EINTR);
    if (rc != 0) {
        // Waiting on would never end: the thread is let go instead.
        pthread_detach(handle);
        handle = thrThreadHandle();
        COR_REPORT("thread/thrThreadUtil", corLevelWarning, "Thread did not end within %u ms of its cancellation",
                   waitMs);
        return false;
    }
    handle = thrThreadHandle();
    // False when the cancel request failed, even though the join succeeded and the handle is
    // cleared.
    return cancelled;
}

bool thrJoinThread(thrThreadHandle& handle)
{
    if (!thrIsThreadAlive(handle) || pthread_join(handle, nullptr) != 0)
        return false;
    handle = thrThreadHandle();
    return true;
}

void thrExitThread() { pthread_exit(nullptr); }

void thrSleep(uint32_t milliseconds) { Sleep(milliseconds); }

int64_t thrTime() { return int64_t(time(nullptr)); }

uint64_t thrLimitProcessAffinity()
{
    DWORD_PTR processMask = 0;
    DWORD_PTR systemMask = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask) || processMask == 0)
        return 0;
    // The first processor the process may run on.
    const DWORD_PTR first = processMask & (~processMask + 1);
    // Adding 1 to the complement isolated the lowest set bit: mask 12 (binary 1100) gives 4
    // (0100).
    if (!SetProcessAffinityMask(GetCurrentProcess(), first))
        return 0;
    return processMask;
}
