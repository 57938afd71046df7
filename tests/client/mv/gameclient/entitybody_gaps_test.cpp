// More of the entity body on real assets: sounds of an in-world body,
// markers of a loading animation, hues on pieces without the hue parameter,
// what a mesh replacement takes along (accessories, scene listeners,
// particle systems), opacity under a fade, and facing without a controller.
#include "client/mv/audio/audiobase.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/animationmarkersmaster.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/graphics/gfxAnimBinder.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/util/utlStringTable.h"
#include "support/body_fixture.h"
#include "support/python_test_support.h"

#include "movement_fixture.h"
#include "entitybody_fixture.h"

#include "../../../lumarc/animation/anim_test_support.h"

#include <boost/python.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace bp = boost::python;
using bodytest::AddPoint;
using Morvane::EntityBody;
using Morvane::SceneBody;

// ---- an in-world body's sounds

class CountingGfxBody : public gfxBody {
public:
    void SetPosition(const matVector3& p) override
    {
        ++positions;
        gfxBody::SetPosition(p);
    }
    int positions = 0;
};

using Sound = mvtest::RecordingSound;
using mvtest::SpyScene;

// An unchanged position leaves the engine body alone in the world, yet the
// container hears of it and every attachment of a sound is moved.
TEST(EntityBodySoundsInWorld, AnUnchangedPositionStillMovesTheSounds)
{
    Morvane::World world;
    SpyScene scene;
    auto* engine = new CountingGfxBody;
    Sound sound, stranger;
    sound.Acquire();
    stranger.Acquire();
    {
        EntityBody body(31, engine, 0);
        scene.AddBody(body.GetSceneBody());
        body.SetPosition(matVector3(1, 2, 3));
        body.AddToWorld(0);
        ASSERT_TRUE(body.IsInWorld());
        body.AttachAudio(&sound);
        body.AttachAudio(&sound);
        sound.moves.clear();

        const int positions = engine->positions;
        const int updates = scene.container->updates;
        body.SetPosition(matVector3(1, 2, 3));
        EXPECT_EQ(engine->positions, positions);
        EXPECT_EQ(scene.container->updates, updates + 1);
        EXPECT_EQ(sound.moves, (std::vector<matVector3>{{1, 2, 3}, {1, 2, 3}}));

        // A sound never attached: detaching it neither stops nor releases it.
        body.DetachAudio(&stranger);
        EXPECT_EQ(stranger.stops, 0);
        EXPECT_EQ(stranger.GetRefCount(), 1);
        EXPECT_TRUE(stranger.moves.empty());
        EXPECT_EQ(body.GetNumAttachedAudio(), 2u);
        body.SetPosition(matVector3(1, 2, 3));
        EXPECT_EQ(sound.moves.size(), 4u);
        EXPECT_TRUE(stranger.moves.empty());

        body.RemoveFromWorld();
        scene.RemoveBody(body.GetSceneBody());
    }
    EXPECT_EQ(sound.GetRefCount(), 1);
    EXPECT_EQ(sound.stops, 0);
}

// ---- markers of an animation still loading

using mvtest::MarkersFile;
using mvtest::WalkFile;

class EntityBodyLoadingMarkersTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        gfxAnimBinder::RegisterEngineFinders();
        resolver->files["walk.anm"] = WalkFile();
        resolver->files["idle.anm"] = WalkFile();
        resolver->files["walk.amrk"] = MarkersFile({{3, 100}, {1, 400}, {26, 1200}});
        auto* engine = new gfxBody;
        engine->SetNumBones(1);
        engine->GetSkeleton().GetBone(0).SetName("Spine");
        body = std::make_unique<EntityBody>(32, engine, 0);
        Morvane::AnimationBlender::SetSharedTime(0.0f);
    }
    void TearDown() override
    {
        journal.gateClosed = false;
        body.reset();
        assAsyncLoadManager::Instance().CompleteAll();
        Morvane::AnimationBlender::SetSharedTime(0.0f);
        BodyFixture::TearDown();
    }
    std::unique_ptr<EntityBody> body;
};

// The markers are read at once when an animation is played, so another
// animation brings them in first; then only the walk is left loading.
TEST_F(EntityBodyLoadingMarkersTest, AnAnimationStillLoadingHasNoMarkersYet)
{
    using Markers = std::vector<std::pair<int32_t, int32_t>>;
    ASSERT_TRUE(body->PlayAnimation("idle.anm", 0.0f, 1.0f, 1, 0.0f, "walk.amrk"));
    assAsyncLoadManager::Instance().CompleteAll();
    Morvane::AnimationBlender* blender = body->GetSceneBody()->GetAnimationBlender(false);
    ASSERT_NE(blender, nullptr);
    blender->UpdateFrame();
    ASSERT_EQ(body->GetAnimationMarkers("idle.anm").size(), 3u);

    journal.gateClosed = true;
    ASSERT_TRUE(body->PlayAnimation("walk.anm", 0.0f, 1.0f, 1, 0.0f, "walk.amrk"));
    ASSERT_NE(blender->FindClock(assId("walk.anm")), nullptr) << "played, not loaded";
    blender->UpdateFrame();
    EXPECT_FALSE(body->IsAnimationReady("walk.anm"));
    EXPECT_EQ(body->GetAnimationMarkers("walk.anm"), Markers{});

    journal.gateClosed = false;
    assAsyncLoadManager::Instance().CompleteAll();
    blender->UpdateFrame();
    EXPECT_EQ(body->GetAnimationMarkers("walk.anm"), (Markers{{3, 100}, {1, 400}, {26, 1200}}));
}

// ---- hues on pieces without the hue parameter

using mvtest::EffectVector;
using mvtest::kHuedEffect;
using mvtest::Touched;

// Swap sets 1 and 2, each with a flesh and a cloth piece of the hued effect,
// and a piece of the plain test effect (emissive, no hue) in set 2.
class EntityBodyPlainPieceHueTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        AddEffect("hued.fx", kHuedEffect);
        const utlStringId flesh = utlStringTable::GetGlobal().AddString("flesh");
        const utlStringId cloth = utlStringTable::GetGlobal().AddString("cloth");
        auto* engine = new gfxBody;
        const struct {
            int set;
            utlStringId label;
            gfxGeometryPiece** out;
        } pieces[] = {{1, flesh, &flesh1}, {1, cloth, &cloth1}, {2, flesh, &flesh2}, {2, cloth, &cloth2}};
        for (const auto& p : pieces) {
            gfxGeometryPiece* piece = Box(matVector3(0, 0, float(p.set)), 1.0f);
            EXPECT_GE(piece->GetEffect().Load(assId("hued.fx")), 0);
            piece->SetSwappablePieceID(p.set);
            piece->SetLabels(utlStringId(), p.label);
            engine->AddPiece(piece);
            *p.out = piece;
        }
        plain = Box(matVector3(0, 0, 5), 1.0f);
        plain->SetSwappablePieceID(2);
        plain->SetLabels(utlStringId(), cloth);
        engine->AddPiece(plain);
        body = std::make_unique<EntityBody>(33, engine, 0);
        for (gfxGeometryPiece* piece : engine->GetPieces())
            piece->ClearFlags(0x2);
        initialHue = EffectVector(flesh1, "Hue");
        initialEmissive = EffectVector(plain, "MatEmissive");
    }
    void TearDown() override
    {
        body.reset();
        BodyFixture::TearDown();
    }
    bool Unchanged(gfxGeometryPiece* piece) { return EffectVector(piece, "Hue") == initialHue && !Touched(piece); }
    bool PlainUnchanged() { return !Touched(plain) && EffectVector(plain, "MatEmissive") == initialEmissive; }

    gfxGeometryPiece *flesh1 = nullptr, *cloth1 = nullptr, *flesh2 = nullptr, *cloth2 = nullptr;
    gfxGeometryPiece* plain = nullptr;
    std::vector<float> initialHue, initialEmissive;
    std::unique_ptr<EntityBody> body;
};

TEST_F(EntityBodyPlainPieceHueTest, ABodyHueLeavesPiecesWithoutTheHueParameterAlone)
{
    body->SetHue(matColor(0.25f, 0.5f, 0.75f, 1.0f));
    for (gfxGeometryPiece* piece : {flesh1, cloth1, flesh2, cloth2}) {
        EXPECT_EQ(EffectVector(piece, "Hue"), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f}));
        EXPECT_TRUE(Touched(piece));
    }
    EXPECT_TRUE(PlainUnchanged());
}

// A colour with no flesh colour reaches the set's other pieces only.
TEST_F(EntityBodyPlainPieceHueTest, ASwapsetColourWithoutAFleshColourLeavesTheFlesh)
{
    PyObject* globals = mvtest::NewGlobals("import client_entitybody_wrap\n");
    ASSERT_NE(globals, nullptr);
    bp::object script(bp::ptr(body.get()));
    PyDict_SetItemString(globals, "body", script.ptr());
    EXPECT_EQ(mvtest::EvalRepr(globals, "body.HueSwapset(2, (51, 102, 153, 255), None)"), "None");
    // 51, 102 and 153 of 255.
    const std::vector<float> expected = {0.2f, 0.4f, 0.6f, 1.0f};
    const std::vector<float> got = EffectVector(cloth2, "Hue");
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-6f) << i;
    EXPECT_TRUE(Touched(cloth2));
    EXPECT_TRUE(Unchanged(flesh2));
    EXPECT_TRUE(Unchanged(flesh1));
    EXPECT_TRUE(Unchanged(cloth1));
    EXPECT_TRUE(PlainUnchanged());
    PyDict_Clear(globals);
    Py_DECREF(globals);
}

// ---- what a mesh replacement takes along

// Records each replacement notice with the engine body the scene body
// still had when it came.
class ReplaceListener : public Morvane::WorldSceneManager::Listener {
public:
    void OnBodyRemoved(SceneBody*) override { ++removed; }
    void OnBodyReplaced(SceneBody* body, gfxBody* oldBody, gfxBody* newBody) override
    {
        calls.push_back({body, oldBody, newBody, body->GetGfxBody()});
    }
    struct Call {
        SceneBody* body;
        gfxBody* oldBody;
        gfxBody* newBody;
        gfxBody* current;
    };
    std::vector<Call> calls;
    int removed = 0;
};

// Records the systems destroyed with the engine body their scene body had
// at that moment; hands out ids from 40.
class Particles : public Morvane::ParticleSystemManager {
public:
    int AddParticleToCP(const assId&, SceneBody*, gfxBody*, int, bool) override { return next++; }
    int AddParticleToBody(const assId&, SceneBody* owner, gfxBody*, bool) override
    {
        this->owner = owner;
        return next++;
    }
    void DestroyParticleSystem(int id) override
    {
        destroyed.push_back({id, owner ? owner->GetGfxBody() : nullptr});
    }
    void DisableParticleSystem(int) override {}
    SceneBody* owner = nullptr;
    std::vector<std::pair<int, gfxBody*>> destroyed;
    int next = 40;
};

// The crate with one bone and sockets for the head (5) and the back (61);
// a hat and a pack with the matching plugs.
class EntityBodyReplacementTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        ServeCrate();
        const struct {
            const char* name;
            const char* plug;
        } accessories[] = {{"hat.geo", "HP5"}, {"pack.geo", "HP61"}};
        for (const auto& a : accessories) {
            gfxBody accessory;
            accessory.AddPiece(Box(matVector3(0, 0, 0), 0.5f));
            AddPoint(accessory, 1, a.plug);
            resolver->files[a.name] = Bytes(accessory);
        }
        body = Dressable();
    }
    std::unique_ptr<EntityBody> Dressable()
    {
        auto* engine = new gfxBody;
        FillCrate(*engine);
        engine->SetNumBones(1);
        AddPoint(*engine, 7, "HS5");
        AddPoint(*engine, 8, "HS61");
        return std::make_unique<EntityBody>(34, engine, 0);
    }
    void TearDown() override
    {
        body.reset();
        BodyFixture::TearDown();
    }
    void Dress()
    {
        body->AddAccessory(5, "hat.geo", matColor(0, 0, 0, 1));
        body->AddAccessory(61, "pack.geo", matColor(0, 0, 0, 1));
        ASSERT_EQ(body->GetNumAccessories(), 2u);
        ASSERT_NE(body->FindAccessory(5), nullptr);
        ASSERT_NE(body->FindAccessory(61), nullptr);
        ASSERT_EQ(body->GetGfxBody()->GetNumConnections(), 2);
    }
    std::unique_ptr<EntityBody> body;
};

// Also when the new mesh cannot be bound: the old one stays, undressed.
TEST_F(EntityBodyReplacementTest, EveryAccessoryGoesWithTheOldMesh)
{
    Dress();
    ASSERT_TRUE(body->ReplaceMesh("crate.geo", 1, false, nullptr));
    EXPECT_EQ(body->GetNumAccessories(), 0u);
    EXPECT_EQ(body->FindAccessory(5), nullptr);
    EXPECT_EQ(body->FindAccessory(61), nullptr);
    EXPECT_EQ(body->GetGfxBody()->GetNumConnections(), 0);

    // The crate from the file has no sockets: a dressable body again.
    body = Dressable();
    Dress();
    gfxBody* old = body->GetGfxBody();
    EXPECT_FALSE(body->ReplaceMesh("nothing.geo", 1, false, nullptr));
    EXPECT_EQ(body->GetGfxBody(), old);
    EXPECT_EQ(body->GetNumAccessories(), 0u);
    EXPECT_EQ(old->GetNumConnections(), 0);
}

TEST_F(EntityBodyReplacementTest, TheSceneListenersHearOfBothReplacements)
{
    ReplaceListener listener;
    Morvane::WorldSceneManager scene;
    scene.AddListener(&listener);
    SceneBody* sceneBody = body->GetSceneBody();

    // Outside the scene nobody is told.
    ASSERT_TRUE(body->ReplaceMesh("crate.geo", 1, false, nullptr));
    EXPECT_TRUE(listener.calls.empty());

    scene.AddBody(sceneBody);
    gfxBody* old = body->GetGfxBody();
    ASSERT_TRUE(body->ReplaceMesh("crate.geo", 1, false, nullptr));
    gfxBody* fresh = body->GetGfxBody();
    ASSERT_NE(fresh, old);
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].body, sceneBody);
    EXPECT_EQ(listener.calls[0].oldBody, old);
    EXPECT_EQ(listener.calls[0].newBody, fresh);
    EXPECT_EQ(listener.calls[0].current, old) << "told before the scene body takes the new mesh";

    // A swap set changes the body in place: old and new are the same.
    listener.calls.clear();
    body->ReplaceSwapset(2, assId("crate.geo"));
    ASSERT_EQ(listener.calls.size(), 1u);
    EXPECT_EQ(listener.calls[0].body, sceneBody);
    EXPECT_EQ(listener.calls[0].oldBody, fresh);
    EXPECT_EQ(listener.calls[0].newBody, fresh);
    EXPECT_EQ(body->GetGfxBody(), fresh);
    EXPECT_EQ(listener.removed, 0);

    scene.RemoveBody(sceneBody);
    scene.RemoveListener(&listener);
}

// The old mesh's systems are destroyed while it is still the scene body's,
// and the scene body lists none afterwards.
TEST_F(EntityBodyReplacementTest, TheOldMeshsParticleSystemsAreDestroyedFirst)
{
    Particles particles;
    gfxBody* old = body->GetGfxBody();
    ASSERT_EQ(body->AttachParticle("sparks.psys"), 40);
    ASSERT_EQ(body->AttachParticle("smoke.psys"), 41);
    ASSERT_EQ(body->GetSceneBody()->GetParticleSystemIds(), (std::vector<int>{40, 41}));

    ASSERT_TRUE(body->ReplaceMesh("crate.geo", 1, false, nullptr));
    EXPECT_EQ(particles.destroyed, (std::vector<std::pair<int, gfxBody*>>{{40, old}, {41, old}}));
    EXPECT_TRUE(body->GetSceneBody()->GetParticleSystemIds().empty());
    // Nothing is left to destroy with the entity body.
    particles.destroyed.clear();
    body.reset();
    EXPECT_TRUE(particles.destroyed.empty());
}

// ---- opacity under a fade

const char* const kFadedEffect = R"(
float4x4 gWorld : World;
float4 Colour : Diffuse = {1, 1, 1, 1};
float4 VS(float3 p : POSITION, float3 n : NORMAL, float2 t : TEXCOORD0) : POSITION
{
    return mul(float4(p + n * t.x * 0.0, 1), gWorld);
}
float4 PS() : COLOR { return Colour; }
technique T < string VertexDecl = "position0 float3 normal0 float3 tex0 float2"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

class EntityBodyFadeTest : public bodytest::BodyFixture {};

// The stored opacity is answered; the pieces draw it times the fade.
TEST_F(EntityBodyFadeTest, TheOpacityIsAnsweredAsSetWhileAFadeScalesWhatIsDrawn)
{
    AddEffect("faded.fx", kFadedEffect);
    auto* engine = new gfxBody;
    gfxGeometryPiece* piece = Box(matVector3(0, 0, 0), 1.0f);
    ASSERT_GE(piece->GetEffect().Load(assId("faded.fx")), 0);
    engine->AddPiece(piece);
    EntityBody body(35, engine, 0);
    const auto alpha = [&] {
        float v[4] = {-1, -1, -1, -1};
        EXPECT_EQ(piece->GetEffect().GetVector("Colour", v), 0);
        return v[3];
    };
    EXPECT_EQ(alpha(), 1.0f);

    body.GetSceneBody()->SetFadeOpacity(0.25f);
    EXPECT_EQ(alpha(), 0.25f);
    EXPECT_EQ(body.GetOpacity(), 1.0f);
    body.SetOpacity(0.5f);
    EXPECT_EQ(body.GetOpacity(), 0.5f);
    EXPECT_EQ(alpha(), 0.125f);
    body.GetSceneBody()->SetFadeOpacity(1.0f);
    EXPECT_EQ(body.GetOpacity(), 0.5f);
    EXPECT_EQ(alpha(), 0.5f);
}

// ---- facing without a controller

class EntityBodyNoControllerTest : public mvtest::MovementFixture {};

TEST_F(EntityBodyNoControllerTest, FacingWithoutAControllerRaisesTheControllersAbsence)
{
    Morvane::ClientMovementManager movement;
    EntityBody body(36, nullptr, 0);
    EntityBody target(37, nullptr, 0);
    matTransform here, there;
    there.SetPosition(matVector3(0, 0, 10));
    body.SetEngineBody(&here, nullptr, nullptr, nullptr);
    target.SetEngineBody(&there, nullptr, nullptr, nullptr);
    Morvane::EntityManager* entities = Morvane::EntityManager::Get();
    ASSERT_TRUE(entities->RegisterEntityBody(36, &body));
    ASSERT_TRUE(entities->RegisterEntityBody(37, &target));

    try {
        body.FaceEntity(37, false);
        ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "GetEntityBodyController() returned NULL!");
    }

    PyObject* globals = mvtest::NewGlobals("import client_entitybody_wrap\n");
    ASSERT_NE(globals, nullptr);
    {
        bp::object script(bp::ptr(&body));
        PyDict_SetItemString(globals, "body", script.ptr());
        EXPECT_EQ(mvtest::EvalRepr(globals, "body.FaceEntity(37, True)"),
                  "raised RuntimeError: GetEntityBodyController() returned NULL!");
        PyDict_Clear(globals);
    }
    Py_DECREF(globals);
    entities->UnregisterEntityBody(37);
    entities->UnregisterEntityBody(36);
}

}  // namespace
