// Walkable-surface spatial objects over the shared collision-model cache, and
// the bone lookups that name the surfaces.
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/collision/collisionmodel.h"
#include "shared/mv/collision/walkablesurface.h"
#include "shared/mv/spatial/spatialobjectbvws.h"
#include "shared/mv/util/log_capture.h"

#include "lumarc/physics/phySkeleton.h"

#include <zlib.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Morvane;

namespace {

// Two triangles over x, z in 0..4 at y = 0.
const std::vector<float> kSquare = {0, 0, 0, 4, 0, 0, 0, 0, 4, 4, 0, 4};
// The shared edge runs from (4, 0) to (0, 4) in x and z, so a point with x + z below 4 lies in the
// first triangle and one above 4 in the second. The tests use (1, 1) and (3, 3) to tell the two
// apart. Both wind the same way, with B - A cross C - A pointing down.
const std::vector<std::uint16_t> kSquareIndices = {0, 1, 2, 1, 3, 2};

// Builds a surface placed in the world, ready for a spatial object. TransformVertices has to run
// before the object is built, because the object takes its key from the world box. The stride of
// 12 is the bytes of three packed floats.
std::unique_ptr<WalkableSurface> Surface(const std::vector<float>& vertices, const std::vector<std::uint16_t>& indices,
                                         const matVector3& position, float scale = 1.0f)
{
    auto s = std::make_unique<WalkableSurface>();
    s->volume.SetGeometry(int(vertices.size() / 3), int(indices.size()), vertices.data(), 12, indices.data());
    matTransform t;
    t.SetPosition(position);
    t.SetUniformScale(scale);
    s->volume.TransformVertices(t);
    return s;
}

class WalkableSurfaceTest : public LogTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up first and torn down last, so the log is captured for as long
        // as the cache is installed.
        LogTest::SetUp();
        SetCollisionModelCache(&cache);
    }
    void TearDown() override
    {
        ClearCollisionModelCache(&cache);
        LogTest::TearDown();
    }
    // Counts the records whose whole text matches. Comparing the count with 1 therefore checks
    // both the exact wording and that the message was not repeated.
    int Logged(const std::string& text)
    {
        int n = 0;
        for (const LogRecord& r : events.Records())
            n += text == r.message ? 1 : 0;
        return n;
    }
    CollisionModelCache cache;
};

const matVector3 kDown(0, -1, 0);

}  // namespace

TEST_F(WalkableSurfaceTest, OneMeshOneModelEachTestItsOwnMatrix)
{
    // The two squares have the same mesh and differ only in place: a covers x 0..4 at height 0, b
    // covers x 100..104 at height 10. One model serves both, so the place must come from the
    // matrix.
    auto a = Surface(kSquare, kSquareIndices, matVector3(0, 0, 0));
    auto b = Surface(kSquare, kSquareIndices, matVector3(100, 10, 0));
    auto oa = std::make_unique<SpatialObjectBVWS>(a.get(), 7);
    auto ob = std::make_unique<SpatialObjectBVWS>(b.get(), 8);
    EXPECT_EQ(oa->GetTypeTag(), SOWALKABLESURFACE);
    EXPECT_EQ(oa->GetEntityID(), 7u);
    ASSERT_NE(oa->GetModelEntry(), nullptr);
    EXPECT_EQ(oa->GetModelEntry(), ob->GetModelEntry());
    EXPECT_EQ(oa->GetModelEntry()->refCount, 2);
    EXPECT_EQ(cache.size(), 1u);
    // The key is the world box; the surface's own arrays are gone.
    EXPECT_EQ(ob->GetKey().min.x, 100.0f);
    EXPECT_EQ(ob->GetKey().max.z, 4.0f);
    EXPECT_EQ(ob->GetKey().max.y, 10.0f);
    EXPECT_TRUE(b->volume.GetVertices().empty());
    EXPECT_TRUE(b->volume.GetIndices().empty());
    EXPECT_TRUE(b->volume.GetWorldVertices().empty());
    EXPECT_FALSE(b->volume.IsWorldValid());
    // Interleaved tests: each sets its own surface's matrix first.
    for (int i = 0; i < 2; ++i) {
        // Each ray is 10 long and starts 5 above its square, so it ends 5 below. The sphere of
        // radius 1 has its centre 0.5 above b. Asking both surfaces in turn, twice, would show a
        // matrix left over from the other one.
        EXPECT_TRUE(oa->BlocksRay(matVector3(1, 5, 1), kDown, 10));
        EXPECT_FALSE(ob->BlocksRay(matVector3(1, 5, 1), kDown, 10));
        EXPECT_TRUE(ob->BlocksRay(matVector3(101, 15, 1), kDown, 10));
        EXPECT_FALSE(oa->BlocksRay(matVector3(101, 15, 1), kDown, 10));
        EXPECT_TRUE(ob->TouchesSphere(matVector3(102, 10.5f, 2), 1, nullptr));
        EXPECT_FALSE(oa->TouchesSphere(matVector3(102, 10.5f, 2), 1, nullptr));
    }
    oa.reset();
    EXPECT_EQ(ob->GetModelEntry()->refCount, 1);
    // The entry is taken before the object goes, since afterwards there is no object to ask. The
    // cache owns it, so its count can still be read at 0.
    const SharedCollisionModel* entry = ob->GetModelEntry();
    ob.reset();
    EXPECT_EQ(entry->refCount, 0);
    EXPECT_EQ(cache.size(), 1u);  // kept for later surfaces with this mesh
    ClearCollisionModelCache(&cache);
    EXPECT_TRUE(cache.empty());
    EXPECT_EQ(GetCollisionModelCache(), nullptr);
}

TEST_F(WalkableSurfaceTest, EqualChecksumDifferentMeshGetsItsOwnModel)
{
    // Same first third of the vertex bytes (the checksummed part), different rest.
    std::vector<float> other = kSquare;
    other[4] = 50;  // second vertex's y: beyond the first 4 x 4 bytes
    // Guards the premise of the test. The vertices take 48 bytes and a third of that is 16; if
    // these sums differed, the meshes would never share a key and the comparison behind it would
    // go untested.
    ASSERT_EQ(adler32(1, reinterpret_cast<const Bytef*>(kSquare.data()), 16),
              adler32(1, reinterpret_cast<const Bytef*>(other.data()), 16));
    auto a = Surface(kSquare, kSquareIndices, matVector3(0, 0, 0));
    auto b = Surface(other, kSquareIndices, matVector3(0, 0, 0));
    // Same vertices with a shorter index list, so the match has to look at the indices as well as
    // the vertex bytes.
    std::vector<std::uint16_t> oneTriangle = {0, 1, 2};
    auto c = Surface(kSquare, oneTriangle, matVector3(0, 0, 0));
    SpatialObjectBVWS oa(a.get(), 1), ob(b.get(), 2), oc(c.get(), 3);
    EXPECT_NE(oa.GetModelEntry(), ob.GetModelEntry());
    EXPECT_NE(oa.GetModelEntry(), oc.GetModelEntry());
    EXPECT_EQ(cache.size(), 3u);
    // All three models sit under one key, which is why the cache must allow several entries for a
    // checksum.
    EXPECT_EQ(cache.count(cache.begin()->first), 3u);
    // Each answers with its own geometry: only a's second triangle covers (3, 3).
    EXPECT_TRUE(oa.BlocksRay(matVector3(3, 5, 3), kDown, 10));
    EXPECT_FALSE(oc.BlocksRay(matVector3(3, 5, 3), kDown, 10));
    // A fourth surface with a's mesh shares a's model.
    auto d = Surface(kSquare, kSquareIndices, matVector3(5, 0, 0));
    // The shift of 5 along x is no part of the mesh, so it does not stop the model from being
    // shared.
    SpatialObjectBVWS od(d.get(), 4);
    EXPECT_EQ(od.GetModelEntry(), oa.GetModelEntry());
}

TEST_F(WalkableSurfaceTest, BadIndicesAndFarVertices)
{
    // Triangles 0 and 2 name vertex 4 and 9 of four: skipped, reported once.
    const std::vector<std::uint16_t> indices = {0, 1, 4, 0, 1, 2, 9, 1, 2};
    auto s = Surface(kSquare, indices, matVector3(0, 0, 0));
    SpatialObjectBVWS o(s.get(), 1);
    EXPECT_EQ(Logged("Walkable surface mesh: 2 triangles skipped, an index beyond its 4 vertices"), 1);
    // Only the middle triangle (0, 1, 2) is left. It covers (1, 1) but not (3, 3), so a bad
    // triangle costs its own area and nothing else.
    EXPECT_TRUE(o.BlocksRay(matVector3(1, 5, 1), kDown, 10));
    EXPECT_FALSE(o.BlocksRay(matVector3(3, 5, 3), kDown, 10));

    // A vertex at squared length 1e8 is left out of the key and reported.
    const std::vector<float> far = {0, 0, 0, 10000, 0, 0, 0, 0, 4, 1, 0, 1};
    // The one triangle does not use the far vertex 1, so the report and the key come from going
    // over the vertices, not the triangles. Without that vertex the largest x is 1 and the largest
    // z is 4.
    auto f = Surface(far, {0, 2, 3}, matVector3(0, 0, 0));
    SpatialObjectBVWS of(f.get(), 2);
    EXPECT_EQ(Logged("Bad position value in Object: Max = 10000.000000, 0.000000, 0.000000 "), 1);
    EXPECT_EQ(of.GetKey().max.x, 1.0f);
    EXPECT_EQ(of.GetKey().max.z, 4.0f);
}

TEST_F(WalkableSurfaceTest, SphereRadiusFollowsTheScale)
{
    struct Case {
        const char* name;
        float scale;
        matVector3 centre;
        bool touches;
    };
    // The sphere is tested in model space. At scale 2, height 0.9 becomes 0.45 and radius 1
    // becomes 0.5. At scale 20, height 1.1 becomes 0.055, which a radius scaled to 0.05 would miss
    // but the unchanged 1 reaches.
    const Case cases[] = {
        {"scale 2: radius 1 is 0.5 in the model, 0.45 away", 2, {1, 0.9f, 1}, true},
        {"scale 2: 0.55 away", 2, {1, 1.1f, 1}, false},
        {"scale 20: inverse below 0.1, radius unchanged", 20, {1, 1.1f, 1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = Surface(kSquare, kSquareIndices, matVector3(0, 0, 0), c.scale);
        SpatialObjectBVWS o(s.get(), 1);
        // The 9s can't be part of a unit normal, so one left unwritten on a touch would fail the
        // checks below.
        matVector3 n(9, 9, 9);
        EXPECT_EQ(o.TouchesSphere(c.centre, 1, &n), c.touches);
        if (c.touches) {
            // (B - A) x (C - A) of (0,0,0), (4,0,0), (0,0,4), normalised: -y.
            EXPECT_FLOAT_EQ(n.y, -1);
            EXPECT_FLOAT_EQ(n.x, 0);
        }
    }
}

TEST_F(WalkableSurfaceTest, IntersectRayAndNoLineOfSight)
{
    auto s = Surface(kSquare, kSquareIndices, matVector3(0, 5, 0));
    SpatialObjectBVWS o(s.get(), 1);
    float fraction = -1;
    matVector3 n(0, 0, 0);
    ASSERT_TRUE(o.IntersectRay(matVector3(1, 10, 1), kDown, 20, &fraction, &n));
    EXPECT_FLOAT_EQ(fraction, 0.25f);  // 5 of 20
    EXPECT_FLOAT_EQ(n.y, -16);          // twice the area of the 8-unit triangle
    // The surface is 5 below the start, so a length of 4.9 ends just short of it.
    EXPECT_FALSE(o.IntersectRay(matVector3(1, 10, 1), kDown, 4.9f, &fraction, &n));
    // Set after the object was built, so the object must read the mark from the surface at each
    // call. Only BlocksRay heeds it; IntersectRay and TouchesSphere still hit.
    s->noLineOfSight = true;
    EXPECT_FALSE(o.BlocksRay(matVector3(1, 10, 1), kDown, 20));
    EXPECT_TRUE(o.IntersectRay(matVector3(1, 10, 1), kDown, 20, nullptr, nullptr));
    EXPECT_TRUE(o.TouchesSphere(matVector3(1, 5.5f, 1), 1, nullptr));
}

TEST_F(WalkableSurfaceTest, WithoutACacheNothingIsHit)
{
    // The cache has to go before the object is built, as the object looks up its model on
    // construction. The key needs only the world vertices, so it is still right at the end.
    ClearCollisionModelCache(&cache);
    auto s = Surface(kSquare, kSquareIndices, matVector3(0, 0, 0));
    SpatialObjectBVWS o(s.get(), 1);
    EXPECT_EQ(o.GetModelEntry(), nullptr);
    EXPECT_FALSE(o.BlocksRay(matVector3(1, 5, 1), kDown, 10));
    EXPECT_FALSE(o.TouchesSphere(matVector3(1, 0, 1), 1, nullptr));
    EXPECT_EQ(o.GetKey().max.x, 4.0f);
}

TEST(WalkableSurfaceBones, PropertiesAndCollection)
{
    EntityBodyBase::BonePropertyTable table;
    // The name must match in full and in case: "wsname" and "WSNameX" are passed over, and the
    // first of two exact matches wins.
    table[1] = {{"wsname", "lower"}, {"WSNameX", "longer"}, {"WSName", "first"}, {"WSName", "second"}};
    table[2] = {{"WSFlag", ""}, {"wsflag", "x"}};
    table[3] = {{"WSFla", "short"}};
    ASSERT_NE(GetBoneSurfaceName(table, 1), nullptr);
    EXPECT_EQ(*GetBoneSurfaceName(table, 1), "first");
    EXPECT_EQ(GetBoneSurfaceName(table, 2), nullptr);
    // Bone 9 has no row in the table, which counts as having no name.
    EXPECT_EQ(GetBoneSurfaceName(table, 9), nullptr);
    EXPECT_TRUE(HasBoneSurfaceFlag(table, 2));
    EXPECT_FALSE(HasBoneSurfaceFlag(table, 3));
    EXPECT_FALSE(HasBoneSurfaceFlag(table, 1));

    phySkeleton skeleton;
    skeleton.SetNumBones(4);
    for (int i = 0; i < 4; ++i)
        skeleton.GetBone(i).Init(i, i - 1);
    EXPECT_FALSE(HasWalkableSurfaceBone(skeleton));
    std::vector<WalkableSurfaceBone> out;
    EXPECT_EQ(CollectWalkableSurfaceBones(skeleton, table, out), 0);
    skeleton.GetBone(1).SetBoundingVolume(new phyBVWalkableSurface);
    // A bounding volume of another type, so bone 2 must be left out of the collection.
    skeleton.GetBone(2).SetBoundingVolume(new phyBVSurface);
    skeleton.GetBone(3).SetBoundingVolume(new phyBVWalkableSurface);
    EXPECT_TRUE(HasWalkableSurfaceBone(skeleton));
    EXPECT_EQ(CollectWalkableSurfaceBones(skeleton, table, out), 2);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].boneIndex, 1);
    EXPECT_EQ(out[0].name, "first");
    EXPECT_EQ(out[0].skeleton, &skeleton);
    EXPECT_EQ(out[0].volume, skeleton.GetBone(1).GetBoundingVolume());
    // Bone 3 has a row but no "WSName". It is collected all the same, so refusing nameless
    // surfaces is left to the caller.
    EXPECT_EQ(out[1].boneIndex, 3);
    EXPECT_EQ(out[1].name, "");
}
