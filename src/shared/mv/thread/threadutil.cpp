/*
 * Passes thread start, join, detach, terminate and naming straight to the thr functions and keeps
 * no state of its own. The priority pair and the deadline helper do their own work, and the pair
 * acts on the calling thread alone.
 */
#include "shared/mv/thread/threadutil.h"

#include "ostrel2/thread/thrThreadName.h"
#include "ostrel2/thread/thrThreadUtil.h"
#include "ostrel2/thread/thrThreading.h"

#include <algorithm>
#include <sched.h>

namespace Morvane {

bool StartThread(ThreadHandle& handle, Runnable* runnable) { return thrStartThread(handle, runnable); }
bool IsNullThread(const ThreadHandle& handle) { return thrIsNullThread(handle); }
bool IsThreadAlive(const ThreadHandle& handle) { return thrIsThreadAlive(handle); }
bool DetachThread(ThreadHandle& handle) { return thrDetachThread(handle); }
bool TerminateThread(ThreadHandle& handle) { return thrTerminateThread(handle); }
bool JoinThread(ThreadHandle& handle) { return thrJoinThread(handle); }
void ExitThread() { thrExitThread(); }

bool GetThreadPriority(int& priority)
{
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
        return false;
    priority = param.sched_priority;
    return true;
}

bool SetThreadPriority(int& priority)
{
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) != 0)
        return false;
    const int low = sched_get_priority_min(policy);
    const int high = sched_get_priority_max(policy);
    if (low == -1 || high == -1)
        return false;
    // The clamped value reaches the caller even if applying it then fails. With a range of 1 to
    // 99, a request for 150 becomes 99.
    priority = std::clamp(priority, low, high);
    param.sched_priority = priority;
    return pthread_setschedparam(pthread_self(), policy, &param) == 0;
}

void SetCurrentThreadName(const char* name) { thrSetCurrentThreadName(name); }
const char* GetCurrentThreadName() { return thrGetCurrentThreadName(); }

void EnableThreading() { thrEnableThreading(); }
void DisableThreading() { thrDisableThreading(); }

timespec MonotonicDeadline(unsigned milliseconds)
{
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
    // One carry is enough, since both parts are below a second. At 10.7 s, 1500 ms gives 11 s and
    // 1200000000 ns, which becomes 12 s and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    return deadline;
}

}  // namespace Morvane
