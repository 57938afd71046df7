/*
 * Checks packs end to end through real files in a scratch directory: where entries are placed, how
 * freed space comes back, and what an index restores when the pack is opened again. Data goes in
 * through WriteEntry, which fills a record; the test puts that record in a table, and WriteIndex
 * stores the table behind the data for a later Open to read. Freeing takes two steps, dropping the
 * record from the table and handing it to FreeEntry, and the block becomes reusable only after the
 * next WriteIndex. Further tests cover name building and the bounded views through which entries
 * are read, also from several threads.
 */
#include "lumarc/assets/assPackEntryTable.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoPackOSFile.h"
#include "ostrel2/storage/stoViewFile.h"
#include "ostrel2/thread/thrThreading.h"
#include "storage_test_util.h"

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstring>
#include <thread>

namespace
{

// The step of 31 is odd, so the pattern repeats only after 256 bytes, and two different seeds give
// different bytes at each index. Data read from the wrong entry or the wrong offset therefore
// shows up in a plain string comparison.
std::string Bytes(uint32_t size, uint8_t seed)
{
    std::string out(size, '\0');
    for (uint32_t i = 0; i < size; ++i)
        out[i] = char(uint8_t(seed + i * 31));
    return out;
}

// Copies the bytes instead of casting the pointer, since the fields of an index can lie at
// unaligned offsets. There is no range check: the caller must make sure that at + 4 does not pass
// the end.
uint32_t U32(const std::string& bytes, size_t at)
{
    uint32_t v;
    memcpy(&v, bytes.data() + at, 4);
    return v;
}

// The table member is shared by the helpers and the test body, so a pack that was opened with some
// other table must not be filled through Add.
class PackTest : public ScratchTest {
protected:
    // Writes an entry and adds it to the table as the pack manager does.
    stoPackEntry Add(stoPackOSFile& pack, const char* name, const std::string& data, uint16_t codec = 0)
    {
        stoPackEntry entry;
        EXPECT_EQ(pack.WriteEntry(name, data.data(), uint32_t(data.size()), entry), 0) << name;
        // WriteEntry has set the name, owner, position and stored size; the rest is the caller's
        // part. The original size is made 5 larger than the stored one so that mixing up the two
        // fields would be noticed after a round trip.
        entry.originalSize = uint32_t(data.size()) + 5;
        entry.modificationTime = 0x12345678u + uint32_t(data.size());
        entry.codec = codec;
        table.Append(entry.name, entry);
        return entry;
    }
    // Reads through a shared view limited to the entry's slot range, so the pack's own file
    // position plays no part. Only the position and stored size of the record are used, which lets
    // a record from an earlier pack object be read through a newly opened one.
    std::string ReadEntry(stoPackOSFile& pack, const stoPackEntry& entry)
    {
        stoViewFile view(true, &pack, int(entry.position), int(entry.storedSize));
        std::string out(entry.storedSize, '\0');
        EXPECT_EQ(view.Read(out.data(), entry.storedSize), 0);
        return out;
    }
    assPackEntryTable table;
};

// A name without an extension gets ".glm", while "empty.pak" is used as given. Opening for writing
// creates the file; opening read-only fails on an absent file and must not create it. A file of
// zero bytes counts as a valid pack without entries, and a read-only pack refuses both kinds of
// write.
TEST_F(PackTest, NewEmptyAndAbsentPacks)
{
    {
        stoPackOSFile pack(false);
        ASSERT_EQ(pack.Open(Path("new").c_str(), table), 0);
        EXPECT_EQ(pack.GetPath(), Path("new"));
        EXPECT_TRUE(pack.CanRead());
        EXPECT_TRUE(pack.CanWrite());
        EXPECT_EQ(pack.GetDataEnd(), 0u);
    }
    EXPECT_TRUE(Exists("new.glm"));
    EXPECT_EQ(table.NameCount(), 0u);

    stoPackOSFile readOnly(true);
    EXPECT_EQ(readOnly.Open(Path("absent").c_str(), table), -1);
    EXPECT_FALSE(Exists("absent.glm"));

    WriteText("empty.pak", "");
    stoPackOSFile empty(true);
    EXPECT_EQ(empty.Open(Path("empty.pak").c_str(), table), 0);
    EXPECT_FALSE(empty.CanWrite());
    stoPackEntry entry;
    EXPECT_EQ(empty.WriteEntry("x", "a", 1, entry), -1);
    EXPECT_EQ(empty.WriteIndex(table), -1);
}

// Slots are 1024 bytes. One byte takes a whole slot, 1024 bytes take exactly one, and 1025 take
// two, so the entries start at 0, 1024 and 2048 and the data ends at 4096. The padding is part of
// the file: the last entry ends at 2048 + 1025 = 3073 and is followed by 1023 zeros.
TEST_F(PackTest, EntriesTakeWholeSlotsPaddedWithZeros)
{
    stoPackOSFile pack(false);
    ASSERT_EQ(pack.Open(Path("slots").c_str(), table), 0);
    stoPackEntry one = Add(pack, "one", "Q");
    stoPackEntry full = Add(pack, "full", Bytes(1024, 1));
    stoPackEntry more = Add(pack, "more", Bytes(1025, 2));
    EXPECT_EQ(one.position, 0u);
    EXPECT_EQ(one.storedSize, 1u);
    EXPECT_EQ(one.owner, &pack);
    EXPECT_STREQ(one.name.GetString(), "one");
    EXPECT_EQ(full.position, 1024u);
    EXPECT_EQ(more.position, 2048u);
    EXPECT_EQ(pack.GetDataEnd(), 4096u);

    const std::string file = ReadText("slots.glm");
    ASSERT_EQ(file.size(), 4096u);
    EXPECT_EQ(file[0], 'Q');
    EXPECT_EQ(file.substr(1, 1023), std::string(1023, '\0'));
    EXPECT_EQ(file.substr(1024, 1024), Bytes(1024, 1));
    EXPECT_EQ(file.substr(2048, 1025), Bytes(1025, 2));
    EXPECT_EQ(file.substr(3073), std::string(1023, '\0'));
}

// Sizes are compared after rounding up to whole slots, the smallest sufficient block wins, and the
// first one wins a tie. The new entry takes the front of the block and the remainder stays in the
// same place in the free list.
TEST_F(PackTest, FreeBlocksAreReusedBestFitFirstAndSplit)
{
    struct Case {
        const char* what;
        std::vector<uint32_t> blocks;   // stored sizes of the free blocks, in free-list order
        uint32_t size;                  // the new entry
        int taken;                      // index of the block used, -1 for data end
        std::vector<uint32_t> left;     // stored sizes of the free list afterwards
        const char* report;
    };
    // In the third case 3000 and 3072 both round to 3072, so the first is taken; one byte uses
    // 1024 of it and leaves 2048 at position 1024. In the fourth, 1500 rounds to 2048, so the 1500
    // block and the 2048 block fit equally well and the earlier one goes. In the last, 1000 rounds
    // to 1024, too small for 1025 bytes, which need 2048.
    const Case cases[] = {
        {"exact rounded fit", {2000}, 2048, 0, {}, "Removing empty chunk entirely"},
        {"split", {4096}, 2048, 0, {2048}, "Reducing chunk from 4096 to 2048 at 2048"},
        {"equal sizes: first wins", {3000, 3072}, 1, 0, {2048, 3072}, "Reducing chunk from 3000 to 2048 at 1024"},
        {"smallest that fits", {4096, 1500, 2048}, 1500, 1, {4096, 2048}, "Removing empty chunk entirely"},
        {"none fits", {1000}, 1025, -1, {1000}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own pack file, p0 to p4, and a cleared table, so no blocks or records
        // carry over from the case before.
        const std::string name = std::string("p") + std::to_string(&c - cases);
        table.Clear();
        stoPackOSFile pack(false);
        ASSERT_EQ(pack.Open(Path(name).c_str(), table), 0);
        std::vector<stoPackEntry> blocks;
        for (uint32_t size : c.blocks)
            blocks.push_back(Add(pack, "block", Bytes(size, 3)));
        Add(pack, "keep", "k");   // free space at the end of the slots is given up
        // The blocks were all added under one name and so share one list; clearing it once drops
        // their records. The copies in blocks are what FreeEntry gets below.
        table.Find(blocks[0].name)->clear();
        for (stoPackEntry& block : blocks)
            ASSERT_EQ(pack.FreeEntry(block), 0);
        // Freed blocks are reused once an index no longer names them.
        ASSERT_EQ(pack.WriteIndex(table), 0);
        // Both ends are taken after the index is written and before the new entry: a reused block
        // must leave the data end alone, and an appended entry must start behind the index just
        // written.
        const uint32_t dataEnd = pack.GetDataEnd();
        const uint32_t fileEnd = uint32_t(ReadText(name + ".glm").size());

        // Created only after the setup, so that the single report expected below belongs to the
        // new entry.
        StorageReports reports;
        stoPackEntry entry = Add(pack, "new", Bytes(c.size, 9));
        if (c.taken >= 0) {
            EXPECT_EQ(entry.position, blocks[size_t(c.taken)].position);
            EXPECT_EQ(pack.GetDataEnd(), dataEnd);
            ASSERT_EQ(reports.reports.size(), 1u);
            EXPECT_EQ(reports.reports[0].level, corLevelInfo);
            EXPECT_EQ(reports.reports[0].message, c.report);
        } else {
            // Past the live index, at the next whole slot.
            EXPECT_EQ(entry.position, (fileEnd + 1023) / 1024 * 1024);
            EXPECT_TRUE(reports.reports.empty());
        }
        std::vector<uint32_t> left;
        for (const stoPackEntry& block : pack.GetFreeList())
            left.push_back(block.storedSize);
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(ReadEntry(pack, entry), Bytes(c.size, 9));
        // DumpFreeList returns the sum of the stored sizes in the free list, not the number of
        // blocks.
        int total = 0;
        for (uint32_t size : c.left)
            total += int(size);
        EXPECT_EQ(pack.DumpFreeList(), total);
    }
}

// Ownership is checked before anything changes, so a refused entry keeps its name and can still be
// freed by its own pack. A successful call invalidates the name in the caller's record and puts
// the block in the pending list, not yet in the free list.
TEST_F(PackTest, FreeEntryRefusesAnotherPacksEntry)
{
    stoPackOSFile a(false), b(false);
    ASSERT_EQ(a.Open(Path("a").c_str(), table), 0);
    ASSERT_EQ(b.Open(Path("b").c_str(), table), 0);
    stoPackEntry entry = Add(a, "x", "data");
    EXPECT_EQ(b.FreeEntry(entry), -1);
    EXPECT_TRUE(entry.name.IsValid());
    EXPECT_EQ(a.FreeEntry(entry), 0);
    EXPECT_FALSE(entry.name.IsValid());
    EXPECT_EQ(a.GetPendingFreeList().size(), 1u);
    EXPECT_TRUE(a.GetFreeList().empty());
}

TEST_F(PackTest, IndexRoundTripKeepsEntriesNamesAndFreeBlocks)
{
    std::vector<stoPackEntry> written;
    {
        stoPackOSFile pack(false);
        ASSERT_EQ(pack.Open(Path("round").c_str(), table), 0);
        written.push_back(Add(pack, "tex/Zeta.dds", Bytes(3000, 1), 2));
        written.push_back(Add(pack, "Alpha", Bytes(10, 2), 1));
        stoPackEntry gone = Add(pack, "gone", Bytes(2048, 3));
        written.push_back(Add(pack, "ALPHA", Bytes(700, 4)));   // the same name, another spelling
        written.push_back(Add(pack, "beta", "", 0));
        // The list must be cleared first, because FreeEntry invalidates gone.name and the lookup
        // would then have no name to go by.
        table.Find(gone.name)->clear();   // the pack manager drops the freed record
        ASSERT_EQ(pack.FreeEntry(gone), 0);
        ASSERT_EQ(pack.WriteIndex(table), 0);
    }
    // From the data end onwards the file holds the zero-terminated names, then an 8-byte chunk
    // header, three 4-byte fields (data end, size of the name table, record count), the 22-byte
    // records, a zero and finally the index start. A reader begins at the last four bytes and
    // works backwards from there.
    const std::string file = ReadText("round.glm");
    const uint32_t indexStart = U32(file, file.size() - 4);
    EXPECT_EQ(U32(file, file.size() - 8), 0u);
    EXPECT_EQ(file.substr(indexStart, 8), "CHNKBLXX");
    const uint32_t dataEnd = U32(file, indexStart + 8);
    // One name per distinct name, in case-insensitive order.
    EXPECT_EQ(file.substr(dataEnd, indexStart - dataEnd), std::string("Alpha\0beta\0tex/Zeta.dds\0", 24));
    // The emptied list of "gone" adds neither a name nor a named record; its block is stored as a
    // record of its own. With five records the index takes 20 + 110 bytes, plus the 8 at the end.
    EXPECT_EQ(U32(file, indexStart + 16), 5u);   // four named entries and one free block
    EXPECT_EQ(file.size(), indexStart + 20 + 5 * 22 + 8);

    // A fresh table makes sure that whatever is found below came from the file and not from the
    // records added while writing.
    assPackEntryTable reread;
    stoPackOSFile pack(true);
    ASSERT_EQ(pack.Open(Path("round").c_str(), reread), 0);
    EXPECT_EQ(pack.GetDataEnd(), dataEnd);
    size_t found = 0;
    reread.ForEach([&](utlStringId name, const assPackEntryTable::List& list) {
        for (const stoPackEntry& e : list) {
            ++found;
            EXPECT_EQ(e.owner, &pack);
            EXPECT_EQ(e.name, name);
            bool matched = false;
            for (const stoPackEntry& w : written) {
                // Positions identify the records, since "Alpha" and "ALPHA" share one name id and
                // could not be told apart by name.
                if (w.position == e.position) {
                    matched = true;
                    EXPECT_EQ(e.name, w.name);
                    EXPECT_EQ(e.storedSize, w.storedSize);
                    EXPECT_EQ(e.originalSize, w.originalSize);
                    EXPECT_EQ(e.modificationTime, w.modificationTime);
                    EXPECT_EQ(e.codec, w.codec);
                    EXPECT_EQ(ReadEntry(pack, e), ReadEntry(pack, w));
                }
            }
            EXPECT_TRUE(matched) << e.position;
        }
    });
    EXPECT_EQ(found, written.size());
    // Looking up a third spelling finds the same list, as name ids ignore case.
    const assPackEntryTable::List* alpha = reread.Find(utlStringTable::GetGlobal().GetId("alpha"));
    ASSERT_NE(alpha, nullptr);
    ASSERT_EQ(alpha->size(), 2u);
    EXPECT_EQ((*alpha)[0].storedSize, 10u);   // a name's entries keep the table's order
    EXPECT_EQ((*alpha)[1].storedSize, 700u);
    ASSERT_EQ(pack.GetFreeList().size(), 1u);
    EXPECT_EQ(pack.GetFreeList()[0].storedSize, 2048u);
    EXPECT_FALSE(pack.GetFreeList()[0].name.IsValid());
}

// New data and the new index go past the end and the trailer comes last:
// until the next index is complete the pack opens as it did before.
TEST_F(PackTest, UpdatesNeverOverwriteTheLiveIndex)
{
    stoPackEntry first;
    {
        stoPackOSFile pack(false);
        ASSERT_EQ(pack.Open(Path("safe").c_str(), table), 0);
        first = Add(pack, "first", Bytes(100, 1));
        ASSERT_EQ(pack.WriteIndex(table), 0);
        // Appended without a new index, as if the program stopped here.
        Add(pack, "second", Bytes(5000, 2));
    }
    // Names with empty lists are skipped because clearing a list leaves its name in the table. The
    // result is sorted so that the comparison does not depend on the order of ForEach.
    auto names = [](assPackEntryTable& t) {
        std::vector<std::string> out;
        t.ForEach([&](utlStringId name, const assPackEntryTable::List& list) {
            if (!list.empty())
                out.push_back(name.GetString());
        });
        std::sort(out.begin(), out.end());
        return out;
    };
    {
        assPackEntryTable reread;
        stoPackOSFile pack(false);
        ASSERT_EQ(pack.Open(Path("safe").c_str(), reread), 0);
        EXPECT_EQ(names(reread), std::vector<std::string>{"first"});
        EXPECT_EQ(ReadEntry(pack, reread.Find(first.name)->front()), Bytes(100, 1));
        // Written again and indexed this time.
        stoPackEntry e;
        // Written directly and not through Add, which would put the record in the fixture's table,
        // while this pack is indexed from reread.
        ASSERT_EQ(pack.WriteEntry("second", Bytes(5000, 2).data(), 5000, e), 0);
        reread.Append(e.name, e);
        ASSERT_EQ(pack.WriteIndex(reread), 0);
        ASSERT_EQ(pack.WriteIndex(reread), 0);   // a rewrite without changes
    }
    assPackEntryTable last;
    stoPackOSFile pack(true);
    ASSERT_EQ(pack.Open(Path("safe").c_str(), last), 0);
    EXPECT_EQ(names(last), (std::vector<std::string>{"first", "second"}));
    const stoPackEntry& second = last.Find(utlStringTable::GetGlobal().GetId("second"))->front();
    EXPECT_EQ(ReadEntry(pack, second), Bytes(5000, 2));
}

// A block freed after the last index is still named by it: reusing it before
// the next index would make that entry open with another entry's bytes after
// a crash.
TEST_F(PackTest, FreedBlocksWaitForTheNextIndex)
{
    stoPackEntry old;
    {
        stoPackOSFile pack(false);
        ASSERT_EQ(pack.Open(Path("pending").c_str(), table), 0);
        old = Add(pack, "old", Bytes(2000, 1));
        Add(pack, "keep", Bytes(10, 2));
        ASSERT_EQ(pack.WriteIndex(table), 0);
        table.Find(old.name)->clear();
        // FreeEntry gets a copy because it invalidates the name, and old is still needed for its
        // position and for the lookup after reopening.
        stoPackEntry freed = old;
        ASSERT_EQ(pack.FreeEntry(freed), 0);
        // The same size as the freed block on purpose: it would be a perfect fit if pending blocks
        // were already offered for reuse.
        const stoPackEntry fresh = Add(pack, "fresh", Bytes(2000, 3));
        EXPECT_NE(fresh.position, old.position);
        EXPECT_EQ(fresh.position % 1024, 0u);
        // The program stops here, before any index is written.
    }
    assPackEntryTable reread;
    {
        stoPackOSFile pack(false);
        ASSERT_EQ(pack.Open(Path("pending").c_str(), reread), 0);
        const assPackEntryTable::List* list = reread.Find(old.name);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(ReadEntry(pack, list->front()), Bytes(2000, 1));
        EXPECT_EQ(reread.Find(utlStringTable::GetGlobal().GetId("fresh")), nullptr);

        // Freed and indexed: now the block is taken.
        stoPackEntry freed = list->front();
        reread.Find(old.name)->clear();
        ASSERT_EQ(pack.FreeEntry(freed), 0);
        ASSERT_EQ(pack.WriteIndex(reread), 0);
        stoPackEntry reused;
        // 1500 bytes round up to 2048, just what the 2000 bytes of the old entry occupied, so the
        // freed block fits exactly.
        ASSERT_EQ(pack.WriteEntry("reused", Bytes(1500, 4).data(), 1500, reused), 0);
        EXPECT_EQ(reused.position, old.position);
    }
}

// Each index goes where it overwrites nothing the live one needs, and the
// space of the one it replaces comes back, so rewrites do not grow the pack.
TEST_F(PackTest, RewritesKeepThePackSizeBoundedAndReturnTheOldIndex)
{
    std::vector<stoPackEntry> entries;
    stoPackOSFile pack(false);
    ASSERT_EQ(pack.Open(Path("rewrite").c_str(), table), 0);
    for (uint32_t size : {1000u, 1u, 3000u})
        entries.push_back(Add(pack, ("e" + std::to_string(size)).c_str(), Bytes(size, uint8_t(size))));
    // 1000 bytes and 1 byte take one slot each and 3000 bytes take three, so the first index can
    // start at 5120.
    const uint32_t slotsEnd = 1024 + 1024 + 3072;
    std::vector<size_t> sizes;
    // The number of rounds matters to the checks after the loop, which expect the last index to
    // lie behind the one it replaced.
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(pack.WriteIndex(table), 0) << i;
        sizes.push_back(ReadText("rewrite.glm").size());
        assPackEntryTable reread;
        // A second, read-only pack opens the file while the first is still open, so each index
        // must be complete on disk when WriteIndex returns.
        stoPackOSFile check(true);
        ASSERT_EQ(check.Open(Path("rewrite").c_str(), reread), 0) << i;
        for (const stoPackEntry& e : entries) {
            const assPackEntryTable::List* list = reread.Find(e.name);
            ASSERT_TRUE(list && list->size() == 1) << i;
            EXPECT_EQ(ReadEntry(check, list->front()), ReadEntry(pack, e)) << i;
        }
        // The second index has to go behind the first, which is still live while it is written, so
        // the file may grow once. From the third on, the space given back has to be enough.
        if (i >= 2) {
            EXPECT_LE(sizes[i], sizes[1]) << i;
        }
    }
    // The first index follows the slots: names "e1", "e1000", "e3000", the
    // fixed fields, three records, gap and trailer.
    EXPECT_EQ(sizes[0], slotsEnd + 15 + 20 + 3 * 22 + 8);
    // The last rewrite had to go past the index before it, whose space
    // became a free block right after the slots.
    ASSERT_EQ(pack.GetFreeList().size(), 1u);
    EXPECT_EQ(pack.GetFreeList()[0].position, slotsEnd);
    // One byte needs a single slot, so it must land in the returned index space and not at the end
    // of the file.
    const stoPackEntry small = Add(pack, "small", "s");
    EXPECT_EQ(small.position, slotsEnd);
}

TEST_F(PackTest, FailedIndexWriteIsReported)
{
    stoPackOSFile pack(false);
    ASSERT_EQ(pack.Open(Path("full").c_str(), table), 0);
    Add(pack, "a", Bytes(10, 1));
    ASSERT_EQ(pack.WriteIndex(table), 0);
    const std::string before = ReadText("full.glm");
    // By default this signal ends the process when a write passes the size limit. When it is
    // ignored, the write call fails with an error that the pack can report.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // Only the soft limit is lowered, so it can be raised again afterwards. The new index may not
    // overwrite the live one and must go behind it, where four more bytes are not enough.
    tight.rlim_cur = before.size() + 4;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    int result = pack.WriteIndex(table);
    // Restored before the results are checked, so that a failing check cannot leave the limit in
    // force for later tests.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(ReadText("full.glm"), before);
}

// Open has to validate the index as a whole before it hands anything over: after a failure both
// the table and the free list must be empty.
TEST_F(PackTest, DamagedIndexFailsTheOpen)
{
    {
        stoPackOSFile pack(false);
        ASSERT_EQ(pack.Open(Path("good").c_str(), table), 0);
        Add(pack, "name", Bytes(300, 1));
        stoPackEntry gone = Add(pack, "gone", Bytes(300, 1));
        table.Find(gone.name)->clear();
        ASSERT_EQ(pack.FreeEntry(gone), 0);
        ASSERT_EQ(pack.WriteIndex(table), 0);
    }
    const std::string good = ReadText("good.glm");
    const size_t n = good.size();
    const uint32_t s = U32(good, n - 4);
    // The records start after the 8-byte header and three 4-byte fields. Within a record the
    // position is at 0, the stored size at 4 and the name offset at 12; the cases rely on the
    // named entry being first and the free block second.
    const size_t records = s + 20;
    // Takes the bytes by value, so each case is the good file with a single field changed.
    auto put = [](std::string bytes, size_t at, uint32_t v) {
        memcpy(bytes.data() + at, &v, 4);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    // The huge values aim at 32-bit sums that wrap. A position of 0xFFFFFF00 plus 300 stored bytes
    // comes to 44, which looks well inside the data unless the overflow is noticed. A name offset
    // of 2 is inside the table but points into the middle of "name".
    const Case cases[] = {
        {"shorter than a trailer", "ab"},
        {"index start past the end", put(good, n - 4, uint32_t(n))},
        {"index start -1", put(good, n - 4, 0xFFFFFFFFu)},
        {"index start 0", put(good, n - 4, 0)},
        {"bad header", put(good, s, 0x4B4E4843u + 1)},
        {"data end past the index", put(good, s + 8, s + 1)},
        {"data end huge", put(good, s + 8, 0xFFFFFF00u)},
        {"name table size wrong", put(good, s + 12, 3)},
        {"name table size huge", put(good, s + 12, 0xFFFFFFF0u)},
        {"entry count huge", put(good, s + 16, 0x40000000u)},
        {"entry count one more", put(good, s + 16, 3)},
        {"entry past data end", put(good, records + 4, 0x10000u)},
        {"position wraps", put(good, records, 0xFFFFFF00u)},
        {"free block past data end", put(good, records + 22 + 4, 0x8000u)},
        {"name offset not a name", put(good, records + 12, 2)},
        {"name offset outside", put(good, records + 12, 0x7FFFFFFFu)},
        {"last name without zero", [&] {
             std::string b = good;
             // The byte before the index start is the zero that ends the last name; without it the
             // name would run on into the chunk header.
             b[s - 1] = 'x';
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText("bad.glm", c.bytes);
        assPackEntryTable fresh;
        StorageReports reports;   // damaged chunk headers may be reported
        stoPackOSFile pack(true);
        EXPECT_EQ(pack.Open(Path("bad").c_str(), fresh), -1);
        EXPECT_EQ(fresh.NameCount(), 0u);
        EXPECT_TRUE(pack.GetFreeList().empty());
    }
    // The unchanged bytes go through the same file name and must open, which shows that the
    // failures above come from the edits.
    WriteText("bad.glm", good);
    assPackEntryTable fresh;
    stoPackOSFile pack(true);
    EXPECT_EQ(pack.Open(Path("bad").c_str(), fresh), 0);
}

// The index may also be in the text form of chunk files.
TEST_F(PackTest, TextIndexIsAccepted)
{
    stoPackEntry entry;
    {
        stoPackOSFile pack(false);
        ASSERT_EQ(pack.Open(Path("text").c_str(), table), 0);
        entry = Add(pack, "notes.txt", Bytes(40, 7), 3);
    }
    stoFileMemory index(64);
    {
        stoChunkWriter writer(&index, stoChunkText);
        // In order: data end, size of the name table, record count, then the record's position,
        // stored size, original size and name offset. The codec and time follow separately because
        // the codec has only 16 bits.
        const uint32_t fields[] = {1024, 10, 1, 0, 40, 45, 0};
        for (const uint32_t& v : fields)
            writer.WriteUint32(&v);
        const int16_t codec = 3;
        writer.WriteInt16(&codec);
        // Differs from the time Add put in its record, so finding 99 later proves that the value
        // came from the text index.
        const uint32_t time = 99;
        writer.WriteUint32(&time);
        ASSERT_EQ(writer.GetErrorState(), 0);
    }
    std::string file = ReadText("text.glm");
    // Without WriteIndex the file is just the one padded slot, so the names can be appended at
    // 1024.
    ASSERT_EQ(file.size(), 1024u);
    // The explicit length keeps the terminating zero, which makes the table 10 bytes long and puts
    // the index at 1024 + 10 = 1034, the value in the tail.
    file += std::string("notes.txt\0", 10);
    file += std::string(reinterpret_cast<const char*>(index.GetData()), size_t(index.GetLength()));
    const uint32_t tail[2] = {0, 1034};
    file += std::string(reinterpret_cast<const char*>(tail), 8);
    WriteText("text.glm", file);

    assPackEntryTable reread;
    stoPackOSFile pack(true);
    ASSERT_EQ(pack.Open(Path("text").c_str(), reread), 0);
    const assPackEntryTable::List* list = reread.Find(entry.name);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].storedSize, 40u);
    EXPECT_EQ((*list)[0].originalSize, 45u);
    EXPECT_EQ((*list)[0].codec, 3u);
    EXPECT_EQ((*list)[0].modificationTime, 99u);
    EXPECT_EQ(ReadEntry(pack, (*list)[0]), Bytes(40, 7));
}

// A matching root is removed regardless of case, together with the run of separators after it; a
// path outside the root stays whole. With a null or empty root only the part after the last "/" is
// kept, or after the last backslash if there is no "/".
TEST(PackNameTest, MakeEntryName)
{
    struct Case {
        const char* root;
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"c:/data", "C:/Data//tex/a.dds", "tex/a.dds"},
        {"c:/data", "c:/data\\\\x.tga", "x.tga"},
        {"c:/data/", "c:/DATA/x.tga", "x.tga"},
        {"c:/data", "c:/database/x", "c:/database/x"},   // the root ends at a separator
        {"c:/data", "d:/data/x", "d:/data/x"},
        {"c:/data", "c:/data", ""},
        {nullptr, "a\\b/c.dds", "c.dds"},
        {nullptr, "a/b\\c.dds", "b\\c.dds"},            // "/" is looked for first
        {"", "x\\y.dds", "y.dds"},
        {nullptr, "plain", "plain"},
    };
    for (const Case& c : cases) {
        // Starts with other text so that a result of "" proves the string was replaced and not
        // just left alone.
        std::string out = "junk";
        stoPackOSFile::MakeEntryName(c.root, out, c.path);
        EXPECT_EQ(out, c.name) << (c.root ? c.root : "(none)") << " " << c.path;
    }
    EXPECT_LT(stoPackOSFile::CompareNames("alpha", "BETA"), 0);
    EXPECT_EQ(stoPackOSFile::CompareNames(nullptr, ""), 0);
}

class ViewTest : public ScratchTest {
protected:
    void SetUp() override
    {
        ScratchTest::SetUp();
        WriteText("data.bin", "0123456789abcdefghij");
        ASSERT_EQ(file.Open(Path("data.bin").c_str(), stoFileModeReadWrite), 0);
    }
    stoFileOSFile file;
};

TEST_F(ViewTest, ReadsSeeksAndStaysInsideItsRange)
{
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared);
        // File offsets 5 to 14; positions inside the view count from 0, and a read that would pass
        // its end fails as a whole.
        stoViewFile view(shared, &file, 5, 10);   // "56789abcde"
        EXPECT_EQ(view.Tell(), 0);
        EXPECT_EQ(view.GetLength(), 10);
        EXPECT_FALSE(view.IsEOF());
        char buffer[16] = {};
        ASSERT_EQ(view.Read(buffer, 4), 0);
        EXPECT_EQ(std::string(buffer, 4), "5678");
        EXPECT_EQ(view.Tell(), 4);
        // Beyond the end: nothing moves.
        EXPECT_EQ(view.Read(buffer, 7), -1);
        EXPECT_EQ(view.Tell(), 4);
        ASSERT_EQ(view.Read(buffer, 6), 0);
        EXPECT_EQ(std::string(buffer, 6), "9abcde");
        EXPECT_TRUE(view.IsEOF());
        EXPECT_EQ(view.Read(buffer, 1), -1);

        struct SeekCase {
            int offset, origin, result, tell;
        };
        // The cases build on each other, starting at the end, position 10. Origin 0 counts from
        // the start, 1 from the current position and 2 from the end, so the steps give 3, 3 + 2 =
        // 5 and 10 - 4 = 6. An unknown origin or a target before the start leaves the position at
        // 6.
        const SeekCase seeks[] = {
            {3, 0, 0, 3}, {2, 1, 0, 5}, {-4, 2, 0, 6}, {0, 7, -1, 6}, {-100, 0, -1, 6},
        };
        for (const SeekCase& s : seeks) {
            EXPECT_EQ(view.Seek(s.offset, s.origin), s.result) << s.offset << "," << s.origin;
            EXPECT_EQ(view.Tell(), s.tell) << s.offset << "," << s.origin;
        }
        ASSERT_EQ(view.Read(buffer, 1), 0);
        EXPECT_EQ(buffer[0], 'b');

        // The whole view whatever the position, which is kept.
        int length = 0;
        void* memory = view.AcquireMemoryBuffer(&length);
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(length, 10);
        EXPECT_EQ(std::string(static_cast<char*>(memory), 10), "56789abcde");
        // A second acquire returns the same buffer, and each acquire is matched by one release.
        EXPECT_EQ(view.AcquireMemoryBuffer(&length), memory);
        view.ReleaseMemoryBuffer();
        view.ReleaseMemoryBuffer();
        EXPECT_EQ(view.Tell(), 7);
        ASSERT_EQ(view.Rewind(), 0);
        EXPECT_EQ(view.Tell(), 0);
        EXPECT_TRUE(view.IsOpen());
        EXPECT_TRUE(view.CanRead());
        EXPECT_TRUE(view.IsSeekable());
    }
}

// The reads alternate so that a position shared between the views would give the wrong bytes. The
// refused write would end at 3 + 3 = 6 in a view of 5; the accepted one replaces file bytes 13 and
// 14.
TEST_F(ViewTest, SharedViewsKeepTheirOwnPositionAndWritesStayInside)
{
    stoViewFile a(true, &file, 0, 5);
    stoViewFile b(true, &file, 10, 5);
    char buffer[8] = {};
    ASSERT_EQ(a.Read(buffer, 2), 0);
    ASSERT_EQ(b.Read(buffer + 2, 2), 0);
    ASSERT_EQ(a.Read(buffer + 4, 2), 0);
    EXPECT_EQ(std::string(buffer, 6), "01ab23");

    ASSERT_EQ(b.Seek(3, 0), 0);
    EXPECT_EQ(b.Write("XYZ", 3), -1);   // would overwrite the bytes after the view
    ASSERT_EQ(b.Write("XY", 2), 0);
    EXPECT_EQ(b.GetLength(), 5);
    file.Close();
    EXPECT_EQ(ReadText("data.bin"), "0123456789abcXYfghij");
}

TEST_F(PackTest, ViewsReadFromSeveralThreadsWhileThePackGrows)
{
    // Switched on before the pack exists and off again only after both readers have been joined.
    thrEnableThreading();
    stoPackOSFile pack(false);
    ASSERT_EQ(pack.Open(Path("threads").c_str(), table), 0);
    const stoPackEntry a = Add(pack, "a", Bytes(70000, 1));
    const stoPackEntry b = Add(pack, "b", Bytes(50000, 2));
    // Both reader threads add to this count, so it has to be atomic; it is checked once they have
    // finished.
    std::atomic<int> failures{0};
    auto reader = [&](const stoPackEntry& entry, uint8_t seed) {
        // The two entries use different seeds, so a read that picked up the other thread's
        // position would not match.
        const std::string expected = Bytes(entry.storedSize, seed);
        for (int round = 0; round < 20; ++round) {
            stoViewFile view(true, &pack, int(entry.position), int(entry.storedSize));
            std::string got(entry.storedSize, '\0');
            for (uint32_t at = 0; at < entry.storedSize; at += 1000) {
                const uint32_t n = std::min<uint32_t>(1000, entry.storedSize - at);
                if (view.Read(got.data() + at, n) != 0)
                    ++failures;
            }
            if (got != expected)
                ++failures;
        }
    };
    std::thread t1(reader, a, 1);
    std::thread t2(reader, b, 2);
    // The pack manager's own writes move the shared position meanwhile.
    for (int i = 0; i < 20; ++i) {
        stoPackEntry e;
        // The records are dropped on purpose: these writes only have to move the file position and
        // extend the file while the readers run.
        EXPECT_EQ(pack.WriteEntry("more", Bytes(3000, 5).data(), 3000, e), 0);
    }
    // The readers use pack and failures by reference, so both must end before either goes out of
    // scope.
    t1.join();
    t2.join();
    EXPECT_EQ(failures.load(), 0);
    thrDisableThreading();
}

} // namespace
