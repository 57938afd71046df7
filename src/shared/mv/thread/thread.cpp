/*
 * Implements timed condition waits by turning either kind of time into an absolute deadline and
 * waiting on the matching clock.
 */
#include "shared/mv/thread/thread.h"

#include "ostrel2/thread/thrTimeValue.h"

#include <cerrno>
#include <ctime>

namespace Morvane {

namespace {

timespec Normalised(int64_t seconds, int64_t nanoseconds)
{
    // Carries whole seconds over, as a wait rejects nanoseconds outside 0 to 999999999: 3 s plus
    // 1250000000 ns becomes 4 s and 250000000 ns. A negative remainder borrows one second.
    seconds += nanoseconds / 1000000000;
    nanoseconds %= 1000000000;
    if (nanoseconds < 0) {
        nanoseconds += 1000000000;
        --seconds;
    }
    timespec t;
    t.tv_sec = time_t(seconds);
    t.tv_nsec = long(nanoseconds);
    return t;
}

bool ClockWait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock, const timespec& deadline)
{
    int rc;
    // The deadline is absolute, so retrying does not lengthen the wait. Errors return false, just
    // like a time-out.
    do {
        rc = pthread_cond_clockwait(condition, mutex, clock, &deadline);
    } while (rc == EINTR);
    return rc == 0;
}

}  // namespace

bool Thread::WaitUntil(const TimeValue& relative, pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline = Normalised(int64_t(now.tv_sec) + relative.GetSeconds(),
                                         int64_t(now.tv_nsec) + int64_t(relative.GetMicroseconds()) * 1000);
    return ClockWait(condition, mutex, CLOCK_MONOTONIC, deadline);
}

bool Thread::WaitUntilAbsolute(const TimeValue& deadline, pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    const timespec until = Normalised(deadline.GetSeconds(), int64_t(deadline.GetMicroseconds()) * 1000);
    return ClockWait(condition, mutex, CLOCK_REALTIME, until);
}

}  // namespace Morvane
