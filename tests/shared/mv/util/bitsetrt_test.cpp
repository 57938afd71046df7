// Run-time sized bit sets: the word layout and indexes outside the set.
#include "shared/mv/util/bitsetrt.h"
#include "log_capture.h"

#include <gtest/gtest.h>

namespace {

using Morvane::BitSetRT;
using BitSetRTTest = LogTest;

TEST_F(BitSetRTTest, BitsLiveInThirtyTwoBitWordsAndOutsideIndexesAreReportedAndIgnored)
{
    // Forty bits round up to two 32-bit words, or 8 bytes. Valid indexes run from 0 to 39, so 40
    // is the first one outside although word 1 has room for it.
    BitSetRT set(40);
    EXPECT_EQ(set.GetNumWords(), 2u);
    EXPECT_EQ(set.GetNumBytes(), 8u);
    set.Set(0);
    set.Set(33);
    set.Set(39);
    EXPECT_EQ(set.GetWords()[0], 1u);
    EXPECT_EQ(set.GetWords()[1], (1u << 1) | (1u << 7));
    EXPECT_TRUE(set.Test(33));
    EXPECT_FALSE(set.Test(32));
    set.Clear(33);
    EXPECT_FALSE(set.Test(33));
    EXPECT_EQ(set.Count(), 2u);
    EXPECT_TRUE(events.Records().empty());

    set.Set(40);
    set.Clear(1000);
    EXPECT_FALSE(set.Test(40));
    EXPECT_EQ(set.GetWords()[1], 1u << 7);
    // Set(40), Clear(1000) and Test(40) leave one record each.
    const auto records = events.Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NE(std::string(records[0].message).find("MV_REQUIRE(bit < size())"), std::string::npos);

    BitSetRT empty(0);
    EXPECT_EQ(empty.GetNumWords(), 0u);
    EXPECT_FALSE(empty.Test(0));
    // Bit 0 was still set before this call, so a zero word shows that Resize clears the old
    // contents.
    set.Resize(3);
    EXPECT_EQ(set.GetNumWords(), 1u);
    EXPECT_EQ(set.GetWords()[0], 0u);
}

}  // namespace
