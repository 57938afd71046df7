/*
 * Checks an elapsed-time counter and a seconds-and-microseconds time value against the platform
 * clocks. Live readings are bracketed: one clock reading before the call and one after it bound
 * the accepted result, so the checks do not depend on how long the thread really slept. The
 * arithmetic tests use fixed tables instead. The calendar test runs in a fixture that sets the
 * process time zone to UTC and puts the old one back, because its expected fields hold only there.
 */
#include "compat/win32/kernel.h"
#include "ostrel2/thread/thrTimeValue.h"
#include "ostrel2/thread/thrTimer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using Morvane::TimeValue;

// The seconds are widened to 64 bits before the multiplication, which would overflow where time_t
// has 32 bits.
int64_t MonotonicNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

TEST(Timer, CountsWholeUnitsBetweenOuterReadings)
{
    // The timer's value must lie between what an outer clock measured just
    // inside and just outside its start and reading.
    for (uint32_t units : {1000u, 100u, 7u, 1000000u}) {
        SCOPED_TRACE(units);
        const int64_t outerStart = MonotonicNs();
        thrTimer timer(units);
        const int64_t innerStart = MonotonicNs();
        Sleep(25);
        const int64_t innerEnd = MonotonicNs();
        const uint32_t elapsed = timer.GetElapsed();
        const int64_t outerEnd = MonotonicNs();
        // Converts nanoseconds to whole units at the given rate per second: 25000000 ns at 100
        // units is 25000000 * 100 / 1000000000 = 2, the fraction being dropped.
        const auto whole = [&](int64_t ns) { return uint32_t(ns * int64_t(units) / 1000000000); };
        // The inner span lies within the timer's life, so it is the lower bound. The slack of one
        // unit is added to the elapsed side because subtracting it from an unsigned bound of 0, as
        // 7 units a second can give, would wrap.
        EXPECT_GE(elapsed + 1, whole(innerEnd - innerStart));
        EXPECT_LE(elapsed, whole(outerEnd - outerStart) + 1);   // the divisor rounds down
    }
}

TEST(Timer, StopFreezesAndStartRestarts)
{
    thrTimer timer(1000);
    EXPECT_TRUE(timer.IsRunning());
    Sleep(20);
    timer.Stop();
    EXPECT_FALSE(timer.IsRunning());
    const uint32_t stopped = timer.GetElapsed();
    EXPECT_GE(stopped, 20u);
    Sleep(15);
    // A timer still running would have gained about 15 units during the second sleep.
    EXPECT_EQ(timer.GetElapsed(), stopped);

    const int64_t before = MonotonicNs();
    timer.Start();
    const uint32_t restarted = timer.GetElapsed();
    const int64_t after = MonotonicNs();
    // Start must drop the earlier count of 20 or more. The bound is the whole milliseconds spent
    // between the two outer readings, normally far below 20, so a leftover count would exceed it.
    EXPECT_LE(restarted, uint32_t((after - before) / 1000000));
}

TEST(Timer, SecondsClockFollowsTheCounter)
{
    LARGE_INTEGER before, after;
    QueryPerformanceCounter(&before);
    const long double seconds = thrGetSeconds();
    QueryPerformanceCounter(&after);
    // The counter is taken as nanoseconds, hence the division by 1e9. The margin of one nanosecond
    // absorbs rounding in the long double arithmetic.
    EXPECT_GE(seconds, before.QuadPart / 1e9L - 1e-9L);
    EXPECT_LE(seconds, after.QuadPart / 1e9L + 1e-9L);

    thrTimer timer(1000);
    const long double start = thrGetSeconds(timer);
    // The comparison is exact, so the expected value is built from whole seconds plus the
    // remainder; one single division might round differently. A count of 2500000000 gives 2 + 0.5.
    EXPECT_EQ(start, (long double)(timer.GetStartCount() / 1000000000) +
                         (long double)(timer.GetStartCount() % 1000000000) / 1e9L);
    EXPECT_EQ(thrGetCounterFrequency(), 1000000000u);
}

TEST(TimeValue, ArithmeticNormalisesAndClampsAtZero)
{
    // Each row holds a, b, a + b and a - b. In the first, 900000 + 200000 microseconds carry into
    // 6 s and 100000. In the fourth, 10 s less one microsecond borrows to give 9 s and 999999. In
    // the second, 1 s - 2 s would be negative and clamps to zero.
    struct {
        TimeValue a, b;
        TimeValue sum, difference;
    } cases[] = {
        {{5, 900000}, {0, 200000}, {6, 100000}, {5, 700000}},
        {{1, 0}, {2, 0}, {3, 0}, {0, 0}},
        {{0, 999999}, {0, 1}, {1, 0}, {0, 999998}},
        {{10, 0}, {0, 1}, {10, 1}, {9, 999999}},
        {{0, 0}, {0, 0}, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.GetSeconds() << "." << c.a.GetMicroseconds() << " and "
                                        << c.b.GetSeconds() << "." << c.b.GetMicroseconds());
        TimeValue sum = c.a;
        sum += c.b;
        EXPECT_EQ(sum, c.sum);
        TimeValue difference = c.a;
        difference -= c.b;
        EXPECT_EQ(difference, c.difference);
        EXPECT_EQ(c.a - c.b, c.difference);
    }
}

TEST(TimeValue, Construction)
{
    EXPECT_EQ(TimeValue(), TimeValue(0, 0));
    EXPECT_EQ(TimeValue::FromMilliseconds(2500), TimeValue(2, 500000));
    EXPECT_EQ(TimeValue::FromMilliseconds(999), TimeValue(0, 999000));
    // The cast selects the constructor that takes a total in microseconds: 3000001 splits into 3 s
    // and 1, and a negative total becomes zero.
    EXPECT_EQ(TimeValue(int64_t(3000001)), TimeValue(3, 1));
    EXPECT_EQ(TimeValue(int64_t(-1)), TimeValue(0, 0));
    TimeValue v;
    v.Set(7, 8);
    EXPECT_EQ(v.GetSeconds(), 7u);
    EXPECT_EQ(v.GetMicroseconds(), 8);
}

TEST(TimeValue, SetToNowIsOneConsistentReading)
{
    // Bracketed by two readings of the same clock, never outside them (two
    // unreconciled readings could fall a second behind at a boundary).
    for (int i = 0; i < 2000; ++i) {
        timespec before, after;
        clock_gettime(CLOCK_REALTIME, &before);
        const TimeValue now = TimeValue::Now();
        clock_gettime(CLOCK_REALTIME, &after);
        // Both brackets are cut to whole microseconds, the resolution of TimeValue, so a reading
        // in the same microsecond as a bracket still passes the inclusive checks.
        const int64_t b = int64_t(before.tv_sec) * 1000000 + before.tv_nsec / 1000;
        const int64_t a = int64_t(after.tv_sec) * 1000000 + after.tv_nsec / 1000;
        ASSERT_GE(now.ToMicroseconds(), b);
        ASSERT_LE(now.ToMicroseconds(), a);
        ASSERT_LT(now.GetMicroseconds(), 1000000);
    }
}

class LocalTime : public testing::Test {
protected:
    void SetUp() override
    {
        // The old value is copied into a string before setenv, which may invalidate the pointer
        // from getenv. The flag keeps an unset variable apart from one set to an empty text, so
        // TearDown can restore either state.
        const char* tz = getenv("TZ");
        m_hadTz = tz != nullptr;
        if (tz)
            m_tz = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        if (m_hadTz)
            setenv("TZ", m_tz.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library must reread TZ after it is restored, or later tests would go on using UTC.
        tzset();
    }

private:
    bool m_hadTz = false;
    std::string m_tz;
};

TEST_F(LocalTime, FieldsAndFormat)
{
    const TimeValue stamp(1182952985u, 123456);   // 2007-06-27 14:03:05 UTC
    EXPECT_EQ(stamp.GetYear(), 2007);
    EXPECT_EQ(stamp.GetMonth(), 6);
    EXPECT_EQ(stamp.GetDay(), 27);
    EXPECT_EQ(stamp.GetHour(), 14);
    EXPECT_EQ(stamp.GetMinute(), 3);
    EXPECT_EQ(stamp.GetSecond(), 5);

    std::string out = "before";
    EXPECT_EQ(stamp.Format("%Y/%m/%d %H:%M:%S", out), 0);
    EXPECT_EQ(out, "2007/06/27 14:03:05");
    // An empty format counts as a failure, returning 1 and clearing the output, whereas a null
    // format below returns 0 and leaves the output as it was.
    EXPECT_EQ(stamp.Format("", out), 1);
    EXPECT_EQ(out, "");
    out = "kept";
    EXPECT_EQ(stamp.Format(nullptr, out), 0);
    EXPECT_EQ(out, "kept");
    // More than 511 characters does not fit: the text comes out empty.
    const std::string longFormat(600, 'x');
    EXPECT_EQ(stamp.Format(longFormat.c_str(), out), 1);
    // Exactly 511 characters still fit, so the limit counts the text without its terminator.
    const std::string fits(511, 'y');
    EXPECT_EQ(stamp.Format(fits.c_str(), out), 0);
    EXPECT_EQ(out, fits);
}

}  // namespace
