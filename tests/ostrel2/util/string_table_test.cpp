/*
 * Tests two stores for text: a table that interns strings without regard to case and returns
 * identifiers, and a heap that keeps copies, optionally one for each distinct text. An identifier
 * is the address of the stored copy, so the tests compare identifiers for equality and also read
 * text through them. The table is tried with and without thread safety and with enough entries to
 * fill several blocks. The heap's report is captured by an error handler that installs itself for
 * the length of a test.
 */
#include "ostrel2/core/corDebugOutput.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/util/utlStringHeap.h"
#include "ostrel2/util/utlStringTable.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

TEST(StringTable, InternsWithoutRegardToCaseKeepingTheFirstSpelling)
{
    for (bool threadSafe : {false, true}) {
        utlStringTable table(threadSafe);
        EXPECT_EQ(table.IsThreadSafe(), threadSafe);
        utlStringId id = table.AddString("test1");
        ASSERT_TRUE(id.IsValid());
        EXPECT_EQ(table.AddString("TEST1"), id);
        EXPECT_EQ(table.GetId("tEsT1"), id);
        EXPECT_STREQ(table.GetString(id), "test1");
        EXPECT_EQ(table.Count(), 1u);

        // Identifiers are addresses of the table's own copy.
        std::string text = "Other";
        utlStringId other = table.AddString(text.c_str());
        EXPECT_NE(other.GetString(), text.c_str());
        EXPECT_NE(other, id);
        // Changing the caller's buffer after the call must not alter the stored text, which proves
        // that the table made a copy.
        text[0] = 'X';
        EXPECT_STREQ(table.GetString(other), "Other");
    }
}

TEST(StringTable, NullEmptyAndUnknownGiveNone)
{
    utlStringTable table;
    table.AddString("present");
    // The last two are near misses, one letter short of the stored text and one letter beyond it.
    // A comparison that stopped at the shorter length would wrongly accept them.
    struct { const char* text; } cases[] = {{nullptr}, {""}, {"absent"}, {"presen"}, {"presentx"}};
    for (auto& c : cases)
        EXPECT_EQ(table.GetId(c.text), utlStringId::ID_NONE) << (c.text ? c.text : "(null)");
    EXPECT_EQ(table.AddString(nullptr), utlStringId::ID_NONE);
    EXPECT_EQ(table.AddString(""), utlStringId::ID_NONE);
    EXPECT_FALSE(utlStringId::ID_NONE.IsValid());
    EXPECT_EQ(table.Count(), 1u);
}

TEST(StringTable, ManyEntriesStaySortedAndStable)
{
    utlStringTable table;
    std::vector<utlStringId> ids;
    std::vector<std::string> texts;
    // Enough text for several 64 KiB heap blocks.
    for (int i = 0; i < 6000; ++i) {
        // 7919 and 6000 share no factor, so the remainders visit each number from 0 to 5999
        // exactly once, but out of order: 0, 1919, 3838 and so on. The table therefore has to
        // insert in the middle as well as at the end.
        texts.push_back("Name_" + std::to_string((i * 7919) % 6000) + std::string(20, 'p'));
        ids.push_back(table.AddString(texts.back().c_str()));
    }
    EXPECT_EQ(table.Count(), 6000u);
    for (size_t i = 0; i < texts.size(); ++i) {
        std::string upper = texts[i];
        for (char& c : upper)
            c = static_cast<char>(toupper(c));
        // The identifiers were noted as the entries were added, so this shows that later
        // insertions neither moved nor replaced the earlier texts. Looking up in upper case tests
        // the folding at the same time.
        ASSERT_EQ(table.GetId(upper.c_str()), ids[i]) << texts[i];
        ASSERT_STREQ(ids[i].GetString(), texts[i].c_str());
    }
    // Texts that sort among the letters' cases, and punctuation between them.
    utlStringId under = table.AddString("a_b");
    // In ASCII both '[' and '_' lie between 'Z' and 'a'. Folding case must leave them distinct,
    // and the sort and the search must fold the same way, or such entries would be missed.
    utlStringId upperB = table.AddString("A[B");
    EXPECT_NE(under, upperB);
    EXPECT_EQ(table.GetId("A_B"), under);

    table.Clear();
    EXPECT_EQ(table.Count(), 0u);
    EXPECT_EQ(table.GetId(texts[0].c_str()), utlStringId::ID_NONE);
    EXPECT_TRUE(table.AddString("again").IsValid()); // usable after clearing
}

TEST(StringTable, ThreadSafeTableSharedByThreads)
{
    utlStringTable table(true);
    std::vector<std::thread> threads;
    // The outer vector has its full size before the threads start and a thread appends only to its
    // own element, so the table is the only object they modify together.
    std::vector<std::vector<utlStringId>> seen(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                std::string name = "shared" + std::to_string(i);
                // Threads with an odd number add the same names in upper case, so different
                // spellings race for one entry.
                if (t % 2)
                    for (char& c : name)
                        c = static_cast<char>(toupper(c));
                seen[t].push_back(table.AddString(name.c_str()));
            }
        });
    for (auto& th : threads)
        th.join();
    // 2000 additions from four threads must leave 500 entries, and the loop below requires the
    // same identifiers in each thread.
    EXPECT_EQ(table.Count(), 500u);
    for (int t = 1; t < 4; ++t)
        EXPECT_EQ(seen[t], seen[0]);
}

TEST(StringTable, ProcessWideTables)
{
    utlStringTable& global = utlStringTable::GetGlobal();
    EXPECT_EQ(&global, &utlStringTable::GetGlobal());
    EXPECT_TRUE(global.IsThreadSafe());
    EXPECT_FALSE(utlStringTable::GetGlobalUnlocked().IsThreadSafe());
    EXPECT_NE(&global, &utlStringTable::GetGlobalUnlocked());
    utlStringId id = global.AddString("MV:Main");
    EXPECT_EQ(global.GetId("mv:main"), id);
}

namespace
{
// Collects reports as text while it exists. It installs itself on construction and uninstalls on
// destruction, so a test that ends early still removes it.
class Recorder : public corErrorHandler {
public:
    Recorder() { Install(); }
    ~Recorder() override { Uninstall(); }
    int Handle(const char* file, int line, int level, const char*, const char* message) override
    {
        text += std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(level) + ":" + message;
        return corAnswerContinue;
    }
    std::string text;
};
} // namespace

TEST(StringHeap, UniqueHeapStoresEqualTextsOnce)
{
    utlStringHeap heap;
    EXPECT_TRUE(heap.IsUnique());
    // Without a block from Initialise the heap has nowhere to store text, and the call returns
    // null.
    EXPECT_EQ(heap.AddString("before"), nullptr); // no block yet
    ASSERT_TRUE(heap.Initialise(1024, true));
    const char* a = heap.AddString("alpha");
    const char* b = heap.AddString("alpha");
    const char* c = heap.AddString("Alpha"); // case-sensitive
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_EQ(heap.Count(), 2u);
    EXPECT_EQ(heap.AddString(""), nullptr);
    EXPECT_EQ(heap.AddString(nullptr), nullptr);

    // Initialising again switches the heap to keeping duplicates, so equal texts now get different
    // addresses. The earlier pointers are not used after this point.
    ASSERT_TRUE(heap.Initialise(1024, false));
    EXPECT_FALSE(heap.IsUnique());
    const char* d = heap.AddString("alpha");
    const char* e = heap.AddString("alpha");
    EXPECT_NE(d, e);
    EXPECT_STREQ(d, "alpha");

    // Longer than a block: the heap cannot give the bytes.
    std::string huge(2000, 'h');
    // 2000 characters exceed the block size of 1024, and the request fails with null; the text is
    // not spread over blocks.
    EXPECT_EQ(heap.AddString(huge.c_str()), nullptr);

    heap.Clear();
    EXPECT_EQ(heap.Count(), 0u);
}

TEST(StringHeap, DumpReportsCountThenEachString)
{
    // Declared before the heap, so the handler is still installed when the heap is destroyed.
    Recorder rec;
    utlStringHeap heap;
    heap.Initialise(256, true);
    heap.Dump(); // empty: silent
    EXPECT_EQ(rec.text, "");
    heap.AddString("one");
    heap.AddString("two");
    heap.Dump();
    // The form is file:line:level:message, so 157 is a source line passed with the report. Moving
    // that line in the heap's code changes the text expected here.
    EXPECT_EQ(rec.text, "util/utlStringHeap:157:1:utlStringHeap Contents: (2 char* strings)\n");
}
