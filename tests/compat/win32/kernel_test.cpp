/*
 * Checks a Win32-style kernel layer on a POSIX host: mutexes, events, waits, threads, critical
 * sections, the performance counter, priorities, affinity and thread names. Ownership belongs to a
 * thread, so what a lock refuses has to be observed from a second thread, through OnOtherThread,
 * std::async or CreateThread. Zero-timeout waits serve as probes of an object's state, but a
 * successful probe also takes a mutex or resets an automatic event, so the order of the probes
 * matters. Longer waits are bounded at 10 seconds where a result is expected from another thread.
 * The counter source and the process affinity mask are shared by the whole process, so the cases
 * that change them put them back.
 */
#include "compat/win32/kernel.h"
#include "compat/win32/clock.h"
#include "compat/win32/threadname.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include <cerrno>
#include <sys/resource.h>

namespace {

using namespace std::chrono_literals;

// Runs f on another thread and returns its result; the bound only keeps a
// broken implementation from hanging the run.
template <typename F>
auto OnOtherThread(F f)
{
    // The async policy is needed: a deferred call would run on the caller's thread inside get(),
    // where a recursive lock would let its owner in instead of refusing.
    auto future = std::async(std::launch::async, f);
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    return future.get();
}

int64_t MonotonicMs()
{
    // The counter ticks in nanoseconds, so dividing by 1000000 gives whole milliseconds, rounded
    // down.
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart / 1000000;
}

TEST(KernelMutex, RecursiveAndOwnedByTheAcquiringThread)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    ASSERT_NE(mutex, nullptr);
    // Two waits by one thread raise the hold count to 2, so the mutex is free only after two
    // releases. The probes from other threads below follow that count down.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);   // recursion

    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);
    // Only the owner may release.
    EXPECT_EQ(OnOtherThread([&] {
                  BOOL released = ReleaseMutex(mutex); // before the error code is read
                  return std::make_pair(released, GetLastError());
              }),
              std::make_pair(FALSE, DWORD(ERROR_NOT_OWNER)));

    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);   // still held once
    EXPECT_TRUE(ReleaseMutex(mutex));
    // With the count back at 0 nobody owns the mutex, and a further release fails with the same
    // error as a release by a stranger.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));

    // The probing thread gives the mutex back before it ends; a Win32 mutex whose owner has exited
    // counts as abandoned.
    EXPECT_EQ(OnOtherThread([&] {
                  DWORD r = WaitForSingleObject(mutex, 0);
                  ReleaseMutex(mutex);
                  return r;
              }),
              WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(mutex));
}

TEST(KernelMutex, InitialOwnerHoldsIt)
{
    // Creating with TRUE counts as one acquisition by the creating thread: one release frees the
    // mutex and a second is refused.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, nullptr);
    EXPECT_EQ(OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }), WAIT_TIMEOUT);
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    CloseHandle(mutex);
}

TEST(KernelMutex, ExcludesOtherThreads)
{
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    int counter = 0;   // deliberately plain: the mutex must protect it
    auto work = [&] {
        for (int i = 0; i < 5000; ++i) {
            // Taking the mutex twice puts the recursion count under contention: the first release
            // must not let another thread in.
            WaitForSingleObject(mutex, INFINITE);
            WaitForSingleObject(mutex, INFINITE);
            ++counter;
            ReleaseMutex(mutex);
            ReleaseMutex(mutex);
        }
    };
    // A wait for several objects takes the mutex on another path: both
    // paths must exclude each other.
    HANDLE open = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    // The event is manual-reset and stays signalled throughout, so the mutex alone decides when
    // this wait for both objects succeeds.
    auto workWithEvent = [&] {
        HANDLE both[] = {open, mutex};
        for (int i = 0; i < 5000; ++i) {
            EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, INFINITE), WAIT_OBJECT_0);
            ++counter;
            ReleaseMutex(mutex);
        }
    };
    std::thread a(work), b(work), c(workWithEvent), d(workWithEvent);
    a.join();
    b.join();
    c.join();
    d.join();
    // Four threads add 5000 each, giving 20000; an increment lost to two threads inside at once
    // would leave less.
    EXPECT_EQ(counter, 20000);
    CloseHandle(mutex);
    CloseHandle(open);
}

// One way to create an event, with the results of two zero-timeout waits made straight afterwards.
// The second wait tells the kinds apart: a manual event stays signalled, an automatic one was
// reset by the first.
struct EventCase {
    const char* name;
    BOOL manual;
    BOOL initial;
    DWORD firstWait;
    DWORD secondWait;
};

TEST(KernelEvent, ResetModesAndInitialState)
{
    const EventCase cases[] = {
        {"manual, signalled", TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {"auto, signalled", FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {"manual, not signalled", TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {"auto, not signalled", FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE event = CreateEventA(nullptr, c.manual, c.initial, nullptr);
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.firstWait);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.secondWait);
        // From here on the initial state no longer matters: the event is signalled whichever way
        // it was created, even if it was signalled already.
        EXPECT_TRUE(SetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        EXPECT_EQ(WaitForSingleObject(event, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_TRUE(SetEvent(event));
        // Resetting clears either kind without a waiter having to consume the signal.
        EXPECT_TRUE(ResetEvent(event));
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        EXPECT_TRUE(CloseHandle(event));
    }
}

TEST(KernelEvent, SetWakesABlockedWaiter)
{
    HANDLE ready = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    HANDLE go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    auto waiter = std::async(std::launch::async, [&] {
        SetEvent(ready);
        return WaitForSingleObject(go, INFINITE);
    });
    ASSERT_EQ(WaitForSingleObject(ready, 10000), WAIT_OBJECT_0);
    // The waiter announces itself just before it waits, so this signal may come first. An
    // automatic event holds its signal until a wait takes it, so the waiter gets through in either
    // order.
    SetEvent(go);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
    // The automatic event was consumed by its waiter.
    EXPECT_EQ(WaitForSingleObject(go, 0), WAIT_TIMEOUT);
    CloseHandle(ready);
    CloseHandle(go);
}

TEST(KernelEvent, PulseReleasesAWaiterAndLeavesTheEventReset)
{
    for (BOOL manual : {TRUE, FALSE}) {
        SCOPED_TRACE(manual ? "manual" : "auto");
        HANDLE event = CreateEventA(nullptr, manual, FALSE, nullptr);
        std::atomic<bool> done{false};
        std::thread waiter([&] {
            EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
            done = true;
        });
        // The waiter may not be waiting yet when a pulse comes: pulse until it
        // has been released.
        for (int i = 0; i < 10000 && !done; ++i) {
            // A pulse frees only threads already waiting and leaves no signal for later ones. With
            // a 1 ms sleep between tries, the loop allows at least 10 seconds for the waiter to be
            // caught.
            EXPECT_TRUE(PulseEvent(event));
            Sleep(1);
        }
        waiter.join();
        EXPECT_TRUE(done);
        // Even a manual event is unsignalled after a pulse, unlike after SetEvent.
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
        CloseHandle(event);
    }
}

TEST(KernelWait, TimeoutNeverReturnsEarly)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    for (DWORD timeout : {1u, 30u, 120u}) {
        const int64_t before = MonotonicMs();
        EXPECT_EQ(WaitForSingleObject(event, timeout), WAIT_TIMEOUT);
        // Rounding both readings down cannot hide a full wait: 5.9 ms reads as 5, and 30 ms later
        // 35.9 reads as 35, a difference of 30.
        EXPECT_GE(MonotonicMs() - before, int64_t(timeout));
    }
    // The same handle may appear twice because this waits for any object; a wait for all refuses
    // duplicates.
    HANDLE both[] = {event, event};
    const int64_t before = MonotonicMs();
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 40), WAIT_TIMEOUT);
    EXPECT_GE(MonotonicMs() - before, 40);
    CloseHandle(event);
}

TEST(KernelWait, AnyReturnsTheLowestSignalledIndex)
{
    HANDLE events[3];
    for (HANDLE& e : events)
        e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_TIMEOUT);
    SetEvent(events[2]);
    // The events are manual-reset, so this wait leaves events[2] signalled. The next one therefore
    // finds both 1 and 2 signalled and must answer 1.
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 2);
    SetEvent(events[1]);
    EXPECT_EQ(WaitForMultipleObjects(3, events, FALSE, 0), WAIT_OBJECT_0 + 1);
    for (HANDLE e : events)
        CloseHandle(e);
}

TEST(KernelWait, AnyWakesOnTheObjectSignalledLater)
{
    HANDLE events[2] = {CreateEventA(nullptr, FALSE, FALSE, nullptr), CreateEventA(nullptr, FALSE, FALSE, nullptr)};
    auto waiter = std::async(std::launch::async, [&] { return WaitForMultipleObjects(2, events, FALSE, INFINITE); });
    // It does not matter whether the waiter is blocked yet, since the automatic event keeps its
    // signal until the wait takes it.
    SetEvent(events[1]);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0 + 1);
    for (HANDLE e : events)
        CloseHandle(e);
}

TEST(KernelWait, AllTakesEveryObjectAtOnceOrNone)
{
    HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, nullptr);
    // The automatic event shows whether a failed wait took part of the set: had it been consumed,
    // it would read as unsignalled afterwards.
    HANDLE set[] = {event, mutex};

    // Held elsewhere, the mutex blocks the whole wait and the automatic event
    // stays signalled.
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // A separate thread has to hold the mutex, and release it too, because the main thread would
    // simply acquire it recursively.
    std::thread owner([&] {
        WaitForSingleObject(mutex, INFINITE);
        SetEvent(held);
        WaitForSingleObject(release, INFINITE);
        ReleaseMutex(mutex);
    });
    ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, set, TRUE, 10), WAIT_TIMEOUT);
    // This probe consumes the automatic event, so it is set again for the second half of the case.
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);   // untouched by the failed wait
    SetEvent(event);

    auto waiter = std::async(std::launch::async, [&] {
        DWORD r = WaitForMultipleObjects(2, set, TRUE, INFINITE);
        // The successful wait made this thread the owner, so the release has to happen here too.
        ReleaseMutex(mutex);
        return r;
    });
    // The event is signalled already, so the owner's release of the mutex is the last thing the
    // waiter needs.
    SetEvent(release);
    owner.join();
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);   // consumed with the mutex
    for (HANDLE h : {event, mutex, held, release})
        CloseHandle(h);
}

TEST(KernelWait, BadArgumentsFail)
{
    HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE closed = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    int notAnObject = 0;
    // One row below passes a count of MAXIMUM_WAIT_OBJECTS + 1 with this two-element array, so the
    // count has to be refused before the handles are read.
    HANDLE dup[] = {event, event};
    HANDLE withClosed[] = {event, closed};
    struct {
        const char* name;
        DWORD result;
        DWORD error;
    } cases[] = {
        {"null handle", WaitForSingleObject(nullptr, 0), ERROR_INVALID_HANDLE},
        {"closed handle", WaitForSingleObject(closed, 0), ERROR_INVALID_HANDLE},
        {"foreign pointer", WaitForSingleObject(&notAnObject, 0), ERROR_INVALID_HANDLE},
        {"closed in a set", WaitForMultipleObjects(2, withClosed, FALSE, 0), ERROR_INVALID_HANDLE},
        {"no objects", WaitForMultipleObjects(0, dup, FALSE, 0), ERROR_INVALID_PARAMETER},
        {"too many objects", WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, dup, FALSE, 0),
         ERROR_INVALID_PARAMETER},
    };
    // The calls have already run, in row order, while the table was being initialised; the loop
    // compares their stored results.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, WAIT_FAILED);
    }
    // The error code is per thread and reflects the last failure.
    SetLastError(0);
    // Equal handles are refused when waiting for all of them, although a wait for any accepts
    // them.
    EXPECT_EQ(WaitForMultipleObjects(2, dup, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseHandle(closed));
    EXPECT_FALSE(SetEvent(closed));
    // The handle is live but names an event, so the error is a bad handle rather than a missing
    // ownership.
    EXPECT_FALSE(ReleaseMutex(event));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // Waiting for any of two equal handles is allowed.
    EXPECT_EQ(WaitForMultipleObjects(2, dup, FALSE, 0), WAIT_OBJECT_0);
    CloseHandle(event);
}

TEST(KernelWait, CloseWhileAnotherThreadWaitsIsSafe)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE second = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE set[] = {event, second};
    HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto waiter = std::async(std::launch::async, [&] {
        SetEvent(started);
        return WaitForMultipleObjects(2, set, FALSE, INFINITE);
    });
    WaitForSingleObject(started, 10000);
    // Whether the wait has begun is not known here: closed before, the wait
    // fails cleanly; closed during it, the waiter keeps the object alive.
    CloseHandle(event);
    // Only the second event is ever signalled, so a wait that succeeds must report index 1; index
    // 0 would mean the closed event was taken for signalled.
    SetEvent(second);
    ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
    const DWORD result = waiter.get();
    EXPECT_TRUE(result == WAIT_OBJECT_0 + 1 || result == WAIT_FAILED) << result;
    CloseHandle(second);
    CloseHandle(started);
}

// Stores the id of the thread it runs on, so a value still at 0 shows that the thread has not run.
// The 42 becomes the exit code.
DWORD RecordingProc(LPVOID parameter)
{
    auto* seen = static_cast<std::atomic<DWORD>*>(parameter);
    seen->store(GetCurrentThreadId());
    return 42;
}

TEST(KernelThread, SuspendedThreadRunsOnlyAfterResume)
{
    std::atomic<DWORD> seen{0};
    DWORD id = 0;
    // A thread created suspended starts with a suspend count of 1 and already has its id, before
    // any of its code runs.
    HANDLE thread = CreateThread(nullptr, 0, RecordingProc, &seen, CREATE_SUSPENDED, &id);
    ASSERT_NE(thread, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_EQ(GetThreadId(thread), id);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);

    // Both calls return the count from before the change: suspending goes from 1 to 2 and returns
    // 1, resuming goes from 2 to 1 and returns 2. The thread is then still held, and only the
    // resume that takes the count from 1 to 0 starts it.
    EXPECT_EQ(SuspendThread(thread), 1u);   // counts up while not begun
    EXPECT_EQ(ResumeThread(thread), 2u);
    // The 20 ms give a thread started too early time to show itself, both by ending and by writing
    // to seen.
    EXPECT_EQ(WaitForSingleObject(thread, 20), WAIT_TIMEOUT);
    EXPECT_EQ(seen.load(), 0u);
    EXPECT_EQ(ResumeThread(thread), 1u);

    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(seen.load(), id);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // The count is already 0, so resuming changes nothing and returns 0.
    EXPECT_EQ(ResumeThread(thread), 0u);
    // A thread that has begun cannot be suspended here.
    EXPECT_EQ(SuspendThread(thread), DWORD(-1));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(CloseHandle(thread));
}

TEST(KernelThread, HandleClosedBeforeTheThreadEnds)
{
    // The gate keeps the thread from finishing until its handle has been closed, so the thread is
    // sure to outlive the handle.
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    struct Args {
        HANDLE gate, done;
    } args{gate, done};
    HANDLE thread = CreateThread(
        nullptr, 64 * 1024,
        [](LPVOID p) -> DWORD {
            auto* a = static_cast<Args*>(p);
            WaitForSingleObject(a->gate, INFINITE);
            // This is the last use of the arguments, which live on the test's stack; the test
            // waits for this event before it returns.
            SetEvent(a->done);
            return 0;
        },
        &args, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    SetEvent(gate);
    EXPECT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
    // A missing start routine is refused when the thread is created.
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    CloseHandle(gate);
    CloseHandle(done);
}

TEST(KernelThread, ThreadIdsAreStablePerThreadAndDistinct)
{
    const DWORD mine = GetCurrentThreadId();
    EXPECT_EQ(GetCurrentThreadId(), mine);
    // The calling thread is alive while the other one runs, so the system cannot have given both
    // the same id.
    EXPECT_NE(OnOtherThread([] { return GetCurrentThreadId(); }), mine);
    EXPECT_EQ(GetCurrentProcessId(), DWORD(getpid()));
}

TEST(CriticalSection, RecursiveForItsOwnerOnly)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    // The owner's try succeeds and adds a second level, so two leaves are needed before another
    // thread can enter.
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    EXPECT_FALSE(OnOtherThread([&] { return TryEnterCriticalSection(&section) != FALSE; }));
    LeaveCriticalSection(&section);
    EXPECT_FALSE(OnOtherThread([&] { return TryEnterCriticalSection(&section) != FALSE; }));
    LeaveCriticalSection(&section);
    EXPECT_TRUE(OnOtherThread([&] {
        // A successful try makes this short-lived thread the owner, so it has to leave before it
        // ends, or the section would be deleted while held.
        bool entered = TryEnterCriticalSection(&section) != FALSE;
        if (entered)
            LeaveCriticalSection(&section);
        return entered;
    }));
    DeleteCriticalSection(&section);
}

TEST(PerformanceCounter, NanosecondsOfTheMonotonicClock)
{
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1000000000LL);
    LARGE_INTEGER a, b;
    ASSERT_TRUE(QueryPerformanceCounter(&a));
    Sleep(15);
    ASSERT_TRUE(QueryPerformanceCounter(&b));
    // At 1000000000 ticks a second, 15 ms is 15000000 ticks.
    EXPECT_GE(b.QuadPart - a.QuadPart, 15 * 1000000LL);   // Sleep never ends early
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

TEST(PerformanceCounter, AReplacedSourceIsWhatTheCounterAnswers)
{
    struct Manual {
        // The user pointer leads straight to the value to report, so changing the variable moves
        // the clock with no further call.
        static uint64_t Read(void* user) { return *static_cast<uint64_t*>(user); }
    };
    uint64_t now = 5'000'000'123ull;
    const auto previous = mvcompat::SetCounterSource(&Manual::Read, &now);
    LARGE_INTEGER count;
    ASSERT_TRUE(QueryPerformanceCounter(&count));
    EXPECT_EQ(count.QuadPart, 5'000'000'123LL);
    // Adding 50000000 ticks moves the clock on by 50 ms, and the next query must show it, so the
    // source has to be read again rather than remembered.
    now += 50'000'000;
    ASSERT_TRUE(QueryPerformanceCounter(&count));
    EXPECT_EQ(count.QuadPart, 5'050'000'123LL);
    // Restoring returns the source being replaced, which confirms that the manual one was still
    // installed. It has to be done before the local variable behind the manual source goes away.
    EXPECT_EQ(mvcompat::SetCounterSource(previous, nullptr), &Manual::Read);
    // Back on the monotonic clock, which a manual value far from now is not.
    ASSERT_TRUE(QueryPerformanceCounter(&count));
    EXPECT_NE(count.QuadPart, 5'050'000'123LL);
}

// What a priority gave the thread: its nice value, and whether it could go
// one lower (it must not, for time-critical: that is the lowest allowed).
struct Obtained {
    BOOL set = FALSE;
    int priority = -1;
    // Linux nice values run from -20 to 19, so 99 marks a result that was never filled in and
    // fails the comparisons below.
    int nice = 99;
    bool lowerRefused = false;
};

// Must run on the very thread the handle refers to, because the nice value is read and probed for
// the calling thread whatever handle is passed.
Obtained ApplyOnThread(HANDLE thread, int priority)
{
    Obtained o;
    o.set = SetThreadPriority(thread, priority);
    o.priority = GetThreadPriority(thread);
    o.nice = mvcompat::CurrentThreadNice();
    errno = 0;
    // Tries one step lower to learn whether the limit was reached: at nice -10 it asks for -11,
    // and a failure means refused. At -20 there is no lower value to try.
    o.lowerRefused = o.nice == -20 || setpriority(PRIO_PROCESS, id_t(GetCurrentThreadId()), o.nice - 1) != 0;
    // If the probe succeeded, it changed the thread, so the value read earlier is put back.
    setpriority(PRIO_PROCESS, id_t(GetCurrentThreadId()), o.nice);
    return o;
}

TEST(ThreadPriority, NormalAndTimeCriticalMapOntoNiceValuesAndAnswerTrue)
{
    // getpriority can return -1 as a real nice value, so only errno, cleared beforehand, tells a
    // failure apart.
    errno = 0;
    const int normal = getpriority(PRIO_PROCESS, id_t(getpid()));
    ASSERT_EQ(errno, 0);
    // On a thread of CreateThread, through the pseudo-handle from inside.
    struct Args {
        int priority;
        Obtained obtained;
    };
    for (const int priority : {THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_NORMAL}) {
        SCOPED_TRACE(priority);
        Args args{priority, {}};
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto* a = static_cast<Args*>(p);
                a->obtained = ApplyOnThread(GetCurrentThread(), a->priority);
                return 0;
            },
            &args, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
        EXPECT_TRUE(args.obtained.set);
        EXPECT_EQ(args.obtained.priority, priority);
        // Asked again from outside after the thread has ended: the thread object still answers
        // with the priority it was given.
        EXPECT_EQ(GetThreadPriority(thread), priority);
        if (priority == THREAD_PRIORITY_NORMAL) {
            EXPECT_EQ(args.obtained.nice, normal);
        } else {
            // The value may equal the normal one, since a process without the privilege cannot
            // lower its nice value. The call still has to answer TRUE, and the refused probe shows
            // that the thread got as low as the system permits.
            EXPECT_LE(args.obtained.nice, normal);
            EXPECT_TRUE(args.obtained.lowerRefused) << "nice " << args.obtained.nice << " is not the lowest allowed";
        }
        CloseHandle(thread);
    }
    // A thread made elsewhere keeps its own priority through the pseudo-handle.
    const Obtained other = OnOtherThread([] { return ApplyOnThread(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL); });
    EXPECT_TRUE(other.set);
    EXPECT_EQ(other.priority, THREAD_PRIORITY_TIME_CRITICAL);
    // A fresh thread reports normal, so the time-critical setting made on the previous one did not
    // carry over.
    EXPECT_EQ(OnOtherThread([] { return GetThreadPriority(GetCurrentThread()); }), THREAD_PRIORITY_NORMAL);
}

TEST(ThreadPriority, InvalidPriorityOrHandleAnswersFalse)
{
    struct Row {
        int priority;
        bool validHandle;
        DWORD error;
    };
    const Row rows[] = {
        {7, true, ERROR_INVALID_PARAMETER},
        {-1, true, ERROR_INVALID_PARAMETER},
        {THREAD_PRIORITY_ERROR_RETURN, true, ERROR_INVALID_PARAMETER},
        {THREAD_PRIORITY_NORMAL, false, ERROR_INVALID_HANDLE},
        {THREAD_PRIORITY_TIME_CRITICAL, false, ERROR_INVALID_HANDLE},
    };
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);   // a live handle of another kind
    for (const Row& row : rows) {
        SCOPED_TRACE(row.priority);
        SetLastError(ERROR_SUCCESS);
        // Rows with an invalid handle use the event, which is open but not a thread. Their
        // priorities are valid, so only the handle can be at fault.
        EXPECT_FALSE(SetThreadPriority(row.validHandle ? GetCurrentThread() : event, row.priority));
        EXPECT_EQ(GetLastError(), row.error);
    }
    // The refused values must leave this thread's priority as it was.
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    EXPECT_EQ(GetThreadPriority(event), THREAD_PRIORITY_ERROR_RETURN);
    EXPECT_EQ(GetThreadPriority(nullptr), THREAD_PRIORITY_ERROR_RETURN);
    CloseHandle(event);
}

TEST(ProcessAffinity, ReadSetAndRestore)
{
    DWORD_PTR process = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
    ASSERT_NE(process, 0u);
    // The process may only be allowed on processors the system has, so its mask has no bit outside
    // the system mask.
    EXPECT_EQ(process & ~system, 0u);
    // Isolates the lowest set bit: for binary 1100 the complement plus one ends in 0100, and the
    // AND leaves 0100. The new mask is thus one processor the process may already use.
    const DWORD_PTR first = process & (~process + 1);

    std::thread other;   // a second thread must follow the process mask too
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> otherCpus{0};
    // The thread is started before the mask changes because a new Linux thread inherits its
    // creator's affinity; one started later would prove nothing. The event makes it read its own
    // mask only after the change.
    other = std::thread([&] {
        WaitForSingleObject(go, INFINITE);
        cpu_set_t set;
        sched_getaffinity(0, sizeof(set), &set);
        otherCpus = CPU_COUNT(&set);
    });
    ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), first));
    SetEvent(go);
    other.join();
    EXPECT_EQ(otherCpus.load(), 1);
    DWORD_PTR now = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &now, &system));
    EXPECT_EQ(now, first);
    // Later cases run in the same process and would otherwise stay confined to one processor.
    EXPECT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));

    // An empty mask would leave no processor to run on, so it is refused.
    EXPECT_FALSE(SetProcessAffinityMask(GetCurrentProcess(), 0));
    EXPECT_FALSE(GetProcessAffinityMask(nullptr, &now, &system));
    CloseHandle(go);
}

TEST(ThreadDebuggerName, KernelNameIsCutTo15BytesOnACharacterBoundary)
{
    struct {
        const char* given;
        const char* kept;
    } cases[] = {
        {"MV:Main", "MV:Main"},
        {"exactly15chars!", "exactly15chars!"},
        {"MV:ClientNet-and-more", "MV:ClientNet-an"},
        // "\xC3\xA9" is one character; it would straddle byte 15.
        {"abcdefghijklmn\xC3\xA9xyz", "abcdefghijklmn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // The name is set on a thread of its own, so the thread running the tests keeps its name.
        std::string got = OnOtherThread([&] {
            // Linux keeps thread names of up to 15 bytes plus the terminator, which exactly fills
            // this buffer. In the last row 14 letters come before a two-byte character, so cutting
            // at 15 would keep half of it; the whole character is dropped and 14 bytes remain.
            char buffer[16] = {};
            EXPECT_TRUE(SetCurrentThreadDebuggerName(c.given));
            EXPECT_TRUE(GetCurrentThreadDebuggerName(buffer, sizeof(buffer)));
            return std::string(buffer);
        });
        EXPECT_EQ(got, c.kept);
    }
    EXPECT_FALSE(SetCurrentThreadDebuggerName(nullptr));
    char small[8];
    // A buffer too small for a full 16-byte name is refused rather than filled with a shortened
    // one.
    EXPECT_FALSE(GetCurrentThreadDebuggerName(small, sizeof(small)));
}

}  // namespace
