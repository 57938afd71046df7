// Body adapters: the tree of piece adapters under "Geometry" and "Shadow
// Geometry", the declared properties, and the position adapter.
#include "support/body_adapter_fixture.h"
#include "support/report_capture.h"

#include "lumarc/graphics/gfxGeometryPieceAdapter.h"
#include "lumarc/physics/phySkeletonAdapter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bodytest::ChildNamed;
using bodytest::ChildNames;
using bodytest::Interned;

// Checks adapters that present a gfxBody as a tree of named child objects with string-valued
// properties. The tests fill a body by hand with labelled pieces, shadows and connection points,
// point an adapter at it, and read the outcome through child names, dynamic casts and GetValue. A
// body adapter given its body in the constructor needs Initialize before its children exist;
// SetTarget, as called here, builds them at once. The position adapter also works the other way,
// pushing its cached values into the bodies it is given.
class BodyAdapterTest : public bodytest::BodyAdapterFixture {
protected:
    // Pieces are heap allocated and handed to a body with no delete here. P lets a test pick the
    // piece class that the adapter kind is checked against.
    template <class P = gfxGeometryPiece>
    static P* Named(const char* label)
    {
        P* piece = new P;
        piece->SetLabels(Interned(label), utlStringId());
        return piece;
    }
};

TEST_F(BodyAdapterTest, GeometryTreeNamesPiecesAndPicksTheAdapterKind)
{
    gfxBody body;
    // A repeated label gets the piece's one-based position, so the third piece becomes
    // "sleeve(3)". Unlabelled pieces use the zero-based index instead, as in "Piece3". The last
    // piece, at position 6, finds "sleeve(2)" taken and becomes "sleeve(2)(6)".
    body.AddPiece(Named("sleeve"));
    body.AddPiece(Named<gfxGeometryPieceSkinned>("sleeve"));
    body.AddPiece(Named("sleeve"));
    body.AddPiece(Named(nullptr));
    auto* both = Named<gfxGeometryPieceMorphed>("");
    // With both flags set the morph adapter is expected, not the skinned one.
    both->SetFlags(gfxPieceSkinned | gfxPieceMorphed);
    body.AddPiece(both);
    // A piece named like an earlier generated name gets a free one.
    body.AddPiece(Named("sleeve(2)"));
    body.SetConnectionPoints(Points({{4, "hand"}, {1, "belt"}}));

    mvtest::ReportCapture capture;
    gfxBodyAdapter adapter(&body);
    EXPECT_TRUE(ChildNames(&adapter).empty());
    EXPECT_EQ(proGetValueAsObject(adapter.FindProperty("Skeleton"), &adapter), nullptr);
    adapter.Initialize();
    // The second call must have no effect: the message counted below has to appear once.
    adapter.Initialize();
    int reports = 0;
    for (const std::string& m : capture.messages)
        reports += m == "Initializing gfxBodyAdapter";
    EXPECT_EQ(reports, 1);

    // No shadow pieces: no "Shadow Geometry".
    EXPECT_EQ(ChildNames(&adapter), std::vector<std::string>{"Geometry"});
    proObject* geometry = ChildNamed(&adapter, "Geometry");
    ASSERT_NE(dynamic_cast<gfxBodyAdapterPieces*>(geometry), nullptr);
    EXPECT_EQ(ChildNames(geometry),
              (std::vector<std::string>{"sleeve", "sleeve(2)", "sleeve(3)", "Piece3", "Piece4", "sleeve(2)(6)"}));
    EXPECT_EQ(proObject::GetValue("NumPieces", geometry), "6");
    struct Kind {
        const char* child;
        bool plain, skinned, morph;
    } kinds[] = {
        {"sleeve", true, false, false},   {"sleeve(2)", false, true, false}, {"sleeve(3)", true, false, false},
        {"Piece3", true, false, false}, {"Piece4", false, false, true},
    };
    for (const Kind& k : kinds) {
        proObject* child = ChildNamed(geometry, k.child);
        EXPECT_EQ(dynamic_cast<gfxPieceAdapter*>(child) != nullptr, k.plain) << k.child;
        EXPECT_EQ(dynamic_cast<gfxSkinnedPieceAdapter*>(child) != nullptr, k.skinned) << k.child;
        EXPECT_EQ(dynamic_cast<gfxMorphPieceAdapter*>(child) != nullptr, k.morph) << k.child;
        // Not initialised: no children yet.
        EXPECT_TRUE(ChildNames(child).empty()) << k.child;
    }
    // The suffix is one higher than the index, so "sleeve(3)" has to lead back to piece 2.
    EXPECT_EQ(static_cast<gfxPieceAdapter*>(ChildNamed(geometry, "sleeve(3)"))->GetTarget(), body.GetPiece(2));

    // Setting the container's number changes only the number.
    proObject::SetValue("9", "NumPieces", geometry);
    EXPECT_EQ(proObject::GetValue("NumPieces", geometry), "9");
    EXPECT_EQ(body.GetNumPieces(), 6);

    // The tag reads back as decimal text, "1195525209".
    EXPECT_EQ(proObject::GetValue("BodyType", &adapter), std::to_string(0x47424459)); // 'GBDY'
    EXPECT_NE(dynamic_cast<phySkeletonAdapter*>(proGetValueAsObject(adapter.FindProperty("Skeleton"), &adapter)),
              nullptr);
    EXPECT_NE(adapter.GetTransformAdapter(), nullptr);
    EXPECT_EQ(ChildNames(adapter.GetConnectionsAdapter()), (std::vector<std::string>{"belt", "hand"}));
    EXPECT_EQ(proObject::GetValue("AssetId", &adapter), "");
}

TEST_F(BodyAdapterTest, ShadowGeometryOnlyWithShadowPieces)
{
    gfxBody body;
    body.AddShadow(Named(nullptr));
    body.AddShadow(Named("sleeve"));
    // The unlabelled piece counts towards the position: this "sleeve" is third in the list and
    // becomes "Shadow_sleeve(3)", though just two pieces share the label.
    body.AddShadow(Named("sleeve"));
    gfxBodyAdapter adapter;
    adapter.SetTarget(&body, 1, true);
    EXPECT_EQ(ChildNames(&adapter), (std::vector<std::string>{"Geometry", "Shadow Geometry"}));
    proObject* shadows = ChildNamed(&adapter, "Shadow Geometry");
    ASSERT_NE(dynamic_cast<gfxBodyAdapterShadows*>(shadows), nullptr);
    EXPECT_EQ(ChildNames(shadows), (std::vector<std::string>{"ShadowPiece0", "Shadow_sleeve", "Shadow_sleeve(3)"}));
    EXPECT_EQ(proObject::GetValue("NumPieces", shadows), "3");
    // Unlike "Shadow Geometry", "Geometry" is present even when it has no pieces.
    EXPECT_EQ(proObject::GetValue("NumPieces", ChildNamed(&adapter, "Geometry")), "0");
}

TEST_F(BodyAdapterTest, ReadOnlyPropertiesOnlyAnnounce)
{
    gfxBody body;
    gfxBodyAdapter adapter(&body);
    adapter.Initialize();
    struct Events : proObserver {
        void OnEvent(proObject*, int, int event, const char* name) override
        {
            seen.push_back(std::to_string(event) + ":" + name);
        }
        std::vector<std::string> seen;
    } events;
    // Registered after Initialize, so the list holds just what the three writes below announce.
    adapter.AddObserver(&events, 0);
    for (const char* name : {"BodyType", "NumBones", "AssetId"})
        proObject::SetValue("5", name, &adapter);
    EXPECT_EQ(proObject::GetValue("BodyType", &adapter), std::to_string(0x47424459));
    EXPECT_EQ(proObject::GetValue("NumBones", &adapter), "0");
    EXPECT_EQ(events.seen, (std::vector<std::string>{"0:BodyType", "0:NumBones", "0:AssetId"}));
    // Locals are destroyed in reverse order: events would go before the adapter it is registered
    // with.
    adapter.RemoveObserver(&events, 0);
}

TEST_F(BodyAdapterTest, PositionAdapterCachesUntilItHasABody)
{
    gfxBodyPositionAdapter position;
    proObject::SetValue("5", "X", &position);
    EXPECT_EQ(std::stof(proObject::GetValue("X", &position)), 5.0f);
    gfxBody first, second;
    first.SetPosition(matVector3(1, 2, 3));
    position.SetTarget(&first, 0, true);
    // The cache replaces the body's (1, 2, 3): X is 5 from the write above, Y and Z are still 0.
    EXPECT_EQ(first.GetPosition(), matVector3(5, 0, 0));
    // With a body it reads the body, also after other changes.
    first.SetPosition(matVector3(7, 8, 9));
    EXPECT_EQ(std::stof(proObject::GetValue("Y", &position)), 8.0f);
    // A write reaches both body and cache, while reading the body leaves the cache alone. The
    // cache is now (5, 0, -2), not the body's (7, 8, -2), and the second body gets the cached
    // values.
    proObject::SetValue("-2", "Z", &position);
    EXPECT_EQ(first.GetPosition(), matVector3(7, 8, -2));
    // Every later body is moved to the cached position.
    position.SetTarget(&second, 0, true);
    EXPECT_EQ(second.GetPosition(), matVector3(5, 0, -2));
}

} // namespace
