/*
 * Exercises both ways of running a thread, the process helpers and the registry of thread names. A
 * thrThread subclass carries its own Run and is driven by Create and Resume, while the handle
 * functions take a heap-allocated runnable and see to its deletion. Kernel events hold threads at
 * a known point or tell the test that they got there, so most steps do not rely on timing. Shared
 * counters outlive the runnables, which lets the tests check how often each one ran and was
 * deleted.
 */
#include "compat/win32/kernel.h"
#include "compat/win32/threadname.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/thread/thrKernelObject.h"
#include "ostrel2/thread/thrThread.h"
#include "ostrel2/thread/thrThreadName.h"
#include "ostrel2/thread/thrThreadUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Report {
    std::string file;
    int line;
    int level;
    std::string message;
};

class CapturingHandler : public corErrorHandler {
public:
    int Handle(const char* file, int line, int level, const char*, const char* message) override
    {
        // A std::string must not be built from a null pointer, so missing texts are stored as
        // empty ones.
        reports.push_back({file ? file : "", line, level, message ? message : ""});
        return corAnswerContinue;
    }
    std::vector<Report> reports;
};

class CountingThread : public thrThread {
public:
    explicit CountingThread(HANDLE gate = nullptr) : m_gate(gate) {}
    int Run() override
    {
        // With a gate the thread stays alive until the test signals the event; without one it runs
        // straight through.
        if (m_gate)
            WaitForSingleObject(m_gate, INFINITE);
        ranOn = GetCurrentThreadId();
        return 0;
    }
    // Zero stands for a body that has not run yet; afterwards it holds the id of the thread that
    // ran it.
    std::atomic<DWORD> ranOn{0};

private:
    HANDLE m_gate;
};

TEST(NativeThread, RunsAndEndsWithExitCodeOne)
{
    CountingThread thread;
    EXPECT_FALSE(thread.IsRunning());
    thread.Create(false);
    ASSERT_NE(thread.GetHandle(), nullptr);
    EXPECT_NE(thread.GetThreadId(), 0u);
    ASSERT_EQ(WaitForSingleObject(thread.GetHandle(), 10000), WAIT_OBJECT_0);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.ranOn.load(), thread.GetThreadId());
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread.GetHandle(), &code));
    // Run returned 0, so the exit code of the native thread is not taken from the result of Run.
    EXPECT_EQ(code, 1u);
}

TEST(NativeThread, SuspendedUntilResumedAndRunsAfterFiftyMilliseconds)
{
    CountingThread thread;
    LARGE_INTEGER before, after;
    thread.Create(true);
    // A thread created suspended already counts as running, although its body has not been
    // reached.
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_EQ(WaitForSingleObject(thread.GetHandle(), 20), WAIT_TIMEOUT);
    EXPECT_EQ(thread.ranOn.load(), 0u);
    // The first reading precedes Resume and the second follows the end of the thread, so the whole
    // delay lies between them. The counter is read as nanoseconds: 50 ms are 50,000,000 ticks.
    QueryPerformanceCounter(&before);
    thread.Resume();
    ASSERT_EQ(WaitForSingleObject(thread.GetHandle(), 10000), WAIT_OBJECT_0);
    QueryPerformanceCounter(&after);
    EXPECT_NE(thread.ranOn.load(), 0u);
    EXPECT_GE(after.QuadPart - before.QuadPart, 50 * 1000000LL);   // the entry's sleep
}

TEST(NativeThread, ResumeCreatesWhenThereIsNoThread)
{
    CountingThread thread;
    thread.Resume();
    ASSERT_NE(thread.GetHandle(), nullptr);
    EXPECT_EQ(WaitForSingleObject(thread.GetHandle(), 10000), WAIT_OBJECT_0);
}

TEST(NativeThread, SecondCreateReportsAndCreatesNothing)
{
    CapturingHandler handler;
    handler.Install();
    // The closed gate keeps the first thread running, so the second Create certainly meets a live
    // one.
    thrKernelEvent gate(true, false, nullptr);
    CountingThread thread(gate.GetHandle());
    thread.Create(false);
    const HANDLE first = thread.GetHandle();
    const uint32_t firstId = thread.GetThreadId();
    thread.Create(false);
    handler.Uninstall();
    // An unchanged handle and id show that the refused call did not replace the first thread.
    EXPECT_EQ(thread.GetHandle(), first);
    EXPECT_EQ(thread.GetThreadId(), firstId);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].file, "thread/thrThread");
    EXPECT_EQ(handler.reports[0].line, 60);
    EXPECT_EQ(handler.reports[0].level, int(corLevelError));
    EXPECT_EQ(handler.reports[0].message, "Thread already created!");
    gate.Set();
    // The body uses members of the thread object and the gate's handle, so it has to finish before
    // both go out of scope.
    EXPECT_EQ(WaitForSingleObject(thread.GetHandle(), 10000), WAIT_OBJECT_0);
}

class FlagRunnable : public thrRunnable {
public:
    FlagRunnable(std::atomic<int>* ran, std::atomic<int>* deleted, HANDLE gate = nullptr)
        : m_ran(ran), m_deleted(deleted), m_gate(gate)
    {
    }
    // The counts live outside the object because the test reads them after the runnable has been
    // deleted.
    ~FlagRunnable() override { ++*m_deleted; }
    void Run() override
    {
        if (m_gate)
            WaitForSingleObject(m_gate, INFINITE);
        ++*m_ran;
    }

private:
    std::atomic<int>* m_ran;
    std::atomic<int>* m_deleted;
    HANDLE m_gate;
};

TEST(ThreadHandle, StartJoinAndNullRules)
{
    // Value initialisation gives the null handle. Each operation has to refuse it, and a start
    // without a runnable fails as well.
    thrThreadHandle handle = thrThreadHandle();
    EXPECT_TRUE(thrIsNullThread(handle));
    EXPECT_FALSE(thrIsThreadAlive(handle));
    EXPECT_FALSE(thrJoinThread(handle));
    EXPECT_FALSE(thrDetachThread(handle));
    EXPECT_FALSE(thrTerminateThread(handle));
    EXPECT_FALSE(thrStartThread(handle, nullptr));

    std::atomic<int> ran{0}, deleted{0};
    // The runnable now belongs to the started thread; the test must neither delete it nor touch it
    // again.
    ASSERT_TRUE(thrStartThread(handle, new FlagRunnable(&ran, &deleted)));
    EXPECT_TRUE(thrIsThreadAlive(handle));
    EXPECT_TRUE(thrJoinThread(handle));
    EXPECT_TRUE(thrIsNullThread(handle));   // released: never passed on again
    EXPECT_EQ(ran.load(), 1);
    // Deletion comes before the join returns, so no further waiting is needed to read the count.
    EXPECT_EQ(deleted.load(), 1);
    EXPECT_FALSE(thrJoinThread(handle));
}

TEST(ThreadHandle, DetachReleasesTheHandle)
{
    thrKernelEvent done(true, false, nullptr);
    struct Signal : thrRunnable {
        HANDLE event;
        void Run() override { SetEvent(event); }
    };
    auto* runnable = new Signal();
    runnable->event = done.GetHandle();
    thrThreadHandle handle;
    ASSERT_TRUE(thrStartThread(handle, runnable));
    EXPECT_TRUE(thrDetachThread(handle));
    EXPECT_TRUE(thrIsNullThread(handle));
    // A detached thread can no longer be joined, so the event is the only sign that it ran.
    // Waiting also keeps the event open until the thread has signalled it.
    EXPECT_EQ(WaitForSingleObject(done.GetHandle(), 10000), WAIT_OBJECT_0);
}

TEST(ThreadHandle, TerminateCancelsABlockedThreadAndDeletesItsRunnable)
{
    // The body waits in a cancellation point that never returns by itself.
    struct Blocked : thrRunnable {
        std::atomic<int>* deleted;
        HANDLE started;
        ~Blocked() override { ++*deleted; }
        void Run() override
        {
            // Signalled from inside the body, so the cancellation meets a thread that is already
            // running and not one still starting up.
            SetEvent(started);
            // pause returns after a signal handler has run; the loop makes sure that only
            // cancellation ends the body.
            for (;;)
                pause();
        }
    };
    std::atomic<int> deleted{0};
    thrKernelEvent started(true, false, nullptr);
    auto* runnable = new Blocked();
    runnable->deleted = &deleted;
    runnable->started = started.GetHandle();
    thrThreadHandle handle;
    ASSERT_TRUE(thrStartThread(handle, runnable));
    ASSERT_EQ(WaitForSingleObject(started.GetHandle(), 10000), WAIT_OBJECT_0);
    auto terminated = std::async(std::launch::async, [&] { return thrTerminateThread(handle); });
    ASSERT_EQ(terminated.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(terminated.get());
    EXPECT_TRUE(thrIsNullThread(handle));
    EXPECT_EQ(deleted.load(), 1);   // unwound, not killed
}

TEST(ThreadHandle, TerminateOfAThreadWithCancellationOffIsBoundedAndReported)
{
    struct Uncancellable : thrRunnable {
        std::atomic<bool>* release;
        std::atomic<int>* deleted;
        HANDLE started;
        ~Uncancellable() override { ++*deleted; }
        void Run() override
        {
            int previous = 0;
            // With cancellation disabled the request merely stays pending, so this thread ends
            // only once release is set.
            pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
            SetEvent(started);
            while (!*release)
                usleep(1000);
        }
    };
    std::atomic<bool> release{false};
    std::atomic<int> deleted{0};
    thrKernelEvent started(true, false, nullptr);
    auto* runnable = new Uncancellable();
    runnable->release = &release;
    runnable->deleted = &deleted;
    runnable->started = started.GetHandle();
    thrThreadHandle handle;
    ASSERT_TRUE(thrStartThread(handle, runnable));
    ASSERT_EQ(WaitForSingleObject(started.GetHandle(), 10000), WAIT_OBJECT_0);
    CapturingHandler handler;
    handler.Install();
    // The second argument is the limit in milliseconds, and the expected warning repeats it. The
    // call runs on a helper thread so that the test can set release even if the limit is not kept.
    auto terminated = std::async(std::launch::async, [&] { return thrTerminateThread(handle, 50); });
    const bool bounded = terminated.wait_for(10s) == std::future_status::ready;
    release = true; // lets an unbounded wait end, so the test itself never hangs
    EXPECT_TRUE(bounded);
    EXPECT_FALSE(terminated.get());
    // The handle is given up even though the call failed, so the thread cannot be joined through
    // it later.
    EXPECT_TRUE(thrIsNullThread(handle));
    handler.Uninstall();
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].level, corLevelWarning);
    EXPECT_EQ(handler.reports[0].message, "Thread did not end within 50 ms of its cancellation");
    // Let go, the thread still ends by itself and deletes its runnable.
    for (int i = 0; i < 10000 && deleted.load() == 0; ++i)
        usleep(1000);
    // The thread works with locals of this test, so the loop above gives it at least 10,000 times
    // 1 ms to finish before they disappear.
    EXPECT_EQ(deleted.load(), 1);
}

TEST(ThreadNames, RegistryPerThread)
{
    // The registry keeps a name in full, but the kernel holds 15 characters and a terminator, so
    // "a name longer than fifteen" is cut to "a name longer t". A null kernel entry leaves that
    // comparison out.
    struct {
        const char* given;
        const char* stored;
        const char* kernel;
    } cases[] = {
        {"MV:Main", "MV:Main", "MV:Main"},
        {"MV:ClientNet", "MV:ClientNet", "MV:ClientNet"},
        {"a name longer than fifteen", "a name longer than fifteen", "a name longer t"},
        {"", "", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        // A new thread for each row starts without a name; a reused one would still carry the name
        // of the row before.
        auto result = std::async(std::launch::async, [&] {
            const std::string before = thrGetCurrentThreadName();
            thrSetCurrentThreadName(c.given);
            char kernel[16] = {};
            GetCurrentThreadDebuggerName(kernel, sizeof(kernel));
            return std::vector<std::string>{before, thrGetCurrentThreadName(), kernel};
        }).get();
        EXPECT_EQ(result[0], "*unknown*");
        // An empty name is stored as such and does not bring back "*unknown*".
        EXPECT_EQ(result[1], c.stored);
        if (c.kernel) {
            EXPECT_EQ(result[2], c.kernel);
        }
    }
}

TEST(ThreadNames, RenamingReplacesAndTextsAreInterned)
{
    auto names = std::async(std::launch::async, [] {
        thrSetCurrentThreadName("first");
        thrSetCurrentThreadName("second");
        const char* a = thrGetCurrentThreadName();
        thrSetCurrentThreadName("SECOND");   // the table keeps the first spelling
        const char* b = thrGetCurrentThreadName();
        // The raw pointers are handed out on purpose: comparing copies could not show that both
        // calls gave the same text.
        return std::make_pair(a, b);
    }).get();
    EXPECT_STREQ(names.first, "second");
    EXPECT_EQ(names.first, names.second);   // the same interned text, valid after the thread
}

TEST(ThreadNames, AnEndedThreadLeavesNoEntry)
{
    // Threads of earlier tests may still end or name themselves meanwhile:
    // the bound is far below the 64 entries kept threads would leave.
    const size_t before = thrCountThreadNames();
    for (int i = 0; i < 64; ++i) {
        std::thread worker([] { thrSetCurrentThreadName("short-lived"); });
        worker.join();
    }
    // Starting from 3 entries, for example, the count must stay below 19, whereas 64 kept entries
    // would make it 67.
    EXPECT_LT(thrCountThreadNames(), before + 16);
}

TEST(ProcessFunctions, SleepTimeAndAffinity)
{
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    thrSleep(12);
    QueryPerformanceCounter(&after);
    EXPECT_GE(after.QuadPart - before.QuadPart, 12 * 1000000LL);

    // The clock is read on both sides of thrTime, so the check also holds when a new second begins
    // in between.
    const int64_t low = int64_t(time(nullptr));
    const int64_t now = thrTime();
    EXPECT_GE(now, low);
    EXPECT_LE(now, int64_t(time(nullptr)));

    DWORD_PTR mask = 0, system = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mask, &system));
    // The call returns the mask that was in force before it narrowed it.
    EXPECT_EQ(thrLimitProcessAffinity(), uint64_t(mask));
    DWORD_PTR limited = 0;
    ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &limited, &system));
    // This keeps the lowest set bit: for a mask of binary 1100, ~mask + 1 ends in 0100 and the
    // result is 0100, the first processor allowed.
    EXPECT_EQ(limited, mask & (~mask + 1));
    // Affinity belongs to the whole process, so without restoring it later tests would share one
    // processor.
    EXPECT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), mask));
}

}  // namespace
