// Piece adapters: the children each piece kind gets, the effect adapter's
// vertex kinds, the declared properties' reads and writes, morph targets
// and user data.
#include "support/body_adapter_fixture.h"
#include "support/report_capture.h"

#include "lumarc/graphics/Effects/effEffectAdapter.h"
#include "lumarc/graphics/gfxGeometryPieceAdapter.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proProperty.h"
#include "ostrel2/properties/proStringUtils.h"
#include "ostrel2/util/utlStringTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using bodytest::ChildNamed;
using bodytest::ChildNames;

utlStringId Name(const char* text) { return bodytest::Interned(text); }

// Every dynamic property as name=value.
std::vector<std::string> Texts(proObject* object)
{
    // ChildNames fixes the order, and each value is then read back by name through GetValue. A
    // comparison with this list therefore checks names, values and order at once.
    std::vector<std::string> out;
    for (const std::string& name : ChildNames(object))
        out.push_back(name + "=" + proObject::GetValue(name.c_str(), object));
    return out;
}

// Records what an observed object announces as "event:name", so a write to Weight shows up as
// "0:Weight". A null name is stored as empty text, because a std::string must not be built from a
// null pointer.
class Events : public proObserver {
public:
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        seen.push_back(std::to_string(event) + ":" + (name ? name : ""));
    }
    std::vector<std::string> seen;
};

class PieceAdapterTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        // The base fixture comes up first. The two effect names added after it are the ones
        // ChildrenPerPieceKind passes to Piece in place of the default.
        BodyFixture::SetUp();
        AddEffect("LumMaterialNoMap.tool.fx", bodytest::kEffect);
        AddEffect("NumFaces.fx", bodytest::kEffect);
    }
    void TearDown() override
    {
        // The pieces hold loaded effects, so they are deleted while the base fixture is still up.
        // Left to the member's destructor, they would go only after TearDown had finished.
        owned.clear();
        BodyFixture::TearDown();
    }
    // Takes ownership before anything can fail and returns the same pointer with its own type, so
    // callers can go on to SetWeights or SetBonePalette. The pointer stays good until TearDown,
    // which runs after the adapters local to a test body are gone.
    template <class P>
    P* Piece(P* piece, const char* effect = "LumMaterialNoMap.fx")
    {
        owned.emplace_back(piece);
        EXPECT_GE(piece->GetEffect().Load(assId(effect)), 0);
        return piece;
    }
    // The callers pass the new array straight to SetWeights, and nothing here deletes it. A count
    // of 0 gives an array that exists but has no weights, which is a different case from a piece
    // without an array.
    static gfxMorphWeightArrayImpl* Weights(int count)
    {
        auto* weights = new gfxMorphWeightArrayImpl;
        weights->Init(count, Name("face"));
        return weights;
    }
    std::vector<std::unique_ptr<gfxGeometryPiece>> owned;
};

TEST_F(PieceAdapterTest, ChildrenPerPieceKind)
{
    gfxGeometryPiece* plain = Piece(new gfxGeometryPiece);
    gfxGeometryPiece* plainData = Piece(new gfxGeometryPiece, "LumMaterialNoMap.tool.fx");
    plainData->GetUserData() = {{Name("lod"), Name("2")}};
    auto* skinned = Piece(new gfxGeometryPieceSkinned);
    skinned->GetUserData() = {{Name("lod"), Name("1")}};
    // The empty id in the middle must still take a slot: NumBones is 3 and the list below has
    // "Bone_001=" between the two named bones.
    skinned->SetBonePalette({Name("pa_hip"), utlStringId(), Name("pa_knee")});
    auto* bare = Piece(new gfxGeometryPieceSkinned);
    auto* morphed = Piece(new gfxGeometryPieceMorphed);
    morphed->SetWeights(Weights(3));
    auto* flat = Piece(new gfxGeometryPieceMorphed);
    // An array of zero weights and no array at all must look the same from outside: neither piece
    // gets a "Morph Targets" child.
    flat->SetWeights(Weights(0));
    auto* unread = Piece(new gfxGeometryPieceMorphed); // no weight array at all
    // Named like a declared property: listed under a free name, not lost.
    gfxGeometryPiece* clash = Piece(new gfxGeometryPiece, "NumFaces.fx");
    // The effect's child takes the file name up to the first dot, here "NumFaces", which the
    // adapter already uses for a declared property. The child has to turn up under the suffixed
    // name and still be an effect adapter.
    gfxPieceAdapter h;
    h.SetTarget(clash, 1, true);
    EXPECT_EQ(ChildNames(&h), std::vector<std::string>{"NumFaces(11)"});
    EXPECT_NE(dynamic_cast<effEffectAdapter*>(ChildNamed(&h, "NumFaces(11)")), nullptr);

    gfxPieceAdapter a, b;
    a.SetTarget(plain, 1, true);
    b.SetTarget(plainData, 1, true);
    gfxSkinnedPieceAdapter c, d;
    c.SetTarget(skinned, 1, true);
    d.SetTarget(bare, 1, true);
    gfxMorphPieceAdapter e, f, g;
    e.SetTarget(morphed, 1, true);
    f.SetTarget(flat, 1, true);
    g.SetTarget(unread, 1, true);

    // Expected when a piece has no user data, no bones and no morph weights to show.
    const std::vector<std::string> effectOnly{"LumMaterialNoMap"};
    // The lists are compared in order. "Morph Targets" comes before the effect, while "User_Data"
    // and "Skin_Bones" come after it.
    struct Case {
        proObject* adapter;
        std::vector<std::string> children;
    } cases[] = {
        {&a, effectOnly},
        {&b, {"LumMaterialNoMap", "User_Data"}}, // cut at the first "."
        {&c, {"LumMaterialNoMap", "User_Data", "Skin_Bones"}},
        {&d, effectOnly},
        {&e, {"Morph Targets", "LumMaterialNoMap"}},
        {&f, effectOnly},
        {&g, effectOnly},
    };
    // The number printed on failure is the row: 0 to 6 stand for adapters a to g. The cast also
    // proves that the child is the effect adapter and not just something with the right name.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(ChildNames(cases[i].adapter), cases[i].children) << i;
        EXPECT_NE(dynamic_cast<effEffectAdapter*>(ChildNamed(cases[i].adapter, "LumMaterialNoMap")), nullptr) << i;
    }
    EXPECT_NE(dynamic_cast<gfxUserDataAdapter*>(ChildNamed(&b, "User_Data")), nullptr);
    EXPECT_EQ(Texts(ChildNamed(&c, "Skin_Bones")),
              (std::vector<std::string>{"Bone_000=pa_hip", "Bone_001=", "Bone_002=pa_knee"}));
    EXPECT_EQ(proObject::GetValue("NumBones", &c), "3");
    EXPECT_EQ(proObject::GetValue("NumBones", &d), "0");
    proObject* targets = ChildNamed(&e, "Morph Targets");
    ASSERT_NE(targets, nullptr);
    EXPECT_EQ(ChildNames(targets), (std::vector<std::string>{"MorphWeight0", "MorphWeight1", "MorphWeight2"}));
    // Index starts out equal to the number in the child's name, so MorphWeight2 begins on weight
    // 2.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(proObject::GetValue("Index", ChildNamed(targets, ("MorphWeight" + std::to_string(i)).c_str())),
                  std::to_string(i));
    EXPECT_EQ(proObject::GetValue("NumMorphWeights", &e), "3");
    EXPECT_EQ(proObject::GetValue("NumMorphWeights", &g), "0");

    // Built once; the piece is told to refresh its set-up.
    e.Initialize();
    // SetTarget has already filled the adapter. Two further passes must leave exactly the same two
    // names; a pass that appended again would show up as extra children.
    e.InitializeRecursive();
    EXPECT_EQ(ChildNames(&e), (std::vector<std::string>{"Morph Targets", "LumMaterialNoMap"}));
    EXPECT_TRUE(morphed->GetFlags() & gfxPieceRefreshPending);
    // A clone is a new, empty adapter.
    std::unique_ptr<proObject> clone(e.Clone());
    // The assertion ends the test if the clone has another type, so the static_cast on the next
    // line is only reached with the right one.
    ASSERT_NE(dynamic_cast<gfxMorphPieceAdapter*>(clone.get()), nullptr);
    EXPECT_EQ(static_cast<gfxMorphPieceAdapter*>(clone.get())->GetTarget(), nullptr);
    EXPECT_TRUE(ChildNames(clone.get()).empty());
}

TEST_F(PieceAdapterTest, BonePalettesPastTheByteCounterKeepEveryEntry)
{
    auto* skinned = Piece(new gfxGeometryPieceSkinned);
    // 300 is more than an unsigned byte can hold. A count kept in a byte would come out as 300 -
    // 256 = 44 and lose most of the palette.
    std::vector<utlStringId> palette(300, Name("pa_b"));
    skinned->SetBonePalette(palette);
    gfxSkinBonesAdapter bones;
    bones.SetTarget(skinned, 1, true);
    const std::vector<std::string> names = ChildNames(&bones);
    ASSERT_EQ(names.size(), 300u);
    // These two names sit on either side of the wrap: entry 256 must not come back as number 0.
    EXPECT_EQ(names[255], "Bone_255");
    EXPECT_EQ(names[256], "Bone_256");
    // Copies: editing one leaves the palette alone.
    proObject::SetValue("x", "Bone_000", &bones);
    EXPECT_EQ(proObject::GetValue("Bone_000", &bones), "x");
    EXPECT_STREQ(skinned->GetBonePalette()[0].GetString(), "pa_b");
}

TEST_F(PieceAdapterTest, VertexKindMasks)
{
    // The mask is a sum: 1 when neither flag is set, 2 for skinned, 4 for morphed, and 8 more when
    // a morphed piece is packed. Skinned, morphed and packed gives 2 + 4 + 8 = 14. The last row
    // shows that software skinning and the normals flag do not count, so the mask stays 1.
    struct Case {
        uint32_t flags;
        bool packed;
        uint32_t mask;
    } cases[] = {
        {0, false, 1},
        {gfxPieceSkinned, false, 2},
        {gfxPieceMorphed, false, 4},
        {gfxPieceSkinned | gfxPieceMorphed, false, 6},
        {gfxPieceMorphed, true, 12},
        {gfxPieceSkinned | gfxPieceMorphed, true, 14},
        {gfxPieceSkinned, true, 2}, // packed means nothing without morphing
        {gfxPieceSoftwareSkinned | gfxPieceNoVisNormals, false, 1},
    };
    for (const Case& c : cases) {
        gfxGeometryPiece piece;
        // All bits are cleared first, so that the row's flags are the only ones set, whatever a
        // new piece starts with.
        piece.ClearFlags(~0u);
        piece.SetFlags(c.flags);
        EXPECT_EQ(gfxPieceVertexKinds(piece, c.packed), c.mask) << c.flags << " " << c.packed;
    }
    // And as the adapters hand them to the effect adapter.
    gfxGeometryPiece* plain = Piece(new gfxGeometryPiece);
    // A plain piece carries the flags here, so the kinds must follow the flags and not the class.
    // The plain adapter adds no packed bit: 2 + 4 = 6.
    plain->SetFlags(gfxPieceSkinned | gfxPieceMorphed);
    gfxPieceAdapter a;
    a.SetTarget(plain, 1, true);
    auto* streamed = Piece(new gfxGeometryPieceMorphed);
    streamed->SetPackedTargets(false);
    streamed->SetFlags(gfxPieceMorphed);
    auto* packed = Piece(new gfxGeometryPieceMorphed);
    packed->SetPackedTargets(true);
    packed->SetFlags(gfxPieceMorphed | gfxPieceSkinned);
    gfxMorphPieceAdapter s, p;
    s.SetTarget(streamed, 1, true);
    p.SetTarget(packed, 1, true);
    // A missing effect child gives 0, which no row of the table above expects, so the comparison
    // fails without a null pointer being used.
    auto mask = [](proObject* o) {
        auto* effect = dynamic_cast<effEffectAdapter*>(ChildNamed(o, "LumMaterialNoMap"));
        return effect ? effect->GetTransformModes() : 0u;
    };
    EXPECT_EQ(mask(&a), 6u);
    EXPECT_EQ(mask(&s), 4u);
    EXPECT_EQ(mask(&p), 14u);
    // Indexed shows the piece's packed setting as text.
    EXPECT_EQ(proObject::GetValue("Indexed", &s), "false");
    EXPECT_EQ(proObject::GetValue("Indexed", &p), "true");
}

TEST_F(PieceAdapterTest, DeclaredPropertiesReadThePieceAndIgnoreWrites)
{
    gfxGeometryPiece* piece = Piece(new gfxGeometryPiece);
    piece->SetGeometry(nullptr, nullptr, 120, gfxFaceTriList, 2);
    piece->SetSwappablePieceID(9);
    piece->ClearFlags(~0u);
    // Only the two morph bits are set, so the reads below can tell the skinned flags from the
    // morphed ones and the software flags from the plain ones.
    piece->SetFlags(gfxPieceSoftwareMorphed | gfxPieceMorphed);
    gfxPieceAdapter adapter;
    adapter.SetTarget(piece, 0, true);
    Events events;
    adapter.AddObserver(&events, 0);

    // Reads go through text: numbers in decimal, flags as true or false, the face type by its enum
    // name. BoneId is empty because no bone has been set yet.
    struct Read {
        const char* name;
        const char* text;
    } reads[] = {
        {"NumFaces", "120"},         {"FaceType", "eFACETYPE_TRILIST"}, {"NumWeightsPerVertex", "2"},
        {"SwappablePieceID", "9"},   {"MaterialId", "material"},        {"SoftwareSkinned", "false"},
        {"SoftwareMorphed", "true"}, {"Skinned", "false"},              {"Morphed", "true"},
        {"MakeVisNormals", "true"},  {"BoneId", ""},
    };
    for (const Read& r : reads)
        EXPECT_EQ(proObject::GetValue(r.name, &adapter), r.text) << r.name;
    // MakeVisNormals is the inverse of the flag, so setting the flag turns it from true to false.
    // The adapter is not given its target again, so both reads must go to the piece as it is now.
    piece->SetFlags(gfxPieceNoVisNormals);
    piece->SetBoneId(Name("pa_hand"));
    EXPECT_EQ(proObject::GetValue("MakeVisNormals", &adapter), "false");
    EXPECT_EQ(proObject::GetValue("BoneId", &adapter), "pa_hand");

    // Writes change nothing but are announced; FaceType alone is stored.
    proObject::SetValue("7", "NumFaces", &adapter);
    EXPECT_EQ(piece->GetNumFaces(), 120);
    proObject::SetValue("true", "Skinned", &adapter);
    EXPECT_FALSE(piece->GetFlags() & gfxPieceSkinned);
    // FaceType takes an enum name or a plain number. The "0" written next is stored although no
    // name belongs to it, and reading it back then gives the text "no found".
    proObject::SetValue("eFACETYPE_TRISTRIP", "FaceType", &adapter);
    EXPECT_EQ(piece->GetFaceType(), gfxFaceTriStrip);
    proObject::SetValue("0", "FaceType", &adapter);
    EXPECT_EQ(piece->GetFaceType(), 0);
    EXPECT_EQ(proObject::GetValue("FaceType", &adapter), "no found");
    // Each write from text is announced once.
    EXPECT_EQ(events.seen, (std::vector<std::string>{"0:NumFaces", "0:Skinned", "0:FaceType", "0:FaceType"}));
    // The observer is declared after the adapter and so is destroyed before it. It is removed here
    // so that the adapter is not left pointing at a dead object.
    adapter.RemoveObserver(&events, 0);

    gfxGeometryPiece fresh; // face type never set
    gfxPieceAdapter unset;
    unset.SetTarget(&fresh, 0, true);
    EXPECT_EQ(proObject::GetValue("FaceType", &unset), "no found");
}

TEST_F(PieceAdapterTest, MorphTargetWeightAndIndex)
{
    auto* piece = Piece(new gfxGeometryPieceMorphed);
    piece->SetWeights(Weights(3));
    // A direct pointer into the piece's array, so the checks see what was really stored and do not
    // rely on the adapter's own reads.
    float* weights = piece->GetWeights()->GetWeights();
    weights[0] = 1.0f;
    weights[2] = 0.25f;
    gfxMorphPieceAdapter adapter;
    adapter.SetTarget(piece, 1, true);
    proObject* targets = ChildNamed(&adapter, "Morph Targets");
    ASSERT_NE(targets, nullptr);
    proObject* first = ChildNamed(targets, "MorphWeight0");
    proObject* second = ChildNamed(targets, "MorphWeight1");
    // Observes only the second target, so the single expected entry belongs to the write to
    // MorphWeight1, which must land in weights[1].
    Events events;
    second->AddObserver(&events, 0);
    proObject::SetValue("0.5", "Weight", second);
    EXPECT_EQ(weights[1], 0.5f);
    EXPECT_FLOAT_EQ(std::stof(proObject::GetValue("Weight", second)), 0.5f);
    EXPECT_EQ(events.seen, std::vector<std::string>{"0:Weight"});
    second->RemoveObserver(&events, 0);

    // The index moves what the target reads and writes, not its name.
    proObject::SetValue("2", "Index", first);
    EXPECT_FLOAT_EQ(std::stof(proObject::GetValue("Weight", first)), 0.25f);
    EXPECT_NE(ChildNamed(targets, "MorphWeight0"), nullptr);
    // Out of range: reads 0, stores nothing.
    for (const char* index : {"7", "-1"}) {
        proObject::SetValue(index, "Index", first);
        EXPECT_FLOAT_EQ(std::stof(proObject::GetValue("Weight", first)), 0.0f) << index;
        proObject::SetValue("0.75", "Weight", first);
        EXPECT_EQ(weights[0], 1.0f);
        EXPECT_EQ(weights[1], 0.5f);
        EXPECT_EQ(weights[2], 0.25f);
    }
    auto* target = static_cast<gfxMorphTargetAdapter*>(second);
    // The argument picks the weight, not the target's own index, which is 1 here: weight 2 becomes
    // 1 and the others 0. An index past the end, such as 5, still clears the whole array but sets
    // nothing.
    target->SoloWeight(2);
    EXPECT_EQ(std::vector<float>(weights, weights + 3), (std::vector<float>{0.0f, 0.0f, 1.0f}));
    target->SoloWeight(5);
    EXPECT_EQ(std::vector<float>(weights, weights + 3), (std::vector<float>{0.0f, 0.0f, 0.0f}));

    // Without an array nothing is read or written.
    gfxGeometryPieceMorphed bare;
    gfxMorphTargetAdapter lone;
    lone.SetTarget(&bare, 2, true);
    proObject::SetValue("0.5", "Weight", &lone);
    EXPECT_FLOAT_EQ(std::stof(proObject::GetValue("Weight", &lone)), 0.0f);
}

TEST_F(PieceAdapterTest, UserDataPairsBecomeTextCopies)
{
    gfxGeometryPiece piece;
    // Four pairs give three children. The second "lod" is refused and the first keeps its value 2,
    // an empty value gives "tag=", and an empty key is kept as a child with an empty name.
    piece.GetUserData() = {{Name("lod"), Name("2")}, {Name("tag"), utlStringId()}, {Name("lod"), Name("9")},
                           {utlStringId(), Name("v")}};
    // Set up before the adapter gets its target, because the reports checked below come out while
    // the children are built.
    mvtest::ReportCapture capture;
    gfxUserDataAdapter adapter;
    adapter.SetTarget(&piece, 2, true);
    EXPECT_EQ(Texts(&adapter), (std::vector<std::string>{"lod=2", "tag=", "=v"}));
    // Levels and messages run in parallel by index. Only errors are counted, so the initializing
    // report does not disturb the expected total of one.
    int errors = 0;
    for (size_t i = 0; i < capture.messages.size(); ++i)
        if (capture.levels[i] == corLevelError) {
            ++errors;
            EXPECT_EQ(capture.messages[i], "'gfxUserDataAdapter' already has property named 'lod' - Property not added.");
        }
    EXPECT_EQ(errors, 1);
    EXPECT_TRUE(capture.Saw("Initializing gfxUserDataAdapter"));
    // Writing to the child changes its own text only; the pair in the piece still holds "2".
    proObject::SetValue("3", "lod", &adapter);
    EXPECT_STREQ(piece.GetUserData()[0].second.GetString(), "2");
}

} // namespace
