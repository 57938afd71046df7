/*
 * Checks how a bounding box keeps its two corners and its enclosing sphere in step as it is grown,
 * merged, ray-tested and stored. Corners and sphere are checked separately throughout, because the
 * sphere is not just the half diagonal of the corners. Most tests build boxes through a setter and
 * compare against hand-worked numbers, with matTransform objects supplying the world placement
 * where one is needed. The chunk test writes bytes through WriteChunks and hands them to
 * Unserialize through ReadChunks, including hand-built old and refused chunks.
 */
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/math/matTransform.h"
#include "physics_test_support.h"

#include <cfloat>
#include <cmath>

TEST(BoundingBox, BuildingFromPointsAndCorners)
{
    phyBoundingBox box;
    EXPECT_TRUE(box.IsEmpty());
    const float one[3] = {1, 2, 3};
    // The arguments after the data are the stride in bytes and the point count; 12 is three packed
    // floats.
    box.FromPoints(one, 12, 1);
    EXPECT_FALSE(box.IsEmpty());
    EXPECT_EQ(box.GetMin(), matVector3(1, 2, 3));
    EXPECT_EQ(box.GetMax(), matVector3(1, 2, 3));
    EXPECT_EQ(box.GetCentre(), matVector3(1, 2, 3));
    EXPECT_EQ(box.GetRadius(), 0.0f);

    // An empty box takes the farthest point; a filled one half its diagonal.
    const float pts[2][4] = {{0, 0, 0, 99}, {4, 0, 0, 99}};
    phyBoundingBox fresh;
    // The stride of 16 steps over the fourth float, so a 99 in the results would mean the padding
    // was read as a coordinate.
    fresh.FromPoints(pts, 16, 2);
    EXPECT_EQ(fresh.GetCentre(), matVector3(2, 0, 0));
    EXPECT_FLOAT_EQ(fresh.GetRadius(), 2.0f);
    // Adding (1,3,4) stretches the corners to (0,0,0) and (4,3,4), so the half extents are 2, 1.5
    // and 2, whose squares are the terms in the radius below.
    const float far[3] = {1, 3, 4};
    fresh.FromPoints(far, 12, 1);
    EXPECT_EQ(fresh.GetMin(), matVector3(0, 0, 0));
    EXPECT_EQ(fresh.GetMax(), matVector3(4, 3, 4));
    EXPECT_FLOAT_EQ(fresh.GetRadius(), std::sqrt(4.0f + 2.25f + 4.0f));

    phyBoundingBox corners;
    corners.SetMinMax({0, 0, 0}, {2, 2, 2});
    EXPECT_EQ(corners.GetCentre(), matVector3(1, 1, 1));
    EXPECT_FLOAT_EQ(corners.GetRadius(), std::sqrt(3.0f));
}

TEST(BoundingBox, MergingSpheresAndTransformedChildren)
{
    phyBoundingBox a, b;
    a.SetSphere({0, 0, 0}, 1);
    b.SetSphere({10, 0, 0}, 1);
    // The spheres span x from -1 to 11, so the joint sphere has diameter 12 and centre x 5. The
    // half diagonal of the merged corners would be sqrt(36 + 1 + 1), about 6.16, so the radius
    // must come from the spheres.
    EXPECT_TRUE(a.Merge(b));
    EXPECT_FLOAT_EQ(a.GetRadius(), 6.0f);
    EXPECT_NEAR(a.GetCentre().x, 5.0f, 1e-5f);
    EXPECT_EQ(a.GetMin(), matVector3(-1, -1, -1));
    EXPECT_EQ(a.GetMax(), matVector3(11, 1, 1));
    phyBoundingBox inside;
    // The centre lies 0.5 from the merged centre and the radius is 0.5, so it reaches 1 out of 6
    // and nothing may move, not even by rounding.
    inside.SetSphere({5, 0.5f, 0}, 0.5f);
    const matVector3 centre = a.GetCentre();
    a.Merge(inside);
    EXPECT_EQ(a.GetCentre(), centre);
    EXPECT_FLOAT_EQ(a.GetRadius(), 6.0f);

    // A child at (3,0,0) scaled 2 into a parent at the origin.
    phyBoundingBox parent, child;
    child.SetSphere({1, 0, 0}, 1);
    matTransform childT, parentT;
    childT.SetPosition({3, 0, 0});
    childT.SetUniformScale(2);
    // The child centre maps to 1 * 2 + 3 = 5 and its radius to 1 * 2 = 2. The empty parent takes
    // that sphere over, and its corners follow as centre plus and minus radius.
    EXPECT_TRUE(parent.MergeTransformed(childT, child, parentT));
    EXPECT_EQ(parent.GetCentre(), matVector3(5, 0, 0));
    EXPECT_FLOAT_EQ(parent.GetRadius(), 2.0f);
    EXPECT_EQ(parent.GetMin(), matVector3(3, -2, -2));
    EXPECT_EQ(parent.GetMax(), matVector3(7, 2, 2));

    phyBoundingBox untouched;
    untouched.SetSphere({0, 0, 0}, 1);
    matTransform flat;
    // A zero scale on one axis makes the merge leave the target alone. Had the child been merged,
    // its sphere around (1,0,0) would have pushed the maximum x to 2.
    flat.SetScale(1, 0, 1);
    untouched.MergeTransformed(flat, child, parentT);
    EXPECT_EQ(untouched.GetCentre(), matVector3(0, 0, 0));
    EXPECT_EQ(untouched.GetRadius(), 1.0f);
    EXPECT_EQ(untouched.GetMax(), matVector3(1, 1, 1));
}

TEST(BoundingBox, RaysAgainstTheBox)
{
    phyBoundingBox box;
    box.SetMinMax({-1, -1, -1}, {1, 1, 1});
    matTransform identity;
    matTransform moved;
    moved.SetPosition({10, 0, 0});
    moved.SetUniformScale(2);
    struct Case {
        const char* name;
        matTransform* transform;
        matVector3 origin, direction;
        bool hit;
        // Counted in lengths of the direction vector, not in world units: from y = -5 with
        // direction (0, 2, 0) the face y = -1 is reached at 2, although it is 4 away. An origin
        // inside the box gives 0.
        float distance;
    } cases[] = {
        {"origin inside", &identity, {0.5f, 0, 0}, {1, 0, 0}, true, 0.0f},
        {"down onto the max-y face", &identity, {0, 5, 0}, {0, -1, 0}, true, 4.0f},
        {"up onto the min-y face", &identity, {0, -5, 0.5f}, {0, 2, 0}, true, 2.0f},
        {"slanted ray meets y=1 outside, then the min-x face", &identity, {-3, 2.5f, 0}, {1, -1, 0}, true, 2.0f},
        {"grazes the edge (-1, 1)", &identity, {-3, 3, 0}, {1, -1, 0}, false, 0.0f},
        {"passes beside", &identity, {-3, 1.5f, 0}, {1, 0, 0}, false, 0.0f},
        {"points away", &identity, {3, 0, 0}, {1, 0, 0}, false, 0.0f},
        // World box [8, 12]; the local direction is halved.
        {"through a scaled and moved transform", &moved, {0, 0, 0}, {1, 0, 0}, true, 8.0f},
    };
    for (const Case& c : cases) {
        // The preset is compared only for hits, so a miss makes no demand on the output.
        float distance = -1.0f;
        EXPECT_EQ(box.IntersectRay(*c.transform, c.origin, c.direction, &distance), c.hit) << c.name;
        if (c.hit) {
            EXPECT_FLOAT_EQ(distance, c.distance) << c.name;
        }
    }
    // An empty box is missed even by a ray that starts at its local origin.
    phyBoundingBox empty;
    EXPECT_FALSE(empty.IntersectRay(identity, {0, 0, 0}, {1, 0, 0}, nullptr));

    phyBoundingBox sphere;
    sphere.SetSphere({0, 0, 5}, 1);
    float d = 0;
    // Direction comes first and origin second here, the reverse of IntersectRay. The sphere's near
    // side is at z = 5 - 1 = 4.
    EXPECT_TRUE(sphere.IntersectRaySphere({0, 0, 1}, {0, 0, 0}, identity, &d));
    EXPECT_FLOAT_EQ(d, 4.0f);
    EXPECT_FALSE(sphere.IntersectRaySphere({0, 0, -1}, {0, 0, 0}, identity, &d));
    EXPECT_TRUE(sphere.IntersectRaySphere({0, 0, 1}, {0, 0, 5}, identity, &d));
    EXPECT_FLOAT_EQ(d, -1.0f);  // from inside: behind the origin
}

TEST(BoundingBox, ValidityAndSphereOverlap)
{
    phyBoundingBox big, wide, empty, fine;
    big.SetSphere({0, 0, 0}, 100000);
    // The half diagonal is only about 50000, so it is the corner coordinate that makes this box
    // invalid. The limit itself is already out of range, as 100000 fails and 99999 passes.
    wide.SetMinMax({0, 0, 0}, {100000, 1, 1});
    fine.SetSphere({0, 0, 0}, 99999);
    EXPECT_FALSE(big.IsValid());
    EXPECT_FALSE(wide.IsValid());
    EXPECT_TRUE(empty.IsValid());
    EXPECT_TRUE(fine.IsValid());

    phyBoundingBox a, b;
    a.SetSphere({0, 0, 0}, 1);
    b.SetSphere({0, 0, 0}, 1);
    matTransform ta, tb;
    tb.SetPosition({1.999f, 0, 0});
    EXPECT_TRUE(a.SpheresOverlap(b, ta, tb));
    // The radii add up to 2, and a centre distance of exactly 2 is touching, which does not count
    // as overlap.
    tb.SetPosition({2, 0, 0});
    EXPECT_FALSE(a.SpheresOverlap(b, ta, tb));
}

TEST(BoundingBox, ChunkVersions)
{
    // Version 1 holds the two corners, the centre and the radius, with no separate mark for an
    // empty box; a radius of zero or less stands for that.
    auto v1 = [](float radius) {
        return WriteChunks(stoChunkBinary, [=](stoChunkWriter& w) {
            const float lo[3] = {-1, -2, -3}, hi[3] = {4, 5, 6}, c[3] = {1, 1, 1};
            w.BeginChunk(phyTag("BBOX"), 1);
            w.WriteFloatArray(3, lo);
            w.WriteFloatArray(3, hi);
            w.WriteFloatArray(3, c);
            w.WriteFloat(&radius);
            w.EndChunk();
        });
    };
    struct Case {
        float radius;
        bool empty;
    } cases[] = {{0.0f, true}, {-1.0f, true}, {0.5f, false}};
    for (const Case& c : cases) {
        phyBoundingBox box;
        ASSERT_EQ(ReadChunks(v1(c.radius), [&](stoChunkReader& r) { return box.Unserialize(r); }), 0);
        EXPECT_EQ(box.IsEmpty(), c.empty) << c.radius;
        EXPECT_EQ(box.GetMin(), matVector3(-1, -2, -3));  // corners as stored either way
        EXPECT_EQ(box.GetMax(), matVector3(4, 5, 6));
        if (c.empty) {
            // Growing an empty box starts from nothing, not from the stored corners.
            const float p[3] = {0, 0, 0};
            box.FromPoints(p, 12, 1);
            EXPECT_EQ(box.GetMin(), matVector3(0, 0, 0));
            EXPECT_EQ(box.GetMax(), matVector3(0, 0, 0));
        }
    }
    for (int mode : {stoChunkBinary, stoChunkText}) {
        phyBoundingBox source, read;
        // These values and their midpoint (0.25, 2, -3.75) are exact in binary floating point.
        source.SetMinMax({-1.5f, 0.25f, -8}, {2, 3.75f, 0.5f});
        const std::string bytes = WriteChunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(source.Serialize(w), 0); });
        ASSERT_EQ(ReadChunks(bytes, [&](stoChunkReader& r) { return read.Unserialize(r); }), 0);
        EXPECT_FALSE(read.IsEmpty());
        EXPECT_SAME_VECTOR(read.GetMin(), source.GetMin());
        EXPECT_SAME_VECTOR(read.GetMax(), source.GetMax());
        EXPECT_SAME_VECTOR(read.GetCentre(), source.GetCentre());
        phyBoundingBox emptySource, emptyRead;
        // Filled beforehand so that the read has to clear old contents, not merely leave a new box
        // empty.
        emptyRead.SetSphere({1, 1, 1}, 1);
        const std::string e = WriteChunks(mode, [&](stoChunkWriter& w) { emptySource.Serialize(w); });
        ASSERT_EQ(ReadChunks(e, [&](stoChunkReader& r) { return emptyRead.Unserialize(r); }), 0);
        EXPECT_TRUE(emptyRead.IsEmpty()) << ModeName(mode);
        // With the minimum at FLT_MAX, the next point added becomes the minimum whatever its
        // value.
        EXPECT_EQ(emptyRead.GetMin().x, FLT_MAX);
    }
    PhysicsReports reports;
    phyBoundingBox box;
    const std::string v3 = WriteChunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(phyTag("BBOX"), 3);
        w.EndChunk();
    });
    // Both chunks have no body, so the refusal must come from the tag or version alone.
    const std::string other = WriteChunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(phyTag("BVOL"), 2);
        w.EndChunk();
    });
    EXPECT_EQ(ReadChunks(v3, [&](stoChunkReader& r) { return box.Unserialize(r); }), -1);
    EXPECT_EQ(ReadChunks(other, [&](stoChunkReader& r) { return box.Unserialize(r); }), -1);
    EXPECT_EQ(reports.messages, (std::vector<std::string>{"Invalid chunk version unserializing phyBoundingBox",
                                                          "Invalid TAG unserializing phyBoundingBox"}));
}
