/*
 * Covers the platform helpers for environment variables, the host name, wide-character formatting
 * and sleeping. The cases dwell on the edges: refused names, text longer than the buffer, null
 * arguments, and times below one millisecond.
 */
#include "shared/mv/util/platform.h"

#include "ostrel2/thread/thrTimeValue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cwchar>
#include <string>

TEST(PlatformHelpers, Environment)
{
    const std::string name = "MV_PLATFORM_TEST_VARIABLE";
    Morvane::UnsetEnv(name);
    EXPECT_EQ(Morvane::GetEnv(name), "");
    EXPECT_EQ(Morvane::SetEnv(name, "some value=1"), 0);
    EXPECT_EQ(Morvane::GetEnv(name), "some value=1");
    // Reading through the C library shows that SetEnv changes the real process environment.
    EXPECT_STREQ(std::getenv(name.c_str()), "some value=1");
    EXPECT_EQ(Morvane::SetEnv(name, "second"), 0);
    EXPECT_EQ(Morvane::GetEnv(name), "second");

    Morvane::UnsetEnv(name);
    EXPECT_EQ(std::getenv(name.c_str()), nullptr);
    EXPECT_EQ(Morvane::GetEnv(name), "");

    // An empty name, or one containing the equals sign that separates name from value, is refused
    // with -1.
    EXPECT_EQ(Morvane::SetEnv("", "x"), -1);
    EXPECT_EQ(Morvane::SetEnv("A=B", "x"), -1);
}

TEST(PlatformHelpers, HostNameIsNeverEmpty)
{
    const std::string host = Morvane::GetHostName();
    EXPECT_FALSE(host.empty());
}

TEST(PlatformHelpers, FormatTextWIsBoundedAndTerminated)
{
    static wchar_t buffer[Morvane::kFormatTextWSize];
    EXPECT_EQ(Morvane::FormatTextW(buffer, L"%d-%ls", 42, L"x"), buffer);
    EXPECT_STREQ(buffer, L"42-x");

    // Longer than the buffer: cut, and the last character is the terminator.
    std::wstring longText(5000, L'w');
    Morvane::FormatTextW(buffer, L"%ls", longText.c_str());
    EXPECT_EQ(buffer[Morvane::kFormatTextWSize - 1], L'\0');
    EXPECT_LT(std::wcslen(buffer), std::size_t(Morvane::kFormatTextWSize));

    // Without a format the buffer stays as it is.
    std::wcscpy(buffer, L"kept");
    Morvane::FormatTextW(buffer, nullptr);
    EXPECT_STREQ(buffer, L"kept");
    // A null buffer comes back as null instead of being written to.
    EXPECT_EQ(Morvane::FormatTextW(nullptr, L"x"), nullptr);
}

TEST(PlatformHelpers, SleepRoundsMicrosecondsDown)
{
    // Milliseconds are seconds times 1000 plus whole thousands of microseconds: 3 s and 250000 us
    // give 3250, while 2 s and 999 us stay at 2000. A negative time gives 0.
    struct Row {
        uint32_t seconds;
        int32_t microseconds;
        int64_t ms;
    };
    // (0 s, 1500 us) is 1 ms; (0 s, 999 us) is no sleep at all.
    const Row rows[] = {{0, 1500, 1}, {0, 999, 0}, {0, 0, 0}, {2, 999, 2000}, {3, 250000, 3250}, {0, -5000, 0}};
    for (const Row& row : rows)
        EXPECT_EQ(Morvane::SleepMilliseconds(Morvane::TimeValue(row.seconds, row.microseconds)), row.ms)
            << row.seconds << " s " << row.microseconds << " us";
    // And the sleep takes at least what it was asked for.
    using Clock = std::chrono::steady_clock;
    // A steady clock cannot be set back during the sleep, and only the lower bound is checked
    // because a sleep may overrun.
    const auto start = Clock::now();
    Morvane::Sleep(Morvane::TimeValue(0, 1500));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1));
}
