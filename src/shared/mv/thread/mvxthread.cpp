#include "shared/mv/thread/mvxthread.h"

#include "compat/win32/kernel.h"
#include "ostrel2/thread/thrThreadName.h"
#include "ostrel2/thread/thrTimeValue.h"
#include "shared/mv/thread/thread.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <new>
#include <sched.h>

// The locks here are lazy: with threading off they do nothing, so every
// field the two threads share is atomic and the waits fall back to polling.
namespace mvx {

namespace {

void CopyName(char* target, const char* name)
{
    if (!name)
        name = "thread";
    const size_t length = strnlen(name, Thread::kNameSize - 1);
    memcpy(target, name, length);
    target[length] = '\0';
}

}  // namespace

class Thread::ThreadRunner_ : public Runnable {
public:
    explicit ThreadRunner_(Thread* thread) : m_thread(thread) {}
    void Run() override;

private:
    Thread* m_thread;
};

void Thread::ThreadRunner_::Run()
{
    Thread* thread = m_thread;
    struct Finish {
        Thread* thread;
        ~Finish() { thread->FinishRun(); }
    } finish{thread};

    thread->m_stateMutex.Lock();
    thread->m_threadId.store(int(GetCurrentThreadId()));
    // Start never stores the handle of a detached thread, so this step needs
    // no handle from the creator even while the state mutex does not exist.
    if (thread->m_detached)
        pthread_detach(pthread_self());
    thread->m_stateMutex.Unlock();

    thrSetCurrentThreadName(thread->m_name);

    thread->m_startedMutex.Lock();
    thread->m_started.store(true, std::memory_order_release);
    thread->m_startedCond.Broadcast();
    thread->m_startedMutex.Unlock();

    if (!thread->m_catchExceptions) {
        thread->ThreadMain();
        return;
    }
    try {
        thread->ThreadMain();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        // Dropped without a report: the body alone ends.
    }
}

Thread::Thread(bool detached, const char* name)
    : m_detached(detached),
      m_catchExceptions(true),
      m_stateMutex(thrMutexCreateNow),
      m_handle(),
      m_native(),
      m_threadId(-1),
      m_running(false),
      m_startedMutex(thrMutexCreateNow),
      m_started(false),
      m_stopRequested(false),
      m_stopTimeoutMs(kDefaultStopTimeoutMs)
{
    CopyName(m_name, name);
}

Thread::~Thread()
{
    if (IsRunning())
        Terminate();
    m_stateMutex.Lock();
    const pthread_t handle = m_handle;
    m_handle = pthread_t();
    m_stateMutex.Unlock();
    if (handle != pthread_t()) {
        if (pthread_equal(handle, pthread_self()))
            pthread_detach(handle);
        else
            pthread_join(handle, nullptr);
    }
    m_startedCond.Destroy();
    m_startedMutex.Destroy();
    m_stateCond.Destroy();
    m_stateMutex.Destroy();
}

void Thread::WaitUntilStarted()
{
    m_startedMutex.Lock();
    while (!m_started.load(std::memory_order_acquire)) {
        if (m_startedCond.Create() && m_startedMutex.IsCreated())
            m_startedCond.Wait(m_startedMutex);
        else
            sched_yield();   // threading off: no condition to wait on
    }
    m_startedMutex.Unlock();
}

bool Thread::Start(bool waitUntilStarted, const char* name)
{
    m_stateMutex.Lock();
    if (m_running.load()) {
        m_stateMutex.Unlock();
        return false;
    }
    const pthread_t previous = m_handle;
    m_handle = pthread_t();
    if (previous != pthread_t()) {
        m_stateMutex.Unlock();
        pthread_join(previous, nullptr);
        m_stateMutex.Lock();
    }
    if (name)
        CopyName(m_name, name);
    ThreadRunner_* runner = new (std::nothrow) ThreadRunner_(this);
    if (!runner) {
        m_stateMutex.Unlock();
        return false;
    }
    m_stopRequested.store(false, std::memory_order_release);
    // Running before the thread exists: with threading off its FinishRun
    // may come before this function goes on.
    m_running.store(true);
    pthread_t created;
    if (!thrStartThread(created, runner)) { // deletes the runner when it fails
        m_running.store(false);
        m_stateMutex.Unlock();
        return false;
    }
    if (!m_detached)
        m_handle = created;
    m_native = created;
    m_stateMutex.Unlock();
    if (waitUntilStarted)
        WaitUntilStarted();
    return true;
}

void Thread::FinishRun()
{
    m_stateMutex.Lock();
    m_running.store(false);
    m_threadId.store(-1);
    m_stateCond.Broadcast();
    m_stateMutex.Unlock();
}

bool Thread::HasStarted() { return m_started.load(std::memory_order_acquire); }

bool Thread::IsRunning() { return m_running.load(); }

int Thread::GetThreadId() { return m_threadId.load(); }

bool Thread::Join()
{
    m_stateMutex.Lock();
    const pthread_t handle = m_handle;
    m_stateMutex.Unlock();
    if (handle == pthread_t())
        return !m_running.load();
    if (pthread_join(handle, nullptr) != 0)
        return false;
    m_stateMutex.Lock();
    if (pthread_equal(m_handle, handle))
        m_handle = pthread_t();
    m_stateMutex.Unlock();
    return true;
}

void Thread::WaitForFinish(unsigned milliseconds)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    timespec deadline = now;
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += long(milliseconds % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_nsec -= 1000000000L;
        ++deadline.tv_sec;
    }
    m_stateMutex.Lock();
    while (m_running.load()) {
        if (m_stateCond.Create() && m_stateMutex.IsCreated()) {
            pthread_cond_clockwait(m_stateCond.GetHandle(), m_stateMutex.GetHandle(), CLOCK_MONOTONIC, &deadline);
        } else {
            Sleep(1);
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec))
            break;
    }
    m_stateMutex.Unlock();
}

bool Thread::Terminate()
{
    if (!m_running.load())
        return true;
    m_stopRequested.store(true, std::memory_order_release);
    if (pthread_equal(m_native, pthread_self()))
        return true;
    WaitForFinish(m_stopTimeoutMs);
    m_stateMutex.Lock();
    // m_native stays valid while the body has not finished; with threading
    // off FinishRun could pass between the test and the cancel, so the
    // handle is only cancelled when it can still be joined or runs on.
    if (m_running.load() && (m_handle != pthread_t() || m_stateMutex.IsCreated()))
        pthread_cancel(m_native);
    m_stateMutex.Unlock();
    // A body that reaches no cancellation point is reported, not waited for
    // without end (the destructor still waits: the body uses this object).
    WaitForFinish(m_stopTimeoutMs);
    if (m_running.load()) {
        char message[Morvane::kFormatTextSize];
        Morvane::FormatText(message, "thread %s did not end after its cancellation", m_name);
        Morvane::ReportError("src/shared/mv/thread/mvxthread", 232, "mvx::Thread::Terminate", Morvane::LEVEL_WARNING,
                             message);
        return false;
    }
    m_stateMutex.Lock();
    const pthread_t handle = m_handle;
    m_handle = pthread_t();
    m_stateMutex.Unlock();
    if (handle != pthread_t())
        pthread_join(handle, nullptr);
    return true;
}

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
