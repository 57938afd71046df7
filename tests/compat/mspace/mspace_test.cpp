/*
 * Tests a heap-space allocator through its public calls alone; each test creates its own spaces.
 * The first keeps a model of the live blocks beside the allocator: every block is filled with a
 * tag byte and read back before it is freed and around each resize, so a stray write shows as a
 * wrong byte. The others hold the statistics against known requests and check refusals, the
 * separation of two spaces, use from four threads and the abort on a second free.
 */
#include "compat/mspace/mspace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace
{

// The test's own record of one live allocation: all n bytes at p should hold tag. It must change
// together with the allocation, or Intact compares the wrong range.
struct Block {
    unsigned char* p;
    size_t n;
    unsigned char tag;
};

void Fill(Block& b)
{
    memset(b.p, b.tag, b.n);
}

bool Intact(const Block& b)
{
    for (size_t i = 0; i < b.n; ++i)
        if (b.p[i] != b.tag)
            return false;
    return true;
}

mspace_stats Stats(mspace s)
{
    mspace_stats st;
    mspace_get_stats(s, &st);
    return st;
}

} // namespace

// Random mixes of sizes (tiny, range-bin and direct-mapped) with malloc, free
// and realloc: no block ever overlaps another or loses its bytes, and once
// everything is freed the space is empty and trims back to nothing.
TEST(Mspace, RandomWorkloadKeepsEveryBlockIntact)
{
    mspace s = mspace_create(0, false);
    ASSERT_NE(s, nullptr);
    // The fixed seed makes every run take the same steps, so the step number in a failure message
    // can be reached again.
    std::mt19937 rng(1234);
    std::vector<Block> live;
    unsigned char tag = 1;
    auto randomSize = [&]() -> size_t {
        switch (rng() % 8) {
        case 0: return rng() % 17;
        case 1: return 1000 + rng() % 30000;
        case 2: return 200000 + rng() % 200000; // some above the direct-mapping threshold
        default: return 1 + rng() % 512;
        }
    };
    for (int step = 0; step < 6000; ++step) {
        unsigned op = rng() % 10;
        if (op < 5 || live.empty()) {
            // The tag wraps from 255 to 0, so after 256 uses the values repeat and two live blocks
            // can share one.
            Block b{nullptr, randomSize(), tag++};
            b.p = static_cast<unsigned char*>(mspace_malloc(s, b.n));
            ASSERT_NE(b.p, nullptr);
            ASSERT_EQ(reinterpret_cast<uintptr_t>(b.p) % 16, 0u);
            ASSERT_GE(mspace_usable_size(b.p), b.n);
            Fill(b);
            live.push_back(b);
        } else if (op < 8) {
            size_t i = rng() % live.size();
            ASSERT_TRUE(Intact(live[i])) << "step " << step;
            mspace_free(s, live[i].p);
            live[i] = live.back();
            live.pop_back();
        } else {
            size_t i = rng() % live.size();
            Block& b = live[i];
            ASSERT_TRUE(Intact(b));
            size_t n = randomSize();
            // A size of 0 would free the block, as ReallocEdgesAndRefusals shows, and leave the
            // record without one, so 1 is asked for instead.
            auto* p = static_cast<unsigned char*>(mspace_realloc(s, b.p, n == 0 ? 1 : n));
            ASSERT_NE(p, nullptr);
            // Only the smaller of the two sizes must survive: from 512 to 100 bytes the first 100
            // are compared, and from 100 to 512 also the first 100. The old tag stays until that
            // check is done.
            size_t kept = std::min(b.n, n == 0 ? size_t(1) : n);
            b.p = p;
            b.n = kept;
            ASSERT_TRUE(Intact(b)) << "realloc lost bytes at step " << step;
            b.n = n == 0 ? 1 : n;
            b.tag = tag++;
            Fill(b);
        }
    }
    for (Block& b : live) {
        ASSERT_TRUE(Intact(b));
        mspace_free(s, b.p);
    }
    mspace_stats st = Stats(s);
    EXPECT_EQ(st.in_use, 0u);
    EXPECT_EQ(st.releasable, st.footprint);
    EXPECT_GE(st.max_footprint, st.footprint);
    // Trim answers 1 when it gave memory back and 0 when there was nothing to give, hence 1 here
    // and 0 on the second call.
    EXPECT_EQ(mspace_trim(s, 0), 1);
    EXPECT_EQ(Stats(s).footprint, 0u);
    EXPECT_EQ(mspace_trim(s, 0), 0);
    void* again = mspace_malloc(s, 100);
    EXPECT_NE(again, nullptr);
    mspace_free(s, again);
    mspace_destroy(s);
}

TEST(Mspace, StatisticsFollowAllocations)
{
    mspace s = mspace_create(1 << 20, false);
    ASSERT_NE(s, nullptr);
    mspace_stats empty = Stats(s);
    EXPECT_EQ(empty.in_use, 0u);
    EXPECT_GE(empty.footprint, size_t(1) << 20); // the capacity is the first segment
    EXPECT_EQ(empty.releasable, empty.footprint);

    void* a = mspace_malloc(s, 1000);
    void* b = mspace_malloc(s, 5000);
    mspace_stats used = Stats(s);
    EXPECT_GE(used.in_use, 6000u);
    // Bytes only move from free to in use, so the sum stays what the empty space had free;
    // bookkeeping for the two blocks has to be counted on one of the two sides.
    EXPECT_EQ(used.in_use + used.free_bytes, empty.free_bytes);
    EXPECT_EQ(used.releasable, 0u); // the only segment holds live blocks
    EXPECT_EQ(mspace_trim(s, 0), 0);

    // A block of its own mapping counts in the footprint until it is freed.
    void* big = mspace_malloc(s, 3 << 20);
    ASSERT_NE(big, nullptr);
    // 3 << 20 is 3,145,728 bytes. After the free below the footprint must drop back at once,
    // without a trim, while the maximum keeps this height.
    EXPECT_GE(Stats(s).footprint, used.footprint + (3u << 20));
    EXPECT_GE(Stats(s).max_footprint, used.footprint + (3u << 20));
    mspace_free(s, big);
    EXPECT_EQ(Stats(s).footprint, used.footprint);
    EXPECT_GE(Stats(s).max_footprint, used.footprint + (3u << 20));

    mspace_free(s, a);
    mspace_free(s, b);
    // Trimming keeps at least pad free bytes: a pad larger than what would
    // remain keeps the segment.
    EXPECT_EQ(mspace_trim(s, 1), 0);
    EXPECT_EQ(mspace_trim(s, 0), 1);
    mspace_destroy(s);
}

TEST(Mspace, ReallocEdgesAndRefusals)
{
    mspace s = mspace_create(0, false);
    ASSERT_NE(s, nullptr);
    char* p = static_cast<char*>(mspace_realloc(s, nullptr, 10));
    ASSERT_NE(p, nullptr);
    memcpy(p, "0123456789", 10);
    // Growing in place into a freed neighbour and shrinking keep the bytes.
    char* q = static_cast<char*>(mspace_malloc(s, 100));
    mspace_free(s, q);
    p = static_cast<char*>(mspace_realloc(s, p, 90));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, "0123456789", 10), 0);
    p = static_cast<char*>(mspace_realloc(s, p, 4));
    EXPECT_EQ(memcmp(p, "0123", 4), 0);
    EXPECT_EQ(mspace_realloc(s, p, 0), nullptr); // frees
    EXPECT_EQ(Stats(s).in_use, 0u);

    // Impossible sizes fail cleanly and leave the old block valid.
    EXPECT_EQ(mspace_malloc(s, SIZE_MAX), nullptr);
    EXPECT_EQ(mspace_malloc(s, SIZE_MAX - 8), nullptr);
    // Seven characters and the terminating zero fill the 8 bytes, so r can be compared as a string
    // after the refused realloc.
    char* r = static_cast<char*>(mspace_malloc(s, 8));
    memcpy(r, "keepme!", 8);
    EXPECT_EQ(mspace_realloc(s, r, SIZE_MAX / 2), nullptr);
    EXPECT_STREQ(r, "keepme!");
    mspace_free(s, r);
    mspace_free(s, nullptr);

    // Null spaces are refused without a crash.
    EXPECT_EQ(mspace_malloc(nullptr, 8), nullptr);
    mspace_free(nullptr, r);
    EXPECT_EQ(mspace_trim(nullptr, 0), 0);
    mspace_destroy(nullptr);
    mspace_destroy(s);
}

TEST(Mspace, SpacesAreIndependent)
{
    mspace a = mspace_create(0, false);
    mspace b = mspace_create(0, false);
    ASSERT_TRUE(a && b);
    std::vector<char*> inB;
    for (int i = 0; i < 200; ++i) {
        mspace_malloc(a, 64 + i); // left live: destroy returns them
        char* p = static_cast<char*>(mspace_malloc(b, 64));
        memset(p, 'b', 64);
        inB.push_back(p);
    }
    // Space a was asked for 64 to 263 bytes at a time, 32,700 in total, and b for 200 times 64,
    // which is 12,800.
    EXPECT_LT(Stats(b).in_use, Stats(a).in_use); // each space counts only its own blocks
    mspace_stats beforeB = Stats(b);
    mspace_destroy(a);
    mspace_stats afterB = Stats(b);
    EXPECT_EQ(afterB.in_use, beforeB.in_use);
    for (char* p : inB)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(p[i], 'b');
    mspace_destroy(b);
}

TEST(Mspace, LockedSpaceServesSeveralThreads)
{
    mspace s = mspace_create(0, true);
    ASSERT_NE(s, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> faults{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<unsigned char*, size_t>> mine;
            std::mt19937 rng(t);
            for (int i = 0; i < 3000; ++i) {
                // Below 50 blocks a thread only allocates; after that a coin toss decides, so each
                // holds blocks while the others allocate and free.
                if (mine.size() < 50 || rng() % 2) {
                    size_t n = 1 + rng() % 700;
                    auto* p = static_cast<unsigned char*>(mspace_malloc(s, n));
                    // Each thread writes its own value, 1 to 4, so a block handed to two threads
                    // at once would show foreign bytes.
                    memset(p, t + 1, n);
                    mine.push_back({p, n});
                } else {
                    auto [p, n] = mine.back();
                    mine.pop_back();
                    for (size_t k = 0; k < n; ++k)
                        if (p[k] != t + 1)
                            ++faults;
                    mspace_free(s, p);
                }
            }
            for (auto [p, n] : mine)
                mspace_free(s, p);
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(Stats(s).in_use, 0u);
    mspace_destroy(s);
}

TEST(MspaceDeath, DoubleFreeIsCaught)
{
    mspace s = mspace_create(0, false);
    void* p = mspace_malloc(s, 40);
    void* keep = mspace_malloc(s, 40); // keeps p from merging away
    mspace_free(s, p);
    // EXPECT_DEATH runs the second free in a child process and matches the text on its standard
    // error; the space in this process is untouched, so keep can still be freed.
    EXPECT_DEATH(mspace_free(s, p), "not in use");
    mspace_free(s, keep);
    mspace_destroy(s);
}
