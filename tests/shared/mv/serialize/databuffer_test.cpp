/*
 * Tests a byte buffer that takes writes at its back and gives reads from its front, where bytes
 * already read stay as a prefix until they are moved over or dropped. The cases check contents
 * together with capacity and the data pointer, since those show whether bytes moved, storage grew
 * or a refused call left things alone. Helpers fill buffers with counting values, so a lost,
 * repeated or shifted byte shows up in a plain vector comparison. Several expected numbers rest on
 * growth in blocks of 256 bytes.
 */
#include "shared/mv/serialize/databuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Morvane::DataBuffer;

namespace {

// Values count up from `first` and wrap after 255, so Bytes(300) has 0 again at index 256, and
// Bytes(10, 1) is what remains of Bytes(11) once one byte is read.
std::vector<std::uint8_t> Bytes(std::uint32_t n, std::uint8_t first = 0)
{
    std::vector<std::uint8_t> v(n);
    for (std::uint32_t i = 0; i < n; ++i)
        v[i] = std::uint8_t(first + i);
    return v;
}

// A buffer holding `unread` bytes (values 0, 1, ...) behind a consumed prefix
// of `consumed` bytes, built with compaction off so the prefix stays.
DataBuffer WithPrefix(std::uint32_t consumed, std::uint32_t unread)
{
    DataBuffer b;
    b.SetCompact(false);
    std::vector<std::uint8_t> pad(consumed, 0xEE);
    b.Write(pad.data(), consumed);
    auto data = Bytes(unread);
    b.Write(data.data(), unread);
    b.Read(consumed, nullptr);
    // Turning compaction back on does not itself move anything, so a test can still find the start
    // of the block at GetData() minus `consumed`; a later read is what applies the rule.
    b.SetCompact(true);
    return b;
}

std::vector<std::uint8_t> Unread(const DataBuffer& b)
{
    return std::vector<std::uint8_t>(b.GetData(), b.GetData() + b.GetLength());
}

} // namespace

TEST(DataBuffer, EmptyOwnsNothing)
{
    DataBuffer b;
    EXPECT_EQ(b.GetCapacity(), 0u);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(b.GetFreeSpace(), 0u);
    EXPECT_TRUE(b.GetCompact());
    EXPECT_EQ(b.PeekByte(0), 0);
    std::uint8_t c = 0x55;
    EXPECT_EQ(b.Peek(1, &c), 0u);
    EXPECT_EQ(c, 0x55);
}

TEST(DataBuffer, GrowthRoundsToWholeBlocks)
{
    struct Case { std::uint32_t n; std::uint32_t capacity; };
    // Sizes round up to the next multiple of 256, and an exact fit gets no spare block: 256 stays
    // at 256 while 257 takes 512.
    const Case cases[] = {{1, 256}, {255, 256}, {256, 256}, {257, 512}, {300, 512}, {1000, 1024}};
    for (const Case& c : cases) {
        DataBuffer b;
        auto data = Bytes(c.n);
        ASSERT_TRUE(b.Write(data.data(), c.n));
        EXPECT_EQ(b.GetCapacity(), c.capacity) << c.n;
        EXPECT_EQ(Unread(b), data) << c.n;
    }
}

TEST(DataBuffer, FixedWidthAppendsAreLittleEndian)
{
    DataBuffer b;
    b.AppendByte(0xAB);
    b.AppendUInt16(0x1234);
    b.AppendUInt32(0xDEADBEEF);
    b.AppendUInt64(0x0102030405060708ull);
    b.AppendDouble(1.0);
    const std::vector<std::uint8_t> want = {0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE,
                                            0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x3F};
    EXPECT_EQ(Unread(b), want);

    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    double d = 0;
    ASSERT_TRUE(b.ExtractBytes(1, &u8));
    ASSERT_TRUE(b.ExtractBytes(2, &u16));
    ASSERT_TRUE(b.ExtractBytes(4, &u32));
    ASSERT_TRUE(b.ExtractBytes(8, &u64));
    ASSERT_TRUE(b.ExtractBytes(8, &d));
    EXPECT_EQ(u8, 0xAB);
    EXPECT_EQ(u16, 0x1234);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(u64, 0x0102030405060708ull);
    EXPECT_EQ(d, 1.0);
    EXPECT_EQ(b.GetLength(), 0u);
}

TEST(DataBuffer, ExtractBytesShortOrNullConsumesNothing)
{
    DataBuffer b;
    b.AppendUInt16(7);
    std::uint32_t v = 99;
    // Four bytes are asked for and two are held. ExtractBytes is all or nothing, so `v` keeps 99
    // and both bytes stay, unlike Read, which hands out what it has.
    EXPECT_FALSE(b.ExtractBytes(4, &v));
    EXPECT_EQ(v, 99u);
    EXPECT_FALSE(b.ExtractBytes(2, nullptr));
    EXPECT_EQ(b.GetLength(), 2u);
}

TEST(DataBuffer, ReadingEverythingResetsOffset)
{
    DataBuffer b;
    auto data = Bytes(50);
    b.Write(data.data(), 50);
    EXPECT_EQ(b.Read(50, nullptr), 50u);
    // With the last byte gone the read position returns to 0, so the whole block is free; without
    // that reset it would be 206 bytes.
    EXPECT_EQ(b.GetFreeSpace(), 256u);
    const std::uint8_t* front = b.GetData();
    b.AppendByte(1);
    EXPECT_EQ(b.GetData(), front);
}

TEST(DataBuffer, ReadCompactsOnlyWhenRemainderFitsPrefix)
{
    // 10 unread behind 100 consumed: the next read moves them to the front.
    DataBuffer small = WithPrefix(100, 11);
    const std::uint8_t* base = small.GetData() - 100;
    std::uint8_t first = 0xFF;
    // This read leaves 10 bytes behind a prefix of 101. They fit in it without overlap, so they
    // move to the start of the block and the prefix is gone.
    EXPECT_EQ(small.Read(1, &first), 1u);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(small.GetData(), base);
    EXPECT_EQ(Unread(small), Bytes(10, 1));

    // 100 unread behind 10 consumed: nothing moves on reading.
    DataBuffer big = WithPrefix(10, 101);
    const std::uint8_t* before = big.GetData();
    big.Read(1, nullptr);
    EXPECT_EQ(big.GetData(), before + 1);
    EXPECT_EQ(Unread(big), Bytes(100, 1));

    // Compaction off: the offset only grows.
    DataBuffer off = WithPrefix(100, 11);
    off.SetCompact(false);
    const std::uint8_t* p = off.GetData();
    off.Read(1, nullptr);
    EXPECT_EQ(off.GetData(), p + 1);
}

TEST(DataBuffer, WriteUsesConsumedPrefixBeforeGrowing)
{
    DataBuffer b = WithPrefix(100, 150); // capacity 256, free room 6
    ASSERT_EQ(b.GetCapacity(), 256u);
    auto more = Bytes(60, 150);
    // The tail has room for 6 bytes, but 150 + 50 = 200 fits the block once the unread bytes are
    // at its start, so capacity stays at 256. `more` begins at 150 and so continues the existing
    // values.
    ASSERT_TRUE(b.Write(more.data(), 50));
    EXPECT_EQ(b.GetCapacity(), 256u);
    EXPECT_EQ(Unread(b), Bytes(200));

    // 260 no longer fits anywhere: grow.
    ASSERT_TRUE(b.Write(more.data(), 60));
    EXPECT_EQ(b.GetCapacity(), 512u);
    EXPECT_EQ(b.GetLength(), 260u);
}

TEST(DataBuffer, WriteOfOwnBytesSurvivesGrowth)
{
    DataBuffer b;
    auto data = Bytes(200);
    b.Write(data.data(), 200);
    // The source lies in the buffer's own storage, and 400 bytes need a larger block. The old
    // block has to stay alive until both the held bytes and the source have been copied out.
    ASSERT_TRUE(b.Write(b.GetData(), 200));
    std::vector<std::uint8_t> want = data;
    want.insert(want.end(), data.begin(), data.end());
    EXPECT_EQ(Unread(b), want);
}

TEST(DataBuffer, ShortReads)
{
    DataBuffer b;
    auto data = Bytes(3, 'a');
    b.Write(data.data(), 3);
    DataBuffer copy(b);

    std::uint8_t out[5] = {};
    EXPECT_EQ(b.Read(5, out), 3u);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(std::memcmp(out, "abc", 3), 0);

    std::string s = "kept";
    // ReadString fails on the short input and leaves the string alone, yet the three bytes are
    // consumed, so a caller cannot simply retry after more data arrives.
    EXPECT_FALSE(copy.ReadString(5, s));
    EXPECT_EQ(s, "kept");
    EXPECT_EQ(copy.GetLength(), 0u);
}

TEST(DataBuffer, ReadStringBothSidesOfLocalArea)
{
    // Zero must succeed and empty the old text; 2048 and 2049 check that the result is the same on
    // both sides of that size.
    for (std::uint32_t n : {0u, 5u, 2048u, 2049u, 5000u}) {
        DataBuffer b;
        std::string text(n, 'x');
        for (std::uint32_t i = 0; i < n; ++i)
            text[i] = char('a' + i % 26);
        b.Write(text.data(), n);
        b.AppendByte('!');
        std::string got = "old";
        ASSERT_TRUE(b.ReadString(n, got)) << n;
        EXPECT_EQ(got, text) << n;
        EXPECT_EQ(b.GetLength(), 1u);
    }
}

TEST(DataBuffer, ExtractBuffer)
{
    DataBuffer src;
    auto data = Bytes(300);
    src.Write(data.data(), 300);
    DataBuffer dst;
    dst.SetCompact(false);
    ASSERT_TRUE(src.ExtractBuffer(300, dst));
    // The destination gets a block of exactly 300 bytes instead of the 512 that a write of that
    // size would give, and it keeps its own compaction flag.
    EXPECT_EQ(dst.GetCapacity(), 300u);
    EXPECT_EQ(Unread(dst), data);
    EXPECT_FALSE(dst.GetCompact());
    EXPECT_EQ(src.GetLength(), 0u);

    DataBuffer shortSrc;
    shortSrc.Write(data.data(), 3);
    // A short source is drained even though the call fails, while the destination keeps its
    // earlier 300 bytes.
    ASSERT_FALSE(shortSrc.ExtractBuffer(5, dst));
    EXPECT_EQ(shortSrc.GetLength(), 0u);
    EXPECT_EQ(Unread(dst), data);
}

TEST(DataBuffer, HugeLengthPrefixIsRefusedWithoutAllocating)
{
    // A 4-byte prefix claiming nearly 4 GiB in front of 4 bytes of data: the
    // read must fail at once rather than try to allocate the claimed size.
    DataBuffer wire;
    wire.AppendUInt32(0xFFFFFFF0u);
    wire.AppendUInt32(0x01020304u);
    std::uint32_t n = 0;
    ASSERT_TRUE(wire.ExtractBytes(4, &n));
    DataBuffer payload;
    EXPECT_FALSE(wire.ExtractBuffer(n, payload));
    EXPECT_EQ(payload.GetCapacity(), 0u);

    DataBuffer wire2;
    wire2.AppendUInt32(0x01020304u);
    std::string s;
    EXPECT_FALSE(wire2.ReadString(0xFFFFFFF0u, s));
}

TEST(DataBuffer, LengthPrefixedRoundTrip)
{
    DataBuffer wire;
    const char payload[] = "payload";
    wire.AppendUInt32(7);
    wire.Write(payload, 7);
    wire.AppendUInt16(0x4242);

    std::uint32_t n = 0;
    ASSERT_TRUE(wire.ExtractBytes(4, &n));
    DataBuffer got;
    ASSERT_TRUE(wire.ExtractBuffer(n, got));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.GetData()), got.GetLength()), "payload");
    EXPECT_EQ(wire.GetLength(), 2u);

    DataBuffer cut;
    cut.AppendUInt16(7);
    std::uint32_t m = 0;
    EXPECT_FALSE(cut.ExtractBytes(4, &m));
    EXPECT_EQ(cut.GetLength(), 2u);
}

TEST(DataBuffer, SizesAboveLimitAreRefused)
{
    DataBuffer b;
    b.AppendByte(1);
    const std::uint8_t* before = b.GetData();
    EXPECT_FALSE(b.Reserve(std::uint64_t(DataBuffer::kMaxSize) + 1));
    // As a 64-bit value this is 0x1000000FF; cut to 32 bits it would be 255 and pass as a small
    // request.
    EXPECT_FALSE(b.Allocate(std::uint64_t(0xFFFFFFFFu) + 256));
    // length + n would wrap in 32 bits.
    EXPECT_FALSE(b.Write(before, 0xFFFFFFFFu));
    EXPECT_EQ(b.GetData(), before);
    EXPECT_EQ(b.GetLength(), 1u);
    EXPECT_EQ(b.GetCapacity(), 256u);
}

TEST(DataBuffer, Detach)
{
    // Offset 0: the storage itself goes to the caller.
    {
        DataBuffer b;
        auto data = Bytes(20);
        b.Write(data.data(), 20);
        const std::uint8_t* storage = b.GetData();
        std::uint8_t* out = nullptr;
        // The caller becomes the owner and frees the block with delete[]. The buffer drops to
        // capacity 0, so its destructor does not free the same block again.
        EXPECT_EQ(b.Detach(out), 20u);
        EXPECT_EQ(out, storage);
        EXPECT_EQ(b.GetCapacity(), 0u);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + 20), data);
        delete[] out;
    }
    // Remainder fits the prefix: moved to the front, storage handed over.
    {
        DataBuffer b = WithPrefix(100, 10);
        // Detach moves the remainder even with compaction off; the flag does not govern this call.
        b.SetCompact(false);
        const std::uint8_t* base = b.GetData() - 100;
        std::uint8_t* out = nullptr;
        EXPECT_EQ(b.Detach(out), 10u);
        EXPECT_EQ(out, base);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + 10), Bytes(10));
        EXPECT_EQ(b.GetCapacity(), 0u);
        delete[] out;
    }
    // 100 unread behind 10 consumed: a fresh block, the buffer keeps storage.
    {
        DataBuffer b = WithPrefix(10, 100);
        const std::uint8_t* base = b.GetData() - 10;
        std::uint8_t* out = nullptr;
        EXPECT_EQ(b.Detach(out), 100u);
        EXPECT_NE(out, base);
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + 100), Bytes(100));
        EXPECT_EQ(b.GetCapacity(), 256u);
        EXPECT_EQ(b.GetLength(), 0u);
        delete[] out;
    }
}

TEST(DataBuffer, AssignAdoptsOrCopies)
{
    DataBuffer b;
    // An adopted block must come from new[], because Detach may later hand it out to be released
    // with delete[].
    std::uint8_t* block = new std::uint8_t[10];
    std::memcpy(block, "0123456789", 10);
    ASSERT_TRUE(b.Assign(block, 10, true));
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(b.GetCapacity(), 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.GetData()), 10), "0123456789");

    std::uint8_t local[3] = {7, 8, 9};
    std::uint8_t* p = local;
    ASSERT_TRUE(b.Assign(p, 3, false));
    EXPECT_EQ(p, local);
    EXPECT_EQ(Unread(b), (std::vector<std::uint8_t>{7, 8, 9}));
}

TEST(DataBuffer, CopySwapCompare)
{
    DataBuffer empty1, empty2;
    EXPECT_TRUE(empty1 == empty2);

    DataBuffer a = WithPrefix(10, 20);
    DataBuffer copy(a);
    EXPECT_TRUE(copy == a);
    EXPECT_EQ(copy.GetCapacity(), 256u);
    EXPECT_EQ(Unread(copy), Bytes(20));

    copy.AppendByte(0);
    EXPECT_TRUE(copy != a);

    DataBuffer other;
    other.SetCompact(false);
    other.AppendByte(42);
    // Swap trades the contents while the compaction flag stays with its object.
    other.Swap(a);
    EXPECT_EQ(other.GetLength(), 20u);
    EXPECT_EQ(a.GetLength(), 1u);
    EXPECT_FALSE(other.GetCompact());
    EXPECT_TRUE(a.GetCompact());

    DataBuffer dst;
    dst.AppendUInt64(1);
    a.CopyTo(dst);
    EXPECT_EQ(Unread(dst), (std::vector<std::uint8_t>{42}));
    DataBuffer none;
    // Copying an empty buffer sets the length to 0 but keeps the destination's block.
    none.CopyTo(dst);
    EXPECT_EQ(dst.GetLength(), 0u);
    EXPECT_EQ(dst.GetCapacity(), 256u);
}
