// The walkable-surface manager: registration and removal with their reports,
// the key tables, flags, and clearing.
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/fake_body.h"
#include "shared/mv/spatial/bucket.h"
#include "shared/mv/spatial/spatialobjectbvws.h"
#include "shared/mv/util/errorreport.h"

#include "ostrel2/util/utlHash.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Morvane;

namespace {

// Builds entities from short bone lists, registers them with a real manager and checks what it
// stores, what it takes back on failure and the exact reports it makes. Adding an entity fills the
// surface tables and the spatial partition, which the tests read back through lookups, counts and
// box queries. A handler installed for the length of each test gathers the reports, so a test
// clears them before the step it wants to check. The manager has to go before the model cache is
// cleared, because its spatial objects hold counted references to cached models.
struct Reported {
    int level;
    std::string function;
    std::string message;
    std::string file;
};

// Puts itself in the list of error handlers for exactly its own lifetime, so the list never keeps
// a pointer to a destroyed handler.
class Capture : public ErrorHandler {
public:
    Capture() { AddErrorHandler(this); }
    ~Capture() override { RemoveErrorHandler(this); }
    // Copies the texts into strings, as the caller's buffers need not outlast the call. The source
    // line is dropped, so the tests do not depend on it.
    int Handle(const char* file, int, const char* function, int level, const char* message) override
    {
        reports.push_back({level, function, message, file});
        return ANSWER_CONTINUE;
    }
    std::vector<Reported> reports;
};

// An entity whose bones 0.. carry the given surfaces: a name (or none), the
// "WSFlag" mark and the no-walk flag.
struct Bone {
    const char* name;
    bool flag = false;
    bool noWalk = false;
    // False leaves the bone without a bounding volume, even if it has a name; such a bone yields
    // no surface.
    bool walkable = true;
};

// Every walkable bone gets the same 4 by 4 square, so all surfaces in these tests share one mesh
// and differ only in name, place and marks.
class Entity : public mvtest::FakeBody {
public:
    Entity(std::uint64_t id, const std::vector<Bone>& bones) : FakeBody(id)
    {
        static const float square[] = {0, 0, 0, 4, 0, 0, 0, 0, 4, 4, 0, 4};
        static const std::uint16_t indices[] = {0, 1, 2, 1, 3, 2};
        skeleton.SetNumBones(int(bones.size()));
        for (size_t i = 0; i < bones.size(); ++i) {
            phyBone& bone = skeleton.GetBone(int(i));
            bone.Init(int(i), -1);
            // Bone i stands at x = 10 * i, so the squares cover x 0..4, 10..14 and so on, with
            // gaps between them where a query must find nothing.
            bone.m_position = matVector3(float(10 * i), 0, 0);
            if (bones[i].walkable) {
                auto* v = new phyBVWalkableSurface;
                v->SetGeometry(4, 6, square, 12, indices);
                v->SetNoWalk(bones[i].noWalk);
                bone.SetBoundingVolume(v);
            }
            auto& props = GetBoneProperties()[std::int32_t(i)];
            if (bones[i].name)
                props.push_back({"WSName", bones[i].name});
            // The value "0" is deliberate test data: the property marks the surface by being
            // there, whatever it holds.
            if (bones[i].flag)
                props.push_back({"WSFlag", "0"});
        }
        skeleton.UpdateBoundingRadii();
        // The positions were written straight into the bones, so the skeleton is marked dirty for
        // its transforms to be worked out from them.
        skeleton.Invalidate(phySkeletonDirtyAll);
    }
    void OnFlagChanged(uint32_t mask, bool on) override { changes.push_back({mask, on}); }
    std::vector<std::pair<uint32_t, bool>> changes;
};

class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override { SetCollisionModelCache(&cache); }
    void TearDown() override
    {
        // Destroying the manager releases its models while the cache that holds them is still
        // filled and installed.
        manager.reset();
        ClearCollisionModelCache(&cache);
    }
    // Joins level and text, as in "4 Walkable Surface on entity [ 5 ] has no name!", so that one
    // comparison covers the level, wording, number and order of the reports.
    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        for (const Reported& r : capture.reports)
            out.push_back(std::to_string(r.level) + " " + r.message);
        return out;
    }
    CollisionModelCache cache;
    Capture capture;
    std::unique_ptr<WalkableSurfaceManager> manager = std::make_unique<WalkableSurfaceManager>();
};

}  // namespace

TEST_F(ManagerTest, RegistrationCases)
{
    struct Case {
        const char* name;
        std::vector<Bone> bones;
        int result;
        std::vector<std::string> reports;
        size_t surfaces;
        bool entered;
    };
    // A failed add is all or nothing: in the second case "floor" is valid and comes first, yet no
    // surface remains. An entity without walkable bones gives 1 but is not entered, so a result of
    // 1 does not prove that anything was registered.
    const Case cases[] = {
        {"two named surfaces", {{"floor"}, {nullptr, false, false, false}, {"roof"}}, 1, {}, 2, true},
        {"a second bone without a name: all taken back", {{"floor"}, {nullptr}}, 0,
         {"4 Walkable Surface on entity [ 5 ] has no name!"}, 0, false},
        {"names equal but for case are one name", {{"Floor"}, {"FLOOR"}}, 0,
         {"4 Adding duplicate walkable surface [ 5, FLOOR ]"}, 0, false},
        {"a no-walk surface is registered with a warning", {{"floor", false, true}}, 1,
         {"3 AddWalkableSurface: got a no-walk: 5 floor 0"}, 1, true},
        {"no walkable-surface bones", {{"floor", false, false, false}}, 1, {}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.reports.clear();
        // Each case uses id 5 again, which works only because the removal at the end of the loop
        // leaves no trace of the last one.
        Entity e(5, c.bones);
        EXPECT_EQ(manager->AddWalkableSurfaces(&e), c.result);
        EXPECT_EQ(Messages(), c.reports);
        for (const Reported& r : capture.reports) {
            EXPECT_EQ(r.file, "src/shared/mv/collision/walkablesurfacemanager");
            // rfind with position 0 looks only at the start, so this is a test for the prefix.
            EXPECT_EQ(r.function.rfind("Morvane::WalkableSurfaceManager::", 0), 0u) << r.function;
        }
        EXPECT_EQ(manager->GetNumSurfaces(), c.surfaces);
        // The partition is counted apart from the surface table, to show that the two stay in
        // step.
        EXPECT_EQ(manager->GetPartition().GetNumObjects(), int(c.surfaces));
        EXPECT_EQ(manager->HasEntity(5), c.entered);
        EXPECT_EQ(e.TestFlags(EntityBodyBase::FLAG_WALKABLE_SURFACES_REGISTERED), c.entered);
        if (c.entered) {
            ASSERT_FALSE(e.changes.empty());
            EXPECT_EQ(e.changes.back(), std::make_pair(uint32_t(8), true));
        }
        // Also runs for the entities that were refused, where it must find nothing to remove and
        // change nothing.
        manager->RemoveWalkableSurfaces(&e);
        EXPECT_EQ(manager->GetNumSurfaces(), 0u);
        EXPECT_FALSE(manager->HasEntity(5));
        EXPECT_EQ(manager->GetPartition().GetNumObjects(), 0);
    }
}

TEST_F(ManagerTest, DuplicatesNullsAndRetries)
{
    // A null entity is reported and refused, not followed.
    EXPECT_EQ(manager->AddWalkableSurfaces(nullptr), 0);
    manager->RemoveWalkableSurfaces(nullptr);
    EXPECT_EQ(manager->GetFirstWalkableSurfaceFromEntity(nullptr), nullptr);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"4 Attemping to add a NULL entity.",
                                                    "4 Attemping to remove a NULL entity.",
                                                    "4 Attemping to find a NULL entity."}));
    capture.reports.clear();
    Entity e(77, {{"floor"}, {nullptr}});
    EXPECT_EQ(manager->AddWalkableSurfaces(&e), 0);
    // Named now: taken back earlier, so no duplicate this time.
    e.GetBoneProperties()[1].push_back({"WSName", "stairs"});
    capture.reports.clear();
    EXPECT_EQ(manager->AddWalkableSurfaces(&e), 1);
    EXPECT_TRUE(capture.reports.empty());
    // The second add is refused as a whole, and the two surfaces of the first one stay.
    EXPECT_EQ(manager->AddWalkableSurfaces(&e), 0);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"4 Attemping to add a duplicate entity [77]."}));
    EXPECT_EQ(manager->GetNumSurfaces(), 2u);
    // Unknown entities are ignored on removal.
    Entity other(78, {{"floor"}});
    capture.reports.clear();
    manager->RemoveWalkableSurfaces(&other);
    EXPECT_TRUE(capture.reports.empty());
    EXPECT_EQ(manager->GetNumSurfaces(), 2u);
}

TEST_F(ManagerTest, LookupsFlagsAndTheSightMark)
{
    Entity e(9, {{"floor", true}, {"roof"}});
    ASSERT_EQ(manager->AddWalkableSurfaces(&e), 1);
    WalkableSurface* floor = manager->FindWalkableSurface(9, "floor");
    WalkableSurface* roof = manager->FindWalkableSurface(9, "roof");
    ASSERT_NE(floor, nullptr);
    ASSERT_NE(roof, nullptr);
    EXPECT_TRUE(floor->noLineOfSight);  // "WSFlag" of any value
    EXPECT_FALSE(roof->noLineOfSight);
    // The hash ignores case, so "FLOOR" finds the surface that was added as "floor".
    EXPECT_EQ(manager->FindWalkableSurface(9, HashStringNoCase("FLOOR")), floor);
    EXPECT_EQ(manager->FindWalkableSurface(10, "floor"), nullptr);
    EXPECT_EQ(manager->GetFirstWalkableSurfaceFromEntity(&e), floor);
    WalkableSurfaceKey key;
    // From here the lookups go the other way, from a surface back to its entity and name.
    ASSERT_TRUE(manager->GetWalkableSurfaceKey(roof, key));
    EXPECT_EQ(key.name, "roof");
    std::uint64_t id = 0;
    std::uint32_t nameId = 0;
    EXPECT_TRUE(manager->GetWalkableSurfaceIds(roof, id, nameId));
    EXPECT_EQ(id, 9u);
    EXPECT_EQ(nameId, HashStringNoCase("roof"));
    std::string name;
    EXPECT_TRUE(manager->GetWalkableSurfaceName(floor, id, name));
    EXPECT_EQ(name, "floor");
    // This surface was never added, so the manager must answer false for it.
    WalkableSurface stray;
    EXPECT_FALSE(manager->GetWalkableSurfaceIds(&stray, id, nameId));
    EXPECT_EQ(manager->GetSpatialObject(nullptr), nullptr);
    ASSERT_NE(manager->GetSpatialObject(roof), nullptr);
    EXPECT_EQ(manager->GetSpatialObject(roof)->GetTypeTag(), SOWALKABLESURFACE);
    // Placed through the bone transforms: bone 1 is 10 along x.
    EXPECT_TRUE(manager->AnySurfaceInBox(matVector3(11, -1, 1), matVector3(12, 1, 2)));
    // The box at x 5..6 falls in the gap between the squares at 0..4 and 10..14. The bounds below
    // span both, from 0 to 14.
    EXPECT_FALSE(manager->AnySurfaceInBox(matVector3(5, -1, 1), matVector3(6, 1, 2)));
    matVector3 lo, hi;
    manager->GetBounds(lo, hi);
    EXPECT_EQ(lo.x, 0.0f);
    EXPECT_EQ(hi.x, 14.0f);

    manager->SetWalkableSurfaceFlags(9, "roof", 1);
    // The second call changes nothing: the flags stay 1, and become neither 2 nor the union 3.
    manager->SetWalkableSurfaceFlags(9, "roof", 2);
    EXPECT_EQ(manager->GetWalkableSurfaceFlags(9, "roof"), 1);
    EXPECT_EQ(manager->GetWalkableSurfaceFlags(9, "floor"), 0);
    // Removing one surface drops its flags too, so they read 0, the same as for a surface that
    // never had any.
    manager->RemoveWalkableSurface(&e, "roof");
    EXPECT_EQ(manager->GetWalkableSurfaceFlags(9, "roof"), 0);
    EXPECT_EQ(manager->FindWalkableSurface(9, "roof"), nullptr);
    // Its bone is gone now: the first surface lookup reports it and goes on.
    capture.reports.clear();
    manager->RemoveWalkableSurface(&e, "roof");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"4 WS [9] (roof) not found!",
                                                    "4 could not find spatial object for entity [9] surface=roof"}));
    manager->RemoveWalkableSurfaces(&e);
    // The flag outlives the removal, so it cannot tell whether the entity is registered now;
    // HasEntity answers that.
    EXPECT_TRUE(e.TestFlags(EntityBodyBase::FLAG_WALKABLE_SURFACES_REGISTERED));  // left as it was
}

TEST_F(ManagerTest, FailuresLeaveNothingBehind)
{
    Entity e(3, {{"floor"}});
    // No such bone: no place in the world, so the surface is not kept.
    WalkableSurface* out = nullptr;
    // The entity has one bone, so index 99 has no transform to place the surface with. The out
    // pointer stays null and no entry is left in the tables.
    EXPECT_EQ(manager->AddWalkableSurface(&e, 99, "ghost", &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(manager->GetNumSurfaces(), 0u);
    EXPECT_EQ(manager->FindWalkableSurface(3, "ghost"), nullptr);

    // A partition that refuses the removal: the object still goes, so nothing
    // is left pointing at the freed surface.
    ASSERT_EQ(manager->AddWalkableSurfaces(&e), 1);
    // Shows that the surface answers queries before the partition is emptied, so the later miss
    // means something.
    EXPECT_TRUE(manager->AnySurfaceInBox(matVector3(1, -1, 1), matVector3(2, 1, 2)));
    // Empties the partition without the manager's knowledge, which makes its next removal fail
    // there.
    manager->GetPartition().Clear();
    capture.reports.clear();
    manager->RemoveWalkableSurface(&e, "floor");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"4 could not remove spatial object for entity [3] surface=floor"}));
    EXPECT_EQ(manager->GetSpatialObject(nullptr), nullptr);
    // The box is 200 wide on each axis and takes in the whole square, so an object left behind
    // would be found.
    EXPECT_FALSE(manager->AnySurfaceInBox(matVector3(-100, -100, -100), matVector3(100, 100, 100)));
    manager->ClearWalkableSurfaces();
}

TEST_F(ManagerTest, ClearWalkableSurfaces)
{
    manager->ClearWalkableSurfaces();  // empty: stays empty and usable
    EXPECT_EQ(manager->GetNumSurfaces(), 0u);
    Entity a(1, {{"floor"}, {"roof"}});
    Entity b(2, {{"floor"}});
    ASSERT_EQ(manager->AddWalkableSurfaces(&a), 1);
    ASSERT_EQ(manager->AddWalkableSurfaces(&b), 1);
    manager->SetWalkableSurfaceFlags(1, "floor", 4);
    // Filled by hand so that the clear below has an entry to erase.
    manager->GetFrameTable()[{1, 2}] = true;
    EXPECT_EQ(cache.size(), 1u);  // three surfaces, one mesh
    manager->ClearWalkableSurfaces();
    EXPECT_EQ(manager->GetNumSurfaces(), 0u);
    EXPECT_EQ(manager->GetPartition().GetNumObjects(), 0);
    EXPECT_FALSE(manager->HasEntity(1));
    EXPECT_EQ(manager->GetWalkableSurfaceFlags(1, "floor"), 0);
    EXPECT_TRUE(manager->GetFrameTable().empty());
    // The clear releases all three references but keeps the cached model, ready for the entity
    // that is added again next.
    EXPECT_EQ(cache.begin()->second.refCount, 0);
    // No trace of the first registration may remain, or this add would be refused as a duplicate
    // and reported.
    ASSERT_EQ(manager->AddWalkableSurfaces(&a), 1);
    EXPECT_EQ(manager->GetNumSurfaces(), 2u);
    EXPECT_TRUE(capture.reports.empty());
}
