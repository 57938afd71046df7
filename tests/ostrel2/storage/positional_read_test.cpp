// Positional reads of operating-system files, from the descriptor and from a
// read-only mapping, and the views and memory streams filled through them.
#include "storage_test_util.h"

#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileOSFile.h"
#include "ostrel2/storage/stoViewFile.h"

#include <string>

namespace
{

class PositionalReadTest : public ScratchTest {
};

TEST_F(PositionalReadTest, ReadAtNeverUsesOrMovesThePosition)
{
    WriteText("data.bin", "0123456789abcdefghij");
    // Both ways of reading must give the same results, including the failures, so one table of
    // cases serves for both.
    for (bool mapped : {false, true}) {
        SCOPED_TRACE(mapped ? "mapped" : "descriptor");
        stoFileOSFile file;
        ASSERT_EQ(file.Open(Path("data.bin").c_str(), stoFileModeRead), 0);
        if (mapped) {
            ASSERT_EQ(file.MapForReading(), 0);
        }
        EXPECT_EQ(file.IsMapped(), mapped);
        // A position other than 0 makes a stray seek or a hidden advance visible. After the cases
        // Tell must still give 3 and an ordinary read must continue with "34".
        ASSERT_EQ(file.Seek(3, 0), 0);
        // The file has 20 bytes. 15 + 5 ends exactly there and succeeds, while 16 + 5 = 21 fails
        // outright and is not shortened. Reading zero bytes is a success.
        const struct {
            int64_t offset;
            uint32_t count;
            int result;
            const char* bytes;
        } cases[] = {
            {10, 5, 0, "abcde"},
            {0, 0, 0, ""},
            {15, 5, 0, "fghij"},
            {16, 5, -1, nullptr},   // one byte past the end
            {25, 1, -1, nullptr},
            {-1, 1, -1, nullptr},
        };
        for (const auto& c : cases) {
            char buffer[8] = {};
            EXPECT_EQ(file.ReadAt(c.offset, buffer, c.count), c.result) << c.offset;
            if (c.bytes) {
                EXPECT_EQ(std::string(buffer, c.count), c.bytes);
            }
        }
        EXPECT_EQ(file.Tell(), 3);
        char next[2] = {};
        ASSERT_EQ(file.Read(next, 2), 0);
        EXPECT_EQ(std::string(next, 2), "34");
        // Closing also ends the mapping, so a positional read afterwards has to fail in both
        // rounds.
        file.Close();
        EXPECT_FALSE(file.IsMapped());
        char byte;
        EXPECT_EQ(file.ReadAt(0, &byte, 1), -1);
    }
    // Only readable, non-empty files are mapped.
    WriteText("empty.bin", "");
    stoFileOSFile empty;
    ASSERT_EQ(empty.Open(Path("empty.bin").c_str(), stoFileModeRead), 0);
    EXPECT_EQ(empty.MapForReading(), -1);
    stoFileOSFile writeOnly;
    ASSERT_EQ(writeOnly.Open(Path("data.bin").c_str(), stoFileModeWrite), 0);
    EXPECT_EQ(writeOnly.MapForReading(), -1);
}

TEST_F(PositionalReadTest, SharedViewsLeaveTheFilePositionAlone)
{
    WriteText("data.bin", "0123456789abcdefghij");
    stoFileOSFile file;
    ASSERT_EQ(file.Open(Path("data.bin").c_str(), stoFileModeRead), 0);
    // Position 7 lies outside the view's range of 10 to 15, so a view that moved the file's
    // position would be caught by the last check, whichever call did it.
    ASSERT_EQ(file.Seek(7, 0), 0);
    stoViewFile view(true, &file, 10, 6);
    char buffer[6] = {};
    // View position 2 is file offset 12, and four bytes from there reach the end of the view.
    ASSERT_EQ(view.Seek(2, 0), 0);
    ASSERT_EQ(view.Read(buffer, 4), 0);
    EXPECT_EQ(std::string(buffer, 4), "cdef");
    EXPECT_TRUE(view.IsEOF());
    EXPECT_EQ(view.Read(buffer, 1), -1);
    ASSERT_EQ(view.Rewind(), 0);
    int length = 0;
    const char* whole = static_cast<const char*>(view.AcquireMemoryBuffer(&length));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(std::string(whole, size_t(length)), "abcdef");
    view.ReleaseMemoryBuffer();
    EXPECT_EQ(file.Tell(), 7);
}

// The buffer is filled through the raw pointer, and SetLength then states how many bytes count. It
// accepts at most the 8 bytes the stream was made with and refuses negative lengths. Filling
// leaves the position at 0, so the read starts with "a".
TEST(MemoryFillTest, SetLengthAfterFillingInPlace)
{
    stoFileMemory memory(8);
    uint8_t* data = memory.GetWritableData();
    ASSERT_NE(data, nullptr);
    memcpy(data, "abcdefgh", 8);
    EXPECT_EQ(memory.SetLength(9), -1);
    EXPECT_EQ(memory.SetLength(-1), -1);
    ASSERT_EQ(memory.SetLength(8), 0);
    char out[8];
    ASSERT_EQ(memory.Read(out, 8), 0);
    EXPECT_EQ(std::string(out, 8), "abcdefgh");
    // A shorter length pulls the position back inside.
    ASSERT_EQ(memory.SetLength(3), 0);
    EXPECT_EQ(memory.Tell(), 3);
    EXPECT_TRUE(memory.IsEOF());

    const char fixed[] = "xyz";
    // A stream over the caller's constant bytes is read-only: it gives out no writable pointer and
    // its length cannot be changed, not even made shorter.
    stoFileMemory window(fixed, 3);
    EXPECT_EQ(window.GetWritableData(), nullptr);
    EXPECT_EQ(window.SetLength(1), -1);
}

} // namespace
