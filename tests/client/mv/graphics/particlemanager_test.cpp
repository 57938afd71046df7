// The particle-system manager on particle assets written by the particle
// system's own writer: ids, attachment at a body's origin or connection
// point, host bodies in a world, the frame's update, switching emission
// off, destruction, and bodies that go first.
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/visualquality.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxParticleSystemMaster.h"
#include "ostrel2/properties/proClass.h"
#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/game/fake_body.h"
#include "shared/mv/util/log_capture.h"
#include "support/body_fixture.h"
#include "support/engine_effect_build.h"
#include "support/game_reports.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::ParticleSystemManager;
using Morvane::SceneBody;

// A container counting the bodies it is told have moved.
class CountingContainer : public Morvane::BodyContainerAABSP {
public:
    void UpdateBody(SceneBody* body) override
    {
        ++moved;
        BodyContainerAABSP::UpdateBody(body);
    }
    int moved = 0;
};

class CountingWorld : public Morvane::WorldSceneManager {
public:
    CountingWorld()
    {
        auto counting = std::make_unique<CountingContainer>();
        container = counting.get();
        m_pBodyContainer = std::move(counting);
    }
    // The body counts as drawn in the current frame.
    void Draw(SceneBody* body) const { body->SetVisibilityStamp(GetFrameCounter()); }
    CountingContainer* container;
};

// A collision whose every trace hits below the start with one normal.
class FacingCollision : public Morvane::CollisionManager {
public:
    explicit FacingCollision(const matVector3& facing) : facing(facing) {}
    bool TraceSegment(const matVector3& from, const matVector3&, matVector3& hit, matVector3* normal) override
    {
        hit = from - matVector3(0, 1, 0);
        if (normal)
            *normal = facing;
        return true;
    }
    matVector3 facing;
};

class ParticleManagerTest : public bodytest::BodyFixture {
protected:
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
    void SetUp() override
    {
        BodyFixture::SetUp();
        // The point particles' effect, compiled from the engine's source.
        ASSERT_EQ(efftest::BuildEngineEffects(*resolver,
                                              [](std::string& name, std::string&) {
                                                  if (name != "LumParticleSystemPoint.fx" && name != "LumParticles.fxh" &&
                                                      name != "LumShared.fxh")
                                                      name.clear();
                                              }),
                  "");
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        ASSERT_TRUE(Morvane::InstallLogSink(new CaptureSink(logged)));
        // Made after the asset manager, which it gives the particle fallback.
        particles = std::make_unique<ParticleSystemManager>();
        resolver->files["sparks.psys"] = Stored(true);
        resolver->files["dormant.psys"] = Stored(false);
        resolver->files["steady.psys"] = Stored(true, true);
        scene = new SceneBody;
        scene->Acquire();
        body = new gfxBody;
        body->AddPiece(Box(matVector3(0, 0, 0), 1.0f));
        body->SetNumBones(1);
        // A hard point one unit above the origin.
        body->GetConnectionPoints().Create();
        phyCPDefinition point(new phyCPDefinitionImpl);
        point->m_id = 7;
        point->m_position = matVector3(0, 1, 0);
        body->GetConnectionPoints()->m_points.push_back(point);
        scene->SetGfxBody(body);
    }
    void TearDown() override
    {
        particles.reset();
        scene->Destroy();
        manager->UnregisterMetaInterface(assHandle<pfxParticleSystemMaster>::GetMetaInterface());
        Morvane::UninstallLogSink();
        BodyFixture::TearDown();
    }
    // A system of one group, emitting or not, as its own writer stores it.
    // Steady: 20 particles a second of half a second each, without end;
    // else an operator of no duration, so the system ends at its first step.
    static std::string Stored(bool enabled, bool steady = false)
    {
        pfxParticleSystem system;
        system.ResetDefaults();
        pfxParticleGroup* group = system.NewGroup(0);
        EXPECT_NE(group, nullptr);
        EXPECT_EQ(group->InitDefaults(), 0);
        if (steady) {
            EXPECT_EQ(group->SetMaxParticles(50), 0);
            auto* emit = new pfxEmit;
            emit->SetFloat(pfxEmit::kRate, new pfxConstFloatGenerator(20.0f));
            emit->SetFloat(pfxEmit::kLifetime, new pfxConstFloatGenerator(0.5f));
            auto* both = new pfxCompositeParticleOperator;
            both->AddOperator(emit);
            both->AddOperator(new pfxMove);  // ages them
            group->SetOperator(both);
        } else {
            group->SetOperator(new pfxMove);
        }
        system.SetEnabled(enabled);
        stoFileMemory file(4096);
        {
            stoChunkWriter writer(&file, stoChunkBinary);
            EXPECT_EQ(system.Serialize(writer), 0);
        }
        return efftest::MemoryBytes(file);
    }
    // The system hanging on the body at the index, or null.
    pfxParticleSystem* Attached(int index) const
    {
        if (index >= body->GetNumConnections())
            return nullptr;
        gfxBodyBase* child = body->GetConnection(index)->GetChild();
        return child && child->GetTypeTag() == pfxParticleSystem::kTypeTag ? static_cast<pfxParticleSystem*>(child)
                                                                             : nullptr;
    }
    int Logged(const std::string& text)
    {
        int n = 0;
        for (const auto& r : logged.Records())
            n += std::string(r.message).find(text) != std::string::npos;
        return n;
    }

    SinkEvents logged;
    std::unique_ptr<ParticleSystemManager> particles;
    SceneBody* scene = nullptr;
    gfxBody* body = nullptr;  // the scene body's
};

// Ids start at 1 and a failed add takes one too.
TEST_F(ParticleManagerTest, SystemsHangAtTheOriginOrAPointUnderIdsNeverGivenTwice)
{
    mvtest::GameReports reports;
    body->SetScale(2.0f);
    ASSERT_EQ(ParticleSystemManager::GetInstance(), particles.get());
    EXPECT_EQ(particles->AddParticleToBody(assId("sparks.psys"), scene, body, false), 1);
    // Without the fallback an asset nobody serves binds to nothing.
    const assFailureCallback fallback =
        manager->UnregisterMetaInterface(assHandle<pfxParticleSystemMaster>::GetMetaInterface());
    EXPECT_EQ(particles->AddParticleToBody(assId("gone.psys"), scene, body, false), 0);
    EXPECT_EQ(reports.Lines(), (std::vector<std::string>{"4 Morvane::ParticleSystemManager::AddParticleToBody: "
                                                         "failed to create particle: " +
                                                         assId("gone.psys").ToString()}));
    manager->RegisterMetaInterface(assHandle<pfxParticleSystemMaster>::GetMetaInterface(), nullptr, fallback);
    EXPECT_EQ(particles->AddParticleToCP(assId("sparks.psys"), scene, body, 7, true), 3);
    EXPECT_EQ(reports.list.size(), 1u);
    EXPECT_EQ(scene->GetRefCount(), 3) << "each system holds its scene body";

    ASSERT_EQ(body->GetNumConnections(), 2);
    const struct {
        int socket;
        matVector3 position;
    } expected[] = {{-1, {0, 0, 0}}, {7, {0, 2, 0}}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const gfxConnection* connection = body->GetConnection(i);
        EXPECT_EQ(connection->GetSocketId(), expected[i].socket);
        EXPECT_EQ(connection->GetPlugId(), -1);
        pfxParticleSystem* system = Attached(i);
        ASSERT_NE(system, nullptr);
        EXPECT_STREQ(system->GetAssetId().GetNameText(), "sparks.psys");
        EXPECT_EQ(system->GetGroupCount(), 1);
        EXPECT_TRUE(system->IsEnabled());
        EXPECT_EQ(system->GetTransform().GetScale(), matVector3(2, 2, 2));
        // At the point, scaled with the body, once the connections are placed.
        body->UpdateConnections();
        EXPECT_EQ(system->GetTransform().GetPosition(), expected[i].position);
    }
}

TEST_F(ParticleManagerTest, APointTheBodyLacksIsReportedAndAttachesNothing)
{
    mvtest::GameReports reports;
    resolver->files["crate.geo"] = [] {
        gfxBody crate;
        FillCrate(crate);
        return Bytes(crate);
    }();
    auto crate = std::make_unique<gfxBody>();
    gfxBodyContext context(false, false);
    ASSERT_GE(crate->BindAsset(&context, assId("crate.geo")), 0);

    const struct {
        gfxBody* on;
        std::string asset;
    } cases[] = {{body, assId().ToString()}, {crate.get(), assId("crate.geo").ToString()}};
    int id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asset);
        reports.Clear();
        EXPECT_EQ(particles->AddParticleToCP(assId("sparks.psys"), scene, c.on, 9, false), 0);
        EXPECT_EQ(reports.Lines(), (std::vector<std::string>{"4 Morvane::ParticleSystemManager::AddParticleToCP: "
                                                             "Body missing CPID=9; body asset=" +
                                                             c.asset + " particle=" + assId("sparks.psys").ToString()}));
        EXPECT_EQ(c.on->GetNumConnections(), 0);
        ++id;
    }
    EXPECT_EQ(scene->GetRefCount(), 1);
    EXPECT_EQ(particles->AddParticleToBody(assId("sparks.psys"), scene, body, false), id) << "both ids taken";
}

// Without a body nothing can hang anywhere: reported, answered 0.
TEST_F(ParticleManagerTest, MissingBodiesAreReportedAndRefused)
{
    EXPECT_EQ(particles->AddParticleToBody(assId("sparks.psys"), scene, nullptr, false), 0);
    EXPECT_EQ(Logged("MV_REQUIRE(pBody)"), 1);
    // A system needs no scene body to hang on its body.
    EXPECT_EQ(particles->AddParticleToCP(assId("sparks.psys"), nullptr, body, 7, false), 2);
    EXPECT_EQ(Logged("MV_REQUIRE(pSceneBody)"), 1);
    EXPECT_NE(Attached(0), nullptr);
    particles->DestroyParticleSystem(2);
    EXPECT_EQ(body->GetNumConnections(), 0);
}

// However the asset stores it, a new system emits; switching it off keeps
// it hanging and listed, and destroying takes it off the body.
TEST_F(ParticleManagerTest, DisablingKeepsTheSystemAndDestroyingTakesItOff)
{
    const int dormant = particles->AddParticleToBody(assId("dormant.psys"), scene, body, false);
    const int sparks = particles->AddParticleToCP(assId("sparks.psys"), scene, body, 7, false);
    ASSERT_EQ(dormant, 1);
    ASSERT_EQ(sparks, 2);
    pfxParticleSystem* first = Attached(0);
    pfxParticleSystem* second = Attached(1);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(first->IsEnabled());
    EXPECT_TRUE(first->GetGroup(0)->GetEnabled());

    particles->DisableParticleSystem(sparks);
    particles->DisableParticleSystem(99);
    EXPECT_FALSE(second->IsEnabled());
    EXPECT_FALSE(second->GetGroup(0)->GetEnabled());
    EXPECT_TRUE(first->IsEnabled());
    EXPECT_EQ(Attached(1), second);

    particles->DestroyParticleSystem(dormant);
    particles->DestroyParticleSystem(dormant);
    particles->DestroyParticleSystem(0);
    ASSERT_EQ(body->GetNumConnections(), 1);
    EXPECT_EQ(Attached(0), second);
    EXPECT_EQ(scene->GetRefCount(), 2);
    // Still listed after disabling: destroyed now.
    particles->DestroyParticleSystem(sparks);
    EXPECT_EQ(body->GetNumConnections(), 0);
    EXPECT_EQ(scene->GetRefCount(), 1);
}

// The scene body destroys the systems it lists (here from its art) through
// the manager; the manager's end destroys whatever is left.
TEST_F(ParticleManagerTest, TheSceneBodyAndTheManagersEndLeaveNoSystems)
{
    auto* art = new gfxBody;
    art->AddPiece(Box(matVector3(0, 0, 0), 1.0f));
    art->SetNumBones(1);
    art->GetConnectionPoints().Create();
    phyCPDefinition point(new phyCPDefinitionImpl);
    point->m_id = 3;
    point->m_attributes.push_back({"psys", "3,sparks.psys"});
    art->GetConnectionPoints()->m_points.push_back(point);
    auto* own = new SceneBody;
    own->Acquire();
    own->SetGfxBody(art);
    EXPECT_EQ(own->GetParticleSystemIds(), (std::vector<int>{1}));
    ASSERT_EQ(art->GetNumConnections(), 1);
    EXPECT_EQ(art->GetConnection(0)->GetSocketId(), 3);
    EXPECT_EQ(own->GetRefCount(), 2);
    own->Destroy();  // frees the art and, its last reference gone, itself

    EXPECT_EQ(particles->AddParticleToBody(assId("sparks.psys"), scene, body, false), 2);
    EXPECT_EQ(particles->AddParticleToCP(assId("sparks.psys"), scene, body, 7, false), 3);
    particles.reset();
    EXPECT_EQ(ParticleSystemManager::GetInstance(), nullptr);
    EXPECT_EQ(body->GetNumConnections(), 0);
    EXPECT_EQ(scene->GetRefCount(), 1);
}

// A body deletes what hangs on it when it goes or is bound again: the
// manager then leaves those systems alone.
TEST_F(ParticleManagerTest, SystemsTheirBodyTookAlongAreLeftAlone)
{
    auto* doomed = new gfxBody;
    ASSERT_EQ(particles->AddParticleToBody(assId("sparks.psys"), scene, doomed, false), 1);
    delete doomed;
    particles->DisableParticleSystem(1);
    particles->DestroyParticleSystem(1);

    ASSERT_EQ(particles->AddParticleToBody(assId("sparks.psys"), scene, body, false), 2);
    resolver->files["crate.geo"] = [] {
        gfxBody crate;
        FillCrate(crate);
        return Bytes(crate);
    }();
    gfxBodyContext context(false, false);
    ASSERT_GE(body->BindAsset(&context, assId("crate.geo")), 0);
    EXPECT_EQ(body->GetNumConnections(), 0);
    particles->DisableParticleSystem(2);
    particles->DestroyParticleSystem(2);
    EXPECT_EQ(scene->GetRefCount(), 1);
    // Ids go on.
    EXPECT_EQ(particles->AddParticleToBody(assId("sparks.psys"), scene, body, false), 3);
}

// Hosts stand in the world where they are put (a surface host at its
// surface body, upright over nothing); the world's container hears of each
// once, and again once per move.
TEST_F(ParticleManagerTest, HostedSystemsStandInTheWorldOnBodiesOfTheirOwn)
{
    mvtest::GameReports reports;
    CountingWorld world;
    const matQuaternion turned = Morvane::GraphicsUtil::ShortestArcRotation(matVector3(0, 0, 1), matVector3(1, 0, 0));
    const int still = particles->AddParticleStatic(assId("steady.psys"), &world, matVector3(1, 2, 3), turned);
    ASSERT_GT(still, 0);
    SceneBody* host = particles->GetHostSceneBody(still);
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->GetWorld(), &world);
    EXPECT_EQ(host->GetCullingLayerType(), 2);
    gfxBody* hostBody = host->GetGfxBody();
    ASSERT_NE(hostBody, nullptr);
    EXPECT_TRUE(hostBody->IsNotPickable());
    EXPECT_TRUE(hostBody->IsPickTreeDisabled());
    EXPECT_EQ(hostBody->GetTransform().GetPosition(), matVector3(1, 2, 3));
    EXPECT_TRUE(hostBody->GetTransform().GetOrientation().IsEqual(turned));
    ASSERT_EQ(hostBody->GetNumConnections(), 1);
    EXPECT_EQ(hostBody->GetConnection(0)->GetChild(), particles->GetParticleSystem(still));
    EXPECT_EQ(world.container->moved, 1);

    // Placed once more by the first update, then only after a move.
    particles->Update(0.1f);
    const int settled = world.container->moved;
    EXPECT_EQ(settled, 2);
    hostBody->SetPosition(matVector3(4, 2, 3));
    particles->Update(0.1f);
    particles->Update(0.1f);
    EXPECT_EQ(world.container->moved, settled + 1);

    // The surface body's own position and scale, upright with nothing below.
    world.AddBody(scene);
    const int held = scene->GetRefCount();
    body->SetPosition(matVector3(5, 6, 7));
    body->SetScale(3.0f);
    const int ground = particles->AddParticleToSurface(assId("steady.psys"), scene);
    ASSERT_GT(ground, 0);
    SceneBody* surfaceHost = particles->GetHostSceneBody(ground);
    ASSERT_NE(surfaceHost, nullptr);
    EXPECT_EQ(surfaceHost->GetGfxBody()->GetTransform().GetPosition(), matVector3(5, 6, 7));
    EXPECT_TRUE(surfaceHost->GetGfxBody()->GetTransform().GetOrientation().IsIdentity());
    EXPECT_EQ(particles->GetParticleSystem(ground)->GetTransform().GetScale(), matVector3(3, 3, 3));
    EXPECT_EQ(scene->GetRefCount(), held + 1) << "the surface body is held while its system lives";
    EXPECT_TRUE(reports.list.empty());

    // Destroyed out of the world too: host and system go.
    world.RemoveBody(surfaceHost);
    surfaceHost->SetInWorld(nullptr);
    particles->DestroyParticleSystem(ground);
    EXPECT_FALSE(particles->HasParticleSystem(ground));
    EXPECT_EQ(scene->GetRefCount(), held);
    particles->DestroyParticleSystem(still);
    EXPECT_EQ(world.container->GetNumBodies(), 1u);
    world.RemoveBody(scene);
}

// Refused preconditions are reported and answered 0, their ids used up,
// nothing reached through the missing pointer.
TEST_F(ParticleManagerTest, HostsWithoutAWorldAreRefused)
{
    const int first = particles->AddParticleStatic(assId("steady.psys"), nullptr, matVector3(0, 0, 0),
                                                   matQuaternion(matIdentityTag()));
    EXPECT_EQ(first, 0);
    EXPECT_EQ(Logged("MV_REQUIRE(pWorld)"), 1);
    EXPECT_EQ(particles->AddParticleToSurface(assId("steady.psys"), nullptr), 0);
    EXPECT_EQ(Logged("MV_REQUIRE(pSurfaceBody)"), 1);
    EXPECT_EQ(particles->AddParticleToSurface(assId("steady.psys"), scene), 0);
    EXPECT_EQ(Logged("MV_REQUIRE(pSurfaceBody->GetWorld())"), 1);
    EXPECT_EQ(particles->GetNumEntries(), 0u);
    EXPECT_EQ(particles->AddParticleToBody(assId("steady.psys"), scene, body, false), 4) << "three ids used up";
}

// A surface host turns by the shortest arc from up onto the normal the trace
// finds under its body: over a real collision's mesh tilted 45 degrees about
// x (normal (0, 0.7071, 0.7071)) a turn of 45 degrees about x, upright when
// the mesh lies more than 100 below, and a half turn over a normal facing down.
TEST_F(ParticleManagerTest, SurfaceHostsTurnToTheNormalBelowTheirBody)
{
    // The plane y = -z, facing (0, 1, 1) / sqrt 2.
    // Two triangles, their corners in turn (the world copy is walked in triples).
    const float corners[6][3] = {{-50, 50, -50}, {-50, -50, 50}, {50, 50, -50},
                                 {50, 50, -50},  {-50, -50, 50}, {50, -50, 50}};
    const uint16_t triangles[6] = {0, 1, 2, 3, 4, 5};
    auto* slope = new phyBVSurface;
    slope->SetGeometry(6, 6, corners, sizeof corners[0], triangles);
    matTransform placed;
    slope->TransformVertices(placed);
    mvtest::FakeBody ground(1);
    ground.GiveVolume(slope, matVector3(0, 0, 0));
    ground.SetCollisionRole(Morvane::kRoleStatic);
    Morvane::CollisionManager collision;
    ASSERT_TRUE(collision.AddBody(&ground));
    FacingCollision downward(matVector3(0, -1, 0));

    // cos and sin of 22.5 degrees, half the turn.
    constexpr float c = 0.92387953f, s = 0.38268343f;
    const struct Case {
        const char* what;
        Morvane::CollisionManager* collision;
        matVector3 at;
        matQuaternion want;
    } cases[] = {
        {"on the slope", &collision, {1, 0, 2}, {s, 0, 0, c}},
        {"the slope 102.5 below", &collision, {1, 100, 2}, {0, 0, 0, 1}},
        {"a normal facing down", &downward, {1, 0, 2}, {-1, 0, 0, 0}},
    };
    CountingWorld world;
    world.AddBody(scene);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        particles->SetCollisionManager(k.collision);
        body->SetPosition(k.at);
        const int id = particles->AddParticleToSurface(assId("steady.psys"), scene);
        ASSERT_GT(id, 0);
        gfxBody* host = particles->GetHostSceneBody(id)->GetGfxBody();
        EXPECT_EQ(host->GetTransform().GetPosition(), k.at) << "at the body, not at the hit";
        const matQuaternion q = host->GetTransform().GetOrientation();
        EXPECT_NEAR(q.x, k.want.x, 1e-5f);
        EXPECT_NEAR(q.y, k.want.y, 1e-5f);
        EXPECT_NEAR(q.z, k.want.z, 1e-5f);
        EXPECT_NEAR(q.w, k.want.w, 1e-5f);
        particles->DestroyParticleSystem(id);
    }
    particles->SetCollisionManager(nullptr);
    world.RemoveBody(scene);
    collision.RemoveBody(&ground);
}

// One frame's update over entries in every state: what is advanced, what is
// left alone and what is removed, the walk going on past a removal.
TEST_F(ParticleManagerTest, TheUpdateAdvancesWhatMayBeSeenAndRemovesWhatHasEnded)
{
    CountingWorld world;
    world.AddBody(scene);
    auto* unseen = new SceneBody;  // in the world, never drawn
    unseen->Acquire();
    auto* unseenBody = new gfxBody;
    unseen->SetGfxBody(unseenBody);
    world.AddBody(unseen);

    const int hidden = particles->AddParticleToBody(assId("steady.psys"), unseen, unseenBody, true);
    const int always = particles->AddParticleToBody(assId("steady.psys"), unseen, unseenBody, false);
    const int seen = particles->AddParticleToBody(assId("steady.psys"), scene, body, true);
    const int ended = particles->AddParticleToCP(assId("sparks.psys"), scene, body, 7, false);
    const int after = particles->AddParticleToCP(assId("steady.psys"), scene, body, 7, false);
    pfxParticleSystem* systems[] = {particles->GetParticleSystem(hidden), particles->GetParticleSystem(always),
                                    particles->GetParticleSystem(seen), particles->GetParticleSystem(ended),
                                    particles->GetParticleSystem(after)};
    for (pfxParticleSystem* system : systems)
        ASSERT_NE(system, nullptr);

    EXPECT_TRUE(particles->HasParticleSystem(ended)) << "until an update finds it ended";
    for (int frame = 0; frame < 100; ++frame) {
        world.Draw(scene);
        particles->Update(0.01f);
    }
    const struct {
        const char* what;
        int id;
        bool listed;
        float age;  // seconds advanced
    } rows[] = {
        {"visible only, never drawn", hidden, true, 0.0f},
        {"not visible only, never drawn", always, true, 1.0f},
        {"visible only, drawn", seen, true, 1.0f},
        {"its lifetime and particles ended", ended, false, 0.0f},
        {"after the removed one", after, true, 1.0f},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(particles->HasParticleSystem(rows[i].id), rows[i].listed);
        if (rows[i].listed)
            EXPECT_NEAR(systems[i]->GetElapsedTime(), rows[i].age, 1e-4f);
    }
    EXPECT_EQ(body->GetNumConnections(), 2) << "the ended system is off its body";

    // "Disable Particles" still ages what is drawn.
    Morvane::VisualQuality quality;
    quality.SetFeature(Morvane::VisualQuality::DisableParticles, true);
    world.Draw(scene);
    particles->Update(0.1f);
    EXPECT_NEAR(systems[2]->GetElapsedTime(), 1.1f, 1e-4f);

    // A stopped system stays while its particles live.
    pfxParticleSystem* fading = systems[4];
    ASSERT_GT(fading->GetGroup(0)->GetParticleCount(), 0);
    particles->StopParticleSystem(after);
    int frames = 0;
    while (particles->HasParticleSystem(after) && frames < 1000) {
        particles->Update(0.05f);
        ++frames;
    }
    EXPECT_FALSE(particles->HasParticleSystem(after));
    // The youngest was born in the last 0.1 s step: 0.4 to 0.5 s left, at
    // 50 ms a frame (and the frame that finds it ended).
    EXPECT_GE(frames, 8);
    EXPECT_LE(frames, 11);

    // A system whose body took it along leaves the list at the next update.
    particles->DestroyParticleSystem(hidden);
    particles->DestroyParticleSystem(always);
    world.RemoveBody(unseen);
    unseen->Destroy();
    particles->Update(0.01f);
    EXPECT_EQ(particles->GetNumEntries(), 1u);
    world.RemoveBody(scene);
}

// Many systems ending at once leave in one pass: the list's gaps are
// closed after the update's walk, and systems destroyed one by one leave
// gaps closed once they are half the list. Entries moved, worked out for
// hosts made in the order kept, ended, kept, ended...: the update moves
// each kept one but the first (n - 1); destroying the kept ones oldest
// first moves fewer than n in all. The same at N and 8N.
TEST_F(ParticleManagerTest, SystemsEndingTogetherCostTheSameEachAtAnyCount)
{
    CountingWorld world;
    for (const int n : {40, 320}) {
        SCOPED_TRACE(n);
        particles.reset();
        particles = std::make_unique<ParticleSystemManager>();
        std::vector<int> kept;
        for (int i = 0; i < n; ++i) {
            kept.push_back(particles->AddParticleStatic(assId("steady.psys"), &world, matVector3(float(i), 0, 0),
                                                        matQuaternion()));
            ASSERT_NE(particles->AddParticleStatic(assId("sparks.psys"), &world, matVector3(float(i), 1, 0),
                                                   matQuaternion()),
                      0);
        }
        ASSERT_EQ(particles->GetNumEntries(), size_t(2 * n));
        particles->Update(0.01f);
        EXPECT_EQ(particles->GetNumEntries(), size_t(n));
        EXPECT_EQ(particles->GetEntriesMoved(), uint64_t(n - 1));
        for (int id : kept)
            ASSERT_TRUE(particles->HasParticleSystem(id));
        const uint64_t before = particles->GetEntriesMoved();
        for (int id : kept) {
            particles->DestroyParticleSystem(id);
            EXPECT_FALSE(particles->HasParticleSystem(id));
        }
        EXPECT_EQ(particles->GetNumEntries(), 0u);
        EXPECT_LT(particles->GetEntriesMoved() - before, uint64_t(n));
    }
}

// The manager-wide switch reaches each system once and every later one;
// a rebind moves an attached system with its points and leaves the rest.
TEST_F(ParticleManagerTest, SwitchingAllAndRebindingToAnotherBody)
{
    const int sparks = particles->AddParticleToCP(assId("steady.psys"), scene, body, 7, false);
    particles->SetEnabled(false);
    particles->SetEnabled(false);
    EXPECT_FALSE(particles->IsEnabled());
    EXPECT_FALSE(particles->GetParticleSystem(sparks)->IsEnabled());
    const int later = particles->AddParticleToBody(assId("steady.psys"), scene, body, false);
    EXPECT_FALSE(particles->GetParticleSystem(later)->IsEnabled());
    particles->SetEnabled(true);
    EXPECT_TRUE(particles->GetParticleSystem(sparks)->IsEnabled());

    gfxBody other;
    other.SetNumBones(1);
    other.GetConnectionPoints().Create();
    phyCPDefinition point(new phyCPDefinitionImpl);
    point->m_id = 7;
    point->m_position = matVector3(0, 3, 0);
    other.GetConnectionPoints()->m_points.push_back(point);
    pfxParticleSystem* system = particles->GetParticleSystem(sparks);
    particles->RebindParticleSystem(sparks, gfxBodySafePtr(&other));
    particles->RebindParticleSystem(99, gfxBodySafePtr(&other));
    ASSERT_EQ(other.GetNumConnections(), 1);
    EXPECT_EQ(other.GetConnection(0)->GetChild(), system);
    EXPECT_EQ(other.GetConnection(0)->GetSocketId(), 7);
    EXPECT_EQ(other.GetConnection(0)->GetPlugId(), -1);
    EXPECT_EQ(body->GetNumConnections(), 1);
    EXPECT_EQ(particles->GetParticleSystem(sparks), system);

    CountingWorld world;
    const int hosted = particles->AddParticleStatic(assId("steady.psys"), &world, matVector3(0, 0, 0),
                                                    matQuaternion(matIdentityTag()));
    gfxBody* host = particles->GetHostSceneBody(hosted)->GetGfxBody();
    particles->ReattachParticleSystem(hosted, &other);
    EXPECT_EQ(host->GetNumConnections(), 1);
    EXPECT_EQ(other.GetNumConnections(), 1);
    // The manager's end takes the host out of the world.
    particles.reset();
    EXPECT_EQ(world.container->GetNumBodies(), 0u);
    EXPECT_EQ(other.GetNumConnections(), 0);
}

}  // namespace
