/*
 * Builds wall-clock stamps and durations and does arithmetic on them through a single 64-bit count
 * of microseconds. Sums and differences come back through FromCount, which clamps them at zero and
 * splits them into normal fields. The calendar getters and Format share LocalFields, which sees
 * the seconds alone and ignores the microseconds.
 */
#include "ostrel2/thread/thrTimeValue.h"

#include <ctime>

namespace Morvane {

namespace {

constexpr int64_t kMicrosPerSecond = 1000000;

TimeValue FromCount(int64_t microseconds)
{
    if (microseconds < 0)
        return TimeValue();
    // 2500000 becomes 2 seconds and 500000 microseconds.
    return TimeValue(uint32_t(microseconds / kMicrosPerSecond), int32_t(microseconds % kMicrosPerSecond));
}

tm LocalFields(uint32_t seconds)
{
    const time_t t = time_t(seconds);
    tm fields{};
    localtime_r(&t, &fields);
    return fields;
}

}  // namespace

TimeValue::TimeValue(int64_t microseconds) : TimeValue(FromCount(microseconds)) {}

TimeValue TimeValue::Now()
{
    TimeValue now;
    now.SetToNow();
    return now;
}

TimeValue TimeValue::FromMilliseconds(uint32_t milliseconds)
{
    // 1500 gives 1 second and 500000 microseconds; the remainder is at most 999, so the product
    // stays below a full second.
    return TimeValue(milliseconds / 1000, int32_t(milliseconds % 1000) * 1000);
}

void TimeValue::SetToNow()
{
    // One reading for both fields, so a stamp never jumps back at a second
    // boundary.
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    m_seconds = uint32_t(now.tv_sec);
    // Nanoseconds are cut, not rounded, which keeps the field at 999999 or less.
    m_microseconds = int32_t(now.tv_nsec / 1000);
}

TimeValue& TimeValue::operator+=(const TimeValue& other)
{
    return *this = FromCount(ToMicroseconds() + other.ToMicroseconds());
}

TimeValue& TimeValue::operator-=(const TimeValue& other)
{
    return *this = FromCount(ToMicroseconds() - other.ToMicroseconds());
}

TimeValue TimeValue::operator-(const TimeValue& other) const
{
    return FromCount(ToMicroseconds() - other.ToMicroseconds());
}

int TimeValue::GetSecond() const { return LocalFields(m_seconds).tm_sec; }
int TimeValue::GetMinute() const { return LocalFields(m_seconds).tm_min; }
int TimeValue::GetHour() const { return LocalFields(m_seconds).tm_hour; }
int TimeValue::GetDay() const { return LocalFields(m_seconds).tm_mday; }
// The tm fields count months from 0 and years from 1900.
int TimeValue::GetMonth() const { return LocalFields(m_seconds).tm_mon + 1; }
int TimeValue::GetYear() const { return LocalFields(m_seconds).tm_year + 1900; }

int TimeValue::Format(const char* format, std::string& out) const
{
    if (!format)
        return 0;
    const tm fields = LocalFields(m_seconds);
    char text[512];
    // strftime also returns 0 when the text does not fit, and the buffer is then undefined, so the
    // string is assigned by length.
    const size_t length = strftime(text, sizeof(text), format, &fields);
    out.assign(text, length);
    return length == 0 ? 1 : 0;
}

}  // namespace Morvane
