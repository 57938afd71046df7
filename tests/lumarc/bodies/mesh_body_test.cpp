// The mesh body: binding to geometry assets (fallbacks, no-wait binds, lock
// failures), copies that share no piece, submission order, picking through
// bounds and pieces, light triages, listeners and safe pointers.
#include "support/body_fixture.h"
#include "support/report_capture.h"

#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxLightTriage.h"
#include "lumarc/graphics/gfxDeviceComponents.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

// A piece that cannot be copied, as some visual pieces are.
class Uncopyable : public gfxGeometryPiece {
public:
    // A null clone is how a piece refuses to be copied. CopyFrom must skip it rather than store
    // the null, so a body of three pieces yields a copy of two.
    gfxGeometryPiece* Clone() const override { return nullptr; }
};

class MeshBodyTest : public bodytest::BodyFixture {};

// Levels and messages run in parallel, so one index serves both. Dropping what is below warning
// level lets callers compare the whole list exactly without tripping over informational reports.
std::vector<std::string> Warnings(const mvtest::ReportCapture& reports)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < reports.messages.size(); ++i)
        if (reports.levels[i] >= corLevelWarning)
            out.push_back(reports.messages[i]);
    return out;
}

TEST_F(MeshBodyTest, BindAssetPathsEndInADrawableBodyOrAResetOne)
{
    ServeCrate();
    struct Case {
        const char* id;
        bool fallback;
        bool manager;
        int result;
        int pieces;         // -1: the fallback sphere
        // Compared as a whole and in order, so an empty list claims that no warning at all was
        // raised.
        std::vector<std::string> reports;
    } cases[] = {
        {"crate.geo", false, true, 0, 2, {}},
        {"nothere.geo", true, true, 0, -1, {"Geometry assId[STR: nothere.geo] not found. Using default fallback"}},
        {"gone.geo", false, true, -1, 0, {"Could not lock asset assId[STR: gone.geo]."}},
        {"broken.geo", true, true, 0, -1,
         {"Invalid chunk version (4) unserializing gfxBody",
          "Error encountered loading geometry assId[STR: broken.geo]. Using default fallback"}},
        {"crate.geo", false, false, -1, 0, {"Could not bind asset assId[STR: crate.geo]. Using default.geo"}},
    };
    // The cases share the fixture's manager, so each one must undo what it registered or removed
    // before the next begins.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.fallback ? " with fallback" : "") + (c.manager ? "" : " no manager"));
        if (c.fallback)
            gfxBodyMaster::RegisterFallback();
        // Without a manager nothing can load: the body holds no effects then.
        if (!c.manager)
            manager.reset();
        gfxBody body;
        if (c.manager)
            FillCrate(body);
        // The child is there to be lost: binding has to clear the connections even when it fails,
        // as it does for gone.geo.
        auto* child = new gfxBody;
        ASSERT_EQ(body.Attach(-1, child, -1, false), 0);
        // Capturing starts only after the setup, so reports from filling and attaching stay out of
        // the exact comparison.
        mvtest::ReportCapture reports;
        EXPECT_EQ(body.BindAsset(nullptr, assId(c.id)), c.result);
        EXPECT_EQ(Warnings(reports), c.reports);
        EXPECT_EQ(body.GetNumConnections(), 0) << "binding resets the body";
        if (c.pieces >= 0) {
            EXPECT_EQ(body.GetNumPieces(), c.pieces);
        } else {
            // The green sphere of radius 0.5 on one bone named "Dummy".
            ASSERT_EQ(body.GetNumPieces(), 1);
            ASSERT_EQ(body.GetSkeleton().GetNumBones(), 1);
            EXPECT_STREQ(body.GetSkeleton().GetBone(0).GetName().GetString(), "Dummy");
            EXPECT_STREQ(body.GetPiece(0)->GetBoneId().GetString(), "Dummy");
            EXPECT_NEAR(body.GetBounds().GetRadius(), 0.5f, 1e-3f);
            float diffuse[4] = {};
            ASSERT_EQ(body.GetPiece(0)->GetEffect().GetVector("MatDiffuse", diffuse), 0);
            EXPECT_FLOAT_EQ(diffuse[1], 0.5f);
        }
        // A body on the fallback has a master too. Only the two cases that return -1 end without
        // one.
        EXPECT_EQ(body.GetMaster() != nullptr, c.result >= 0);
        // The body lets go of its asset before the manager is replaced or the fallback is
        // unregistered.
        body.Reset();
        // The call after this block goes through the manager, which is null in this case, and
        // later cases would need one with the fixture's resolver to load anything.
        if (!c.manager) {
            manager = std::make_unique<assManager>();
            manager->AddResolver(resolver);
        }
        // Without this the fallback registered for nothere.geo would still be there for gone.geo,
        // which has to fail with -1.
        manager->UnregisterMetaInterface(gfxBodyMasterHandle::GetMetaInterface());
    }
}

TEST_F(MeshBodyTest, BodiesOnOneAssetShareNoPiece)
{
    ServeCrate();
    gfxBody first, second;
    EXPECT_EQ(first.BindAsset(nullptr, assId("crate.geo")), 0);
    // Both 0 and 1 mean success, and 1 only adds that the asset was there already. Callers should
    // test for a negative result, not for a nonzero one.
    EXPECT_EQ(second.BindAsset(nullptr, assId("crate.geo")), 1) << "already loaded";
    ASSERT_EQ(first.GetNumPieces(), 2);
    ASSERT_EQ(second.GetNumPieces(), 2);
    const gfxBody* master = first.GetMaster()->GetBody();
    for (int i = 0; i < 2; ++i) {
        EXPECT_NE(first.GetPiece(i), second.GetPiece(i));
        EXPECT_NE(first.GetPiece(i), master->GetPiece(i));
        // Pieces point at the transform of the body that holds them, so a copied piece must be
        // pointed at its new body or it would follow the master.
        EXPECT_EQ(first.GetPiece(i)->GetTransform(), &first.GetTransform());
    }
    const float red[4] = {1, 0, 0, 1};
    // Change the first body, then read the second: its red must still be 0 and its swap id still
    // 2, not 9.
    ASSERT_EQ(first.GetPiece(0)->GetEffect().SetVector("MatDiffuse", red), 0);
    first.GetPiece(1)->SetSwappablePieceID(9);
    float seen[4] = {};
    // The assertion matters because the array starts at zero: a failed read would otherwise pass
    // the check for red 0.
    ASSERT_EQ(second.GetPiece(0)->GetEffect().GetVector("MatDiffuse", seen), 0);
    EXPECT_EQ(seen[0], 0.0f);
    EXPECT_EQ(second.GetPiece(1)->GetSwappablePieceID(), 2);
    EXPECT_EQ(first.GetAssetId(), assId("crate.geo"));
    first.ReleaseAsset();
    EXPECT_EQ(first.GetAssetId(), assId());
    EXPECT_EQ(first.GetMaster(), nullptr);
}

TEST_F(MeshBodyTest, NoWaitBindStaysEmptyUntilCompleteBind)
{
    ServeCrate();
    // The first argument is no-picking and the second is no-wait, so this context keeps picking
    // and does not wait for the load.
    gfxBodyContext context(false, true);
    gfxBody body;
    // A result of 0 here means only that the bind was accepted. The body has no pieces until
    // CompleteBind, so callers must ask IsAssetLoaded before using them.
    EXPECT_EQ(body.BindAsset(&context, assId("crate.geo")), 0);
    EXPECT_EQ(body.GetNumPieces(), 0);
    EXPECT_FALSE(body.IsAssetLoaded());
    EXPECT_GE(body.CompleteBind(), 0);
    EXPECT_EQ(body.GetNumPieces(), 2);
    EXPECT_TRUE(body.IsAssetLoaded());
    EXPECT_FALSE(body.IsAssetPending());
    EXPECT_EQ(body.GetAssetId(), assId("crate.geo"));
    ASSERT_NE(body.GetMaster(), nullptr);

    // The no-picking context makes every master piece unpickable.
    gfxBodyContext noPicking(true, false);
    gfxBody unpickable;
    // The crate is already loaded with picking on. Contexts that differ in the picking flag
    // compare unequal, so this bind must not settle for that master.
    EXPECT_GE(unpickable.BindAsset(&noPicking, assId("crate.geo")), 0);
    ASSERT_EQ(unpickable.GetNumPieces(), 2);
    for (gfxGeometryPiece* p : unpickable.GetPieces())
        EXPECT_EQ(p->GetFlags() & (gfxPieceNotPickable | gfxPiecePickTreeDisabled),
                  gfxPieceNotPickable | gfxPiecePickTreeDisabled);

    gfxBody unbound;
    // Pending means no more than not loaded: it is true even for a body that was never bound. It
    // does not promise that CompleteBind will succeed, which here returns -1.
    EXPECT_TRUE(unbound.IsAssetPending());
    EXPECT_EQ(unbound.CompleteBind(), -1);
}

TEST_F(MeshBodyTest, SubmissionQueuesVisibleChildrenThenOwnPieces)
{
    MakeList();
    gfxBody parent;
    gfxGeometryPiece* p1 = Box(matVector3(0, 0, 0), 1.0f);
    gfxGeometryPiece* p2 = Box(matVector3(0, 0, 2), 1.0f);
    parent.AddPiece(p1);
    parent.AddPiece(p2);
    struct Hidden : gfxBody {
        bool IsVisible() override { return false; }
    };
    auto* shown = new gfxBody;
    gfxGeometryPiece* c1 = Box(matVector3(0, 0, 0), 1.0f);
    shown->AddPiece(c1);
    auto* hidden = new Hidden;
    hidden->AddPiece(Box(matVector3(0, 0, 0), 1.0f));
    ASSERT_EQ(parent.Attach(-1, shown, -1, false), 0);
    ASSERT_EQ(parent.Attach(-1, hidden, -1, false), 0);

    EXPECT_EQ(parent.SubmitGeometry(*list), 0);
    // The child's piece comes before the parent's although it was attached after they were added.
    // The parent's own pieces keep the order of adding, and the hidden child's box is missing.
    EXPECT_EQ(Queued(), (std::vector<gfxGeometryPiece*>{c1, p1, p2}));

    // Scaled to nothing: the children still draw, the body's own pieces not.
    list->Reset();
    parent.SetScale(0.0f);
    EXPECT_EQ(parent.SubmitGeometry(*list), 0);
    EXPECT_EQ(Queued(), (std::vector<gfxGeometryPiece*>{c1}));
    // The queue holds plain piece pointers and the list belongs to the fixture, so it is emptied
    // before the bodies and their pieces go away.
    list->Reset();
}

TEST_F(MeshBodyTest, PickDetailedTestsBoundsThenPiecesFirstOrNearest)
{
    // Listed first: the far box x 9..11; second: the near box x 4..6.
    gfxBody body;
    gfxGeometryPiece* far = Box(matVector3(10, 0, 0), 2.0f);
    gfxGeometryPiece* close = Box(matVector3(5, 0, 0), 2.0f);
    body.AddPiece(far);
    body.AddPiece(close);
    // The offset in z keeps the ray off the centre of the box faces, where two triangles of a face
    // would share an edge and the hit could be ambiguous.
    const matVector3 origin(0, 0, 0.25f);
    const matVector3 along(1, 0, 0);
    // The box's walls are hit from their outer side: a box is picked at its
    // near wall, x = 9 and x = 4.
    struct Case {
        const char* name;
        // Mode 0 tests the bounding sphere and 1 the bounding box. gfxRayTriangles goes on to the
        // pieces, and only that mode names a hit piece.
        int mode;
        uint32_t flags;
        // The record's distance is both input and output. As input it limits the pick only with
        // gfxPickNearer: the box at 4 is refused under a limit of 3 with the flag and accepted
        // without it.
        float limit;
        bool hit;
        gfxGeometryPiece* piece;
        float distance;
    } cases[] = {
        {"first piece hit", gfxRayTriangles, 0, FLT_MAX, true, far, 9.0f},
        {"nearest piece", gfxRayTriangles, gfxPickNearer | gfxPickHitPoint, FLT_MAX, true, close, 4.0f},
        {"nothing nearer than 3.5", gfxRayTriangles, gfxPickNearer, 3.5f, false, nullptr, 0},
        // The bounds: box x 4..11 entered at 4.
        {"box", 1, gfxPickNearer | gfxPickHitPoint, FLT_MAX, true, nullptr, 4.0f},
        {"box not nearer", 1, gfxPickNearer, 3.0f, false, nullptr, 0},
        {"box any distance", 1, 0, 3.0f, true, nullptr, 4.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh record for each case, so that a null hitBody after a miss is not affected by an
        // earlier hit.
        gfxPickRecord r;
        r.origin = origin;
        r.direction = along;
        r.flags = c.flags;
        r.distance = c.limit;
        EXPECT_EQ(body.PickDetailed(c.mode, r), c.hit);
        if (!c.hit) {
            EXPECT_EQ(r.hitBody, nullptr);
            continue;
        }
        EXPECT_EQ(r.hitBody, &body);
        EXPECT_EQ(r.hitPiece, c.piece);
        EXPECT_NEAR(r.distance, c.distance, 1e-4f);
        // The hit point is checked only where it was asked for. The direction has length 1, so the
        // distance travelled equals the x reached from the origin.
        if (c.flags == (gfxPickNearer | gfxPickHitPoint)) {
            EXPECT_NEAR(r.hitPoint.x, c.distance, 1e-4f);
            EXPECT_NEAR(r.hitPoint.z, 0.25f, 1e-5f);
        }
    }
    // The sphere test: two boxes' spheres (radius sqrt 3 at x 5 and 10)
    // merge into one at x 7.5 of radius 2.5 + sqrt 3, met at 7.5 - 4.2320508.
    gfxPickRecord r;
    r.origin = matVector3(0, 0, 0);
    // Distance is measured in lengths of the direction, which need not be 1. The sphere is met
    // 3.268 units away, so a direction of length 2 gives about 1.634.
    r.direction = matVector3(2, 0, 0);
    r.distance = FLT_MAX;
    r.flags = gfxPickNearer;
    EXPECT_TRUE(body.PickDetailed(0, r));
    EXPECT_NEAR(r.distance, 3.2679492f / 2.0f, 1e-4f);
    EXPECT_TRUE(body.Pick(matVector3(0, 0, 0.25f), along, gfxRayTriangles));
    // The boxes reach only to y = 1, so a parallel ray at y = 5 misses both.
    EXPECT_FALSE(body.Pick(matVector3(0, 5, 0), along, gfxRayTriangles));
}

TEST_F(MeshBodyTest, BoundsComeFromPiecesOrAreTheUnitSphere)
{
    gfxBody empty;
    EXPECT_NEAR(empty.GetBounds().GetRadius(), 1.0f, 1e-6f);
    // Asking for the bounds settles them, even when there are no pieces and the default sphere of
    // radius 1 is used.
    EXPECT_FALSE(empty.AreBoundsDirty());

    gfxBody body;
    body.AddPiece(Box(matVector3(0, 0, 1), 2.0f));
    body.SetPosition(matVector3(5, 0, 0));
    EXPECT_TRUE(body.AreBoundsDirty());
    const phyBoundingBox& b = body.GetBounds();
    // In the body's own space, wherever the body stands.
    EXPECT_NEAR(b.GetMin().z, 0.0f, 1e-5f);
    EXPECT_NEAR(b.GetMax().z, 2.0f, 1e-5f);
    // The box of side 2 centred at x = 0 ends at 1. World bounds would give 6, because the body
    // stands at x = 5.
    EXPECT_NEAR(b.GetMax().x, 1.0f, 1e-5f);
    EXPECT_FALSE(body.AreBoundsDirty());
}

TEST_F(MeshBodyTest, CopiesGetTheirOwnTriagePiecesAndKeepTheirParent)
{
    MakeList();
    gfxLightManagerFactory* lights = gfxLightManagerFactory::Get();
    ASSERT_NE(lights, nullptr);
    gfxBody source;
    FillCrate(source);
    source.AddPiece(new Uncopyable);
    source.SetShadowRange(12.0f);
    // Submitting is what makes a body get a triage from the factory and hand it to its pieces, so
    // the live count goes from 0 to 1.
    ASSERT_EQ(source.SubmitGeometry(*list), 0);
    gfxLightTriageBase* sourceTriage = source.GetLightTriage();
    ASSERT_NE(sourceTriage, nullptr);
    EXPECT_EQ(lights->GetLiveTriages(), 1);
    EXPECT_EQ(sourceTriage->GetOwnerTransform(), &source.GetTransform());
    for (gfxGeometryPiece* p : source.GetPieces())
        EXPECT_EQ(p->GetLightTriage(), sourceTriage);

    gfxBody holder;
    auto* target = new gfxBody;
    ASSERT_EQ(holder.Attach(-1, target, -1, false), 0);
    // Only content is taken over: the target stays attached to its holder. Sharing the source's
    // triage would leave the copy with a dangling pointer once the source gave it back.
    target->CopyFrom(source);
    EXPECT_EQ(target->GetParent(), &holder);
    EXPECT_EQ(target->GetNumPieces(), 2) << "the piece that cannot be copied is left out";
    EXPECT_EQ(target->GetShadowRange(), 12.0f);
    EXPECT_EQ(target->GetLightTriage(), nullptr);
    for (gfxGeometryPiece* p : target->GetPieces()) {
        EXPECT_EQ(p->GetLightTriage(), nullptr);
        EXPECT_EQ(p->GetTransform(), &target->GetTransform());
    }
    // The copy gets its own triage at its first submission, which makes two live. Resetting the
    // source then gives back just one.
    ASSERT_EQ(target->SubmitGeometry(*list), 0);
    ASSERT_NE(target->GetLightTriage(), nullptr);
    EXPECT_NE(target->GetLightTriage(), sourceTriage);
    EXPECT_EQ(lights->GetLiveTriages(), 2);
    source.Reset();
    EXPECT_EQ(lights->GetLiveTriages(), 1);
    EXPECT_EQ(holder.Detach(target), 0);
    // Detaching hands the child back to the caller, who must delete it. Its destructor returns the
    // last live triage.
    delete target;
    EXPECT_EQ(lights->GetLiveTriages(), 0);

    // A triage handed in is used, not owned.
    gfxLightTriage external;
    gfxBody body;
    FillCrate(body);
    // Pieces already in the body receive the triage at once, without waiting for a submission.
    body.SetLightTriage(&external);
    EXPECT_EQ(body.GetPiece(1)->GetLightTriage(), &external);
    body.Reset();
    // The external triage never came from the factory and lives on the stack, so Reset must drop
    // the pointer without giving it back or deleting it.
    EXPECT_EQ(lights->GetLiveTriages(), 0);

    // Copying onto itself changes nothing.
    FillCrate(body);
    gfxGeometryPiece* first = body.GetPiece(0);
    // Clearing first and copying afterwards would lose everything here. The unchanged piece
    // pointer shows that nothing was cloned either.
    body.CopyFrom(body);
    EXPECT_EQ(body.GetNumPieces(), 2);
    EXPECT_EQ(body.GetPiece(0), first);
    list->Reset();
}

TEST_F(MeshBodyTest, RemovalBySwapIdAndCollecting)
{
    gfxBody body;
    FillCrate(body);
    body.AddPiece(Box(matVector3(0, 0, 8), 1.0f));
    // The crate's pieces have swap ids 1 and 2. Giving the third box id 1 as well makes one id
    // match two pieces that are not neighbours.
    body.GetPiece(2)->SetSwappablePieceID(1);
    std::vector<gfxGeometryPiece*> found;
    body.CollectPiecesBySwapId(1, &found, nullptr);
    EXPECT_EQ(found, (std::vector<gfxGeometryPiece*>{body.GetPiece(0), body.GetPiece(2)}));
    found.clear();
    // The base class tag matches every piece, whatever its own kind.
    body.CollectPiecesByTag(gfxGeometryPiece::kTag, &found, nullptr);
    EXPECT_EQ(found.size(), 3u);

    gfxBody other;
    EXPECT_EQ(other.CopyPiecesBySwapId(2, body, true, true), 0);
    // An id that matches nothing returns -1 and leaves the target as it was, with the single piece
    // copied before.
    EXPECT_EQ(other.CopyPiecesBySwapId(5, body, true, true), -1);
    ASSERT_EQ(other.GetNumPieces(), 1);
    EXPECT_NE(other.GetPiece(0), body.GetPiece(1));

    std::vector<gfxGeometryPiece*> taken;
    // Saved as a pointer because extraction closes the gaps: this piece moves from index 1 to
    // index 0.
    gfxGeometryPiece* kept = body.GetPiece(1);
    // Settles the bounds first, so that the dirty flag checked below can come only from the
    // extraction.
    body.GetBounds();
    body.ExtractPiecesBySwapId(1, &taken, nullptr);
    EXPECT_EQ(taken.size(), 2u);
    EXPECT_EQ(body.GetPieces(), std::vector<gfxGeometryPiece*>{kept});
    EXPECT_TRUE(body.AreBoundsDirty());
    // Extracted pieces belong to the caller, unlike the ones still in the body.
    for (gfxGeometryPiece* p : taken)
        delete p;
    body.RemovePiecesBySwapId(2, true, false);
    EXPECT_EQ(body.GetNumPieces(), 0);
    EXPECT_FALSE(body.RemovePiece(kept));
}

struct Counting : gfxBodyListener {
    // The body is being destroyed when this is called, so the stored pointer serves for counting
    // and must not be followed later.
    void OnBodyDestroyed(gfxBody* body) override { seen.push_back(body); }
    std::vector<gfxBody*> seen;
};

TEST(MeshBody, ListenersAndSafePointers)
{
    Counting twice, once;
    // Declared outside the block so that it can be read after the other two pointers are gone as
    // well.
    gfxBodySafePtr outlived;
    {
        auto* body = new gfxBody;
        gfxBodySafePtr a(body);
        gfxBodySafePtr b(a);
        outlived = b;
        body->AddListener(&twice);
        body->AddListener(&twice);
        body->AddListener(&once);
        // One removal undoes both adds, since a listener is held once. If adds were counted, this
        // sequence would leave two entries and two calls instead of one.
        body->RemoveListener(&twice);
        body->AddListener(&twice);
        EXPECT_EQ(a.Get(), body);
        EXPECT_EQ(outlived.Get(), body);
        // Letting go of one safe pointer must not disturb the others on the same body: the delete
        // still has to clear b and outlived.
        a.Reset();
        delete body;
        EXPECT_EQ(b.Get(), nullptr);
        EXPECT_EQ(twice.seen.size(), 1u);
        EXPECT_EQ(once.seen.size(), 1u);
    }
    EXPECT_EQ(outlived.Get(), nullptr);
}

TEST(MeshBody, ContextComparesOnlyThePickingFlag)
{
    gfxBodyContext a(true, false), b(true, true), c(false, false);
    EXPECT_EQ(a.GetType(), assFourCC('C', 'G', 'B', 'D'));
    // These two differ only in no-wait, which affects how a bind proceeds but not the loaded
    // result, so one master can serve both.
    EXPECT_TRUE(a.Equals(b));
    EXPECT_FALSE(a.Equals(c));
    std::unique_ptr<assContextBase> copy(b.Clone());
    auto* typed = static_cast<gfxBodyContext*>(copy.get());
    EXPECT_TRUE(typed->GetNoPicking());
    // The copy must keep the no-wait flag. Equals ignores it, so comparing the copy with its
    // source would not reveal its loss.
    EXPECT_TRUE(typed->GetNoWait());
}

} // namespace

namespace {

// The device's start-up registers the geometry fallback with its asset kinds.
TEST_F(MeshBodyTest, DeviceStartRegistersTheGeometryFallback)
{
    gfxDeviceComponents components;
    gfxDefaultComponents(components);
    // The hook is called directly, so the registration is tested without starting a device.
    components.hooks->RegisterAssetKinds();
    gfxBody body;
    mvtest::ReportCapture reports;
    EXPECT_GE(body.BindAsset(nullptr, assId("nowhere.geo")), 0);
    // The single piece is the fallback's sphere; the crate would have given two.
    EXPECT_EQ(body.GetNumPieces(), 1);
    EXPECT_TRUE(reports.Saw("Geometry assId[STR: nowhere.geo] not found. Using default fallback"));
}

// Two static boxes of one effect and no bone share one volume; a rebuild
// replaces the old volumes, and each new one is set up as shadows are.
TEST_F(MeshBodyTest, RebuildShadowPiecesReplacesTheVolumes)
{
    gfxBody body;
    FillCrate(body);
    body.SetShadowRange(9.0f);
    body.RebuildShadowPieces();
    ASSERT_EQ(body.GetShadowPieces().size(), 1u);
    gfxGeometryPiece* first = body.GetShadowPieces()[0];
    // A new volume must be marked for refresh and already have indices.
    EXPECT_NE(first->GetFlags() & gfxPieceRefreshPending, 0u);
    EXPECT_GT(first->GetNumIndices(), 0);
    body.RebuildShadowPieces();
    // Still one volume and not two: the rebuild dropped the old one, so pointers taken from the
    // list before a rebuild must not be used after it.
    ASSERT_EQ(body.GetShadowPieces().size(), 1u);
    body.DeletePieces();
    // With no pieces to build from, the rebuild must still clear the old volumes.
    body.RebuildShadowPieces();
    EXPECT_TRUE(body.GetShadowPieces().empty());
}

} // namespace

namespace {

// A policy that counts its calls and makes plain triages.
class CountingPolicy : public gfxLightManagerFactory::CreationPolicy {
public:
    void OnInstall() override { calls.push_back("install"); }
    void OnUninstall() override { calls.push_back("uninstall"); }
    // Null is enough because the test asks for managers only while the default policy is
    // installed.
    gfxLightManagerBase* CreateLightManager() override { return nullptr; }
    void DestroyLightManager(gfxLightManagerBase*) override {}
    gfxLightTriageBase* CreateLightTriage() override
    {
        calls.push_back("triage");
        return new gfxLightTriage;
    }
    void DestroyLightTriage(gfxLightTriageBase* t) override
    {
        calls.push_back("give back");
        // Frees what CreateLightTriage allocated. The policy that made a triage must also take it
        // back, which is why policies cannot change while one is out.
        delete t;
    }
    std::vector<std::string> calls;
};

TEST(LightManagerFactory, PoliciesChangeOnlyWhileNothingIsHandedOut)
{
    mvtest::ReportCapture reports;
    // Declared before the factory, like the capture, because both are still needed after the
    // factory is destroyed.
    CountingPolicy counting;
    {
        gfxLightManagerFactory factory;
        EXPECT_EQ(gfxLightManagerFactory::Get(), &factory);
        // The default policy keeps given-back managers for reuse.
        gfxLightManagerBase* manager = factory.CreateLightManager();
        ASSERT_NE(manager, nullptr);
        gfxLightTriageBase* triage = factory.CreateLightTriage();
        EXPECT_EQ(factory.GetLiveManagers(), 1);
        EXPECT_EQ(factory.GetLiveTriages(), 1);
        EXPECT_FALSE(factory.SetCreationPolicy(&counting));
        factory.DestroyLightManager(manager);
        EXPECT_EQ(factory.CreateLightManager(), manager) << "reused";
        factory.DestroyLightManager(manager);
        // The manager is back but the triage is not, and either one alone is enough to refuse the
        // change.
        EXPECT_FALSE(factory.SetCreationPolicy(&counting)) << "a triage is still out";
        factory.DestroyLightTriage(triage);
        EXPECT_TRUE(factory.SetCreationPolicy(&counting));
        EXPECT_TRUE(factory.SetCreationPolicy(&counting)) << "installed already";

        // A body takes its triage from the installed policy and gives it back.
        gfxBody body;
        gfxDisplayList list(nullptr);
        // Even a body without pieces takes a triage when submitted.
        body.SubmitGeometry(list);
        EXPECT_EQ(factory.GetLiveTriages(), 1);
        // The triage has to go back here, or the later switch to the default policy would be
        // refused.
        body.Reset();
        EXPECT_EQ(factory.GetLiveTriages(), 0);
        // A single install although the policy was set twice: setting the current policy again
        // succeeds without calling it.
        EXPECT_EQ(counting.calls, (std::vector<std::string>{"install", "triage", "give back"}));

        // The default policy warns about managers left at its uninstall.
        EXPECT_TRUE(factory.SetCreationPolicy(&DefaultCreationPolicy::Instance()));
        // The result is dropped on purpose. This manager stays out, so the factory's destructor
        // has something to warn about.
        factory.CreateLightManager();
        reports.messages.clear();
    }
    EXPECT_EQ(gfxLightManagerFactory::Get(), nullptr);
    EXPECT_EQ(reports.messages, std::vector<std::string>{"Light Managers still allocated at shutdown."});
    // This call came from the switch back to the default policy, while the factory was still
    // alive.
    EXPECT_EQ(counting.calls.back(), "uninstall");
}

} // namespace
