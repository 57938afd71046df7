#pragma once
// A named POSIX thread with a started signal and exception capture: the base
// of the client's loader, splash-screen and network threads.
//
// The thread's handle stays joinable after the body has returned, until Join
// or the destructor joins it (a detached thread detaches itself as it
// starts). Liveness is a state flag kept under the state mutex. Stopping is
// cooperative: Terminate and the destructor ask the body to stop
// (IsStopRequested), wait for it and cancel only as a last resort. A
// subclass whose body uses its own members stops the thread in its own
// destructor: by the time this destructor runs they are gone.
#include "shared/mv/thread/threadutil.h"

#include <atomic>
#include <pthread.h>

namespace Morvane {

class TimeValue;

class Thread {
public:
    enum { kNameSize = 64 };   // 63 characters and the terminator
    // How long Terminate waits for a cooperative stop before it cancels.
    enum { kDefaultStopTimeoutMs = 2000 };

    // The name is cut to 63 characters; null gives "thread".
    explicit Thread(bool detached = false, const char* name = nullptr);
    virtual ~Thread();

    // Blocks until the new thread has named itself and raised the signal.
    virtual void WaitUntilStarted();

    // False when the thread is running. A given name replaces the stored one.
    bool Start(bool waitUntilStarted = false, const char* name = nullptr);
    bool HasStarted();
    bool IsRunning();
    // The thread's native id, -1 when not running.
    int GetThreadId();
    // True when not running or when the join succeeded; false for a running
    // detached thread (it cannot be joined) or a failed join.
    bool Join();
    // Asks the body to stop and waits for it; after the stop timeout the
    // thread is cancelled at its next cancellation point. True once the body
    // has ended; false (with a WARNING) when it is still running another
    // stop timeout after the cancellation.
    bool Terminate();

    const char* GetName() const { return m_name; }
    void SetCatchExceptions(bool catchExceptions) { m_catchExceptions = catchExceptions; }
    void SetStopTimeout(unsigned milliseconds) { m_stopTimeoutMs = milliseconds; }

    // Waits on the condition (the caller holds the mutex) until signalled or
    // until the relative time has passed, measured on the monotonic clock;
    // true when signalled (a spurious wake counts as signalled).
    static bool WaitUntil(const TimeValue& relative, pthread_cond_t* condition, pthread_mutex_t* mutex);
    // The same with a wall-clock deadline.
    static bool WaitUntilAbsolute(const TimeValue& deadline, pthread_cond_t* condition, pthread_mutex_t* mutex);

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

protected:
    virtual void ThreadMain() = 0;
    // Set by Terminate and the destructor; a body that loops polls it.
    bool IsStopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }

private:
    class ThreadRunner_;
    friend class ThreadRunner_;

    void FinishRun();

    char m_name[kNameSize];
    bool m_detached;
    bool m_catchExceptions;
    pthread_mutex_t m_stateMutex;
    pthread_cond_t m_stateCond;    // signalled when the body has finished
    pthread_t m_handle;            // joinable thread, 0 when none
    pthread_t m_native;            // the running thread, valid while m_running
    int m_threadId;
    bool m_running;
    pthread_mutex_t m_startedMutex;
    pthread_cond_t m_startedCond;
    bool m_started;
    std::atomic<bool> m_stopRequested;
    unsigned m_stopTimeoutMs;
};

}  // namespace Morvane
