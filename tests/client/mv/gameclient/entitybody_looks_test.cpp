// The entity body's looks: hues, emissive additions, opacity and the
// generated collision shape, on pieces of real effects.
#include "client/mv/gameclient/bonetracker.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitybodyfactory.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/lodhandler_mv.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/util/utlStringTable.h"
#include "support/body_fixture.h"
#include "support/game_reports.h"
#include "support/python_test_support.h"
#include "entitybody_fixture.h"

#include <boost/python.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Morvane::EntityBody;

using mvtest::EffectVector;
using mvtest::kHuedEffect;
using mvtest::Touched;

// Holds one body with a piece of the hued effect at the origin and a piece with the default effect
// at z 3, so a test can see which pieces a call reaches. SetUp hands both pieces to the engine
// body and the engine body to the EntityBody, and nothing here deletes them separately.
class EntityBodyLooksTest : public bodytest::BodyFixture {
protected:
    // The base fixture comes first because AddEffect and Box belong to it, and "hued.fx" is added
    // before the piece loads it by that name. If the load assertion stops SetUp early, body is
    // still null, which the reset in TearDown accepts.
    void SetUp() override
    {
        BodyFixture::SetUp();
        AddEffect("hued.fx", kHuedEffect);
        auto* engine = new gfxBody;
        hued = Box(matVector3(0, 0, 0), 1.0f);
        ASSERT_GE(hued->GetEffect().Load(assId("hued.fx")), 0);
        plain = Box(matVector3(0, 0, 3), 1.0f);
        engine->AddPiece(hued);
        engine->AddPiece(plain);
        // The id is larger than 32 bits can hold, so these tests also run with an id that needs
        // the full 64-bit type.
        body = std::make_unique<EntityBody>(12345678901234ull, engine, 0);
    }
    // The body goes first, while what the base fixture set up still exists for its destructor.
    void TearDown() override
    {
        body.reset();
        BodyFixture::TearDown();
    }

    // Plain pointers into the engine body's pieces; they must not be used once the body has been
    // reset or given another mesh.
    gfxGeometryPiece* hued = nullptr;
    gfxGeometryPiece* plain = nullptr;
    std::unique_ptr<EntityBody> body;
};

// Opaque black, (0, 0, 0, 1), counts as "no hue" and leaves the effect's parameter alone. Any test
// that wants a visible change therefore needs another colour.
TEST_F(EntityBodyLooksTest, AHueReachesOnlyHuedPiecesAndTheDefaultColourNothing)
{
    const std::vector<float> before = EffectVector(hued, "Hue");
    body->SetHue(matColor(0, 0, 0, 1));
    EXPECT_EQ(EffectVector(hued, "Hue"), before);

    // Stored while deferring, applied when it ends.
    body->SetDeferRequests(true);
    // The request is only queued here, so the effect still shows the value read at the start of
    // the test.
    body->SetHue(matColor(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(EffectVector(hued, "Hue"), before);
    body->SetHue(matColor(0, 0, 0, 1));
    // Two SetHue calls were made while deferring but one request is counted: the default colour is
    // dropped when it is called, not when the queue is replayed. Were it queued as well, the count
    // would be 2.
    EXPECT_EQ(body->GetNumDeferredRequests(), 1u) << "the default colour stores nothing";
    body->SetDeferRequests(false);
    EXPECT_EQ(EffectVector(hued, "Hue"), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
    EXPECT_TRUE(Touched(hued));
}

// Emissive colours add up over calls, while opacity is a plain value that the last call sets. Both
// reach the body's state only when deferring is off or ends.
TEST_F(EntityBodyLooksTest, EmissiveAdditionsAccumulateAndOpacityIsKept)
{
    // 0x33, 0x66, 0x99 are 0.2, 0.4, 0.6; the alpha byte is not used.
    body->AdjustEmissive(0xFF336699u);
    // The second, equal call separates adding from overwriting: red is 0x33 / 255 = 0.2 and 0.2 +
    // 0.2 = 0.4, where overwriting would leave 0.2.
    body->AdjustEmissive(0xFF336699u);
    const std::vector<float> emissive = EffectVector(hued, "MatEmissive");
    EXPECT_NEAR(emissive[0], 0.4f, 1e-5f);
    EXPECT_NEAR(emissive[1], 0.8f, 1e-5f);
    // Blue is 0.6 + 0.6 = 1.2, so the sum is not cut off at 1.
    EXPECT_NEAR(emissive[2], 1.2f, 1e-5f);
    // The top byte was 0xFF in both calls, yet the fourth component stays 0.
    EXPECT_EQ(emissive[3], 0.0f);
    // The plain piece gets the addition too; unlike the hue, the emissive colour does not depend
    // on the hued effect.
    const std::vector<float> other = EffectVector(plain, "MatEmissive");
    EXPECT_NEAR(other[0], 0.4f, 1e-5f);

    EXPECT_EQ(body->GetOpacity(), 1.0f);
    body->SetDeferRequests(true);
    body->SetOpacity(0.5f);
    // The getter answers with the applied value, not the queued one, so a caller that sets and
    // reads back while deferring sees the old opacity.
    EXPECT_EQ(body->GetOpacity(), 1.0f);
    body->SetDeferRequests(false);
    EXPECT_EQ(body->GetOpacity(), 0.5f);
}

// Checks that generating a shape makes the bone needed to hold it, and that a failed call leaves
// the earlier shape in place.
TEST_F(EntityBodyLooksTest, AGeneratedShapeGivesABonelessBodyOneBoneCarryingIt)
{
    // The starting state matters: with no bone there is nothing to carry a volume, so the single
    // bone found later must come from GenerateCollisionBody.
    ASSERT_EQ(body->GetGfxBody()->GetSkeleton().GetNumBones(), 0);
    EXPECT_FALSE(body->HasCollisionVolume());
    // A capsule of radius 0.5 and half height 1 standing on the origin.
    EXPECT_EQ(body->GenerateCollisionBody(3, 0.5f, 1.0f, 0.0f), 1);
    const phySkeleton& skeleton = body->GetGfxBody()->GetSkeleton();
    ASSERT_EQ(skeleton.GetNumBones(), 1);
    const phyBoundingVolume* volume = skeleton.GetBone(0).GetBoundingVolume();
    ASSERT_NE(volume, nullptr);
    ASSERT_EQ(volume->GetType(), phyBVTypes::Capsule);
    // The cast depends on the type assertion just before it, which ends the test if the volume is
    // of another kind.
    const auto* capsule = static_cast<const phyBVCapsule*>(volume);
    // The half height of 1 lifts the centre to y = 1, so the shape stands on the origin instead of
    // being centred on it.
    EXPECT_EQ(capsule->GetCentre(), matVector3(0, 1, 0));
    EXPECT_EQ(capsule->GetCapsuleRadius(), 0.5f);
    // The bone keeps its own copy of the radius, which has to agree with the volume's.
    EXPECT_EQ(skeleton.GetBone(0).m_radius, volume->GetRadius());
    EXPECT_TRUE(body->HasCollisionVolume());

    // A bad kind is reported and changes nothing.
    mvtest::GameReports reports;
    // Kind 7 returns 0 where the capsule returned 1. The volume pointer is compared afterwards to
    // show that the old volume was neither replaced nor removed.
    EXPECT_EQ(body->GenerateCollisionBody(7, 1.0f, 1.0f, 1.0f), 0);
    EXPECT_EQ(reports.Messages(), (std::vector<std::string>{"Invalid shape [7] generating a phyBoundingVolume"}));
    EXPECT_EQ(skeleton.GetBone(0).GetBoundingVolume(), volume);
}

// Pieces of two swap sets, each with a flesh and a cloth piece of the hued
// effect, and a plain piece in set 1.
class SwapsetTest : public EntityBodyLooksTest {
protected:
    // The inherited SetUp has to run first, since it makes hued and plain. Hued then becomes the
    // flesh piece of set 1, and the table adds the cloth piece of set 1 and both pieces of set 2.
    void SetUp() override
    {
        EntityBodyLooksTest::SetUp();
        const utlStringId flesh = utlStringTable::GetGlobal().AddString("flesh");
        const utlStringId cloth = utlStringTable::GetGlobal().AddString("cloth");
        gfxBody* engine = body->GetGfxBody();
        hued->SetSwappablePieceID(1);
        hued->SetLabels(utlStringId(), flesh);
        plain->SetSwappablePieceID(1);
        // Each row names the fixture member that receives its piece, so the loop can build all
        // three alike and the tests can refer to them by name.
        const struct {
            int set;
            utlStringId label;
            gfxGeometryPiece** out;
        } more[] = {{1, cloth, &cloth1}, {2, flesh, &flesh2}, {2, cloth, &cloth2}};
        for (const auto& m : more) {
            gfxGeometryPiece* piece = Box(matVector3(0, 0, float(m.set)), 1.0f);
            EXPECT_GE(piece->GetEffect().Load(assId("hued.fx")), 0);
            piece->SetSwappablePieceID(m.set);
            piece->SetLabels(utlStringId(), m.label);
            engine->AddPiece(piece);
            *m.out = piece;
        }
        // Flag 0x2 is cleared after all loading and adding is done, so every piece starts a test
        // without it.
        for (gfxGeometryPiece* piece : engine->GetPieces())
            piece->ClearFlags(0x2);
        // One reading serves for all hued pieces because they load the same effect. It has to be
        // taken before a test sets any hue.
        initial = EffectVector(hued, "Hue");
    }
    // Compares the value and the touched state, so a piece that was written with its old value
    // again does not pass as unchanged. It suits only pieces with a "Hue" parameter, which plain
    // lacks.
    bool Unchanged(gfxGeometryPiece* piece) { return EffectVector(piece, "Hue") == initial && !Touched(piece); }

    gfxGeometryPiece* cloth1 = nullptr;
    gfxGeometryPiece* flesh2 = nullptr;
    gfxGeometryPiece* cloth2 = nullptr;
    std::vector<float> initial;
};

// The second argument of HueSwapset colours the cloth and the third the flesh of the given set.
// Either may be the default colour, which leaves its pieces as they are.
TEST_F(SwapsetTest, SwapsetHuesReachTheirSetsFleshOrClothPieces)
{
    const matColor none(0, 0, 0, 1);
    // With the default for cloth, only the flesh piece of set 1 may change; the other three hued
    // pieces are checked one by one below.
    body->HueSwapset(1, none, matColor(0.25f, 0.5f, 0.75f, 1));
    EXPECT_EQ(EffectVector(hued, "Hue"), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));
    EXPECT_TRUE(Touched(hued));
    EXPECT_TRUE(Unchanged(cloth1));
    EXPECT_TRUE(Unchanged(flesh2));
    EXPECT_TRUE(Unchanged(cloth2));
    EXPECT_FALSE(Touched(plain)) << "no hue parameter";

    // Stored while deferring.
    body->SetDeferRequests(true);
    // The colours change places: now the cloth gets one and the flesh gets the default, so the
    // flesh must keep the hue from the first call.
    body->HueSwapset(1, matColor(0.5f, 0.5f, 0.5f, 1), none);
    EXPECT_TRUE(Unchanged(cloth1));
    body->SetDeferRequests(false);
    EXPECT_EQ(EffectVector(cloth1, "Hue"), (std::vector<float>{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_EQ(EffectVector(hued, "Hue"), (std::vector<float>{0.25f, 0.5f, 0.75f, 1})) << "the default leaves flesh";
    EXPECT_TRUE(Unchanged(flesh2));
    EXPECT_TRUE(Unchanged(cloth2));

    // From the scripts: each item's low byte over 255; no tuple, no colour.
    namespace bp = boost::python;
    PyObject* globals = mvtest::NewGlobals("import client_entitybody_wrap\n");
    ASSERT_NE(globals, nullptr);
    // Wraps the raw pointer without taking ownership, so Python never deletes the body and the
    // wrapper must not be used after the fixture resets it.
    bp::object script(bp::ptr(body.get()));
    PyDict_SetItemString(globals, "body", script.ptr());
    // The flesh tuple gives 51 / 255 = 0.2 and 102 / 255 = 0.4; 256 + 153 = 409 has the low byte
    // 153, which gives 0.6. The cloth argument is a list and not a tuple, so it counts as no
    // colour and raises nothing.
    EXPECT_EQ(mvtest::EvalRepr(globals, "body.HueSwapset(2, [1, 2, 3, 4], (51, 102, 256 + 153, 255))"), "None");
    const std::vector<float> expected = {0.2f, 0.4f, 0.6f, 1.0f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(EffectVector(flesh2, "Hue")[size_t(i)], expected[size_t(i)], 1e-6f);
    }
    EXPECT_TRUE(Unchanged(cloth2));
    EXPECT_EQ(mvtest::EvalRepr(globals, "body.HueSwapset(2, (0, 0, 0, 255), None)"), "None");
    EXPECT_TRUE(Unchanged(cloth2)) << "(0, 0, 0, 255) is the default colour";
    // Clearing the dictionary first drops its reference to the body's wrapper and breaks any
    // reference cycles through the globals before the dictionary itself is released.
    PyDict_Clear(globals);
    Py_DECREF(globals);
}

// The crate's two sets (ids 1 and 2) on a body; "parts.geo" brings a
// smaller set 2 and a set 3.
class ReplaceTest : public bodytest::BodyFixture {
protected:
    // The parts body lives only inside this function. What stays is its serialized form under
    // "parts.geo", from which the replace calls load pieces of their own.
    void SetUp() override
    {
        BodyFixture::SetUp();
        ServeCrate();
        gfxBody parts;
        // The centres at z 8 and z 12 mark these pieces, so a test can tell that a piece came from
        // this mesh.
        gfxGeometryPiece* two = Box(matVector3(0, 0, 8), 1.0f);
        two->SetSwappablePieceID(2);
        gfxGeometryPiece* three = Box(matVector3(0, 0, 12), 1.0f);
        three->SetSwappablePieceID(3);
        parts.AddPiece(two);
        parts.AddPiece(three);
        resolver->files["parts.geo"] = Bytes(parts);
        auto* engine = new gfxBody;
        FillCrate(*engine);
        body = std::make_unique<EntityBody>(21, engine, 0);
    }
    void TearDown() override
    {
        body.reset();
        BodyFixture::TearDown();
    }
    // Gives the ids in piece order, so comparing the list checks number and order at once. The
    // engine body is fetched anew on each call because ReplaceMesh exchanges it.
    std::vector<int> SwapIds()
    {
        std::vector<int> ids;
        for (gfxGeometryPiece* piece : body->GetGfxBody()->GetPieces())
            ids.push_back(piece->GetSwappablePieceID());
        return ids;
    }
    std::unique_ptr<EntityBody> body;
};

TEST_F(ReplaceTest, ASwapsetIsReplacedByTheOtherMeshsSet)
{
    gfxBody* engine = body->GetGfxBody();
    // Only set 2 is taken from the other mesh: its set 3 does not appear in the ids, and the
    // centre at z 8 shows that the piece with id 2 is the new one.
    body->ReplaceSwapset(2, assId("parts.geo"));
    EXPECT_EQ(SwapIds(), (std::vector<int>{1, 2}));
    EXPECT_EQ(engine->GetPiece(1)->GetBounds().GetCentre(), matVector3(0, 0, 8));
    EXPECT_EQ(engine->GetLODHandler(), nullptr) << "one level: no handler kept";

    // With levels to choose from the handler stays, following the scene body.
    auto* handler = new Morvane::LODHandler_MV(engine);
    engine->SetLODHandler(handler);
    handler->ReregisterBodyPieces(engine, 0, false);
    // Two levels make the handler worth keeping; in the first replacement there was only one level
    // and no handler remained.
    handler->SetLevelCount(2);
    // The body has no set 3 yet, so nothing is removed and the new piece goes to the end of the
    // list.
    body->ReplaceSwapset(3, assId("parts.geo"));
    EXPECT_EQ(SwapIds(), (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(engine->GetLODHandler(), handler);
    EXPECT_EQ(handler->GetSceneBody(), body->GetSceneBody());
    EXPECT_EQ(handler->GetLevel(), 0);

    // A mesh that cannot be bound changes nothing.
    mvtest::GameReports reports;
    body->ReplaceSwapset(1, assId("broken.geo"));
    ASSERT_EQ(reports.Messages().size(), 1u);
    // The rfind call with position 0 asks whether the message begins with this text; the name of
    // the mesh is looked for separately.
    EXPECT_EQ(reports.Messages()[0].rfind("Failed to load swapset ", 0), 0u) << reports.Messages()[0];
    EXPECT_NE(reports.Messages()[0].find("broken.geo"), std::string::npos);
    EXPECT_EQ(SwapIds(), (std::vector<int>{1, 2, 3}));
}

// A new mesh means a new engine body, so everything the old one carried has to be moved over:
// position, orientation, scale, membership in the world and the pointer back to the entity body.
TEST_F(ReplaceTest, ANewMeshKeepsThePlaceInTheWorldAndDropsTheAccessories)
{
    Morvane::World world;
    Morvane::EntityBodyFactory factory;
    // The shape is stored under a name, and the last argument of ReplaceMesh picks it by that name
    // further down.
    ASSERT_EQ(factory.RegisterCollisionData("parts.geo", 1, 0.5f, 0.0f, 0.0f), 1);
    body->SetPosition(matVector3(1, 2, 3));
    matQuaternion turned;
    turned.FromYPR(0.5f, 0.0f, 0.0f);
    body->SetOrientation(turned);
    body->SetScale(2.0f);
    body->SetCollisionRole(3);
    body->AddToWorld(0);
    ASSERT_TRUE(body->IsInWorld());
    // Kept to compare addresses only; after a successful replacement the old engine body is gone
    // and must not be read through this pointer.
    gfxBody* old = body->GetGfxBody();

    // Bound to nothing: false, the old mesh stays.
    EXPECT_FALSE(body->ReplaceMesh("nothing.geo", 3, false, nullptr));
    EXPECT_EQ(body->GetGfxBody(), old);

    // Without a collision volume the role becomes 1.
    ASSERT_TRUE(body->ReplaceMesh("crate.geo", 3, false, nullptr));
    gfxBody* fresh = body->GetGfxBody();
    ASSERT_NE(fresh, old);
    EXPECT_EQ(fresh->GetNumPieces(), 2);
    // Both links have to be renewed: the engine body's user data points to the entity body, and
    // the entity body's transform is the one inside the new engine body.
    EXPECT_EQ(fresh->GetUserData(), body.get());
    EXPECT_EQ(body->GetTransform(), &fresh->GetTransform());
    EXPECT_EQ(body->GetPosition(), matVector3(1, 2, 3));
    EXPECT_EQ(fresh->GetTransform().GetOrientation(), turned);
    EXPECT_EQ(fresh->GetTransform().GetScale().x, 2.0f);
    EXPECT_TRUE(body->IsInWorld());
    EXPECT_EQ(body->GetCollisionRole(), 1);
    ASSERT_NE(fresh->GetLODHandler(), nullptr);
    EXPECT_EQ(fresh->GetLODHandler()->GetTypeTag(), Morvane::LODHandler_MV::kTag);

    // With the registered shape the mesh has a volume and keeps the role.
    ASSERT_TRUE(body->ReplaceMesh("parts.geo", 3, true, "parts.geo"));
    EXPECT_TRUE(body->HasCollisionVolume());
    EXPECT_EQ(body->GetCollisionRole(), 3);

    // Stored while deferring, answering true.
    body->SetDeferRequests(true);
    // True only means that the request was stored. When it is replayed the mesh cannot be bound,
    // so the role stays 3 and does not become the 2 asked for here.
    EXPECT_TRUE(body->ReplaceMesh("nothing.geo", 2, false, nullptr));
    body->SetDeferRequests(false);
    EXPECT_EQ(body->GetCollisionRole(), 3);
    // The world is local to this test while the body belongs to the fixture and outlives it, so
    // the body has to leave before the world is destroyed.
    body->RemoveFromWorld();
}

// A new mesh's bones replace the old ones in every tracker of the body,
// whether the tracker is aimed yet (held by the tracker manager) or not and
// whether the body is in a scene (which tells the manager) or not: the old
// engine body is deleted with its skeleton.
TEST_F(ReplaceTest, TrackersTakeTheNewMeshsBones)
{
    // root - head, the head one unit up, with a box to draw.
    const auto headed = [] {
        auto* engine = new gfxBody;
        phySkeleton& skeleton = engine->GetSkeleton();
        skeleton.SetNumBones(2);
        skeleton.GetBone(0).Init(0, -1);
        skeleton.GetBone(0).SetName("root");
        skeleton.GetBone(1).Init(1, 0);
        skeleton.GetBone(1).SetName("head");
        // The resting position and the current one are both set, so the head is one unit above the
        // root in either.
        skeleton.GetBone(1).m_shared->m_defaultPosition = matVector3(0, 1, 0);
        skeleton.GetBone(1).m_position = matVector3(0, 1, 0);
        // Runs after both Init calls, which give each bone its index and its parent's index, with
        // -1 for none; the links are built from these.
        skeleton.RebuildLinks();
        engine->AddPiece(Box(matVector3(0, 0, 0), 1.0f));
        return engine;
    };
    {
        // Only the bytes are kept. The mesh loaded from them has its own skeleton, so its bones
        // are different objects from those of the body under test.
        std::unique_ptr<gfxBody> stored(headed());
        resolver->files["headed.geo"] = Bytes(*stored);
    }
    // Full weights with limits and attention of 180 degrees leave the turn rate as the only thing
    // that holds the head back, which makes the angle after one update predictable.
    Morvane::BoneTrackerData head;
    head.boneName = utlStringTable::GetGlobal().AddString("head");
    head.yawWeight = head.pitchWeight = 1.0f;
    head.yawLimit = head.pitchLimit = 180;
    head.yawAttention = head.pitchAttention = 180;
    head.turnRate = 90;
    // A quarter turn: the target lies along -x, level with the body.
    const Morvane::EntityFacing left(1.5707964f, 0.0f);

    const struct {
        const char* name;
        bool inScene;
        bool aimedFirst;
    } cases[] = {
        {"aimed, outside a scene", false, true},
        {"not aimed, outside a scene", false, false},
        {"not aimed, in a scene", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the tracked body, so at the end of each round the body is destroyed
        // first and the manager and scene still exist.
        Morvane::BoneTrackerManager trackers;
        Morvane::WorldSceneManager scene;
        scene.AddListener(&trackers);
        EntityBody tracked(22, headed(), 0);
        if (c.inScene)
            scene.AddBody(tracked.GetSceneBody());
        ASSERT_EQ(tracked.GetSceneBody()->GetWorld(), c.inScene ? &scene : nullptr);
        tracked.AddBoneTracker(1, {head});
        if (c.aimedFirst)
            tracked.SyncBoneTrackerToFacing(1, left);
        // The same tracker object is used after the mesh is replaced: it has to survive with its
        // bone pointers exchanged, not be built again.
        Morvane::BoneTracker* tracker = tracked.FindBoneTracker(1);
        ASSERT_NE(tracker, nullptr);
        ASSERT_EQ(trackers.Contains(tracker), c.aimedFirst);

        ASSERT_TRUE(tracked.ReplaceMesh("headed.geo", 1, false, nullptr));
        phySkeleton& fresh = tracked.GetGfxBody()->GetSkeleton();
        const Morvane::BoneTrackerJoint* record = tracker->FindTrackedBone(head.boneName);
        ASSERT_NE(record, nullptr);
        // Both pointers must lead into the new skeleton; one left on the old bones would point to
        // freed memory.
        EXPECT_EQ(record->bone, &fresh.GetBone(1));
        EXPECT_EQ(record->parentBone, &fresh.GetBone(0));

        // The new head turns toward -x at its 90 degrees a second: 9 in 100 ms.
        tracked.SyncBoneTrackerToFacing(1, left);
        trackers.Update(100);
        // The yaw is negative although the facing's yaw is positive, and 90 degrees a second over
        // 0.1 seconds gives 9 degrees, about 0.157 radians. The target is 90 degrees away, so the
        // rate decides the angle.
        EXPECT_NEAR(record->yaw, -9.0f * 3.14159265f / 180.0f, 1e-4f);
        // The record alone would not move anything; the turn must also have been written to the
        // new bone.
        EXPECT_FALSE(fresh.GetBone(1).m_orientation.IsIdentity());
        if (c.inScene)
            scene.RemoveBody(tracked.GetSceneBody());
        // Body and listener are taken out while scene, manager and body all still exist.
        scene.RemoveListener(&trackers);
    }
}

// The script calls raise where the native call returns false, and they lift a role below 1 to 1.
TEST_F(ReplaceTest, TheScriptsReplaceWithRoleOneAtLeastOrRaise)
{
    namespace bp = boost::python;
    PyObject* globals = mvtest::NewGlobals("import client_entitybody_wrap\n");
    ASSERT_NE(globals, nullptr);
    bp::object script(bp::ptr(body.get()));
    PyDict_SetItemString(globals, "body", script.ptr());
    Morvane::EntityBodyFactory factory;
    ASSERT_EQ(factory.RegisterCollisionData("parts.geo", 1, 0.5f, 0.0f, 0.0f), 1);
    // A role other than the 3 asked for next, so the check after the failed call can tell that
    // nothing was changed.
    body->SetCollisionRole(4);
    EXPECT_EQ(mvtest::EvalRepr(globals, "body.ReplaceMesh('nothing.geo', 3)"),
              "raised RuntimeError: Invalid mesh [nothing.geo].");
    EXPECT_EQ(body->GetCollisionRole(), 4);
    EXPECT_EQ(mvtest::EvalRepr(globals, "body.ReplaceSwapset(2, 'parts.geo')"), "None");
    EXPECT_EQ(SwapIds(), (std::vector<int>{1, 2}));
    // A mesh with a volume: the role below 1 becomes 1.
    EXPECT_EQ(mvtest::EvalRepr(globals, "body.ReplaceMeshAndCollision('parts.geo', -2, 'parts.geo')"), "None");
    EXPECT_TRUE(body->HasCollisionVolume());
    EXPECT_EQ(body->GetCollisionRole(), 1);
    // The same call with role 5 keeps it, which shows that the 1 before came from raising -2 and
    // not from a missing volume.
    EXPECT_EQ(mvtest::EvalRepr(globals, "body.ReplaceMeshAndCollision('parts.geo', 5, 'parts.geo')"), "None");
    EXPECT_EQ(body->GetCollisionRole(), 5);
    PyDict_Clear(globals);
    Py_DECREF(globals);
}

}  // namespace
