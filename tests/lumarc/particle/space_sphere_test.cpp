// The sphere space: containment, crossings, placement under a parent and
// the 'SPHE' chunk.
#include "particle_test_support.h"

#include "lumarc/particle/pfxSphere.h"
#include "ostrel2/math/matTransform.h"

#include <cmath>
#include <memory>

using namespace pfxtest;

class SphereSpaceTest : public ParticleTest {};

TEST_F(SphereSpaceTest, StepsAgainstTheDefaultSphere)
{
    pfxSphere sphere;
    EXPECT_TRUE(sphere.Contains(matVector3(1, 0, 0)));
    EXPECT_FALSE(sphere.Contains(matVector3(1.0001f, 0, 0)));
    // The two end points decide the hit: a plain sphere needs a step from outside to inside, an
    // inverted one from inside to outside. So {-2, 0, 0} to {2, 0, 0} misses although it passes
    // through the ball. The step from the centre leaves an inverted sphere yet expects no hit, as
    // its nearest point is the centre itself, which gives no direction for a normal.
    struct Case {
        const char* what;
        bool invert;
        matVector3 from, to;
        bool hit;
        matVector3 normal;
    } cases[] = {
        {"entering", false, {2, 0, 0}, {0.5f, 0, 0}, true, {1, 0, 0}},
        {"entering an inverted one", true, {2, 0, 0}, {0.5f, 0, 0}, false, {}},
        {"leaving an inverted one", true, {0.5f, 0, 0}, {2, 0, 0}, true, {-1, 0, 0}},
        {"leaving a plain one", false, {0.5f, 0, 0}, {2, 0, 0}, false, {}},
        {"through the ball", false, {-2, 0, 0}, {2, 0, 0}, false, {}},
        {"from the centre, inverted", true, {0, 0, 0}, {2, 0, 0}, false, {}},
        // Toward the path's point nearest the centre (its end here).
        {"slanting in", false, {2, 1, 0}, {0.5f, 0, 0}, true, {1, 0, 0}},
        // Steps the wrong way whose nearest point (0, 0.5, 0) lies across them.
        {"leaving a plain one past its nearest point", false, {-0.5f, 0.5f, 0}, {1.5f, 0.5f, 0}, false, {}},
        {"entering an inverted one past its nearest point", true, {1.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sphere.SetInvert(c.invert);
        // The flag turns round which crossings count, not what is inside: this point is contained
        // under both settings.
        EXPECT_TRUE(sphere.Contains(matVector3(0.5f, 0, 0)));
        // Starts at a value no case expects, so a hit that left the normal unwritten would fail
        // the comparison.
        matVector3 normal(9, 9, 9);
        EXPECT_EQ(sphere.Intersect(c.from, c.to, normal), c.hit);
        if (c.hit) {
            EXPECT_TRUE(Near(normal, c.normal)) << normal.x << ", " << normal.y << ", " << normal.z;
        }
    }
}

// A parent at (10, 0, 0) turned a quarter about y with scale 2, Center
// (1, 0, 0): the ball sits at (11, 0, 0) with radius 2. A step down +z onto
// it is, locally, a step along -x ((0, 0, 5) turned back is (-5, 0, 0),
// halved (-2.5, 0, 0)): the local normal (-1, 0, 0) turns back to (0, 0, 1).
TEST_F(SphereSpaceTest, PlacementUnderAParent)
{
    pfxSphere sphere(matVector3(1, 0, 0), 1, false);
    matTransform parent;
    parent.SetPosition(matVector3(10, 0, 0));
    parent.SetYawPitchRoll(1.5707964f, 0, 0);
    parent.SetUniformScale(2);
    sphere.UpdateTransform(&parent);
    // The parent's position alone moves the centre: 10 + 1 = 11. Had the offset been turned and
    // doubled as well, x would have stayed at 10.
    EXPECT_TRUE(Near(sphere.GetTransform().GetPosition(), matVector3(11, 0, 0)));
    EXPECT_TRUE(sphere.Contains(matVector3(12.9f, 0, 0)));
    EXPECT_FALSE(sphere.Contains(matVector3(13.1f, 0, 0)));
    EXPECT_TRUE(sphere.Contains(matVector3(11, 0, -1.9f)));
    matVector3 normal;
    // The end point lies exactly 2 from the centre, on the surface. The surface counts as inside,
    // so this is an entering step.
    ASSERT_TRUE(sphere.Intersect(matVector3(11, 0, 5), matVector3(11, 0, 2), normal));
    EXPECT_TRUE(Near(normal, matVector3(0, 0, 1), 1e-4f)) << normal.x << ", " << normal.y << ", " << normal.z;
    std::unique_ptr<pfxSpace> clone(sphere.Clone());
    auto* copy = dynamic_cast<pfxSphere*>(clone.get());
    ASSERT_NE(copy, nullptr);
    // The clone does not carry the parent's placement: it is back at its own Center, and the
    // placed centre (11, 0, 0) lies 10 away from it.
    EXPECT_TRUE(Near(copy->GetTransform().GetPosition(), matVector3(1, 0, 0)));
    EXPECT_FALSE(copy->Contains(matVector3(11, 0, 0)));
}

TEST_F(SphereSpaceTest, Chunk)
{
    // Version 2: Center, the squared radius, Invert.
    const Bytes file = BinaryFile(Chunk(pfxTag("SPHE"), 2, Concat({FloatBody({1, 2, 3, 9}), {1}})));
    // The radius goes in as 3 and is stored as its square, the 9 in the expected bytes.
    pfxSphere sphere(matVector3(1, 2, 3), 3, true);
    EXPECT_EQ(WriteObject(stoChunkBinary, sphere), file);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        const Bytes bytes = WriteObject(mode, sphere);
        SaveSeed("particle_space_chunk", "sphere", mode, bytes);
        // Null until the factory fills it in, because the EXPECT below records a failure and lets
        // the test run on.
        pfxSpace* made = nullptr;
        EXPECT_EQ(Read(bytes, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxSpace>::Create(r, made); }), 0);
        std::unique_ptr<pfxSpace> owned(made);
        auto* back = dynamic_cast<pfxSphere*>(made);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->GetRadius(), 3.0f);
        EXPECT_TRUE(back->GetInvert());
        // 2.9 from the centre along z, so this holds only if the sphere's placement was rebuilt
        // from the values read.
        EXPECT_TRUE(back->Contains(matVector3(1, 2, 5.9f)));
    }
    // Version 1 keeps Invert as it was.
    pfxSphere old(matVector3(0, 0, 0), 1, true);
    EXPECT_EQ(Read(BinaryFile(Chunk(pfxTag("SPHE"), 1, FloatBody({0, 0, 0, 4}))),
                   [&](stoChunkReader& r) { return old.Unserialize(r); }),
              0);
    EXPECT_EQ(old.GetRadius(), 2.0f);
    EXPECT_TRUE(old.GetInvert());

    struct Case {
        const char* what;
        Bytes file;
        const char* text;
    } refused[] = {
        {"version 3", BinaryFile(Chunk(pfxTag("SPHE"), 3, FloatBody({0, 0, 0, 1}))),
         "Invalid chunk version unserializing pfxSphere"},
        {"another tag", BinaryFile(Chunk(pfxTag("HALF"), 2, FloatBody({0, 0, 0, 1}))),
         "Invalid TAG unserializing pfxSphere"},
        {"cut after the centre", BinaryFile(Chunk(pfxTag("SPHE"), 2, FloatBody({5, 0, 0}))), nullptr},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        reports.messages.clear();
        pfxSphere target;
        EXPECT_EQ(Read(c.file, [&](stoChunkReader& r) { return target.Unserialize(r); }), -1);
        if (c.text) {
            EXPECT_TRUE(reports.Saw(c.text));
        } else {
            // The centre read stays; the placement is not rebuilt.
            EXPECT_TRUE(Near(target.GetCenter(), matVector3(5, 0, 0)));
            // A ball rebuilt round (5, 0, 0) with its old radius of 1 would leave the origin
            // outside.
            EXPECT_TRUE(target.Contains(matVector3(0, 0, 0)));
        }
    }
}
