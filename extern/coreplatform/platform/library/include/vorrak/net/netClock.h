#pragma once
// The clock of the platform connections and sessions: a monotonic
// microsecond count that tests may replace to drive time-outs.
#include <cstdint>

using netClockSource = uint64_t (*)(void* user);

// Replaces the source (null restores the monotonic clock); returns the previous.
netClockSource netSetClockSource(netClockSource source, void* user);
uint64_t netNowMicroseconds();
double netNowSeconds();

// Whole units (unitsPerSecond: 100 hundredths, 1000 milliseconds) since Start;
// started at construction.
class netTimer {
public:
    explicit netTimer(uint32_t unitsPerSecond) : m_units(unitsPerSecond) { Start(); }
    void Start() { m_start = netNowMicroseconds(); }
    uint32_t GetElapsed() const { return uint32_t((netNowMicroseconds() - m_start) * m_units / 1000000u); }

private:
    uint64_t m_units;
    uint64_t m_start = 0;
};
