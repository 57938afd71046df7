/*
 * Forwards both timed waits unchanged to Morvane::Thread, so the two thread classes share one
 * implementation of deadlines, clocks and return values, and callers must likewise hold the mutex.
 */
#include "shared/mv/thread/mvxthread.h"

#include "shared/mv/thread/thread.h"

namespace mvx {

bool Thread::WaitUntil(const Morvane::TimeValue& relative, pthread_cond_t* condition, pthread_mutex_t* mutex)
{
    return Morvane::Thread::WaitUntil(relative, condition, mutex);
}

bool Thread::WaitUntilAbsolute(const Morvane::TimeValue& deadline, pthread_cond_t* condition,
                               pthread_mutex_t* mutex)
{
    return Morvane::Thread::WaitUntilAbsolute(deadline, condition, mutex);
}

}  // namespace mvx
