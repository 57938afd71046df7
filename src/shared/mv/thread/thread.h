#pragma once
// A named POSIX thread with a started signal and exception capture: the base
// of the client's loader, splash-screen and network threads. An exception
// escaping the body is reported as fatal.
//
// A subclass whose body uses its own members stops the thread in its own
// destructor: by the time this destructor runs they are gone.
#include "shared/mv/thread/threadbase.h"
#include "shared/mv/thread/threadutil.h"

namespace Morvane {

class TimeValue;

class Thread : public BasicThread<ReportingThreadTraits> {
public:
    using BasicThread::BasicThread;

    // Waits on the condition (the caller holds the mutex) until signalled or
    // until the relative time has passed, measured on the monotonic clock;
    // true when signalled (a spurious wake counts as signalled).
    static bool WaitUntil(const TimeValue& relative, pthread_cond_t* condition, pthread_mutex_t* mutex);
    // The same with a wall-clock deadline.
    static bool WaitUntilAbsolute(const TimeValue& deadline, pthread_cond_t* condition, pthread_mutex_t* mutex);
};

}  // namespace Morvane
