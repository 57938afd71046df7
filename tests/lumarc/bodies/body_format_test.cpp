// The body chunk: every readable version laid out field by field as the
// format's table gives them, refused tags and versions, both chunk modes
// reading back to the same body, unknown piece kinds skipped, shadow
// pieces with the shadow-volume switch off and on, damaged counts.
#include "support/body_fixture.h"
#include "support/report_capture.h"

#include "lumarc/graphics/gfxLODHandler_Gearmoth.h"
#include "lumarc/graphics/gfxLODHandler_SimpleDistance.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"
#include "lumarc/graphics/gfxPieceCombining.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "lumarc/physics/phyCPDefinition.h"

#include <cstring>
#include <functional>

namespace {

// Writes body chunks by hand, or through gfxBody's own writer, reads them back into a new gfxBody
// and compares what arrived. Build lays the fields out in file order from a Layout, whose values
// choose the version and the damage; Read returns the body's own result, 0 for success and -1 for
// failure. The order of fields is the point: a reader that takes one too many or too few misreads
// what follows, so the level-of-detail handler near the end shows whether everything before it was
// consumed properly. The shadow-volume switch is shared state and is turned off after each test.
constexpr uint32_t kGBOD = assFourCC('G', 'B', 'O', 'D');

class BodyFormatTest : public bodytest::BodyFixture {
protected:
    // The switch lives in the render target cache, outside the test object, so a test that leaves
    // it on would affect later ones. It is reset before the base fixture tears down.
    void TearDown() override
    {
        SetShadowVolumes(false);
        BodyFixture::TearDown();
    }
    static void SetShadowVolumes(bool on)
    {
        // Without a cache the call does nothing. Any generation other than 0 would do for on; 1 is
        // enough.
        if (gfxRenderTargetCache* cache = gfxRenderTargetCache::Get())
            cache->shadowVolumeGeneration = on ? 1 : 0;
    }
    // What a hand-built body holds besides its pieces.
    struct Layout {
        uint32_t tag = kGBOD;
        uint32_t version = 3;
        float shadowRange = 12.5f;
        // Any other value is written as it stands with no known pieces behind it, which is how the
        // damaged counts are made.
        int32_t pieceCount = -2;           // -2: the pieces given
        bool unknownPieceFirst = false;
        int shadows = 0;
        // Has an effect from version 2 on, since version 1 has neither the flag nor a handler.
        bool lod = true;
        uint32_t lodTag = gfxLODHandler_SimpleDistance::kTag;
    };
    // The body chunk written field by field in the version's order.
    std::string Build(const Layout& l, int mode = stoChunkBinary)
    {
        // These pieces are just a source to serialize and are not given to a body, so they are
        // owned here.
        std::vector<std::unique_ptr<gfxGeometryPiece>> pieces;
        pieces.emplace_back(Box(matVector3(0, 0, 1), 2.0f));
        std::vector<std::unique_ptr<gfxGeometryPiece>> shadows;
        for (int i = 0; i < l.shadows; ++i)
            shadows.emplace_back(Box(matVector3(0, 0, 0), 1.0f));
        stoFileMemory file(8192);
        {
            // The writer lives in its own block, so it is finished and gone before the bytes are
            // taken from the file.
            stoChunkWriter w(&file, mode);
            w.BeginChunk(l.tag, l.version);
            // The one difference in version 3 stands right at the front, so reading it in an older
            // version, or missing it here, would shift all that follows.
            if (l.version == 3)
                w.WriteFloat(&l.shadowRange);
            phyBoundingBox bounds;
            bounds.SetSphere(matVector3(0, 0, 1), 2.0f);
            bounds.Serialize(w);
            phyCPDefinitionGroup points;
            points.Create();
            auto* point = new phyCPDefinitionImpl;
            point->m_id = 4;
            point->m_boneIndex = -1;
            points->m_points.push_back(phyCPDefinition(point));
            points.Save(w);
            const uint32_t one = 1;
            const int32_t recordId = 7;
            // One record: the count 1, the id 7, the number of pairs 1, then the key and its
            // value.
            w.WriteUint32(&one);
            w.WriteInt32(&recordId);
            w.WriteUint32(&one);
            w.WriteString("cp");
            w.WriteString("3");
            phySkeleton skeleton;
            skeleton.SetNumBones(1);
            skeleton.GetBone(0).SetName("Root");
            skeleton.Serialize(w);
            const uint32_t zero = 0;
            w.WriteUint32(&zero);  // morph-weight arrays
            // The unknown chunk counts as a piece too: one box plus the unknown one gives 2.
            const int32_t count = l.pieceCount == -2 ? int32_t(pieces.size()) + (l.unknownPieceFirst ? 1 : 0)
                                                     : l.pieceCount;
            w.WriteInt32(&count);
            if (l.unknownPieceFirst) {
                // A complete chunk with its own begin and end, so a reader that does not know the
                // tag can still step over it.
                w.BeginChunk(assFourCC('X', 'P', 'C', 'E'), 1);
                w.WriteUint32(&one);
                w.WriteString("not a piece");
                w.EndChunk();
            }
            // With a count given by hand no piece follows, so the next field comes straight after
            // the false count.
            if (l.pieceCount == -2)
                for (auto& p : pieces)
                    p->Serialize(w);
            const uint32_t shadowCount = uint32_t(shadows.size());
            w.WriteUint32(&shadowCount);
            for (auto& p : shadows)
                p->Serialize(w);
            // From version 2 on a flag says whether a handler chunk follows. Version 1 ends with
            // the shadow pieces.
            if (l.version >= 2) {
                w.WriteBool(&l.lod);
                if (l.lod) {
                    // One entry: piece 0, shown, 0 to 100.
                    w.BeginChunk(l.lodTag, 1);
                    const int32_t index = 0;
                    const uint8_t shown = 1;
                    const float nearDistance = 0.0f, farDistance = 100.0f;
                    w.WriteUint32(&one);
                    w.WriteInt32(&index);
                    w.WriteByte(&shown);
                    w.WriteFloat(&nearDistance);
                    w.WriteFloat(&farDistance);
                    w.WriteUint32(&zero);
                    w.EndChunk();
                }
            }
            w.EndChunk();
        }
        return efftest::MemoryBytes(file);
    }
    static int Read(gfxBody& body, const std::string& bytes)
    {
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        return body.Unserialize(reader);
    }
};

TEST_F(BodyFormatTest, VersionTable)
{
    struct Case {
        const char* name;
        Layout layout;
        int result;
        float shadowRange;
        bool lod;
        const char* report;
    };
    Layout v1, v2, v3, v4, tag;
    // The layout v3 keeps the defaults and needs no line here.
    v1.version = 1;
    v2.version = 2;
    v4.version = 4;
    tag.tag = assFourCC('G', 'B', 'D', 'Y');
    const Case cases[] = {
        {"v1: no range, no handler", v1, 0, 50.0f, false, nullptr},
        {"v2: handler after the shadow pieces", v2, 0, 50.0f, true, nullptr},
        {"v3: range first", v3, 0, 12.5f, true, nullptr},
        {"v4", v4, -1, 50.0f, false, "Invalid chunk version (4) unserializing gfxBody"},
        {"tag", tag, -1, 50.0f, false, "Invalid TAG unserializing gfxBody"},
    };
    for (const Case& c : cases) {
        for (int mode : {stoChunkBinary, stoChunkText}) {
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
            // Built before the capture starts, so the messages counted below come from reading
            // alone.
            const std::string bytes = Build(c.layout, mode);
            gfxBody body;
            mvtest::ReportCapture reports;
            EXPECT_EQ(Read(body, bytes), c.result);
            if (c.report) {
                ASSERT_EQ(reports.messages.size(), 1u);
                EXPECT_EQ(reports.messages[0], c.report);
                // A refused tag or version must stop the read before any piece is added.
                EXPECT_EQ(body.GetNumPieces(), 0);
                continue;
            }
            EXPECT_TRUE(reports.messages.empty());
            // Versions 1 and 2 do not store the range, so the body keeps its default of 50;
            // version 3 brings 12.5.
            EXPECT_EQ(body.GetShadowRange(), c.shadowRange);
            ASSERT_EQ(body.GetLODHandler() != nullptr, c.lod);
            ASSERT_EQ(body.GetNumPieces(), 1);
            // Loaded pieces must point at the transform of the body that was read into, so that
            // they move with it.
            EXPECT_EQ(body.GetPiece(0)->GetTransform(), &body.GetTransform());
            EXPECT_NEAR(body.GetBounds().GetRadius(), 2.0f, 1e-6f) << "the stored bounds";
            EXPECT_NEAR(body.GetBounds().GetCentre().z, 1.0f, 1e-6f);
            EXPECT_EQ(body.GetConnectionPoints().GetCount(), 1);
            ASSERT_EQ(body.GetRecords().size(), 1u);
            EXPECT_EQ(body.GetRecords()[0].m_id, 7);
            EXPECT_EQ(body.GetRecords()[0].m_pairs[0].first, "cp");
            ASSERT_EQ(body.GetSkeleton().GetNumBones(), 1);
            // Names are one table process-wide, equal but for case, and keep the
            // first spelling any test gave.
            EXPECT_STRCASEEQ(body.GetSkeleton().GetBone(0).GetName().GetString(), "Root");
            if (c.lod) {
                auto* lod = static_cast<gfxLODHandler_SimpleDistance*>(body.GetLODHandler());
                ASSERT_EQ(lod->GetEntries().size(), 1u);
                // The file holds the index 0, which is turned into a pointer to this body's own
                // piece. That needs the pieces to be read before the handler.
                EXPECT_EQ(lod->GetEntries()[0].piece, body.GetPiece(0));
                EXPECT_EQ(lod->GetEntries()[0].farDistance, 100.0f);
            }
        }
    }
}

// An old body written again is a version 3 chunk: range 50 first, the
// handler flag false last.
TEST_F(BodyFormatTest, AVersionOneBodyIsWrittenAsVersionThree)
{
    Layout v1;
    v1.version = 1;
    gfxBody body;
    ASSERT_EQ(Read(body, Build(v1)), 0);
    const std::string out = Bytes(body);
    // Signature, header and range take 8 + 16 + 4 = 28 bytes. The check guards the fixed offsets
    // used below.
    ASSERT_GT(out.size(), 8u + 16u + 4u);
    EXPECT_EQ(out.substr(0, 8), "CHNKBLXX");
    uint32_t header[4];
    std::memcpy(header, out.data() + 8, sizeof header);
    EXPECT_EQ(header[0], kGBOD);
    // The chunk's size leaves out the 8 bytes of signature and its own 16-byte header.
    EXPECT_EQ(header[1], uint32_t(out.size() - 8 - 16));
    EXPECT_EQ(header[2], 3u);
    float range = 0;
    // Offset 24 is 8 + 16, the first field inside the chunk.
    std::memcpy(&range, out.data() + 24, 4);
    EXPECT_EQ(range, 50.0f);
    EXPECT_EQ(out.back(), '\0') << "no handler";
}

TEST_F(BodyFormatTest, TextAndBinaryReadBackToTheSameBody)
{
    // With the switch off the shadow piece would be dropped on reading, and the bytes written
    // again could not match.
    SetShadowVolumes(true);
    gfxBody body;
    FillCrate(body);
    body.AddShadow(Box(matVector3(0, 0, 0), 1.0f));
    // As a loaded shadow piece is: no pick tree.
    body.GetShadowPieces()[0]->SetFlags(gfxPiecePickTreeDisabled);
    body.SetShadowRange(7.0f);
    body.GetRecords().push_back({3, {{"a", "b"}, {"c", ""}}});
    body.SetNumBones(2);
    body.GetSkeleton().GetBone(1).SetName("Arm");
    body.GetSkeleton().GetBone(1).m_parent = 0;
    // The parent index was set directly on the bone, so the skeleton's links have to be brought up
    // to date before it is written.
    body.GetSkeleton().RebuildLinks();
    auto* lod = new gfxLODHandler_Gearmoth(&body);
    body.SetLODHandler(lod);
    // Pieces go to levels 0 and 1, which is why the handler read back has 2 levels.
    lod->AddPiece(0, body.GetPiece(0), false);
    lod->AddPiece(1, body.GetPiece(1), false);
    lod->AddShadowPiece(1, body.GetShadowPieces()[0], false);
    auto* weights = new gfxMorphWeightArrayImpl;
    ASSERT_EQ(weights->Init(2, utlStringTable::GetGlobal().AddString("Face")), 0);
    gfxBody::MorphWeights shared(weights);
    body.ShareMorphWeights(shared);
    const std::string binary = Bytes(body, stoChunkBinary);
    const std::string text = Bytes(body, stoChunkText);
    EXPECT_NE(text.find("CHUNK \"GBOD\" 3"), std::string::npos);
    // Both forms are written out again as binary and compared with the first binary, so a value
    // that text rounded or lost would show.
    for (const std::string* bytes : {&binary, &text}) {
        SCOPED_TRACE(bytes == &binary ? "binary" : "text");
        gfxBody back;
        ASSERT_EQ(Read(back, *bytes), 0);
        EXPECT_EQ(back.GetNumPieces(), 2);
        EXPECT_EQ(back.GetShadowPieces().size(), 1u);
        EXPECT_EQ(back.GetShadowRange(), 7.0f);
        EXPECT_EQ(back.GetNumMorphWeights(), 1);
        ASSERT_NE(back.GetLODHandler(), nullptr);
        EXPECT_EQ(back.GetLODHandler()->GetLevelCount(), 2);
        const gfxGeometryPiece* shadow = back.GetShadowPieces()[0];
        // Reading must leave the shadow piece with both flags: a refresh still to come, and no
        // pick tree.
        EXPECT_EQ(shadow->GetFlags() & (gfxPieceRefreshPending | gfxPiecePickTreeDisabled),
                  gfxPieceRefreshPending | gfxPiecePickTreeDisabled);
        const std::string again = Bytes(back, stoChunkBinary);
        EXPECT_EQ(again, binary);
    }
}

// Merging static geometry into a body with a skeleton adds its bone as a
// second root; the body must still read back, and write the same bytes again.
TEST_F(BodyFormatTest, ABodyWithTheStaticBoneBesideItsRootReadsBack)
{
    gfxBody body;
    body.SetNumBones(1);
    body.GetSkeleton().GetBone(0).SetName("Root");
    gfxBody statics;
    statics.AddPiece(Box(matVector3(0, 0, 0), 1.0f));
    // Afterwards there are two bones without a parent: "Root" stays at index 0 and the static one
    // follows at 1.
    ASSERT_EQ(MergeStaticBody(body, statics, false), 0);
    ASSERT_EQ(body.GetSkeleton().GetNumBones(), 2);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode == stoChunkBinary ? "binary" : "text");
        const std::string bytes = Bytes(body, mode);
        gfxBody back;
        ASSERT_EQ(Read(back, bytes), 0);
        const phySkeleton& skeleton = back.GetSkeleton();
        ASSERT_EQ(skeleton.GetNumBones(), 2);
        EXPECT_EQ(skeleton.FindBoneIndexByName("Root"), 0);
        EXPECT_EQ(skeleton.FindBoneIndexByName("lumStaticGeometry"), 1);
        EXPECT_EQ(skeleton.GetBone(1).m_parent, -1);
        EXPECT_EQ(back.GetNumPieces(), 1);
        // Written in the same mode it was read from, so the bytes can be compared directly.
        EXPECT_EQ(Bytes(back, mode), bytes);
    }
}

TEST_F(BodyFormatTest, ShadowPiecesNeedTheShadowVolumeSwitch)
{
    Layout l;
    l.shadows = 2;
    // Both shadow chunks are in the bytes whatever the switch says, as Build writes them itself.
    // The switch matters when reading.
    const std::string bytes = Build(l);
    for (bool on : {false, true}) {
        SCOPED_TRACE(on);
        SetShadowVolumes(on);
        gfxBody body;
        ASSERT_EQ(Read(body, bytes), 0);
        EXPECT_EQ(body.GetShadowPieces().size(), on ? 2u : 0u);
        // The handler after the skipped chunks is read all the same.
        ASSERT_NE(body.GetLODHandler(), nullptr);
        EXPECT_EQ(static_cast<gfxLODHandler_SimpleDistance*>(body.GetLODHandler())->GetEntries().size(), 1u);
    }
}

TEST_F(BodyFormatTest, UnknownPieceKindsAndDamagedCountsFailTheReadOnly)
{
    struct Case {
        const char* name;
        Layout layout;
        int pieces;
        const char* report;
    };
    Layout unknown, negative, huge;
    unknown.unknownPieceFirst = true;
    negative.pieceCount = -5;
    // In decimal 268435456, more pieces than the few bytes left in the chunk could hold.
    huge.pieceCount = 0x10000000;
    const Case cases[] = {
        // The unknown chunk is passed over: the real piece and the handler after it still read.
        {"unknown kind", unknown, 1, nullptr},
        {"negative count", negative, 0, "Invalid piece count -5 unserializing gfxBody"},
        {"count past the chunk", huge, 0, "Invalid piece count 268435456 unserializing gfxBody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gfxBody body;
        mvtest::ReportCapture reports;
        // The read reports failure in all three cases, yet what could be read stays in the body.
        EXPECT_EQ(Read(body, Build(c.layout)), -1);
        EXPECT_EQ(body.GetNumPieces(), c.pieces);
        if (c.report) {
            EXPECT_TRUE(reports.Saw(c.report));
        }
        EXPECT_EQ(body.GetConnectionPoints().GetCount(), 1) << "fields before the damage are kept";
    }
    // The real piece was second in the file but is the first one kept. The handler's index 0 must
    // refer to the kept pieces, not to places in the file.
    gfxBody body;
    ASSERT_EQ(Read(body, Build(unknown)), -1);
    ASSERT_NE(body.GetLODHandler(), nullptr);
    EXPECT_EQ(static_cast<gfxLODHandler_SimpleDistance*>(body.GetLODHandler())->GetEntries()[0].piece,
              body.GetPiece(0));
}

// A handler kind this build does not know: the body keeps no handler and
// the read still succeeds, but says so.
TEST_F(BodyFormatTest, AnUnknownHandlerKindIsReportedNotFatal)
{
    Layout l;
    // The handler's chunk is complete, just under a tag that is not known, so it can be passed
    // over.
    l.lodTag = assFourCC('L', 'D', 'Z', 'Z');
    gfxBody body;
    mvtest::ReportCapture reports;
    EXPECT_EQ(Read(body, Build(l)), 0);
    EXPECT_EQ(body.GetLODHandler(), nullptr);
    EXPECT_EQ(body.GetNumPieces(), 1);
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.messages[0], "Unknown level-of-detail handler 'LDZZ' unserializing gfxBody");
    // A warning and not an error, in keeping with the result 0: the body is usable without its
    // handler.
    EXPECT_EQ(reports.levels[0], corLevelWarning);
}

} // namespace
