/*
 * Tests the two thread classes, Morvane::Thread and mvx::Thread, and the handle functions beside
 * them. The small thread bodies here each show one behaviour: waiting at a gate, throwing, polling
 * for a stop, blocking, or refusing cancellation. Tests steer them through gates and atomics, so
 * few results depend on timing, and the long time limits only keep a broken stop or wait from
 * going unnoticed. Every body class ends its thread in its own destructor, because the thread uses
 * members and a ThreadMain that are gone once the base destructor runs.
 */
#include "compat/win32/kernel.h"
#include "compat/win32/threadname.h"
#include "ostrel2/thread/thrThreading.h"
#include "ostrel2/thread/thrTimeValue.h"
#include "shared/mv/thread/mvxthread.h"
#include "shared/mv/thread/thread.h"
#include "shared/mv/thread/threadutil.h"
#include "shared/mv/util/errorreport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <future>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Morvane::TimeValue;

// Keeps its own strings, since the pointers passed to Handle need not stay valid after the call.
struct Report {
    std::string file;
    int line;
    std::string function;
    int level;
    std::string message;
};

// Records reports for as long as it is in scope. It answers ANSWER_CONTINUE so that a report at
// fatal level is noted and the test goes on.
class CapturingHandler : public Morvane::ErrorHandler {
public:
    CapturingHandler() { Morvane::AddErrorHandler(this); }
    ~CapturingHandler() override { Morvane::RemoveErrorHandler(this); }
    int Handle(const char* file, int line, const char* function, int level, const char* message) override
    {
        // Runs on the reporting thread and takes no lock of its own, so tests read the list after
        // Join or after the future has delivered its result.
        reports.push_back({file, line, function, level, message});
        return Morvane::ANSWER_CONTINUE;
    }
    std::vector<Report> reports;
};

// A body that waits for a gate, records what it sees and optionally throws.
template <typename Base>
class GatedThread : public Base {
public:
    explicit GatedThread(bool detached = false, const char* name = nullptr) : Base(detached, name)
    {
        // Manual reset, initially closed: once opened it stays open, so a restarted body passes
        // straight through.
        gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }
    ~GatedThread() override
    {
        // The gate is opened first because the body waits on it without a time limit. The handle
        // is closed last, when no body can still be waiting on it.
        Open();
        this->Terminate();   // before the members the body uses go away
        this->Join();
        CloseHandle(gate);
    }
    void Open() { SetEvent(gate); }

    std::atomic<int> runs{0};
    std::atomic<int> seenId{0};
    // A plain string written by the body, so it may be read only after the thread has been joined.
    std::string seenName;
    enum Throw { None, Standard, Other } toThrow = None;
    HANDLE gate;

protected:
    void ThreadMain() override
    {
        WaitForSingleObject(gate, INFINITE);
        seenName = Morvane::GetCurrentThreadName();
        seenId = int(GetCurrentThreadId());
        // Counted before the throw, so a body that ends with an exception still counts as one run.
        ++runs;
        if (toThrow == Standard)
            throw std::runtime_error("disk on fire");
        if (toThrow == Other)
            throw 42;
    }
};

using MvThread = GatedThread<Morvane::Thread>;
using MvxThread = GatedThread<mvx::Thread>;

// Waits for a body to have finished, without relying on timing.
template <typename T>
bool WaitStopped(T& thread)
{
    // Allows 10000 sleeps of at least 1 ms, some ten seconds, and returns false if the body is
    // still running then.
    for (int i = 0; i < 10000 && thread.IsRunning(); ++i)
        Sleep(1);
    return !thread.IsRunning();
}

class ThreadTest : public testing::Test {
protected:
    void SetUp() override { Morvane::EnableThreading(); }
    void TearDown() override { Morvane::DisableThreading(); }
};

TEST_F(ThreadTest, NamesAreCopiedCutAndDefaulted)
{
    // Longer than a name can be: 63 characters are kept, which with the terminating zero fill 64
    // bytes.
    const std::string hundred(100, 'n');
    struct {
        const char* given;
        std::string expected;
    } cases[] = {
        {nullptr, "thread"},
        {"MV:ClientNet", "MV:ClientNet"},
        {hundred.c_str(), std::string(63, 'n')},
    };
    for (const auto& c : cases) {
        // Held and deleted through the base class, which also covers destroying a thread that was
        // never started.
        Morvane::Thread* thread = new MvThread(false, c.given);
        EXPECT_EQ(thread->GetName(), c.expected);
        delete thread;
        mvx::Thread* other = new MvxThread(false, c.given);
        EXPECT_EQ(other->GetName(), c.expected);
        delete other;
    }
}

TEST_F(ThreadTest, StartNamesTheThreadAndReportsItsId)
{
    MvThread thread(false, "loader");
    EXPECT_FALSE(thread.HasStarted());
    EXPECT_EQ(thread.GetThreadId(), -1);
    // The first argument makes Start wait for the started signal. The closed gate then holds the
    // body, so the running state and the id can be checked without a race.
    ASSERT_TRUE(thread.Start(true, "MV:ClientNet"));
    EXPECT_TRUE(thread.HasStarted());
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_STREQ(thread.GetName(), "MV:ClientNet");
    const int id = thread.GetThreadId();   // set before the started signal
    EXPECT_GT(id, 0);
    EXPECT_FALSE(thread.Start(true, "other"));   // running: refused, nothing changes
    EXPECT_STREQ(thread.GetName(), "MV:ClientNet");
    thread.Open();
    EXPECT_TRUE(thread.Join());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(thread.GetThreadId(), -1);
    EXPECT_EQ(thread.seenId.load(), id);
    EXPECT_EQ(thread.seenName, "MV:ClientNet");
}

TEST_F(ThreadTest, JoinOfANeverStartedThreadIsTrue)
{
    MvThread thread;
    EXPECT_TRUE(thread.Join());
    MvxThread other;
    EXPECT_TRUE(other.Join());
}

// A thread whose body ended before Join is still joined, and restarting
// releases the previous thread: the thread-local destructor of the body has
// run by the time Join (or the next Start) returns.
std::atomic<int> g_tlsDestroyed{0};
struct TlsMarker {
    ~TlsMarker() { ++g_tlsDestroyed; }
};

class TlsThread : public Morvane::Thread {
public:
    // Joins here because ThreadMain belongs to this class and must not run while the object is
    // being taken apart.
    ~TlsThread() override { Join(); }

protected:
    void ThreadMain() override
    {
        // Constructed when the body gets here and destroyed when the system thread exits, which is
        // after ThreadMain has returned. The counter therefore tells a finished body from a
        // finished thread.
        thread_local TlsMarker marker;
        (void)&marker;
    }
};

TEST_F(ThreadTest, BodyEndedBeforeJoinIsStillJoined)
{
    g_tlsDestroyed = 0;
    TlsThread thread;
    for (int round = 1; round <= 20; ++round) {
        ASSERT_TRUE(thread.Start(false));
        ASSERT_TRUE(WaitStopped(thread));   // ended, not yet joined
        // Odd rounds skip Join and leave the ended thread to the next Start. In round 2 the count
        // must be 2: one thread released by Start, one by Join.
        if (round % 2 == 0) {
            EXPECT_TRUE(thread.Join());
            EXPECT_EQ(g_tlsDestroyed.load(), round);
        }
    }
    EXPECT_TRUE(thread.Join());
    EXPECT_EQ(g_tlsDestroyed.load(), 20);
}

TEST_F(ThreadTest, DetachedThreadCannotBeJoinedWhileRunning)
{
    MvThread thread(true, "detached");
    ASSERT_TRUE(thread.Start(true));
    EXPECT_TRUE(thread.IsRunning());
    // The gate is still closed, so the body is certainly running. The same call succeeds below
    // once the body has ended.
    EXPECT_FALSE(thread.Join());
    thread.Open();
    ASSERT_TRUE(WaitStopped(thread));
    EXPECT_TRUE(thread.Join());
    EXPECT_EQ(thread.runs.load(), 1);
    // The gate is still open from the first run, so the second body ends without another Open.
    ASSERT_TRUE(thread.Start(true));   // restartable
    ASSERT_TRUE(WaitStopped(thread));
    EXPECT_EQ(thread.runs.load(), 2);
}

TEST_F(ThreadTest, UnhandledExceptionsAreReportedAtFatal)
{
    struct {
        MvThread::Throw what;
        // Part of the expected report: the line in the thread source where each kind of exception
        // is reported. Moving that code means changing these numbers.
        int line;
        const char* message;
    } cases[] = {
        {MvThread::Standard, 92, "unhandled exception: disk on fire"},
        {MvThread::Other, 97, "unhandled exception: (unknown)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        CapturingHandler handler;
        MvThread thread;
        thread.toThrow = c.what;
        // With the gate open beforehand the body throws as soon as it starts. toThrow is a plain
        // field and must also be set before Start.
        thread.Open();
        ASSERT_TRUE(thread.Start(false));
        ASSERT_TRUE(WaitStopped(thread));
        EXPECT_TRUE(thread.Join());
        EXPECT_EQ(thread.GetThreadId(), -1);
        ASSERT_EQ(handler.reports.size(), 1u);
        const Report& r = handler.reports[0];
        EXPECT_EQ(r.level, 6);
        EXPECT_EQ(r.file, "src/shared/mv/thread/thread");
        EXPECT_EQ(r.line, c.line);
        EXPECT_EQ(r.function, "Morvane::Thread::ThreadRunner_::Run");
        EXPECT_EQ(r.message, c.message);
    }
}

// Throws the same two exceptions as the test above, but in mvx::Thread, where the run ends
// normally and the handler hears nothing.
TEST_F(ThreadTest, SecondNamespaceDropsExceptionsWithoutAReport)
{
    CapturingHandler handler;
    for (auto what : {MvxThread::Standard, MvxThread::Other}) {
        MvxThread thread;
        thread.toThrow = what;
        thread.Open();
        ASSERT_TRUE(thread.Start(true));
        ASSERT_TRUE(WaitStopped(thread));
        EXPECT_TRUE(thread.Join());
        EXPECT_EQ(thread.runs.load(), 1);
        EXPECT_EQ(thread.GetThreadId(), -1);
    }
    EXPECT_TRUE(handler.reports.empty());
}

// A body that loops until asked to stop.
template <typename Base>
class Looping : public Base {
public:
    ~Looping() override { this->Terminate(); }
    std::atomic<bool> sawStop{false};

protected:
    void ThreadMain() override
    {
        // Looks for the request about once a millisecond, so Terminate succeeds without having to
        // cancel the thread.
        while (!this->IsStopRequested())
            Sleep(1);
        sawStop = true;
    }
};

// A body that never looks at the stop request and blocks in a cancellation
// point; its scope objects still unwind.
// A slow unwind (unwindMs in a scope object) stands for a loaded machine.
template <typename Base>
class Stubborn : public Base {
public:
    ~Stubborn() override { this->Terminate(); }
    std::atomic<bool> unwound{false};
    unsigned unwindMs = 0;

protected:
    void ThreadMain() override
    {
        // The flag is set after the sleep, so it is true only when the unwinding got all the way
        // through. If Terminate returned before that, the test would find it still false.
        struct Guard {
            std::atomic<bool>* flag;
            unsigned ms;
            ~Guard()
            {
                usleep(ms * 1000);
                *flag = true;
            }
        } guard{&unwound, unwindMs};
        for (;;)
            pause();
    }
};

template <typename T>
class StopTest : public ThreadTest {};
using ThreadKinds = testing::Types<Morvane::Thread, mvx::Thread>;
// Runs each StopTest below once for either thread class.
TYPED_TEST_SUITE(StopTest, ThreadKinds);

TYPED_TEST(StopTest, TerminateAsksTheBodyToStop)
{
    Looping<TypeParam> thread;
    ASSERT_TRUE(thread.Start(true));
    EXPECT_TRUE(thread.Terminate());
    EXPECT_TRUE(thread.sawStop.load());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.Join());
    // A stop request does not outlive its run.
    thread.sawStop = false;
    // Start has to clear the request of the previous run; otherwise the new body would leave its
    // loop at once and IsRunning could be false.
    ASSERT_TRUE(thread.Start(true));
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_TRUE(thread.Terminate());
    EXPECT_TRUE(thread.sawStop.load());
}

TYPED_TEST(StopTest, BodyIgnoringTheRequestIsCancelledAndUnwinds)
{
    // An unwind longer than the stop time-out still counts as ended.
    for (unsigned unwindMs : {0u, 200u}) {
        SCOPED_TRACE(unwindMs);
        Stubborn<TypeParam> thread;
        thread.unwindMs = unwindMs;
        // Far shorter than the 200 ms unwind, so in that round the time-out passes while the scope
        // objects are still being destroyed. Terminate must wait for them and return true.
        thread.SetStopTimeout(20);
        ASSERT_TRUE(thread.Start(true));
        EXPECT_TRUE(thread.Terminate());
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_TRUE(thread.unwound.load());
        EXPECT_EQ(thread.GetThreadId(), -1);
    }
}

// A body with cancellation off: it ends only when released.
template <typename Base>
class Uncancellable : public Base {
public:
    // The release comes first because Terminate alone cannot end this body.
    ~Uncancellable() override
    {
        release = true;
        this->Terminate();
    }
    std::atomic<bool> release{false};

protected:
    void ThreadMain() override
    {
        int previous = 0;
        // With cancellation off a request stays pending, and usleep, normally a cancellation
        // point, does not act on it.
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
        while (!release)
            usleep(1000);
    }
};

TYPED_TEST(StopTest, BodyThatCannotBeCancelledIsReportedNotWaitedForWithoutEnd)
{
    CapturingHandler handler;
    Uncancellable<TypeParam> thread;
    thread.SetStopTimeout(20);
    ASSERT_TRUE(thread.Start(true));
    // Runs on another thread so that this one can limit the wait to ten seconds and then release
    // the body itself.
    auto terminated = std::async(std::launch::async, [&] { return thread.Terminate(); });
    const bool bounded = terminated.wait_for(10s) == std::future_status::ready;
    // Must be read before the release below, after which the body may end at any moment.
    const bool stillRunning = thread.IsRunning();
    thread.release = true; // lets an unbounded wait end, so the test itself never hangs
    EXPECT_TRUE(bounded);
    EXPECT_FALSE(terminated.get());
    EXPECT_TRUE(stillRunning);
    ASSERT_EQ(handler.reports.size(), 1u);
    EXPECT_EQ(handler.reports[0].level, Morvane::LEVEL_WARNING);
    EXPECT_NE(handler.reports[0].message.find("did not end after its cancellation"), std::string::npos);
    // After Terminate gave up the thread can still be joined, now that the body is free to end.
    EXPECT_TRUE(thread.Join());
    EXPECT_FALSE(thread.IsRunning());
}

TYPED_TEST(StopTest, DestructorStopsARunningThread)
{
    auto* thread = new Looping<TypeParam>();
    ASSERT_TRUE(thread->Start(true));
    std::atomic<bool>* flag = &thread->sawStop;
    (void)flag;
    // Deleting the running thread must stop it first. It happens on another thread so that the
    // test can put a limit on the wait.
    auto done = std::async(std::launch::async, [thread] { delete thread; });
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}

// Not a ThreadTest, since that fixture would switch threading on. The switch is turned off
// explicitly so that the order of the tests does not matter.
TEST(MvxThreadOff, RunsWithThreadingOff)
{
    Morvane::DisableThreading();
    MvxThread thread;
    thread.Open();
    ASSERT_TRUE(thread.Start(true));   // started signal raised without a condition
    EXPECT_TRUE(thread.HasStarted());
    ASSERT_TRUE(WaitStopped(thread));
    EXPECT_TRUE(thread.Join());
    EXPECT_EQ(thread.runs.load(), 1);
}

// Timed waits on a condition nobody signals: they must never end before
// the full relative time, including its sub-second part.
class RelativeWait : public testing::TestWithParam<TimeValue> {};

TEST_P(RelativeWait, NeverWakesEarly)
{
    const TimeValue wait = GetParam();
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    timespec before, after;
    pthread_mutex_lock(&mutex);
    // Read with the mutex already held, right before the wait, from a clock that is not moved by
    // changes to the wall time.
    clock_gettime(CLOCK_MONOTONIC, &before);
    bool signalled = true;
    // A spurious wake counts as signalled; only the timeout matters here.
    while (signalled)
        signalled = Morvane::Thread::WaitUntil(wait, &cond, &mutex);
    clock_gettime(CLOCK_MONOTONIC, &after);
    pthread_mutex_unlock(&mutex);
    // The nanosecond difference may be negative: from 1.9 s to 2.4 s it is 1000000 - 500000 =
    // 500000 microseconds. Each spurious wake starts the full wait again, which can only lengthen
    // the result.
    const int64_t elapsedUs =
        (int64_t(after.tv_sec) - before.tv_sec) * 1000000 + (after.tv_nsec - before.tv_nsec) / 1000;
    EXPECT_GE(elapsedUs, wait.ToMicroseconds());
}

// Whole seconds with no sub-second part, a sub-second part that overflows
// the nanoseconds of "now" when added, and a plain half second.
INSTANTIATE_TEST_SUITE_P(Deadlines, RelativeWait,
                         testing::Values(TimeValue(0, 500000), TimeValue(0, 999999), TimeValue(1, 0)),
                         [](const testing::TestParamInfo<TimeValue>& info) {
                             // Gives names such as 0s500000us. Test names must be unique and free
                             // of punctuation, so there is no decimal point.
                             return std::to_string(info.param.GetSeconds()) + "s" +
                                    std::to_string(info.param.GetMicroseconds()) + "us";
                         });

TEST(TimedWait, SignalledWaitReturnsTrue)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    bool flag = false;
    // The flag changes under the mutex, so the wake cannot be missed: either the waiter sees it
    // set and does not wait, or it is already waiting when the broadcast comes.
    std::thread signaller([&] {
        pthread_mutex_lock(&mutex);
        flag = true;
        pthread_cond_broadcast(&cond);
        pthread_mutex_unlock(&mutex);
    });
    pthread_mutex_lock(&mutex);
    // Starts true for the case where the signaller was first and the loop below never runs.
    bool signalled = true;
    while (!flag && signalled)
        signalled = mvx::Thread::WaitUntil(TimeValue(10, 0), &cond, &mutex);
    pthread_mutex_unlock(&mutex);
    signaller.join();
    EXPECT_TRUE(flag);
    EXPECT_TRUE(signalled);
}

TEST(TimedWait, AbsoluteWallClockDeadline)
{
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    TimeValue deadline = TimeValue::Now();
    // 150 ms from now. The deadline is a fixed point in time, so repeating the wait after a
    // spurious wake does not extend it.
    deadline += TimeValue(0, 150000);
    pthread_mutex_lock(&mutex);
    while (Morvane::Thread::WaitUntilAbsolute(deadline, &cond, &mutex)) {
    }
    pthread_mutex_unlock(&mutex);
    EXPECT_GE(TimeValue::Now().ToMicroseconds(), deadline.ToMicroseconds());

    // A deadline already past times out at once.
    pthread_mutex_lock(&mutex);
    EXPECT_FALSE(Morvane::Thread::WaitUntilAbsolute(TimeValue(1, 0), &cond, &mutex));
    pthread_mutex_unlock(&mutex);
}

// Counts through a pointer because the test passes the object on as a plain new and does not touch
// it again; the counter stays readable whatever becomes of the object.
class Recorder : public Morvane::Runnable {
public:
    explicit Recorder(std::atomic<int>* ran) : m_ran(ran) {}
    void Run() override { ++*m_ran; }

private:
    std::atomic<int>* m_ran;
};

TEST(ClientThreadFunctions, HandleRules)
{
    Morvane::ThreadHandle handle = Morvane::ThreadHandle();
    EXPECT_TRUE(Morvane::IsNullThread(handle));
    EXPECT_FALSE(Morvane::IsThreadAlive(handle));
    // Without a Runnable nothing is started, and the handle stays null, so the join fails too.
    EXPECT_FALSE(Morvane::StartThread(handle, nullptr));
    EXPECT_FALSE(Morvane::JoinThread(handle));
    std::atomic<int> ran{0};
    ASSERT_TRUE(Morvane::StartThread(handle, new Recorder(&ran)));
    // Run may well have returned by now. The thread still counts as alive until it is joined.
    EXPECT_TRUE(Morvane::IsThreadAlive(handle));
    EXPECT_TRUE(Morvane::JoinThread(handle));
    EXPECT_TRUE(Morvane::IsNullThread(handle));
    EXPECT_EQ(ran.load(), 1);
    static std::atomic<int> detachedRan{0};   // outlives the detached thread
    // The join above reset the handle to null, so it can be used for a new thread.
    ASSERT_TRUE(Morvane::StartThread(handle, new Recorder(&detachedRan)));
    EXPECT_TRUE(Morvane::DetachThread(handle));
    EXPECT_FALSE(Morvane::DetachThread(handle));
}

TEST(ClientThreadFunctions, PriorityIsClampedToThePolicy)
{
    int priority = -1;
    ASSERT_TRUE(Morvane::GetThreadPriority(priority));
    int policy;
    sched_param param;
    // The expected values come from the system, as the tests may be run under another scheduling
    // policy.
    pthread_getschedparam(pthread_self(), &policy, &param);
    EXPECT_EQ(priority, param.sched_priority);
    const struct {
        int wanted;
        int clamped;
    } cases[] = {
        {sched_get_priority_max(policy) + 1000, sched_get_priority_max(policy)},
        {sched_get_priority_min(policy) - 1000, sched_get_priority_min(policy)},
    };
    for (const auto& c : cases) {
        int value = c.wanted;
        // The argument is also an output: it holds the clamped priority afterwards, whether or not
        // the system accepted it. Success is demanded only for SCHED_OTHER, because real-time
        // priorities may need privileges.
        const bool applied = Morvane::SetThreadPriority(value);
        EXPECT_EQ(value, c.clamped);
        if (policy == SCHED_OTHER) {
            EXPECT_TRUE(applied);   // the only priority of the policy is 0
        }
    }
    // Puts back the starting priority, since the tests after this one run on the same thread.
    pthread_setschedparam(pthread_self(), policy, &param);
}

TEST(ClientThreadFunctions, NamesAndSwitchForwardToTheCore)
{
    // Done on a thread of its own so that the test runner keeps its name. The result is copied
    // into a string before that thread ends.
    const std::string name = std::async(std::launch::async, [] {
        Morvane::SetCurrentThreadName("MV:Main");
        return std::string(Morvane::GetCurrentThreadName());
    }).get();
    EXPECT_EQ(name, "MV:Main");
    Morvane::EnableThreading();
    EXPECT_TRUE(thrIsThreadingEnabled());
    Morvane::DisableThreading();
    EXPECT_FALSE(thrIsThreadingEnabled());
}

}  // namespace
