// Effect anchor points and segments: where a point is on a body, at a
// followed point or fixed, its copies and checks, and segments whose inner
// points follow their ends.
#include "client/mv/specialfx/vfxpoint.h"
#include "client/mv/specialfx/vfxsegment.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "shared/mv/util/contract.h"
#include "sfx_test_support.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

namespace {

using Morvane::VfxPoint;
using Morvane::VfxSegment;

// A body whose bone transforms are set by hand; bone 3 cannot be placed.
class Posed : public gfxBody {
public:
    // Answers from the fields below and returns 0, or -1 with `out` untouched. Index 0 gives
    // `root`; every index other than 0 and 3 shares `bone`.
    int GetBoneTransform(int index, matTransform& out) override
    {
        if (index == 3 || fail)
            return -1;
        // Starts from a default transform so that nothing the caller left in `out` survives. With
        // only the position set, a point's local offset simply adds to the bone's place.
        out = matTransform();
        out.SetPosition(index == 0 ? root : bone);
        return 0;
    }
    matVector3 root{1.0f, 2.0f, 3.0f};
    matVector3 bone{10.0f, 0.0f, 0.0f};
    // Makes every bone query fail while set, so a test can tell a stored value from a fresh one.
    bool fail = false;
};

// Builds a connection point that SetBody finds by the number in its cpNameId, not by its id:
// "HS28" answers to 28 although the id is 7.
phyCPDefinition Point(int32_t id, int32_t bone, const char* nameId, matVector3 local)
{
    phyCPDefinition cp(new phyCPDefinitionImpl);
    cp->m_id = id;
    cp->m_boneIndex = bone;
    cp->m_position = local;
    cp->m_attributes.push_back({"cpNameId", nameId});
    return cp;
}

// Compares each component within 1e-5. A failure is reported at these lines, not at the caller's.
void ExpectAt(const matVector3& v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-5f);
    EXPECT_NEAR(v.y, y, 1e-5f);
    EXPECT_NEAR(v.z, z, 1e-5f);
}

TEST(VfxPointTest, WhereAPointIs)
{
    Posed body;
    body.GetConnectionPoints()->m_points.push_back(Point(7, 1, "HS28", matVector3(0.0f, 1.0f, 0.0f)));
    // Rides bone 3, so the name can be found but the place never answered.
    body.GetConnectionPoints()->m_points.push_back(Point(8, 3, "HS29", matVector3(0.0f, 1.0f, 0.0f)));

    VfxPoint plain;
    ExpectAt(plain.UpdatePosition(), 0, 0, 0);

    VfxPoint atPoint;
    EXPECT_TRUE(atPoint.SetBody(&body, 28));
    // Bone 1 at (10, 0, 0) plus the local offset (0, 1, 0).
    ExpectAt(atPoint.UpdatePosition(), 10, 1, 0);

    VfxPoint atRoot;
    // Number 0 asks for the body's root and needs no connection point of that name.
    EXPECT_TRUE(atRoot.SetBody(&body, 0));
    ExpectAt(atRoot.UpdatePosition(), 1, 2, 3);

    // A failed bone query keeps the last value.
    body.fail = true;
    ExpectAt(atRoot.UpdatePosition(), 1, 2, 3);
    body.fail = false;
    VfxPoint unplaced;
    // Succeeds because only the name is looked up; the failing bone shows at the update, which
    // leaves the initial zero.
    EXPECT_TRUE(unplaced.SetBody(&body, 29));
    ExpectAt(unplaced.UpdatePosition(), 0, 0, 0);

    // A name the body lacks: false, the body kept at its root.
    VfxPoint missing;
    EXPECT_FALSE(missing.SetBody(&body, 5));
    EXPECT_EQ(missing.GetBody(), &body);
    ExpectAt(missing.UpdatePosition(), 1, 2, 3);

    // Following: the other point's last value, not updated here.
    auto followed = boost::make_shared<VfxPoint>(matVector3(4.0f, 5.0f, 6.0f));
    VfxPoint follower;
    follower.SetFollowPoint(followed);
    // The followed point was built at (4, 5, 6), but its current value stays zero until its own
    // update, so it must be updated before its follower.
    ExpectAt(follower.UpdatePosition(), 0, 0, 0);
    followed->UpdatePosition();
    ExpectAt(follower.UpdatePosition(), 4, 5, 6);
    // A body wins over a followed point.
    follower.SetBody(&body, 0);
    ExpectAt(follower.UpdatePosition(), 1, 2, 3);

    // Frozen: fixed at the last answered place.
    atPoint.UpdatePosition();
    // With queries failing, Freeze can only take the value stored by the update just before, (10,
    // 1, 0).
    body.fail = true;
    atPoint.Freeze();
    body.fail = false;
    EXPECT_EQ(atPoint.GetBody(), nullptr);
    EXPECT_EQ(atPoint.GetConnectionPoint(), nullptr);
    // Moves the bone after the freeze: a point still riding it would answer (-5, 1, 0).
    body.bone = matVector3(-5.0f, 0.0f, 0.0f);
    ExpectAt(atPoint.UpdatePosition(), 10, 1, 0);
}

TEST(VfxPointTest, CopiesAndTheValidityCheck)
{
    VfxPoint fixed(matVector3(3.0f, 0.0f, 0.0f));
    fixed.UpdatePosition();
    const VfxPoint copy(fixed);
    // Copy construction takes the fixed position but starts the current one at zero; assignment,
    // below, carries both.
    ExpectAt(copy.GetCurrent(), 0, 0, 0);
    ExpectAt(copy.GetPosition(), 3, 0, 0);
    VfxPoint assigned;
    assigned = fixed;
    ExpectAt(assigned.GetCurrent(), 3, 0, 0);

    sfxtest::Logged reports;
    struct Row {
        float x;
        bool reported;
    };
    // The limit of 10000 is inclusive on both sides. The huge y and z in every row raise no
    // report, so x alone decides.
    for (const Row& row : {Row{10000.0f, false}, Row{-10000.0f, false}, Row{10000.5f, true}}) {
        SCOPED_TRACE(row.x);
        // Reports pile up across the rows, so each row counts only what it added.
        const size_t before = reports.Lines().size();
        VfxPoint point(matVector3(row.x, 1e9f, -1e9f));
        // The value is kept as given even when it is reported.
        EXPECT_EQ(point.GetPosition().x, row.x);
        const std::vector<std::string> lines = reports.Lines();
        ASSERT_EQ(lines.size() - before, row.reported ? 1u : 0u);
        if (row.reported) {
            EXPECT_EQ(lines.back(), "4 Morvane::VfxPoint::VfxPoint: MV_ENSURE(IsValidPosition())");
        }
    }
}

// A point whose body's point group is replaced still reads its own point.
TEST(VfxPointTest, AReplacedPointGroupLeavesThePointReadable)
{
    Posed body;
    body.GetConnectionPoints()->m_points.push_back(Point(7, 1, "HS28", matVector3(0.0f, 1.0f, 0.0f)));
    VfxPoint point;
    ASSERT_TRUE(point.SetBody(&body, 28));
    phyCPDefinitionGroup fresh;
    fresh.Create();
    // The new group has no HS28, so a point that looked its name up again at each update would
    // lose its offset.
    body.SetConnectionPoints(fresh);
    ExpectAt(point.UpdatePosition(), 10, 1, 0);
}

VfxPoint::Ptr At(float x, float y, float z) { return boost::make_shared<VfxPoint>(matVector3(x, y, z)); }

TEST(VfxSegmentTest, SubdividingAndFollowingTheEnds)
{
    const VfxPoint::Ptr start = At(0, 0, 0);
    const VfxPoint::Ptr end = At(8, 0, 0);
    VfxSegment segment(start, end);
    // Four equal parts of a length of 8 make five points, the three inner ones at x = 2, 4 and 6.
    segment.Subdivide(4);
    ASSERT_EQ(segment.GetPoints().size(), 5u);
    // The ends are the caller's own objects, which is why moving `end` below moves the segment.
    EXPECT_EQ(segment.GetPoints().front(), start);
    EXPECT_EQ(segment.GetPoints().back(), end);
    for (int i = 1; i < 4; ++i)
        ExpectAt(segment.GetPoints()[size_t(i)]->GetPosition(), 2.0f * float(i), 0, 0);

    matVector3 a, b;
    // Updates the points, hands back the places of the two ends and measures the length, which is
    // done only while it is zero.
    segment.Update(a, b);
    EXPECT_FLOAT_EQ(segment.GetLength(), 8.0f);
    end->SetFixedPosition(matVector3(8, 8, 0));
    segment.Update(a, b);
    ExpectAt(b, 8, 8, 0);
    for (int i = 1; i < 4; ++i)
        ExpectAt(segment.GetPoints()[size_t(i)]->GetCurrent(), 2.0f * float(i), 2.0f * float(i), 0);
    // The ends are now about 11.31 apart, yet the length keeps its first measure.
    EXPECT_FLOAT_EQ(segment.GetLength(), 8.0f);

    // Counts that change nothing.
    for (int count : {0, -1}) {
        segment.Subdivide(count);
        EXPECT_EQ(segment.GetPoints().size(), 5u);
    }
    // One part needs no inner points, so only the ends remain.
    segment.Subdivide(1);
    EXPECT_EQ(segment.GetPoints().size(), 2u);
    VfxSegment copy(segment);
    // Compares pointers: a copied segment shares its points with the source.
    EXPECT_EQ(copy.GetPoints(), segment.GetPoints());
}

TEST(VfxSegmentTest, CoincidingEndsMeasureAgainAndAOnePointSegmentIsReported)
{
    const VfxPoint::Ptr start = At(0, 0, 0);
    const VfxPoint::Ptr end = At(0, 0, 0);
    VfxSegment segment(start, end);
    matVector3 a, b;
    segment.Update(a, b);
    // A measured zero looks the same as unmeasured, so the next update measures again and finds
    // the 3-4-5 distance.
    EXPECT_EQ(segment.GetLength(), 0.0f);
    end->SetFixedPosition(matVector3(3, 4, 0));
    segment.Update(a, b);
    EXPECT_FLOAT_EQ(segment.GetLength(), 5.0f);

    sfxtest::Logged reports;
    VfxSegment one(start, end);
    one.SetEndPoints(start, end);
    // Reaches into the segment's own list to leave it one point, a state that setting end points
    // does not produce.
    std::vector<VfxPoint::Ptr>& points = const_cast<std::vector<VfxPoint::Ptr>&>(one.GetPoints());
    points.resize(1);
    one.Subdivide(4);
    EXPECT_EQ(one.GetPoints().size(), 1u);
    // A marker value: the refused update must leave its outputs alone.
    a = matVector3(7, 7, 7);
    one.Update(a, b);
    ExpectAt(a, 7, 7, 7);
    // Comparing the whole list also shows that Subdivide left the single point without a report.
    EXPECT_EQ(reports.Lines(), std::vector<std::string>{"4 Morvane::VfxSegment::Update: MV_INVARIANT(mySize > 1)"});
}

// Fixing a point lets go of what it rode or followed, and its current
// position is the fixed one before any update.
TEST(VfxPointTest, AFixedPositionIsCurrentAtOnceAndNothingIsFollowed)
{
    Posed body;
    body.GetConnectionPoints()->m_points.push_back(Point(7, 1, "HS28", matVector3(0.0f, 1.0f, 0.0f)));
    VfxPoint point;
    ASSERT_TRUE(point.SetBody(&body, 28));
    // Set while the point rides a body, so that fixing it has both ties to drop.
    point.SetFollowPoint(At(5, 5, 5));
    ExpectAt(point.UpdatePosition(), 10, 1, 0);
    point.SetFixedPosition(matVector3(-3, 4, 9));
    ExpectAt(point.GetCurrent(), -3, 4, 9);
    EXPECT_EQ(point.GetBody(), nullptr);
    EXPECT_EQ(point.GetConnectionPoint(), nullptr);
    EXPECT_FALSE(point.GetFollowPoint());
    ExpectAt(point.UpdatePosition(), -3, 4, 9);
}

// New end points leave exactly two points, the new start and end, and the
// length unmeasured; one point object given twice is shared, not copied.
TEST(VfxSegmentTest, NewEndPointsLeaveTwoPointsAndTheLengthToMeasure)
{
    VfxSegment segment(At(0, 0, 0), At(8, 0, 0));
    segment.Subdivide(4);
    ASSERT_EQ(segment.GetPoints().size(), 5u);
    matVector3 a, b;
    // Measures once first, so that the zero after SetEndPoints shows a reset and not a length
    // never taken.
    segment.Update(a, b);
    ASSERT_FLOAT_EQ(segment.GetLength(), 8.0f);
    const VfxPoint::Ptr start = At(1, 1, 1), end = At(1, 4, 5);
    segment.SetEndPoints(start, end);
    ASSERT_EQ(segment.GetPoints().size(), 2u);
    EXPECT_EQ(segment.GetPoints()[0], start);
    EXPECT_EQ(segment.GetPoints()[1], end);
    EXPECT_EQ(segment.GetLength(), 0.0f);
    segment.Update(a, b);
    // From (1, 1, 1) to (1, 4, 5) the difference is (0, 3, 4), a length of 5.
    EXPECT_FLOAT_EQ(segment.GetLength(), 5.0f);

    const VfxPoint::Ptr one = At(2, 2, 2);
    const long before = one.use_count();
    VfxSegment same(one, one);
    ASSERT_EQ(same.GetPoints().size(), 2u);
    EXPECT_EQ(same.GetPoints()[0].get(), one.get());
    EXPECT_EQ(same.GetPoints()[1].get(), one.get());
    // One reference for each of the two slots, and none left over from construction.
    EXPECT_EQ(one.use_count(), before + 2);
}

}  // namespace
