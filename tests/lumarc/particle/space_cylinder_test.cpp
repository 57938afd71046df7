// The cylinder space and the segment proximity test it stands on.
#include "particle_test_support.h"

#include "lumarc/particle/pfxCylinder.h"
#include "lumarc/particle/pfxSpace.h"

#include <cmath>
#include <memory>

using namespace pfxtest;

// Checks the segment proximity function by itself, then drives cylinders through tables of steps
// and points. Each step row builds a fresh cylinder, so nothing carries over between rows, while
// the placement test keeps one object over several frames to show that its transform does not pile
// up. The chunk test goes from writing to reading back in both modes, then to creation through the
// tagged factory, and ends with chunks that must be refused. The last test overrides the notice
// hook to see which setters report.
class CylinderSpaceTest : public ParticleTest {};

TEST_F(CylinderSpaceTest, SegmentProximity)
{
    struct Case {
        const char* what;
        matVector3 a, b, p;
        float r;
        bool within;
        matVector3 q;
    } cases[] = {
        {"no length", {1, 2, 3}, {1, 2, 3}, {1, 2, 3}, 5, false, {1, 2, 3}},
        {"at the radius", {0, 0, 0}, {10, 0, 0}, {5, 3, 0}, 3, true, {5, 0, 0}},
        {"just outside", {0, 0, 0}, {10, 0, 0}, {5, 3, 0}, 2.9f, false, {5, 0, 0}},
        {"beyond the end", {0, 0, 0}, {10, 0, 0}, {12, 1, 0}, 5, true, {10, 0, 0}},
        {"before the start", {0, 0, 0}, {10, 0, 0}, {-3, 0, 0}, 1, false, {0, 0, 0}},
        {"negative radius on the segment", {0, 0, 0}, {10, 0, 0}, {4, 0, 0}, -1, true, {4, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Filled with 9s so that a row fails if the nearest point is not written; it is expected
        // even when the answer is false.
        matVector3 q(9, 9, 9);
        EXPECT_EQ(pfxClosestPointOnSegment(c.a, c.b, c.p, c.r, q), c.within);
        EXPECT_TRUE(Near(q, c.q)) << q.x << ", " << q.y << ", " << q.z;
    }
}

// Steps against the default cylinder (radius 1, caps at y = +-0.5).
TEST_F(CylinderSpaceTest, StepsAndTheirNormals)
{
    // Each component of a unit vector halfway between two axes. The rim case starts 0.05 outside
    // both the side and the top cap, so its normal blends the two.
    const float h = 0.70710677f;
    struct Case {
        const char* what;
        float radius, length;
        bool caps, invert;
        matVector3 from, to;
        bool hit;
        matVector3 normal;
    } cases[] = {
        {"side entry", 1, 1, true, false, {2, 0, 0}, {0.5f, 0, 0}, true, {1, 0, 0}},
        {"top cap drop", 1, 1, true, false, {0, 2, 0}, {0, 0.4f, 0}, true, {0, 1, 0}},
        {"top cap drop, caps off", 1, 1, false, false, {0, 2, 0}, {0, 0.4f, 0}, false, {}},
        {"leaving the side inverted", 1, 1, true, true, {0.5f, 0, 0}, {1.5f, 0, 0}, true, {-1, 0, 0}},
        {"entering an inverted one", 1, 1, true, true, {2, 0, 0}, {0.5f, 0, 0}, false, {}},
        {"across the rim", 1, 1, true, false, {1.05f, 0.55f, 0}, {0.9f, 0.45f, 0}, true, {h, h, 0}},
        {"along the axis, caps off", 1, 1, false, false, {0.5f, 2, 0}, {0.5f, 0.4f, 0}, false, {}},
        {"negative radius", -1, 1, true, false, {2, 0, 0}, {0.5f, 0, 0}, true, {1, 0, 0}},
        {"negative length", 1, -1, true, false, {2, 0, 0}, {0.5f, 0, 0}, false, {}},
        {"through the whole cylinder", 1, 1, true, false, {2, 0, 0}, {-2, 0, 0}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Length comes before radius here, the reverse of their order in the table, and rotation
        // comes before centre, unlike in the box constructor. Both pairs share a type, so a swap
        // would compile.
        pfxCylinder cylinder(matVector3(0, 0, 0), matVector3(0, 0, 0), c.length, c.radius, c.caps, c.invert);
        matVector3 normal(9, 9, 9);
        EXPECT_EQ(cylinder.Intersect(c.from, c.to, normal), c.hit);
        // The normal has a meaning on a hit alone, so rows that miss leave theirs empty and it is
        // not compared.
        if (c.hit) {
            EXPECT_TRUE(Near(normal, c.normal)) << normal.x << ", " << normal.y << ", " << normal.z;
        }
    }
}

TEST_F(CylinderSpaceTest, ContainmentAndPlacement)
{
    // The default has radius 1 and length 1. The point (0.8, 0, 0.61) lies just outside, as 0.64 +
    // 0.3721 = 1.0121 exceeds 1, while points exactly on the rim count as inside.
    pfxCylinder cylinder;
    pfxCylinder inverted(matVector3(0, 0, 0), matVector3(0, 0, 0), 1, 1, true, true);
    struct Case {
        matVector3 point;
        bool inside;
    } cases[] = {{{1, 0.5f, 0}, true}, {{0, -0.5f, 1}, true}, {{0.8f, 0, 0.61f}, false}, {{0, 0.5001f, 0}, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(cylinder.Contains(c.point), c.inside) << c.point.x << ", " << c.point.y << ", " << c.point.z;
        EXPECT_EQ(inverted.Contains(c.point), c.inside);
    }
    // A negative length leaves nothing inside, not even the centre; it is not taken as its size
    // the way a negative box dimension is.
    pfxCylinder negative(matVector3(0, 0, 0), matVector3(0, 0, 0), -1, 1, true, false);
    EXPECT_FALSE(negative.Contains(matVector3(0, 0, 0)));

    // Rolled a quarter turn, the axis runs along x; the side normal of an
    // entry along y is turned with it.
    pfxCylinder rolled(matVector3(0, 0, 90), matVector3(0, 0, 0), 4, 1, true, false);
    EXPECT_TRUE(rolled.Contains(matVector3(1.9f, 0, 0)));
    EXPECT_FALSE(rolled.Contains(matVector3(0, 1.9f, 0)));
    matVector3 normal;
    // Asserted rather than expected, because the normal read next is set by a hit.
    ASSERT_TRUE(rolled.Intersect(matVector3(0, 3, 0), matVector3(0, 0.5f, 0), normal));
    EXPECT_TRUE(Near(normal, matVector3(0, 1, 0)));

    // Rebuilt from identity: a parent scale of 2 applied every frame stays 2.
    matTransform parent;
    parent.SetUniformScale(2);
    // Three frames tell a rebuild from an accumulation, which would reach a scale of 8.
    for (int frame = 0; frame < 3; ++frame)
        cylinder.UpdateTransform(&parent);
    EXPECT_TRUE(Near(cylinder.GetTransform().GetScale(), matVector3(2, 2, 2)));
    // Inside only thanks to the parent: the scaled radius is 2 and the half length 1, against 1
    // and 0.5 unscaled.
    EXPECT_TRUE(cylinder.Contains(matVector3(1.9f, 0.9f, 0)));

    // The clone carries the cylinder's own values without the parent's scale, so the same point
    // falls outside it.
    std::unique_ptr<pfxSpace> clone(cylinder.Clone());
    auto* copy = dynamic_cast<pfxCylinder*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(Near(copy->GetTransform().GetScale(), matVector3(1, 1, 1)));
    EXPECT_FALSE(copy->Contains(matVector3(1.9f, 0.9f, 0)));
}

// 'CYLS' version 1: Rotation, Center, Length, Radius, Invert, CollideWithCaps.
TEST_F(CylinderSpaceTest, Chunk)
{
    // The two trailing bytes are Invert = 1 and CollideWithCaps = 0. They differ, so swapping them
    // on reading or writing would show.
    const Bytes body = Concat({FloatBody({0, 0, 90, 1, 2, 3, 4, 0.5f}), {1, 0}});
    const Bytes file = BinaryFile(Chunk(pfxTag("CYLS"), 1, body));
    pfxCylinder cylinder(matVector3(0, 0, 90), matVector3(1, 2, 3), 4, 0.5f, false, true);
    EXPECT_EQ(WriteObject(stoChunkBinary, cylinder), file);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        const Bytes bytes = WriteObject(mode, cylinder);
        SaveSeed("particle_space_chunk", "cylinder", mode, bytes);
        pfxCylinder back;
        EXPECT_EQ(Read(bytes, [&](stoChunkReader& r) { return back.Unserialize(r); }), 0);
        EXPECT_TRUE(Near(back.GetRotation(), matVector3(0, 0, 90)));
        EXPECT_TRUE(Near(back.GetCenter(), matVector3(1, 2, 3)));
        EXPECT_EQ(back.GetLength(), 4.0f);
        EXPECT_EQ(back.GetRadius(), 0.5f);
        EXPECT_TRUE(back.GetInvert());
        EXPECT_FALSE(back.GetCollideWithCaps());
        // Proves that reading rebuilds the placement: the axis runs along x from -1 to 3 around
        // the centre (1, 2, 3), so x = 2.9 is just inside.
        EXPECT_TRUE(back.Contains(matVector3(2.9f, 2, 3)));
    }
    pfxSpace* made = nullptr;
    EXPECT_EQ(Read(file, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxSpace>::Create(r, made); }), 0);
    // Takes ownership before the assertion, which could otherwise leave the test early and leak
    // the object.
    std::unique_ptr<pfxSpace> owned(made);
    ASSERT_NE(dynamic_cast<pfxCylinder*>(made), nullptr);
    EXPECT_EQ(made->GetClass()->GetName(), "pfxCylinder");
    EXPECT_EQ(made->GetClass()->GetParent()->GetName(), "pfxSpace");

    struct Case {
        const char* what;
        Bytes file;
        const char* text;
    } refused[] = {
        {"another tag", BinaryFile(Chunk(pfxTag("BOXS"), 1, body)), "Invalid TAG unserializing pfxCylinder"},
        {"version 2", BinaryFile(Chunk(pfxTag("CYLS"), 2, body)), "Invalid chunk version unserializing pfxCylinder"},
        {"cut before the caps flag", BinaryFile(Chunk(pfxTag("CYLS"), 1, Concat({FloatBody({0, 0, 0, 7, 8, 9, 2, 3}), {1}}))),
         nullptr},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        reports.messages.clear();
        pfxCylinder target;
        EXPECT_EQ(Read(c.file, [&](stoChunkReader& r) { return target.Unserialize(r); }), -1);
        if (c.text) {
            EXPECT_TRUE(reports.Saw(c.text));
        } else {
            // What was read stays; the placement is not rebuilt.
            EXPECT_EQ(target.GetRadius(), 3.0f);
            EXPECT_TRUE(target.GetInvert());
            // Had the placement followed the centre (7, 8, 9) just read, the origin would lie
            // about 11.4 from the axis, far outside the radius of 3.
            EXPECT_TRUE(target.Contains(matVector3(0, 0, 0)));
        }
    }
}

TEST_F(CylinderSpaceTest, SettersTellOfWhatTheyChange)
{
    struct Noticed : pfxCylinder {
        void PropertyChanged(const char* name) override { notices.push_back(name); }
        std::vector<std::string> notices;
    } cylinder;
    cylinder.SetCenter(matVector3(5, 0, 0));
    cylinder.SetRotationZ(90);
    cylinder.SetRadius(2);
    // SetRadius adds no entry, so the list ends with the notice from SetRotationZ.
    EXPECT_EQ(cylinder.notices, (std::vector<std::string>{"CenterX", "CenterY", "CenterZ", "Rotation"}));
    // Needs all three setters to have taken effect: the centre brings the axis to x = 5, the roll
    // lays it along x, and the radius of 2 reaches y = 1.9.
    EXPECT_TRUE(cylinder.Contains(matVector3(5, 1.9f, 0)));
}
