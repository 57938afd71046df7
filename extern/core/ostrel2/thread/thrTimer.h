#pragma once
// Interval timer over the high-resolution performance counter, counting whole
// units of a rate given at construction (1000: milliseconds).
#include <cstdint>

class thrTimer {
public:
    // Starts the timer.
    explicit thrTimer(uint32_t unitsPerSecond);

    void Start();
    void Stop();
    // Whole units from the start to now (running) or to the stop.
    uint32_t GetElapsed() const;

    int64_t GetStartCount() const { return m_start; }
    bool IsRunning() const { return m_running; }

private:
    uint64_t m_correction;
    int64_t m_start;
    int64_t m_stop;
    bool m_running;
    uint64_t m_divisor;
};

// The performance counter now, in seconds.
long double thrGetSeconds();
// The timer's start count, in seconds.
long double thrGetSeconds(const thrTimer& timer);
// The performance counter's frequency (read once per process).
uint64_t thrGetCounterFrequency();
