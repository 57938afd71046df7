// The game tickets: good once, within 60 s of their issue, for the account
// they were issued to; the reason a refused one gives.
#include "tools/server/tickets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

namespace {

using Morvane::server::TicketBook;
using Result = TicketBook::Result;

TEST(TicketBook, GoodOnceWithinItsLifetime)
{
    std::int64_t now = 5000;
    // The book asks this function for the time. It captures now by reference, so adding to now
    // moves the book's clock and no test has to sleep.
    TicketBook book([&] { return now; });

    struct Row {
        const char* what;
        std::int64_t age;       // from issue to the first use
        bool forge;             // present values never issued
        Result first, second;   // the first and a second use
    };
    // The limit itself is still good and one millisecond more is not. An expired ticket stays
    // Expired on the second try and doesn't turn into Reused, since it was not accepted the first
    // time.
    const Row rows[] = {
        {"fresh", 0, false, Result::Accepted, Result::Reused},
        {"at its last millisecond", TicketBook::kLifetimeMs, false, Result::Accepted, Result::Reused},
        {"a millisecond too old", TicketBook::kLifetimeMs + 1, false, Result::Expired, Result::Expired},
        {"long expired", 5 * TicketBook::kLifetimeMs, false, Result::Expired, Result::Expired},
        {"never issued", 0, true, Result::Unknown, Result::Unknown},
    };
    // The rows share one book and a clock that just moves forward, so each ticket is judged by its
    // own issue time while older ones have been issued before it.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::uint32_t v1 = 0, v2 = 0;
        ASSERT_TRUE(book.Issue("wanderer", v1, v2));
        if (row.forge)
            v1 ^= 0x80000000u;
        now += row.age;
        std::string account;
        EXPECT_EQ(book.Redeem(v1, v2, account), row.first);
        // The account is filled in only when the ticket is accepted; a refusal must leave it
        // empty.
        EXPECT_EQ(account, row.first == Result::Accepted ? "wanderer" : "");
        // Without this, the name from the first use would still be there and hide what the second
        // call writes.
        account.clear();
        EXPECT_EQ(book.Redeem(v1, v2, account), row.second);
        EXPECT_EQ(account, "");
    }
}

TEST(TicketBook, EachTicketIsFreshAndKeepsItsAccount)
{
    std::int64_t now = 0;
    TicketBook book([&] { return now; });
    std::set<std::pair<std::uint32_t, std::uint32_t>> seen;
    const char* names[] = {"first", "second", "third"};
    std::pair<std::uint32_t, std::uint32_t> issued[3];
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(book.Issue(names[i], issued[i].first, issued[i].second));
        // The insert reports false if an earlier ticket had the same pair.
        EXPECT_TRUE(seen.insert(issued[i]).second);
    }
    // Taken back in another order, each names its own account.
    for (int i : {2, 0, 1}) {
        std::string account;
        EXPECT_EQ(book.Redeem(issued[i].first, issued[i].second, account), Result::Accepted);
        EXPECT_EQ(account, names[i]);
    }
}

TEST(TicketBook, AFullBookMakesRoomOnlyFromExpiredTickets)
{
    std::int64_t now = 0;
    TicketBook book([&] { return now; });
    std::uint32_t v1 = 0, v2 = 0, first1 = 0, first2 = 0;
    ASSERT_TRUE(book.Issue("early", first1, first2));
    // Starts at 1 because the ticket for "early" already takes one place, which makes kMaxTickets
    // in all.
    for (std::size_t i = 1; i < TicketBook::kMaxTickets; ++i)
        ASSERT_TRUE(book.Issue("player", v1, v2));
    now += 1000;
    // After one second the tickets are all still good, so the book must refuse the new one rather
    // than drop a ticket somebody may yet use.
    EXPECT_FALSE(book.Issue("one too many", v1, v2));
    // Once they expire, their room is free again.
    now += TicketBook::kLifetimeMs;
    // The clock now stands 1000 ms past the lifetime of the tickets issued at 0, so they may be
    // dropped.
    EXPECT_TRUE(book.Issue("later", v1, v2));
    std::string account;
    EXPECT_EQ(book.Redeem(v1, v2, account), Result::Accepted);
    EXPECT_EQ(account, "later");
}

TEST(TicketBook, RefusalsSayWhy)
{
    struct Row {
        Result result;
        std::uint32_t reason;
        std::string why;
    };
    // Each refusal has its own number and text, and the two must stay paired: a refused game login
    // carries both to the client.
    const Row rows[] = {
        {Result::Unknown, 1, "unknown ticket"},
        {Result::Reused, 2, "ticket already used"},
        {Result::Expired, 3, "ticket expired"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(TicketBook::Reason(row.result), row.reason) << row.why;
        EXPECT_EQ(TicketBook::Why(row.result), row.why);
    }
}

}  // namespace
