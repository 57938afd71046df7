// The geometry point generator over .geo assets written by the body's own
// writer and served by the asset manager to bodies on the software device.
#include "particle_test_support.h"
#include "support/body_fixture.h"

#include "lumarc/graphics/gfxBodyAdapter.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/particle/pfxGeoGenerator.h"

#include <cstring>

using namespace pfxtest;

namespace {

// The reseeded generator's first outputs.
const uint32_t kDraws[] = {3510405877u, 4290933890u, 2191955339u, 564929546u, 152112058u};

// Records what an observed object announces: the name carried by each value change, in order, and
// a count of destructions; other events are dropped. Tests compare the whole name list, so a
// second notice fails them just as a missing one does.
class Events : public proObserver {
public:
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        if (event == proEventValueChanged)
            names.push_back(name);
        else if (event == proEventObjectDestroyed)
            ++destroyed;
    }
    std::vector<std::string> names;
    int destroyed = 0;
};

// Exact comparison without a tolerance, because the generator is expected to hand back the stored
// floats and not compute new ones.
bool Same(const matVector3& a, const matVector3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// Positions only (stride 12) or positions and normals (24); the normals are
// the positions turned round, so that a wrong offset reads something else.
template <class Piece>
Piece* PointsPiece(const std::vector<matVector3>& positions, bool normals)
{
    auto* piece = new Piece;
    // Loading may answer with a positive code as well as 0; only a negative one counts as failure.
    EXPECT_GE(piece->GetEffect().Load(assId("piece.fx")), 0);
    gfxVertexBuffer vertices;
    std::vector<float> data;
    for (const matVector3& p : positions) {
        data.insert(data.end(), {p.x, p.y, p.z});
        // The vertex (1.5, -2, 3.25) gets the normal (-3.25, 2, -1.5), so a read that starts 12
        // bytes late yields a value that none of the position lists holds.
        if (normals)
            data.insert(data.end(), {-p.z, -p.y, -p.x});
    }
    // The stride has to match the declaration made below: three floats are 12 bytes, six are 24.
    const uint32_t stride = normals ? 24 : 12;
    EXPECT_EQ(vertices.Create(effVertexDecl(normals ? D3DFVF_XYZ | D3DFVF_NORMAL : D3DFVF_XYZ),
                              uint32_t(positions.size()), gfxBufferManaged, nullptr),
              0);
    EXPECT_EQ(vertices.SetData(data.data(), uint32_t(positions.size()), stride), 0);
    piece->SetGeometry(vertices.Get(), nullptr, int(positions.size()), gfxFacePointList, 0);
    return piece;
}

const std::vector<matVector3> kOne = {matVector3(1.5f, -2.0f, 3.25f)};
// This list and the skinned one share no vertex, so a generated point tells which piece it came
// from.
const std::vector<matVector3> kPlain = {matVector3(1, 0, 0), matVector3(0, 2, 0), matVector3(0, 0, 3)};
const std::vector<matVector3> kSkinned = {matVector3(-4, 5, 6), matVector3(7, -8, 9)};

} // namespace

class GeoGeneratorTest : public bodytest::BodyFixture {
protected:
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
    void SetUp() override
    {
        // The base fixture goes first: the pieces below load their effect through it and Serve
        // stores into its resolver.
        BodyFixture::SetUp();
        registry = std::make_unique<pfxFactoryRegistry>();
        RegisterParticleFactories(*registry);
        Serve("one.geo", {PointsPiece<gfxGeometryPiece>(kOne, true)});
        auto* skinned = PointsPiece<gfxGeometryPieceSkinned>(kSkinned, false);
        skinned->SetBonePalette({utlStringTable::GetGlobal().AddString("root")});
        // The order matters: the two-piece test expects the plain piece at index 0 and the skinned
        // one at index 1.
        Serve("two.geo", {PointsPiece<gfxGeometryPiece>(kPlain, true), skinned});
        // Both pieces are morphed, a kind the generator does not collect, so the body has two
        // pieces and the generator's list is empty.
        Serve("morph.geo", {PointsPiece<gfxGeometryPieceMorphed>(kPlain, false),
                            PointsPiece<gfxGeometryPieceMorphed>(kOne, false)});
        // This piece has an effect but never gets SetGeometry, so it can be picked and still has
        // no vertex to offer.
        auto* empty = new gfxGeometryPiece;
        EXPECT_GE(empty->GetEffect().Load(assId("piece.fx")), 0);
        Serve("empty.geo", {empty});
        // Seeding comes last, so that whatever the set-up may have drawn, each test starts at the
        // first entry of kDraws.
        Morvane::g_MersenneTwister.Seed(4357);
    }
    void TearDown() override
    {
        registry.reset();
        BodyFixture::TearDown();
    }
    void Serve(const char* name, std::initializer_list<gfxGeometryPiece*> pieces)
    {
        // The body lives only for this call. What stays behind is its serialized bytes, from which
        // each generator loads a body of its own.
        gfxBody body;
        for (gfxGeometryPiece* piece : pieces)
            body.AddPiece(piece);
        resolver->files[name] = Bytes(body);
    }

    std::unique_ptr<pfxFactoryRegistry> registry;
    mvtest::ReportCapture reports;
};

// Covers the ways to have nothing to read (no body set, an empty name, unsupported pieces, a piece
// without vertices) and uses the next random number to tell how far each call got.
TEST_F(GeoGeneratorTest, WithoutPlainOrSkinnedPiecesEveryAnswerIsTheOrigin)
{
    const matVector3 origin(0, 0, 0);
    pfxGeoGenerator defaults;
    EXPECT_TRUE(Same(defaults.Generate(0.0f), origin));
    EXPECT_EQ(defaults.GetBody(), nullptr);

    pfxGeoGenerator emptyName;
    emptyName.SetBody("");
    EXPECT_EQ(emptyName.GetBody(), nullptr);
    // Even an empty name makes an adapter; only the body stays null.
    EXPECT_NE(emptyName.GetBodyAdapter(), nullptr);
    EXPECT_TRUE(Same(emptyName.Generate(0.0f), origin));

    pfxGeoGenerator morphs;
    morphs.SetBody("morph.geo");
    ASSERT_NE(morphs.GetBody(), nullptr);
    EXPECT_EQ(morphs.GetBody()->GetNumPieces(), 2);
    EXPECT_TRUE(morphs.GetPieces().empty());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(Same(morphs.Generate(0.0f), origin));
    EXPECT_EQ(Morvane::g_MersenneTwister.Next(), kDraws[0]) << "nothing drawn without pieces";

    // A piece without vertices reads like one without a buffer; the pick of
    // the piece is still drawn.
    Morvane::g_MersenneTwister.Seed(4357);
    // One number goes to picking among the one piece and none to a vertex, so the next value is
    // the second of the sequence, not the first or third.
    pfxGeoGenerator empty;
    empty.SetBody("empty.geo");
    ASSERT_EQ(empty.GetPieces().size(), 1u);
    EXPECT_TRUE(Same(empty.Generate(0.0f), origin));
    EXPECT_EQ(Morvane::g_MersenneTwister.Next(), kDraws[1]);
    EXPECT_TRUE(reports.messages.empty()) << reports.messages[0];
}

TEST_F(GeoGeneratorTest, OneVertexIsAnsweredAsStoredWithOneLockACall)
{
    pfxGeoGenerator g;
    g.SetBody("one.geo");
    ASSERT_EQ(g.GetPieces().size(), 1u);
    // The body's own placement plays no part.
    g.GetBody()->SetPosition(matVector3(100, 0, 0));
    // The lock count and change stamp are read from the implementation behind the piece's stream,
    // after loading, so that only the locks made by Generate are counted.
    gfxVertexBufferImpl* slice = g.GetPieces()[0]->GetStream(0).Get();
    ASSERT_NE(slice, nullptr);
    const uint32_t locks = slice->GetLockCount();
    const uint32_t stamp = slice->GetChangeStamp();
    // The argument runs from 0 to 9 and must not influence the answer.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(Same(g.Generate(float(i)), kOne[0])) << i;
    EXPECT_EQ(slice->GetLockCount(), locks + 10);
    EXPECT_EQ(slice->GetChangeStamp(), stamp) << "reading changes nothing";
}

TEST_F(GeoGeneratorTest, TwoPiecesAnswerTheirStoredVerticesAndBothAreChosen)
{
    pfxGeoGenerator g;
    g.SetBody("two.geo");
    ASSERT_EQ(g.GetPieces().size(), 2u);
    EXPECT_EQ(g.GetPieces()[0]->GetTypeTag(), gfxGeometryPiece::kTag);
    EXPECT_EQ(g.GetPieces()[1]->GetTypeTag(), gfxGeometryPieceSkinned::kTag);
    // From the known draws: piece (u 2) >> 32 = 1, vertex (u' 2) >> 32 = 1;
    // then piece 1, vertex 0; then piece 0.
    EXPECT_TRUE(Same(g.Generate(0.0f), kSkinned[1]));
    // The third and fourth draws doubled are 4,383,910,678 and 1,129,859,092; their upper 32 bits
    // are 1 and 0, which gives piece 1 and vertex 0.
    EXPECT_TRUE(Same(g.Generate(0.0f), kSkinned[0]));
    int plain = 0, skinned = 0;
    // The seed is fixed, so these 200 points are the same on each run and the two counts below
    // cannot fail by chance.
    for (int i = 0; i < 200; ++i) {
        const matVector3 p = g.Generate(0.0f);
        bool found = false;
        for (const matVector3& v : kPlain)
            if (Same(p, v)) {
                found = true;
                ++plain;
            }
        for (const matVector3& v : kSkinned)
            if (Same(p, v)) {
                found = true;
                ++skinned;
            }
        EXPECT_TRUE(found) << p.x << " " << p.y << " " << p.z;
    }
    EXPECT_GT(plain, 0);
    EXPECT_GT(skinned, 0);
}

TEST_F(GeoGeneratorTest, SetBodyReplacesTheAdapterAndAnnouncesItOnce)
{
    pfxGeoGenerator g;
    g.SetBody("one.geo");
    // This pointer is dead after the next SetBody, which destroys the adapter; it serves only to
    // attach the observer.
    gfxBodyAdapter* old = g.GetBodyAdapter();
    ASSERT_NE(old, nullptr);
    // Both observers are declared after the generator and so are destroyed before it. The one on
    // the generator must therefore be removed at the end of the test, while the old adapter is
    // gone by then.
    Events adapterEvents, generatorEvents;
    old->AddObserver(&adapterEvents, 0);
    g.AddObserver(&generatorEvents, 0);

    g.SetBody("two.geo");
    EXPECT_EQ(adapterEvents.destroyed, 1);
    EXPECT_EQ(generatorEvents.names, (std::vector<std::string>{"BodyAdapter"}));
    ASSERT_NE(g.GetBodyAdapter(), nullptr);
    // The new adapter has to point at the new body, not merely exist.
    EXPECT_EQ(g.GetBodyAdapter()->GetTarget(), g.GetBody());
    EXPECT_EQ(g.GetPieces().size(), 2u);

    // An asset that cannot be bound: no body, and still a new adapter.
    generatorEvents.names.clear();
    g.SetBody("nowhere.geo");
    EXPECT_EQ(g.GetBody(), nullptr);
    EXPECT_TRUE(g.GetPieces().empty());
    ASSERT_NE(g.GetBodyAdapter(), nullptr);
    EXPECT_EQ(g.GetBodyAdapter()->GetTarget(), nullptr);
    EXPECT_EQ(generatorEvents.names, (std::vector<std::string>{"BodyAdapter"}));
    EXPECT_TRUE(Same(g.Generate(0.0f), matVector3(0, 0, 0)));
    EXPECT_TRUE(reports.Saw("Could not lock asset assId[STR: nowhere.geo]."));

    // Handing an adapter in changes nothing.
    gfxBodyAdapter* current = g.GetBodyAdapter();
    g.SetBodyAdapter(nullptr);
    EXPECT_EQ(g.GetBodyAdapter(), current);
    g.RemoveObserver(&generatorEvents, 0);
}

TEST_F(GeoGeneratorTest, ClonesBindTheirOwnBody)
{
    // The source is on the heap so that it can be deleted before the clone is used; the last
    // expectation then shows that the clone does not lean on the source's body.
    auto* source = new pfxGeoGenerator;
    source->SetBody("one.geo");
    std::unique_ptr<pfxPointGenerator> clone(source->Clone());
    ASSERT_NE(clone, nullptr);
    auto* geo = dynamic_cast<pfxGeoGenerator*>(clone.get());
    ASSERT_NE(geo, nullptr);
    ASSERT_NE(geo->GetBody(), nullptr);
    EXPECT_NE(geo->GetBody(), source->GetBody());
    EXPECT_NE(geo->GetBodyAdapter(), source->GetBodyAdapter());
    EXPECT_EQ(geo->GetBodyId(), assId("one.geo"));
    delete source;
    EXPECT_TRUE(Same(clone->Generate(0.0f), kOne[0]));
}

TEST_F(GeoGeneratorTest, TheChunkHoldsTheAssetId)
{
    pfxGeoGenerator g;
    g.SetBody("two.geo");
    // 'GEOG' version 1 around 'ISTR' version 1 with the name and its zero.
    const pfxtest::Bytes name = {'t', 'w', 'o', '.', 'g', 'e', 'o', 0};
    const pfxtest::Bytes expected = BinaryFile(Chunk(pfxTag("GEOG"), 1, Chunk(pfxTag("ISTR"), 1, name)));
    EXPECT_EQ(WriteObject(stoChunkBinary, g), expected);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        // Starts at -1 so that a write which never reports its result fails the assertion.
        int result = -1;
        const pfxtest::Bytes first = WriteObject(mode, g, &result);
        ASSERT_EQ(result, 0);
        pfxPointGenerator* read = nullptr;
        EXPECT_EQ(Read(first, [&](stoChunkReader& reader) { return pfxTaggedFactory<pfxPointGenerator>::Create(reader, read); }), 0);
        // Takes ownership at once, so that a failing assertion further down does not leak the
        // object.
        std::unique_ptr<pfxPointGenerator> owned(read);
        auto* geo = dynamic_cast<pfxGeoGenerator*>(read);
        ASSERT_NE(geo, nullptr);
        // Only the name is in the chunk, so two pieces here mean that reading has loaded the body
        // again.
        EXPECT_EQ(geo->GetPieces().size(), 2u);
        EXPECT_EQ(WriteObject(mode, *read), first);
        SaveSeed("particle_point_generator_chunk", "GEOG", mode, first);
    }
    pfxGeoGenerator none;
    // Without a body the nested chunk is 'INON' with an empty payload in place of 'ISTR'.
    EXPECT_EQ(WriteObject(stoChunkBinary, none), BinaryFile(Chunk(pfxTag("GEOG"), 1, Chunk(pfxTag("INON"), 1, {}))));

    // Version 2 is refused and leaves no body behind.
    EXPECT_EQ(Read(BinaryFile(Chunk(pfxTag("GEOG"), 2, Chunk(pfxTag("ISTR"), 1, name))),
                   [&](stoChunkReader& reader) { return g.Unserialize(reader); }),
              -1);
    // Before the refused read this generator held two.geo. Afterwards the adapter is gone too,
    // unlike after SetBody with an asset that cannot be bound, which leaves a fresh adapter.
    EXPECT_EQ(g.GetBody(), nullptr);
    EXPECT_EQ(g.GetBodyAdapter(), nullptr);
    EXPECT_TRUE(g.GetPieces().empty());
    EXPECT_TRUE(reports.Saw("Invalid chunk version unserializing pfxGeoGenerator"));
}
