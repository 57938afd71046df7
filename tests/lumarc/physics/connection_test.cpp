/*
 * Checks that connection point definitions survive being saved and loaded, and that a connection
 * moves a child body so that its plug meets the parent's socket. CPBody joins a skeleton to a
 * point group and supplies the calls the connection template needs from its body type. Points are
 * stored first, then Connect looks up both ids, and Update does the placing. PhysicsReports is
 * created ahead of the failing calls so that their messages can be compared.
 */
#include "lumarc/physics/phyCPConnection.h"
#include "lumarc/physics/phySkeleton.h"
#include "physics_test_support.h"

namespace {

// The least body a connection needs: a skeleton whose root is its transform.
struct CPBody {
    phySkeleton skeleton;
    phyCPDefinitionGroup points;
    // Raised once per UpdateConnections call, which lets a test tell a connection that recomputes
    // from one that has settled.
    int updates = 0;
    phyCPDefinitionGroup& GetConnectionPoints() { return points; }
    int GetBoneTransform(int index, matTransform& out) { return skeleton.GetBoneTransform(index, out); }
    matTransform& GetTransform() { return skeleton.GetRootTransform(); }
    // Invalidates before handing out the reference, so the caller's write follows the mark;
    // GetTransform makes no such call.
    matTransform& EditTransform(uint32_t bits)
    {
        skeleton.Invalidate(bits);
        return skeleton.GetRootTransform();
    }
    void UpdateConnections()
    {
        ++updates;
        skeleton.UpdateBoneTransforms();
    }
};

void ExpectNear(const matVector3& a, const matVector3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

}  // namespace

TEST(ConnectionPoints, GroupRoundTripsWithRepeatedKeysInOrder)
{
    phyCPDefinitionGroup group;
    group.Create();
    for (int i = 0; i < 3; ++i) {
        // Gives ids 10, 11, 12 on bones -1, 0, 1, so a negative bone index has to survive as well.
        phyCPDefinition p = Point(10 + i, i - 1, {0.5f * i, -1.25f, 2});
        p->m_orientation = matQuaternion(0, 0.6f, 0, 0.8f);
        // The key cpName appears twice, so attributes must come back as an ordered list; a map
        // would lose one of the two.
        p->m_attributes = {{"cpName", "hand"}, {"cpName", "grip"}, {"cpNameId", std::to_string(i)}};
        group->m_points.push_back(p);
    }
    group->m_points.push_back(Point(11, 4, {0, 0, 0}));  // the same id again
    // The shortest pair there is, and the last bytes of its chunk.
    group->m_points.back()->m_attributes = {{"", ""}};
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(ModeName(mode));
        const std::string bytes = WriteChunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(group.Save(w), 0); });
        phyCPDefinitionGroup read;
        ASSERT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return read.Load(r); }), 0);
        // Has to stop the test on a mismatch: the loop below steps through the original once per
        // point read and would run past its end if more came back.
        ASSERT_EQ(read.GetCount(), 4);
        auto a = group->m_points.begin();
        for (const phyCPDefinition& b : read->m_points) {
            EXPECT_EQ(b->m_id, (*a)->m_id);
            EXPECT_EQ(b->m_boneIndex, (*a)->m_boneIndex);
            EXPECT_EQ(b->m_orientation, (*a)->m_orientation);
            EXPECT_EQ(b->m_position, (*a)->m_position);
            EXPECT_EQ(b->m_attributes, (*a)->m_attributes);
            ++a;
        }
        EXPECT_EQ(read.FindById(11)->Get()->m_boneIndex, 0);  // the first of two
        EXPECT_EQ(read.FindById(99), nullptr);
    }
    PhysicsReports reports;
    const std::string v2 = WriteChunks(stoChunkBinary, [](stoChunkWriter& w) {
        // The first chunk has a refused version, the second a count with no points behind it. Both
        // share one stream, so the first refusal must leave the reader where the second Load can
        // begin.
        w.BeginChunk(phyTag("CPDG"), 2);
        w.EndChunk();
        w.BeginChunk(phyTag("CPDG"), 1);
        const uint32_t huge = 0x7FFFFFFF;
        w.WriteUint32(&huge);
        w.EndChunk();
    });
    phyCPDefinitionGroup refused;
    ReadChunks(v2, [&](stoChunkReader& r) {
        EXPECT_EQ(refused.Load(r), -1);
        EXPECT_EQ(refused.GetCount(), 0);
        EXPECT_EQ(refused.Load(r), -1);
        EXPECT_EQ(refused.GetCount(), 0);
        return 0;
    });
    EXPECT_EQ(reports.messages,
              (std::vector<std::string>{"Invalid version unserializing phyCPDefinitionGroupImpl",
                                        "Point count 2147483647 exceeds the chunk unserializing phyCPDefinitionGroupImpl"}));
}

TEST(ConnectionPoints, ConnectingPlacesTheChild)
{
    CPBody parent, child;
    parent.skeleton.SetNumBones(1);
    // The connection below names no point on the parent, so this bone must not count; if it did,
    // the child would land off by its height of 3.
    parent.skeleton.GetBone(0).m_position.Set(0, 3, 0);
    parent.GetTransform().SetPosition({10, 0, 0});
    matQuaternion q;
    q.FromAxisAngle({0, 1, 0}, 1.5707964f);
    parent.GetTransform().SetOrientation(q);
    child.GetTransform().SetScale(2, 2, 2);

    // Origins on origins: the child takes the parent's place and turn.
    {
        phyCPConnection<CPBody> c;
        ASSERT_EQ(c.Connect(-1, &parent, -1, &child), 0);
        c.Update();
        ExpectNear(child.GetTransform().GetPosition(), {10, 0, 0});
        EXPECT_TRUE(child.GetTransform().GetOrientation().IsEqual(q, 1e-5f, 1e-5f));
        EXPECT_EQ(child.GetTransform().GetScale(), matVector3(2, 2, 2));
    }

    // A plug at bone 0 + (1, 0, 0) of an unrotated child lands on the socket.
    CPBody holder, tool;
    holder.points.Create();
    // The socket's world place is (1, 1, 1) + (0, 0, 4) = (1, 1, 5), since the holder is not
    // rotated.
    holder.points->m_points.push_back(Point(5, -1, {0, 0, 4}));
    holder.GetTransform().SetPosition({1, 1, 1});
    tool.points.Create();
    tool.points->m_points.push_back(Point(7, 0, {1, 0, 0}));
    tool.skeleton.SetNumBones(1);
    tool.skeleton.GetBone(0).m_position.Set(0, 2, 0);
    phyCPConnection<CPBody> c;
    ASSERT_EQ(c.Connect(5, &holder, 7, &tool), 0);
    EXPECT_EQ(c.GetSocketId(), 5);
    EXPECT_EQ(c.GetPlugId(), 7);
    c.Update();
    matTransform bone;
    tool.GetBoneTransform(0, bone);
    // The bone ends at (0, 1, 5), one unit short in x, because the plug sits (1, 0, 0) from it.
    ExpectNear(bone.GetPosition() + matVector3(1, 0, 0), {1, 1, 5});

    // Placing the child moves its bone after the stamps were taken, so one
    // more update settles it (it sets what is already there); after that
    // nothing recomputes until the parent moves.
    c.Update();
    const int updates = tool.updates;
    c.Update();
    EXPECT_EQ(tool.updates, updates);
    holder.GetTransform().SetPosition({2, 1, 1});
    // The position was written through GetTransform, which does not call Invalidate, so the test
    // marks the change itself for Update to notice.
    holder.skeleton.MarkChanged();
    c.Update();
    EXPECT_GT(tool.updates, updates);
    tool.GetBoneTransform(0, bone);
    ExpectNear(bone.GetPosition() + matVector3(1, 0, 0), {2, 1, 5});
}

TEST(ConnectionPoints, AnUnknownPlugIsReportedOnceAndClearsTheChild)
{
    CPBody parent, child;
    parent.points.Create();
    parent.points->m_points.push_back(Point(1, -1, {0, 0, 0}));
    child.points.Create();
    PhysicsReports reports;
    phyCPConnection<CPBody> c;
    // The parent's id 1 exists but the child's group is empty, so the failure comes from the plug
    // alone.
    EXPECT_EQ(c.Connect(1, &parent, 3, &child), -1);
    EXPECT_EQ(c.GetChild(), nullptr);
    EXPECT_EQ(c.GetParent(), &parent);  // the parent side stays bound
    EXPECT_EQ(c.GetPlugId(), -1);
    EXPECT_EQ(reports.messages, std::vector<std::string>{"Connection point not found!"});
    c.Update();  // unbound: nothing happens
}
