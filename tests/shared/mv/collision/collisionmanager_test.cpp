// The collision manager's storage: where each role is kept, refused adds,
// removal after a role change, and clearing that leaves no spatial object
// behind.
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/game/fake_body.h"
#include "shared/mv/spatial/bucket.h"
#include "shared/mv/spatial/spatialobjectentity.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/log_capture.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "support/game_reports.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Morvane;

namespace {

// Makes a body ready for AddBody, with its place and role already set because the add files it by
// them. With shaped false it carries no volume, which AddBody refuses for a mobile or blocking
// role.
std::unique_ptr<mvtest::FakeBody> Body(std::uint64_t id, CollisionRole role, const matVector3& at,
                                       bool shaped = true)
{
    auto b = std::make_unique<mvtest::FakeBody>(id);
    if (shaped) {
        auto* sphere = new phyBVSphere;
        sphere->Set(matVector3(0, 0, 0), 1.0f);
        b->GiveVolume(sphere, matVector3(0, 0, 0));
    }
    b->SetPosition(at);
    b->SetCollisionRole(role);
    return b;
}

std::vector<EntityBodyBase*> Found(SpatialPartitionBucket& partition)
{
    std::vector<iSpatialObject*> objects;
    // The corner with the largest coordinates goes first. The box reaches far beyond every
    // position used in these tests, so the answer is all that the partition holds.
    partition.Query(matVector3(1000, 1000, 1000), matVector3(-1000, -1000, -1000), objects);
    std::vector<EntityBodyBase*> owners;
    for (iSpatialObject* o : objects)
        owners.push_back(static_cast<SpatialObjectEntity*>(o)->GetEntity());
    return owners;
}

// Adds nothing to LogTest; it gives the tests their suite name and the captured log records in
// events.
class CollisionManagerTest : public LogTest {};

}  // namespace

TEST_F(CollisionManagerTest, EachRoleIsStoredInItsListAndPartition)
{
    struct Case {
        CollisionRole role;
        const CollisionManager::BodyList* list;  // null: not stored
        SpatialPartitionBucket* partition;
        uint32_t flags;
    };
    // The manager outlives each pass's body here, so every pass has to remove its body before b is
    // destroyed.
    CollisionManager m;
    // Role 7 is none of the named roles and is treated like kRoleNone.
    const Case cases[] = {
        {kRoleNone, nullptr, nullptr, 0},
        {kRoleMobile, &m.GetMobileList(), &m.GetMobilePartition(), 0},
        {kRoleBlocking, &m.GetBlockingList(), &m.GetBlockingPartition(), 0},
        {kRoleStatic, &m.GetStaticList(), &m.GetStaticPartition(), 0},
        {kRoleTrigger, &m.GetTriggerList(), &m.GetTriggerPartition(), EntityBodyBase::FLAG_IN_PARTITION},
        {kRoleTriggerNoBlock, &m.GetTriggerList(), &m.GetTriggerPartition(),
         EntityBodyBase::FLAG_IN_PARTITION | EntityBodyBase::FLAG_NO_BLOCK_COLLISION},
        {7, nullptr, nullptr, 0},
    };
    std::uint64_t id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        m.Clear();
        ++id;
        auto b = Body(id, c.role, matVector3(float(id), 0, 0));
        // True does not mean stored: kRoleNone and role 7 are accepted too, yet appear in no list
        // and no partition.
        EXPECT_TRUE(m.AddBody(b.get()));
        EXPECT_EQ(m.ContainsBody(b.get()), c.list != nullptr);
        // TestFlags has to answer for either bit, not both: a kRoleTrigger body has only
        // FLAG_IN_PARTITION set and must still give true. The next check compares the exact bits.
        EXPECT_EQ(b->TestFlags(EntityBodyBase::FLAG_IN_PARTITION | EntityBodyBase::FLAG_NO_BLOCK_COLLISION),
                  c.flags != 0);
        EXPECT_EQ(b->GetFlagWord() & (EntityBodyBase::FLAG_IN_PARTITION | EntityBodyBase::FLAG_NO_BLOCK_COLLISION),
                  c.flags);
        for (SpatialPartitionBucket* p : {&m.GetMobilePartition(), &m.GetBlockingPartition(),
                                          &m.GetStaticPartition(), &m.GetTriggerPartition()}) {
            const std::vector<EntityBodyBase*> expected =
                p == c.partition ? std::vector<EntityBodyBase*>{b.get()} : std::vector<EntityBodyBase*>{};
            EXPECT_EQ(Found(*p), expected);
        }
        for (const CollisionManager::BodyList* l : {&m.GetMobileList(), &m.GetBlockingList(), &m.GetStaticList(),
                                                    &m.GetTriggerList()})
            EXPECT_EQ(l->size(), l == c.list ? 1u : 0u);
        // RemoveBody on a role that was never stored must do nothing, and in particular must not
        // put the body on the removed list, as RemoveBlockingBody does in a later test.
        m.RemoveBody(b.get());
        EXPECT_FALSE(m.ContainsBody(b.get()));
        EXPECT_EQ(b->GetSpatialObject(), nullptr);
        EXPECT_TRUE(m.GetRemovedList().empty());
        for (SpatialPartitionBucket* p : {&m.GetMobilePartition(), &m.GetBlockingPartition(),
                                          &m.GetStaticPartition(), &m.GetTriggerPartition()})
            EXPECT_EQ(p->GetNumObjects(), 0);
    }
}

TEST_F(CollisionManagerTest, RefusedAddsReportOnceAndKeepOneObject)
{
    mvtest::GameReports capture;
    auto a = Body(11, kRoleBlocking, matVector3(0, 0, 0), false);
    auto b = Body(12, kRoleMobile, matVector3(3, 0, 0), false);
    auto c = Body(13, kRoleBlocking, matVector3(0, 0, 0));
    CollisionManager m;  // after the bodies: stored bodies outlive the manager
    // Both shapeless bodies share mesh 77. Two refused adds give one report, which names the first
    // body, 11.
    a->SetMeshId(77);
    b->SetMeshId(77);
    EXPECT_FALSE(m.AddBody(a.get()));
    EXPECT_FALSE(m.AddBody(b.get()));
    ASSERT_EQ(capture.list.size(), 1u);
    EXPECT_EQ(capture.list[0].message, "Attempting to add collision body [11] (meshId=77) with no collision shape; "
                                  "ignoring all bodies with this error.");
    // A body refused for having no shape loses its role, so it no longer claims to take part in
    // collision. The duplicate refused further down keeps its role, because it is still stored.
    EXPECT_EQ(a->GetCollisionRole(), kRoleNone);
    EXPECT_EQ(b->GetCollisionRole(), kRoleNone);
    EXPECT_EQ(m.GetNumBodies(), 0u);

    EXPECT_TRUE(m.AddBody(c.get()));
    // Kept to show that the second add neither replaces the spatial object nor files another one
    // beside it.
    void* first = c->GetSpatialObject();
    EXPECT_FALSE(m.AddBody(c.get()));
    EXPECT_EQ(c->GetSpatialObject(), first);
    EXPECT_EQ(m.GetBlockingPartition().GetNumObjects(), 1);
    EXPECT_EQ(m.GetBlockingList().size(), 1u);
    EXPECT_EQ(c->GetCollisionRole(), kRoleBlocking);
    // Other records may be logged as well, so the message is looked for among all of them.
    bool logged = false;
    for (const LogRecord& r : events.Records())
        logged |= r.message == std::string("Adding duplicate collision object [13].");
    EXPECT_TRUE(logged);
}

TEST_F(CollisionManagerTest, RemovalAfterARoleChangeLeavesThePartitionThatHoldsTheBody)
{
    auto b = Body(21, kRoleBlocking, matVector3(0, 0, 0));
    auto other = Body(22, kRoleStatic, matVector3(1, 0, 0));
    CollisionManager m;
    ASSERT_TRUE(m.AddBody(b.get()));
    ASSERT_TRUE(m.AddBody(other.get()));
    // Changing the role does not move the body: it is still filed as blocking while its role says
    // static. A removal that trusted the role would search the static partition and leave the
    // blocking one with a pointer to a body that is destroyed below.
    b->SetCollisionRole(kRoleStatic);
    m.RemoveBody(b.get());
    EXPECT_FALSE(m.ContainsBody(b.get()));
    EXPECT_EQ(b->GetSpatialObject(), nullptr);
    EXPECT_EQ(m.GetBlockingPartition().GetNumObjects(), 0);
    EXPECT_TRUE(Found(m.GetBlockingPartition()).empty());
    // The true static body must survive the removal of one that merely claims that role.
    EXPECT_EQ(Found(m.GetStaticPartition()), std::vector<EntityBodyBase*>{other.get()});
    EXPECT_TRUE(m.GetRemovedList().empty());
    b.reset();  // no partition may still reach it
    EXPECT_EQ(Found(m.GetBlockingPartition()).size(), 0u);
}

TEST_F(CollisionManagerTest, ARefusedRemovalDetachesTheObjectAndTheNextAddReusesNone)
{
    auto b = Body(31, kRoleBlocking, matVector3(0, 0, 0));
    auto c = Body(32, kRoleMobile, matVector3(2, 0, 0));
    CollisionManager m;
    // Removing a body that was never stored is refused: it goes on the removed list.
    m.RemoveBlockingBody(b.get());
    EXPECT_EQ(m.GetRemovedList().size(), 1u);
    // Adding a body that is on the removed list takes it off and stores it again, but makes no
    // spatial object. The manager then contains the body while partition queries do not find it.
    EXPECT_TRUE(m.AddBody(b.get()));
    EXPECT_TRUE(m.GetRemovedList().empty());
    EXPECT_TRUE(m.ContainsBody(b.get()));
    EXPECT_EQ(b->GetSpatialObject(), nullptr);
    EXPECT_TRUE(Found(m.GetBlockingPartition()).empty());

    // An object filed in another partition than the removal's is taken out anyway.
    ASSERT_TRUE(m.AddBody(c.get()));
    // The body is filed as mobile, so this removal names the wrong kind, yet the object must leave
    // the mobile partition.
    m.RemoveStaticBody(c.get());
    EXPECT_EQ(c->GetSpatialObject(), nullptr);
    EXPECT_EQ(m.GetMobilePartition().GetNumObjects(), 0);
    EXPECT_TRUE(Found(m.GetMobilePartition()).empty());
}

TEST_F(CollisionManagerTest, ClearAndDestructionDetachEveryObject)
{
    // Declared outside the manager's block so that the bodies are still there to be checked after
    // its destruction.
    std::vector<std::unique_ptr<mvtest::FakeBody>> bodies;
    {
        CollisionManager m;
        for (CollisionRole role : {kRoleMobile, kRoleBlocking, kRoleStatic, kRoleTrigger, kRoleTriggerNoBlock}) {
            bodies.push_back(Body(40 + role, role, matVector3(float(role), 0, 0)));
            ASSERT_TRUE(m.AddBody(bodies.back().get()));
        }
        m.Clear();
        for (auto& b : bodies)
            EXPECT_EQ(b->GetSpatialObject(), nullptr);
        for (SpatialPartitionBucket* p : {&m.GetMobilePartition(), &m.GetBlockingPartition(),
                                          &m.GetStaticPartition(), &m.GetTriggerPartition()}) {
            EXPECT_EQ(p->GetNumObjects(), 0);
            EXPECT_TRUE(Found(*p).empty());
        }
        // Removing after a clear touches nothing that is gone.
        m.RemoveBody(bodies[1].get());
        EXPECT_EQ(m.GetBlockingPartition().GetNumObjects(), 0);
        // Stores everything again so that the destructor, like Clear before it, has attached
        // objects of every stored role to let go.
        for (auto& b : bodies)
            ASSERT_TRUE(m.AddBody(b.get()));
    }
    // The manager is gone: the bodies hold nothing that points into it.
    for (auto& b : bodies)
        EXPECT_EQ(b->GetSpatialObject(), nullptr);
}

TEST_F(CollisionManagerTest, StaticIterationAndLinks)
{
    auto a = Body(51, kRoleStatic, matVector3(0, 0, 0));
    auto b = Body(52, kRoleStatic, matVector3(5, 0, 0));
    CollisionManager m;
    EXPECT_EQ(m.GetFirstStaticBody(), nullptr);
    EXPECT_EQ(m.GetNextStaticBody(), nullptr);
    m.AddBody(a.get());
    m.AddBody(b.get());
    // The walk follows the order of adding. GetNextStaticBody takes no argument, so the manager
    // keeps the position: GetFirstStaticBody has to start each walk, and two walks at once would
    // disturb each other. Past the end the answer stays null.
    EXPECT_EQ(m.GetFirstStaticBody(), a.get());
    EXPECT_EQ(m.GetNextStaticBody(), b.get());
    EXPECT_EQ(m.GetNextStaticBody(), nullptr);
    EXPECT_EQ(m.GetNextStaticBody(), nullptr);
    std::vector<EntityBodyBase*> near;
    // Here the smallest corner comes first. The sphere at x 5 spans 4 to 6 and meets the box; the
    // one at 0 ends at 1, short of 4.
    m.CollectStaticBodiesInBox(matVector3(4, -1, -1), matVector3(6, 1, 1), near);
    EXPECT_EQ(near, std::vector<EntityBodyBase*>{b.get()});

    // Links have a direction, so 1 to 2 says nothing about 2 to 1. Removing one link of an id
    // keeps its others, and removing a link that was never added, such as 9 to 9, is harmless.
    m.AddLink(1, 2);
    m.AddLink(1, 3);
    EXPECT_TRUE(m.HasLink(1, 2));
    EXPECT_FALSE(m.HasLink(2, 1));
    m.RemoveLink(1, 2);
    EXPECT_FALSE(m.HasLink(1, 2));
    EXPECT_TRUE(m.HasLink(1, 3));
    m.RemoveLink(1, 3);
    m.RemoveLink(9, 9);
    EXPECT_FALSE(m.HasLink(1, 3));
}
