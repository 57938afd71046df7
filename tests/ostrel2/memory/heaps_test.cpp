/*
 * Exercises two kinds of heap. The explicit heap cuts aligned pieces off the front of a block,
 * frees them only all together and may add blocks when allowed to. The named heap offers allocate,
 * reallocate and free with counters and statistics, and its records stand in a list shared by the
 * whole process. Tests that count the lines of that list depend on earlier records having gone out
 * of scope. Growth reports are caught by an error handler that is installed only while a test
 * holds it.
 */
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/memory/memExplicitHeap.h"
#include "ostrel2/memory/memNamedHeap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Holds its texts as strings of its own, so a report stays readable after the handler call that
// delivered it has ended.
struct Report {
    std::string file;
    int line;
    int level;
    std::string message;
};

// Installed for as long as the object lives. Declared before the heap in each test, it is
// destroyed after it and still catches reports from the heap's destructor.
class Recorder : public corErrorHandler {
public:
    Recorder() { Install(); }
    ~Recorder() override { Uninstall(); }
    int Handle(const char* file, int line, int level, const char*, const char* message) override
    {
        reports.push_back({file, line, level, message});
        // Tells the reporting code to carry on, so the allocation that raised the report can
        // finish and be checked.
        return corAnswerContinue;
    }
    std::vector<Report> reports;
};

} // namespace

TEST(ExplicitHeap, BumpsAlignedPointersInsideOneBlock)
{
    memExplicitHeap heap;
    EXPECT_EQ(heap.Allocate(1), nullptr); // constructed: nothing to give
    // The arguments are the alignment, the block size and whether the heap may grow.
    ASSERT_TRUE(heap.Initialise(16, 1024, false));
    auto* a = static_cast<char*>(heap.Allocate(3));
    auto* b = static_cast<char*>(heap.Allocate(5));
    // A request for zero bytes still yields a valid pointer but uses up nothing. The 3 and 5 bytes
    // each take 16, which puts it at offset 32 and leaves 992 of 1024.
    auto* c = static_cast<char*>(heap.Allocate(0));
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(b - a, 16);
    EXPECT_EQ(c - b, 16);
    EXPECT_EQ(heap.GetRemaining(), 1024 - 32); // c sits at offset 32
    EXPECT_FALSE(heap.Initialise(3, 1024, true)); // not a power of two
    EXPECT_FALSE(heap.Initialise(0, 1024, true));
}

TEST(ExplicitHeap, GrowsOnceAndReportsIt)
{
    Recorder rec;
    memExplicitHeap heap;
    ASSERT_TRUE(heap.Initialise(8, 65536, true));
    void* first = heap.Allocate(40000);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(rec.reports.empty());
    // The first piece leaves 25536 of 65536 bytes, too little for another 40000, so a second block
    // is needed.
    void* second = heap.Allocate(40000);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(heap.GetBlockCount(), 2u);
    ASSERT_EQ(rec.reports.size(), 1u);
    EXPECT_EQ(rec.reports[0].file, "memory/memExplicitHeap");
    // File, line and level are fixed parts of the report, so a change to what the heap passes
    // along fails here.
    EXPECT_EQ(rec.reports[0].line, 95);
    EXPECT_EQ(rec.reports[0].level, corLevelInfo);
    EXPECT_EQ(rec.reports[0].message, "Explicit Heap Growing");
    // Writing both pieces in full shows that the first block is still usable after the growth.
    memset(first, 1, 40000);
    memset(second, 2, 40000);

    // Larger than a block: refused, and the current block still serves.
    EXPECT_EQ(heap.Allocate(70000), nullptr);
    // The second block has 25536 bytes left, and the refused request must not have used any of
    // them.
    EXPECT_NE(heap.Allocate(100), nullptr);
    EXPECT_EQ(heap.GetBlockCount(), 2u);
    // Rounding SIZE_MAX up to a multiple of 8 would wrap round to 0, and the request would then
    // seem to fit.
    EXPECT_EQ(heap.Allocate(SIZE_MAX), nullptr);

    heap.Reset();
    EXPECT_EQ(heap.GetBlockCount(), 0u);
    EXPECT_EQ(heap.GetBlockSize(), 0u);
    // The alignment outlives a reset, unlike the blocks and the block size. Until the next
    // Initialise nothing can be allocated.
    EXPECT_EQ(heap.GetAlignment(), 8u);
    EXPECT_EQ(heap.Allocate(1), nullptr);
}

TEST(ExplicitHeap, FixedHeapStaysSpentAfterAFailure)
{
    Recorder rec;
    memExplicitHeap heap;
    ASSERT_TRUE(heap.Initialise(8, 65536, false));
    EXPECT_NE(heap.Allocate(40000), nullptr);
    EXPECT_EQ(heap.Allocate(40000), nullptr);
    // The shortfall stays on the books, so even a small request fails now.
    EXPECT_LT(heap.GetRemaining(), 0);
    EXPECT_EQ(heap.Allocate(8), nullptr);
    // A fixed heap fails quietly: the only report is the one for growing.
    EXPECT_TRUE(rec.reports.empty());
}

TEST(NamedHeap, AllocatesCountsAndDestroys)
{
    memNamedHeap heap("a name that is much longer than thirty-one characters", 16384);
    EXPECT_STREQ(heap.GetName(), "a name that is much longer than");
    // Longer names are cut to 31 characters instead of being refused.
    EXPECT_EQ(strlen(heap.GetName()), 31u);
    ASSERT_TRUE(heap.IsOwner());
    ASSERT_TRUE(heap.HasSpace());

    void* a = heap.Allocate(100);
    void* b = heap.Reallocate(nullptr, 50); // counts as an allocation
    b = heap.Reallocate(b, 5000);           // does not
    ASSERT_TRUE(a && b);
    heap.Free(a);
    heap.Free(nullptr); // not counted
    // The allocation of 100 and the reallocation from null make two. Resizing the block to 5000
    // bytes changes neither counter.
    EXPECT_EQ(heap.GetAllocationCount(), 2u);
    EXPECT_EQ(heap.GetFreeCount(), 1u);

    memHeapStats st;
    heap.GetStats(st);
    EXPECT_STREQ(st.name, heap.GetName());
    // A lower bound only, because the heap's own bookkeeping may add to the 5000 bytes requested.
    EXPECT_GE(st.inUse, 5000u);
    EXPECT_GE(st.maxFootprint, 16384u);
    heap.Free(b);
    heap.GetStats(st);
    EXPECT_EQ(st.inUse, 0u);
    EXPECT_GT(st.releasable, 0u);
    // With everything freed there is memory to give back, and the result 1 says that some was
    // released.
    EXPECT_EQ(heap.Trim(0), 1);

    // A copy shares the space but never owns it.
    memNamedHeap copy(heap);
    EXPECT_FALSE(copy.IsOwner());
    EXPECT_TRUE(copy.HasSpace());
    EXPECT_STREQ(copy.GetName(), heap.GetName());
    copy.Destroy(); // not the owner: nothing happens
    EXPECT_TRUE(heap.HasSpace());

    heap.Destroy();
    EXPECT_FALSE(heap.HasSpace());
    EXPECT_FALSE(heap.IsOwner());
    heap.Destroy(); // twice is harmless
}

TEST(NamedHeap, GeneralHeapRecordCountsNothing)
{
    // A record made without a name or size stands for the general heap. Calls pass through to it,
    // but the record has no space of its own.
    memNamedHeap global;
    EXPECT_STREQ(global.GetName(), "(global)");
    EXPECT_FALSE(global.IsOwner());
    EXPECT_FALSE(global.HasSpace());
    void* p = global.Allocate(64);
    p = global.Reallocate(p, 128);
    global.Free(p);
    EXPECT_EQ(global.GetAllocationCount(), 0u);
    EXPECT_EQ(global.GetFreeCount(), 0u);
    memHeapStats st;
    global.GetStats(st);
    EXPECT_STREQ(st.name, "(global)");
    // Neither call has a result to check; on a record that owns no space they only have to return
    // without harm.
    global.Trim(0);
    global.Destroy();
}

TEST(NamedHeap, CollectHeapStatsListsGlobalThenNewestFirst)
{
    // Starts with more lines than are needed, so the size check below proves that the call shrinks
    // the vector to the real number.
    std::vector<memHeapStats> lines(5);
    memNamedHeap older("Message", 16384);
    memNamedHeap newer("Audio", 1 << 20);
    memNamedHeap::CollectHeapStats(lines);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_STREQ(lines[0].name, "(global)");
    EXPECT_STREQ(lines[1].name, "Audio");
    EXPECT_STREQ(lines[2].name, "Message");

    // Destroying the heap takes it off the list at once, even though the object itself lives on.
    newer.Destroy();
    memNamedHeap::CollectHeapStats(lines);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_STREQ(lines[1].name, "Message");
    {
        memNamedHeap scoped("scoped", 0);
        memNamedHeap::CollectHeapStats(lines);
        EXPECT_EQ(lines.size(), 3u);
    }
    // A record that goes out of scope leaves the list.
    memNamedHeap::CollectHeapStats(lines);
    EXPECT_EQ(lines.size(), 2u);
}

TEST(NamedHeap, SeveralThreadsShareOneHeap)
{
    // Lives outside the threads, which use it by reference, and so must outlast all of them.
    memNamedHeap heap("shared", 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Sizes run from 16 to 315 bytes, so the threads keep splitting and merging pieces
                // of different size. The 16 bytes written below fit even the smallest.
                void* p = heap.Allocate(16 + i % 300);
                memset(p, 0xAB, 16);
                heap.Free(p);
            }
        });
    // Every thread has to finish before the counters are read. Destroying a thread that was not
    // joined would also end the program.
    for (auto& th : threads)
        th.join();
    // 4 threads times 2000 rounds. An increment lost between two threads would leave the count
    // short.
    EXPECT_EQ(heap.GetAllocationCount(), 8000u);
    EXPECT_EQ(heap.GetFreeCount(), 8000u);
    memHeapStats st;
    heap.GetStats(st);
    EXPECT_EQ(st.inUse, 0u);
}
