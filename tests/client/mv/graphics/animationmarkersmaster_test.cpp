// The animation-markers asset: both chunk forms, the type names and the
// failures of its reader.
#include "client/mv/graphics/animationmarkersmaster.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Morvane::AnimationMarkersMaster;

namespace {

using Markers = AnimationMarkersMaster::MarkerList;

// Gives the callback a chunk writer over a memory file and returns whatever ended up in that file,
// so both the asset's own output and handmade chunks come back as plain strings that can be
// compared or cut.
std::string Bytes(int mode, const std::function<void(stoChunkWriter&)>& write)
{
    stoFileMemory file(1024);
    {
        // The inner block ends the writer's life before the length is taken, so nothing its
        // destructor does can come after the bytes are copied out.
        stoChunkWriter writer(&file, mode);
        write(writer);
    }
    std::string bytes(size_t(file.GetLength()), '\0');
    // Writing left the position at the end of the file; without the rewind the read below would
    // not start at the first byte.
    file.Rewind();
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

// The records written field by field, so the reader is checked against the
// format rather than against Serialize.
std::string Handmade(int mode, uint32_t tag, uint32_t version, uint32_t count, const Markers& records,
                     bool trailer = true)
{
    return Bytes(mode, [&](stoChunkWriter& w) {
        w.BeginChunk(tag, version);
        // The count is written as given and not taken from the records, which lets a case claim
        // three records and supply two.
        w.WriteUint32(&count);
        for (const auto& m : records) {
            const uint8_t type = uint8_t(m.type);
            const uint32_t time = uint32_t(m.time);
            w.WriteByte(&type);
            w.WriteUint32(&time);
        }
        w.EndChunk();
        // The trailer is a second chunk with a known tag and value. A reader that stops short of
        // the end of the first chunk, or runs past it, will not find it.
        if (trailer) {
            const uint32_t marker = 77;
            w.BeginChunk(0x4E455854, 1); // 'NEXT'
            w.WriteUint32(&marker);
            w.EndChunk();
        }
    });
}

// Reads the first chunk, then answers whether the reader stands at the trailer.
int Read(const std::string& bytes, AnimationMarkersMaster& master, bool* atTrailer = nullptr)
{
    stoFileMemory file(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&file);
    EXPECT_TRUE(reader.IsValid());
    const int result = master.Unserialize(reader);
    // Opening the next chunk works as a position check: its tag and its value of 77 must both come
    // back, so a reader still inside the first chunk gives false.
    if (atTrailer) {
        stoChunkReaderScope next(reader);
        uint32_t marker = 0;
        *atTrailer = next.Succeeded() && next.GetTag() == 0x4E455854 && reader.ReadUint32(&marker) == 0 && marker == 77;
    }
    return result;
}

TEST(AnimationMarkers, RoundTripInBothFormsAndTypeNames)
{
    // The times fall from 1200 to 0 and type 200 has no name, so equality after the round trip
    // also shows that records are neither sorted nor filtered by type.
    const Markers records = {{1, 1200}, {25, 300}, {200, 0}};
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        SCOPED_TRACE(mode);
        AnimationMarkersMaster written;
        written.SetMarkers(records);
        // Starts at a value other than success, so the check for 0 fails if the callback never
        // runs.
        int result = 1;
        const std::string bytes = Bytes(mode, [&](stoChunkWriter& w) { result = written.Serialize(w); });
        EXPECT_EQ(result, 0);
        AnimationMarkersMaster read;
        EXPECT_EQ(Read(bytes, read), 0);
        EXPECT_EQ(read.GetMarkers(), records);
        // The writer's bytes are the format's own.
        EXPECT_EQ(bytes, Handmade(mode, 0x414D524B, 1, 3, records, false));
        // Reading the handmade form separately, here with a trailer behind it, keeps a mistake
        // shared by Serialize and Unserialize from cancelling itself out.
        AnimationMarkersMaster handmade;
        EXPECT_EQ(Read(Handmade(mode, 0x414D524B, 1, 3, records), handmade), 0);
        EXPECT_EQ(handmade.GetMarkers(), records);
        if (mode == stoChunkText) {
            // Each type byte is its own decimal line ended by CR LF.
            EXPECT_NE(bytes.find("1\r\n"), std::string::npos);
            EXPECT_NE(bytes.find("200\r\n"), std::string::npos);
            for (size_t at = bytes.find('\n'); at != std::string::npos; at = bytes.find('\n', at + 1))
                EXPECT_EQ(bytes[at - 1], '\r') << "at " << at;
        }
    }
    EXPECT_STREQ(AnimationMarkersMaster::GetMarkerTypeName(1), "Strike");
    EXPECT_STREQ(AnimationMarkersMaster::GetMarkerTypeName(25), "ScaleBegin");
    EXPECT_STREQ(AnimationMarkersMaster::GetMarkerTypeName(29), "PreStrike");
    EXPECT_STREQ(AnimationMarkersMaster::GetMarkerTypeName(30), "Footstep2");
    EXPECT_STREQ(AnimationMarkersMaster::GetMarkerTypeName(45), "Windup5");
    EXPECT_STREQ(AnimationMarkersMaster::GetMarkerTypeName(49), "Resolve5");
    EXPECT_STREQ(AnimationMarkersMaster::GetMarkerTypeName(60), "Timer8");
    // 60 still has a name and 61 does not. Type 200 gets the same fallback, although the reader
    // above accepts it and keeps its number.
    EXPECT_STREQ(AnimationMarkersMaster::GetMarkerTypeName(61), "unknown");
    EXPECT_STREQ(AnimationMarkersMaster::GetMarkerTypeName(200), "unknown");
}

TEST(AnimationMarkers, ReaderFailuresKeepWhatWasReadAndLeaveTheChunk)
{
    // Each case pairs a handmade chunk with the expected return value and the markers left in the
    // master. Records read before a failure stay in the list. The count 0x80000000 is negative as
    // a signed 32-bit number, so the read succeeds with no markers even though one record is
    // present.
    struct Case {
        const char* name;
        uint32_t tag, version, count;
        Markers records;
        int result;
        Markers kept;
        const char* report;
    } cases[] = {
        {"wrong tag", 0x414D524C, 1, 1, {{1, 5}}, -1, {}, "Invalid TAG unserializing AnimationMarkersMaster"},
        {"wrong version", 0x414D524B, 2, 1, {{1, 5}}, -1, {},
         "Invalid chunk version unserializing AnimationMarkersMaster"},
        {"fewer records than counted", 0x414D524B, 1, 3, {{1, 5}, {2, 6}}, -1, {{1, 5}, {2, 6}}, nullptr},
        {"empty", 0x414D524B, 1, 0, {}, 0, {}, nullptr},
        {"negative count", 0x414D524B, 1, 0x80000000u, {{1, 5}}, 0, {}, nullptr},
    };
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " form " << mode);
            // Created anew for each case, so the count of exactly one message below belongs to
            // this read alone.
            mvtest::ReportCapture reports;
            AnimationMarkersMaster master;
            bool atTrailer = false;
            EXPECT_EQ(Read(Handmade(mode, c.tag, c.version, c.count, c.records), master, &atTrailer), c.result);
            EXPECT_EQ(master.GetMarkers(), c.kept);
            // This holds for the failures too: a refused tag or version, or records left unread,
            // must still move the reader past the whole chunk.
            EXPECT_TRUE(atTrailer);
            // A null report means the case makes no claim about messages, not that there must be
            // none.
            if (c.report) {
                ASSERT_EQ(reports.messages.size(), 1u);
                EXPECT_EQ(reports.messages[0], c.report);
                EXPECT_EQ(reports.levels[0], corLevelError);
            }
        }
    }
    // A file cut inside a record: the chunk itself is refused.
    mvtest::ReportCapture reports;
    // In the case with too few records the chunk was whole and two markers were kept. Here the
    // last two bytes are missing from the file itself, and not even the complete first record may
    // be kept.
    const std::string whole = Handmade(stoChunkBinary, 0x414D524B, 1, 2, {{1, 5}, {2, 6}}, false);
    AnimationMarkersMaster master;
    EXPECT_EQ(Read(whole.substr(0, whole.size() - 2), master), -1);
    EXPECT_TRUE(master.GetMarkers().empty());
}

} // namespace
