/*
 * Answers time from a replaceable source, or from CLOCK_MONOTONIC when none is set, and records
 * timer period requests. The millisecond calls share one source and the nanosecond counter has its
 * own, so replacing one leaves the other as it was. One mutex guards both sources and the period
 * list.
 */
#include "compat/win32/clock.h"

#include <atomic>
#include <mutex>
#include <time.h>
#include <vector>

namespace {

std::mutex g_lock;
mvcompat::TickSource g_source = nullptr;
void* g_sourceUser = nullptr;
mvcompat::CounterSource g_counter = nullptr;
void* g_counterUser = nullptr;
std::vector<UINT> g_periods;

uint64_t MonotonicNanoseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

uint64_t Monotonic() { return MonotonicNanoseconds() / 1000000u; }

}  // namespace

namespace mvcompat {

// Answers the function without its user pointer, so a caller that will put the old source back
// must keep that pointer itself.
TickSource SetTickSource(TickSource source, void* user)
{
    std::lock_guard<std::mutex> lock(g_lock);
    TickSource previous = g_source;
    g_source = source;
    g_sourceUser = user;
    return previous;
}

uint64_t TickMilliseconds()
{
    TickSource source;
    void* user;
    {
        // Function and user pointer are copied as a pair, then called outside the lock, so a
        // source may call back into these functions without deadlock.
        std::lock_guard<std::mutex> lock(g_lock);
        source = g_source;
        user = g_sourceUser;
    }
    return source ? source(user) : Monotonic();
}

CounterSource SetCounterSource(CounterSource source, void* user)
{
    std::lock_guard<std::mutex> lock(g_lock);
    CounterSource previous = g_counter;
    g_counter = source;
    g_counterUser = user;
    return previous;
}

uint64_t CounterNanoseconds()
{
    CounterSource source;
    void* user;
    {
        std::lock_guard<std::mutex> lock(g_lock);
        source = g_counter;
        user = g_counterUser;
    }
    return source ? source(user) : MonotonicNanoseconds();
}

int ActiveTimerPeriodCount()
{
    std::lock_guard<std::mutex> lock(g_lock);
    return static_cast<int>(g_periods.size());
}

}  // namespace mvcompat

DWORD GetTickCount()
{
    // The cast keeps the low 32 bits: 4294967301 ms answers 5.
    return static_cast<DWORD>(mvcompat::TickMilliseconds());
}

ULONGLONG GetTickCount64()
{
    return mvcompat::TickMilliseconds();
}

DWORD timeGetTime()
{
    return static_cast<DWORD>(mvcompat::TickMilliseconds());
}

MMRESULT timeBeginPeriod(UINT period)
{
    if (period == 0)
        return TIMERR_NOCANDO;
    std::lock_guard<std::mutex> lock(g_lock);
    g_periods.push_back(period);
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period)
{
    std::lock_guard<std::mutex> lock(g_lock);
    for (auto it = g_periods.rbegin(); it != g_periods.rend(); ++it) {
        if (*it == period) {
            // The base() of a reverse iterator lies one element past it, hence the step. Searching
            // from the back, ending 1 in {1, 5, 1} leaves {1, 5}.
            g_periods.erase(std::next(it).base());
            return TIMERR_NOERROR;
        }
    }
    return TIMERR_NOCANDO;
}
