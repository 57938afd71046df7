#include "shared/mv/thread/threadbase.h"

#include "compat/win32/kernel.h"
#include "ostrel2/thread/thrThreadName.h"
#include "shared/mv/thread/threadutil.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

#include <algorithm>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <new>
#include <sched.h>

namespace Morvane {

namespace {

const unsigned kCancelUnwindMs = 2000;

void CopyName(char* target, const char* name, size_t size)
{
    if (!name)
        name = "thread";
    const size_t length = strnlen(name, size - 1);
    memcpy(target, name, length);
    target[length] = '\0';
}

bool Passed(const timespec& deadline)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

}  // namespace

// ---------------------------------------------------------------- locks

void PosixThreadSync::Init()
{
    thrInitPosixMutex(&mutex, thrPosixMutexDefault);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond, &attr);
    pthread_condattr_destroy(&attr);
}

void PosixThreadSync::Destroy()
{
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
}

void PosixThreadSync::WaitUntil(const timespec& monotonicDeadline)
{
    pthread_cond_clockwait(&cond, &mutex, CLOCK_MONOTONIC, &monotonicDeadline);
}

void LazyThreadSync::Destroy()
{
    cond.Destroy();
    mutex.Destroy();
}

void LazyThreadSync::Wait()
{
    if (cond.Create() && mutex.IsCreated())
        cond.Wait(mutex);
    else
        sched_yield();   // threading off: no condition to wait on
}

void LazyThreadSync::WaitUntil(const timespec& monotonicDeadline)
{
    if (cond.Create() && mutex.IsCreated())
        pthread_cond_clockwait(cond.GetHandle(), mutex.GetHandle(), CLOCK_MONOTONIC, &monotonicDeadline);
    else
        Sleep(1);
}

// ---------------------------------------------------------------- what differs

void ReportingThreadTraits::Unhandled(const char* what)
{
    char message[kFormatTextSize];
    FormatText(message, "unhandled exception: %s", what ? what : "(unknown)");
    ReportErrorOrAbort(LEVEL_FATAL, "Morvane::Thread::ThreadRunner_::Run", message, "src/shared/mv/thread/thread",
                       what ? 92 : 97);
}

void ReportingThreadTraits::NotEnded(const char* name)
{
    char message[kFormatTextSize];
    FormatText(message, "thread %s did not end after its cancellation", name);
    ReportError("src/shared/mv/thread/thread", 281, "Morvane::Thread::Terminate", LEVEL_WARNING, message);
}

void QuietThreadTraits::NotEnded(const char* name)
{
    char message[kFormatTextSize];
    FormatText(message, "thread %s did not end after its cancellation", name);
    ReportError("src/shared/mv/thread/mvxthread", 232, "mvx::Thread::Terminate", LEVEL_WARNING, message);
}

// ---------------------------------------------------------------- the thread

template <class Traits>
class BasicThread<Traits>::Runner : public Runnable {
public:
    explicit Runner(BasicThread* thread) : m_thread(thread) {}
    void Run() override { m_thread->Run(); }

private:
    BasicThread* m_thread;
};

template <class Traits>
void BasicThread<Traits>::Run()
{
    // The last touch of the thread object, on every way out of the body.
    struct Finish {
        BasicThread* thread;
        ~Finish() { thread->FinishRun(); }
    } finish{this};

    m_state.Lock();
    m_threadId.store(int(GetCurrentThreadId()));
    // Start never stores the handle of a detached thread, so this step needs
    // no handle from the creator even while the state lock does not exist.
    if (m_detached)
        pthread_detach(pthread_self());
    m_state.Unlock();

    thrSetCurrentThreadName(m_name);

    m_startedSync.Lock();
    m_started.store(true, std::memory_order_release);
    m_startedSync.Broadcast();
    m_startedSync.Unlock();

    if (!m_catchExceptions) {
        ThreadMain();
        return;
    }
    try {
        ThreadMain();
    } catch (abi::__forced_unwind&) {
        throw;   // cancellation and pthread_exit must unwind on
    } catch (const std::exception& e) {
        Traits::Unhandled(e.what());
    } catch (...) {
        Traits::Unhandled(nullptr);
    }
}

template <class Traits>
BasicThread<Traits>::BasicThread(bool detached, const char* name)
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
    CopyName(m_name, name, kNameSize);
    m_state.Init();
    m_startedSync.Init();
}

template <class Traits>
BasicThread<Traits>::~BasicThread()
{
    if (IsRunning())
        Terminate();
    m_state.Lock();
    const pthread_t handle = m_handle;
    m_handle = pthread_t();
    m_state.Unlock();
    if (handle != pthread_t()) {
        if (pthread_equal(handle, pthread_self()))
            pthread_detach(handle);
        else
            pthread_join(handle, nullptr);
    }
    m_startedSync.Destroy();
    m_state.Destroy();
}

template <class Traits>
void BasicThread<Traits>::WaitUntilStarted()
{
    m_startedSync.Lock();
    while (!m_started.load(std::memory_order_acquire))
        m_startedSync.Wait();
    m_startedSync.Unlock();
}

template <class Traits>
bool BasicThread<Traits>::Start(bool waitUntilStarted, const char* name)
{
    m_state.Lock();
    if (m_running.load()) {
        m_state.Unlock();
        return false;
    }
    // The previous run has ended; release its thread before starting anew.
    const pthread_t previous = m_handle;
    m_handle = pthread_t();
    if (previous != pthread_t()) {
        m_state.Unlock();
        pthread_join(previous, nullptr);
        m_state.Lock();
    }
    if (name)
        CopyName(m_name, name, kNameSize);
    Runner* runner = new (std::nothrow) Runner(this);
    if (!runner) {
        m_state.Unlock();
        return false;
    }
    m_stopRequested.store(false, std::memory_order_release);
    // Running before the thread exists: with threading off its FinishRun
    // may come before this function goes on.
    m_running.store(true);
    pthread_t created;
    if (!StartThread(created, runner)) { // deletes the runner when it fails
        m_running.store(false);
        m_state.Unlock();
        return false;
    }
    if (!m_detached)
        m_handle = created;
    m_native = created;
    m_state.Unlock();
    if (waitUntilStarted)
        WaitUntilStarted();
    return true;
}

template <class Traits>
void BasicThread<Traits>::FinishRun()
{
    m_state.Lock();
    m_running.store(false);
    m_threadId.store(-1);
    m_state.Broadcast();
    m_state.Unlock();
}

template <class Traits>
bool BasicThread<Traits>::Join()
{
    m_state.Lock();
    const pthread_t handle = m_handle;
    const bool running = m_running.load();
    m_state.Unlock();
    if (handle == pthread_t())
        return !running;   // never started, joined already, or detached
    if (pthread_join(handle, nullptr) != 0)
        return false;
    m_state.Lock();
    if (pthread_equal(m_handle, handle))
        m_handle = pthread_t();
    m_state.Unlock();
    return true;
}

template <class Traits>
void BasicThread<Traits>::WaitForFinish(unsigned milliseconds)
{
    const timespec deadline = MonotonicDeadline(milliseconds);
    m_state.Lock();
    while (m_running.load()) {
        m_state.WaitUntil(deadline);
        if (Passed(deadline))
            break;
    }
    m_state.Unlock();
}

template <class Traits>
bool BasicThread<Traits>::Terminate()
{
    if (!m_running.load())
        return true;
    m_stopRequested.store(true, std::memory_order_release);
    if (pthread_equal(m_native, pthread_self()))
        return true;   // a body cannot wait for itself
    WaitForFinish(m_stopTimeoutMs);
    m_state.Lock();
    // The body ignored the request: cancel it at its next cancellation
    // point; it unwinds through its destructors and FinishRun. m_native
    // stays valid while the body has not finished; with threading off
    // FinishRun could pass between the test and the cancel, so the handle
    // is only cancelled when it can still be joined or runs on.
    if (m_running.load() && (m_handle != pthread_t() || m_state.Exists()))
        pthread_cancel(m_native);
    m_state.Unlock();
    // A body that reaches no cancellation point is reported, not waited for
    // without end (the destructor still waits: the body uses this object).
    // A cancelled body unwinds at its next cancellation point, which on a
    // loaded machine can take longer than a short stop time-out: it gets
    // at least kCancelUnwindMs before it counts as not ended.
    WaitForFinish(std::max(m_stopTimeoutMs, kCancelUnwindMs));
    if (m_running.load()) {
        Traits::NotEnded(m_name);
        return false;
    }
    m_state.Lock();
    const pthread_t handle = m_handle;
    m_handle = pthread_t();
    m_state.Unlock();
    if (handle != pthread_t())
        pthread_join(handle, nullptr);
    return true;
}

template class BasicThread<ReportingThreadTraits>;
template class BasicThread<QuietThreadTraits>;

}  // namespace Morvane
