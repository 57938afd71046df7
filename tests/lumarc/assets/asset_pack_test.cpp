// Packs built with the project's own pack writer, read back through the pack
// manager, its codecs, the pack-file resolver and pack-file blocks.
#include "lumarc/assets/assBlock.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/assets/assPackCodec.h"
#include "lumarc/assets/assPackFileResolver.h"
#include "lumarc/assets/assPackManager.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoViewFile.h"
#include "ostrel2/thread/thrThreading.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Collects the reports made during its lifetime as text, so that a test can ask for them
// afterwards. It is installed as the error handler from construction to destruction. The list is
// locked in each method because the concurrent test opens files, and so makes reports, on two
// threads at once.
class Reports : public corErrorHandler {
public:
    Reports() { Install(); }
    ~Reports() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The level goes in front with a space, so a level 2 report of "x" is kept as "2 x". Saw
        // compares exactly two characters, which works for levels of one digit.
        m_seen.push_back(std::to_string(level) + " " + message);
        return corAnswerContinue;
    }
    // Whether a report of the level held the text.
    bool Saw(int level, const std::string& text)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        for (const std::string& s : m_seen)
            if (s.compare(0, 2, std::to_string(level) + " ") == 0 && s.find(text) != std::string::npos)
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_seen.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_seen;
};

// Makes repeatable test bytes: the same size and seed give the same text, and different seeds keep
// entries apart, so bytes read from the wrong entry show up. The arithmetic wraps at 32 bits by
// design of the unsigned type.
std::string Pattern(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        // The letter comes from the upper half of x, as the low bits of such a generator repeat
        // after a few steps. From x = 1 the next x is 1103527590; shifted by 16 that is 16838, and
        // 16838 % 7 = 3 gives 'd'.
        x = x * 1103515245u + 12345u;
        // Runs of letters compress, yet every position is checked.
        bytes[i] = char('a' + (x >> 16) % 7);
    }
    return bytes;
}

// Turns an entry's bytes into the form stored in the pack. A codec other than zlib or bzip2 falls
// through to the end and gives the bytes unchanged.
std::string Compress(uint16_t codec, const std::string& bytes)
{
    if (codec == assPackCodecZlib) {
        // compressBound gives the worst case, so compress2 cannot run out of room. The length goes
        // in as the room and comes back as the bytes written.
        uLongf length = compressBound(uLong(bytes.size()));
        std::string out(length, '\0');
        EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &length,
                            reinterpret_cast<const Bytef*>(bytes.data()), uLong(bytes.size()), 9),
                  Z_OK);
        // Without this cut the unused zeros at the end would be written to the pack and counted in
        // the stored size.
        out.resize(length);
        return out;
    }
    if (codec == assPackCodecBzip2) {
        // bzip2 can make small input larger, so the room is the size plus one percent plus 600:
        // for the single byte "x" that is 1 + 0 + 600 = 601.
        unsigned length = unsigned(bytes.size() + bytes.size() / 100 + 600);
        std::string out(length, '\0');
        EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(bytes.data()),
                                           unsigned(bytes.size()), 9, 0, 0),
                  BZ_OK);
        out.resize(length);
        return out;
    }
    return bytes;
}

// One entry for BuildPack. The tests fill it with braces in field order and leave off the tail, so
// a new or moved field changes what those lists mean.
struct Item {
    std::string name;
    std::string bytes;
    uint16_t codec = assPackCodecStored;
    uint32_t time = 0;
    // Written, then given up: its space stays behind as a free chunk.
    bool freed = false;
    // The stored bytes as they stand, when not made from bytes by the codec.
    std::string stored;
};

// Writes the items in order with the pack writer, then its index.
void BuildPack(const std::string& path, const std::vector<Item>& items)
{
    // Opening for writing also takes up the entries of an existing pack, so a file from an earlier
    // run has to go first. The name is passed to Open without the extension, which is added there.
    std::remove((path + ".glm").c_str());
    assPackEntryTable table;
    stoPackOSFile pack(false);
    // A failed ASSERT returns from this function alone; the calling test runs on and meets the
    // missing or partial pack at its own checks.
    ASSERT_EQ(pack.Open(path.c_str(), table), 0);
    for (const Item& item : items) {
        // An empty stored field means that the bytes are run through the codec. An entry with
        // given stored bytes still takes its uncompressed size from bytes, so the two must agree.
        const std::string stored = item.stored.empty() ? Compress(item.codec, item.bytes) : item.stored;
        stoPackEntry entry;
        ASSERT_EQ(pack.WriteEntry(item.name.c_str(), stored.data(), uint32_t(stored.size()), entry), 0);
        // The writer was handed nothing but the stored bytes, so the size before compression, the
        // codec and the time are filled in here, before the entry goes into the table that the
        // index is written from.
        entry.originalSize = uint32_t(item.bytes.size());
        entry.codec = item.codec;
        entry.modificationTime = item.time;
        if (item.freed)
            ASSERT_EQ(pack.FreeEntry(entry), 0);
        else
            table.Append(entry.name, entry);
    }
    // The index goes last, once the table is complete. Freed entries are not in the table; they
    // reach the index through the pack's own free list, as a record without a name.
    ASSERT_EQ(pack.WriteIndex(table), 0);
    pack.Close();
}

std::string ReadBytes(const std::string& path)
{
    std::string bytes;
    // A file that cannot be opened gives an empty string, the same as an empty file.
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char chunk[4096];
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
            bytes.append(chunk, n);
        fclose(f);
    }
    return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    // An existing file is cut to nothing first, so no old bytes remain after a shorter text.
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

uint32_t Get32(const std::string& b, size_t at)
{
    // Copied with memcpy because records are 22 bytes apart and a number in them need not be
    // aligned. The value is taken in the machine's own byte order, which has to be low byte first
    // to match the pack. The caller sees to it that four bytes lie at the offset.
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}

void Put32(std::string& b, size_t at, uint32_t v)
{
    memcpy(b.data() + at, &v, 4);
}

// Where things lie in a pack's bytes.
struct Layout {
    // Members are initialised in the order declared here, and the other three are read at offsets
    // from indexStart, so it has to stay first.
    uint32_t indexStart, dataEnd, namesLength, count;
    // The last four bytes of a pack say where the index starts. There, after eight header bytes,
    // come the data end, the names length and the record count. For GoldenPack's 3178 bytes this
    // gives 3084, 3072, 12 and 3. Nothing is checked, so it is meant for undamaged bytes.
    explicit Layout(const std::string& b)
        : indexStart(Get32(b, b.size() - 4)), dataEnd(Get32(b, indexStart + 8)),
          namesLength(Get32(b, indexStart + 12)), count(Get32(b, indexStart + 16))
    {
    }
    // A record holds offset, stored size, file size and name offset at 0, 4, 8 and 12, the codec
    // in two bytes at 16 and the time at 18, 22 bytes in all. Record 1 of GoldenPack lies at 3084
    // + 20 + 22 = 3126.
    size_t Record(uint32_t i) const { return indexStart + 20 + 22 * size_t(i); }
    // The record of the entry with the name.
    size_t RecordOf(const std::string& b, const std::string& name) const
    {
        // The names block starts at the data end, and records hold offsets from there: "b.txt"
        // found at 3078 in GoldenPack gives 6. The closing zero keeps "a.tx" from matching
        // "a.txt". A name that is also the tail of an earlier one would be found there first and
        // match no record. Case counts here.
        const size_t at = b.find(name + '\0', dataEnd);
        for (uint32_t i = 0; i < count; ++i)
            if (Get32(b, Record(i) + 12) == at - dataEnd)
                return Record(i);
        // This marks the test as failed without stopping it; the first record is returned so that
        // the caller still has an offset to work with.
        ADD_FAILURE() << name;
        return Record(0);
    }
};

// The stream's whole content, read in pieces of an odd size.
std::string Drain(stoFile* file)
{
    // A null stream or a failed read gives a marker text, so comparing with the expected bytes
    // fails with a readable message. The stream stays the caller's to delete.
    std::string out;
    if (!file)
        return "<null>";
    const int length = file->GetLength();
    out.resize(size_t(length));
    // Content of 70000 bytes takes 70 reads of 997 and a last one of 210, so the pieces seldom
    // line up with any block boundary. The last read is cut to what remains, and an empty stream
    // is not read at all.
    for (int at = 0; at < length; at += 997) {
        const uint32_t n = uint32_t(std::min(997, length - at));
        if (file->Read(out.data() + at, n) != 0)
            return "<read failed>";
    }
    return out;
}

utlStringId Name(const char* text)
{
    // A name that no pack holds gets an id too, so a failed lookup afterwards comes from the pack
    // table and not from an invalid id.
    return assGetNameTable().AddString(text);
}

class PackManagerTest : public ::testing::Test {
protected:
    void SetUp() override { thrEnableThreading(); }
    // Opens without the memory flag, so stored entries are streamed and the others decompressed. A
    // name that is not found comes back as "<null>". The opened stream belongs to the caller and
    // is deleted here.
    std::string Read(assPackManager& packs, const std::string& name)
    {
        std::unique_ptr<stoFile> file(packs.OpenFile(Name(name.c_str()), false));
        return Drain(file.get());
    }
    // As a member it is installed before SetUp runs and starts empty for each test.
    Reports reports;
};

TEST_F(PackManagerTest, EmptyPacksOpenWithoutEntries)
{
    // Two kinds of empty pack: a file of no bytes, which has no index at all, and one from the
    // writer whose index holds no records.
    WriteBytes("zero.glm", "");
    BuildPack("blank", {});
    assPackManager packs;
    ASSERT_EQ(packs.OpenPackFile("zero", true), 0);
    ASSERT_EQ(packs.OpenPackFile("blank", true), 0);
    EXPECT_TRUE(reports.Saw(corLevelInfo, "Opening pack file zero"));
    EXPECT_EQ(packs.GetPacks().size(), 2u);
    EXPECT_EQ(packs.GetPacks()[0]->GetDataEnd(), 0u);
    EXPECT_EQ(packs.GetTable().NameCount(), 0u);
    EXPECT_GE(packs.GetTable().BucketCount(), 100u);
    EXPECT_EQ(packs.OpenFile(Name("anything"), true), nullptr);
    std::vector<assId> ids;
    EXPECT_EQ(packs.Enumerate(nullptr, 0, ids), 0);
    EXPECT_TRUE(ids.empty());
    // Read-only packs are never created.
    EXPECT_EQ(packs.OpenPackFile("absent", true), -1);
    // The report gives the name as it was passed in, and the pack that failed is not added to the
    // list, which still holds two.
    EXPECT_TRUE(reports.Saw(corLevelError, "Error: Unable to open file <absent>"));
    EXPECT_EQ(packs.GetPacks().size(), 2u);
}

TEST_F(PackManagerTest, FreeChunksNeverAnswerANameAndDuplicatesAreKept)
{
    // The entry after the hole is too large to be written into it.
    const std::string after = Pattern(5000, 2);
    BuildPack("holes", {{"keep.txt", "kept bytes"},
                        {"twice.txt", "first"},
                        {"TWICE.TXT", "second"},
                        {"gone.txt", Pattern(3000, 1), assPackCodecStored, 0, true},
                        {"after.txt", after}});
    assPackManager packs;
    ASSERT_EQ(packs.OpenPackFile("holes", true), 0);
    const stoPackOSFile* pack = packs.GetPacks()[0];
    ASSERT_EQ(pack->GetFreeList().size(), 1u);
    // The free chunk keeps the size that was written, 3000, not the space up to the next entry,
    // which starts at a multiple of 1024.
    EXPECT_EQ(pack->GetFreeList()[0].storedSize, 3000u);
    EXPECT_FALSE(pack->GetFreeList()[0].name.IsValid());
    EXPECT_FALSE(packs.Contains(Name("gone.txt")));
    EXPECT_EQ(packs.OpenFile(Name("gone.txt"), true), nullptr);
    EXPECT_EQ(Read(packs, "keep.txt"), "kept bytes");
    EXPECT_EQ(Read(packs, "after.txt"), after);
    // Both entries of one name are kept in record order; the last answers.
    const assPackEntryTable::List* twice = packs.GetTable().Find(Name("twice.txt"));
    ASSERT_NE(twice, nullptr);
    EXPECT_EQ(twice->size(), 2u);
    EXPECT_EQ(Read(packs, "Twice.Txt"), "second");
}

TEST_F(PackManagerTest, ThePackOpenedLastWins)
{
    BuildPack("first", {{"shared.dds", "from the first pack", assPackCodecStored, 100},
                        {"only_first.txt", "first only", assPackCodecZlib, 101}});
    BuildPack("second", {{"SHARED.DDS", "from the second", assPackCodecBzip2, 200}});
    assPackFileResolver resolver;
    assPackManager& packs = resolver.GetPackManager();
    ASSERT_EQ(packs.OpenPackFile("first", true), 0);
    EXPECT_EQ(Read(packs, "shared.dds"), "from the first pack");
    ASSERT_EQ(packs.OpenPackFile("second", true), 0);
    EXPECT_EQ(Read(packs, "Shared.dds"), "from the second");
    // Opening another pack hides just the names it holds itself; the rest of the first pack still
    // answers.
    EXPECT_EQ(Read(packs, "only_first.txt"), "first only");
    // The older entry is not replaced: both stay listed under the name, and reads, time and size
    // take the later one.
    EXPECT_EQ(packs.GetTable().Find(Name("shared.dds"))->size(), 2u);
    EXPECT_EQ(resolver.GetTimestamp(assId("shared.dds")), 200u);
    // The size is that of the stored bytes, here the bzip2 stream, and not the 15 bytes it unpacks
    // to.
    EXPECT_EQ(resolver.GetSize(assId("shared.dds")), int64_t(Compress(assPackCodecBzip2, "from the second").size()));
    EXPECT_EQ(resolver.GetTimestamp(assId("only_first.txt")), 101u);
    std::unique_ptr<stoFileMemory> memory(resolver.OpenMemory(assId("SHARED.dds")));
    EXPECT_EQ(Drain(memory.get()), "from the second");

    // Closing the packs also takes their entries out of the table, so no name is left pointing
    // into a closed file.
    packs.CloseAll();
    EXPECT_TRUE(packs.GetPacks().empty());
    EXPECT_FALSE(packs.Contains(Name("shared.dds")));
}

TEST_F(PackManagerTest, EveryCodecAndBothWaysOfOpening)
{
    const std::string large = Pattern(70000, 7);
    const struct {
        const char* name;
        std::string bytes;
        uint16_t codec;
    } cases[] = {
        {"stored.bin", large, assPackCodecStored},
        {"empty.bin", "", assPackCodecStored},
        {"zlib.bin", large, assPackCodecZlib},
        {"zlib_empty.bin", "", assPackCodecZlib},
        {"bzip2.bin", large, assPackCodecBzip2},
        {"bzip2_small.bin", "x", assPackCodecBzip2},
    };
    std::vector<Item> items;
    for (const auto& c : cases)
        items.push_back({c.name, c.bytes, c.codec});
    BuildPack("codecs", items);
    assPackManager packs;
    ASSERT_EQ(packs.OpenPackFile("codecs", true), 0);
    for (const auto& c : cases) {
        for (bool inMemory : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (inMemory ? " in memory" : " streamed"));
            // The two rounds of a case expect the same report, so the first one's has to be
            // dropped or it would pass for the second.
            reports.Clear();
            std::unique_ptr<stoFile> file(packs.OpenFile(Name(c.name), inMemory));
            ASSERT_NE(file, nullptr);
            // The type of the stream shows how it was opened: a compressed entry has to be
            // unpacked whole into memory, whatever the flag says.
            const bool memory = dynamic_cast<stoFileMemory*>(file.get()) != nullptr;
            // Only a stored entry opened without the flag streams from the pack.
            EXPECT_EQ(memory, inMemory || c.codec != assPackCodecStored);
            EXPECT_EQ(Drain(file.get()), c.bytes);
            // The wording follows the codec and not the flag: a stored entry opened into memory is
            // still reported as "from disk".
            EXPECT_TRUE(reports.Saw(corLevelInfo, std::string("Opening ") + c.name +
                                                      (c.codec == assPackCodecStored ? " from disk from pack file."
                                                                                     : " from memory from pack file.")));
        }
    }
}

TEST_F(PackManagerTest, DamagedEntriesOpenAsNullWithAReport)
{
    const std::string bytes = Pattern(20000, 3);
    BuildPack("damaged", {{"zlib.bin", bytes, assPackCodecZlib},
                          {"bzip2.bin", bytes, assPackCodecBzip2},
                          {"codec.bin", "odd codec", assPackCodecStored},
                          {"unused.bin", "codec three", assPackCodecStored},
                          {"short.bin", bytes, assPackCodecZlib},
                          {"fine.bin", "untouched"}});
    std::string b = ReadBytes("damaged.glm");
    const Layout layout(b);
    // Bytes in the middle of two compressed streams are flipped.
    for (const char* name : {"zlib.bin", "bzip2.bin"}) {
        const size_t record = layout.RecordOf(b, name);
        const uint32_t at = Get32(b, record), size = Get32(b, record + 4);
        // Eight bytes from one third into the stream are changed, which leaves the start of the
        // stream intact, so decompression gets under way before it meets the damage. The XOR value
        // is not zero, so each byte does change.
        for (uint32_t i = size / 3; i < size / 3 + 8; ++i)
            b[at + i] = char(b[at + i] ^ 0x5A);
    }
    // Codec numbers a pack never holds, and a file size one byte short.
    b[layout.RecordOf(b, "codec.bin") + 16] = 9;
    b[layout.RecordOf(b, "unused.bin") + 16] = 3;
    // The file size at offset 8 of the record becomes 19999 for 20000 bytes of content, so the
    // sound zlib stream no longer fits the room made for it.
    Put32(b, layout.RecordOf(b, "short.bin") + 8, uint32_t(bytes.size() - 1));
    WriteBytes("damaged.glm", b);

    assPackManager packs;
    // Opening still succeeds: unknown codec numbers and broken streams come to light when the
    // entry itself is opened.
    ASSERT_EQ(packs.OpenPackFile("damaged", true), 0);
    for (const char* name : {"zlib.bin", "bzip2.bin", "codec.bin", "unused.bin", "short.bin"}) {
        SCOPED_TRACE(name);
        // The zlib codec prints its errors to stdout, so the output is caught here and dropped;
        // PackCodecTest checks its text.
        testing::internal::CaptureStdout();
        EXPECT_EQ(packs.OpenFile(Name(name), true), nullptr);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(reports.Saw(corLevelError, std::string("Failure uncompressing '") + name + "' from pack file."));
    }
    // One bad entry does not affect the others of the same pack.
    EXPECT_EQ(Read(packs, "fine.bin"), "untouched");
}

TEST_F(PackManagerTest, DamagedIndexRefusesThePack)
{
    BuildPack("sound", {{"a.txt", "alpha"}, {"b.txt", Pattern(5000, 9), assPackCodecZlib}, {"c.txt", "gamma"}});
    const std::string good = ReadBytes("sound.glm");
    const Layout layout(good);
    // Offsets of the two records within the good bytes. They hold for each case, as each starts
    // from a new copy of those bytes.
    const size_t a = layout.RecordOf(good, "a.txt");
    const size_t b = layout.RecordOf(good, "b.txt");
    using Damage = void (*)(std::string&, const Layout&, size_t a, size_t b);
    // Each case spoils one thing in the copy. The lambdas capture nothing, so they convert to the
    // plain function pointer and get all they need as arguments.
    const struct {
        const char* what;
        Damage damage;
    } cases[] = {
        {"name offset inside a name",
         [](std::string& s, const Layout&, size_t a, size_t) { Put32(s, a + 12, Get32(s, a + 12) + 1); }},
        {"name offset past the names",
         [](std::string& s, const Layout& l, size_t a, size_t) { Put32(s, a + 12, l.namesLength + 40); }},
        {"record count beyond the index",
         [](std::string& s, const Layout& l, size_t, size_t) { Put32(s, l.indexStart + 16, l.count + 1); }},
        {"huge record count",
         [](std::string& s, const Layout& l, size_t, size_t) { Put32(s, l.indexStart + 16, 0xFFFFFFFFu); }},
        {"entry ends past the data",
         [](std::string& s, const Layout& l, size_t a, size_t) { Put32(s, a, l.dataEnd - 2); }},
        {"stored size past the file",
         [](std::string& s, const Layout&, size_t a, size_t) { Put32(s, a + 4, 0x7FFFFFF0u); }},
        {"file size of -1", [](std::string& s, const Layout&, size_t, size_t b) { Put32(s, b + 8, 0xFFFFFFFFu); }},
        {"file size above the cap",
         [](std::string& s, const Layout&, size_t, size_t b) {
             // One above the cap is the smallest size that goes over it. It is put on the zlib
             // entry, whose file size need not equal its stored size.
             Put32(s, b + 8, assPackManager::kMaxUncompressedSize + 1);
         }},
        {"names length differs",
         [](std::string& s, const Layout& l, size_t, size_t) { Put32(s, l.indexStart + 12, l.namesLength + 1); }},
        {"data end past the index",
         [](std::string& s, const Layout& l, size_t, size_t) { Put32(s, l.indexStart + 8, l.indexStart + 1); }},
        {"index start past the file",
         [](std::string& s, const Layout&, size_t, size_t) { Put32(s, s.size() - 4, uint32_t(s.size())); }},
        {"wrong header", [](std::string& s, const Layout& l, size_t, size_t) { s[l.indexStart + 3] = 'X'; }},
        {"cut inside the index", [](std::string& s, const Layout& l, size_t, size_t) {
             // The start is saved first because the cut removes it. The index keeps its 20 leading
             // bytes and one record, 42 bytes, then gets its zero word and start offset back. The
             // end of the file thus looks right while the count still asks for three records.
             const uint32_t start = l.indexStart;
             s.resize(l.Record(1));
             s.append(4, '\0');
             s.append(reinterpret_cast<const char*>(&start), 4);
         }},
    };
    BuildPack("base", {{"a.txt", "from the base pack"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = good;
        c.damage(bytes, layout, a, b);
        WriteBytes("bad.glm", bytes);
        // The base pack is opened first and shares the name a.txt with the bad one. An entry
        // merged before the refusal would show as a second one under that name.
        assPackManager packs;
        ASSERT_EQ(packs.OpenPackFile("base", true), 0);
        // Drops what the earlier cases reported, as they expect the same text.
        reports.Clear();
        EXPECT_EQ(packs.OpenPackFile("bad", true), -1);
        EXPECT_TRUE(reports.Saw(corLevelError, "Error: Unable to open file <bad>"));
        EXPECT_EQ(packs.GetPacks().size(), 1u);
        // Nothing of the refused pack is left behind; the earlier one answers.
        EXPECT_FALSE(packs.Contains(Name("b.txt")));
        EXPECT_EQ(packs.GetTable().Find(Name("a.txt"))->size(), 1u);
        EXPECT_EQ(Read(packs, "a.txt"), "from the base pack");
    }
    assPackManager packs;
    // The same pack without damage opens, so the refusals above come from the changes made and not
    // from the way it was built.
    EXPECT_EQ(packs.OpenPackFile("sound", true), 0);
}

// Two threads read two entries at once, one streamed through a view and one
// decompressed, while a third moves the pack's own position without any lock:
// views read at their own offsets, so every byte is right. Read-only packs
// are read from a mapping, writable ones with positional reads.
TEST_F(PackManagerTest, ConcurrentReadsOfTwoEntries)
{
    const std::string streamed = Pattern(150000, 11);
    const std::string packed = Pattern(90000, 12);
    BuildPack("threads", {{"streamed.bin", streamed}, {"packed.bin", packed, assPackCodecZlib}});
    for (bool readOnly : {true, false}) {
        SCOPED_TRACE(readOnly ? "read-only" : "writable");
        assPackManager packs;
        ASSERT_EQ(packs.OpenPackFile("threads", readOnly), 0);
        stoPackOSFile* pack = packs.GetPacks()[0];
        // Ties the two rounds to the two ways of reading: the mapping when read-only, positional
        // reads when writable.
        EXPECT_EQ(pack->IsMapped(), readOnly);
        // The readers count mismatches instead of checking them on their own threads; the sum is
        // looked at once both have been joined.
        std::atomic<int> wrong{0};
        // Starts at the number of readers. Each takes one off when it is done, and the loop below
        // ends at zero, so a reader added here has to be counted too.
        std::atomic<int> running{2};
        auto reader = [&](const char* name, const std::string& expected, bool inMemory) {
            for (int round = 0; round < 25; ++round) {
                // Each round opens the entry anew, so lookups, opening and decompression overlap
                // between the threads as well as reads.
                std::unique_ptr<stoFile> file(packs.OpenFile(Name(name), inMemory));
                if (Drain(file.get()) != expected)
                    ++wrong;
            }
            --running;
        };
        // A thread copies its arguments; cref passes the expected bytes by reference instead. Both
        // strings outlive the threads, which are joined within this block.
        std::thread first(reader, "streamed.bin", std::cref(streamed), false);
        std::thread second(reader, "packed.bin", std::cref(packed), true);
        // Keeps moving the pack's position for as long as a reader runs. The targets jump about
        // between 0 and 99999: i = 13 gives 102947 % 100000 = 2947.
        for (unsigned i = 0; running.load() > 0; ++i)
            pack->Seek(int(i * 7919u % 100000u), 0);
        first.join();
        second.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

// "hi" as a zlib stream: header 78 01, one final stored block of length 2
// (and its complement), the bytes, Adler-32 013B00D2.
const std::string kHiZlib("\x78\x01\x01\x02\x00\xFD\xFF" "hi" "\x01\x3B\x00\xD2", 13);

// A pack assembled by hand from the format's byte table: a zlib entry and a
// stored entry with their times, then a chunk given up, whose bytes stay.
std::string GoldenPack()
{
    std::string b;
    // The bytes are put down low byte first by shifting, so the result does not depend on the
    // machine's byte order.
    auto u16 = [&b](uint16_t v) { b.append({char(v & 0xFF), char(v >> 8)}); };
    auto u32 = [&b](uint32_t v) {
        b.append({char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)});
    };
    // The argument is the total size to reach, not a number of bytes to add. It must not be below
    // the current size, or resize would cut data off.
    auto pad = [&b](size_t to) { b.resize(to, '\0'); };
    // 13 bytes: two of header, five that open the block, the two of "hi" and four of checksum.
    // These are the stored and file sizes, 13 and 2, in the first record below.
    b += kHiZlib;  // 0
    pad(1024);
    b += "abc";  // 1024: stored as is
    pad(2048);
    b += "12345";  // 2048: the free chunk, left as it was
    pad(3072);     // data end D
    // The length is given because the text holds zeros, at which it would otherwise end. "a.txt"
    // and its zero take six bytes, so "b.txt" starts at 6.
    b += std::string("a.txt\0b.txt\0", 12);  // names block, 12 bytes
    const size_t index = b.size();           // I = 3084
    b += "CHNKBLXX";
    u32(3072);  // D
    u32(12);    // names length
    u32(3);     // records
    // offset, stored size, file size, name offset, codec, time
    u32(0), u32(13), u32(2), u32(0), u16(1), u32(1600000000);
    u32(1024), u32(3), u32(3), u32(6), u16(0), u32(1700000000);
    // A name offset of all ones marks a free chunk; the offset and sizes are kept, so the space
    // can be found again.
    u32(2048), u32(5), u32(5), u32(0xFFFFFFFFu), u16(0), u32(0);
    // After the records comes a zero word, then the index start in the last four bytes, where a
    // reader begins.
    u32(0);
    u32(uint32_t(index));
    return b;
}

TEST_F(PackManagerTest, AHandAssembledPackReadsAndIsWhatTheWriterWrites)
{
    const std::string golden = GoldenPack();
    // 3084 bytes before the index, 20 up to the records, 3 * 22 for the records and 8 at the end
    // make 3178.
    ASSERT_EQ(golden.size(), 3178u);
    WriteBytes("golden.glm", golden);
    assPackFileResolver resolver;
    assPackManager& packs = resolver.GetPackManager();
    ASSERT_EQ(packs.OpenPackFile("golden", true), 0);
    const stoPackOSFile* pack = packs.GetPacks()[0];
    EXPECT_EQ(pack->GetDataEnd(), 3072u);
    ASSERT_EQ(pack->GetFreeList().size(), 1u);
    EXPECT_EQ(pack->GetFreeList()[0].position, 2048u);
    EXPECT_EQ(pack->GetFreeList()[0].storedSize, 5u);
    EXPECT_EQ(packs.GetTable().NameCount(), 2u);
    EXPECT_EQ(Read(packs, "a.txt"), "hi");
    EXPECT_EQ(Read(packs, "B.TXT"), "abc");
    EXPECT_EQ(resolver.GetTimestamp(assId("a.txt")), 1600000000u);
    EXPECT_EQ(resolver.GetTimestamp(assId("b.txt")), 1700000000u);
    EXPECT_EQ(resolver.GetSize(assId("a.txt")), 13);
    packs.CloseAll();

    // The writer, given the same entries, writes the same bytes.
    BuildPack("written", {{"a.txt", "hi", assPackCodecZlib, 1600000000, false, kHiZlib},
                          {"b.txt", "abc", assPackCodecStored, 1700000000},
                          {"gone.bin", "12345", assPackCodecStored, 0, true}});
    // The stored stream of a.txt was handed over ready made, as zlib need not produce this very
    // one for "hi". The third entry was written and then freed, which leaves its bytes in place
    // and its record without a name.
    const std::string written = ReadBytes("written.glm");
    ASSERT_EQ(written.size(), golden.size());
    // The sizes were found equal above, so both indexes stay in range. The bytes are compared as
    // numbers, and the first difference ends the test with its position.
    for (size_t i = 0; i < golden.size(); ++i)
        ASSERT_EQ(int(uint8_t(written[i])), int(uint8_t(golden[i]))) << "byte " << i;
}

TEST(PackCodecTest, Uncompress)
{
    const std::string text = Pattern(5000, 5);
    const std::string zlib = Compress(assPackCodecZlib, text);
    const std::string bzip2 = Compress(assPackCodecBzip2, text);
    const uint32_t n = uint32_t(text.size());
    // The capacity is the room given to the codec. The cases with n - 1 offer 4999 bytes for 5000
    // bytes of text, so sound streams fail for lack of room alone.
    const struct {
        const char* what;
        int codec;
        std::string input;
        uint32_t capacity;
        int result;
        const char* printed;
    } cases[] = {
        {"stored", assPackCodecStored, "abc", 3, 0, ""},
        {"stored, 0 bytes", assPackCodecStored, "", 0, 0, ""},
        {"stored, too large", assPackCodecStored, "abcd", 3, -1, ""},
        {"zlib", assPackCodecZlib, zlib, n, 0, ""},
        {"zlib, one byte short", assPackCodecZlib, zlib, n - 1, -1, "Error: uncompress buffer not large enough.\n"},
        {"zlib, bad data", assPackCodecZlib, "not a zlib stream", n, -1, "Error: compressed data is bad!.\n"},
        {"bzip2", assPackCodecBzip2, bzip2, n, 0, ""},
        {"bzip2, cut short", assPackCodecBzip2, bzip2.substr(0, bzip2.size() / 2), n, -1, ""},
        {"bzip2, one byte short", assPackCodecBzip2, bzip2, n - 1, -1, ""},
        {"bzip2, bad data", assPackCodecBzip2, "BZh9 not really", n, -1, ""},
        {"codec 3", assPackCodecUnused, "abc", n, -1, ""},
        {"codec 4", 4, "abc", n, -1, ""},
        {"codec 65535", 65535, "abc", n, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Sixteen marker bytes follow the room the codec is told about; a write past the capacity
        // would change them.
        std::string output(size_t(c.capacity) + 16, '#');
        // Goes in as the room and comes back, on success, as the number of bytes written.
        uint32_t length = c.capacity;
        testing::internal::CaptureStdout();
        const int result = assPackUncompress(c.codec, c.input.data(), uint32_t(c.input.size()), output.data(), &length);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        EXPECT_EQ(result, c.result);
        // Nothing ever lands past the capacity.
        EXPECT_EQ(output.substr(c.capacity), std::string(16, '#'));
        // Length and content are checked on success and for unknown codecs. After a failed zlib or
        // bzip2 call, or stored input that is too large, what lies within the capacity is left
        // open.
        if (c.result == 0) {
            EXPECT_EQ(output.substr(0, length), c.codec == assPackCodecStored ? c.input : text);
        } else if (c.codec >= assPackCodecUnused) {
            // Unknown codecs touch nothing.
            EXPECT_EQ(length, c.capacity);
            EXPECT_EQ(output, std::string(output.size(), '#'));
        }
    }
}

class PackResolverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        manager = std::make_unique<assManager>();
        // The manager takes the resolver over and deletes it in DeleteResolvers. This pointer is
        // kept to reach its packs and is not to be used after TearDown.
        resolver = new assPackFileResolver();
        manager->AddResolver(resolver);
    }
    void TearDown() override
    {
        manager->DeleteResolvers();
        manager.reset();
    }
    std::unique_ptr<assManager> manager;
    assPackFileResolver* resolver = nullptr;
    Reports reports;
};

TEST_F(PackResolverTest, IdsNamesAndBaseNames)
{
    BuildPack("names", {{"tex/stone.dds", "folder stone", assPackCodecStored, 100},
                        {"stone.dds", "base stone", assPackCodecZlib, 200},
                        {"tree.geo", "tree", assPackCodecStored, 300}});
    ASSERT_EQ(resolver->GetPackManager().OpenPackFile("names", true), 0);

    // Blocks use the whole name; time and size the base name's entry.
    std::unique_ptr<assBlock> block(resolver->CreateBlock(assId("TEX\\STONE.dds"), nullptr, nullptr, 0));
    EXPECT_TRUE(block == nullptr);   // separators are part of the name
    // The same entry is found in another case, once the separator is the one in the pack.
    block.reset(resolver->CreateBlock(assId("TEX/Stone.DDS"), nullptr, nullptr, 2 | 4));
    ASSERT_TRUE(block != nullptr);
    EXPECT_EQ(dynamic_cast<assPackFileBlock*>(block.get())->GetPackManager(), &resolver->GetPackManager());
    // No entry has this whole name, so there is no block, although its base name, stone.dds, is in
    // the pack.
    EXPECT_EQ(resolver->CreateBlock(assId("other/stone.dds"), nullptr, nullptr, 0), nullptr);
    // All three end in stone.dds and so get that entry's time, 200. Going by the whole name, the
    // first would have given 100 and the second nothing.
    for (const char* name : {"tex/stone.dds", "other/stone.dds", "stone.dds"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(resolver->GetTimestamp(assId(name)), 200u);
        EXPECT_EQ(resolver->GetSize(assId(name)), int64_t(Compress(assPackCodecZlib, "base stone").size()));
    }
    // Integer and empty ids are never answered.
    for (const assId& id : {assId::FromInteger(3), assId::Empty(), assId("missing.dds")}) {
        EXPECT_EQ(resolver->CreateBlock(id, nullptr, nullptr, 0), nullptr);
        EXPECT_EQ(resolver->GetTimestamp(id), 0u);
        EXPECT_EQ(resolver->GetSize(id), 0);
        EXPECT_EQ(resolver->OpenMemory(id), nullptr);
    }

    assStringPolicy policy;
    policy.AddExtension("dds", assFourCC('T', 'E', 'X', 'T'));
    std::vector<assId> textures, all;
    // The policy ties the extension to a type, so asking for that type gives the two .dds names;
    // type 0 filters nothing and gives all three.
    resolver->Enumerate(&policy, assFourCC('T', 'E', 'X', 'T'), textures);
    resolver->Enumerate(&policy, 0, all);
    EXPECT_EQ(textures.size(), 2u);
    EXPECT_EQ(all.size(), 3u);
    for (const assId& id : textures)
        EXPECT_NE(std::string(id.GetNameText()).find(".dds"), std::string::npos);
}

TEST_F(PackResolverTest, HandlesLoadEntriesThroughPackBlocks)
{
    const std::string large = Pattern(40000, 21);
    BuildPack("assets", {{"plain.txt", "plain bytes"}, {"large.bin", large, assPackCodecBzip2}});
    ASSERT_EQ(resolver->GetPackManager().OpenPackFile("assets", true), 0);
    // One entry is stored and one compressed, and the second is asked for in another case than it
    // was packed with.
    for (const auto& [name, expected] : {std::pair<const char*, std::string>{"plain.txt", "plain bytes"},
                                         std::pair<const char*, std::string>{"LARGE.bin", large}}) {
        SCOPED_TRACE(name);
        assHandle<assBaseGeneric> handle;
        ASSERT_EQ(handle.Bind(assId(name)), 0);
        assBaseGeneric* object = handle.Lock();
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(object->GetData()), size_t(object->GetLength())),
                  expected);
        handle.Release();
    }

    // A block whose entry went away reports it and reads nothing.
    using Meta = assHandleMetaInterfaceT<assBaseGeneric>;
    // The block is made while the pack is open, then the packs are closed under it. It looks for
    // its entry when the data is asked for, so it has to cope with finding none.
    std::unique_ptr<assBlock> block(resolver->CreateBlock(assId("plain.txt"), &Meta::Instance(), nullptr, 0));
    ASSERT_TRUE(block != nullptr);
    resolver->GetPackManager().CloseAll();
    stoFileMemory* memory = nullptr;
    EXPECT_EQ(block->AcquireAssetDataMemory(&memory), -1);
    EXPECT_EQ(memory, nullptr);
    EXPECT_TRUE(reports.Saw(corLevelInfo, "File 'plain.txt' not found in pack files."));
    // Starts as a pointer that is not null, so the check below proves that the call itself cleared
    // it. It is never followed.
    stoFile* stream = reinterpret_cast<stoFile*>(1);
    block->AcquireAssetData(&stream);
    EXPECT_EQ(stream, nullptr);
}

}  // namespace
