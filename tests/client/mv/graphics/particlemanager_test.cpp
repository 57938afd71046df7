// The particle-system manager on particle assets written by the particle
// system's own writer: ids, attachment at a body's origin or connection
// point, switching emission off, destruction, and bodies that go first.
#include "client/mv/graphics/particlemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxParticleSystemMaster.h"
#include "ostrel2/properties/proClass.h"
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
    static std::string Stored(bool enabled)
    {
        pfxParticleSystem system;
        system.ResetDefaults();
        pfxParticleGroup* group = system.NewGroup(0);
        EXPECT_NE(group, nullptr);
        EXPECT_EQ(group->InitDefaults(), 0);
        group->SetOperator(new pfxMove);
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

}  // namespace
