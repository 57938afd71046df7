/*
 * Checks terrain storage from the single sample record up to header files on disk. Byte arrays
 * built in memory go through Initialize or InitializeFromHeader, and the tests then read them back
 * as samples, raw records, packed bytes or sizes. Refused calls are mostly checked twice: by the
 * return value, and by preset outputs or state that must stay as they were. Steps within a test
 * build on one another, so a sample written early on is expected again in the later reads and in
 * the packed bytes. The disk tests use one directory fixture, where a header must be written
 * before a manager can load it.
 */
#include "terrain_fixture.h"

#include "lumarc/assets/assId.h"
#include "ostrel2/storage/stoFileUtils.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

using Morvane::TerrainManagerBase;
using Morvane::TerrainPiece;
using Morvane::TerrainPoint;
using Morvane::TerrainSample;
using Morvane::TerrainSampleCompressed;
using namespace terraintest;

// Sample (x, z) of such a piece lies at 100 + 2x and 200 + 2z, and a height level n means -10 + n
// / 4. The origin's y of 5 differs from yBase on purpose of the checks below: heights come out
// relative to yBase, not to the origin.
TerrainPiece::InitParams PieceParams(int w, int h)
{
    TerrainPiece::InitParams p;
    p.width = w;
    p.height = h;
    p.origin.Set(100.0f, 5.0f, 200.0f);
    p.yStepSize = 0.25f;
    p.yBase = -10.0f;
    p.sampleFreq = 2.0f;
    return p;
}

TEST(TerrainPieceTest, SamplesBoundsAndWrites)
{
    // Twelve bytes a record for 4 x 4 samples, 192 in all; zero bytes give level 0 throughout.
    const std::vector<uint8_t> zeros(12 * 4 * 4, 0);
    TerrainPiece piece;
    // One byte too few is refused, and so is version 3 below. Neither failure spoils the object,
    // since the same piece then initialises with version 2.
    EXPECT_FALSE(piece.Initialize(PieceParams(4, 4), 2, zeros.data(), zeros.size() - 1));
    EXPECT_FALSE(piece.IsInitialized());
    EXPECT_FALSE(piece.Initialize(PieceParams(4, 4), 3, zeros.data(), zeros.size()));
    ASSERT_TRUE(piece.Initialize(PieceParams(4, 4), 2, zeros.data(), zeros.size()));
    // With all levels 0 the vertical bounds collapse onto the base, so minimum and maximum are
    // both -10. Along x and z four samples span three spacings: 100 + 3 * 2 = 106, not 108.
    EXPECT_EQ(piece.GetMin().y, -10.0f);
    EXPECT_EQ(piece.GetMax().y, -10.0f);
    EXPECT_EQ(piece.GetMax().x, 106.0f);
    EXPECT_EQ(piece.GetMax().z, 206.0f);
    EXPECT_FALSE(piece.IsDirty());

    TerrainSample untouched;
    untouched.position.Set(1, 2, 3);
    // Valid indices run from 0 to 3, so 4 is the first one past the end on either axis.
    for (const TerrainPoint& bad : {TerrainPoint(4, 0), TerrainPoint(-1, 0), TerrainPoint(0, 4)}) {
        TerrainSample out = untouched;
        EXPECT_FALSE(piece.GetSample(bad, &out));
        // A failed read must leave the caller's sample alone, hence the preset 1 rather than 0.
        EXPECT_EQ(out.position.x, 1.0f);
        EXPECT_FALSE(piece.SetSample(bad, out));
    }
    // Loading, reading and refused writes all leave the piece clean; only the accepted write
    // further down marks it dirty.
    EXPECT_FALSE(piece.IsDirty());

    TerrainSample s;
    // The second coordinate of a point runs along z: 200 + 2 * 2 = 204.
    ASSERT_TRUE(piece.GetSample(TerrainPoint(3, 2), &s));
    EXPECT_EQ(s.position.x, 106.0f);
    EXPECT_EQ(s.position.z, 204.0f);
    s.position.y = -50.0f;  // below the base: level 0
    ASSERT_TRUE(piece.SetSample(TerrainPoint(3, 2), s));
    EXPECT_TRUE(piece.IsDirty());
    TerrainSampleCompressed c;
    ASSERT_TRUE(piece.GetSample(TerrainPoint(3, 2), &c));
    // (-50 + 10) / 0.25 is -160, which is clamped to 0 instead of wrapping to a large unsigned
    // level.
    EXPECT_EQ(c.GetHeight(), 0u);
    s.position.y = -9.0f;  // level 4
    // s still carries the x and z of sample (3, 2). The point alone decides which record is
    // written, and the rows below expect x = 102 for (1, 0).
    ASSERT_TRUE(piece.SetSample(TerrainPoint(1, 0), s));
    ASSERT_TRUE(piece.GetSample(TerrainPoint(1, 0), &c));
    EXPECT_EQ(c.GetHeight(), 4u);

    // Record and position at once: x and z from the piece's corner (100,
    // 200) two apart, y from the base -10 a quarter a level.
    struct Row {
        TerrainPoint pt;
        bool read;
        uint32_t level;
        matVector3 position;
    };
    // Preset output that a failed read must hand back unchanged.
    const matVector3 kept(1.0f, 2.0f, 3.0f);
    const Row rows[] = {{TerrainPoint(1, 0), true, 4, matVector3(102.0f, -9.0f, 200.0f)},
                        {TerrainPoint(3, 2), true, 0, matVector3(106.0f, -10.0f, 204.0f)},
                        {TerrainPoint(4, 0), false, 7, kept},
                        {TerrainPoint(0, -1), false, 7, kept}};
    for (const Row& row : rows) {
        TerrainSampleCompressed record;
        // 7 is stored nowhere in the piece, so a row that expects it proves the record was not
        // touched.
        record.SetHeight(7);
        matVector3 position = kept;
        EXPECT_EQ(piece.GetRecordAndPosition(row.pt, record, position), row.read);
        EXPECT_EQ(record.GetHeight(), row.level);
        EXPECT_EQ(position.x, row.position.x);
        EXPECT_EQ(position.y, row.position.y);
        EXPECT_EQ(position.z, row.position.z);
    }

    std::vector<uint8_t> packed(12 * 16);
    // The result is the number of bytes written, and 0 when the buffer is too small, as with 191
    // bytes below.
    EXPECT_EQ(piece.PackSamples(packed.data(), packed.size()), 12 * 16);
    // Sample 1: level 4 with the flags read (all clear) is the word 0x0040.
    EXPECT_EQ(packed[12], 0x00);
    // The word is stored high byte first, and the level sits above four low bits: 4 << 4 = 0x40.
    EXPECT_EQ(packed[13], 0x40);
    EXPECT_EQ(piece.PackSamples(packed.data(), packed.size() - 1), 0);
}

// A walk over every record: row by row with each record's point, changes
// kept, and the piece dirty only when some call said it changed a record.
TEST(TerrainPieceTest, RewriteRecordsVisitsEveryRecordInRowOrder)
{
    TerrainPiece piece;
    // Without an initialised piece there is nothing to walk, so the call fails even though the
    // callback would report a change.
    EXPECT_FALSE(piece.RewriteRecords([](const TerrainPoint&, TerrainSampleCompressed&) { return true; }));
    const std::vector<uint8_t> zeros(12 * 3 * 2, 0);
    ASSERT_TRUE(piece.Initialize(PieceParams(3, 2), 2, zeros.data(), zeros.size()));

    std::vector<std::pair<int, int>> seen;
    // The result says that the walk ran, not that anything changed: it is true although the
    // callback returns false six times. A false from the callback does not stop the walk either.
    EXPECT_TRUE(piece.RewriteRecords([&](const TerrainPoint& at, TerrainSampleCompressed&) {
        seen.emplace_back(at.x, at.y);
        return false;
    }));
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}));
    EXPECT_FALSE(piece.IsDirty());

    // Only (2, 1) changes: its level becomes 9.
    EXPECT_TRUE(piece.RewriteRecords([](const TerrainPoint& at, TerrainSampleCompressed& record) {
        if (at.x != 2 || at.y != 1)
            return false;
        record.SetHeight(9);
        return true;
    }));
    EXPECT_TRUE(piece.IsDirty());
    // Reads back all six records, so a change landing on a neighbour of (2, 1) would show up.
    for (int z = 0; z < 2; ++z)
        for (int x = 0; x < 3; ++x) {
            TerrainSampleCompressed c;
            ASSERT_TRUE(piece.GetSample(TerrainPoint(x, z), &c));
            EXPECT_EQ(c.GetHeight(), x == 2 && z == 1 ? 9u : 0u) << x << "," << z;
        }
}

// The record's low four bits are all set, yet flag 3 reads false: with version 1 the flags are not
// simply copied from those bits.
TEST(TerrainPieceTest, VersionOneKeepsTheFreshFlags)
{
    std::vector<uint8_t> data(12, 0);
    data[1] = 0x0F;
    TerrainPiece piece;
    ASSERT_TRUE(piece.Initialize(PieceParams(1, 1), 1, data.data(), data.size()));
    TerrainSampleCompressed c;
    ASSERT_TRUE(piece.GetSample(TerrainPoint(0, 0), &c));
    EXPECT_TRUE(c.GetFlag(0));
    EXPECT_TRUE(c.GetFlag(1));
    EXPECT_TRUE(c.GetFlag(2));
    EXPECT_FALSE(c.GetFlag(3));
}

TEST(TerrainPieceTest, SampleBufferPoolReusesReleasedBuffers)
{
    // A live piece keeps the pool from draining meanwhile.
    TerrainPiece keeper;
    void* a = TerrainPiece::AcquireSampleBuffer(4096);
    void* b = TerrainPiece::AcquireSampleBuffer(4096);
    // Both buffers are held at this point, so they must be distinct.
    EXPECT_NE(a, b);
    TerrainPiece::ReleaseSampleBuffer(a);
    // b is still held, so a is the released buffer, and a request of the same size gets that very
    // address back. It now counts as held again and needs its second release below.
    EXPECT_EQ(TerrainPiece::AcquireSampleBuffer(4096), a);
    TerrainPiece::ReleaseSampleBuffer(a);
    TerrainPiece::ReleaseSampleBuffer(b);
}

// Field by field: the header gives 3 and leaves the terrain uninitialised.
TEST(TerrainHeaderTest, BadHeadersAreRefused)
{
    // A header that passes, 2 x 2 pieces of 16 x 16 samples. Each case spoils a copy of it, so the
    // refusal can be put down to that change.
    const HeaderFields good = [] {
        HeaderFields h;
        h.max[0] = h.max[1] = h.max[2] = 100;
        h.pieceW = h.pieceH = 16;
        h.piecesX = h.piecesZ = 2;
        return h;
    }();
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture. The sample
        // overflow case gives 32768 * 131072 = 2^32 samples along x, one more than 32 bits can
        // hold.
        void (*change)(HeaderFields&);
    } cases[] = {
        {"marker 2", [](HeaderFields& h) { h.marker = 2; }},
        {"version 3", [](HeaderFields& h) { h.version = 3; }},
        {"spacing 0", [](HeaderFields& h) { h.spacing = 0; }},
        {"negative spacing", [](HeaderFields& h) { h.spacing = -1; }},
        {"piece width 96", [](HeaderFields& h) { h.pieceW = 96; }},
        {"piece width 0", [](HeaderFields& h) { h.pieceW = 0; }},
        {"piece height 0", [](HeaderFields& h) { h.pieceH = 0; }},
        {"negative piece width", [](HeaderFields& h) { h.pieceW = -16; }},
        {"piece width beyond the cap", [](HeaderFields& h) { h.pieceW = 65536; }},
        {"no pieces along x", [](HeaderFields& h) { h.piecesX = 0; }},
        {"negative pieces along z", [](HeaderFields& h) { h.piecesZ = -2; }},
        {"samples past 32 bits", [](HeaderFields& h) { h.pieceW = 32768; h.piecesX = 131072; }},
        {"pieces past the cap", [](HeaderFields& h) { h.pieceW = h.pieceH = 1; h.piecesX = h.piecesZ = 65536; }},
        {"packed size 11", [](HeaderFields& h) { h.packed = 11; }},
        {"packed size 1000000", [](HeaderFields& h) { h.packed = 1000000; }},
        {"max.y equal to min.y", [](HeaderFields& h) { h.max[1] = h.min[1]; }},
        {"max.x below min.x", [](HeaderFields& h) { h.max[0] = -1; }},
    };
    for (const Case& c : cases) {
        HeaderFields h = good;
        c.change(h);
        const std::vector<uint8_t> bytes = HeaderBytes(h);
        TerrainManagerBase manager;
        EXPECT_EQ(manager.InitializeFromHeader(bytes.data(), bytes.size(), {}), 3) << c.what;
        EXPECT_FALSE(manager.IsInitialized()) << c.what;
    }
    std::vector<uint8_t> bytes = HeaderBytes(good);
    TerrainManagerBase shortManager;
    // The fields are valid here and only the length is wrong: a header takes 60 bytes.
    EXPECT_EQ(shortManager.InitializeFromHeader(bytes.data(), 59, {}), 3);
    EXPECT_FALSE(shortManager.IsInitialized());

    HeaderFields odd = good;
    // An arbitrary value in this field does not stop the header from loading, unlike the marker
    // and version. The sizes still come out as 2 * 16 = 32 samples.
    odd.third = 0xDEADBEEF;
    bytes = HeaderBytes(odd);
    TerrainManagerBase manager;
    ASSERT_EQ(manager.InitializeFromHeader(bytes.data(), bytes.size(), {}), 0);
    EXPECT_EQ(manager.GetSamplesX(), 32);
    EXPECT_EQ(manager.GetPiecesZ(), 2);
}

class TerrainFilesTest : public TerrainDirTest {};

TEST_F(TerrainFilesTest, HeaderFromDiskAndWrittenHeader)
{
    {
        // Must run before any header is written: a missing file gives 6, while a file that is read
        // but refused gives 3.
        TerrainManagerBase missing;
        EXPECT_EQ(missing.Initialize(Params()), 6);
    }
    HeaderFields bad;
    bad.marker = 2;
    // PieceNamesAndTerrainIds loads the same fields with the default marker, so the marker alone
    // causes the refusal.
    bad.max[0] = bad.max[1] = bad.max[2] = 10;
    WriteHeader(bad);
    {
        TerrainManagerBase manager;
        EXPECT_EQ(manager.Initialize(Params()), 3);
        EXPECT_FALSE(manager.IsInitialized());
    }

    DirManager writer(true);
    ASSERT_EQ(TerrainManagerBase::WriteHeader(writer, matVector3(0, 0, 0), matVector3(1000, 100, 1000), 1.0f,
                                              Params()),
              0);
    // Numbers are stored low byte first, unlike the packed sample word: 1000.0f is 0x447A0000.
    // Seven pieces of 128 would give only 896 samples for an extent of 1000, so eight are written.
    const std::vector<uint8_t> expected = {
        1, 0, 0, 0, 2, 0, 0, 0, 12, 0, 0, 0, 12, 0, 0, 0,       // marker, version, 12, packed size
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                     // minimum 0, 0, 0
        0, 0, 0x7A, 0x44, 0, 0, 0xC8, 0x42, 0, 0, 0x7A, 0x44,   // maximum 1000, 100, 1000
        0, 0, 0x80, 0x3F,                                       // spacing 1
        128, 0, 0, 0, 128, 0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0,     // 128 x 128 pieces, 8 x 8 of them
    };
    EXPECT_EQ(ReadBytes(std::string(kDir) + "t0000002a_3.thd"), expected);
    TerrainManagerBase reader;
    // The same parameters that met the bad header now load the written one, giving 8 * 128 = 1024
    // samples along z.
    ASSERT_EQ(reader.Initialize(Params()), 0);
    EXPECT_EQ(reader.GetPiecesX(), 8);
    EXPECT_EQ(reader.GetSamplesZ(), 1024);

    std::string name;
    EXPECT_TRUE(writer.GetHeaderFilename(0x2a, 3, name));
    EXPECT_EQ(name, "terrain_data/t0000002a_3.thd");
    // Not writable: no piece file names, even with a directory.
    EXPECT_FALSE(reader.GetPieceFilename(31, name));
}

TEST(TerrainNamesTest, PieceNamesAndTerrainIds)
{
    std::vector<uint8_t> bytes = [] {
        HeaderFields h;
        h.max[0] = h.max[1] = h.max[2] = 10;
        return HeaderBytes(h);
    }();
    DirManager manager(true);
    TerrainManagerBase::InitParams params;
    params.terrainId = 0x2a;
    params.terrainNumber = 3;
    ASSERT_EQ(manager.InitializeFromHeader(bytes.data(), bytes.size(), params), 0);
    std::string name;
    // Piece 31 appears in hex as 1f, between the eight-digit terrain id and the terrain number.
    ASSERT_TRUE(manager.GetPieceFilename(31, name));
    EXPECT_EQ(name, "terrain_data/t0000002a_1f_3.tpc");

    // Accepted names start with t, eight hex digits and an underscore; what follows may vary, as
    // the .glm name shows. An id made from an integer is refused too.
    const struct {
        assId id;
        bool ok;
        uint32_t terrainId;
    } cases[] = {
        {assId("t0000002a_3.thd"), true, 0x2a},
        {assId("tdeadbeef_terrain.glm"), true, 0xdeadbeef},
        {assId("x0000002a_3.thd"), false, 0},
        {assId("t0000002a"), false, 0},
        {assId("t0000002a3.thd"), false, 0},
        {assId("tzzzzzzzz_1.thd"), false, 0},
        {assId::FromInteger(42), false, 0},
    };
    for (const auto& c : cases) {
        // A failed parse must leave the caller's value, so 7 has to survive.
        uint32_t id = 7;
        EXPECT_EQ(TerrainManagerBase::ParseTerrainId(c.id, id), c.ok) << c.id.ToString();
        EXPECT_EQ(id, c.ok ? c.terrainId : 7u) << c.id.ToString();
    }
}

}  // namespace
