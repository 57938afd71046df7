// Potentially visible sets: the most-recently-used cache, records stored
// compressed or raw, the stored block in both versions, merging, and records
// that cannot be decoded reading as visible.
#include "client/mv/graphics/pvs.h"
#include "shared/mv/serialize/serializer.h"
#include "shared/mv/util/log_capture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Morvane;

// Runs the body between BeginWrite and EndWrite and hands back the bytes as a vector. A failed
// begin or end is a test failure here, but the bytes are returned all the same.
std::vector<std::uint8_t> Write(const std::function<void(Serializer&)>& body)
{
    SerializerOutBuffer out;
    Serializer s;
    EXPECT_TRUE(s.BeginWrite(&out, Serializer::kTagged | Serializer::kUnframed, 0));
    body(s);
    EXPECT_TRUE(s.EndWrite());
    // The buffer is the caller's once taken from the stream, so it is held here until its contents
    // have been copied out.
    std::unique_ptr<DataBuffer> buffer(out.TakeBuffer());
    const auto* p = static_cast<const std::uint8_t*>(buffer->GetData());
    return std::vector<std::uint8_t>(p, p + buffer->GetLength());
}

// The flags have to match those in Write, or the bytes would not be read as they were laid down.
// False means that either the start of the read or the set's own parsing refused them.
bool Read(PVS& pvs, const std::vector<std::uint8_t>& bytes)
{
    SerializerInBuffer in(bytes.data(), std::uint32_t(bytes.size()));
    Serializer s;
    return s.BeginRead(&in, Serializer::kTagged | Serializer::kUnframed, 0) && pvs.SerializerGet(s);
}

// One leaf's stored record as raw parts, so that a case can pair bytes, stamp and flag in ways
// SetPVS would not produce.
struct Record {
    std::vector<std::uint8_t> bytes;
    std::int64_t stamp = 0;
    std::uint32_t flag = 1;
};

// A PVS block written value by value.
std::vector<std::uint8_t> Block(int version, const std::vector<Record>& records, std::uint32_t count = ~0u)
{
    return Write([&](Serializer& s) {
        s.WriteInt32(version);
        // A count of ~0u stands for the true number of records; any other value is written as
        // given, so a block can claim more records than it holds.
        s.WriteUInt32(count == ~0u ? std::uint32_t(records.size()) : count);
        for (const Record& r : records) {
            s.WriteUInt32(std::uint32_t(r.bytes.size()));
            s.WriteInt64(r.stamp);
            // Version 1 has no such field, so a record's flag is ignored there.
            if (version >= 2)
                s.WriteUInt32(r.flag);
            for (std::uint8_t b : r.bytes)
                s.WriteUInt8(b, true);
        }
    });
}

// The set's storage as bytes, whole words at a time. Comparing these also covers the spare bits
// past the last leaf, as with the 30 left over in a set of two.
std::vector<std::uint8_t> Words(const BitSetRT& set)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(set.GetWords());
    return std::vector<std::uint8_t>(p, p + set.GetNumBytes());
}

std::vector<std::uint8_t> Zlib(const std::vector<std::uint8_t>& raw)
{
    // compressBound gives the worst case, so the call cannot run out of room; n then comes back as
    // the length really used and the vector is cut to it.
    uLongf n = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> out(n);
    EXPECT_EQ(compress2(out.data(), &n, raw.data(), uLong(raw.size()), 9), Z_OK);
    out.resize(n);
    return out;
}

// Sets bits 0, every, 2 x every and so on below the size. Pattern(3, 2) is bits 0 and 2, and
// Pattern(2, 4) is bit 0 alone. A step of 0 would not end.
BitSetRT Pattern(std::uint32_t bits, std::uint32_t every)
{
    BitSetRT set(bits);
    for (std::uint32_t i = 0; i < bits; i += every)
        set.Set(i);
    return set;
}

// Bits no compressor can shrink.
BitSetRT Noise(std::uint32_t bits)
{
    // The seed is fixed, so each run gets the same bits. Whole words are filled, so a size that is
    // no multiple of 32 has noise in its spare bits too.
    BitSetRT set(bits);
    std::uint32_t x = 12345u;
    for (std::uint32_t i = 0; i < set.GetNumWords(); ++i) {
        x = x * 1664525u + 1013904223u;
        set.GetWords()[i] = x ^ (x >> 13) * 2654435761u;
    }
    return set;
}

BitSetRT AllSet(std::uint32_t bits)
{
    BitSetRT set(bits);
    set.SetAll();
    return set;
}

using PVSTest = LogTest;

// The whole message has to match, not a part of it.
bool Logged(SinkEvents& events, const std::string& text)
{
    for (const auto& r : events.Records())
        if (text == r.message)
            return true;
    return false;
}

TEST_F(PVSTest, StoredSetsReadBackWithTheLeafItself)
{
    PVS pvs(1000);
    const BitSetRT every7 = Pattern(1000, 7);
    pvs.SetPVS(3, every7);
    EXPECT_EQ(pvs.GetRecord(3).m_compressed, 1u);
    EXPECT_GT(pvs.GetPVSTimeStamp(3), 0);
    BitSetRT expected = every7;
    // Leaf 3 is not a multiple of 7, so this bit can only come from the read adding the leaf
    // itself.
    expected.Set(3);
    EXPECT_EQ(pvs.GetPVS(3), expected);
    // Leaf 0's set lacks nothing but its own bit, which it gets anyway.
    BitSetRT lacking = AllSet(1000);
    lacking.Clear(0);
    pvs.SetPVS(0, lacking);
    EXPECT_TRUE(pvs.GetPVS(0).Test(0));
    // An empty record sees everything.
    EXPECT_EQ(Words(pvs.GetPVS(50)), Words(AllSet(1000)));
    EXPECT_EQ(pvs.GetPVSTimeStamp(50), 0);
}

TEST_F(PVSTest, SetsThatDoNotCompressAreKeptRawUpTo8192Leaves)
{
    // 8192 leaves are 1024 bytes, the largest set kept raw; 8224 below is one 32-bit word more.
    const std::uint32_t sizes[] = {64, 8192};
    for (std::uint32_t bits : sizes) {
        PVS pvs(bits);
        const BitSetRT noise = Noise(bits);
        pvs.SetPVS(5, noise);
        EXPECT_EQ(pvs.GetRecord(5).m_compressed, 0u) << bits;
        EXPECT_EQ(pvs.GetRecord(5).m_size, bits / 8) << bits;
        BitSetRT expected = noise;
        expected.Set(5);
        EXPECT_EQ(pvs.GetPVS(5), expected) << bits;
    }
    // Falling back to raw storage is no failure and must log none.
    EXPECT_FALSE(Logged(events, "Compression failure with PVS data"));
    PVS big(8224);
    // A good record goes in first, so that the checks below show the failed store dropping it
    // along with its stamp, rather than leaving old visibility in place.
    big.SetPVS(5, Pattern(8224, 3));
    big.SetPVS(5, Noise(8224));
    EXPECT_TRUE(Logged(events, "Compression failure with PVS data"));
    EXPECT_FALSE(big.GetRecord(5).m_buffer);
    EXPECT_EQ(big.GetPVSTimeStamp(5), 0);
    EXPECT_EQ(Words(big.GetPVS(5)), Words(AllSet(8224)));
}

TEST_F(PVSTest, TheCacheKeepsTwentyLeavesMostRecentFirst)
{
    PVS pvs(64);
    // Neighbouring leaves get different steps, 1 to 5, so a set served for the wrong neighbour
    // would show.
    for (std::uint32_t leaf = 0; leaf < 64; ++leaf)
        pvs.SetPVS(leaf, Pattern(64, 1 + leaf % 5));
    for (std::uint32_t leaf = 0; leaf < 20; ++leaf)
        pvs.GetPVS(leaf);
    EXPECT_EQ(pvs.GetCachedLeaf(0), 19);
    EXPECT_EQ(pvs.GetCachedLeaf(19), 0);
    // A hit moves to the front without loading.
    pvs.GetPVS(10);
    EXPECT_EQ(pvs.GetCachedLeaf(0), 10);
    // Leaf 10 stood at index 9. Leaves 19 to 11, which were ahead of it, each move back one, while
    // leaf 9 at index 10 and those behind it stay.
    EXPECT_EQ(pvs.GetCachedLeaf(1), 19);
    EXPECT_EQ(pvs.GetCachedLeaf(9), 11);
    EXPECT_EQ(pvs.GetCachedLeaf(10), 9);
    EXPECT_EQ(pvs.GetCachedLeaf(19), 0);
    // The 21st leaf evicts the least recently used one.
    pvs.GetPVS(20);
    EXPECT_EQ(pvs.GetCachedLeaf(0), 20);
    EXPECT_EQ(pvs.GetCachedLeaf(19), 1);
    for (int i = 0; i < PVS::kNumPVSsToKeepCached; ++i)
        EXPECT_NE(pvs.GetCachedLeaf(i), 0);
    BitSetRT expected = Pattern(64, 1);
    // Leaf 0 was evicted, so this decodes its record again and puts it at the front.
    EXPECT_EQ(pvs.GetPVS(0), expected);
    // Out of range: everything visible, reported.
    EXPECT_EQ(Words(pvs.GetPVS(64)), Words(AllSet(64)));
    // The request for leaf 64 took no cache entry: leaf 0 is still in front.
    EXPECT_EQ(pvs.GetCachedLeaf(0), 0);
}

TEST_F(PVSTest, TheBlockRoundTripsAndVersionOneRecordsAreCompressed)
{
    // Covers two stored sets, a disabled leaf that has a stamp but no data, and leaves that were
    // not touched at all.
    PVS pvs(40);
    pvs.SetPVS(1, Pattern(40, 3));
    pvs.SetPVS(2, Noise(40));
    pvs.DisablePVS(7);
    const std::vector<std::uint8_t> bytes = Write([&](Serializer& s) { EXPECT_TRUE(pvs.SerializerPut(s)); });
    // Starts at size 0, so the 40 leaves below can only come from the block.
    PVS back(0);
    ASSERT_TRUE(Read(back, bytes));
    ASSERT_EQ(back.GetSize(), 40u);
    for (std::uint32_t leaf = 0; leaf < 40; ++leaf) {
        EXPECT_EQ(back.GetPVSTimeStamp(leaf), pvs.GetPVSTimeStamp(leaf)) << leaf;
        EXPECT_EQ(back.GetRecord(leaf).m_compressed, pvs.GetRecord(leaf).m_compressed) << leaf;
        EXPECT_EQ(back.GetPVS(leaf), pvs.GetPVS(leaf)) << leaf;
    }
    // Version 1: no flag field; every record is zlib data.
    const BitSetRT every4 = Pattern(2, 4);
    PVS v1(0);
    // Leaf 0 has zlib data and leaf 1 has none, which reads as all visible just as in version 2.
    ASSERT_TRUE(Read(v1, Block(1, {{Zlib(Words(every4)), 77}, {{}, 0}})));
    ASSERT_EQ(v1.GetSize(), 2u);
    EXPECT_EQ(v1.GetRecord(0).m_compressed, 1u);
    EXPECT_EQ(v1.GetPVSTimeStamp(0), 77);
    BitSetRT expected(2);
    expected.Set(0);
    EXPECT_EQ(v1.GetPVS(0), expected);
    EXPECT_EQ(Words(v1.GetPVS(1)), Words(AllSet(2)));
}

TEST_F(PVSTest, DamagedBlocksAreRefusedWithoutAllocatingForTheirCounts)
{
    const std::vector<std::uint8_t> cases[] = {
        Block(3, {}),
        Block(0, {}),
        Block(2, {{{1, 2, 3}, 5, 0}}, 1000000000u),  // far more records than bytes
        Block(2, {}, 5),
        Block(2, {{std::vector<std::uint8_t>(8, 0), 1, 2}}),  // a flag neither raw (0) nor zlib (1)
    };
    for (const auto& bytes : cases) {
        // Starts with eight leaves, so the size of 0 below shows that a refused block empties the
        // set instead of leaving the former contents.
        PVS pvs(8);
        EXPECT_FALSE(Read(pvs, bytes));
        EXPECT_EQ(pvs.GetSize(), 0u);
    }
    // A record whose size runs past the end of the data.
    std::vector<std::uint8_t> cut = Block(2, {{std::vector<std::uint8_t>(40, 0xAA), 1, 0}});
    // The record still claims 40 bytes, but the last ten bytes of the block are gone.
    cut.resize(cut.size() - 10);
    PVS pvs(8);
    EXPECT_FALSE(Read(pvs, cut));
    EXPECT_EQ(pvs.GetSize(), 0u);
}

TEST_F(PVSTest, RecordsThatCannotBeDecodedReadAsVisible)
{
    // Four leaves (one word): leaf 0 sees nothing, leaf 1 is a short raw
    // record, leaf 2 damaged zlib data, leaf 3 a raw record longer than the set.
    Record nothing{std::vector<std::uint8_t>(4, 0), 1, 0};
    Record shortRaw{{0x0C}, 1, 0};
    Record badZlib{{0x78, 0x01, 0xFF, 0xFF, 0x00, 0x13}, 1, 1};
    Record tooLong{std::vector<std::uint8_t>(8, 0), 1, 0};
    PVS pvs(0);
    ASSERT_TRUE(Read(pvs, Block(2, {nothing, shortRaw, badZlib, tooLong})));
    ASSERT_EQ(pvs.GetSize(), 4u);
    // The stored zeros gain only leaf 0's own bit.
    EXPECT_EQ(pvs.GetPVS(0).GetWords()[0], 1u);
    // Each load reuses the entry leaf 0 filled: nothing of it may remain.
    pvs.FlushCache();
    const BitSetRT& s1 = pvs.GetPVS(1);
    // The one stored byte is 0x0C and the three absent ones read as FF, giving 0xFFFFFF0C; leaf
    // 1's own bit, 0x02, makes it 0x0E at the low end.
    EXPECT_EQ(s1.GetWords()[0], 0xFFFFFF0Eu);
    pvs.FlushCache();
    // The decoder's complaint goes to standard output, so the capture has to start before the load
    // that provokes it.
    testing::internal::CaptureStdout();
    const std::uint32_t w2 = pvs.GetPVS(2).GetWords()[0];
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error: compressed data is bad!.\n");
    EXPECT_EQ(w2, 0xFFFFFFFFu);
    EXPECT_TRUE(Logged(events, "Decompression failed with PVS data."));
    pvs.FlushCache();
    // Had the record been cut to fit, its zeros would give 8, leaf 3's own bit. It is treated as
    // undecodable instead.
    EXPECT_EQ(pvs.GetPVS(3).GetWords()[0], 0xFFFFFFFFu);
    EXPECT_TRUE(Logged(events, "Destination PVS buffer too small"));
}

TEST_F(PVSTest, MergeTakesOnlyStrictlyNewerRecords)
{
    const BitSetRT a = Pattern(3, 2);
    const BitSetRT b = Pattern(3, 3);
    // The flag is 1 because the bytes are zlib data; only the stamp decides the merge.
    auto rec = [](const BitSetRT& set, std::int64_t stamp) { return Record{Zlib(Words(set)), stamp, 1}; };
    PVS mine(0), theirs(0), other(0);
    ASSERT_TRUE(Read(mine, Block(2, {rec(a, 100), rec(a, 100), rec(a, 100)})));
    ASSERT_TRUE(Read(theirs, Block(2, {rec(b, 99), rec(b, 100), rec(b, 101)})));
    ASSERT_TRUE(Read(other, Block(2, {rec(b, 500)})));
    // One leaf against three: sets of different sizes are refused, however new the stamp.
    EXPECT_FALSE(mine.MergeNewer(other));
    // No record is newer than itself, so merging a set into itself succeeds and changes nothing.
    EXPECT_TRUE(mine.MergeNewer(mine));
    mine.GetPVS(2);
    EXPECT_TRUE(mine.MergeNewer(theirs));
    EXPECT_EQ(mine.GetPVSTimeStamp(0), 100);
    EXPECT_EQ(mine.GetPVSTimeStamp(1), 100);
    EXPECT_EQ(mine.GetPVSTimeStamp(2), 101);
    BitSetRT a0 = a, a1 = a, b2 = b;
    a1.Set(1);
    b2.Set(2);
    EXPECT_EQ(mine.GetPVS(0), a0);
    // With equal stamps the own record stays: a with leaf 1 added is bits 0, 1 and 2, where b
    // would have given only 0 and 1.
    EXPECT_EQ(mine.GetPVS(1), a1);
    EXPECT_EQ(mine.GetPVS(2), b2);
    // Reset forgets the stamp; disable keeps everything visible but stamps it.
    mine.ResetPVS(2);
    EXPECT_EQ(mine.GetPVSTimeStamp(2), 0);
    mine.DisablePVS(1);
    EXPECT_GT(mine.GetPVSTimeStamp(1), 0);
    EXPECT_FALSE(mine.GetRecord(1).m_buffer);
}

}  // namespace
