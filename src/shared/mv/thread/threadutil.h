#pragma once
// The client's thin functions over POSIX thread handles. The handle rules of
// the core forms hold (ostrel2/thread/thrThreadUtil.h): a successful join,
// detach or terminate clears the handle, and "alive" means the handle still
// stands for a thread of ours.
#include "ostrel2/thread/thrThreadUtil.h"

#include <pthread.h>
#include <time.h>

namespace Morvane {

// The core's thread body: the new thread deletes it after Run.
using Runnable = thrRunnable;

using ThreadHandle = pthread_t;

bool StartThread(ThreadHandle& handle, Runnable* runnable);
bool IsNullThread(const ThreadHandle& handle);
bool IsThreadAlive(const ThreadHandle& handle);
bool DetachThread(ThreadHandle& handle);
// Deferred cancellation and join: a last resort (see thrTerminateThread).
bool TerminateThread(ThreadHandle& handle);
bool JoinThread(ThreadHandle& handle);
[[noreturn]] void ExitThread();

// The calling thread's scheduling priority; false when it cannot be read.
bool GetThreadPriority(int& priority);
// Clamps into the range of the calling thread's policy, writes the clamped
// value back and applies it; true on success.
bool SetThreadPriority(int& priority);

void SetCurrentThreadName(const char* name);
const char* GetCurrentThreadName();

// The monotonic clock's time the given milliseconds from now, for the
// timed waits of condition variables on that clock.
timespec MonotonicDeadline(unsigned milliseconds);

void EnableThreading();
void DisableThreading();

}  // namespace Morvane
