#pragma once
// Wall-clock time or duration: seconds since 1 January 1970 and microseconds
// (0 to 999999 after every operation).
#include <cstdint>
#include <string>

namespace Morvane {

class TimeValue {
public:
    TimeValue() : m_seconds(0), m_microseconds(0) {}
    TimeValue(uint32_t seconds, int32_t microseconds) : m_seconds(seconds), m_microseconds(microseconds) {}
    // Negative counts give zero.
    explicit TimeValue(int64_t microseconds);

    static TimeValue Now();
    static TimeValue FromMilliseconds(uint32_t milliseconds);

    void SetToNow();
    uint32_t GetSeconds() const { return m_seconds; }
    int32_t GetMicroseconds() const { return m_microseconds; }
    void Set(uint32_t seconds, int32_t microseconds)
    {
        m_seconds = seconds;
        m_microseconds = microseconds;
    }
    int64_t ToMicroseconds() const { return int64_t(m_seconds) * 1000000 + m_microseconds; }

    // Results below zero become zero.
    TimeValue& operator+=(const TimeValue& other);
    TimeValue& operator-=(const TimeValue& other);
    TimeValue operator-(const TimeValue& other) const;

    bool operator==(const TimeValue& other) const = default;

    // Fields of the seconds in the local time zone.
    int GetSecond() const;
    int GetMinute() const;
    int GetHour() const;
    int GetDay() const;     // day of month
    int GetMonth() const;   // 1 to 12
    int GetYear() const;    // four digits

    // strftime of the local time into at most 511 characters. Returns 0, or 1
    // when the text comes out empty; a null format returns 0 and leaves out.
    int Format(const char* format, std::string& out) const;

private:
    uint32_t m_seconds;
    int32_t m_microseconds;
};

}  // namespace Morvane
