// The client's collision manager: how it stores bodies and keeps their debug
// entries, its three colourings of the debug-shape effect, the debug pieces
// of a collision skeleton and their pixels on the software device, and the
// capsule builder.
#include "client/mv/gameclient/capsulebuilder.h"
#include "client/mv/gameclient/clientcollisionmanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "shared/mv/game/fake_body.h"
#include "shared/mv/spatial/bucket.h"
#include "support/body_fixture.h"
#include "support/engine_effect_build.h"
#include "support/piece_draw.h"

#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/physics/phyBoundingVolume.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Morvane;

namespace {

std::unique_ptr<mvtest::FakeBody> Collider(std::uint64_t id, CollisionRole role)
{
    auto body = std::make_unique<mvtest::FakeBody>(id);
    auto* ball = new phyBVSphere;
    ball->Set(matVector3(0, 0, 0), 1.0f);
    body->GiveVolume(ball, matVector3(0, 0, 0));
    body->SetPosition(matVector3(float(id), 0, 0));
    body->SetCollisionRole(role);
    return body;
}

int ObjectsIn(ClientCollisionManager& m)
{
    return m.GetMobilePartition().GetNumObjects() + m.GetBlockingPartition().GetNumObjects() +
           m.GetStaticPartition().GetNumObjects() + m.GetTriggerPartition().GetNumObjects();
}

// The scene bodies a world scene manager is told of.
class SceneLog : public WorldSceneManager::Listener {
public:
    void OnBodyAdded(SceneBody* body) override { added.push_back(body); }
    void OnBodyRemoved(SceneBody* body) override { removed.push_back(body); }
    std::vector<SceneBody*> added, removed;
};

}  // namespace

TEST(ClientCollisionManager, StoringByRole)
{
    struct Case {
        CollisionRole role;
        bool inSet;
        bool inTriggerList;
        int triggerObjects;
    };
    const Case cases[] = {
        {kRoleMobile, true, false, 0},         {kRoleBlocking, true, false, 0}, {kRoleStatic, true, false, 0},
        {kRoleTrigger, false, false, 1},       {kRoleTriggerNoBlock, true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.role));
        auto body = Collider(3, c.role);
        ClientCollisionManager manager;
        EXPECT_TRUE(manager.AddBody(body.get()));
        EXPECT_EQ(manager.ContainsBody(body.get()), c.inSet);
        EXPECT_EQ(manager.GetNumBodies(), c.inSet ? 1u : 0u);
        EXPECT_EQ(manager.GetTriggerList().size(), c.inTriggerList ? 1u : 0u);
        EXPECT_EQ(manager.GetTriggerPartition().GetNumObjects(), c.triggerObjects);
        ASSERT_EQ(manager.GetDebugRegistry().count(body.get()), 1u);
        EXPECT_EQ(manager.GetDebugRegistry().at(body.get()), nullptr);
        // A second store is refused and leaves the one object.
        const void* object = body->GetSpatialObject();
        EXPECT_FALSE(manager.AddBody(body.get()));
        EXPECT_EQ(ObjectsIn(manager), 1);
        EXPECT_EQ(body->GetSpatialObject(), object);
        // Removal takes the object and the entry.
        manager.RemoveBody(body.get());
        EXPECT_EQ(ObjectsIn(manager), 0);
        EXPECT_EQ(body->GetSpatialObject(), nullptr);
        EXPECT_EQ(manager.GetDebugRegistry().count(body.get()), 0u);
        // Clearing takes a Trigger body's object as well, so a body that
        // outlives the manager points at nothing.
        EXPECT_TRUE(manager.AddBody(body.get()));
        manager.Clear();
        EXPECT_EQ(body->GetSpatialObject(), nullptr);
        EXPECT_EQ(ObjectsIn(manager), 0);
        EXPECT_TRUE(manager.GetDebugRegistry().empty());
        EXPECT_TRUE(manager.AddBody(body.get()));
    }
    // A role of None stores nothing and makes no entry.
    ClientCollisionManager manager;
    auto none = Collider(4, kRoleNone);
    EXPECT_TRUE(manager.AddBody(none.get()));
    EXPECT_TRUE(manager.GetDebugRegistry().empty());
    EXPECT_EQ(ObjectsIn(manager), 0);
}

TEST(ClientCollisionManager, DebugSceneBodiesGoWithTheirEntriesAndTheSwitches)
{
    WorldSceneManager world;
    SceneLog log;
    world.AddListener(&log);
    auto a = Collider(1, kRoleStatic), b = Collider(2, kRoleTrigger);
    auto owned = std::make_unique<ClientCollisionManager>();
    ClientCollisionManager& manager = *owned;
    ASSERT_TRUE(manager.AddBody(a.get()));
    ASSERT_TRUE(manager.AddBody(b.get()));
    const auto give = [&](EntityBodyBase* body) {
        auto* scene = new SceneBody;
        scene->Acquire();
        world.AddBody(scene);
        manager.GetDebugRegistry()[body] = scene;
        return scene;
    };
    SceneBody* sa = give(a.get());
    SceneBody* sb = give(b.get());
    // The same switches change nothing; a change discards every scene body
    // and keeps the entries.
    manager.SetDebugDisplay(false, false);
    EXPECT_TRUE(log.removed.empty());
    manager.SetDebugDisplay(true, false);
    EXPECT_EQ(log.removed.size(), 2u);
    EXPECT_EQ(manager.GetDebugRegistry().size(), 2u);
    EXPECT_EQ(manager.GetDebugRegistry().at(a.get()), nullptr);
    EXPECT_TRUE(manager.GetShowSolid());
    // Removing a body takes its scene body out of the world.
    log.removed.clear();
    sa = give(a.get());
    manager.RemoveBody(a.get());
    ASSERT_EQ(log.removed.size(), 1u);
    EXPECT_EQ(log.removed[0], sa);
    EXPECT_EQ(manager.GetDebugRegistry().count(a.get()), 0u);
    // What is left goes at destruction.
    sb = give(b.get());
    log.removed.clear();
    owned.reset();
    ASSERT_EQ(log.removed.size(), 1u);
    EXPECT_EQ(log.removed[0], sb);
    EXPECT_EQ(b->GetSpatialObject(), nullptr);
    world.RemoveListener(&log);
}

TEST(CapsuleBuilder, SizesNormalsAndWinding)
{
    struct Case {
        const char* name;
        matVector3 a, b;
        float radius;
        unsigned segments;
        size_t vertices, triangles;
    };
    const Case cases[] = {
        {"3 segments: h 1", matVector3(0, 0, 0), matVector3(0, 2, 0), 0.5f, 3, 16, 18},
        {"0 segments build as 3", matVector3(0, 0, 0), matVector3(0, 2, 0), 0.5f, 0, 16, 18},
        {"1 segment builds as 3", matVector3(0, 0, 0), matVector3(0, 0, 2), 0.5f, 1, 16, 18},
        {"2 segments build as 3", matVector3(1, 1, 1), matVector3(1, -1, 1), 0.5f, 2, 16, 18},
        {"10 segments: h 5", matVector3(0, 0, 0), matVector3(0, 2, 0), 0.5f, 10, 132, 220},
        {"an axis along x", matVector3(0, 0, 0), matVector3(3, 0, 0), 1.0f, 10, 132, 220},
        {"a slanted axis", matVector3(-1, 2, 0.5f), matVector3(2, 3, -1), 0.75f, 7, 2 * 4 * 8, 7 * 7 * 2},
        {"equal ends: a sphere", matVector3(1, 1, 1), matVector3(1, 1, 1), 1.0f, 6, 2 * 4 * 7, 7 * 6 * 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CapsuleBuilder builder;
        builder.Build(c.a, c.b, c.radius, c.segments);
        EXPECT_EQ(builder.GetFaceType(), 4);
        EXPECT_TRUE(builder.IsIndexed());
        EXPECT_EQ(builder.GetFVF(), 0x112u);
        EXPECT_EQ(builder.GetVertexSize(), 32);
        ASSERT_EQ(size_t(builder.GetNumVertices()), c.vertices);
        ASSERT_EQ(size_t(builder.GetNumFaces()), c.triangles);
        EXPECT_EQ(size_t(builder.GetNumIndices()), 3 * c.triangles);
        // The first half of the vertices is the cap around B, the rest the
        // cap around A; each normal is the unit offset from its cap's centre.
        const auto& v = builder.Vertices();
        for (size_t i = 0; i < v.size(); ++i) {
            const matVector3& centre = i < v.size() / 2 ? c.b : c.a;
            const matVector3 offset = v[i].position - centre;
            EXPECT_NEAR(offset.Magnitude(), c.radius, 1e-5f) << i;
            EXPECT_NEAR((v[i].normal - offset * (1.0f / c.radius)).Magnitude(), 0.0f, 1e-5f) << i;
            EXPECT_GE(v[i].u, 0.0f);
            EXPECT_LE(v[i].u, 1.0f);
        }
        // Every triangle with an area faces away from the axis.
        const matVector3 axis = c.b - c.a;
        for (const gfxShapeTriangle& t : builder.Triangles()) {
            ASSERT_LT(t.index[0], v.size());
            ASSERT_LT(t.index[1], v.size());
            ASSERT_LT(t.index[2], v.size());
            const matVector3 p0 = v[t.index[0]].position, p1 = v[t.index[1]].position, p2 = v[t.index[2]].position;
            const matVector3 n = CrossProduct(p1 - p0, p2 - p0);
            if (n.Magnitude() < 1e-6f)
                continue;  // the rows at the poles
            const matVector3 centroid = (p0 + p1 + p2) * (1.0f / 3.0f);
            float s = axis.MagnitudeSquared() > 0.0f ? DotProduct(centroid - c.a, axis) / axis.MagnitudeSquared() : 0.0f;
            s = s < 0.0f ? 0.0f : s > 1.0f ? 1.0f : s;
            EXPECT_GT(DotProduct(n, centroid - (c.a + axis * s)), 0.0f);
        }
    }
    // 255 segments fill the 16-bit indices exactly (2 x 128 rings of 256);
    // any larger count, up to the largest, builds as 255.
    for (const unsigned count : {255u, 256u, 100000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(count);
        CapsuleBuilder big;
        big.Build(matVector3(0, 0, 0), matVector3(0, 1, 0), 1.0f, count);
        EXPECT_EQ(big.GetNumVertices(), 65536);
        EXPECT_EQ(big.GetNumFaces(), 255 * 255 * 2);
    }
}

// The frame around the axis d: the reference axis is (1, 0, 0) while
// |d.x| < 0.99, else (0, 1, 0); the equator's first column (theta 0) lies
// along s = normalise(d x normalise(H x d)). The poles' normals are d and
// -d, the equators' perpendicular to d.
TEST(CapsuleBuilder, TheReferenceAxisAndTheNormalsAtPolesAndEquators)
{
    const auto frameS = [](const matVector3& d, const matVector3& h) {
        matVector3 u0 = CrossProduct(h, d);
        u0.Normalize();
        matVector3 s = CrossProduct(d, u0);
        s.Normalize();
        return s;
    };
    struct Row {
        const char* name;
        matVector3 axis;
        bool alongX;
    };
    // 0.99 itself, found among nearby directions as the builder normalises
    // them; then well inside and well past it.
    matVector3 exact(0.99f, 0.14106736f, 0.0f);
    for (int k = -50; k <= 50; ++k) {
        matVector3 t(0.99f, 0.14106736f + float(k) * 1e-6f, 0.0f);
        t.Normalize();
        if (t.x == 0.99f) {
            exact = matVector3(0.99f, 0.14106736f + float(k) * 1e-6f, 0.0f);
            break;
        }
    }
    const Row rows[] = {{"|d.x| at 0.99", exact, true},
                        {"|d.x| past 0.99, negative", matVector3(-0.995f, 0.0f, 0.0998f), true},
                        {"|d.x| below 0.99", matVector3(0.9f, 0.4358899f, 0.0f), false},
                        {"along y", matVector3(0.0f, 2.0f, 0.0f), false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const matVector3 a(1, 2, 3), b = a + row.axis;
        matVector3 d = row.axis;
        d.Normalize();
        CapsuleBuilder builder;
        const float r = 0.5f;
        builder.Build(a, b, r, 4);  // h = 2: rings 0 (pole), 1, 2 (equator) around b, then around a
        const auto& v = builder.Vertices();
        ASSERT_EQ(v.size(), 2u * 3u * 5u);
        const matVector3 s = frameS(d, row.alongX ? matVector3(0, 1, 0) : matVector3(1, 0, 0));
        EXPECT_NEAR((v[2 * 5].position - (b + s * r)).Magnitude(), 0.0f, 1e-5f) << "the equator's first column";
        for (unsigned j = 0; j < 5; ++j) {
            EXPECT_NEAR((v[j].normal - d).Magnitude(), 0.0f, 1e-5f) << "the first pole";
            EXPECT_NEAR((v[5 * 5 + j].normal + d).Magnitude(), 0.0f, 1e-5f) << "the second pole";
            EXPECT_NEAR(DotProduct(v[2 * 5 + j].normal, d), 0.0f, 1e-5f) << "the first equator";
            EXPECT_NEAR(DotProduct(v[3 * 5 + j].normal, d), 0.0f, 1e-5f) << "the second equator";
        }
    }
}

namespace {

// The debug-shape effect with the colours a test sets.
const char* const kShapeFx = R"(
float4x4 gWorld : World;
float4 SolidMatDiffuse = float4(1, 0, 0, 1);
float4 SolidMatEmissive = float4(0.2, 0.4, 0.6, 0.8);
float4 WireMatDiffuse = float4(0.2, 0.2, 0.8, 1);
float4 WireMatEmissive = float4(0, 0.4, 0.4, 1);
float4 VS(float3 p : POSITION, float3 n : NORMAL) : POSITION { return mul(float4(p + n * 0.0, 1), gWorld); }
float4 PS() : COLOR { return SolidMatDiffuse + SolidMatEmissive + WireMatDiffuse + WireMatEmissive; }
technique T < string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

class DebugShapes : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        AddEffect("LumVisibleBoundingShape.fx", kShapeFx);
        effSetColorScale(1.0f);
    }
    static std::vector<float> Colour(const effEffect& e, const char* name)
    {
        float v[4] = {9, 9, 9, 9};
        e.GetVector(name, v);
        return {v[0], v[1], v[2], v[3]};
    }
};

void ExpectColour(const std::vector<float>& got, const std::vector<float>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
}

}  // namespace

TEST_F(DebugShapes, InvertedAndDimColours)
{
    ClientCollisionManager manager;
    ASSERT_TRUE(manager.GetDebugEffect().IsValid());
    ExpectColour(Colour(manager.GetDebugEffect(), "SolidMatDiffuse"), {1, 0, 0, 1});
    ExpectColour(Colour(manager.GetInverseEffect(), "SolidMatDiffuse"), {0, 1, 1, 0});
    ExpectColour(Colour(manager.GetDimInverseEffect(), "SolidMatDiffuse"), {0, 0.25f, 0.25f, 0});
    // Bytes 51, 102, 153, 204 complemented: 204, 153, 102, 51.
    ExpectColour(Colour(manager.GetInverseEffect(), "SolidMatEmissive"), {0.8f, 0.6f, 0.4f, 0.2f});
    ExpectColour(Colour(manager.GetDimInverseEffect(), "SolidMatEmissive"), {0.2f, 0.15f, 0.1f, 0.2f});
    ExpectColour(Colour(manager.GetInverseEffect(), "WireMatDiffuse"), {0.8f, 0.8f, 0.2f, 0});
    ExpectColour(Colour(manager.GetInverseEffect(), "WireMatEmissive"), {1, 0.6f, 0.6f, 0});
    // Three instances: the inverted ones do not change the authored one.
    EXPECT_NE(manager.GetInverseEffect().GetImpl(), manager.GetDebugEffect().GetImpl());
    EXPECT_NE(manager.GetDimInverseEffect().GetImpl(), manager.GetInverseEffect().GetImpl());
}

TEST_F(DebugShapes, OnePiecePerDrawableBoneVolume)
{
    // Bones: a sphere, a box, a capsule of radius 0.5, an aligned cylinder,
    // a walkable surface and none.
    phySkeleton skeleton;
    skeleton.SetNumBones(6);
    for (int i = 0; i < 6; ++i) {
        skeleton.GetBone(i).Init(i, -1);
        skeleton.GetBone(i).m_position = matVector3(float(3 * i), 0, 0);
    }
    auto* sphere = new phyBVSphere;
    sphere->Set(matVector3(0, 0, 0), 1.0f);
    auto* box = new phyBVBox;
    box->Set(matVector3(0, 0, 0), matVector3(1, 0.5f, 0.25f));
    auto* capsule = new phyBVCapsule;
    capsule->Set(matVector3(0, -1, 0), matVector3(0, 1, 0), 0.5f);
    auto* cylinder = new phyBVAlignedCylinder;
    cylinder->Set(matVector3(0, 0, 0), 2.0f, 0.5f);
    auto* surface = new phyBVWalkableSurface;
    static const float square[] = {0, 0, 0, 1, 0, 0, 0, 0, 1};
    static const std::uint16_t indices[] = {0, 1, 2};
    surface->SetGeometry(3, 3, square, 12, indices);
    skeleton.GetBone(0).SetBoundingVolume(sphere);
    skeleton.GetBone(1).SetBoundingVolume(box);
    skeleton.GetBone(2).SetBoundingVolume(capsule);
    skeleton.GetBone(3).SetBoundingVolume(cylinder);
    skeleton.GetBone(4).SetBoundingVolume(surface);
    skeleton.UpdateBoundingRadii();
    skeleton.Invalidate(phySkeletonDirtyAll);

    ClientCollisionManager manager;
    gfxBody body;
    ClientCollisionManager::BuildDebugPieces(skeleton, manager.GetInverseEffect(), body);
    ASSERT_EQ(body.GetNumPieces(), 4);
    const int bones[] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        gfxGeometryPiece* piece = body.GetPiece(i);
        EXPECT_EQ(piece->GetFlags() & 0x182u, 0x182u);
        EXPECT_EQ(piece->GetEffect().GetImpl(), manager.GetInverseEffect().GetImpl());
        EXPECT_EQ(piece->GetTransform(), &skeleton.GetBone(bones[i]).m_world);
        EXPECT_TRUE(piece->HasFaces());
    }
    // The capsule of radius 0.5 is drawn with min(trunc(12.84), 10) segments.
    EXPECT_EQ(body.GetPiece(2)->GetNumVertices(), 132);
    // The bones' world transforms were brought up to date first.
    EXPECT_FLOAT_EQ(skeleton.GetBone(3).m_world.GetPosition().x, 9.0f);
}

namespace {

// The engine's own effect files, so the debug pieces draw through the
// authored debug-shape effect and its blend, with the vertex declarations
// the device binds.
class DebugShapeDrawing : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        declarations = std::make_unique<effVertexDeclFactory>();
    }
    void TearDown() override
    {
        declarations.reset();
        BodyFixture::TearDown();
    }
    std::unique_ptr<effVertexDeclFactory> declarations;
};

// Distance from (x, y) to the segment from (ax, ay) to (bx, by).
float SegmentDistance(float x, float y, float ax, float ay, float bx, float by)
{
    const float dx = bx - ax, dy = by - ay;
    const float span = dx * dx + dy * dy;
    float t = span > 0.0f ? ((x - ax) * dx + (y - ay) * dy) / span : 0.0f;
    t = t < 0.0f ? 0.0f : t > 1.0f ? 1.0f : t;
    return std::hypot(x - ax - t * dx, y - ay - t * dy);
}

// Where a clip point lies against a drawn outline: well inside, well
// outside, or near the edge (not checked).
enum class Side { Inside, Edge, Outside };

}  // namespace

TEST_F(DebugShapeDrawing, SolidColourBlendedInsideEachOutlineOnly)
{
    // Half a pixel of the 64 x 64 target in clip units.
    constexpr float kHalfPixel = 0.5f / 32.0f;
    struct Row {
        const char* name;
        std::function<phyBoundingVolume*()> volume;
        matVector3 bone;
        std::function<Side(float x, float y)> side;
    };
    const Row rows[] = {
        // Centre (0.2, -0.1) on a bone at (-0.1, 0.2): a circle of 0.4 about
        // (0.1, 0.1). Twelve corners on the sphere, inside radius 0.4 x 0.795.
        {"sphere",
         [] {
             auto* v = new phyBVSphere;
             v->Set(matVector3(0.2f, -0.1f, 0.5f), 0.4f);
             return v;
         },
         matVector3(-0.1f, 0.2f, 0.0f),
         [](float x, float y) {
             const float d = std::hypot(x - 0.1f, y - 0.1f);
             return d < 0.3f ? Side::Inside : d > 0.4f + kHalfPixel ? Side::Outside : Side::Edge;
         }},
        // Centre (-0.1, 0.05), half extents 0.3 x 0.2, on a bone at
        // (0.1, 0.1): x -0.3 ... 0.3, y -0.05 ... 0.35.
        {"box",
         [] {
             auto* v = new phyBVBox;
             v->Set(matVector3(-0.1f, 0.05f, 0.5f), matVector3(0.3f, 0.2f, 0.25f));
             return v;
         },
         matVector3(0.1f, 0.1f, 0.0f),
         [](float x, float y) {
             const float dx = std::fabs(x) - 0.3f, dy = std::fabs(y - 0.15f) - 0.2f;
             return dx < -kHalfPixel && dy < -kHalfPixel ? Side::Inside
                    : dx > kHalfPixel || dy > kHalfPixel ? Side::Outside
                                                         : Side::Edge;
         }},
        // From (0, -0.3) to (0, -0.1), radius 0.4, on a bone at (0.1, -0.3):
        // drawn from centre + (0, r) to that plus twice the half axis, an
        // axis from (0.1, -0.1) to (0.1, 0.1). Ten-sided rings and five-row
        // caps keep within 0.4 and cover 0.4 cos 18 deg cos 9 deg = 0.375.
        {"capsule",
         [] {
             auto* v = new phyBVCapsule;
             v->Set(matVector3(0, -0.3f, 0.5f), matVector3(0, -0.1f, 0.5f), 0.4f);
             return v;
         },
         matVector3(0.1f, -0.3f, 0.0f),
         [](float x, float y) {
             const float d = SegmentDistance(x, y, 0.1f, -0.1f, 0.1f, 0.1f);
             return d < 0.32f ? Side::Inside : d > 0.4f + kHalfPixel ? Side::Outside : Side::Edge;
         }},
    };
    ClientCollisionManager manager;
    ASSERT_TRUE(manager.GetDebugEffect().IsValid());
    // The solid pass: saturate(diffuse + emissive) = (0, 0.7, 0.7) at the
    // diffuse alpha 0.2, blended once over grey 64 (a closed shape keeps one
    // layer through the culling): red 0.8 x 64 = 51.2, green and blue
    // 0.2 x 0.7 x 255 + 51.2 = 86.9.
    const int want[3] = {51, 87, 87};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        phySkeleton skeleton;
        skeleton.SetNumBones(1);
        skeleton.GetBone(0).Init(0, -1);
        skeleton.GetBone(0).m_position = row.bone;
        skeleton.GetBone(0).SetBoundingVolume(row.volume());
        skeleton.UpdateBoundingRadii();
        skeleton.Invalidate(phySkeletonDirtyAll);
        gfxBody body;
        ClientCollisionManager::BuildDebugPieces(skeleton, manager.GetDebugEffect(), body);
        ASSERT_EQ(body.GetNumPieces(), 1);
        gfxGeometryPiece& piece = *body.GetPiece(0);
        // An identity view and projection: a world point is its clip point,
        // and pixel (x, y) has its centre at clip (x / 32 - 1, 1 - y / 32).
        ID3DXEffect* fx = piece.GetEffect().GetImpl()->GetDeviceEffect()->GetEffect();
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        ASSERT_EQ(fx->SetMatrix("gViewProjectionMatrix", &identity), D3D_OK);
        dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        const std::vector<uint32_t> pixels = mvtest::DrawPiece(piece, piece.GetEffect(), gfx, dev, nullptr, 0xFF404040);
        ASSERT_EQ(pixels.size(), 64u * 64u);
        int inside = 0, wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const uint32_t got = pixels[size_t(y) * 64 + size_t(x)];
                bool ok = true;
                switch (row.side(float(x) / 32.0f - 1.0f, 1.0f - float(y) / 32.0f)) {
                case Side::Inside:
                    ++inside;
                    for (int c = 0; c < 3; ++c)
                        ok = ok && std::abs(int((got >> (16 - 8 * c)) & 0xFF) - want[c]) <= 1;
                    break;
                case Side::Outside:
                    ok = (got & 0xFFFFFFu) == 0x404040u;
                    break;
                case Side::Edge:
                    break;
                }
                if (!ok && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(inside, 150);  // the outline is not missed altogether
    }
}
