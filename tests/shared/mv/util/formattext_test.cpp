/*
 * Pins down how FormatText treats a caller's buffer: it returns that same buffer, cuts long output
 * so the terminator fits, reads 64-bit conversions in two spellings, and leaves the buffer alone
 * when the format is null.
 */
#include "shared/mv/util/formattext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(FormatText, FormatsCutsAndTerminates)
{
    char buffer[Morvane::kFormatTextSize];
    EXPECT_EQ(Morvane::FormatText(buffer, "%s=%d", "x", 5), buffer);
    EXPECT_STREQ(buffer, "x=5");

    std::string big(10000, 'w');
    // The 'z' fill ensures that the zero found at index 4095 was put there by FormatText and is
    // not a leftover.
    std::memset(buffer, 'z', sizeof buffer);
    Morvane::FormatText(buffer, "%s", big.c_str());
    EXPECT_EQ(std::strlen(buffer), 4095u);
    EXPECT_EQ(buffer[4095], '\0');
}

TEST(FormatText, SixtyFourBitConversionsInBothSpellings)
{
    char buffer[Morvane::kFormatTextSize];
    Morvane::FormatText(buffer, "%lld %llu", -9000000000LL, 18000000000000000000ULL);
    EXPECT_STREQ(buffer, "-9000000000 18000000000000000000");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
    Morvane::FormatText(buffer, "%I64d %I64u", -9000000000LL, 18000000000000000000ULL);
#pragma GCC diagnostic pop
    EXPECT_STREQ(buffer, "-9000000000 18000000000000000000");
}

TEST(FormatText, NullFormatLeavesTheBuffer)
{
    char buffer[Morvane::kFormatTextSize] = "kept";
    EXPECT_EQ(Morvane::FormatText(buffer, nullptr), buffer);
    EXPECT_STREQ(buffer, "kept");
}

}  // namespace
