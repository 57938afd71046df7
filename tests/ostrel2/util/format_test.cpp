/*
 * Checks printf-style helpers for narrow and wide text. One group writes into a buffer of the
 * caller's and must stay within its size; the other builds a string through a scratch buffer of
 * fixed length, so both cut long text instead of failing.
 */
#include "ostrel2/util/utlStringUtils.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <thread>

using namespace Morvane;

TEST(SafeFormat, CutsAtBufferEndAndTerminates)
{
    char buf[8];
    // The fill leaves no zero byte behind, so a missing terminator would show.
    memset(buf, 'x', sizeof buf);
    SafeFormat(buf, sizeof buf, "%s", "abcdefghijklmnopqrst");
    EXPECT_STREQ(buf, "abcdefg");

    char one[1] = {'x'};
    SafeFormat(one, 1, "%d", 42);
    EXPECT_EQ(one[0], '\0');
}

TEST(SafeFormat, IgnoresNullBufferSizeAndFormat)
{
    // The array has no terminator, hence the comparison of four raw bytes.
    char buf[4] = {'k', 'e', 'e', 'p'};
    SafeFormat(nullptr, 4, "%d", 1);
    SafeFormat(buf, 0, "%d", 1);
    SafeFormat(buf, -5, "%d", 1);
    SafeVFormat(buf, 4, nullptr, nullptr);
    EXPECT_EQ(memcmp(buf, "keep", 4), 0);
}

TEST(SafeFormat, SixtyFourBitConversions)
{
    // The I64 spelling must behave like ll, flags and widths included: -42 with %08I64d fills
    // eight places, sign counted, as -0000042.
    struct Case {
        const char* format;
        long long s;
        unsigned long long u;
        const char* expected;
    } cases[] = {
        {"%lld|%llu", LLONG_MIN, ULLONG_MAX, "-9223372036854775808|18446744073709551615"},
        {"%I64d|%I64u", LLONG_MIN, ULLONG_MAX, "-9223372036854775808|18446744073709551615"},
        {"[%08I64d] %-4I64u.", -42, 7, "[-0000042] 7   ."},
        // A literal percent before the Windows spelling stays literal.
        {"%%I64d %lld %llu", 5, 6, "%I64d 5 6"},
    };
    for (const Case& c : cases) {
        char buf[128];
        SafeFormat(buf, sizeof buf, c.format, c.s, c.u);
        EXPECT_STREQ(buf, c.expected) << c.format;
    }
}

TEST(SafeFormatW, CutsTerminatesAndReturnsResult)
{
    wchar_t buf[8];
    EXPECT_EQ(SafeFormatW(buf, 8, L"%ls-%d", L"ab", 7), 4);
    EXPECT_STREQ(buf, L"ab-7");
    SafeFormatW(buf, 8, L"%ls", L"0123456789");
    EXPECT_EQ(buf[7], L'\0');
    EXPECT_EQ(wcslen(buf), 7u);
    EXPECT_EQ(std::wstring(buf), L"0123456");
}

TEST(StringFormat, UsesScratchBufferOnEveryThread)
{
    std::string out = "old";
    StringFormat(out, "%s=%d", "x", 3);
    EXPECT_EQ(out, "x=3");
    AppendFormat(out, ",%s=%lld", "y", -4LL);
    EXPECT_EQ(out, "x=3,y=-4");

    std::string longText(5000, 'a');
    StringFormat(out, "%s", longText.c_str());
    // 5000 characters are cut to 4095, and the string gets no more.
    EXPECT_EQ(out.size(), 4095u);

    std::wstring w;
    StringFormatW(w, L"%d:%ls", 12, L"wide");
    EXPECT_EQ(w, L"12:wide");
    std::wstring longWide(5000, L'b');
    StringFormatW(w, L"%ls", longWide.c_str());
    EXPECT_EQ(w.size(), 4095u);

    std::string fromThread;
    // The new thread has formatted nothing before, so its scratch buffer must work at first use.
    // Joining comes before the result is read.
    std::thread t([&] { StringFormat(fromThread, "t%d", 9); });
    t.join();
    EXPECT_EQ(fromThread, "t9");
}
