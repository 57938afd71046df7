#pragma once
// The millisecond clocks: GetTickCount and timeGetTime read one monotonic
// clock (milliseconds since boot), which the message queue's timers use too.
// Tests may replace its source, and the performance counter's beside it.
#include "compat/win32/wintypes.h"

using MMRESULT = UINT;
#define TIMERR_NOERROR 0u
#define TIMERR_NOCANDO 97u

// Wraps after 49.7 days, as on Windows.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
DWORD timeGetTime();
// The resolution request is recorded; the clock always has 1 ms resolution.
MMRESULT timeBeginPeriod(UINT period);
MMRESULT timeEndPeriod(UINT period);

namespace mvcompat {

// Milliseconds from a monotonic source.
using TickSource = uint64_t (*)(void* user);
// Replaces the source (null restores CLOCK_MONOTONIC); returns the previous.
TickSource SetTickSource(TickSource source, void* user);
uint64_t TickMilliseconds();

// Nanoseconds from a monotonic source: what QueryPerformanceCounter answers.
using CounterSource = uint64_t (*)(void* user);
// Replaces the source (null restores CLOCK_MONOTONIC); returns the previous.
CounterSource SetCounterSource(CounterSource source, void* user);
uint64_t CounterNanoseconds();
// The periods requested by timeBeginPeriod and not yet ended, innermost last.
int ActiveTimerPeriodCount();

}  // namespace mvcompat
