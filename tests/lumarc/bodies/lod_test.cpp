// Level-of-detail handlers: distance bands, the dead band between levels,
// level bookkeeping, what takes part in drawing and picking, removal from
// the body, copies, and both stored forms against hand-built bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxLODHandler_Gearmoth.h"
#include "lumarc/graphics/gfxLODHandler_SimpleDistance.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "support/report_capture.h"

namespace {

// Counts what the handler asks of it.
class CountingPiece : public gfxGeometryPiece {
public:
    // Counts the call and ignores the list, so a test learns whether the handler let the piece
    // through without any drawing taking place.
    int Submit(gfxDisplayList*) override
    {
        ++submitted;
        return 0;
    }
    // Reports a hit for any ray and leaves the record's distance alone. Whether a pick succeeds
    // therefore depends on the handler offering the piece, not on geometry.
    bool IntersectRay(int, gfxPickRecord& record) override
    {
        ++asked;
        record.hitPiece = this;
        return true;
    }
    // A clone starts with both counters at zero and carries nothing that links it to its source,
    // so tests on copied bodies compare pieces by position in the list.
    gfxGeometryPiece* Clone() const override { return new CountingPiece; }
    int submitted = 0;
    int asked = 0;
};

// A body with n counting pieces and m counting shadow pieces.
std::vector<CountingPiece*> Fill(gfxBody& body, int n, int m = 0)
{
    // The result lists geometry pieces first and shadow pieces after them, so with n = 2 and m = 1
    // the shadow piece is out[2], although it is index 0 in the body's own shadow list.
    std::vector<CountingPiece*> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(new CountingPiece);
        body.AddPiece(out.back());
    }
    for (int i = 0; i < m; ++i) {
        out.push_back(new CountingPiece);
        body.AddShadow(out.back());
    }
    return out;
}

std::string Write(gfxLODHandler& handler, int mode)
{
    stoFileMemory file(1024);
    {
        // The inner scope destroys the writer before the bytes are taken from the file, so
        // whatever it does on destruction is already part of the result.
        stoChunkWriter writer(&file, mode);
        EXPECT_EQ(handler.Serialize(writer), 0);
    }
    // The explicit length matters because binary chunks contain zero bytes, at which a plain C
    // string would end.
    return std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
}

// Takes no mode: binary files, text files and bare chunks without the file signature all pass
// through here, and the handler's own result is returned, 0 for success and -1 for a refused or
// cut chunk.
int Read(gfxLODHandler& handler, const std::string& bytes)
{
    stoFileMemory file(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&file);
    return handler.Unserialize(reader);
}

// Little-endian building of hand-made chunks.
struct Bytes {
    std::string s;
    // Shifting out the low byte first gives the same order on any host: 0x01020304 becomes 04 03
    // 02 01. Returning *this lets a whole record be written as one chain.
    Bytes& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            s.push_back(char((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Bytes& I32(int32_t v) { return U32(uint32_t(v)); }
    Bytes& U8(uint8_t v)
    {
        s.push_back(char(v));
        return *this;
    }
    // Stores the float's bit pattern, not its rounded value; 10.0f is 0x41200000 and lands as 00
    // 00 20 41.
    Bytes& F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    // Header: tag (first character in the top byte), data size, version, 0.
    static std::string Chunk(const char* tag, uint32_t version, const std::string& data)
    {
        Bytes b;
        // The tag is written as a little-endian number, so its characters appear reversed in the
        // bytes. The size counts the data alone, without the 16 header bytes. The tag must have at
        // least four characters.
        b.U32(assFourCC(tag[0], tag[1], tag[2], tag[3])).U32(uint32_t(data.size())).U32(version).U32(0);
        return b.s + data;
    }
    // A whole binary chunk file: the container's signature, then the chunk.
    static std::string File(const char* tag, uint32_t version, const std::string& data)
    {
        return "CHNKBLXX" + Chunk(tag, version, data);
    }
};

// A band is half open: near <= distance < far. With 10 to 20, a distance of 10.0 shows the piece
// and 20.0 hides it, so adjoining bands never show two pieces at once.
TEST(SimpleDistanceLOD, BandsIncludeNearAndExcludeFar)
{
    gfxBody body;
    CountingPiece* piece = Fill(body, 1)[0];
    // A handler given to a body is created with new and not deleted by the test. Handlers that
    // stay on the stack in other tests are not handed to a body.
    gfxLODHandler_SimpleDistance* lod = new gfxLODHandler_SimpleDistance(&body);
    body.SetLODHandler(lod);
    lod->AddPiece(piece, 10.0f, 20.0f, false);
    ASSERT_EQ(lod->GetEntries().size(), 1u);
    EXPECT_FALSE(lod->GetEntries()[0].shown) << "new entries start hidden";
    struct Case {
        float distance;
        bool shown;
    } cases[] = {{9.99f, false}, {10.0f, true}, {15.0f, true}, {19.99f, true}, {20.0f, false}, {50.0f, false}};
    gfxDisplayList list(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        // The piece follows the body; the eye stands 3 units along y.
        body.SetPosition(matVector3(0, 3, c.distance));
        // Eye and body share x and y, so the distance is exactly c.distance. Measuring from the
        // origin instead would give about 10.43 for the 9.99 case and wrongly show the piece.
        lod->Update(matVector3(0, 3, 0));
        EXPECT_EQ(lod->GetEntries()[0].shown, c.shown);
        // The same piece serves all cases, so its counter has to start again for each one.
        piece->submitted = 0;
        body.SubmitGeometry(list);
        EXPECT_EQ(piece->submitted, c.shown ? 1 : 0);
        gfxPickRecord r;
        r.direction = matVector3(0, 0, 1);
        // The ray starts 1.5 units before the body's position and points straight at it, so a miss
        // comes from the piece being hidden.
        r.origin = matVector3(0, 3, c.distance - 1.5f);
        EXPECT_EQ(body.PickDetailed(gfxRayTriangles, r), c.shown);
    }
}

// A level is left only when d passes its band by more than the dead band, here 5. Level 0 ends at
// 10 and still holds at 15, but gives way at 16; level 1 begins at 10 and still holds at 5, but
// gives way at 4.9.
TEST(GearmothLOD, DeadBandHoldsTheLevelAgainstFlicker)
{
    gfxBody body;  // no pieces: bounds are the unit sphere, so d = distance - 1
    auto* lod = new gfxLODHandler_Gearmoth(&body);
    body.SetLODHandler(lod);
    lod->SetLevelCount(2);
    ASSERT_EQ(lod->GetLevelCount(), 2);
    EXPECT_EQ(lod->GetLevels()[0].farDistance, 10.0f);
    EXPECT_EQ(lod->GetLevels()[1].nearDistance, 10.0f);
    EXPECT_EQ(lod->GetLevels()[1].farDistance, 20.0f);
    // Adding levels can move the current level, so the starting level is set explicitly before the
    // steps.
    ASSERT_TRUE(lod->SetLevel(0));
    struct Step {
        float d;
        int level;
    } steps[] = {
        {15.0f, 0},  {16.0f, 1}, {6.0f, 1},   {5.0f, 1}, {4.9f, 0},
        {100.0f, 1},  // past every band: the last level
        {-3.0f, 0},   // below every band: level 0
    };
    // The steps depend on their order, because each starts from the level the previous one left: 6
    // stays at level 1 only because 16 had switched to it.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.d);
        body.SetPosition(matVector3(s.d + 1.0f, 0, 0));
        lod->Update(matVector3(0, 0, 0));
        EXPECT_EQ(lod->GetLevel(), s.level);
    }
}

TEST(GearmothLOD, LevelCountsAndSetLevel)
{
    // Counts, bands and the current level need no body, so none is given.
    gfxLODHandler_Gearmoth lod(nullptr);
    lod.SetLevelCount(3);
    const float bands[3][2] = {{0, 10}, {10, 20}, {20, 30}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lod.GetLevels()[size_t(i)].nearDistance, bands[i][0]);
        EXPECT_EQ(lod.GetLevels()[size_t(i)].farDistance, bands[i][1]);
    }
    EXPECT_TRUE(lod.SetLevel(2));
    lod.SetLevelCount(1);
    EXPECT_EQ(lod.GetLevel(), 0) << "a current level past the count moves down";
    lod.SetLevelCount(3);
    // Levels that were cut off come back with fresh bands, each starting where the one before it
    // ends.
    EXPECT_EQ(lod.GetLevels()[2].nearDistance, 20.0f);
    EXPECT_FALSE(lod.SetLevel(3));
    // Growing from one level to three moved the current level to the last, 2, and the refused call
    // leaves it there.
    EXPECT_EQ(lod.GetLevel(), 2);
    lod.SetDeadBand(1.0f);
    lod.SetLevelCount(4);
    EXPECT_EQ(lod.GetLevels()[3].nearDistance, 30.0f);
    // A new band is twice the dead band wide: 30 + 2 * 1 = 32. The earlier bands were made with a
    // dead band of 5, hence their width of 10, and they keep it.
    EXPECT_EQ(lod.GetLevels()[3].farDistance, 32.0f);
}

TEST(GearmothLOD, OnlyTheCurrentLevelTakesPartAndRemovalReachesEveryLevel)
{
    gfxBody body;
    std::vector<CountingPiece*> p = Fill(body, 3, 1);
    auto* lod = new gfxLODHandler_Gearmoth(&body);
    body.SetLODHandler(lod);
    gfxDisplayList list(nullptr);
    // A handler without levels draws nothing; it does not fall back to all of the body's pieces.
    body.SubmitGeometry(list);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(p[size_t(i)]->submitted, 0) << "no levels: nothing";
    gfxPickRecord r;
    r.direction = matVector3(1, 0, 0);
    r.origin = matVector3(-5, 0, 0);
    EXPECT_FALSE(body.PickDetailed(gfxRayTriangles, r));

    lod->AddPiece(0, p[0], false);
    lod->AddPiece(1, p[1], false);
    lod->AddPiece(1, p[2], false);
    // p[2] now belongs to both levels, which the removal check below relies on. Naming a level
    // that does not exist yet creates it.
    lod->AddPiece(0, p[2], false);
    lod->AddShadowPiece(1, p[3], false);
    EXPECT_EQ(lod->GetLevelCount(), 2);
    lod->SetLevel(1);
    body.SubmitGeometry(list);
    EXPECT_EQ(p[0]->submitted, 0);
    EXPECT_EQ(p[1]->submitted, 1);
    EXPECT_EQ(p[2]->submitted, 1);

    // Picks with flags 0 stop at the first piece hit.
    EXPECT_TRUE(body.PickDetailed(gfxRayTriangles, r));
    EXPECT_EQ(p[1]->asked, 1);
    EXPECT_EQ(p[2]->asked, 0);
    // With this flag the first hit no longer ends the walk, so p[2], which comes after p[1] in the
    // level, is asked as well.
    r.flags = gfxPickNearer;
    r.distance = 1e30f;
    EXPECT_TRUE(body.PickDetailed(gfxRayTriangles, r));
    EXPECT_EQ(p[2]->asked, 1);

    // A piece in two levels leaves both when the body lets it go.
    EXPECT_TRUE(body.RemovePiece(p[2]));
    EXPECT_EQ(lod->GetLevels()[0].pieces, std::vector<gfxGeometryPiece*>{p[0]});
    EXPECT_EQ(lod->GetLevels()[1].pieces, std::vector<gfxGeometryPiece*>{p[1]});
    // RemovePiece hands the piece back to the caller, who deletes it. This must come after the
    // removal, or the levels would hold a dangling pointer.
    delete p[2];
    body.DeleteShadowPieces();
    EXPECT_TRUE(lod->GetLevels()[1].shadowPieces.empty());
    // Bulk removal has to reach every level too: p[0] is left only in level 0 and p[1] only in
    // level 1.
    body.RemovePiecesBySwapId(0, true, false);
    EXPECT_TRUE(lod->GetLevels()[0].pieces.empty());
    EXPECT_TRUE(lod->GetLevels()[1].pieces.empty());
}

TEST(SimpleDistanceLOD, StoredFormMatchesHandBuiltBytes)
{
    gfxBody body;
    std::vector<CountingPiece*> p = Fill(body, 2, 1);
    auto* lod = new gfxLODHandler_SimpleDistance(&body);
    body.SetLODHandler(lod);
    lod->AddPiece(p[1], 10.0f, 20.0f, false);
    lod->AddPiece(p[0], 0.0f, 10.5f, false);
    lod->AddShadowPiece(p[2], 1.0f, 2.0f, false);
    lod->Update(matVector3(0, 0, -5));  // both pieces at distance 5: only the second shown
    Bytes data;
    // Each entry takes 13 bytes: index in the body's list, shown flag, near and far. Entries keep
    // the order in which they were added, so p[1] comes first with index 1.
    data.U32(2).I32(1).U8(0).F32(10.0f).F32(20.0f).I32(0).U8(1).F32(0.0f).F32(10.5f);
    // Shadow entries follow with their own count, and their indices refer to the shadow list, so
    // p[2] is stored as 0.
    data.U32(1).I32(0).U8(0).F32(1.0f).F32(2.0f);
    const std::string golden = Bytes::File("LDSD", 1, data.s);
    EXPECT_EQ(Write(*lod, stoChunkBinary), golden);

    // Read back into a copy of the body by position, in both forms.
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        const std::string bytes = Write(*lod, mode);
        gfxBody other;
        std::vector<CountingPiece*> q = Fill(other, 2, 1);
        gfxLODHandler_SimpleDistance* back = new gfxLODHandler_SimpleDistance(nullptr);
        other.SetLODHandler(back);
        // The body must be filled and set before reading, since the stored indices are turned into
        // pointers through its lists.
        back->SetBody(&other);
        ASSERT_EQ(Read(*back, bytes), 0);
        ASSERT_EQ(back->GetEntries().size(), 2u);
        EXPECT_EQ(back->GetEntries()[0].piece, q[1]);
        EXPECT_FALSE(back->GetEntries()[0].shown);
        EXPECT_EQ(back->GetEntries()[1].piece, q[0]);
        // No Update has run on this body, so the flag can only have come from the stored bytes.
        EXPECT_TRUE(back->GetEntries()[1].shown);
        EXPECT_EQ(back->GetEntries()[1].farDistance, 10.5f);
        ASSERT_EQ(back->GetShadowEntries().size(), 1u);
        EXPECT_EQ(back->GetShadowEntries()[0].piece, q[2]);
        // Writing binary again after reading text also shows that the text form loses nothing.
        EXPECT_EQ(Write(*back, stoChunkBinary), golden);
    }

    // A clone remaps by position and shows nothing until updated.
    gfxBody copy(body);
    auto* cloned = static_cast<gfxLODHandler_SimpleDistance*>(copy.GetLODHandler());
    ASSERT_NE(cloned, nullptr);
    ASSERT_EQ(cloned->GetEntries().size(), 2u);
    EXPECT_EQ(cloned->GetEntries()[0].piece, copy.GetPiece(1));
    // This entry is shown in the source, so false here proves that the flag is not carried over.
    EXPECT_FALSE(cloned->GetEntries()[1].shown);
    EXPECT_EQ(cloned->GetShadowEntries()[0].piece, copy.GetShadowPieces()[0]);
}

TEST(GearmothLOD, StoredFormMatchesHandBuiltBytesAndReadsBackAtTheLastLevel)
{
    gfxBody body;
    std::vector<CountingPiece*> p = Fill(body, 2, 1);
    auto* lod = new gfxLODHandler_Gearmoth(&body);
    body.SetLODHandler(lod);
    lod->AddPiece(0, p[0], false);
    lod->AddPiece(1, p[1], false);
    lod->AddPiece(1, p[0], false);
    lod->AddShadowPiece(1, p[2], false);
    // Set after the levels exist, so their bands stay 10 wide and only the stored dead band
    // changes.
    lod->SetDeadBand(2.5f);
    // The stored form has no field for the current level. Leaving the source at 0 makes the level
    // 1 seen after reading and copying distinguishable from a carried-over value.
    lod->SetLevel(0);
    Bytes data;
    data.U32(2);
    // Each level stores near, far, a piece count with its indices, then a shadow count with its
    // indices. The dead band follows once, after the last level.
    data.F32(0.0f).F32(10.0f).U32(1).I32(0).U32(0);
    data.F32(10.0f).F32(20.0f).U32(2).I32(1).I32(0).U32(1).I32(0);
    data.F32(2.5f);
    const std::string golden = Bytes::File("LDGM", 1, data.s);
    EXPECT_EQ(Write(*lod, stoChunkBinary), golden);

    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        gfxBody other;
        std::vector<CountingPiece*> q = Fill(other, 2, 1);
        auto* back = new gfxLODHandler_Gearmoth(nullptr);
        other.SetLODHandler(back);
        back->SetBody(&other);
        ASSERT_EQ(Read(*back, Write(*lod, mode)), 0);
        EXPECT_EQ(back->GetLevel(), 1) << "read back at the last level";
        EXPECT_EQ(back->GetDeadBand(), 2.5f);
        ASSERT_EQ(back->GetLevelCount(), 2);
        EXPECT_EQ(back->GetLevels()[1].pieces, (std::vector<gfxGeometryPiece*>{q[1], q[0]}));
        EXPECT_EQ(back->GetLevels()[1].shadowPieces, std::vector<gfxGeometryPiece*>{q[2]});
        EXPECT_EQ(Write(*back, stoChunkBinary), golden);
    }
    gfxBody copy(body);
    auto* cloned = static_cast<gfxLODHandler_Gearmoth*>(copy.GetLODHandler());
    ASSERT_NE(cloned, nullptr);
    EXPECT_EQ(cloned->GetLevel(), 1);
    EXPECT_EQ(cloned->GetDeadBand(), 2.5f);
    EXPECT_EQ(cloned->GetLevels()[1].pieces, (std::vector<gfxGeometryPiece*>{copy.GetPiece(1), copy.GetPiece(0)}));
}

// Damaged chunks: wrong tag or version, counts the chunk cannot hold,
// indices outside the body's lists (dropped), data cut short.
TEST(LODReaders, DamagedChunksAreRefusedOrTrimmed)
{
    struct Case {
        const char* name;
        bool gearmoth;
        std::string bytes;
        int result;
        std::vector<std::string> reports;
        size_t kept;  // entries, or level-0 pieces
    };
    // The count promises over four billion entries while only four bytes follow, so the reader has
    // to refuse it and keep nothing.
    const std::string sdHuge = Bytes::Chunk("LDSD", 1, Bytes().U32(0xFFFFFFFFu).U32(0).s);
    const std::string gmHuge = Bytes::Chunk("LDGM", 1, Bytes().U32(0x7FFFFFFFu).F32(5).s);
    // The body has two pieces, so -1 and 7 are dropped and 1 is kept. A dropped entry must still
    // be read in full, or the next one would start at the wrong byte.
    const std::string sdIndices =
        Bytes::Chunk("LDSD", 1, Bytes().U32(3).I32(-1).U8(1).F32(0).F32(1).I32(7).U8(1).F32(0).F32(1)
                                    .I32(1).U8(1).F32(0).F32(1).U32(0).s);
    const std::string gmIndices =
        Bytes::Chunk("LDGM", 1, Bytes().U32(1).F32(0).F32(1).U32(3).I32(5).I32(0).I32(-1).U32(0).F32(5).s);
    // The data ends after the piece index. Both the shadow count and the dead band are missing,
    // which gives two reports, yet the piece already read stays in its level.
    const std::string gmShort = Bytes::Chunk("LDGM", 1, Bytes().U32(1).F32(0).F32(1).U32(1).I32(0).s);
    const Case cases[] = {
        {"tag", false, Bytes::Chunk("LDGM", 1, ""), -1, {"Invalid TAG unserializing gfxLODHandler_SimpleDistance"}, 0},
        {"version", true, Bytes::Chunk("LDGM", 2, ""), -1,
         {"Invalid chunk version unserializing gfxLODHandler_Gearmoth"}, 0},
        {"huge entry count", false, sdHuge, -1,
         {"Error unserializing pieces in gfxLODHandler_SimpleDistance!"}, 0},
        {"huge level count", true, gmHuge, -1, {"Error unserializing levels in gfxLODHandler_Gearmoth!"}, 0},
        {"indices outside", false, sdIndices, 0, {}, 1},
        {"level indices outside", true, gmIndices, 0, {}, 1},
        {"cut short", true, gmShort, -1,
         {"Error unserializing shadow pieces in gfxLODHandler_Gearmoth!",
          "Error unserializing dead band size in gfxLODHandler_Gearmoth!"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxBody body;
        Fill(body, 2);
        // The capture must exist before the read and is made anew for each case, so the messages
        // compared below belong to that case alone.
        mvtest::ReportCapture reports;
        size_t kept = 0;
        if (c.gearmoth) {
            gfxLODHandler_Gearmoth lod(&body);
            EXPECT_EQ(Read(lod, c.bytes), c.result);
            // A refused chunk can leave no levels at all, and indexing an empty vector would be
            // undefined.
            kept = lod.GetLevelCount() ? lod.GetLevels()[0].pieces.size() : 0;
        } else {
            gfxLODHandler_SimpleDistance lod(&body);
            EXPECT_EQ(Read(lod, c.bytes), c.result);
            kept = lod.GetEntries().size();
        }
        EXPECT_EQ(reports.messages, c.reports);
        EXPECT_EQ(kept, c.kept);
    }
}

} // namespace
