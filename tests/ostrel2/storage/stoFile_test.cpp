/*
 * Pins the two stoFile streams, one over memory and one over a file on disk. Calls that can fail
 * return 0 for success and -1 for failure, and the tests also check what a failure leaves behind:
 * the position, the content and the error report. The reading tests in StreamKindTest run over
 * both kinds from the same bytes, so callers can use either one through the base class. The last
 * tests cover replacing a file, where new content takes the place of the old only at a successful
 * Close. StorageReports objects collect the error reports that the tests compare.
 */
#include "ostrel2/memory/memNamedHeap.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileOSFile.h"
#include "storage_test_util.h"

#include <signal.h>
#include <sys/resource.h>

#include <climits>
#include <cstring>
#include <memory>

namespace
{

using FileTest = ScratchTest;

TEST(stoFileMemoryTest, GrowsByFactorAndKeepsContent)
{
    stoFileMemory file(100);
    std::vector<uint8_t> bytes(200);
    // Since 7 is odd, the 200 values modulo 256 are all different, so a byte lost or moved while
    // the block grows shows up in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7);
    ASSERT_EQ(file.Write(bytes.data(), 200), 0);
    // Growth goes past the 200 bytes needed, from 100 to 257. The value depends on the growth
    // factor and its rounding, so changing either means changing this number.
    EXPECT_EQ(file.GetCapacity(), 257);
    EXPECT_EQ(file.GetLength(), 200);
    EXPECT_EQ(file.Tell(), 200);
    EXPECT_EQ(memcmp(file.GetData(), bytes.data(), 200), 0);

    // Capacities the factor cannot raise go straight to the needed size.
    for (int start : {0, 1}) {
        stoFileMemory small(start);
        ASSERT_EQ(small.Write("abc", 3), 0);
        EXPECT_EQ(small.GetCapacity(), 3) << start;
        // The block of 3 is full now, so a single further byte has to make it grow again.
        ASSERT_EQ(small.Write("d", 1), 0);
        EXPECT_EQ(small.GetCapacity(), 4) << start;
    }
}

TEST(stoFileMemoryTest, WritesInsideOverwriteAndExtendLength)
{
    stoFileMemory file(4);
    ASSERT_EQ(file.Write("abcdef", 6), 0);
    // Overwriting at 2 gives "abXYef" and leaves the length at 6. Seeking to -1 from the end lands
    // on 5, where "123" replaces the "f" and adds two bytes, making the length 8.
    ASSERT_EQ(file.Seek(2, 0), 0);
    ASSERT_EQ(file.Write("XY", 2), 0);
    EXPECT_EQ(file.GetLength(), 6);
    ASSERT_EQ(file.Seek(-1, 2), 0);
    ASSERT_EQ(file.Write("123", 3), 0);
    EXPECT_EQ(file.GetLength(), 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetData()), 8), "abXYe123");
    int length = 0;
    // The memory stream hands out its own block, not a copy. The length returned is that of the
    // content, not the capacity.
    EXPECT_EQ(file.AcquireMemoryBuffer(&length), file.GetData());
    EXPECT_EQ(length, 8);
    file.ReleaseMemoryBuffer();
    EXPECT_EQ(file.Clear(), 0);
    EXPECT_EQ(file.GetLength(), 0);
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_TRUE(file.IsEOF());
}

TEST(stoFileMemoryTest, SeekTable)
{
    char data[10] = {};
    struct Case {
        // Origin 0 counts from the start, 1 from the current position and 2 from the end, with the
        // offset added in each case: -4 from the end of 10 bytes is 6. The target may be 0 to 10
        // inclusive. Anything else, an unknown origin too, fails and leaves the position at 5. The
        // INT_MAX row needs a range check that does not overflow when 5 is added.
        int start, offset, origin;
        int result, position;
    } cases[] = {
        {5, -4, 2, 0, 6},  {5, 1, 2, -1, 5},  {5, 0, 2, 0, 10}, {5, -10, 2, 0, 0}, {5, -11, 2, -1, 5},
        {5, 3, 0, 0, 3},   {5, 10, 0, 0, 10}, {5, 11, 0, -1, 5}, {5, -1, 0, -1, 5}, {5, 5, 1, 0, 10},
        {5, -5, 1, 0, 0},  {5, 6, 1, -1, 5},  {5, -6, 1, -1, 5}, {5, 0, 3, -1, 5},  {5, INT_MAX, 1, -1, 5},
    };
    for (const Case& c : cases) {
        stoFileMemory file(data, sizeof data, false);
        ASSERT_EQ(file.Seek(c.start, 0), 0);
        EXPECT_EQ(file.Seek(c.offset, c.origin), c.result) << c.offset << "," << c.origin;
        EXPECT_EQ(file.Tell(), c.position) << c.offset << "," << c.origin;
    }
}

TEST(stoFileMemoryTest, WrappedMemoryNeverGrowsAndReadOnlyRefusesWrites)
{
    char data[4] = {'a', 'b', 'c', 'd'};
    // The cast to a const pointer selects the constructor for read-only memory, since the array
    // itself is not const.
    stoFileMemory readOnly(static_cast<const void*>(data), 4);
    EXPECT_FALSE(readOnly.CanWrite());
    EXPECT_EQ(readOnly.Write("x", 1), -1);

    stoFileMemory writable(data, 4, true);
    EXPECT_TRUE(writable.CanWrite());
    EXPECT_EQ(writable.GetLength(), 4);
    ASSERT_EQ(writable.Write("xy", 2), 0);
    // Three bytes from position 2 would need 5 of the 4 available. The write is refused as a
    // whole: not even the two bytes that would fit are stored, and the position stays.
    EXPECT_EQ(writable.Write("123", 3), -1);
    EXPECT_EQ(writable.Tell(), 2);
    EXPECT_EQ(std::string(data, 4), "xycd");
}

TEST(stoFileMemoryTest, ObjectsAndBlocksComeFromTheirHeap)
{
    memNamedHeap& heap = stoFileMemory::GetHeap();
    EXPECT_STREQ(heap.GetName(), "stoFileMemory");
    EXPECT_EQ(&heap, &stoFileMemory::GetHeap());
    // The heap is shared by the memory streams of the whole process, so only differences between
    // counts mean anything here.
    uint32_t before = heap.GetAllocationCount();
    std::unique_ptr<stoFileMemory> file(new stoFileMemory(16));
    ASSERT_TRUE(file);
    // The object and its block.
    EXPECT_EQ(heap.GetAllocationCount(), before + 2);
    uint32_t freesBefore = heap.GetFreeCount();
    file.reset();
    EXPECT_EQ(heap.GetFreeCount(), freesBefore + 2);
}

// Both kinds behave alike for the shared line and string readers.
enum Kind { kMemory, kOSFile };

class StreamKindTest : public ScratchTest, public ::testing::WithParamInterface<Kind> {
protected:
    // Gives a readable stream of the current kind, placed at the start of the given bytes. The
    // memory stream has to be rewound, because writing leaves it at the end.
    std::unique_ptr<stoFile> Over(const std::string& bytes)
    {
        if (GetParam() == kMemory) {
            auto file = std::make_unique<stoFileMemory>(0);
            file->Write(bytes.data(), uint32_t(bytes.size()));
            file->Rewind();
            return file;
        }
        WriteText("stream.bin", bytes);
        auto file = std::make_unique<stoFileOSFile>();
        // An EXPECT is used because the ASSERT macros return without a value, which a function
        // with a result cannot do.
        EXPECT_EQ(file->Open(Path("stream.bin").c_str(), 1), 0);
        return file;
    }
};

TEST_P(StreamKindTest, ReadLineSplitsOnEveryLineEnd)
{
    // CR, LF and the pair CR LF each end one line. So "\r\r\n" holds two empty lines, a lone CR
    // and then a pair, not three. A line end at the very end of the data does not start another
    // empty line, and a last line without one still counts.
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\rb\n", {"a", "b"}},
        {"a\r\nb", {"a", "b"}},
        {"a\n\nb\r", {"a", "", "b"}},
        {"\r\r\n", {"", ""}},
        {"only", {"only"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        auto file = Over(c.bytes);
        std::vector<std::string> lines;
        std::string line;
        while (!file->IsEOF()) {
            ASSERT_EQ(file->ReadLine(line), 0);
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.bytes);
        // Reading at the end succeeds with an empty line, which looks just like a blank line in
        // the data. A loop therefore has to ask IsEOF before each read, as above.
        EXPECT_EQ(file->ReadLine(line), 0);
        EXPECT_EQ(line, "");
    }
}

TEST_P(StreamKindTest, ReadStringStopsAtZeroAndFailsAtTheEnd)
{
    // The length is given because the literal contains zero bytes, which would otherwise end the
    // string after "ab".
    auto file = Over(std::string("ab\0\0cd", 6));
    std::string text;
    ASSERT_EQ(file->ReadString(text), 0);
    EXPECT_EQ(text, "ab");
    ASSERT_EQ(file->ReadString(text), 0);
    EXPECT_EQ(text, "");
    // The remaining "cd" has no closing zero, so it is a failure and not a short string. Unlike
    // ReadLine, reading on at the end fails again, and the text is left empty.
    EXPECT_EQ(file->ReadString(text), -1);
    EXPECT_EQ(file->ReadString(text), -1);
    EXPECT_EQ(text, "");
}

TEST_P(StreamKindTest, ShortReadFails)
{
    auto file = Over("0123456789");
    char buffer[10];
    ASSERT_EQ(file->Seek(5, 0), 0);
    EXPECT_EQ(file->Read(buffer, 10), -1);
    // Only the memory stream promises to stay in place after a short read. For the disk file the
    // position is left open, so the test seeks again before going on.
    if (GetParam() == kMemory) {
        EXPECT_EQ(file->Tell(), 5);
    }
    ASSERT_EQ(file->Seek(5, 0), 0);
    EXPECT_EQ(file->Read(buffer, 5), 0);
    EXPECT_EQ(std::string(buffer, 5), "56789");
    // The end is reported as soon as the last byte has been read, without a failed read first as
    // feof would need.
    EXPECT_TRUE(file->IsEOF());
    uint8_t byte = 0;
    EXPECT_EQ(file->ReadByte(byte), -1);
    ASSERT_EQ(file->Rewind(), 0);
    EXPECT_EQ(file->ReadByte(byte), 0);
    EXPECT_EQ(byte, '0');
}

// The lambda puts the kind into the test names, which would otherwise carry just an index.
INSTANTIATE_TEST_SUITE_P(Kinds, StreamKindTest, ::testing::Values(kMemory, kOSFile),
                         [](const auto& info) { return info.param == kMemory ? "Memory" : "OSFile"; });

TEST(stoFileWriteTest, LinesEndInCrLfAndAreCutAt1024)
{
    stoFileMemory file(0);
    ASSERT_EQ(file.WriteFormattedLine("%s=%d", "key", 5), 0);
    ASSERT_EQ(file.WriteLine(std::string("text")), 0);
    ASSERT_EQ(file.WriteLine("c"), 0);
    ASSERT_EQ(file.WriteString("z"), 0);
    // The 18 bytes are 7 for "key=5", 6 for "text" and 3 for "c", each with its CR LF, and 2 for
    // "z" with the closing zero that WriteString stores.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.GetData()), file.GetLength()),
              std::string("key=5\r\ntext\r\nc\r\nz\0", 18));

    stoFileMemory longLine(0);
    std::string text(2000, 'x');
    ASSERT_EQ(longLine.WriteFormattedLine("%s", text.c_str()), 0);
    // The formatted text is cut to 1024 characters, but its CR LF is still added in full, which
    // makes 1026.
    EXPECT_EQ(longLine.GetLength(), 1026);

    // The line end is not written after a failed text.
    char small[4];
    stoFileMemory full(small, 4, true);
    EXPECT_EQ(full.WriteLine("abcde"), -1);
    EXPECT_EQ(full.Tell(), 0);
    // The text fits and is kept, but the line end needs two bytes where one is left. The call
    // fails with the position at 3, so a failed WriteLine may have written its text.
    EXPECT_EQ(full.WriteLine("abc"), -1);
    EXPECT_EQ(full.Tell(), 3);
}

TEST_F(FileTest, OpenModes)
{
    WriteText("existing.txt", "old");
    StorageReports reports;
    stoFileOSFile file;
    // A mode with neither the read nor the write bit fails quietly, without a report.
    EXPECT_EQ(file.Open(Path("existing.txt").c_str(), 0), -1);
    EXPECT_TRUE(reports.reports.empty());

    // Bit 1 allows reading and bit 2 writing. Bit 4 empties the file only together with writing:
    // mode 6 starts from nothing, while mode 5 still reads "old".
    struct Case {
        int mode;
        bool read, write;
    } cases[] = {{1, true, false}, {2, false, true}, {3, true, true}, {6, false, true}, {5, true, false}};
    for (const Case& c : cases) {
        // Each row needs the old content back, as the writing modes change the file.
        WriteText("existing.txt", "old");
        stoFileOSFile f;
        ASSERT_EQ(f.Open(Path("existing.txt").c_str(), c.mode), 0) << c.mode;
        EXPECT_TRUE(f.IsOpen());
        EXPECT_EQ(f.CanRead(), bool(c.mode & 1)) << c.mode;
        EXPECT_EQ(f.CanWrite(), bool(c.mode & 2)) << c.mode;
        char b[3];
        EXPECT_EQ(f.Read(b, 3) == 0, c.read) << c.mode;
        // In the modes that could read, the position is now 3. Without the rewind mode 3 would
        // append and leave "oldnew".
        ASSERT_EQ(f.Rewind(), 0);
        EXPECT_EQ(f.Write("new", 3) == 0, c.write) << c.mode;
        // Mode 6 truncates.
        EXPECT_EQ(f.GetLength(), 3) << c.mode;
        EXPECT_EQ(f.Close(), 0);
        EXPECT_FALSE(f.IsOpen());
        EXPECT_EQ(ReadText("existing.txt"), c.write ? "new" : "old") << c.mode;
    }
    EXPECT_TRUE(reports.reports.empty());
}

TEST_F(FileTest, OpenFailuresReportTheirMessage)
{
    MakeDir("folder");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string missing = Path("missing.txt");
    const std::string accessText =
        "Tried to open read-only file for writing, or file's sharing mode does not allow specified operations, or "
        "given path is directory.";
    // A missing file is an error in modes 1 to 3. Mode 6 would create the file but not the folders
    // on the way to it. A directory is refused in each mode tried, reading included, which needs a
    // check of its own because Linux lets a directory be opened for reading.
    struct Case {
        std::string path;
        int mode;
        // The source line that the report carries. It is compared exactly, so moving the reporting
        // code changes the expected value.
        int line;
        std::string message;
    } cases[] = {
        {missing, 1, 126, "File or path not found: <" + std::string(cwd) + "> <" + missing + ">"},
        {missing, 2, 126, "File or path not found: <" + std::string(cwd) + "> <" + missing + ">"},
        {missing, 3, 126, "File or path not found: <" + std::string(cwd) + "> <" + missing + ">"},
        {Path("no/dir/x"), 6, 126, "File or path not found: <" + std::string(cwd) + "> <" + Path("no/dir/x") + ">"},
        {Path("folder"), 1, 112, accessText},
        {Path("FOLDER\\"), 3, 112, accessText},
        {Path("folder"), 6, 112, accessText},
    };
    for (const Case& c : cases) {
        // Collected anew for each row, so the count of one below covers this Open alone.
        StorageReports reports;
        stoFileOSFile file;
        EXPECT_EQ(file.Open(c.path.c_str(), c.mode), -1) << c.path;
        EXPECT_FALSE(file.IsOpen());
        ASSERT_EQ(reports.reports.size(), 1u) << c.path;
        EXPECT_EQ(reports.reports[0].file, "storage/stoFileOSFile");
        EXPECT_EQ(reports.reports[0].line, c.line);
        EXPECT_EQ(reports.reports[0].level, corLevelError);
        EXPECT_EQ(reports.reports[0].message, c.message);
    }
    stoFileOSFile created;
    // The path that failed in modes 1 to 3 succeeds in mode 6, as its folder exists.
    EXPECT_EQ(created.Open(missing.c_str(), 6), 0);
    EXPECT_TRUE(Exists("missing.txt"));
}

TEST_F(FileTest, WindowsPathsFindTheFileOnDisk)
{
    MakeDir("Assets");
    WriteText("Assets/Sky.DAT", "sky");
    stoFileOSFile file;
    ASSERT_EQ(file.Open((dir + "\\assets\\sky.dat").c_str(), 1), 0);
    char b[3];
    ASSERT_EQ(file.Read(b, 3), 0);
    EXPECT_EQ(std::string(b, 3), "sky");
    // Creating through another spelling rewrites the existing file.
    stoFileOSFile out;
    ASSERT_EQ(out.Open((dir + "\\ASSETS\\SKY.dat").c_str(), 6), 0);
    ASSERT_EQ(out.Write("new", 3), 0);
    out.Close();
    EXPECT_EQ(ReadText("Assets/Sky.DAT"), "new");
    EXPECT_FALSE(Exists("Assets/SKY.dat"));
}

TEST_F(FileTest, PositionsSeekAndFlush)
{
    WriteText("data.bin", "0123456789");
    stoFileOSFile file;
    ASSERT_EQ(file.Open(Path("data.bin").c_str(), 3), 0);
    EXPECT_TRUE(file.IsSeekable());
    EXPECT_EQ(file.GetLength(), 10);
    EXPECT_EQ(file.Seek(-4, 2), 0);
    EXPECT_EQ(file.Tell(), 6);
    EXPECT_EQ(file.Seek(2, 1), 0);
    EXPECT_EQ(file.Tell(), 8);
    // Going back 9 from 8 would give -1. The seek is refused and the position stays.
    EXPECT_EQ(file.Seek(-9, 1), -1);
    EXPECT_EQ(file.Tell(), 8);
    // Any other origin counts from the current position.
    EXPECT_EQ(file.Seek(1, 7), 0);
    EXPECT_EQ(file.Tell(), 9);
    EXPECT_FALSE(file.IsEOF());
    // Unlike the memory stream, a disk file may be placed beyond its end. Writing one byte at 12
    // then stretches the 10 bytes to 13.
    EXPECT_EQ(file.Seek(12, 0), 0);
    EXPECT_TRUE(file.IsEOF());
    ASSERT_EQ(file.Write("x", 1), 0);
    EXPECT_EQ(file.GetLength(), 13);

    StorageReports reports;
    EXPECT_EQ(file.Flush(), -1);
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].message, "Unimplemented code reached");
    EXPECT_EQ(reports.reports[0].line, 190);

    // On a stream that was never opened the queries give -1, but Close succeeds, so it may be
    // called without asking IsOpen.
    stoFileOSFile closed;
    EXPECT_EQ(closed.Tell(), -1);
    EXPECT_EQ(closed.GetLength(), -1);
    EXPECT_EQ(closed.Close(), 0);
}

TEST_F(FileTest, MemoryBufferIsCountedAndReadFromTheStart)
{
    WriteText("whole.bin", "abcdef");
    stoFileOSFile file;
    ASSERT_EQ(file.Open(Path("whole.bin").c_str(), 3), 0);
    // After a read and a seek the buffer is still the whole file, and the
    // position stays where it was.
    char b[2];
    ASSERT_EQ(file.Read(b, 2), 0);
    ASSERT_EQ(file.Seek(1, 1), 0);
    int length = 0;
    void* first = file.AcquireMemoryBuffer(&length);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(length, 6);
    EXPECT_EQ(std::string(static_cast<char*>(first), 6), "abcdef");
    // Two bytes read and one skipped make 3. Loading the whole file for the buffer must put this
    // position back.
    EXPECT_EQ(file.Tell(), 3);

    ASSERT_EQ(file.Write("XYZ", 3), 0);
    // While the buffer is held, another acquire returns the same block and does not read the file
    // again. Each acquire needs its own release, so two follow.
    EXPECT_EQ(file.AcquireMemoryBuffer(&length), first);
    file.ReleaseMemoryBuffer();
    file.ReleaseMemoryBuffer();
    // Freed by the second release: a third acquire reads the file again.
    void* third = file.AcquireMemoryBuffer(&length);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(std::string(static_cast<char*>(third), 6), "abcXYZ");
    file.ReleaseMemoryBuffer();

    stoFileOSFile writeOnly;
    ASSERT_EQ(writeOnly.Open(Path("whole.bin").c_str(), 2), 0);
    // The file cannot be read in this mode, so there is no buffer, yet the length is still filled
    // in. Callers have to test the pointer, not the length.
    EXPECT_EQ(writeOnly.AcquireMemoryBuffer(&length), nullptr);
    EXPECT_EQ(length, 6);
}

TEST_F(FileTest, ReplaceKeepsTheOldFileUntilClose)
{
    WriteText("client.cfg", "old settings");
    // A mode unlike the usual 0644 of a new file, so the check below shows that the replacement
    // takes over the permissions of the old file.
    ASSERT_EQ(chmod(Path("client.cfg").c_str(), 0640), 0);
    stoFileOSFile file;
    ASSERT_EQ(file.OpenForReplace((dir + "\\CLIENT.CFG").c_str()), 0);
    EXPECT_TRUE(file.CanWrite());
    EXPECT_FALSE(file.CanRead());
    ASSERT_EQ(file.WriteLine("new settings"), 0);
    // The new line is not visible under the file's name yet. Readers see the complete old content
    // until Close.
    EXPECT_EQ(ReadText("client.cfg"), "old settings");
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(ReadText("client.cfg"), "new settings\r\n");
    struct stat st;
    ASSERT_EQ(stat(Path("client.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The replacement goes to the name found on disk, not to the spelling used in the call, which
    // would leave two files.
    EXPECT_FALSE(Exists("CLIENT.CFG"));

    // A new file appears only at the close.
    stoFileOSFile fresh;
    ASSERT_EQ(fresh.OpenForReplace(Path("user.cfg").c_str()), 0);
    ASSERT_EQ(fresh.Write("u", 1), 0);
    EXPECT_FALSE(Exists("user.cfg"));
    EXPECT_EQ(fresh.Close(), 0);
    EXPECT_EQ(ReadText("user.cfg"), "u");
}

TEST_F(FileTest, FailedReplaceKeepsTheOldFileAndLeavesNoTemporary)
{
    WriteText("client.cfg", "old settings");
    // A file size limit makes the write fail part way, as a full disk would.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit tight = saved;
    // Only the soft limit is lowered, so the process may raise it again afterwards. The 64 bytes
    // written below cannot fit into 8.
    tight.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    stoFileOSFile file;
    ASSERT_EQ(file.OpenForReplace(Path("client.cfg").c_str()), 0);
    std::string big(64, 'n');
    EXPECT_EQ(file.Write(big.data(), uint32_t(big.size())), -1);
    // After the failed write a small one fails too, and Close returns -1 and does not put the
    // incomplete file in place.
    EXPECT_EQ(file.Write("x", 1), -1);
    EXPECT_EQ(file.Close(), -1);
    // The limit holds for the whole process, so it has to be lifted before anything else is
    // written.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(ReadText("client.cfg"), "old settings");

    // The -A option lists names that begin with a dot as well, so a hidden temporary file would be
    // noticed.
    std::string command = "ls -A '" + dir + "'";
    FILE* list = popen(command.c_str(), "r");
    ASSERT_NE(list, nullptr);
    char line[256];
    std::vector<std::string> names;
    while (fgets(line, sizeof line, list))
        names.push_back(line);
    pclose(list);
    // fgets keeps the line end, hence the "\n" in the expected name.
    EXPECT_EQ(names, std::vector<std::string>{"client.cfg\n"});

    // A replacement destroyed without its close may be incomplete (the
    // writer gave up half way): it is discarded, never committed.
    {
        stoFileOSFile scoped;
        ASSERT_EQ(scoped.OpenForReplace(Path("client.cfg").c_str()), 0);
        ASSERT_EQ(scoped.Write("scoped", 6), 0);
    }
    EXPECT_EQ(ReadText("client.cfg"), "old settings");
    list = popen(command.c_str(), "r");
    ASSERT_NE(list, nullptr);
    names.clear();
    while (fgets(line, sizeof line, list))
        names.push_back(line);
    pclose(list);
    EXPECT_EQ(names, std::vector<std::string>{"client.cfg\n"});

    StorageReports reports;
    // A directory cannot be replaced by a file. OpenForReplace already fails here, with the same
    // report line as Open gives for a directory, so no content is written first.
    MakeDir("dir.cfg");
    stoFileOSFile onDirectory;
    EXPECT_EQ(onDirectory.OpenForReplace(Path("dir.cfg").c_str()), -1);
    ASSERT_EQ(reports.reports.size(), 1u);
    EXPECT_EQ(reports.reports[0].line, 112);
}

} // namespace
