/*
 * Exercises the locks of the thread library, from lazily created mutexes and conditions to the
 * wrappers around critical sections, kernel mutexes and events. The lazy objects depend on a
 * threading switch shared by the whole process, so the tests that touch it go through a fixture
 * that resets it on both sides. Where it matters who holds a lock, the attempt runs in a second
 * thread through std::async, because a recursive lock would simply let its owner in again.
 */
#include "compat/win32/kernel.h"
#include "ostrel2/thread/thrCriticalSection.h"
#include "ostrel2/thread/thrKernelObject.h"
#include "ostrel2/thread/thrMutex.h"
#include "ostrel2/thread/thrThreading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Each test starts with the switch in a known state and leaves it off.
class ThreadingSwitch : public testing::Test {
protected:
    void SetUp() override { thrDisableThreading(); }
    void TearDown() override { thrDisableThreading(); }
};

using ThreadingSwitchTest = ThreadingSwitch;

TEST_F(ThreadingSwitchTest, SetThreadingModes)
{
    // Each row gives the mode passed, the state of the switch before the call and the state
    // expected after it. Modes other than on and off change nothing: {3, true, true} starts on and
    // stays on, {-1, false, false} stays off.
    struct {
        int mode;
        bool before;
        bool after;
    } cases[] = {
        {thrThreadingOn, false, true}, {thrThreadingOn, true, true},   {thrThreadingOff, true, false},
        {thrThreadingOff, false, false}, {0, true, true},              {0, false, false},
        {3, true, true},                {-1, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        c.before ? thrEnableThreading() : thrDisableThreading();
        // The result is the new state, not the previous one: switching off from on must return
        // false.
        EXPECT_EQ(thrSetThreading(c.mode), c.after);
        EXPECT_EQ(thrIsThreadingEnabled(), c.after);
    }
}

using LazyMutexTest = ThreadingSwitch;

TEST_F(LazyMutexTest, NothingExistsWhileThreadingIsOff)
{
    thrMutex mutex;
    thrRecursiveMutex recursive;
    EXPECT_FALSE(mutex.LazyInit());
    mutex.Lock();   // does nothing
    mutex.Unlock();
    {
        thrMutexLock scope(mutex);
    }
    recursive.Lock();
    recursive.Unlock();
    EXPECT_FALSE(mutex.IsCreated());
    EXPECT_FALSE(recursive.IsCreated());

    // The mutex was constructed while the switch was off, so this shows that the switch is
    // consulted again at each lock and not fixed at construction.
    thrEnableThreading();
    mutex.Lock();   // created by its first lock
    EXPECT_TRUE(mutex.IsCreated());
    mutex.Unlock();
    mutex.Destroy();
    EXPECT_FALSE(mutex.IsCreated());
}

TEST_F(LazyMutexTest, TryLockTakesOnlyAFreeMutex)
{
    thrMutex mutex;
    // Zero means success, as with pthread_mutex_trylock, so a caller may go on to Unlock in either
    // state of the switch.
    EXPECT_EQ(mutex.TryLock(), 0);  // threading off: nothing to take, as with Lock
    EXPECT_FALSE(mutex.IsCreated());
    thrEnableThreading();
    mutex.Lock();
    // get() waits for the attempt to finish, so the main thread holds the mutex during all of it.
    EXPECT_NE(std::async(std::launch::async, [&] { return mutex.TryLock(); }).get(), 0);
    mutex.Unlock();
    EXPECT_EQ(std::async(std::launch::async, [&] {
                  const int taken = mutex.TryLock();
                  // The thread that took the mutex has to release it itself; otherwise Destroy
                  // below would meet a locked mutex.
                  if (taken == 0)
                      mutex.Unlock();
                  return taken;
              }).get(),
              0);
    mutex.Destroy();
}

TEST_F(LazyMutexTest, StaticModeDiffersBetweenPlainAndRecursive)
{
    // The same mode creates the plain mutex at once but leaves the recursive one to its first lock
    // after threading is switched on.
    thrMutex plain(thrMutexStatic);
    thrRecursiveMutex recursive(thrMutexStatic);
    EXPECT_TRUE(plain.IsCreated());   // locks even with threading off
    EXPECT_FALSE(recursive.IsCreated());
    plain.Lock();
    // Trying the raw handle bypasses the wrapper. The holder's own attempt fails too, which also
    // shows that the plain kind is not recursive.
    EXPECT_NE(pthread_mutex_trylock(plain.GetHandle()), 0);   // really held
    plain.Unlock();

    thrEnableThreading();
    thrMutex immediate(thrMutexCreateNow);
    EXPECT_TRUE(immediate.IsCreated());
    recursive.Lock();
    recursive.Lock();   // recursive type: no deadlock
    EXPECT_TRUE(recursive.IsCreated());
    recursive.Unlock();
    recursive.Unlock();
    // The try must come from another thread: the owner would succeed even if one of its two levels
    // were still held.
    auto other = std::async(std::launch::async, [&] {
        int rc = pthread_mutex_trylock(recursive.GetHandle());
        if (rc == 0)
            pthread_mutex_unlock(recursive.GetHandle());
        return rc;
    });
    EXPECT_EQ(other.get(), 0);   // fully released after two unlocks
    immediate.Destroy();
    recursive.Destroy();
}

TEST_F(LazyMutexTest, ThreadsRacingOnAFreshMutexShareOneMutex)
{
    thrEnableThreading();
    for (int round = 0; round < 20; ++round) {
        thrMutex mutex;
        // Construction with threading on creates at once; force the lazy path.
        mutex.Destroy();
        ASSERT_FALSE(mutex.IsCreated());
        // The threads spin on this flag so that their first locks fall close together. Without it
        // the first thread could create the mutex before the others had started.
        std::atomic<bool> go{false};
        // These counters are deliberately not atomic. The mutex alone protects them, and the joins
        // make them readable here afterwards.
        int inside = 0;
        int maxInside = 0;
        int total = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                while (!go.load()) {
                }
                for (int i = 0; i < 200; ++i) {
                    thrMutexLock lock(mutex);
                    // A lone holder raises inside from 0 to 1; a second one overlapping it would
                    // bring it to 2, and maxInside keeps that.
                    maxInside = std::max(maxInside, ++inside);
                    ++total;
                    --inside;
                }
            });
        }
        go = true;
        for (auto& t : threads)
            t.join();
        // Two creations would have given two mutexes and overlapping holders.
        EXPECT_EQ(maxInside, 1);
        // 4 threads times 200 rounds; increments lost to overlapping holders would leave less.
        EXPECT_EQ(total, 800);
        mutex.Destroy();
    }
}

TEST_F(LazyMutexTest, ConditionWaitsOnlyWhenItExists)
{
    thrCondition condition;
    thrMutex mutex;
    EXPECT_FALSE(condition.Create());
    // The mutex is not held here, which is acceptable only because a condition that was never
    // created does not wait.
    condition.Wait(mutex);   // threading off: returns at once
    condition.Broadcast();
    EXPECT_FALSE(condition.IsCreated());

    thrEnableThreading();
    EXPECT_TRUE(condition.Create());
    bool ready = false;
    std::thread signaller([&] {
        thrMutexLock lock(mutex);
        ready = true;
        condition.Broadcast();
    });
    {
        thrMutexLock lock(mutex);
        // The flag is tested under the mutex before waiting. If the signaller ran first, its
        // broadcast is already gone and a bare Wait would never return; the loop also absorbs
        // spurious wake-ups.
        while (!ready)
            condition.Wait(mutex);
    }
    signaller.join();
    EXPECT_TRUE(ready);
    condition.Destroy();
    mutex.Destroy();
}

TEST(PosixMutexInit, ByKind)
{
    pthread_mutex_t now;
    EXPECT_EQ(thrInitPosixMutex(&now, thrPosixMutexDefault), &now);
    EXPECT_EQ(pthread_mutex_trylock(&now), 0);
    pthread_mutex_unlock(&now);
    pthread_mutex_destroy(&now);

    pthread_mutex_t statically;
    thrInitPosixMutex(&statically, thrPosixMutexStatic);
    EXPECT_EQ(pthread_mutex_trylock(&statically), 0);
    pthread_mutex_unlock(&statically);

    pthread_mutex_t untouched;
    // A known pattern makes a write visible: an unknown kind such as 7 must leave the memory as it
    // was, sampled at its first and last byte.
    memset(&untouched, 0x5A, sizeof(untouched));
    thrInitPosixMutex(&untouched, 7);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&untouched);
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[sizeof(untouched) - 1], 0x5A);
}

TEST(CriticalSectionLock, SwitchedOffNeverEnters)
{
    thrCriticalSection off(false);
    thrCriticalSection on(true);
    EXPECT_FALSE(off.IsLocking());
    thrCriticalSectionLock holdOff(off);
    thrCriticalSectionLock holdOn(on);
    auto other = std::async(std::launch::async, [&] {
        thrCriticalSectionLock again(off);   // would block if the main thread held it
        return true;
    });
    ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(other.get());
    // The switched-on section is recursive for its owner.
    thrCriticalSectionLock nested(on);
}

TEST(KernelMutexWrapper, RecursiveScopeLocksAndNullPointer)
{
    thrKernelMutex mutex;
    ASSERT_NE(mutex.GetHandle(), nullptr);
    {
        thrKernelMutexLock outer(&mutex);
        thrKernelMutexLock inner(&mutex);
        // A timeout of 0 only polls, so a held mutex answers WAIT_TIMEOUT at once.
        auto other = std::async(std::launch::async, [&] { return WaitForSingleObject(mutex.GetHandle(), 0); });
        EXPECT_EQ(other.get(), WAIT_TIMEOUT);
    }
    auto other = std::async(std::launch::async, [&] {
        DWORD r = WaitForSingleObject(mutex.GetHandle(), 0);
        // A thread that ended while owning the mutex would leave it abandoned, so the helper gives
        // back what it took.
        ReleaseMutex(mutex.GetHandle());
        return r;
    });
    EXPECT_EQ(other.get(), WAIT_OBJECT_0);
    thrKernelMutexLock none(nullptr);   // does nothing
}

TEST(KernelEventWrapper, OperationsReturnZeroAndAct)
{
    thrKernelEvent automatic;   // automatic reset, not signalled
    EXPECT_FALSE(automatic.IsManualReset());
    EXPECT_EQ(WaitForSingleObject(automatic.GetHandle(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(automatic.Set(), 0);
    EXPECT_EQ(WaitForSingleObject(automatic.GetHandle(), 0), WAIT_OBJECT_0);
    // The successful wait before this one consumed the signal of the automatic event.
    EXPECT_EQ(WaitForSingleObject(automatic.GetHandle(), 0), WAIT_TIMEOUT);

    // Manual reset and signalled from the start: waits leave the signal standing, so both succeed
    // until Reset.
    thrKernelEvent manual(true, true, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual.GetHandle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual.GetHandle(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(manual.Reset(), 0);
    EXPECT_EQ(WaitForSingleObject(manual.GetHandle(), 0), WAIT_TIMEOUT);
    // With nobody waiting, a pulse releases no one and leaves the event unsignalled.
    EXPECT_EQ(manual.Pulse(), 0);
    EXPECT_EQ(WaitForSingleObject(manual.GetHandle(), 0), WAIT_TIMEOUT);
}

TEST(KernelEventWrapper, ClosedWithItsWrapper)
{
    HANDLE handle;
    {
        thrKernelEvent event;
        handle = event.GetHandle();
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
    }
    // Nothing opens another handle after the wrapper's scope, so the old value cannot have been
    // given out again.
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
}

}  // namespace
