/*
 * Exercises msgBuffer as a byte queue: Write appends behind the unread bytes, Read takes from the
 * front, and an offset marks where the unread part starts in the storage. The tests follow that
 * offset and the capacity, since compaction, growth and Detach depend on them to move bytes, leave
 * them or use a new block. Fetch a pointer from GetReadPointer again after a read or write,
 * because the bytes may have moved.
 */
#include "support/vorrak_support.h"
#include "vorrak/msg/msgBuffer.h"

#include <gtest/gtest.h>

using vortest::Bytes;
using vortest::BytesOf;

namespace {

// Byte i holds i modulo 256, so a value tells which position it came from.
msgBuffer Filled(uint32_t n)
{
    msgBuffer b;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t v = uint8_t(i);
        b.Write(&v, 1);
    }
    return b;
}

TEST(MsgBuffer, ReserveRoundsToWholeStepsOf256)
{
    struct Case {
        uint32_t total;
        uint32_t capacity;
    } cases[] = {{300, 512}, {256, 256}, {1, 256}, {257, 512}, {0, 0}};
    for (const Case& c : cases) {
        msgBuffer b;
        b.Reserve(c.total);
        EXPECT_EQ(b.GetCapacity(), c.capacity) << c.total;
        EXPECT_EQ(b.HasStorage(), c.capacity != 0) << c.total;
    }
}

TEST(MsgBuffer, ReadCompactsOnlyWhenUnreadFallsBelowOffset)
{
    // Of 16 bytes, reading 10 leaves 6 behind offset 10, and 6 < 10 moves them to the front.
    // Reading 8 leaves 8, which is not less than 8, so nothing moves.
    struct Case {
        uint32_t read;
        uint32_t offset;
        uint32_t length;
    } cases[] = {{10, 0, 6}, {4, 4, 12}, {8, 8, 8}, {16, 0, 0}};
    for (const Case& c : cases) {
        msgBuffer b = Filled(16);
        uint8_t sink[16];
        EXPECT_EQ(b.Read(c.read, sink), c.read);
        EXPECT_EQ(b.GetOffset(), c.offset) << c.read;
        EXPECT_EQ(b.GetLength(), c.length) << c.read;
        if (c.length != 0) {
            EXPECT_EQ(*b.GetReadPointer(0), uint8_t(c.read)) << "the unread bytes survive the move";
        }
    }
    msgBuffer plain = Filled(16);
    plain.SetCompactOnRead(false);
    plain.Read(10, nullptr);
    EXPECT_EQ(plain.GetOffset(), 10u);
}

TEST(MsgBuffer, WriteGrowsBehindTheUnreadBytes)
{
    msgBuffer b = Filled(250);
    b.Read(200, nullptr);  // offset 200, 50 unread: no compaction (50 < 200 moves them)
    EXPECT_EQ(b.GetOffset(), 0u);
    // 50 unread and 300 new bytes make 350, which rounds up to 512.
    b.Write(Bytes(300, 7).data(), 300);
    EXPECT_EQ(b.GetLength(), 350u);
    EXPECT_EQ(b.GetCapacity(), 512u);
    EXPECT_EQ(*b.GetReadPointer(0), uint8_t(200));
    EXPECT_EQ(*b.GetReadPointer(349), 7);
    EXPECT_EQ(b.GetReadPointer(351), b.GetReadPointer(0) - b.GetOffset()) << "past the end: the storage start";

    // Appending the buffer's own bytes survives the growth that frees them.
    msgBuffer self = Filled(256);
    self.Write(self.GetReadPointer(0), 256);
    ASSERT_EQ(self.GetLength(), 512u);
    EXPECT_EQ(*self.GetReadPointer(256 + 255), 255);
}

TEST(MsgBuffer, DetachHandsOverTheUnreadBytes)
{
    {
        msgBuffer b = Filled(20);
        uint8_t* out = nullptr;
        // The count is the 20 unread bytes, not the capacity. The caller now owns the block and
        // must free it with delete[].
        EXPECT_EQ(b.Detach(out), 20u);
        EXPECT_FALSE(b.HasStorage()) << "offset 0 hands over the block itself";
        EXPECT_EQ(out[19], 19);
        delete[] out;
    }
    {
        msgBuffer b = Filled(20);
        // With compaction left on, Read would already move the 5 bytes to the front, and Detach
        // would find offset 0.
        b.SetCompactOnRead(false);
        b.Read(15, nullptr);  // 5 unread behind offset 15: moved, block handed over
        uint8_t* out = nullptr;
        EXPECT_EQ(b.Detach(out), 5u);
        EXPECT_FALSE(b.HasStorage());
        EXPECT_EQ(Bytes(out, out + 5), (Bytes{15, 16, 17, 18, 19}));
        delete[] out;
    }
    {
        msgBuffer b = Filled(20);
        b.SetCompactOnRead(false);
        b.Read(4, nullptr);  // 16 unread behind offset 4: a new block of exactly 16
        uint8_t* out = nullptr;
        EXPECT_EQ(b.Detach(out), 16u);
        EXPECT_TRUE(b.HasStorage());
        EXPECT_EQ(b.GetOffset(), 0u);
        EXPECT_EQ(b.GetLength(), 0u);
        EXPECT_EQ(out[0], 4);
        delete[] out;
    }
}

TEST(MsgBuffer, SwapAssignAndCopyKeepTheirOwnFields)
{
    msgBuffer a = Filled(3), b = Filled(5);
    // The reference count belongs to the object, not to its contents: a keeps its 1 while taking
    // over the 5 bytes of b.
    a.AddRef();
    a.Swap(b);
    EXPECT_EQ(a.GetLength(), 5u);
    EXPECT_EQ(b.GetLength(), 3u);
    EXPECT_EQ(a.GetRefCount(), 1);
    EXPECT_EQ(b.GetRefCount(), 0);

    uint8_t* block = new uint8_t[4]{9, 8, 7, 6};
    // The constructor takes over the array and nulls the pointer passed in, so there is no
    // delete[] here.
    msgBuffer adopted(block, 4, true);
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(BytesOf(adopted), (Bytes{9, 8, 7, 6}));

    msgBuffer partial = Filled(10);
    partial.Read(7, nullptr);
    msgBuffer copy(partial);
    EXPECT_EQ(BytesOf(copy), (Bytes{7, 8, 9})) << "a copy takes the unread bytes only";
    // Self-assignment must leave the 3 bytes alone; freeing the storage before copying would lose
    // them.
    msgBuffer& self = copy;
    copy = self;
    EXPECT_EQ(copy.GetLength(), 3u);
}

TEST(MsgBuffer, ReadStringLengthLimits)
{
    // The 2 prefix bytes are consumed even when the length is refused, so after 1025 the 1025
    // characters are left, and the next read would take them for its own data.
    struct Case {
        uint16_t length;
        uint32_t characters;
        size_t expected;
        uint32_t left;
    } cases[] = {
        {1024, 1024, 1024, 0},
        {1025, 1025, 0, 1025},       // too long: empty, characters stay unread
        {0x8000, 4, 0, 4},           // negative as a signed length
        {0xFFFF, 4, 0, 4},
        {10, 4, 4, 0},               // short: what is there
    };
    for (const Case& c : cases) {
        msgBuffer b;
        const uint8_t prefix[2] = {uint8_t(c.length), uint8_t(c.length >> 8)};
        b.Write(prefix, 2);
        b.Write(Bytes(c.characters, 'x').data(), c.characters);
        std::string text = "old";
        b.ReadString(text);
        EXPECT_EQ(text.size(), c.expected) << c.length;
        EXPECT_EQ(b.GetLength(), c.left) << c.length;
    }
    // A lone byte is half a prefix: it stays in the buffer, yet the text is cleared.
    msgBuffer one;
    const uint8_t single = 5;
    one.Write(&single, 1);
    std::string text = "old";
    one.ReadString(text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(one.GetLength(), 1u);
}

TEST(MsgBuffer, StringsOnTheWire)
{
    msgBuffer b;
    b.WriteString("abc");
    // Fixed strings have neither length nor terminator, so a reader must know the width: "hello"
    // is cut to 3 bytes and "hi" is filled with zeros to 4.
    b.WriteFixedString("hello", 3);
    b.WriteFixedString("hi", 4);
    EXPECT_EQ(BytesOf(b), (Bytes{3, 0, 'a', 'b', 'c', 'h', 'e', 'l', 'h', 'i', 0, 0}));
    std::string text;
    b.ReadString(text);
    EXPECT_EQ(text, "abc");
    msgBuffer embedded;
    // The length 4 decides what is consumed, so 'b' and 'c' are gone although the text stops
    // before them.
    const uint8_t bytes[] = {4, 0, 'a', 0, 'b', 'c'};
    embedded.Write(bytes, sizeof bytes);
    embedded.ReadString(text);
    EXPECT_EQ(text, "a") << "the text ends at its first zero byte";
    EXPECT_EQ(embedded.GetLength(), 0u);
}

}  // namespace
