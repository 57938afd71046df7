#pragma once
// The thread class of the client's second namespace, base of the asset loader
// threads. It behaves as Morvane::Thread, except that its locks are thrMutex
// and thrCondition objects (created lazily, only while threading is on) and
// that exceptions escaping the body are dropped without a report.
#include "shared/mv/thread/threadbase.h"
#include "ostrel2/thread/thrThreadUtil.h"

#include <pthread.h>

namespace Morvane {
class TimeValue;
}

namespace mvx {

using Runnable = thrRunnable;

class Thread : public Morvane::BasicThread<Morvane::QuietThreadTraits> {
public:
    using BasicThread::BasicThread;

    static bool WaitUntil(const Morvane::TimeValue& relative, pthread_cond_t* condition, pthread_mutex_t* mutex);
    static bool WaitUntilAbsolute(const Morvane::TimeValue& deadline, pthread_cond_t* condition,
                                  pthread_mutex_t* mutex);
};

}  // namespace mvx
