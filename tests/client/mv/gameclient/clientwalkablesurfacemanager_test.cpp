// The client walkable-surface manager's drawing: the walkable and no-walk
// colourings, the scene bodies made and destroyed as the drawing is
// switched and entities come and go, their pixels on the software device,
// and tracked surfaces.
#include "client/mv/gameclient/clientwalkablesurfacemanager.h"
#include "client/mv/gameclient/clientcollisionmanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/terrain/terrainmanagerclient.h"
#include "shared/mv/game/fake_body.h"
#include "shared/mv/spatial/spatialobjectbvws.h"
#include "support/body_fixture.h"
#include "support/engine_effect_build.h"
#include "support/piece_draw.h"

#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxView.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "ostrel2/math/matD3DX.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace Morvane;

namespace {

const char* const kShapeFx = R"(
float4x4 gWorld : World;
float4 SolidMatDiffuse; float4 SolidMatEmissive; float4 WireMatDiffuse; float4 WireMatEmissive;
float4 VS(float3 p : POSITION, float3 n : NORMAL) : POSITION { return mul(float4(p + n * 0.0, 1), gWorld); }
float4 PS() : COLOR { return SolidMatDiffuse + SolidMatEmissive + WireMatDiffuse + WireMatEmissive; }
technique T < string VertexDecl = "position0 float3 normal0 float3"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

// Bones with a 4 x 4 surface each, named; some no-walk; or no surface.
struct Bone {
    const char* name;
    bool noWalk = false;
    bool surface = true;
};

class Entity : public mvtest::FakeBody {
public:
    Entity(std::uint64_t id, const std::vector<Bone>& bones) : FakeBody(id)
    {
        static const float square[] = {0, 0, 0, 4, 0, 0, 0, 0, 4, 4, 0, 4};
        static const std::uint16_t indices[] = {0, 1, 2, 1, 3, 2};
        skeleton.SetNumBones(int(bones.size()));
        for (size_t i = 0; i < bones.size(); ++i) {
            phyBone& bone = skeleton.GetBone(int(i));
            bone.Init(int(i), -1);
            bone.m_position = matVector3(float(10 * i), 0, 0);
            if (bones[i].surface) {
                auto* v = new phyBVWalkableSurface;
                v->SetGeometry(4, 6, square, 12, indices);
                v->SetNoWalk(bones[i].noWalk);
                bone.SetBoundingVolume(v);
            }
            GetBoneProperties()[std::int32_t(i)] = {{"WSName", bones[i].name}};
        }
        skeleton.UpdateBoundingRadii();
        skeleton.Invalidate(phySkeletonDirtyAll);
    }
};

class SceneLog : public WorldSceneManager::Listener {
public:
    void OnBodyAdded(SceneBody* body) override { added.push_back(body); }
    void OnBodyRemoved(SceneBody* body) override { removed.push_back(body); }
    std::vector<SceneBody*> added, removed;
};

class SurfaceDrawing : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        ServeEffects();
        effSetColorScale(1.0f);
        SetCollisionModelCache(&cache);
        scene.AddListener(&log);
        manager = std::make_unique<ClientWalkableSurfaceManager>(terrain);
        manager->SetWorldScene(&scene);
    }
    void TearDown() override
    {
        manager.reset();
        scene.RemoveListener(&log);
        ClearCollisionModelCache(&cache);
        BodyFixture::TearDown();
    }
    virtual void ServeEffects() { AddEffect("LumVisibleBoundingShape.fx", kShapeFx); }
    static std::vector<float> Colour(const effEffect& e, const char* name)
    {
        float v[4] = {9, 9, 9, 9};
        e.GetVector(name, v);
        return {v[0], v[1], v[2], v[3]};
    }
    size_t InScene() const { return log.added.size() - log.removed.size(); }

    CollisionModelCache cache;
    TerrainManagerClient terrain;
    WorldSceneManager scene;
    SceneLog log;
    std::unique_ptr<ClientWalkableSurfaceManager> manager;
};

// A colour packed to bytes (nearest, ties to even, as the device's packing
// does), complemented and unpacked.
std::vector<float> Complement(const std::vector<float>& c)
{
    std::vector<float> out;
    for (float x : c) {
        const long byte = std::lrint(x * 255.0f);
        out.push_back(float(255 - byte) / 255.0f);
    }
    return out;
}

void ExpectColour(const std::vector<float>& got, const std::vector<float>& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-6f) << i;
}

}  // namespace

TEST_F(SurfaceDrawing, WalkableAndNoWalkColours)
{
    const std::vector<float> solid = {0, 0.1f, 1, 0.5f}, wire = {0, 0, 0.9f, 1};
    ExpectColour(Colour(manager->GetWalkableEffect(), "SolidMatDiffuse"), solid);
    ExpectColour(Colour(manager->GetWalkableEffect(), "SolidMatEmissive"), solid);
    ExpectColour(Colour(manager->GetWalkableEffect(), "WireMatDiffuse"), wire);
    ExpectColour(Colour(manager->GetWalkableEffect(), "WireMatEmissive"), wire);
    ExpectColour(Colour(manager->GetNoWalkEffect(), "SolidMatDiffuse"), Complement(solid));
    ExpectColour(Colour(manager->GetNoWalkEffect(), "WireMatEmissive"), Complement(wire));
    EXPECT_NE(manager->GetNoWalkEffect().GetImpl(), manager->GetWalkableEffect().GetImpl());
}

TEST_F(SurfaceDrawing, ShowingAndHiding)
{
    Entity a(1, {{"floor"}, {"pit", true}}), b(2, {{"roof"}}), bare(3, {{"none", false, false}}),
        bare2(4, {{"none", false, false}});
    ASSERT_EQ(manager->AddWalkableSurfaces(&a), 1);
    ASSERT_EQ(manager->AddWalkableSurfaces(&bare), 1);
    // Off: recorded without a body; an entity without surfaces is not recorded.
    ASSERT_EQ(manager->GetSurfaceBodies().size(), 1u);
    EXPECT_EQ(manager->GetSurfaceBodies().at(&a), nullptr);
    EXPECT_EQ(InScene(), 0u);

    struct Step {
        const char* name;
        std::function<void()> act;
        size_t inScene;
        size_t walkable, noWalk;
    };
    const Step steps[] = {
        {"show", [&] { manager->SetShowWalkableSurfaces(true); }, 1, 1, 1},
        {"show again", [&] { manager->SetShowWalkableSurfaces(true); }, 1, 1, 1},
        {"an entity added while shown", [&] { ASSERT_EQ(manager->AddWalkableSurfaces(&b), 1); }, 2, 2, 1},
        // nothing to draw: no body is made (none is left behind either)
        {"an entity without surfaces added while shown", [&] { ASSERT_EQ(manager->AddWalkableSurfaces(&bare2), 1); },
         2, 2, 1},
        {"hide", [&] { manager->SetShowWalkableSurfaces(false); }, 0, 0, 0},
        {"hide again", [&] { manager->SetShowWalkableSurfaces(false); }, 0, 0, 0},
        {"show both", [&] { manager->SetShowWalkableSurfaces(true); }, 2, 2, 1},
        {"remove one", [&] { manager->RemoveWalkableSurfaces(&b); }, 1, 1, 1},
        {"clear", [&] { manager->ClearWalkableSurfaces(); }, 0, 0, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        EXPECT_EQ(InScene(), s.inScene);
        EXPECT_EQ(manager->GetWalkablePieces().size(), s.walkable);
        EXPECT_EQ(manager->GetNoWalkPieces().size(), s.noWalk);
    }
    EXPECT_TRUE(manager->GetSurfaceBodies().empty());
}

TEST_F(SurfaceDrawing, TheBodyHoldsOnePiecePerSurface)
{
    Entity a(1, {{"floor"}, {"none", false, false}, {"pit", true}});
    manager->SetShowWalkableSurfaces(true);
    ASSERT_EQ(manager->AddWalkableSurfaces(&a), 1);
    SceneBody* body = manager->GetSurfaceBodies().at(&a);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->GetWorld(), &scene);
    ASSERT_NE(body->GetGfxBody(), nullptr);
    ASSERT_EQ(body->GetGfxBody()->GetNumPieces(), 2);
    gfxGeometryPiece* floor = manager->GetWalkablePieces().at(MakeWalkableSurfaceKey(1, "floor"));
    gfxGeometryPiece* pit = manager->GetNoWalkPieces().at(MakeWalkableSurfaceKey(1, "pit"));
    EXPECT_EQ(body->GetGfxBody()->GetPiece(0), floor);
    EXPECT_EQ(body->GetGfxBody()->GetPiece(1), pit);
    EXPECT_EQ(floor->GetEffect().GetImpl(), manager->GetWalkableEffect().GetImpl());
    EXPECT_EQ(pit->GetEffect().GetImpl(), manager->GetNoWalkEffect().GetImpl());
    for (gfxGeometryPiece* p : {floor, pit}) {
        EXPECT_EQ(p->GetFlags() & 0x182u, 0x182u);
        EXPECT_TRUE(p->HasFaces());
    }
    // Each follows its bone.
    EXPECT_EQ(floor->GetTransform(), &a.skeleton.GetBone(0).m_world);
    EXPECT_EQ(pit->GetTransform(), &a.skeleton.GetBone(2).m_world);
}

TEST_F(SurfaceDrawing, TrackedSurfaces)
{
    Entity a(1, {{"floor"}, {"pit", true}});
    manager->SetShowWalkableSurfaces(true);
    ASSERT_EQ(manager->AddWalkableSurfaces(&a), 1);
    // A surface the entity registered is not tracked: its removal only
    // reaches the base, and its piece stays in the body's index.
    manager->RemoveWalkableSurface(&a, "floor");
    EXPECT_EQ(manager->FindWalkableSurface(1, "floor"), nullptr);
    EXPECT_EQ(manager->GetWalkablePieces().count(MakeWalkableSurfaceKey(1, "floor")), 1u);
    // Tracked: added again for bone 0 under the same name, then removed.
    EXPECT_EQ(manager->AddTrackedWalkableSurface(&a, 0, "floor"), 1);
    EXPECT_EQ(manager->AddTrackedWalkableSurface(&a, 0, "floor"), 0);  // a duplicate
    EXPECT_EQ(manager->GetTrackedKeys().count(&a), 1u);
    EXPECT_NE(manager->FindWalkableSurface(1, "floor"), nullptr);
    manager->RemoveWalkableSurface(&a, "floor");
    EXPECT_EQ(manager->GetTrackedKeys().count(&a), 0u);
    EXPECT_EQ(manager->GetWalkablePieces().count(MakeWalkableSurfaceKey(1, "floor")), 0u);
    EXPECT_EQ(manager->GetNoWalkPieces().size(), 1u);
    // The body itself keeps both pieces.
    EXPECT_EQ(manager->GetSurfaceBodies().at(&a)->GetGfxBody()->GetNumPieces(), 2);
}

namespace {

// The engine's own effect files, so the surfaces draw through the authored
// debug-shape effect and its blend, with the vertex declarations the device
// binds.
class SurfacePixels : public SurfaceDrawing {
protected:
    void ServeEffects() override
    {
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver), "");
        declarations = std::make_unique<effVertexDeclFactory>();
    }
    void TearDown() override
    {
        manager.reset();
        declarations.reset();
        SurfaceDrawing::TearDown();
    }
    std::unique_ptr<effVertexDeclFactory> declarations;
};

}  // namespace

TEST_F(SurfacePixels, WalkableAndNoWalkSurfacesBlendTheirSolidColoursInsideTheirOutlinesOnly)
{
    // Each bone's surface a square of side 0.5 about its bone at depth 0.5,
    // wound clockwise on the screen, so the effect's culling of
    // counter-clockwise triangles keeps it.
    static const float square[] = {-0.25f, -0.25f, 0.5f, 0.25f, -0.25f, 0.5f, -0.25f, 0.25f, 0.5f, 0.25f, 0.25f, 0.5f};
    static const std::uint16_t indices[] = {0, 2, 1, 1, 2, 3};
    Entity a(1, {{"floor", false, false}, {"pit", false, false}});
    const matVector3 at[2] = {{-0.4f, 0.3f, 0.0f}, {0.4f, -0.3f, 0.0f}};
    for (int i = 0; i < 2; ++i) {
        phyBone& bone = a.skeleton.GetBone(i);
        bone.m_position = at[i];
        auto* v = new phyBVWalkableSurface;
        v->SetGeometry(4, 6, square, 12, indices);
        v->SetNoWalk(i == 1);
        bone.SetBoundingVolume(v);
    }
    a.skeleton.UpdateBoundingRadii();
    a.skeleton.Invalidate(phySkeletonDirtyAll);
    manager->SetShowWalkableSurfaces(true);
    ASSERT_EQ(manager->AddWalkableSurfaces(&a), 1);
    const struct {
        const char* key;
        bool noWalk;
        float want[3];
    } rows[] = {
        // (0, 0.1, 1, 0.5) as diffuse and emissive: saturate(sum) = (0, 0.2, 1)
        // at alpha 0.5 over grey 64: 32, 25.5 + 32, 127.5 + 32.
        {"floor", false, {32.0f, 57.5f, 159.5f}},
        // Its bytes (0, 26, 255, 128) complemented: (255, 229, 0, 127), so
        // saturate(sum) = (1, 1, 0) at alpha 127/255: 127 + 64 x 128/255.
        {"pit", true, {159.125f, 159.125f, 32.125f}},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(rows[i].key);
        const auto& pieces = rows[i].noWalk ? manager->GetNoWalkPieces() : manager->GetWalkablePieces();
        gfxGeometryPiece& piece = *pieces.at(MakeWalkableSurfaceKey(1, rows[i].key));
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
        constexpr float kHalfPixel = 0.5f / 32.0f;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                const float dx = std::fabs(float(x) / 32.0f - 1.0f - at[i].x) - 0.25f;
                const float dy = std::fabs(1.0f - float(y) / 32.0f - at[i].y) - 0.25f;
                const uint32_t got = pixels[size_t(y) * 64 + size_t(x)];
                bool ok = true;
                if (dx < -kHalfPixel && dy < -kHalfPixel) {
                    ++inside;
                    for (int c = 0; c < 3; ++c)
                        ok = ok && std::fabs(float((got >> (16 - 8 * c)) & 0xFF) - rows[i].want[c]) <= 1.0f;
                } else if (dx > kHalfPixel || dy > kHalfPixel) {
                    ok = (got & 0xFFFFFFu) == 0x404040u;
                }
                if (!ok && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(inside, 200);  // the outline is not missed altogether
    }
}

namespace {

// The camera of the one-frame picture: 4 in front of the plane z = 0,
// looking along +z with a 90 degree field on the 64 x 64 target, so that
// pixel (x, y) looks from the eye along (x / 32 - 1, 1 - y / 32, 1).
const matVector3 kEye(0.0f, 0.0f, -4.0f);

matVector3 PixelRay(int x, int y) { return matVector3(float(x) / 32.0f - 1.0f, 1.0f - float(y) / 32.0f, 1.0f); }

// How near the ray from the eye along d passes to point c.
float RayPointDistance(const matVector3& d, const matVector3& c)
{
    const matVector3 w = c - kEye;
    float t = (w.x * d.x + w.y * d.y + w.z * d.z) / (d.x * d.x + d.y * d.y + d.z * d.z);
    t = t < 0.0f ? 0.0f : t;
    return (kEye + d * t - c).Magnitude();
}

// How near it passes to the segment a b, from 400 points along it.
float RaySegmentDistance(const matVector3& d, const matVector3& a, const matVector3& b)
{
    float nearest = RayPointDistance(d, a);
    for (int i = 1; i <= 400; ++i)
        nearest = std::min(nearest, RayPointDistance(d, a + (b - a) * (float(i) / 400.0f)));
    return nearest;
}

// Whether the ray meets the box from lo to hi (slab by slab).
bool RayMeetsBox(const matVector3& d, const matVector3& lo, const matVector3& hi)
{
    float near = 0.0f, far = 1e30f;
    const float e[3] = {kEye.x, kEye.y, kEye.z}, v[3] = {d.x, d.y, d.z};
    const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
    for (int i = 0; i < 3; ++i) {
        if (std::fabs(v[i]) < 1e-9f) {
            if (e[i] < l[i] || e[i] > h[i])
                return false;
            continue;
        }
        float t1 = (l[i] - e[i]) / v[i], t2 = (h[i] - e[i]) / v[i];
        if (t1 > t2)
            std::swap(t1, t2);
        near = std::max(near, t1);
        far = std::min(far, t2);
    }
    return near <= far;
}

}  // namespace

TEST_F(SurfacePixels, OneFrameThroughAViewShowsTheCollisionShapesAndTheSurfaces)
{
    // A collision skeleton with a sphere, a box and a capsule, and an entity
    // with a walkable and a no-walk surface, drawn together in one frame
    // through the view's camera and projection.
    gfxView view;
    view.SetSize(64, 64);
    view.SetNearPlane(1.0f);
    view.SetFarPlane(100.0f);
    view.SetFieldOfView(1.5707963f);
    view.GetCamera().SetPosition(kEye);
    ASSERT_EQ(view.UpdateProjection(), 0);
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, matD3DX(&view.GetCamera().GetInverseMatrix()),
                       matD3DX(&view.GetProjection()));

    phySkeleton skeleton;
    skeleton.SetNumBones(3);
    const matVector3 boneAt[3] = {{-2.0f, 1.8f, 0.0f}, {1.8f, 1.8f, 0.0f}, {-2.0f, -2.6f, 0.0f}};
    for (int i = 0; i < 3; ++i) {
        skeleton.GetBone(i).Init(i, -1);
        skeleton.GetBone(i).m_position = boneAt[i];
    }
    auto* sphere = new phyBVSphere;
    sphere->Set(matVector3(0, 0, 0), 0.9f);
    auto* box = new phyBVBox;
    box->Set(matVector3(0, 0, 0), matVector3(0.9f, 0.7f, 0.5f));
    auto* capsule = new phyBVCapsule;
    capsule->Set(matVector3(0, -0.5f, 0), matVector3(0, 0.5f, 0), 0.6f);
    skeleton.GetBone(0).SetBoundingVolume(sphere);
    skeleton.GetBone(1).SetBoundingVolume(box);
    skeleton.GetBone(2).SetBoundingVolume(capsule);
    skeleton.UpdateBoundingRadii();
    skeleton.Invalidate(phySkeletonDirtyAll);
    ClientCollisionManager collision;
    ASSERT_TRUE(collision.GetDebugEffect().IsValid());
    gfxBody shapes;
    ClientCollisionManager::BuildDebugPieces(skeleton, collision.GetDebugEffect(), shapes);
    ASSERT_EQ(shapes.GetNumPieces(), 3);

    // Squares of half side 0.6 about their bones in the plane z = 0, wound
    // clockwise as the camera sees them (the effect culls the other way).
    static const float square[] = {-0.6f, -0.6f, 0, 0.6f, -0.6f, 0, -0.6f, 0.6f, 0, 0.6f, 0.6f, 0};
    static const std::uint16_t indices[] = {0, 2, 1, 1, 2, 3};
    Entity a(1, {{"floor", false, false}, {"pit", false, false}});
    const matVector3 surfaceAt[2] = {{1.8f, -1.2f, 0.0f}, {1.8f, -2.8f, 0.0f}};
    for (int i = 0; i < 2; ++i) {
        phyBone& bone = a.skeleton.GetBone(i);
        bone.m_position = surfaceAt[i];
        auto* v = new phyBVWalkableSurface;
        v->SetGeometry(4, 6, square, 12, indices);
        v->SetNoWalk(i == 1);
        bone.SetBoundingVolume(v);
    }
    a.skeleton.UpdateBoundingRadii();
    a.skeleton.Invalidate(phySkeletonDirtyAll);
    manager->SetShowWalkableSurfaces(true);
    ASSERT_EQ(manager->AddWalkableSurfaces(&a), 1);

    std::vector<gfxPieceBase*> pieces;
    std::vector<const effEffect*> effects;
    for (int i = 0; i < 3; ++i) {
        pieces.push_back(shapes.GetPiece(i));
        effects.push_back(&shapes.GetPiece(i)->GetEffect());
    }
    for (gfxGeometryPiece* piece : {manager->GetWalkablePieces().at(MakeWalkableSurfaceKey(1, "floor")),
                                    manager->GetNoWalkPieces().at(MakeWalkableSurfaceKey(1, "pit"))}) {
        pieces.push_back(piece);
        effects.push_back(&piece->GetEffect());
    }
    for (const effEffect* effect : effects) {
        ID3DXEffect* fx = effect->GetImpl()->GetDeviceEffect()->GetEffect();
        ASSERT_EQ(fx->SetMatrix("gViewProjectionMatrix", &viewProjection), D3D_OK);
    }
    const std::vector<uint32_t> pixels = mvtest::DrawPieces(pieces, effects, gfx, dev, 0xFF404040);
    ASSERT_EQ(pixels.size(), 64u * 64u);

    // Over grey 64: the debug shapes' (0, 0.7, 0.7) at alpha 0.2 gives
    // 0.8 x 64 = 51.2 and 0.2 x 178.5 + 51.2 = 86.9; the walkable blue and its
    // byte complement as the surface drawing works them out.
    struct Outline {
        const char* name;
        float want[3];
        std::function<bool(const matVector3& ray)> inside, outside;
        int count = 0;
    };
    // Beyond a tenth of a unit a pixel centre is more than half a pixel off
    // an outline at every depth here (4.5 / 64 units).
    constexpr float m = 0.1f;
    const matVector3 boxLo = boneAt[1] - matVector3(0.9f, 0.7f, 0.5f), boxHi = boneAt[1] + matVector3(0.9f, 0.7f, 0.5f);
    // The capsule is drawn from its centre raised by its radius to that plus
    // its axis: (-2, -2.0, 0) to (-2, -1.0, 0).
    const matVector3 axisA(-2.0f, -2.0f, 0.0f), axisB(-2.0f, -1.0f, 0.0f);
    const auto onPlane = [](const matVector3& ray, const matVector3& at, float reach) {
        const matVector3 p = kEye + ray * 4.0f;  // where the ray meets z = 0
        return std::max(std::fabs(p.x - at.x), std::fabs(p.y - at.y)) < reach;
    };
    Outline outlines[] = {
        // Twelve corners round the sphere keep a sphere of 0.795 of its radius inside.
        {"sphere",
         {51, 87, 87},
         [&](const matVector3& r) { return RayPointDistance(r, boneAt[0]) < 0.75f * 0.9f; },
         [&](const matVector3& r) { return RayPointDistance(r, boneAt[0]) > 0.9f + m; }},
        {"box",
         {51, 87, 87},
         [&](const matVector3& r) { return RayMeetsBox(r, boxLo + matVector3(m, m, m), boxHi - matVector3(m, m, m)); },
         [&](const matVector3& r) { return !RayMeetsBox(r, boxLo - matVector3(m, m, m), boxHi + matVector3(m, m, m)); }},
        // Ten-sided rings and five-row caps cover 0.6 cos 18 deg cos 9 deg = 0.56.
        {"capsule",
         {51, 87, 87},
         [&](const matVector3& r) { return RaySegmentDistance(r, axisA, axisB) < 0.54f; },
         [&](const matVector3& r) { return RaySegmentDistance(r, axisA, axisB) > 0.6f + m; }},
        {"floor",
         {32.0f, 57.5f, 159.5f},
         [&](const matVector3& r) { return onPlane(r, surfaceAt[0], 0.6f - m); },
         [&](const matVector3& r) { return !onPlane(r, surfaceAt[0], 0.6f + m); }},
        {"pit",
         {159.125f, 159.125f, 32.125f},
         [&](const matVector3& r) { return onPlane(r, surfaceAt[1], 0.6f - m); },
         [&](const matVector3& r) { return !onPlane(r, surfaceAt[1], 0.6f + m); }},
    };
    int wrong = 0, background = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const matVector3 ray = PixelRay(x, y);
            const uint32_t got = pixels[size_t(y) * 64 + size_t(x)];
            bool outsideAll = true, ok = true;
            for (Outline& o : outlines) {
                if (o.inside(ray)) {
                    ++o.count;
                    for (int c = 0; c < 3; ++c)
                        ok = ok && std::fabs(float((got >> (16 - 8 * c)) & 0xFF) - o.want[c]) <= 1.0f;
                    if (!ok && wrong < 5)
                        ADD_FAILURE() << o.name << ": pixel " << x << "," << y << " is " << std::hex << got;
                }
                outsideAll = outsideAll && o.outside(ray);
            }
            if (outsideAll) {
                ++background;
                if ((got & 0xFFFFFFu) != 0x404040u) {
                    ok = false;
                    if (wrong < 5)
                        ADD_FAILURE() << "background: pixel " << x << "," << y << " is " << std::hex << got;
                }
            }
            wrong += ok ? 0 : 1;
        }
    EXPECT_EQ(wrong, 0);
    // Every outline is drawn where the view puts it, not missed altogether.
    for (const Outline& o : outlines)
        EXPECT_GT(o.count, 40) << o.name;
    EXPECT_GT(background, 2000);
}
