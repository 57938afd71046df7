// The legacy body reader: 'BMAS' bodies written here chunk by chunk with the
// engine's own writers (buffers, bounds, effects, points), read back into a
// mesh body in both chunk modes; the version tables, the node kinds, the
// "cp" rule, and damaged inputs refused.
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxBodyMassageMachine.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxKDTree.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/storage/stoFileOSFile.h"
#include "support/effect_instance_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// One technique that takes bare float3 positions, which matches the D3DFVF_XYZ vertices written by
// Vertices.
const char* const kLegacyEffect = R"(
float4x4 gWorld : World;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return 1; }
technique T < string VertexDecl = "position0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// The parameter is a reference to exactly five characters, so a literal that isn't four letters
// plus its terminator fails to compile.
constexpr uint32_t Tag(const char (&t)[5]) { return assFourCC(t[0], t[1], t[2], t[3]); }

// Gives the id of a text in the global string table, so that expected names can be compared with
// the ids held by pieces and bones.
utlStringId LegacyName(const char* text) { return utlStringTable::GetGlobal().AddString(text); }

using Content = std::function<void(stoChunkWriter&)>;

// Writes one chunk around `content`.
void Chunk(stoChunkWriter& w, uint32_t tag, uint32_t version, const Content& content)
{
    // The content runs between begin and end on the same writer, so a Chunk call inside it becomes
    // a nested chunk.
    w.BeginChunk(tag, version);
    content(w);
    w.EndChunk();
}

// The writer takes addresses; passing by value here lets the tests write literals.
void Int(stoChunkWriter& w, int32_t v) { w.WriteInt32(&v); }
void Uint(stoChunkWriter& w, uint32_t v) { w.WriteUint32(&v); }

// A bone record as the oldest exporters wrote it: name, pose, links.
void Skeleton(stoChunkWriter& w, const std::vector<const char*>& bones)
{
    // The bones form a flat tree: bone 0 has no parent and all the others hang directly from it.
    // For {"Root", "Arm"} the three trailing numbers are -1, -1, 1 and then 0, -1, 0; a middle
    // bone of three would get 0, 2, 0, and a lone bone gets -1, -1, 0.
    Chunk(w, Tag("SKEL"), 1, [&](stoChunkWriter& s) {
        Int(s, int32_t(bones.size()));
        for (size_t i = 0; i < bones.size(); ++i)
            Chunk(s, Tag("BONE"), 1, [&](stoChunkWriter& b) {
                b.WriteString(bones[i]);
                // The pose has no rotation and puts bone i at x = i.
                const float q[4] = {0, 0, 0, 1}, p[3] = {float(i), 0, 0};
                b.WriteFloatArray(4, q);
                b.WriteFloatArray(3, p);
                Int(b, i == 0 ? -1 : 0);
                Int(b, i == 0 || i + 1 == bones.size() ? -1 : int32_t(i + 1));
                Int(b, i == 0 ? int32_t(bones.size() - 1) : 0);
            });
    });
}

// What Piece writes. The defaults make a valid piece: one triangle-list face over the three
// vertices that Vertices writes. A field the chosen version doesn't have is left out of the chunk,
// whatever its value here.
struct PieceSpec {
    uint32_t version = 2;
    int32_t swappable = 5;
    const char* name = "lid";
    int32_t faces = 1;
    uint32_t faceType = 4;
    // Written for version 7 alone, where it comes back as the number of weights per vertex.
    int32_t last = 2;
    std::vector<uint16_t> indices = {0, 1, 2};
    bool bounds = true; // a sphere at (0, 0, 7) of radius 3; else an empty box
};

// Gives the tests a graphics device, writers for the parts of a legacy body, and Convert, which
// wraps the parts in a body chunk and reads them back. The part writers append to the stream in
// call order, so the order of calls in a test is the file layout under test.
class LegacyTest : public efftest::InstanceFixture {
protected:
    void SetUp() override
    {
        InstanceFixture::SetUp();
        // Both names get the same source. Effect writes the first one into the pieces; no writer
        // here names the second.
        AddEffect("legacy.fx", kLegacyEffect);
        AddEffect("LumShadowProjection.fx", kLegacyEffect);
        // A further COM reference is taken before the device is handed to gfxDevice, so that the
        // count covers both holders.
        dev->AddRef();
        // The maker is a static setting, so the one that adds no components is put in place just
        // for this constructor and reset right after it.
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        gfx = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
    }
    void TearDown() override
    {
        // The reverse of SetUp: the graphics device goes first, while the device it was made from
        // is still held by the base fixture.
        delete gfx;
        gfx = nullptr;
        InstanceFixture::TearDown();
    }

    // The effect is loaded by name and written by its own Serialize, so the bytes are the engine's
    // own form. A failed assertion leaves this helper only, not the test that called it.
    void Effect(stoChunkWriter& w)
    {
        effEffect e;
        ASSERT_GE(e.Load(assId("legacy.fx")), 0);
        e.Serialize(w);
    }
    // Stores the indices as given, without a check against the vertices; DamagedPartsAreRefused
    // depends on that to write an index no vertex has.
    static void Indices(stoChunkWriter& w, const std::vector<uint16_t>& indices)
    {
        gfxIndexBuffer ib;
        ASSERT_EQ(ib.Create(uint32_t(indices.size()), gfxBufferManaged, nullptr), 0);
        ib.SetData(indices.data(), 0);
        ib->Serialize(w);
    }
    // Three vertices of one triangle facing -z at z = 1.
    static void Vertices(stoChunkWriter& w)
    {
        static effVertexDecl decl(D3DFVF_XYZ);
        // All corners lie at z = 1, while a stored sphere is centred at z = 7, so a test can tell
        // bounds worked out from the vertices from bounds read from the chunk. The stride of 12
        // below is three floats.
        const float p[9] = {0, 0, 1, 0, 1, 1, 1, 0, 1};
        gfxVertexBuffer vb;
        ASSERT_EQ(vb.Create(decl, 3, gfxBufferManaged, nullptr), 0);
        vb.SetData(p, 3, 12);
        vb->Serialize(w);
    }
    static void Box(stoChunkWriter& w, bool sphere)
    {
        phyBoundingBox box;
        // Without a sphere the cleared box itself is written, so the field is present but empty.
        box.Clear();
        if (sphere)
            box.SetSphere(matVector3(0, 0, 7), 3.0f);
        box.Serialize(w);
    }
    void Piece(stoChunkWriter& w, const PieceSpec& s)
    {
        // The field order per version is the format itself. Version 1 holds faces, face type,
        // effect, indices and vertices; 2 adds bounds before the effect; 3 puts an extra number in
        // front; 4 puts the swappable id before that number; 5 drops the number; 6 adds the name;
        // 7 adds one more number after the face type.
        Chunk(w, Tag("GPCE"), s.version, [&](stoChunkWriter& c) {
            // 77 turns up in no expected value, so a reader that took this number for a real field
            // would be noticed: version 3 must still answer swappable id 0.
            if (s.version == 3)
                Int(c, 77);
            if (s.version >= 4)
                Int(c, s.swappable);
            if (s.version == 4)
                Int(c, 77);
            if (s.version >= 6)
                c.WriteString(s.name);
            Int(c, s.faces);
            Uint(c, s.faceType);
            if (s.version == 7)
                Int(c, s.last);
            if (s.version >= 2)
                Box(c, s.bounds);
            Effect(c);
            Indices(c, s.indices);
            Vertices(c);
        });
    }
    // A shadow stores neither face count nor face type; the reader has to arrive at 1 and 4 from
    // the three indices. The version can be set so that a refused one can be written too.
    void Shadow(stoChunkWriter& w, uint32_t version = 1)
    {
        Chunk(w, Tag("SHDV"), version, [&](stoChunkWriter& c) {
            Indices(c, {0, 1, 2});
            Vertices(c);
        });
    }
    // A 'GEOM' node master: header (a plain value or a 'NODE' chunk), then
    // its 'GNOD'.
    void PlainNode(stoChunkWriter& w, const Content& header, uint32_t nodeVersion, const Content& node)
    {
        // The header comes in two forms, a bare number from Value or a 'NODE' chunk, and sits
        // ahead of the 'GNOD' chunk inside the same 'GEOM'.
        Chunk(w, Tag("GEOM"), 1, [&](stoChunkWriter& g) {
            header(g);
            Chunk(g, Tag("GNOD"), nodeVersion, node);
        });
    }
    // 'GNOD' version 1 with the given pieces.
    Content Pieces(std::vector<PieceSpec> specs, bool shadow = false)
    {
        // The specs are captured by value because the returned content runs later, inside Convert,
        // when the argument is gone. The layout is count, pieces, an optional shadow without a
        // count of its own, then the node bounds.
        return [this, specs, shadow](stoChunkWriter& n) {
            Int(n, int32_t(specs.size()));
            for (const PieceSpec& s : specs)
                Piece(n, s);
            if (shadow)
                Shadow(n);
            Box(n, true);
        };
    }
    static Content Value(int32_t v)
    {
        // The bare-number header. PieceVersionTable writes 9 this way and expects it as the
        // visibility value of the piece.
        return [v](stoChunkWriter& w) { Int(w, v); };
    }

    // A 'BMAS' body of the version around `content`, read back into a body.
    int Convert(int mode, uint32_t version, const Content& content, gfxBody& body, uint32_t tag = Tag("BMAS"))
    {
        // The body is written to one memory file and read from a second one made from its bytes,
        // so reading starts at the beginning. The result is the reader's own: -1 for a refusal, 0
        // or more for success. What the reader put into the body before a refusal stays there for
        // the test to inspect.
        stoFileMemory file(4096);
        {
            // The writer's scope closes before the bytes are copied out.
            stoChunkWriter w(&file, mode);
            Chunk(w, tag, version, content);
        }
        const std::string bytes = efftest::MemoryBytes(file);
        stoFileMemory in(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&in);
        return gfxBodyMassageMachine::ReadLegacyBodyMaster(reader, body);
    }
    // Version 2: a skeleton, then the node masters.
    Content V2(std::vector<Content> nodes)
    {
        // The nodes are captured by value for the same reason as in Pieces. There are two bones so
        // that a node can name one that isn't the root.
        return [nodes](stoChunkWriter& w) {
            Skeleton(w, {"Root", "Arm"});
            Int(w, int32_t(nodes.size()));
            for (const Content& n : nodes)
                n(w);
        };
    }

    // Made in SetUp and deleted in TearDown, so each test has its own.
    gfxDevice* gfx = nullptr;
};

// The same content goes through both encodings, so a reader that handles only one of them fails in
// half of the rounds.
const int kModes[] = {stoChunkBinary, stoChunkText};

} // namespace

// Every legacy piece version: the fields it has, 0 for those it lacks; the
// first version gets its pick tree at once, the others do not.
TEST_F(LegacyTest, PieceVersionTable)
{
    // One row per version. Besides the field values it tells whether the bounds come from the
    // chunk and whether a pick tree exists right after reading.
    struct Case {
        uint32_t version;
        int32_t swappable;
        const char* label;
        int32_t weights;
        bool storedBounds;
        bool pickTree;
    } cases[] = {
        {1, 0, nullptr, 0, false, true}, {2, 0, nullptr, 0, true, false}, {3, 0, nullptr, 0, true, false},
        {4, 5, nullptr, 0, true, false}, {5, 5, nullptr, 0, true, false}, {6, 5, "lid", 0, true, false},
        {7, 5, "lid", 2, true, false},
    };
    for (int mode : kModes)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " version " << c.version);
            // Nothing but the version differs between rows; the spec's other values stay at their
            // defaults, so a 0 in the table means the field was not in the chunk, not that 0 was
            // written.
            PieceSpec spec;
            spec.version = c.version;
            gfxBody body;
            ASSERT_GE(Convert(mode, 2, V2({[&](stoChunkWriter& w) { PlainNode(w, Value(9), 1, Pieces({spec})); }}),
                              body),
                      0);
            ASSERT_EQ(body.GetPieces().size(), 1u);
            EXPECT_TRUE(body.GetShadowPieces().empty());
            gfxGeometryPiece* p = body.GetPieces()[0];
            EXPECT_EQ(p->GetTypeTag(), gfxGeometryPiece::kTag);
            EXPECT_EQ(p->GetSwappablePieceID(), c.swappable);
            EXPECT_EQ(p->GetFirstLabel(), c.label ? LegacyName(c.label) : utlStringId());
            EXPECT_EQ(p->GetNumWeightsPerVertex(), c.weights);
            EXPECT_EQ(p->GetNumFaces(), 1);
            EXPECT_EQ(p->GetFaceType(), 4);
            EXPECT_EQ(p->GetVisibilityValue(), 9);
            // The piece must point at the skeleton inside this body, so the addresses are
            // compared, not the contents.
            EXPECT_EQ(p->GetSkeleton(), &body.GetSkeleton());
            // A piece without a tree object and one whose tree has no root both count as having no
            // pick tree.
            EXPECT_EQ(p->GetPickTree() && p->GetPickTree()->GetRoot() != nullptr, c.pickTree);
            // Stored bounds are kept; without them they come from the vertices.
            const phyBoundingBox& b = p->GetBounds();
            // 7 is the centre of the stored sphere; 1 is the height of all three vertices, which
            // is what a version 1 piece must fall back on.
            EXPECT_FLOAT_EQ(b.GetCentre().z, c.storedBounds ? 7.0f : 1.0f);
        }
    // One past the newest version in the table. The refusal has to reach the caller as -1, be
    // reported once and leave no piece behind.
    PieceSpec eight;
    eight.version = 8;
    gfxBody body;
    reports.Clear();
    EXPECT_EQ(Convert(stoChunkBinary, 2, V2({[&](stoChunkWriter& w) { PlainNode(w, Value(0), 1, Pieces({eight})); }}),
                      body),
              -1);
    EXPECT_EQ(reports.Count("Invalid chunk version unserializing gfxGeometryPiece"), 1);
    EXPECT_TRUE(body.GetPieces().empty());
}

TEST_F(LegacyTest, BodyVersionTable)
{
    // The same valid node goes into the rows that must succeed, so those differ only in how the
    // body around it is laid out.
    const Content node = [&](stoChunkWriter& w) { PlainNode(w, Value(0), 1, Pieces({PieceSpec()})); };
    // A physics body holds a skeleton, connection points and user records, here with no points and
    // no records. Its bone is called Hip so that a test can see the skeleton came from here.
    const Content physics = [](stoChunkWriter& w) {
        Chunk(w, Tag("PYBD"), 1, [](stoChunkWriter& p) {
            Skeleton(p, {"Hip"});
            phyCPDefinitionGroup points;
            points.Create();
            points.Get()->Serialize(p);
            Chunk(p, Tag("USER"), 0, [](stoChunkWriter& u) { Int(u, 0); });
        });
    };
    // Pieces and first bone are checked for refused bodies as well. The rows with an unusable node
    // expect "root" next to -1: the skeleton comes before the nodes and was already read when the
    // node was refused.
    struct Case {
        const char* name;
        uint32_t tag, version;
        Content content;
        int result; // -1, or 0 and more
        const char* report;
        size_t pieces;
        const char* firstBone;
    } cases[] = {
        {"version 0", Tag("BMAS"), 0, [](stoChunkWriter&) {}, -1, nullptr, 0, nullptr},
        {"version 6", Tag("BMAS"), 6, [](stoChunkWriter&) {}, -1, "Invalid chunk version unserializing gfxBodyMaster", 0,
         nullptr},
        {"another tag", Tag("GBOD"), 2, [](stoChunkWriter&) {}, -1, "Invalid TAG unserializing gfxBodyMaster", 0, nullptr},
        {"version 2", Tag("BMAS"), 2, V2({node}), 0, nullptr, 1, "root"},
        {"version 3: nodes, then the physics body", Tag("BMAS"), 3,
         [&](stoChunkWriter& w) {
             // Versions 3 and 4 hold the same two parts in opposite order. Read in the wrong
             // order, the node count would be taken from the physics chunk.
             Int(w, 1);
             node(w);
             physics(w);
         },
         0, nullptr, 1, "hip"},
        {"version 4: the physics body, then nodes", Tag("BMAS"), 4,
         [&](stoChunkWriter& w) {
             physics(w);
             Int(w, 1);
             node(w);
         },
         0, nullptr, 1, "hip"},
        {"a node master of no known kind", Tag("BMAS"), 2,
         [&](stoChunkWriter& w) {
             Skeleton(w, {"Root"});
             Int(w, 1);
             Chunk(w, Tag("XNOD"), 1, [](stoChunkWriter&) {});
         },
         -1, nullptr, 0, "root"},
        {"a morphed node before version 4", Tag("BMAS"), 2,
         [&](stoChunkWriter& w) {
             // The 'MRFM' tag is known, but a version 2 body may not hold one;
             // MorphedNodesShareTheirWeights reads the same tag in a version 4 body.
             Skeleton(w, {"Root"});
             Int(w, 1);
             Chunk(w, Tag("MRFM"), 1, [](stoChunkWriter&) {});
         },
         -1, nullptr, 0, "root"},
    };
    for (int mode : kModes)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
            reports.Clear();
            gfxBody body;
            const int result = Convert(mode, c.version, c.content, body, c.tag);
            if (c.result < 0) {
                EXPECT_EQ(result, -1);
            } else {
                EXPECT_GE(result, 0);
            }
            if (c.report) {
                EXPECT_EQ(reports.Count(c.report), 1);
            }
            if (c.version == 0) {
                // Version 0 is refused silently, so apart from the -1 there must be no report of
                // warning level or above.
                EXPECT_EQ(reports.AtLeast(corLevelWarning), 0);
            }
            EXPECT_EQ(body.GetPieces().size(), c.pieces);
            if (c.firstBone) {
                ASSERT_GE(body.GetSkeleton().GetNumBones(), 1);
                // The skeletons are written with capitals, "Root" and "Hip", and found under the
                // lower-case id.
                EXPECT_EQ(body.GetSkeleton().GetBone(0).GetName(), LegacyName(c.firstBone));
            }
        }
}

// A 'NODE' header (version 2: user data, value, name) reaches every piece
// of its node; 'GNOD' version 1 takes one trailing shadow piece when there
// is one, version 2 a counted list.
TEST_F(LegacyTest, NodeHeadersAndShadowPieces)
{
    // The fuller header form: a user-data chunk with a count of one and a key with its value, then
    // the visibility value 4, then the name of the bone the node hangs from.
    const Content header = [](stoChunkWriter& w) {
        Chunk(w, Tag("NODE"), 2, [](stoChunkWriter& n) {
            Chunk(n, Tag("USDA"), 1, [](stoChunkWriter& u) {
                Uint(u, 1);
                u.WriteString("material");
                u.WriteString("stone");
            });
            Int(n, 4);
            n.WriteString("arm");
        });
    };
    struct Case {
        const char* name;
        uint32_t nodeVersion;
        Content node;
        size_t pieces, shadows;
    } cases[] = {
        {"version 1 without a shadow", 1, Pieces({PieceSpec(), PieceSpec()}), 2, 0},
        {"version 1 with a shadow", 1, Pieces({PieceSpec()}, true), 1, 1},
        {"version 2 with two shadows", 2,
         [&](stoChunkWriter& n) {
             // Version 2 puts a count before the shadows, so there can be several; the node bounds
             // still come last.
             Int(n, 1);
             Piece(n, PieceSpec());
             Int(n, 2);
             Shadow(n);
             Shadow(n);
             Box(n, true);
         },
         1, 2},
    };
    for (int mode : kModes)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
            gfxBody body;
            ASSERT_GE(Convert(mode, 2, V2({[&](stoChunkWriter& w) { PlainNode(w, header, c.nodeVersion, c.node); }}),
                              body),
                      0);
            ASSERT_EQ(body.GetPieces().size(), c.pieces);
            ASSERT_EQ(body.GetShadowPieces().size(), c.shadows);
            for (gfxGeometryPiece* p : body.GetPieces()) {
                // The name was in the node header, not in the piece chunks, so finding it on each
                // piece shows the reader passed it down. The value 4 and the user data take the
                // same way.
                EXPECT_EQ(p->GetBoneId(), LegacyName("arm"));
                EXPECT_EQ(p->GetVisibilityValue(), 4);
                ASSERT_EQ(p->GetUserData().size(), 1u);
                EXPECT_EQ(p->GetUserData()[0].second, LegacyName("stone"));
                // Bound to the bone the node names.
                EXPECT_EQ(p->GetTransform(), &body.GetSkeleton().GetBone(1).m_world);
            }
            // Shadow pieces are kept in a list apart from the visible ones and carry the flag that
            // keeps them out of picking.
            for (gfxGeometryPiece* s : body.GetShadowPieces()) {
                EXPECT_EQ(s->GetNumFaces(), 1);
                EXPECT_EQ(s->GetFaceType(), 4);
                EXPECT_NE(s->GetFlags() & gfxPieceNotPickable, 0u);
            }
        }
}

// Version 5: skeleton, points in the current form, then user records; a
// record with "cp" belongs to the point it names.
TEST_F(LegacyTest, UserRecordsNamingAPointGoToThatPoint)
{
    // Pairs are nested chunks of a key and a value each.
    const Content real = [&](stoChunkWriter& w) {
        // The version 5 order is skeleton, points, user records, node count, nodes. The points
        // come before the records, so a record can be matched to the point it names.
        Skeleton(w, {"Root"});
        phyCPDefinitionGroup points;
        points.Create();
        // Two points, so that the test can show the attributes went to the named one and the other
        // stayed empty.
        for (int id : {1, 2}) {
            phyCPDefinition point(new phyCPDefinitionImpl);
            point->m_id = id;
            points.Get()->m_points.push_back(point);
        }
        points.Get()->Serialize(w);
        auto pair = [](stoChunkWriter& r, const char* k, const char* v) {
            Chunk(r, Tag("PAIR"), 0, [&](stoChunkWriter& p) {
                p.WriteString(k);
                p.WriteString(v);
            });
        };
        Chunk(w, Tag("USER"), 0, [&](stoChunkWriter& u) {
            Int(u, 2);
            // A record is an id, a pair count and the pairs. This one names point 2, so both its
            // pairs, "cp" included, must end up there and record 10 must not remain on the body.
            Chunk(u, Tag("BDTA"), 0, [&](stoChunkWriter& r) {
                Int(r, 10);
                Int(r, 2);
                pair(r, "cp", "2");
                pair(r, "kind", "hinge");
            });
            // Without a "cp" pair the record belongs to the body itself and is the single one
            // expected in its list.
            Chunk(u, Tag("BDTA"), 0, [&](stoChunkWriter& r) {
                Int(r, 11);
                Int(r, 1);
                pair(r, "team", "blue");
            });
        });
        Int(w, 1);
        PlainNode(w, Value(0), 1, Pieces({PieceSpec()}));
    };
    for (int mode : kModes) {
        SCOPED_TRACE(mode);
        gfxBody body;
        ASSERT_GE(Convert(mode, 5, real, body), 0);
        EXPECT_EQ(body.GetPieces().size(), 1u);
        // FindById answers with a pointer to the handle, hence the double step through it below.
        phyCPDefinition* two = body.GetConnectionPoints().FindById(2);
        ASSERT_NE(two, nullptr);
        const std::vector<std::pair<std::string, std::string>> want = {{"cp", "2"}, {"kind", "hinge"}};
        EXPECT_EQ((*two)->m_attributes, want);
        EXPECT_TRUE((*body.GetConnectionPoints().FindById(1))->m_attributes.empty());
        ASSERT_EQ(body.GetRecords().size(), 1u);
        EXPECT_EQ(body.GetRecords()[0].m_id, 11);
    }
}

// 'MRFM': the node bounds and one weight array for all its pieces, morphing
// techniques selected; a shadow after a morphed piece is reported and skipped.
TEST_F(LegacyTest, MorphedNodesShareTheirWeights)
{
    const Content morphed = [&](stoChunkWriter& w) {
        // A morphed master holds a number and one 'MNOD' chunk with bounds, weights, a piece count
        // and the pieces.
        Chunk(w, Tag("MRFM"), 1, [&](stoChunkWriter& m) {
            Int(m, 3);
            Chunk(m, Tag("MNOD"), 1, [&](stoChunkWriter& n) {
                Box(n, true);
                gfxMorphWeightArrayImpl weights;
                // One weight array is written for the node as a whole, ahead of the pieces; the
                // pieces bring none of their own.
                weights.Init(2, LegacyName("face"));
                weights.Serialize(n);
                Int(n, 2);
                Piece(n, PieceSpec());
                // The shadow stands between the two pieces and isn't part of the count of 2, so
                // the reader must step over it and still find the second piece.
                Shadow(n);
                Piece(n, PieceSpec());
            });
        });
    };
    for (int mode : kModes) {
        SCOPED_TRACE(mode);
        reports.Clear();
        gfxBody body;
        ASSERT_GE(Convert(mode, 4,
                          [&](stoChunkWriter& w) {
                              // Version 4 opens with the physics body. Here it has chunk version 0
                              // with an empty 'CPDA' and no user records, while BodyVersionTable
                              // writes version 1 of the same chunk; the reader takes both.
                              Chunk(w, Tag("PYBD"), 0, [](stoChunkWriter& p) {
                                  Skeleton(p, {"Root"});
                                  Chunk(p, Tag("CPDA"), 0, [](stoChunkWriter& c) { Int(c, 0); });
                                  Chunk(p, Tag("USER"), 0, [](stoChunkWriter& u) { Int(u, 0); });
                              });
                              Int(w, 1);
                              morphed(w);
                          },
                          body),
                  0);
        // One shadow was written, so one report is due, and reading must go on after it.
        EXPECT_EQ(reports.Count("Unimplemented code reached"), 1);
        ASSERT_EQ(body.GetPieces().size(), 2u);
        auto* a = dynamic_cast<gfxGeometryPieceMorphed*>(body.GetPieces()[0]);
        auto* b = dynamic_cast<gfxGeometryPieceMorphed*>(body.GetPieces()[1]);
        // Both casts are asserted together because the checks that follow go through the pointers.
        ASSERT_TRUE(a && b);
        ASSERT_NE(a->GetWeights(), nullptr);
        // The same address, not equal contents: setting a weight through one piece must show in
        // the other.
        EXPECT_EQ(a->GetWeights(), b->GetWeights());
        EXPECT_TRUE(body.GetShadowPieces().empty());
    }
}

// Damaged or refused parts: each answers -1 with its report.
TEST_F(LegacyTest, DamagedPartsAreRefused)
{
    // The piece has three vertices, numbered 0 to 2, so 3 is the first index that names none.
    PieceSpec pastTheVertices;
    pastTheVertices.indices = {0, 1, 3};
    struct Case {
        const char* name;
        Content node;
        const char* report;
    } cases[] = {
        {"an index past the vertices",
         [&](stoChunkWriter& w) { PlainNode(w, Value(0), 1, Pieces({pastTheVertices})); }, "names no vertex"},
        {"a piece count past the chunk",
         [&](stoChunkWriter& w) {
             // A thousand million pieces are announced and none follow. The count has to be held
             // against what the chunk can contain before it is used.
             PlainNode(w, Value(0), 1, [](stoChunkWriter& n) { Int(n, 1000000000); });
         },
         "Invalid piece count 1000000000 unserializing gfxBodyMassageMachine"},
        {"a negative shadow count",
         [&](stoChunkWriter& w) {
             // No pieces, so that reading gets as far as the shadow count; -1 must be refused as a
             // count and not treated as zero.
             PlainNode(w, Value(0), 2, [](stoChunkWriter& n) {
                 Int(n, 0);
                 Int(n, -1);
             });
         },
         "Invalid shadow count -1 unserializing gfxBodyMassageMachine"},
        {"a plain node master of version 2",
         [](stoChunkWriter& w) { Chunk(w, Tag("GEOM"), 2, [](stoChunkWriter&) {}); },
         "Invalid chunk version unserializing gfxGeometryNodeMaster"},
        {"a node of another tag",
         [](stoChunkWriter& w) {
             // 'SNOD' is a real node tag, but it belongs inside a 'SKNM' master; in a plain one it
             // has to be refused.
             Chunk(w, Tag("GEOM"), 1, [](stoChunkWriter& g) {
                 Int(g, 0);
                 Chunk(g, Tag("SNOD"), 1, [](stoChunkWriter&) {});
             });
         },
         "Invalid TAG unserializing gfxGeometryNode"},
        {"a node of version 3", [&](stoChunkWriter& w) { PlainNode(w, Value(0), 3, [](stoChunkWriter&) {}); },
         "Invalid chunk version unserializing gfxGeometryNode"},
        {"a shadow of version 2",
         [&](stoChunkWriter& w) {
             // The node and its counts are valid here, so the refusal has to come from the version
             // of the shadow chunk.
             PlainNode(w, Value(0), 2, [&](stoChunkWriter& n) {
                 Int(n, 0);
                 Int(n, 1);
                 Shadow(n, 2);
             });
         },
         "Invalid chunk version unserializing gfxShadowVolume"},
        {"a morphed node of another tag",
         [](stoChunkWriter& w) {
             // The counterpart for morphed masters: a plain 'GNOD' stands where 'MNOD' is
             // expected.
             Chunk(w, Tag("MRFM"), 1, [](stoChunkWriter& m) {
                 Int(m, 0);
                 Chunk(m, Tag("GNOD"), 1, [](stoChunkWriter&) {});
             });
         },
         "Invalid TAG unserializing gfxMorphedGeometryNodeMaster"},
        {"a morphed node of version 2",
         [](stoChunkWriter& w) {
             Chunk(w, Tag("MRFM"), 1, [](stoChunkWriter& m) {
                 Int(m, 0);
                 Chunk(m, Tag("MNOD"), 2, [](stoChunkWriter&) {});
             });
         },
         "Invalid chunk version unserializing gfxMorphedGeometryNode"},
    };
    for (int mode : kModes)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
            reports.Clear();
            gfxBody body;
            // The body around the damaged node is valid and as small as version 4 allows, so the
            // -1 can only come from the node under test.
            const Content content = [&](stoChunkWriter& w) {
                Chunk(w, Tag("PYBD"), 0, [](stoChunkWriter& p) {
                    Skeleton(p, {"Root"});
                    Chunk(p, Tag("CPDA"), 0, [](stoChunkWriter& cp) { Int(cp, 0); });
                    Chunk(p, Tag("USER"), 0, [](stoChunkWriter& u) { Int(u, 0); });
                });
                Int(w, 1);
                c.node(w);
            };
            EXPECT_EQ(Convert(mode, 4, content, body), -1);
            EXPECT_EQ(reports.Count(c.report), 1);
            // A refused node must not leave a half-read piece on the body.
            EXPECT_TRUE(body.GetPieces().empty());
        }
}

// Version 1 reads its skeleton from a file found on the search paths.
TEST_F(LegacyTest, VersionOneReadsItsSkeletonFile)
{
    {
        // The skeleton file holds a bare 'SKEL' chunk. The writer's scope ends before Close, and
        // the file is closed before the reader opens it by name.
        stoFileOSFile file;
        ASSERT_EQ(file.OpenForReplace("legacy.skl"), 0);
        {
            stoChunkWriter w(&file, stoChunkBinary);
            Skeleton(w, {"Pelvis"});
        }
        ASSERT_EQ(file.Close(), 0);
    }
    // The search paths are shared by the whole process, so whatever was set before is dropped here
    // and this test's own path is cleared at the end.
    assSearchPaths::Instance().Clear();
    assSearchPaths::Instance().AddPath(".", ".skl");
    const auto body1 = [&](const char* file) {
        // Version 1 stores a file name where version 2 stores the skeleton itself; the node count
        // and nodes then follow as in version 2.
        return [this, file](stoChunkWriter& w) {
            w.WriteString(file);
            Int(w, 1);
            PlainNode(w, Value(0), 1, Pieces({PieceSpec()}));
        };
    };
    gfxBody body;
    reports.Clear();
    ASSERT_GE(Convert(stoChunkBinary, 1, body1("legacy.skl"), body), 0);
    EXPECT_EQ(reports.Count("Legacy unserializer being used"), 1);
    EXPECT_EQ(body.GetSkeleton().GetBone(0).GetName(), LegacyName("pelvis"));
    EXPECT_EQ(body.GetPieces().size(), 1u);

    // A fresh body, so that nothing read by the successful conversion can hide the failure.
    gfxBody missing;
    reports.Clear();
    EXPECT_EQ(Convert(stoChunkBinary, 1, body1("missing.skl"), missing), -1);
    EXPECT_EQ(reports.Count("cannot locate the skeleton file: missing.skl"), 1);

    // A name reaching a directory is no file: not found (opening it would
    // have been a fatal report from the asset layer).
    ASSERT_EQ(::mkdir("folder.skl", 0700), 0);
    // Both names exist on disk but are directories. The lookup itself must say no, so that the
    // reader gives the same answer as for a missing file and never tries to open them.
    for (const char* name : {"/", "folder.skl"}) {
        SCOPED_TRACE(name);
        std::string path;
        EXPECT_FALSE(assSearchPaths::Instance().FindFile(name, path));
        gfxBody none;
        reports.Clear();
        EXPECT_EQ(Convert(stoChunkBinary, 1, body1(name), none), -1);
        EXPECT_EQ(reports.Count(std::string("cannot locate the skeleton file: ") + name), 1);
        EXPECT_EQ(reports.AtLeast(corLevelFatal), 0);
    }
    assSearchPaths::Instance().Clear();
}

// The geometry asset hands a 'BMAS' chunk to the legacy reader.
TEST_F(LegacyTest, TheAssetReadsLegacyBodies)
{
    stoFileMemory file(4096);
    {
        stoChunkWriter w(&file, stoChunkBinary);
        // The same kind of content that Convert wraps, but handed to the asset's own Unserialize,
        // which has to recognise the tag and pass the chunk on.
        Chunk(w, Tag("BMAS"), 2, V2({[&](stoChunkWriter& n) { PlainNode(n, Value(0), 1, Pieces({PieceSpec()})); }}));
    }
    const std::string bytes = efftest::MemoryBytes(file);
    stoFileMemory in(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&in);
    gfxBodyMaster master;
    ASSERT_GE(master.Unserialize(reader), 0);
    // Asserted before use, since a successful return alone doesn't show that a body was made.
    ASSERT_NE(master.GetBody(), nullptr);
    EXPECT_EQ(master.GetBody()->GetPieces().size(), 1u);
}

// Skinned node masters: the bone-name lists of each version, the bind
// matrices written into the skeleton's bones of those names, trailing
// shadow pieces; the oldest skinned node and bad bone indices refused.
TEST_F(LegacyTest, SkinnedNodeVersionTable)
{
    // A name list is a count and then the names; the bone indices in the versions 2 and 3 of the
    // master count into such a list.
    auto names = [](stoChunkWriter& w, std::vector<const char*> list) {
        Int(w, int32_t(list.size()));
        for (const char* n : list)
            w.WriteString(n);
    };
    // Only the first entry of each matrix carries the number, which is enough to tell afterwards
    // which matrix reached which bone. The other entries are those of the identity.
    auto matrices = [](stoChunkWriter& w, std::vector<float> scales) {
        Int(w, int32_t(scales.size()));
        for (float s : scales) {
            const float m[16] = {s, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            w.WriteFloatArray(16, m);
        }
    };
    using Palettes = std::vector<std::vector<const char*>>;
    // An expected scale of 1 means that no matrix was written for that bone. The scales in the
    // refused rows are not looked at.
    struct Case {
        const char* name;
        uint32_t masterVersion;
        Content master; // after the node header, the lists and the 'SNOD'
        int result;
        const char* report;
        Palettes palettes, shadowPalettes;
        float rootScale, armScale; // inverse bind matrices' first entry afterwards
    } cases[] = {
        {"one name list, node version 2", 1,
         [&](stoChunkWriter& w) {
             // The matrices pair up with the names by position: 2 goes to "root" and 3 to "arm".
             // The one list also serves as the palette of the piece.
             names(w, {"root", "arm"});
             Chunk(w, Tag("SNOD"), 2, [&](stoChunkWriter& n) {
                 matrices(n, {2, 3});
                 Int(n, 1);
                 Piece(n, PieceSpec());
                 Box(n, true);
             });
         },
         0, nullptr, {{"root", "arm"}}, {}, 2, 3},
        {"a list per piece, node version 3", 2,
         [&](stoChunkWriter& w) {
             // Two lists follow as count and indices: the first has one entry, 1; the second has
             // two, 0 and 1. Looked up in the names behind them they give {"arm"} for the first
             // piece and {"root", "arm"} for the second.
             Int(w, 2);
             Int(w, 1);
             Int(w, 1);
             Int(w, 2);
             Int(w, 0);
             Int(w, 1);
             names(w, {"root", "arm"});
             Chunk(w, Tag("SNOD"), 3, [&](stoChunkWriter& n) {
                 Box(n, true);
                 // An empty matrix list is allowed and leaves the bones' bind matrices as they
                 // were.
                 matrices(n, {});
                 Int(n, 2);
                 Piece(n, PieceSpec());
                 Piece(n, PieceSpec());
             });
         },
         0, nullptr, {{"arm"}, {"root", "arm"}}, {}, 1, 1},
        {"a single list is every name, node version 4 with a shadow", 3,
         [&](stoChunkWriter& w) {
             // One list with the single index 5, although there are only two names. The palette
             // must still be both names, so with one list the indices are read past and not looked
             // up.
             Int(w, 1);
             Int(w, 1);
             Int(w, 5);
             names(w, {"root", "arm"});
             Chunk(w, Tag("SNOD"), 4, [&](stoChunkWriter& n) {
                 Box(n, true);
                 // One matrix for two names: "root" gets the 4 and "arm" keeps its 1.
                 matrices(n, {4});
                 Int(n, 1);
                 Piece(n, PieceSpec());
                 Int(n, 0);
                 Shadow(n);
             });
         },
         0, nullptr, {{"root", "arm"}}, {{"root", "arm"}}, 4, 1},
        {"names in the node, version 5", 4,
         [&](stoChunkWriter& w) {
             // From master version 4 on there is no list in the master. The node counts 'SSND'
             // chunks, and each holds bounds, a piece, its own names and a flag telling whether a
             // shadow follows.
             Chunk(w, Tag("SNOD"), 5, [&](stoChunkWriter& n) {
                 Uint(n, 1);
                 Chunk(n, Tag("SSND"), 1, [&](stoChunkWriter& s) {
                     Box(s, true);
                     Piece(s, PieceSpec());
                     names(s, {"arm"});
                     // WriteBool takes an address, so the value needs a variable.
                     const bool shadow = true;
                     s.WriteBool(&shadow);
                     Shadow(s);
                 });
             });
         },
         0, nullptr, {{"arm"}}, {{"arm"}}, 1, 1},
        {"node version 1", 1,
         [&](stoChunkWriter& w) {
             names(w, {"root"});
             Chunk(w, Tag("SNOD"), 1, [](stoChunkWriter&) {});
         },
         -1, "This version of skinned GEO files is no longer supported, please re-export this mesh", {}, {}, 1, 1},
        {"a bone index past the names", 2,
         [&](stoChunkWriter& w) {
             // Two lists, because the indices of a single one are not looked up. The first list
             // asks for name 7 where there are 0 and 1, and this must be refused before any node
             // is read; the row therefore writes none.
             Int(w, 2);
             Int(w, 1);
             Int(w, 7);
             Int(w, 1);
             Int(w, 0);
             names(w, {"root", "arm"});
         },
         -1, "Invalid bone index 7 unserializing gfxSkinnedGeometryNodeMaster", {}, {}, 1, 1},
        {"master version 5", 5, [](stoChunkWriter&) {}, -1,
         "Invalid chunk version unserializing gfxSkinnedGeometryNodeMaster", {}, {}, 1, 1},
        {"a piece record of another tag", 4,
         [&](stoChunkWriter& w) {
             // The node itself is valid, but its one record is a bare 'GPCE' where an 'SSND' has
             // to stand.
             Chunk(w, Tag("SNOD"), 5, [&](stoChunkWriter& n) {
                 Uint(n, 1);
                 Chunk(n, Tag("GPCE"), 1, [](stoChunkWriter&) {});
             });
         },
         -1, "Invalid TAG unserializing gfxSkinnedGeometryNode", {}, {}, 1, 1},
    };
    for (int mode : kModes)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " mode " << mode);
            reports.Clear();
            gfxBody body;
            // Each master starts with a plain number as its header; the rows then supply what
            // follows. V2 gives the skeleton with "Root" and "Arm", which the names in the rows
            // refer to in lower case.
            const Content content = V2({[&](stoChunkWriter& w) {
                Chunk(w, Tag("SKNM"), c.masterVersion, [&](stoChunkWriter& m) {
                    Int(m, 0);
                    c.master(m);
                });
            }});
            const int result = Convert(mode, 2, content, body);
            if (c.result < 0) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(reports.Count(c.report), 1);
                EXPECT_TRUE(body.GetPieces().empty());
                // A refused body has no pieces or bind matrices worth comparing, so the round ends
                // here.
                continue;
            }
            ASSERT_GE(result, 0);
            // The shadow pieces of a skinned node must be skinned as well. A piece of another type
            // records a failure and adds an empty palette, so the lists keep their lengths and the
            // comparison still runs.
            auto palettes = [](const std::vector<gfxGeometryPiece*>& pieces) {
                std::vector<std::vector<utlStringId>> out;
                for (gfxGeometryPiece* p : pieces) {
                    auto* s = dynamic_cast<gfxGeometryPieceSkinned*>(p);
                    EXPECT_NE(s, nullptr);
                    out.push_back(s ? s->GetBonePalette() : std::vector<utlStringId>());
                }
                return out;
            };
            auto names2 = [](const Palettes& p) {
                std::vector<std::vector<utlStringId>> out;
                for (const auto& list : p) {
                    out.emplace_back();
                    for (const char* n : list)
                        out.back().push_back(LegacyName(n));
                }
                return out;
            };
            EXPECT_EQ(palettes(body.GetPieces()), names2(c.palettes));
            EXPECT_EQ(palettes(body.GetShadowPieces()), names2(c.shadowPalettes));
            const phySkeleton& skeleton = body.GetSkeleton();
            // The two bones are those written by V2, in that order: 0 is the root and 1 the arm.
            EXPECT_FLOAT_EQ(skeleton.GetBone(0).GetInverseBindMatrix().m[0][0], c.rootScale);
            EXPECT_FLOAT_EQ(skeleton.GetBone(1).GetInverseBindMatrix().m[0][0], c.armScale);
            // A skinned piece follows its palette of bones, so it must not name a single bone to
            // hang from.
            for (gfxGeometryPiece* p : body.GetPieces())
                EXPECT_FALSE(p->GetBoneId().IsValid());
        }
}
