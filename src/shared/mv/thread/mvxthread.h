#pragma once
// The thread class of the client's second namespace, base of the asset loader
// threads. It behaves as Morvane::Thread, except that its locks are thrMutex
// and thrCondition objects (created lazily, only while threading is on) and
// that exceptions escaping the body are dropped without a report.
#include "ostrel2/thread/thrMutex.h"
#include "ostrel2/thread/thrThreadUtil.h"

#include <atomic>
#include <pthread.h>

namespace Morvane {
class TimeValue;
}

namespace mvx {

using Runnable = thrRunnable;

class Thread {
public:
    enum { kNameSize = 64 };
    enum { kDefaultStopTimeoutMs = 2000 };

    explicit Thread(bool detached = false, const char* name = nullptr);
    virtual ~Thread();

    virtual void WaitUntilStarted();

    bool Start(bool waitUntilStarted = false, const char* name = nullptr);
    bool HasStarted();
    bool IsRunning();
    int GetThreadId();
    bool Join();
    bool Terminate();

    const char* GetName() const { return m_name; }
    void SetCatchExceptions(bool catchExceptions) { m_catchExceptions = catchExceptions; }
    void SetStopTimeout(unsigned milliseconds) { m_stopTimeoutMs = milliseconds; }

    static bool WaitUntil(const Morvane::TimeValue& relative, pthread_cond_t* condition, pthread_mutex_t* mutex);
    static bool WaitUntilAbsolute(const Morvane::TimeValue& deadline, pthread_cond_t* condition,
                                  pthread_mutex_t* mutex);

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

protected:
    virtual void ThreadMain() = 0;
    bool IsStopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }

private:
    class ThreadRunner_;
    friend class ThreadRunner_;

    void FinishRun();
    void WaitForFinish(unsigned milliseconds);

    char m_name[kNameSize];
    bool m_detached;
    bool m_catchExceptions;
    thrMutex m_stateMutex;
    thrCondition m_stateCond;
    pthread_t m_handle;
    pthread_t m_native;
    std::atomic<int> m_threadId;
    std::atomic<bool> m_running;
    thrMutex m_startedMutex;
    thrCondition m_startedCond;
    std::atomic<bool> m_started;
    std::atomic<bool> m_stopRequested;
    unsigned m_stopTimeoutMs;
};

}  // namespace mvx
