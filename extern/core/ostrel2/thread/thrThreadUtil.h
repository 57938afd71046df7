#pragma once
// Thin functions over POSIX thread handles, and small process functions.
//
// A handle is kept while its thread can still be joined: a successful join,
// detach or terminate clears it. "Alive" therefore means that the handle
// still stands for a thread of ours (running, or ended and not yet joined);
// the handle of a released thread is never passed to the thread library.
#include <cstdint>
#include <pthread.h>

// A thread body handed to thrStartThread; the new thread deletes it after Run.
class thrRunnable {
public:
    virtual ~thrRunnable() = default;
    virtual void Run() = 0;
};

using thrThreadHandle = pthread_t;

// False for a null runnable. Clears the handle, creates a thread with default
// attributes that runs the runnable and then deletes it; deletes it at once
// when creation fails.
bool thrStartThread(thrThreadHandle& handle, thrRunnable* runnable);
bool thrIsNullThread(const thrThreadHandle& handle);
bool thrIsThreadAlive(const thrThreadHandle& handle);
// Detaches a live thread; true on success (the handle is cleared).
bool thrDetachThread(thrThreadHandle& handle);
// There is no safe forced termination of a POSIX thread: this asks for
// deferred cancellation (the thread unwinds from its next cancellation point,
// running its destructors) and joins it. A last resort; prefer a stop flag.
// A thread that has not ended within waitMs (it reaches no cancellation
// point, or has cancellation off) is reported, detached and left running:
// false, the handle cleared.
constexpr unsigned thrCancelWaitMs = 2000;
bool thrTerminateThread(thrThreadHandle& handle, unsigned waitMs = thrCancelWaitMs);
// Waits for a live thread to end; true when the wait succeeded (the handle is
// cleared).
bool thrJoinThread(thrThreadHandle& handle);
[[noreturn]] void thrExitThread();

void thrSleep(uint32_t milliseconds);
// Seconds since 1970.
int64_t thrTime();
// Restricts the process to its first processor; returns the previous mask, or
// 0 when reading or setting the mask fails.
uint64_t thrLimitProcessAffinity();
