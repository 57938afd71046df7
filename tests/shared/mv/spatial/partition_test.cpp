// The add/remove protocol shared by both partitions, and the key records.
#include "shared/mv/spatial/aabsp.h"
#include "shared/mv/spatial/bucket.h"
#include "shared/mv/spatial/spatialobjectentity.h"
#include "shared/mv/game/fake_body.h"
#include "spatial_fixture.h"

#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>

using namespace Morvane;

namespace {

// A partition whose own add can be made to fail.
class RefusingBSP : public SpatialPartitionAxisAlignedBSP {
public:
    // While set, DoAddObject fails before the base class sees the object, which leaves AddObject
    // to undo whatever it had already recorded.
    bool refuse = false;

protected:
    bool DoAddObject(iSpatialObject* o) override { return refuse ? false : SpatialPartitionAxisAlignedBSP::DoAddObject(o); }
};

}  // namespace

TEST(SpatialKeyTest, KeyAndAccumulator)
{
    const SpatialKey k = Box(0, 0, 0, 2, 4, 4);
    EXPECT_FLOAT_EQ(k.centre.x, 1.0f);
    EXPECT_FLOAT_EQ(k.centre.y, 2.0f);
    EXPECT_FLOAT_EQ(k.radius, 3.0f);  // |(1, 2, 2)|
    // A default key has a negative radius, which no real box can produce.
    EXPECT_EQ(SpatialKey().radius, -1.0f);

    // Starts inside out, with the maximum at the lowest float and the minimum at the highest, so
    // the first number added on an axis replaces both.
    BoundsAccumulator b;
    EXPECT_EQ(b.max.x, -FLT_MAX);
    EXPECT_EQ(b.min.z, FLT_MAX);
    // NaN is skipped per component, not per point. x takes both points and becomes -3..1, y comes
    // from the second alone and z from the first alone.
    b.Add(matVector3(1, NAN, -2));
    b.Add(matVector3(-3, 5, NAN));
    EXPECT_EQ(b.max.x, 1.0f);
    EXPECT_EQ(b.min.x, -3.0f);
    EXPECT_EQ(b.max.y, 5.0f);
    EXPECT_EQ(b.min.y, 5.0f);
    EXPECT_EQ(b.max.z, -2.0f);
    // Pushes both sides out by the given amount: 1 + 1 = 2 and -3 - 1 = -4.
    b.Inflate(matVector3(1, 1, 1));
    EXPECT_EQ(b.max.x, 2.0f);
    EXPECT_EQ(b.min.x, -4.0f);
}

TEST(SpatialObjectTest, DummyFlagsAndTags)
{
    SpatialObjectDummy d(Box(1, 1, 1, 2, 2, 2));
    EXPECT_EQ(d.GetTypeTag(), SODUMMY);
    EXPECT_EQ(std::uint32_t(SODUMMY), 0x534F444Du);  // 'S' 'O' 'D' 'M'
    // A new dummy starts with flag 0 set and flag 1 clear.
    EXPECT_TRUE(d.TestFlag(0));
    EXPECT_FALSE(d.TestFlag(1));
    d.SetFlag(31);
    EXPECT_TRUE(d.TestFlag(31));
    d.SetFlag(40);  // no such bit: ignored
    EXPECT_FALSE(d.TestFlag(40));
    d.ClearFlag(0);
    EXPECT_FALSE(d.TestFlag(0));
    EXPECT_EQ(d.GetKey().max.x, 2.0f);
    EXPECT_FALSE(d.IsInSpatialPartition());
}

TEST_F(SpatialTest, ProtocolOnBothPartitions)
{
    struct Case {
        const char* name;
        std::function<std::unique_ptr<iSpatialPartition>()> make;
    };
    const Case cases[] = {
        {"bsp", [] { return std::make_unique<SpatialPartitionAxisAlignedBSP>(); }},
        {"bucket", [] { return std::make_unique<SpatialPartitionBucket>(8); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = c.make();
        auto second = c.make();
        // Declared after both partitions, so if an assertion ends the test early the dummy is
        // destroyed first and can still leave a live partition.
        SpatialObjectDummy d(Box(0, 0, 0, 1, 1, 1));
        ASSERT_TRUE(first->AddObject(&d));
        EXPECT_EQ(first->GetNumObjects(), 1);
        EXPECT_TRUE(first->ContainsObject(&d));
        // The value the partition keeps in the object. It is compared after the refused calls to
        // show that they did not overwrite it.
        const std::uintptr_t data = d.GetSpatialPartitionData();

        // Already filed: reported, then refused without touching either side.
        events.records.clear();
        EXPECT_FALSE(second->AddObject(&d));
        // The logged text is the failed condition itself, so rewording that condition in the
        // partition breaks this match.
        EXPECT_EQ(Logged("MV_REQUIRE(thisObject && !thisObject->IsInSpatialPartition())"), 1);
        EXPECT_FALSE(second->RemoveObject(&d));
        EXPECT_EQ(Logged("MV_REQUIRE(thisObject && (thisObject->GetSpatialPartition()==this))"), 1);
        // Counted before the null add, since a null object fails the same condition.
        EXPECT_EQ(NumLogged(), 2u);
        EXPECT_FALSE(first->AddObject(nullptr));
        EXPECT_EQ(first->GetNumObjects(), 1);
        EXPECT_EQ(second->GetNumObjects(), 0);
        EXPECT_EQ(d.GetSpatialPartition(), first.get());
        EXPECT_EQ(d.GetSpatialPartitionData(), data);
        EXPECT_FALSE(second->ContainsObject(&d));

        // A dummy's key never changes: re-filing keeps it where it was.
        d.UpdateKey();
        EXPECT_TRUE(first->ContainsObject(&d));
        std::vector<iSpatialObject*> found;
        // The maximum corner comes first. The contents of the result are checked for the bucket
        // alone.
        first->Query(matVector3(2, 2, 2), matVector3(-1, -1, -1), found);
        if (first->GetTypeTag() == SPBU) {
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0], &d);
        }
        EXPECT_EQ(d.GetKey().max.x, 1.0f);

        {
            // Destroyed while filed: leaves its partition.
            SpatialObjectDummy gone(Box(3, 3, 3, 4, 4, 4));
            // The dummy goes out of scope while filed, and its destructor must take it out,
            // bringing the count from 2 back to 1.
            ASSERT_TRUE(first->AddObject(&gone));
            EXPECT_EQ(first->GetNumObjects(), 2);
        }
        EXPECT_EQ(first->GetNumObjects(), 1);
        EXPECT_TRUE(first->RemoveObject(&d));
        EXPECT_EQ(first->GetNumObjects(), 0);
        EXPECT_FALSE(d.IsInSpatialPartition());
        // Removal resets the partition's value as well as the owner, so the object can be filed
        // afresh.
        EXPECT_EQ(d.GetSpatialPartitionData(), 0u);
    }
}

TEST_F(SpatialTest, FailedPartitionAddLeavesNoTrace)
{
    RefusingBSP bsp;
    bsp.refuse = true;
    SpatialObjectDummy d(Box(0, 0, 0, 1, 1, 1));
    EXPECT_FALSE(bsp.AddObject(&d));
    EXPECT_FALSE(d.IsInSpatialPartition());
    EXPECT_EQ(d.GetSpatialPartitionData(), 0u);
    EXPECT_EQ(bsp.GetNumObjects(), 0);
    // A partition that declines an object is not a breach of the protocol, so nothing is reported.
    EXPECT_EQ(NumLogged(), 0u);
    bsp.refuse = false;
    // The same object is accepted afterwards, which would fail if the refused add had left it
    // marked as filed.
    EXPECT_TRUE(bsp.AddObject(&d));
    EXPECT_TRUE(bsp.RemoveObject(&d));
}

TEST_F(SpatialTest, EntityObjectKeyAndSlot)
{
    mvtest::FakeBody body(12);
    auto* sphere = new phyBVSphere;
    sphere->Set(matVector3(0, 0, 0), 2);
    body.GiveVolume(sphere, matVector3(0, 0, 0));
    body.skeleton.GetBone(0).GetSharedDataHandle()->m_defaultScale = matVector3(3, 1, 1);
    body.SetPosition(matVector3(10, 20, 30));
    // The expected key rests on the primary bone being bone 0 with an unscaled radius of 2, so the
    // test stops here if either is wrong.
    ASSERT_EQ(body.skeleton.GetPrimaryBoneIndex(), 0);
    ASSERT_EQ(body.skeleton.GetBone(0).m_radius, 2.0f);

    SpatialPartitionBucket bucket(8);
    // The constructor enters the object in the body's slot, and its second argument decides
    // whether flag 0 is set.
    auto* object = new SpatialObjectEntity(&body, true);
    EXPECT_EQ(body.GetSpatialObject(), object);
    EXPECT_EQ(object->GetTypeTag(), SOENTITY);
    EXPECT_EQ(object->GetEntity(), &body);
    EXPECT_TRUE(object->TestFlag(0));
    // A cube of half edge 2 x 3 around the position; the radius is the half edge.
    const SpatialKey& k = object->GetKey();
    // Only x is scaled, yet the half edge is 6 on each axis checked: 10 - 6 = 4 for x and 20 + 6 =
    // 26 for y. A key built from these corners would have the half diagonal, about 10.4, as its
    // radius.
    EXPECT_EQ(k.radius, 6.0f);
    EXPECT_EQ(k.min.x, 4.0f);
    EXPECT_EQ(k.max.y, 26.0f);
    EXPECT_EQ(k.centre.z, 30.0f);
    ASSERT_TRUE(bucket.AddObject(object));
    body.SetPosition(matVector3(0, 0, 0));
    // The key is worked out again from the body's new position, so the maximum x becomes 0 + 6,
    // and the object stays in the bucket.
    object->UpdateKey();
    EXPECT_EQ(object->GetKey().max.x, 6.0f);
    // Destroyed while filed: the slot is cleared and the object leaves.
    delete object;
    EXPECT_EQ(body.GetSpatialObject(), nullptr);
    EXPECT_EQ(bucket.GetNumObjects(), 0);
    // Made once the slot is free again, since the body has a single one.
    SpatialObjectEntity plain(&body, false);
    EXPECT_FALSE(plain.TestFlag(0));
}
