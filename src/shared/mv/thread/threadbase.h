#pragma once
// The start, stop and join logic shared by Morvane::Thread and mvx::Thread.
// The two differ only in their locks (plain POSIX objects, or thrMutex and
// thrCondition objects that exist only while threading is on, in which case
// every waiting step falls back to polling) and in what becomes of an
// exception escaping the body; Traits gives both.
//
// The thread's handle stays joinable after the body has returned, until Join
// or the destructor joins it (a detached thread detaches itself as it
// starts). Stopping is cooperative: Terminate and the destructor ask the body
// to stop (IsStopRequested), wait for it and cancel only as a last resort.
#include "ostrel2/thread/thrMutex.h"

#include <atomic>
#include <ctime>
#include <pthread.h>

namespace Morvane {

// A mutex and a condition that always exist.
struct PosixThreadSync {
    pthread_mutex_t mutex;
    pthread_cond_t cond;

    void Init();
    void Destroy();
    void Lock() { pthread_mutex_lock(&mutex); }
    void Unlock() { pthread_mutex_unlock(&mutex); }
    void Broadcast() { pthread_cond_broadcast(&cond); }
    void Wait() { pthread_cond_wait(&cond, &mutex); }
    // With the mutex held; returns on a signal, a spurious wake or the deadline.
    void WaitUntil(const timespec& monotonicDeadline);
    bool Exists() const { return true; }
};

// A mutex and a condition created lazily, only while threading is on.
struct LazyThreadSync {
    thrMutex mutex{thrMutexCreateNow};
    thrCondition cond;

    void Init() {}
    void Destroy();
    void Lock() { mutex.Lock(); }
    void Unlock() { mutex.Unlock(); }
    void Broadcast() { cond.Broadcast(); }
    void Wait();
    void WaitUntil(const timespec& monotonicDeadline);
    bool Exists() const { return mutex.IsCreated(); }
};

template <class Traits>
class BasicThread {
public:
    enum { kNameSize = 64 };   // 63 characters and the terminator
    // How long Terminate waits for a cooperative stop before it cancels.
    enum { kDefaultStopTimeoutMs = 2000 };

    // The name is cut to 63 characters; null gives "thread".
    explicit BasicThread(bool detached = false, const char* name = nullptr);
    virtual ~BasicThread();

    // Blocks until the new thread has named itself and raised the signal.
    virtual void WaitUntilStarted();

    // False when the thread is running. A given name replaces the stored one.
    bool Start(bool waitUntilStarted = false, const char* name = nullptr);
    bool HasStarted() { return m_started.load(std::memory_order_acquire); }
    bool IsRunning() { return m_running.load(); }
    // The thread's native id, -1 when not running.
    int GetThreadId() { return m_threadId.load(); }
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

    BasicThread(const BasicThread&) = delete;
    BasicThread& operator=(const BasicThread&) = delete;

protected:
    virtual void ThreadMain() = 0;
    // Set by Terminate and the destructor; a body that loops polls it.
    bool IsStopRequested() const { return m_stopRequested.load(std::memory_order_acquire); }

private:
    class Runner;
    friend class Runner;

    void Run();
    void FinishRun();
    void WaitForFinish(unsigned milliseconds);

    char m_name[kNameSize];
    bool m_detached;
    bool m_catchExceptions;
    typename Traits::Sync m_state;     // signalled when the body has finished
    pthread_t m_handle;                // joinable thread, 0 when none
    pthread_t m_native;                // the running thread, valid while m_running
    std::atomic<int> m_threadId;
    std::atomic<bool> m_running;
    typename Traits::Sync m_startedSync;
    std::atomic<bool> m_started;
    std::atomic<bool> m_stopRequested;
    unsigned m_stopTimeoutMs;
};

// Morvane::Thread: unhandled exceptions are reported as fatal.
struct ReportingThreadTraits {
    using Sync = PosixThreadSync;
    static void Unhandled(const char* what);   // null: not a std::exception
    static void NotEnded(const char* name);
};

// mvx::Thread: unhandled exceptions are dropped; the body alone ends.
struct QuietThreadTraits {
    using Sync = LazyThreadSync;
    static void Unhandled(const char*) {}
    static void NotEnded(const char* name);
};

extern template class BasicThread<ReportingThreadTraits>;
extern template class BasicThread<QuietThreadTraits>;

}  // namespace Morvane
