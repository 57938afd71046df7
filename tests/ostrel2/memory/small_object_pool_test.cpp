/*
 * Exercises a pool of equal-sized objects, the process-wide pool that sorts requests by size, the
 * page pool that supplies them, and the interlocked wrappers with their free list. The pools
 * reached through Instance() keep their state from one test to the next, so most checks compare
 * with a count taken just before, and page layouts are examined on pools built locally. Two tests
 * expect an in-use total of exactly zero, which holds only if the tests before them give back each
 * pooled object they took.
 */
#include "ostrel2/memory/memSmallObjectPool.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Clearing the low bits gives the page start only while the page size is a power of two and pages
// lie on multiples of it. With 4096-byte pages, 0x5040 gives 0x5000.
uintptr_t PageOf(const void* p)
{
    return reinterpret_cast<uintptr_t>(p) & ~uintptr_t(memPage::kPageSize - 1);
}

// Whether the process's pool serves both sizes from one class: the object
// freed at one size is the next one handed out at the other.
bool SameClass(size_t freed, size_t asked)
{
    // The check rests on last-freed-first-out order: the object just freed must be the next one
    // its class hands out. An allocation slipped in between would take it and turn a true answer
    // into false.
    memSmallObjectPool& pool = memSmallObjectPool::Instance();
    void* p = pool.Allocate(freed);
    pool.Free(freed, p);
    void* q = pool.Allocate(asked);
    pool.Free(asked, q);
    return q == p;
}
} // namespace

TEST(SmallObjectPool, SizesPooledOrSentToTheCLibrary)
{
    memSmallObjectPool& pool = memSmallObjectPool::Instance();
    EXPECT_EQ(&pool, &memSmallObjectPool::Instance());
    // The limit lies between 4080, the largest pooled request, and 4081, which goes to the C
    // library. Zero counts as a pooled request and gets a real object.
    struct Case {
        size_t size;
        bool pooled;
    } cases[] = {{0, true}, {1, true}, {8, true}, {60, true}, {4072, true}, {4080, true}, {4081, false}, {4085, false}, {100000, false}};
    for (const Case& c : cases) {
        size_t before = pool.TotalInUse();
        void* p = pool.Allocate(c.size);
        ASSERT_NE(p, nullptr) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
        EXPECT_EQ(pool.TotalInUse(), before + (c.pooled ? 1 : 0)) << c.size;
        if (!c.pooled) {
            // malloc_usable_size may only be given a block from malloc, hence the guard around it.
            EXPECT_GE(malloc_usable_size(p), c.size); // a C-library block
        }
        // A zero-byte request still gets one byte written, because its object has room for it.
        memset(p, 0x5A, c.size ? c.size : 1);
        pool.Free(c.size, p);
        EXPECT_EQ(pool.TotalInUse(), before) << c.size;
    }
    pool.Free(16, nullptr);
}

// The process's pool keeps each class's pages and free objects for good, in
// the order earlier cases freed them, so it promises no fresh page: the
// layout of a fresh page is checked on a pool of the same size of its own,
// and the process's pool by which class its requests share.
TEST(SmallObjectPool, ZeroBytesGiveEightByteObjects)
{
    memFixedSizePool fixed(0);
    EXPECT_EQ(fixed.ObjectSize(), 8u);
    auto* a = static_cast<char*>(fixed.Allocate());
    auto* b = static_cast<char*>(fixed.Allocate());
    auto* c = static_cast<char*>(fixed.Allocate());
    // One fresh page, cut in address order at 8 bytes.
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ(c - b, 8);
    fixed.Free(a);
    fixed.Free(b);
    fixed.Free(c);

    // Sizes 0, 1 and 8 all round to 8 bytes, while 9 needs the next class.
    for (size_t same : {1, 8})
        EXPECT_TRUE(SameClass(0, same)) << same;
    EXPECT_FALSE(SameClass(0, 9));
}

TEST(SmallObjectPool, SixtyBytesUseTheSixtyFourByteClassAtSixtyThreePerPage)
{
    // 63 objects of 64 bytes take 4032 bytes. A 64th would end at 4096, beyond the 4080 bytes that
    // the largest pooled request takes.
    memFixedSizePool fixed(60);
    EXPECT_EQ(fixed.ObjectSize(), 64u);
    EXPECT_EQ(fixed.ObjectsPerPage(), 63u);
    std::vector<void*> objects;
    // One object more than a page holds, so the last one has to come from a second page.
    for (int i = 0; i < 64; ++i)
        objects.push_back(fixed.Allocate());
    std::set<uintptr_t> pages;
    for (int i = 0; i < 63; ++i) {
        pages.insert(PageOf(objects[i]));
        // Objects stay clear of the link words at the page end.
        EXPECT_LE(reinterpret_cast<uintptr_t>(objects[i]) + 64 - PageOf(objects[i]), memPage::kObjectBytes);
    }
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_NE(PageOf(objects[63]), *pages.begin());
    for (void* p : objects)
        fixed.Free(p);

    for (size_t same : {57, 64})
        EXPECT_TRUE(SameClass(60, same)) << same;
    // 56 and 65 lie just outside the range 57 to 64 that rounds to 64, so they must reach other
    // classes.
    for (size_t other : {56, 65})
        EXPECT_FALSE(SameClass(60, other)) << other;
    // Whatever order earlier cases left the class in, every object is on one
    // of a page's 63 slots of 64 bytes, clear of the link words.
    memSmallObjectPool& pool = memSmallObjectPool::Instance();
    // At 63 objects a page, 200 live objects span at least four pages.
    objects.clear();
    for (int i = 0; i < 200; ++i)
        objects.push_back(pool.Allocate(60));
    for (void* p : objects) {
        const uintptr_t offset = reinterpret_cast<uintptr_t>(p) - PageOf(p);
        EXPECT_EQ(offset % 64, 0u) << offset;
        EXPECT_LE(offset + 64, memPage::kObjectBytes) << offset;
    }
    for (void* p : objects)
        pool.Free(60, p);
}

TEST(SmallObjectPool, ObjectsNeverOverlapAndSurviveNeighbours)
{
    memSmallObjectPool& pool = memSmallObjectPool::Instance();
    // The requested size is kept for two uses: Free needs it again, and its low byte is the
    // pattern the block was filled with.
    struct Live {
        unsigned char* p;
        size_t n;
    };
    std::vector<Live> live;
    // The fixed seed makes each run repeat the same sequence, and unsigned arithmetic wraps
    // without undefined behaviour.
    unsigned seed = 7;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int i = 0; i < 20000; ++i) {
        // An empty list forces an allocation, which also keeps the modulo by live.size() below
        // from dividing by zero. Otherwise about two steps in three allocate, so the live set
        // keeps growing.
        if (live.empty() || next() % 3) {
            // The low bits of this kind of generator repeat quickly, so they are shifted away.
            // Sizes run from 0 to 599.
            size_t n = (next() >> 8) % 600;
            auto* p = static_cast<unsigned char*>(pool.Allocate(n));
            // A block of 300 bytes is filled with 300 & 0xFF, which is 44. A neighbour writing
            // into it would most likely leave another value, found when the block is freed.
            memset(p, static_cast<int>(n & 0xFF), n);
            live.push_back({p, n});
        } else {
            size_t k = (next() >> 8) % live.size();
            for (size_t j = 0; j < live[k].n; ++j)
                ASSERT_EQ(live[k].p[j], live[k].n & 0xFF);
            pool.Free(live[k].n, live[k].p);
            // Moving the last entry into the gap avoids shifting the rest; the order of live
            // blocks does not matter.
            live[k] = live.back();
            live.pop_back();
        }
    }
    for (auto& l : live)
        pool.Free(l.n, l.p);
    EXPECT_EQ(pool.TotalInUse(), 0u);
}

TEST(SmallObjectPool, AlignedRequests)
{
    memSmallObjectPool& pool = memSmallObjectPool::Instance();
    for (size_t alignment : {1, 2, 4, 8, 16, 32, 64, 128}) {
        // Rounding to the alignment decides the route: 4080 stays 4080 at 16 but becomes 4096 at
        // 32, too big for a page.
        for (size_t size : {1, 24, 100, 2000, 4080, 5000}) {
            void* p = pool.AllocateAligned(size, alignment);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << size << "@" << alignment;
            memset(p, 1, size);
            pool.FreeAligned(size, alignment, p);
        }
    }
    // Rounded up to 128, 4000 bytes become 4096: too big for a page.
    size_t before = pool.TotalInUse();
    void* big = pool.AllocateAligned(4000, 128);
    EXPECT_EQ(pool.TotalInUse(), before);
    pool.FreeAligned(4000, 128, big);
    // Refused alignments: 3 is no power of two, 256 exceeds the limit of 128, and 0 is not taken
    // as a default here.
    EXPECT_EQ(pool.AllocateAligned(16, 3), nullptr);
    EXPECT_EQ(pool.AllocateAligned(16, 256), nullptr);
    EXPECT_EQ(pool.AllocateAligned(16, 0), nullptr);
}

TEST(SmallObjectPool, AlignmentChecks)
{
    for (size_t a : {1, 2, 4, 8, 16, 32, 64, 128}) {
        EXPECT_TRUE(memIsValidAlignment(a)) << a;
        EXPECT_TRUE(memIsValidAlignmentOrDefault(a)) << a;
    }
    for (size_t a : {3, 6, 12, 256, 4096}) {
        EXPECT_FALSE(memIsValidAlignment(a)) << a;
        EXPECT_FALSE(memIsValidAlignmentOrDefault(a)) << a;
    }
    // Zero is the one value tested on which the two checks differ.
    EXPECT_FALSE(memIsValidAlignment(0));
    EXPECT_TRUE(memIsValidAlignmentOrDefault(0));
}

TEST(FixedSizePool, AllocatesZeroedFreesAndReturnsPages)
{
    memPagePool& pages = memPagePool::Instance();
    int liveBefore = pages.LiveClasses();
    {
        // 40 bytes rounded up to a multiple of 16 make 48. The pool counts as a live class from
        // construction until the end of this scope.
        memFixedSizePool pool(40, 16);
        EXPECT_EQ(pages.LiveClasses(), liveBefore + 1);
        EXPECT_EQ(pool.ObjectSize(), 48u);
        auto* a = static_cast<unsigned char*>(pool.Allocate());
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
        // All 48 bytes are dirtied, not just the 40 asked for, so the zero check below also covers
        // the rounding bytes.
        memset(a, 0xFF, 48);
        pool.Free(a);
        auto* z = static_cast<unsigned char*>(pool.AllocateZeroed());
        EXPECT_EQ(z, a); // the freed object comes back, cleared
        for (int i = 0; i < 48; ++i)
            ASSERT_EQ(z[i], 0);
        EXPECT_EQ(pool.InUse(), 1u);
        void* u = pool.AllocateUnlocked();
        EXPECT_EQ(pool.InUseUnlocked(), 2u);
        pool.FreeUnlocked(u);
        pool.Free(z);
        pool.Free(nullptr);
        EXPECT_EQ(pool.InUse(), 0u);
    }
    EXPECT_EQ(pages.LiveClasses(), liveBefore);

    memFixedSizePool defaultAlignment(12, 0);
    EXPECT_EQ(defaultAlignment.ObjectSize(), 16u);
    EXPECT_NE(defaultAlignment.Allocate(), nullptr);
    // A bad alignment or size does not fail in the constructor; it shows as null from Allocate.
    memFixedSizePool badAlignment(12, 3);
    EXPECT_EQ(badAlignment.Allocate(), nullptr);
    memFixedSizePool tooBig(5000);
    EXPECT_EQ(tooBig.Allocate(), nullptr);
    // Alone on its page: no rounding to the alignment is needed.
    memFixedSizePool lone(3000, 64);
    EXPECT_EQ(lone.ObjectsPerPage(), 1u);
    void* l = lone.Allocate();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(l) % memPage::kPageSize, 0u);
    lone.Free(l);
}

TEST(PagePool, ChunksOfSixteenPagesReleasedWhenNoClassLives)
{
    memPagePool& pages = memPagePool::Instance();
    size_t chunksBefore = pages.ChunkCount();
    std::vector<void*> objects;
    {
        memFixedSizePool pool(4000); // one object per page
        // Seventeen single-object pages are one more than a chunk of sixteen can hold.
        for (int i = 0; i < 17; ++i)
            objects.push_back(pool.Allocate());
        EXPECT_GE(pages.ChunkCount(), chunksBefore + 1);
        std::set<uintptr_t> distinct;
        for (void* p : objects)
            distinct.insert(PageOf(p));
        EXPECT_EQ(distinct.size(), 17u);
        for (void* p : objects)
            pool.Free(p);
    }
    // Pools elsewhere in the process may still have live classes, so the release is only checked
    // when none is left.
    if (pages.LiveClasses() == 0) {
        pages.Release();
        EXPECT_EQ(pages.ChunkCount(), 0u);
    }
}

TEST(SmallObjectPool, SeveralThreads)
{
    memSmallObjectPool& pool = memSmallObjectPool::Instance();
    std::vector<std::thread> threads;
    // Each thread uses its own size, 24, 32, 40 or 48 bytes. The index is captured by value
    // because the loop goes on changing it.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&pool, t] {
            std::vector<void*> mine;
            for (int i = 0; i < 5000; ++i) {
                mine.push_back(pool.Allocate(24 + t * 8));
                // Frees at i = 0, 3, 6 and so on mix with allocations; 3333 of the 5000 objects
                // stay until the final loop.
                if (i % 3 == 0) {
                    pool.Free(24 + t * 8, mine.back());
                    mine.pop_back();
                }
            }
            for (void* p : mine)
                pool.Free(24 + t * 8, p);
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(pool.TotalInUse(), 0u);
}

TEST(Interlocked, WrappersReturnWin32Values)
{
    volatile int32_t v = 5;
    EXPECT_EQ(memInterlockedIncrement(&v), 6);
    EXPECT_EQ(memInterlockedDecrement(&v), 5);
    // The arguments are target, new value, expected value. The result is the value found, so a
    // caller detects success by comparing it with the expected one.
    EXPECT_EQ(memInterlockedCompareExchange(&v, 9, 4), 5); // no match: unchanged
    EXPECT_EQ(v, 5);
    EXPECT_EQ(memInterlockedCompareExchange(&v, 9, 5), 5);
    EXPECT_EQ(v, 9);

    alignas(16) unsigned char store[4][16];
    memFreeList list;
    list.Init(store, 16, 4);
    EXPECT_EQ(list.Count(), 4u);
    void* first = list.Pop();
    EXPECT_EQ(first, store[0]);
    memset(first, 0xEE, 16);
    list.Push(first);
    EXPECT_EQ(list.Count(), 4u);
    auto* zero = static_cast<unsigned char*>(list.PopZeroed());
    EXPECT_EQ(zero, store[0]); // last pushed, first popped, cleared whole
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(zero[i], 0);
    EXPECT_EQ(list.Pop(), store[1]);
    // Blocks 0 and 1 are out already, so these two pops take the last of the four and the next
    // must give null.
    list.Pop();
    list.Pop();
    EXPECT_EQ(list.Pop(), nullptr);
    EXPECT_EQ(list.Count(), 0u);
}
