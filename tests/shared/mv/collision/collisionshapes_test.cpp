// Collision shapes from compact descriptions, the radius and height of an
// entity's shape, and the points sight is tested from.
#include "shared/mv/collision/collisionutils.h"

#include "lumarc/physics/phyBody.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "shared/mv/spatial/spatialobjectentity.h"
#include "shared/mv/game/fake_body.h"
#include "shared/mv/util/errorreport.h"
#include "support/game_reports.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace Morvane;
using namespace Morvane::CollisionUtils;

namespace {

// Each component gets its own non-fatal check, so one failure report shows every axis that is off.
// The tolerance absorbs float rounding in computed positions.
void ExpectNear(const matVector3& a, const matVector3& b)
{
    EXPECT_NEAR(a.x, b.x, 1e-5f);
    EXPECT_NEAR(a.y, b.y, 1e-5f);
    EXPECT_NEAR(a.z, b.z, 1e-5f);
}

// The lowest and highest y a volume covers about its local origin.
void Span(const phyBoundingVolume& v, float& low, float& high)
{
    // The casts rely on the type tag alone. Only spheres, boxes, capsules and aligned cylinders
    // may come in here, because the default branch treats whatever is left as a cylinder.
    switch (v.GetType()) {
    case phyBVTypes::Sphere: {
        const auto& s = static_cast<const phyBVSphere&>(v);
        low = s.GetCentre().y - s.GetSphereRadius();
        high = s.GetCentre().y + s.GetSphereRadius();
        return;
    }
    case phyBVTypes::Box: {
        const auto& b = static_cast<const phyBVBox&>(v);
        low = b.GetCentre().y - b.GetHalfExtents().y;
        high = b.GetCentre().y + b.GetHalfExtents().y;
        return;
    }
    case phyBVTypes::Capsule: {
        const auto& c = static_cast<const phyBVCapsule&>(v);
        // The half axis enters with its sign, so low and high come out in the right order only
        // while the axis does not point down. For the standing capsule of kind 3: 1 - 0.5 - 0.5 =
        // 0 and 1 + 0.5 + 0.5 = 2.
        low = c.GetCentre().y - c.GetHalfAxis().y - c.GetCapsuleRadius();
        high = c.GetCentre().y + c.GetHalfAxis().y + c.GetCapsuleRadius();
        return;
    }
    default: {
        const auto& y = static_cast<const phyBVAlignedCylinder&>(v);
        // A cylinder is kept by its base and full height, not by a centre and half extents, so
        // only the height is added.
        low = y.GetBase().y;
        high = y.GetBase().y + y.GetHeight();
        return;
    }
    }
}

}  // namespace

TEST(CollisionShapes, KindsAndStandOnOrigin)
{
    // One row per kind and placement: what is asked for, the type tag expected back and the y span
    // expected. Box, capsule and cylinder all take p2 as the total half height, so a centred one
    // spans -1 to 1 and a standing one 0 to 2.
    struct Case {
        std::int32_t kind;
        bool stand;
        int type;
        float low, high;
    };
    // p1 = 0.5, p2 = 1.0, p3 = 0.25.
    const Case cases[] = {
        {1, false, phyBVTypes::Sphere, -0.5f, 0.5f},
        {1, true, phyBVTypes::Sphere, 0.5f, 1.5f},  // lifted by p2, not by its radius
        {2, false, phyBVTypes::Box, -1.0f, 1.0f},
        {2, true, phyBVTypes::Box, 0.0f, 2.0f},
        {3, false, phyBVTypes::Capsule, -1.0f, 1.0f},
        {3, true, phyBVTypes::Capsule, 0.0f, 2.0f},
        {4, false, phyBVTypes::AlignedCylinder, -1.0f, 1.0f},
        {4, true, phyBVTypes::AlignedCylinder, 0.0f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << (c.stand ? " standing" : " centred"));
        phyBoundingVolume* v = nullptr;
        // This must be fatal, since the pointer is used right after it.
        ASSERT_TRUE(CreateCollisionShape(c.kind, 0.5f, 1.0f, 0.25f, c.stand, v));
        // The caller owns the new shape. Taking hold of it at once frees it even when a later
        // ASSERT leaves the test early.
        std::unique_ptr<phyBoundingVolume> owned(v);
        // Checked before Span, whose casts would read the wrong class if the type were not the
        // expected one.
        ASSERT_EQ(v->GetType(), c.type);
        float low = 0, high = 0;
        Span(*v, low, high);
        EXPECT_FLOAT_EQ(low, c.low);
        EXPECT_FLOAT_EQ(high, c.high);
        // The bounding radius has to be set as part of creation, since nothing in the test
        // computes it.
        EXPECT_GT(v->GetRadius(), 0.0f);
    }
    phyBoundingVolume* v = nullptr;
    // The third parameter is 0 here and the capsule is still made. The total height is 2 with caps
    // of 0.5 at both ends, which leaves an axis of length 1 around a centre at 1.
    ASSERT_TRUE(CreateCollisionShape(3, 0.5f, 1.0f, 0, true, v));
    std::unique_ptr<phyBoundingVolume> capsule(v);
    const auto* c = static_cast<const phyBVCapsule*>(v);
    // Axis ends at 0.5 and 1.5.
    EXPECT_FLOAT_EQ(c->GetCentre().y - c->GetHalfAxis().y, 0.5f);
    EXPECT_FLOAT_EQ(c->GetCentre().y + c->GetHalfAxis().y, 1.5f);
    // The same pointer variable receives the box. The capsule stays alive through its own
    // unique_ptr.
    ASSERT_TRUE(CreateCollisionShape(2, 0.5f, 1.0f, 0.25f, false, v));
    std::unique_ptr<phyBoundingVolume> box(v);
    // The three parameters are the half extents along x, y and z in that order.
    ExpectNear(static_cast<const phyBVBox*>(v)->GetHalfExtents(), matVector3(0.5f, 1.0f, 0.25f));
}

TEST(CollisionShapes, UnknownKindsFailAndTheShapeIsTriedAgain)
{
    // Valid kinds run from 1 to 4, so 0 and 5 sit just outside either end and -1 covers a negative
    // value.
    for (std::int32_t kind : {0, 5, -1}) {
        SCOPED_TRACE(kind);
        mvtest::GameReports capture;
        phyBVSphere unrelated;
        // The pointer starts out non-null so that the check below proves a failed call clears it.
        // The object lives on the stack, so the call must not delete what the pointer held before.
        phyBoundingVolume* v = &unrelated;
        EXPECT_FALSE(CreateCollisionShape(kind, 1, 1, 1, false, v));
        EXPECT_EQ(v, nullptr);
        ASSERT_EQ(capture.list.size(), 1u);
        EXPECT_EQ(capture.list[0].message, "Invalid shape [" + std::to_string(kind) + "] generating a phyBoundingVolume");
    }
    // One capture spans all the calls below, so its count adds up: two failures give 2, and the
    // successes that follow must leave it there.
    mvtest::GameReports capture;
    CollisionSpecification spec;
    spec.kind = 0;
    spec.p1 = 1;
    EXPECT_FALSE(EnsureCollisionShape(spec));
    EXPECT_EQ(spec.volume, nullptr);
    // A failure is not remembered. The second call tries again and reports again.
    EXPECT_FALSE(EnsureCollisionShape(spec));
    EXPECT_EQ(capture.list.size(), 2u);
    // Correcting the kind in the same specification is enough for the next call to succeed.
    spec.kind = 1;
    EXPECT_TRUE(EnsureCollisionShape(spec));
    phyBoundingVolume* made = spec.volume;
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(EnsureCollisionShape(spec));
    // Once a volume exists it is kept, so a repeated call hands back the same pointer instead of
    // building another.
    EXPECT_EQ(spec.volume, made);
    EXPECT_EQ(capture.list.size(), 2u);
}

TEST(CollisionShapes, RadiusAndHeightByVolumeType)
{
    // The radius and height are expected even where the answer is false. The unregistered surface
    // still yields its radius and a height of 0, while a body without a volume leaves the caller's
    // 1 and 7 alone.
    struct Case {
        const char* name;
        phyBoundingVolume* volume;  // null: no volume
        bool answer;
        float radius, height;
    };
    auto* downward = new phyBVCapsule;
    // The first end is the upper one, so the height must come from the length of the axis and not
    // from a signed difference. It is 3, the distance between the ends, without the caps.
    downward->Set(matVector3(0, 1.5f, 0), matVector3(0, -1.5f, 0), 0.25f);
    auto* sphere = new phyBVSphere;
    sphere->Set(matVector3(0, 0, 0), 0.75f);
    auto* box = new phyBVBox;
    // Half extents of 3 and 4 give a bounding radius of 5, the square root of 9 + 16.
    box->Set(matVector3(0, 0, 0), matVector3(3, 0, 4));
    auto* cylinder = new phyBVAlignedCylinder;
    cylinder->Set(matVector3(0, 0, 0), 2, 1);
    auto* surface = new phyBVWalkableSurface;
    const Case cases[] = {
        {"sphere", sphere, true, 0.75f, 0.0f},
        {"capsule pointing down", downward, true, 0.25f, 3.0f},
        {"box", box, true, 5.0f, 0.0f},
        {"cylinder", cylinder, true, cylinder->GetRadius(), 0.0f},
        {"walkable surface not registered", surface, false, surface->GetRadius(), 0.0f},
        {"no volume", nullptr, false, 1.0f, 7.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mvtest::FakeBody body(1);
        if (c.volume)
            body.GiveVolume(c.volume, matVector3(0, 0, 0));
        float radius = 1.0f, height = 7.0f;
        // A marker value: the bottom point must come back untouched for every row.
        matVector3 bottom(9, 9, 9);
        EXPECT_EQ(GetShapeRadiusAndHeight(nullptr, body, radius, height, bottom), c.answer);
        EXPECT_FLOAT_EQ(radius, c.radius);
        EXPECT_FLOAT_EQ(height, c.height);
        ExpectNear(bottom, matVector3(9, 9, 9));
    }
}

namespace {

class DescribedBody : public mvtest::FakeBody {
public:
    using FakeBody::FakeBody;
    // Hands out the address of the member, so a change to description takes effect at the next
    // call and the pointer is good only while the body lives.
    const void* GetCollisionDescription() const override { return &description; }
    std::int32_t description = 4;
};

}  // namespace

TEST(CollisionShapes, SightPointsFromShapeObjectOrPosition)
{
    // A capsule of radius 0.5 and height 2 at (1, 2, 3): m = 2, middle one
    // above the position, top 2.5 above it, foot half a unit above.
    mvtest::FakeBody shaped(1);
    auto* capsule = new phyBVCapsule;
    capsule->Set(matVector3(0, -1, 0), matVector3(0, 1, 0), 0.5f);
    shaped.GiveVolume(capsule, matVector3(0, 0, 0));
    shaped.SetPosition(matVector3(1, 2, 3));
    matVector3 middle, top, foot;
    // True means the points came from a shape or a spatial object. On false they are still filled
    // in, from the position alone.
    EXPECT_TRUE(GetSightPoints(nullptr, shaped, middle, top, &foot));
    ExpectNear(middle, matVector3(1, 3, 3));
    ExpectNear(top, matVector3(1, 4.5f, 3));
    ExpectNear(foot, matVector3(1, 2.5f, 3));

    // A walkable surface alone gives no shape answer; the bounds of the
    // body's spatial object do: radius 2 about (0, 10, 0).
    mvtest::FakeBody stored(2);
    auto* surface = new phyBVWalkableSurface;
    // Three vertices of three floats each, which is 12 bytes per vertex, joined into one triangle
    // by the indices.
    const float vertices[] = {-2, 0, 0, 2, 0, 0, 0, 0, 2};
    const std::uint16_t indices[] = {0, 1, 2};
    surface->SetGeometry(3, 3, vertices, 12, indices);
    stored.GiveVolume(surface, matVector3(0, 0, 0));
    stored.SetPosition(matVector3(0, 10, 0));
    stored.skeleton.GetBone(0).m_radius = 2.0f;
    {
        // The object lives only inside this block, and the same body is asked again after it is
        // gone.
        SpatialObjectEntity object(&stored, true);
        EXPECT_TRUE(GetSightPoints(nullptr, stored, middle, top, &foot));
        ExpectNear(middle, matVector3(0, 10, 0));
        ExpectNear(top, matVector3(0, 12, 0));
        ExpectNear(foot, matVector3(0, 9, 0));
    }
    // With the spatial object destroyed the answer falls back to the position: 10 + 0.5 for the
    // middle.
    EXPECT_FALSE(GetSightPoints(nullptr, stored, middle, top, &foot));
    ExpectNear(middle, matVector3(0, 10.5f, 0));

    // Neither: half a unit, one unit and a quarter above the position.
    mvtest::FakeBody bare(3);
    bare.SetPosition(matVector3(5, 0, 5));
    // The foot is optional, and null leaves it out.
    EXPECT_FALSE(GetSightPoints(nullptr, bare, middle, top, nullptr));
    ExpectNear(middle, matVector3(5, 0.5f, 5));
    ExpectNear(top, matVector3(5, 1, 5));

    // Description 4 rescales by the height factor: H = 2 (top - middle) = 3,
    // base = 1.5, so k = 0.5 gives middle 2.25 and top 3.0.
    DescribedBody described(4);
    auto* again = new phyBVCapsule;
    again->Set(matVector3(0, -1, 0), matVector3(0, 1, 0), 0.5f);
    described.GiveVolume(again, matVector3(0, 0, 0));
    described.SetPosition(matVector3(1, 2, 3));
    // Unscaled, the middle is at 3 and the top at 4.5. With the factor the middle becomes 1.5 +
    // 0.5 * 1.5 and the top 1.5 + 0.5 * 3.
    described.SetHeightFactor(0.5f);
    EXPECT_TRUE(GetSightPoints(nullptr, described, middle, top, nullptr));
    EXPECT_FLOAT_EQ(middle.y, 2.25f);
    EXPECT_FLOAT_EQ(top.y, 3.0f);
    // The height factor is still 0.5, but under this description it has no effect and the top
    // returns to 4.5.
    described.description = 3;
    EXPECT_TRUE(GetSightPoints(nullptr, described, middle, top, nullptr));
    EXPECT_FLOAT_EQ(top.y, 4.5f);
}

TEST(CollisionShapes, ShapeBodiesAndGrownBoxes)
{
    phyBody* body = nullptr;
    ASSERT_TRUE(CreateShapeBody(2, 1, 2, 3, false, body));
    std::unique_ptr<phyBody> owned(body);
    const phySkeleton& skeleton = body->GetSkeleton();
    ASSERT_EQ(skeleton.GetNumBones(), 1);
    const phyBoundingVolume* v = skeleton.GetBone(0).GetBoundingVolume();
    ASSERT_NE(v, nullptr);
    // The volume, its bone and the whole skeleton must agree on one bounding radius.
    EXPECT_FLOAT_EQ(skeleton.GetBone(0).m_radius, v->GetRadius());
    EXPECT_FLOAT_EQ(skeleton.GetBoundingRadius(), v->GetRadius());

    phyBody* grown = nullptr;
    // The margin is added to each half extent: 1, 2 and 3 become 1.5, 2.5 and 3.5.
    ASSERT_TRUE(CreateGrownBoxBody(*body, 0.5f, grown));
    std::unique_ptr<phyBody> ownedGrown(grown);
    const auto* box = static_cast<const phyBVBox*>(grown->GetSkeleton().GetBone(0).GetBoundingVolume());
    ExpectNear(box->GetHalfExtents(), matVector3(1.5f, 2.5f, 3.5f));
    // The source keeps its own box.
    ExpectNear(static_cast<const phyBVBox*>(v)->GetHalfExtents(), matVector3(1, 2, 3));
    // The bounding radius has to follow the grown box and not be carried over from the source.
    EXPECT_FLOAT_EQ(grown->GetSkeleton().GetBoundingRadius(), box->GetRadius());

    mvtest::GameReports capture;
    // The variable is reused as the output and must be nulled on failure. The first body is
    // unaffected, as its unique_ptr still holds it.
    EXPECT_FALSE(CreateShapeBody(9, 1, 1, 1, false, body));
    EXPECT_EQ(body, nullptr);
    EXPECT_EQ(capture.list.size(), 1u);
}
