#include "shared/mv/thread/thread.h"

#include "compat/win32/kernel.h"
#include "ostrel2/thread/thrMutex.h"
#include "ostrel2/thread/thrThreadName.h"
#include "ostrel2/thread/thrTimeValue.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cxxabi.h>
#include <exception>
#include <new>

namespace Morvane {

namespace {

constexpr const char* kRunFunction = "Morvane::Thread::ThreadRunner_::Run";
constexpr const char* kSource = "src/shared/mv/thread/thread";

void CopyName(char* target, const char* name)
{
    if (!name)
        name = "thread";
    const size_t length = strnlen(name, Thread::kNameSize - 1);
    memcpy(target, name, length);
    target[length] = '\0';
}

timespec Normalised(int64_t seconds, int64_t nanoseconds)
{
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
    do {
        rc = pthread_cond_clockwait(condition, mutex, clock, &deadline);
    } while (rc == EINTR);
    return rc == 0;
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
    // The last touch of the thread object, on every way out of the body.
    struct Finish {
        Thread* thread;
        ~Finish() { thread->FinishRun(); }
    } finish{thread};

    pthread_mutex_lock(&thread->m_stateMutex);
    thread->m_threadId = int(GetCurrentThreadId());
    if (thread->m_detached && thread->m_handle != pthread_t()) {
        pthread_detach(thread->m_handle);
        thread->m_handle = pthread_t();
    }
    pthread_mutex_unlock(&thread->m_stateMutex);

    thrSetCurrentThreadName(thread->m_name);

    pthread_mutex_lock(&thread->m_startedMutex);
    thread->m_started = true;
    pthread_cond_broadcast(&thread->m_startedCond);
    pthread_mutex_unlock(&thread->m_startedMutex);

    if (!thread->m_catchExceptions) {
        thread->ThreadMain();
        return;
    }
    try {
        thread->ThreadMain();
    } catch (abi::__forced_unwind&) {
        throw;   // cancellation and pthread_exit must unwind on
    } catch (const std::exception& e) {
        char message[kFormatTextSize];
        FormatText(message, "unhandled exception: %s", e.what());
        ReportErrorOrAbort(LEVEL_FATAL, kRunFunction, message, kSource, 92);
    } catch (...) {
        char message[kFormatTextSize];
        FormatText(message, "unhandled exception: (unknown)");
        ReportErrorOrAbort(LEVEL_FATAL, kRunFunction, message, kSource, 97);
    }
}

Thread::Thread(bool detached, const char* name)
    : m_detached(detached),
      m_catchExceptions(true),
      m_handle(),
      m_native(),
      m_threadId(-1),
      m_running(false),
      m_started(false),
      m_stopRequested(false),
      m_stopTimeoutMs(kDefaultStopTimeoutMs)
{
    CopyName(m_name, name);
    thrInitPosixMutex(&m_stateMutex, thrPosixMutexDefault);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&m_stateCond, &attr);
    pthread_condattr_destroy(&attr);
    thrInitPosixMutex(&m_startedMutex, thrPosixMutexDefault);
    pthread_cond_init(&m_startedCond, nullptr);
}

Thread::~Thread()
{
    if (IsRunning())
        Terminate();
    pthread_mutex_lock(&m_stateMutex);
    const pthread_t handle = m_handle;
    m_handle = pthread_t();
    pthread_mutex_unlock(&m_stateMutex);
    if (handle != pthread_t()) {
        if (pthread_equal(handle, pthread_self()))
            pthread_detach(handle);
        else
            pthread_join(handle, nullptr);
    }
    pthread_cond_destroy(&m_startedCond);
    pthread_mutex_destroy(&m_startedMutex);
    pthread_cond_destroy(&m_stateCond);
    pthread_mutex_destroy(&m_stateMutex);
}

void Thread::WaitUntilStarted()
{
    pthread_mutex_lock(&m_startedMutex);
    while (!m_started)
        pthread_cond_wait(&m_startedCond, &m_startedMutex);
    pthread_mutex_unlock(&m_startedMutex);
}

bool Thread::Start(bool waitUntilStarted, const char* name)
{
    pthread_mutex_lock(&m_stateMutex);
    if (m_running) {
        pthread_mutex_unlock(&m_stateMutex);
        return false;
    }
    // The previous run has ended; release its thread before starting anew.
    const pthread_t previous = m_handle;
    m_handle = pthread_t();
    if (previous != pthread_t()) {
        pthread_mutex_unlock(&m_stateMutex);
        pthread_join(previous, nullptr);
        pthread_mutex_lock(&m_stateMutex);
    }
    if (name)
        CopyName(m_name, name);
    ThreadRunner_* runner = new (std::nothrow) ThreadRunner_(this);
    if (!runner) {
        pthread_mutex_unlock(&m_stateMutex);
        return false;
    }
    m_stopRequested.store(false, std::memory_order_release);
    // The state mutex stays held until the handle is stored: the new thread's
    // first step reads it.
    pthread_t created;
    if (!StartThread(created, runner)) { // deletes the runner when it fails
        pthread_mutex_unlock(&m_stateMutex);
        return false;
    }
    m_handle = created;
    m_native = created;
    m_running = true;
    pthread_mutex_unlock(&m_stateMutex);
    if (waitUntilStarted)
        WaitUntilStarted();
    return true;
}

void Thread::FinishRun()
{
    pthread_mutex_lock(&m_stateMutex);
    m_running = false;
    m_threadId = -1;
    pthread_cond_broadcast(&m_stateCond);
    pthread_mutex_unlock(&m_stateMutex);
}

bool Thread::HasStarted()
{
    pthread_mutex_lock(&m_startedMutex);
    const bool started = m_started;
    pthread_mutex_unlock(&m_startedMutex);
    return started;
}

bool Thread::IsRunning()
{
    pthread_mutex_lock(&m_stateMutex);
    const bool running = m_running;
    pthread_mutex_unlock(&m_stateMutex);
    return running;
}

int Thread::GetThreadId()
{
    pthread_mutex_lock(&m_stateMutex);
    const int id = m_threadId;
    pthread_mutex_unlock(&m_stateMutex);
    return id;
}

bool Thread::Join()
{
    pthread_mutex_lock(&m_stateMutex);
    const pthread_t handle = m_handle;
    const bool running = m_running;
    pthread_mutex_unlock(&m_stateMutex);
    if (handle == pthread_t())
        return !running;   // never started, joined already, or detached
    if (pthread_join(handle, nullptr) != 0)
        return false;
    pthread_mutex_lock(&m_stateMutex);
    if (pthread_equal(m_handle, handle))
        m_handle = pthread_t();
    pthread_mutex_unlock(&m_stateMutex);
    return true;
}

bool Thread::Terminate()
{
    pthread_mutex_lock(&m_stateMutex);
    if (!m_running) {
        pthread_mutex_unlock(&m_stateMutex);
        return true;
    }
    m_stopRequested.store(true, std::memory_order_release);
    if (pthread_equal(m_native, pthread_self())) {
        pthread_mutex_unlock(&m_stateMutex);   // a body cannot wait for itself
        return true;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const timespec deadline =
        Normalised(now.tv_sec + m_stopTimeoutMs / 1000, now.tv_nsec + int64_t(m_stopTimeoutMs % 1000) * 1000000);
    while (m_running) {
        if (pthread_cond_timedwait(&m_stateCond, &m_stateMutex, &deadline) == ETIMEDOUT)
            break;
    }
    if (m_running) {
        // The body ignored the request: cancel it at its next cancellation
        // point; it unwinds through its destructors and FinishRun. A body
        // that reaches none in another stop timeout is reported, not waited
        // for without end (the destructor still waits: the body uses us).
        pthread_cancel(m_native);
        clock_gettime(CLOCK_MONOTONIC, &now);
        const timespec cancelDeadline =
            Normalised(now.tv_sec + m_stopTimeoutMs / 1000, now.tv_nsec + int64_t(m_stopTimeoutMs % 1000) * 1000000);
        while (m_running) {
            if (pthread_cond_timedwait(&m_stateCond, &m_stateMutex, &cancelDeadline) == ETIMEDOUT)
                break;
        }
        if (m_running) {
            pthread_mutex_unlock(&m_stateMutex);
            char message[kFormatTextSize];
            FormatText(message, "thread %s did not end after its cancellation", m_name);
            ReportError(kSource, 281, "Morvane::Thread::Terminate", LEVEL_WARNING, message);
            return false;
        }
    }
    const pthread_t handle = m_handle;
    m_handle = pthread_t();
    pthread_mutex_unlock(&m_stateMutex);
    if (handle != pthread_t())
        pthread_join(handle, nullptr);
    return true;
}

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
