/*
 * Measures intervals as differences of performance-counter readings, scaled to the requested unit
 * by a whole-number division and a correction for its remainder. The counter's frequency is cached
 * in an atomic that timers and conversions to seconds share. Start replaces the start count, so
 * intervals before a restart are not added up.
 */
#include "ostrel2/thread/thrTimer.h"

#include "compat/win32/kernel.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_frequency{0};

int64_t Now()
{
    LARGE_INTEGER count;
    QueryPerformanceCounter(&count);
    return count.QuadPart;
}

long double CountToSeconds(int64_t value)
{
    const uint64_t frequency = thrGetCounterFrequency();
    const uint64_t v = uint64_t(value);
    return static_cast<long double>(v / frequency) + static_cast<long double>(v % frequency) / frequency;
}

}  // namespace

uint64_t thrGetCounterFrequency()
{
    uint64_t frequency = g_frequency.load(std::memory_order_relaxed);
    // Threads that find 0 together each query and store the same value, so relaxed order is
    // enough. The fallback of 1 keeps later divisions away from zero.
    if (frequency == 0) {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        frequency = f.QuadPart > 0 ? uint64_t(f.QuadPart) : 1;
        g_frequency.store(frequency, std::memory_order_relaxed);
    }
    return frequency;
}

thrTimer::thrTimer(uint32_t unitsPerSecond)
    : m_correction(0), m_start(0), m_stop(0), m_running(false), m_divisor(0)
{
    const uint64_t frequency = thrGetCounterFrequency();
    // A rate of 0 or above the counter's own would leave no whole divisor.
    uint64_t units = unitsPerSecond == 0 ? 1 : unitsPerSecond;
    if (units > frequency)
        units = frequency;
    m_divisor = frequency / units;
    // At frequency 10000000 and 3000 units the divisor is 3333 and the correction 1000. After ten
    // seconds GetElapsed divides 100000000 by 3333 to get 30003, then subtracts 1000 * 30003 /
    // 10000000 = 3, which leaves 30000.
    m_correction = frequency - m_divisor * units;
    m_start = Now();
    m_running = true;
}

void thrTimer::Start()
{
    m_start = Now();
    m_running = true;
}

void thrTimer::Stop()
{
    m_stop = Now();
    m_running = false;
}

uint32_t thrTimer::GetElapsed() const
{
    const int64_t end = m_running ? Now() : m_stop;
    const uint64_t ticks = uint64_t(end - m_start) / m_divisor;
    // Removes the error of the whole-number divisor.
    return uint32_t(ticks - (m_correction * ticks) / thrGetCounterFrequency());
}

long double thrGetSeconds() { return CountToSeconds(Now()); }

long double thrGetSeconds(const thrTimer& timer) { return CountToSeconds(timer.GetStartCount()); }
