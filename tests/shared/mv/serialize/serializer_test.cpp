/*
 * Tests a binary serializer by exact bytes and by round trips. A run goes Begin, then values, then
 * End, against an output or input object; Encode and Decode wrap that sequence for memory, and
 * other cases drive files or a hand-written input. Two choices shape the stream: whether values
 * carry type tags, and whether a header and trailer surround them. A failed read latches until the
 * next Begin, so results can be chained with && and judged at the end. Values must be read in the
 * order in which they were written.
 */
#include "shared/mv/serialize/serializer.h"

#include "ostrel2/thread/thrTimeValue.h"
#include "shared/mv/util/errorreport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

using Morvane::DataBuffer;
using Morvane::Serializer;
using Morvane::SerializerInBuffer;
using Morvane::SerializerOutBuffer;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Bit 0x01 puts a type tag before a value, and bit 0x80 leaves out the header and trailer. Without
// a header a reader cannot learn the writer's tagging, so both sides must be given the same
// constant.
constexpr std::uint32_t kTaggedUnframed = 0x81;
constexpr std::uint32_t kUntaggedUnframed = 0x80;

// Runs the writes and returns every byte of the stream.
Bytes Encode(std::uint32_t flags, const std::function<int(Serializer&)>& writes, bool* ok = nullptr)
{
    SerializerOutBuffer out;
    Serializer s;
    int good = s.BeginWrite(&out, flags, 0);
    // The call stands before `&& good`, so the writes and EndWrite run even after a failed step;
    // `good` ends up true if none failed.
    good = writes(s) && good;
    good = s.EndWrite() && good;
    if (ok)
        *ok = good != 0;
    std::unique_ptr<DataBuffer> b(out.TakeBuffer());
    return Bytes(b->GetData(), b->GetData() + b->GetLength());
}

// Runs the reads over the bytes; true when begin, reads and end all passed.
bool Decode(const Bytes& bytes, std::uint32_t flags, const std::function<int(Serializer&)>& reads)
{
    SerializerInBuffer in(bytes.data(), std::uint32_t(bytes.size()));
    Serializer s;
    int ok = s.BeginRead(&in, flags, 0);
    ok = reads(s) && ok;
    ok = s.EndRead() && ok;
    return ok != 0;
}

// Records reports so the "count too big" path can be checked headless.
class RecordingHandler : public Morvane::ErrorHandler
{
public:
    int Handle(const char* file, int line, const char* function, int level, const char* message) override
    {
        // Joins the parts as "file:line function message", which lets a test compare one string; a
        // later report replaces this one.
        last = std::string(file) + ":" + std::to_string(line) + " " + function + " " + message;
        this->level = level;
        return Morvane::ANSWER_CONTINUE;
    }
    std::string last;
    int level = -1;
};

} // namespace

TEST(Serializer, WireExamples)
{
    struct Case {
        const char* name;
        // The framed case is header 01, tag 07, then 300 as AC 02 and trailer 04. An unsigned
        // varint holds seven bits per byte, low part first, with 0x80 meaning that more follow:
        // 300 is 2 * 128 + 44, so 44 | 0x80 = AC and then 02. The trailer counts the bytes before
        // it, here four.
        std::uint32_t flags;
        // A signed varint keeps the sign in 0x40 of its first byte, which leaves six value bits
        // there and seven in the bytes after. -5 is 45; 64 no longer fits six bits and becomes 80
        // 01; -100 has low bits 36, so 36 | 0x80 | 0x40 = E4, then 100 >> 6 = 1. The magnitude is
        // what is stored, so the int32 minimum is written as 2^31 with the sign bit, C0 80 80 80
        // 10.
        std::function<int(Serializer&)> write;
        // Counts use another form: the top two bits of the first byte say how many bytes follow,
        // and the low six start the value. 300 is 6C 04: one more byte, then 44 + (4 << 6). Three
        // extra bytes give 30 bits, so 2^30 - 1 is the largest count. In a tagged stream CB comes
        // before the count.
        Bytes bytes;
    };
    // Containers are bracketed by tags, 11 and 12 for a vector, 0F and 10 for a pair, 21 and 22
    // for a hash map, and their elements carry their own tags. Passing true as WriteVector's
    // second argument drops the brackets but keeps CB and the element tags. A wide string counts
    // bytes, not characters: "ab" has count 4. The int8 -1 is the plain byte FF, not a varint.
    const Case cases[] = {
        {"framed uint32 300", 1, [](Serializer& s) { return s.WriteUInt32(300); }, {0x01, 0x07, 0xAC, 0x02, 0x04}},
        {"empty string tagged", kTaggedUnframed, [](Serializer& s) { return s.WriteString(""); }, {0x0D, 0xCB, 0x00}},
        {"empty string untagged", kUntaggedUnframed, [](Serializer& s) { return s.WriteString(""); }, {0x00}},
        {"wide ab", kTaggedUnframed, [](Serializer& s) { return s.WriteWideString(L"ab"); },
         {0x0E, 0xCB, 0x04, 0x61, 0x00, 0x62, 0x00}},
        {"bool true", kTaggedUnframed, [](Serializer& s) { return s.WriteBool(true); }, {0x0C, 0x01}},
        {"time 10s 500us", kTaggedUnframed,
         [](Serializer& s) { return s.WriteTimeValue(Morvane::TimeValue(10, 500)); },
         {0x28, 0x07, 0x0A, 0x07, 0xF4, 0x03}},
        {"vector of bytes", kTaggedUnframed,
         [](Serializer& s) { return s.WriteVector(std::vector<std::uint8_t>{1, 2}); },
         {0x11, 0xCB, 0x02, 0x03, 0x01, 0x03, 0x02, 0x12}},
        {"vector untagged marks", kTaggedUnframed,
         [](Serializer& s) { return s.WriteVector(std::vector<std::uint8_t>{7}, true); },
         {0xCB, 0x01, 0x03, 0x07}},
        {"pair", kTaggedUnframed,
         [](Serializer& s) { return s.WritePair(std::pair<std::int8_t, bool>(-1, false)); },
         {0x0F, 0x02, 0xFF, 0x0C, 0x00, 0x10}},
        {"hash map", kTaggedUnframed,
         [](Serializer& s) { return s.WriteHashMap(std::unordered_map<std::uint8_t, std::uint8_t>{{4, 5}}); },
         {0x21, 0xCB, 0x01, 0x0F, 0x03, 0x04, 0x03, 0x05, 0x10, 0x22}},
        {"int32 min", kUntaggedUnframed,
         [](Serializer& s) { return s.WriteInt32(std::numeric_limits<std::int32_t>::min()); },
         {0xC0, 0x80, 0x80, 0x80, 0x10}},
        {"int32 max", kUntaggedUnframed,
         [](Serializer& s) { return s.WriteInt32(std::numeric_limits<std::int32_t>::max()); },
         {0xBF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"uint32 max", kUntaggedUnframed, [](Serializer& s) { return s.WriteUInt32(0xFFFFFFFFu); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
        {"int64 min", kUntaggedUnframed,
         [](Serializer& s) { return s.WriteInt64(std::numeric_limits<std::int64_t>::min()); },
         {0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}},
        {"int16 min", kUntaggedUnframed,
         [](Serializer& s) { return s.WriteInt16(std::numeric_limits<std::int16_t>::min()); },
         {0xC0, 0x80, 0x04}},
        {"signed small", kUntaggedUnframed,
         [](Serializer& s) { return s.WriteInt32(5) && s.WriteInt32(-5) && s.WriteInt32(63) &&
                                    s.WriteInt32(64) && s.WriteInt32(-100); },
         {0x05, 0x45, 0x3F, 0x80, 0x01, 0xE4, 0x01}},
        {"unsigned small", kUntaggedUnframed,
         [](Serializer& s) { return s.WriteUInt16(0) && s.WriteUInt16(127) && s.WriteUInt16(128); },
         {0x00, 0x7F, 0x80, 0x01}},
        {"counts", kUntaggedUnframed,
         [](Serializer& s) { return s.WriteCount(0) && s.WriteCount(63) && s.WriteCount(64) &&
                                    s.WriteCount(300) && s.WriteCount((1u << 30) - 1); },
         {0x00, 0x3F, 0x40, 0x01, 0x6C, 0x04, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"float and double", kTaggedUnframed,
         [](Serializer& s) { return s.WriteFloat(1.0f) && s.WriteDouble(-2.0); },
         {0x0A, 0x00, 0x00, 0x80, 0x3F, 0x0B, 0, 0, 0, 0, 0, 0, 0x00, 0xC0}},
        {"buffer", kTaggedUnframed,
         [](Serializer& s) {
             DataBuffer b;
             b.AppendUInt16(0x0201);
             return s.WriteBuffer(b);
         },
         {0x01, 0xCB, 0x02, 0x01, 0x02}},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(Encode(c.flags, c.write, &ok), c.bytes) << c.name;
        EXPECT_TRUE(ok) << c.name;
    }
}

TEST(Serializer, MixedRoundTrip)
{
    // WriteObject and ReadObject work through the two members below. An untagged stream says
    // nothing about which field comes next, so Unserialize must read in exactly the order
    // Serialize writes. The && chains stop at the first failure.
    struct Message {
        std::int8_t i8 = -7;
        std::uint64_t u64 = 0xFEDCBA9876543210ull;
        std::int64_t i64 = -1234567890123ll;
        float f = 3.25f;
        double d = -0.1;
        std::string name = "player";
        std::wstring wide = L"\u00e9t\u00e9 \U0001F600";
        std::vector<std::vector<std::int16_t>> grid = {{1, -2}, {}, {32767, -32768}};
        std::unordered_map<std::string, std::uint32_t> scores = {{"a", 1}, {"bb", 70000}};
        Morvane::TimeValue when{1700000000, 999999};

        int Serialize(Serializer& s) const
        {
            return s.WriteInt8(i8) && s.WriteUInt64(u64) && s.WriteInt64(i64) && s.WriteFloat(f) &&
                   s.WriteDouble(d) && s.WriteString(name) && s.WriteWideString(wide) && s.WriteVector(grid) &&
                   s.WriteHashMap(scores) && s.WriteTimeValue(when);
        }
        int Unserialize(Serializer& s)
        {
            return s.ReadInt8(i8) && s.ReadUInt64(u64) && s.ReadInt64(i64) && s.ReadFloat(f) &&
                   s.ReadDouble(d) && s.ReadString(name) && s.ReadWideString(wide) && s.ReadVector(grid) &&
                   s.ReadHashMap(scores) && s.ReadTimeValue(when);
        }
    };
    const Message sent;
    for (std::uint32_t flags : {0u, 1u, 0x80u, 0x81u}) {
        Bytes bytes = Encode(flags, [&](Serializer& s) { return s.WriteObject(sent); });
        Message got;
        // The member initialisers give `got` the same values as `sent`, so these fields are reset;
        // otherwise their comparison would hold even if nothing had been read into them.
        got.i8 = 0, got.u64 = 0, got.name.clear(), got.wide.clear(), got.grid.clear(), got.scores.clear();
        got.when = Morvane::TimeValue();
        // Framed readers start from flags 0 and take the writer's from the header.
        const std::uint32_t readFlags = (flags & 0x80) ? flags : 0;
        ASSERT_TRUE(Decode(bytes, readFlags, [&](Serializer& s) { return s.ReadObject(got); })) << flags;
        EXPECT_EQ(got.i8, sent.i8);
        EXPECT_EQ(got.u64, sent.u64);
        EXPECT_EQ(got.i64, sent.i64);
        EXPECT_EQ(got.f, sent.f);
        EXPECT_EQ(got.d, sent.d);
        EXPECT_EQ(got.name, sent.name);
        EXPECT_EQ(got.wide, sent.wide);
        EXPECT_EQ(got.grid, sent.grid);
        EXPECT_EQ(got.scores, sent.scores);
        EXPECT_EQ(got.when, sent.when);
    }
}

TEST(Serializer, WideStringUsesSurrogatePairsOnTheWire)
{
    // 0x1F600 - 0x10000 = 0xF600. Its high ten bits, 0x3D, give D83D and its low ten, 0x200, give
    // DE00, both written low byte first. The expected bytes are the same whether wchar_t has 16 or
    // 32 bits.
    Bytes bytes = Encode(kTaggedUnframed, [](Serializer& s) { return s.WriteWideString(L"\U0001F600"); });
    EXPECT_EQ(bytes, (Bytes{0x0E, 0xCB, 0x04, 0x3D, 0xD8, 0x00, 0xDE}));
}

TEST(Serializer, TagMismatchLatchesFailure)
{
    // 06 holds a signed value; reading it as unsigned fails, and the next
    // read fails without touching the stream.
    const Bytes bytes = {0x06, 0x05, 0x07, 0x05};
    SerializerInBuffer in(bytes.data(), 4);
    Serializer s;
    ASSERT_TRUE(s.BeginRead(&in, kTaggedUnframed, 0));
    std::uint32_t v = 99;
    EXPECT_FALSE(s.ReadUInt32(v));
    EXPECT_EQ(v, 99u);
    EXPECT_TRUE(s.IsFailed());
    const std::uint32_t transfers = s.GetTransfers();
    std::int32_t i = 0;
    EXPECT_FALSE(s.ReadInt32(i));
    EXPECT_EQ(s.GetTransfers(), transfers);
    EXPECT_FALSE(s.EndRead());

    // The next Begin clears the failure.
    SerializerInBuffer again(bytes.data(), 4);
    ASSERT_TRUE(s.BeginRead(&again, kTaggedUnframed, 0));
    EXPECT_TRUE(s.ReadInt32(i));
    EXPECT_EQ(i, 5);
}

TEST(Serializer, MalformedInputFails)
{
    struct Case { const char* name; std::uint32_t flags; Bytes bytes; std::function<int(Serializer&)> read; };
    auto u32 = [](Serializer& s) { std::uint32_t v; return s.ReadUInt32(v); };
    auto u16 = [](Serializer& s) { std::uint16_t v; return s.ReadUInt16(v); };
    auto i64 = [](Serializer& s) { std::int64_t v; return s.ReadInt64(v); };
    auto str = [](Serializer& s) { std::string v; return s.ReadString(v); };
    auto wstr = [](Serializer& s) { std::wstring v; return s.ReadWideString(v); };
    auto vec = [](Serializer& s) { std::vector<std::uint8_t> v; return s.ReadVector(v); };
    // A 32-bit varint may take six bytes, a 16-bit one four and a 64-bit one ten, and the last
    // permitted byte must have 0x80 clear. A count is a claim to be checked against the input: FF
    // FF FF FF stands for 2^30 - 1, with a byte or two behind it. In a wide string a count of 3
    // cannot be split into 16-bit units. The mismatched trailer says 05 where four bytes came
    // before.
    const Case cases[] = {
        {"u32 sixth byte continues", kUntaggedUnframed, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x81}, u32},
        {"u16 fourth byte continues", kUntaggedUnframed, {0xFF, 0xFF, 0xFF, 0x81}, u16},
        {"i64 tenth byte continues", kUntaggedUnframed, Bytes(10, 0xFF), i64},
        {"varint cut short", kUntaggedUnframed, {0x80}, u32},
        {"string count without type 203", kTaggedUnframed, {0x0D, 0x01, 0x41}, str},
        {"string longer than input", kTaggedUnframed, {0x0D, 0xCB, 0x05, 0x41, 0x42}, str},
        {"string claims 1 GiB", kTaggedUnframed, {0x0D, 0xCB, 0xFF, 0xFF, 0xFF, 0xFF, 0x41}, str},
        {"odd wide count", kTaggedUnframed, {0x0E, 0xCB, 0x03, 0x61, 0x00, 0x62}, wstr},
        {"vector claims 2^30-1 elements", kTaggedUnframed, {0x11, 0xCB, 0xFF, 0xFF, 0xFF, 0xFF, 0x03, 0x01}, vec},
        {"vector missing end tag", kTaggedUnframed, {0x11, 0xCB, 0x01, 0x03, 0x01, 0x11}, vec},
        {"trailer mismatch", 0, {0x01, 0x07, 0xAC, 0x02, 0x05}, u32},
        {"trailer missing", 0, {0x01, 0x07, 0xAC, 0x02}, u32},
        {"header format bits set", 0, {0x41, 0x07, 0x01, 0x03}, u32},
        {"header bit 7 set", 0, {0x81, 0x07, 0x01, 0x03}, u32},
        {"empty input", 0, {}, u32},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(Decode(c.bytes, c.flags, c.read)) << c.name;
}

TEST(Serializer, ReadEdgeValues)
{
    // Six-byte 32-bit varint with the sixth byte clear: accepted, high bits dropped.
    std::uint32_t u = 0;
    // Five bytes carry 35 bits and the sixth starts at bit 35, so what lies above bit 31 is lost
    // and the result is 32 ones.
    EXPECT_TRUE(Decode({0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}, kUntaggedUnframed,
                       [&](Serializer& s) { return s.ReadUInt32(u); }));
    EXPECT_EQ(u, 0xFFFFFFFFu);

    // Bool reads true only for 1.
    bool b = true;
    // `b` starts as true, so the false below was really stored by the read. The value 2 is not an
    // error.
    EXPECT_TRUE(Decode({0x0C, 0x02}, kTaggedUnframed, [&](Serializer& s) { return s.ReadBool(b); }));
    EXPECT_FALSE(b);

    // A header of 01 switches a reader begun untagged to tagged mode.
    EXPECT_TRUE(Decode({0x01, 0x07, 0xAC, 0x02, 0x04}, 0, [&](Serializer& s) {
        return s.ReadUInt32(u) && s.IsTagged();
    }));
    EXPECT_EQ(u, 300u);

    // A zero-count buffer leaves the destination as it was.
    DataBuffer keep;
    keep.AppendUInt32(0xABCDEF01u);
    const DataBuffer before(keep);
    EXPECT_TRUE(Decode({0x01, 0xCB, 0x00}, kTaggedUnframed, [&](Serializer& s) { return s.ReadBuffer(keep); }));
    EXPECT_TRUE(keep == before);

    // A non-empty buffer replaces what the destination held.
    EXPECT_TRUE(Decode({0x01, 0xCB, 0x02, 0x09, 0x08}, kTaggedUnframed,
                       [&](Serializer& s) { return s.ReadBuffer(keep); }));
    EXPECT_EQ(Bytes(keep.GetData(), keep.GetData() + keep.GetLength()), (Bytes{0x09, 0x08}));
}

TEST(Serializer, HashMapKeepsFirstValueOfRepeatedKey)
{
    // Both pairs have key 1, with values 10 and 11. The second pair is still read through to its
    // end tag, or the closing 22 would not line up. The count on the wire can thus exceed the size
    // of the result.
    const Bytes bytes = {0x21, 0xCB, 0x02, 0x0F, 0x03, 0x01, 0x03, 0x0A, 0x10,
                         0x0F, 0x03, 0x01, 0x03, 0x0B, 0x10, 0x22};
    std::unordered_map<std::uint8_t, std::uint8_t> m = {{9, 9}};
    EXPECT_TRUE(Decode(bytes, kTaggedUnframed, [&](Serializer& s) { return s.ReadHashMap(m); }));
    EXPECT_EQ(m, (std::unordered_map<std::uint8_t, std::uint8_t>{{1, 10}}));
}

TEST(Serializer, CountTooBigIsReported)
{
    RecordingHandler handler;
    Morvane::AddErrorHandler(&handler);
    bool ok = true;
    Encode(kUntaggedUnframed, [](Serializer& s) { return s.WriteCount(1u << 30); }, &ok);
    // The handler is a local object, so it is unregistered before it goes out of scope, and ahead
    // of the checks.
    Morvane::RemoveErrorHandler(&handler);
    EXPECT_FALSE(ok);
    EXPECT_EQ(handler.level, Morvane::LEVEL_ERROR);
    EXPECT_EQ(handler.last, "serialize/serializer:393 Morvane::Serializer::WriteCount count too big");
}

TEST(Serializer, AccountsBytesByTag)
{
    SerializerOutBuffer out;
    Serializer s;
    ASSERT_TRUE(s.BeginWrite(&out, 1, 0));
    ASSERT_TRUE(s.WriteString("abc"));
    EXPECT_EQ(s.GetTagBytes(), 2u);  // 0D and CB
    EXPECT_EQ(s.GetDataBytes(), 5u); // header, count, three bytes
    EXPECT_EQ(s.GetTagCount(Serializer::ACCT_TYPETAG), 2u);
    EXPECT_EQ(s.GetTagCount(Serializer::ACCT_HEADER), 1u);
    EXPECT_EQ(s.GetTagCount(Serializer::ACCT_COUNT), 1u);
    // Counts go by transfer, not by byte: three characters leave this at 1.
    EXPECT_EQ(s.GetTagCount(Serializer::TAG_STRING), 1u);
    ASSERT_TRUE(s.EndWrite());
    std::unique_ptr<DataBuffer> b(out.TakeBuffer());
    // 7 bytes before the trailer.
    EXPECT_EQ(b->PeekByte(b->GetLength() - 1), 7);
}

TEST(Serializer, OutputBufferStagesAndFlushes)
{
    // Large runs bypass the staging area; order must survive every mix.
    std::string big(5000, 'x'), mid(2048, 'm');
    Bytes bytes = Encode(kUntaggedUnframed, [&](Serializer& s) {
        // One-byte values surround the two long strings, so a long run passed straight to the
        // output ahead of bytes still staged would change the order and spoil the reads.
        return s.WriteUInt8(1) && s.WriteString(big) && s.WriteUInt8(2) && s.WriteString(mid) && s.WriteUInt8(3);
    });
    std::uint8_t a = 0, b2 = 0, c = 0;
    std::string gotBig, gotMid;
    EXPECT_TRUE(Decode(bytes, kUntaggedUnframed, [&](Serializer& s) {
        return s.ReadUInt8(a) && s.ReadString(gotBig) && s.ReadUInt8(b2) && s.ReadString(gotMid) && s.ReadUInt8(c);
    }));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b2, 2);
    EXPECT_EQ(c, 3);
    EXPECT_EQ(gotBig, big);
    EXPECT_EQ(gotMid, mid);
}

TEST(Serializer, FileStreams)
{
    const char* path = "serializer_file.bin";
    {
        Morvane::SerializerOutFile out(path, 4096);
        Serializer s;
        ASSERT_TRUE(s.BeginWrite(&out, 1, 0));
        ASSERT_TRUE(s.WriteUInt32(300));
        ASSERT_TRUE(s.EndWrite());
    }
    // Plain stdio reads the file back, so the check does not lean on the serializer's own input.
    // The 16-byte array is larger than the five expected, so surplus bytes would show.
    std::FILE* f = std::fopen(path, "rb");
    ASSERT_NE(f, nullptr);
    std::uint8_t raw[16];
    const std::size_t n = std::fread(raw, 1, sizeof raw, f);
    std::fclose(f);
    EXPECT_EQ(Bytes(raw, raw + n), (Bytes{0x01, 0x07, 0xAC, 0x02, 0x04}));

    Morvane::SerializerInFile in(path, 0);
    Serializer s;
    ASSERT_TRUE(s.BeginRead(&in, 0, 0));
    std::string wrong;
    std::uint32_t v = 0;
    EXPECT_TRUE(s.ReadUInt32(v));
    EXPECT_EQ(v, 300u);
    EXPECT_TRUE(s.EndRead());

    Morvane::SerializerInFile missing("no_such_file.bin", 0);
    EXPECT_FALSE(s.BeginRead(&missing, 0, 0));
    EXPECT_TRUE(s.IsFailed());
    std::remove(path);
}

TEST(Serializer, FileOutputReportsAFullDisk)
{
    // On Linux this device opens normally and refuses data with a no-space error, so a full disk
    // can be had without filling one. Where it cannot be opened the test is skipped.
    std::FILE* probe = std::fopen("/dev/full", "wb");
    if (!probe)
        GTEST_SKIP() << "/dev/full not available";
    std::fclose(probe);
    Morvane::SerializerOutFile out("/dev/full", 0);
    Serializer s;
    ASSERT_TRUE(s.BeginWrite(&out, 1, 0));
    EXPECT_TRUE(s.WriteUInt32(300)); // buffered by stdio
    // The failure comes out when the buffered bytes are pushed to the device, so EndWrite's result
    // must be checked even if the writes before it passed.
    EXPECT_FALSE(s.EndWrite());
}

namespace {

// The same bytes as SerializerInBuffer holds them, but only through Read.
class ThroughReads : public Morvane::SerializerIn
{
public:
    explicit ThroughReads(const Bytes& bytes) : m_in(bytes.data(), std::uint32_t(bytes.size())) {}
    int Read(std::uint32_t tag, void* destination, std::uint32_t n, bool peek) override
    {
        return m_in.Read(tag, destination, n, peek);
    }
    std::uint64_t Available() const override { return m_in.Available(); }

private:
    // Held as a member instead of a base, so a serializer given this object does not see a
    // SerializerInBuffer.
    SerializerInBuffer m_in;
};

} // namespace

// A memory input is read in place; values, failures and every count must be
// those of reading the same bytes through the input's Read.
TEST(Serializer, ReadingInPlaceMatchesReadingThroughTheInput)
{
    const Bytes good = Encode(1, [](Serializer& s) {
        return s.WriteUInt32(300) && s.WriteInt32(-70000) && s.WriteUInt64(1ull << 40) && s.WriteInt16(-5) &&
               s.WriteFloat(2.5f) && s.WriteDouble(-0.125) && s.WriteBool(true) && s.WriteString("text") &&
               s.WriteVector(std::vector<std::uint32_t>{1, 128, 16384}) && s.WriteUInt8(7);
    });
    Bytes unterminated = good;
    unterminated.resize(4);   // header, tag, then a varint cut after its first byte
    // After the tag come seven continuing bytes, one past the six that a 32-bit varint may take,
    // so the read gives up before the final 00.
    Bytes endless = {0x01, Serializer::TAG_UINT32, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
    Bytes wrongTag = good;
    wrongTag[1] = Serializer::TAG_INT32;
    for (const Bytes& bytes : {good, unterminated, endless, wrongTag}) {
        auto run = [](Morvane::SerializerIn& in, std::vector<std::uint64_t>& seen) {
            Serializer s;
            std::uint32_t u = 0;
            std::int32_t i = 0;
            std::uint64_t big = 0;
            std::int16_t small = 0;
            float f = 0;
            double d = 0;
            bool b = false;
            std::string text;
            std::vector<std::uint32_t> list;
            std::uint8_t byte = 0;
            int ok = s.BeginRead(&in, 1, 0);
            // The chain stops at the first failure and later variables keep their zeroes, so the
            // comparison also covers where a run stopped.
            ok = ok && s.ReadUInt32(u) && s.ReadInt32(i) && s.ReadUInt64(big) && s.ReadInt16(small) &&
                 s.ReadFloat(f) && s.ReadDouble(d) && s.ReadBool(b) && s.ReadString(text) && s.ReadVector(list) &&
                 s.ReadUInt8(byte);
            ok = s.EndRead() && ok;
            // Values are flattened to uint64: signed ones widen through int64 first, and 2.5 * 8 =
            // 20 and -0.125 * -8 = 1 are whole and positive, so no fraction is lost.
            seen = {std::uint64_t(ok), u, std::uint64_t(std::int64_t(i)), big, std::uint64_t(std::int64_t(small)),
                    std::uint64_t(f * 8), std::uint64_t(d * -8), b, text.size(), list.size(), byte,
                    s.GetTransfers(), s.GetTagBytes(), s.GetDataBytes(), in.Available()};
            for (int tag = 0; tag < 256; ++tag)
                seen.push_back(s.GetTagCount(std::uint8_t(tag)));
        };
        std::vector<std::uint64_t> inPlace, through;
        SerializerInBuffer memory(bytes.data(), std::uint32_t(bytes.size()));
        ThroughReads reads(bytes);
        run(memory, inPlace);
        run(reads, through);
        EXPECT_EQ(inPlace, through) << bytes.size() << " bytes";
    }
    // The values themselves, read in place.
    SerializerInBuffer memory(good.data(), std::uint32_t(good.size()));
    Serializer s;
    std::uint32_t u = 0;
    std::int32_t i = 0;
    ASSERT_TRUE(s.BeginRead(&memory, 1, 0));
    // Equal runs could still be equally wrong, so two values are checked against what was written;
    // -70000 also needs more than 16 bits.
    ASSERT_TRUE(s.ReadUInt32(u) && s.ReadInt32(i));
    EXPECT_EQ(u, 300u);
    EXPECT_EQ(i, -70000);
}
