// The projectile event and product over the real projectile manager, on
// bodies written by the bodies' own writer: flight times from speeds and
// distances, the near miss from the shared generator, the hook and the
// arrival marker, the product's packages, and the chunk in its versions.
#include "client/mv/graphics/projectilemanager.h"
#include "client/mv/specialfx/sfxprojectileevent.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "support/body_fixture.h"

#include "sfx_test_support.h"

#include <climits>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::ProjectileManager;
using Morvane::SceneBody;
using Morvane::SfxEvent;
using Morvane::SfxPackage;
using Morvane::SfxProjectileEvent;
using Morvane::SfxProjectileProduct;
using sfxtest::Journal;
using sfxtest::RecordingEvent;

// A chunk's binary form by hand: its tag (first character in the top byte),
// data size, version and a zero word, little-endian, then the data.
struct Written {
    std::string s;
    Written& U8(uint8_t v)
    {
        s.push_back(char(v));
        return *this;
    }
    Written& U32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            s.push_back(char((v >> (8 * i)) & 0xFF));
        return *this;
    }
    Written& F32(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return U32(v);
    }
    Written& Name(const char* name)
    {
        s += Chunk("ISTR", 1, std::string(name) + '\0');
        return *this;
    }
    static std::string Chunk(const char* tag, uint32_t version, const std::string& data)
    {
        Written b;
        b.U32(assFourCC(tag[0], tag[1], tag[2], tag[3])).U32(uint32_t(data.size())).U32(version).U32(0);
        return b.s + data;
    }
};

class ProjectileEventTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        ServeCrate();
        Morvane::g_MersenneTwister.Seed(4357u);
        Journal().clear();
        sfxtest::Logged::Reset();
        ASSERT_TRUE(Morvane::InstallLogSink(new CaptureSink(logged)));
        sfx = std::make_unique<Morvane::SfxManager>();
        projectiles = std::make_unique<ProjectileManager>(&world);
        world.AddListener(projectiles.get());
    }
    void TearDown() override
    {
        SfxProjectileEvent::FlightTimeCallback = nullptr;
        for (auto& package : packages)
            package->Unload();
        packages.clear();
        sfx->Update(16);
        world.RemoveListener(projectiles.get());
        projectiles.reset();
        sfx.reset();
        for (SceneBody* body : held)
            if (!body->IsDestroyed())
                body->Destroy();
        held.clear();
        world.DestroyAllBodies();
        Morvane::UninstallLogSink();
        BodyFixture::TearDown();
    }
    // A scene body in the world on a crate at p, held by the case.
    SceneBody* Crate(const matVector3& p)
    {
        auto* mesh = new gfxBody;
        gfxBodyContext context(false, false);
        EXPECT_GE(mesh->BindAsset(&context, assId("crate.geo")), 0);
        mesh->SetNumBones(1);
        mesh->SetPosition(p);
        auto* body = new SceneBody;
        body->Acquire();
        body->SetGfxBody(mesh);
        world.AddBody(body);
        held.push_back(body);
        return body;
    }
    SfxPackage* Running(const std::vector<SfxEvent*>& events, SceneBody* primary,
                        const std::vector<std::pair<SceneBody*, int>>& targets, float velocity = 0.0f)
    {
        utlRefHandle<SfxPackage> package(new SfxPackage);
        package->LoadEvents(&world, events);
        package->SetPrimaryTarget(primary, 0, nullptr);
        for (const auto& [body, flag] : targets)
            package->AddTarget(body, flag);
        package->SetVelocity(velocity);
        package->Start(false);
        packages.push_back(package);
        return package.Get();
    }
    int Logged(const std::string& text)
    {
        int n = 0;
        for (const auto& r : logged.Records())
            n += std::string(r.message).find(text) != std::string::npos;
        return n;
    }

    mvtest::ReportCapture engineReports;
    SinkEvents logged;
    Morvane::WorldSceneManager world;
    std::unique_ptr<Morvane::SfxManager> sfx;
    std::unique_ptr<ProjectileManager> projectiles;
    std::vector<SceneBody*> held;
    std::vector<utlRefHandle<SfxPackage>> packages;
};

// Distance over speed in whole milliseconds; a speed of no use is the
// default one, reported; what cannot be held is clamped.
TEST_F(ProjectileEventTest, FlightTimesFromDistanceAndSpeed)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float distance, speed;
        int32_t ms;
        bool warned;
    } rows[] = {
        {10.0f, 20.0f, 500, false}, {10.0f, 40.0f, 250, false}, {7.0f, 3.0f, 2333, false},
        {10.0f, 0.0f, 500, true},   {10.0f, -1.0f, 500, true},  {10.0f, nan, 500, true},
        {10.0f, inf, 500, true},    {1e9f, 1e-3f, INT_MAX, false}, {0.0f, 20.0f, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.distance) + " at " + std::to_string(row.speed));
        const int before = Logged("is no speed");
        EXPECT_EQ(SfxProjectileEvent::FlightTime(row.distance, row.speed), row.ms);
        EXPECT_EQ(Logged("is no speed") - before, row.warned ? 1 : 0);
    }
}

// From the primary target to each target: an aimed one at its body, one of
// the second list at a near miss drawn u1, u2, u3 from the shared generator
// (u1 the height, never below the body); the package's velocity before the
// event's speed; the hook told before the projectile is made; the firing
// package told marker 14 on each arrival, and no product without packages.
TEST_F(ProjectileEventTest, ProjectilesFlyToTheirTargetsAndTheFiringPackageHearsThemArrive)
{
    SceneBody* source = Crate(matVector3(0, 0, 0));
    SceneBody* aimed = Crate(matVector3(10, 0, 0));
    SceneBody* missed = Crate(matVector3(0, 0, 10));
    auto* shoot = new SfxProjectileEvent;
    shoot->body = assId("crate.geo");
    auto* impact = new RecordingEvent("impact", ProjectileManager::kArrivedMarker);
    static std::vector<std::pair<SceneBody*, int>> told;
    static const ProjectileManager* manager;
    static size_t madeBefore;
    told.clear();
    manager = projectiles.get();
    SfxProjectileEvent::FlightTimeCallback = [](SceneBody* body, int ms) {
        told.emplace_back(body, ms);
        madeBefore = manager->GetNumProjectiles();
    };
    Morvane::MersenneTwister twin;
    twin.Seed(4357u);
    SfxPackage* package = Running({shoot, impact}, source, {{aimed, 1}, {missed, 0}}, 40.0f);
    package->OnMarker(0);

    ASSERT_EQ(projectiles->GetNumProjectiles(), 2u);
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0], std::make_pair(source, 250)) << "10 at 40 a second";
    EXPECT_EQ(madeBefore, 1u) << "told before the second was made";
    const float r = missed->GetGfxBody()->GetBounds().GetRadius();
    const float u1 = float(double(twin.Next()) / 4294967296.0);
    const float u2 = float(double(twin.Next()) / 4294967296.0);
    const float u3 = float(double(twin.Next()) / 4294967296.0);
    const matVector3 miss(2.0f * u2 * r - r, u1 * r, 10.0f + 2.0f * u3 * r - r);
    std::vector<matVector3> targets;
    for (uint32_t id = 1; id < 1000; ++id)
        if (const ProjectileManager::Projectile* p = projectiles->FindProjectile(id))
            targets.push_back(p->target.GetPosition());
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_NEAR(targets[1].x, miss.x, 1e-5f);
    EXPECT_NEAR(targets[1].y, miss.y, 1e-5f);
    EXPECT_NEAR(targets[1].z, miss.z, 1e-5f);
    EXPECT_GE(targets[1].y, 0.0f);
    const float d = std::sqrt(miss.x * miss.x + miss.y * miss.y + miss.z * miss.z);
    EXPECT_EQ(told[1].second, int(d / 40.0f * 1000.0f));

    for (const Morvane::SfxProduct* product : package->GetProducts())
        EXPECT_EQ(dynamic_cast<const SfxProjectileProduct*>(product), nullptr);
    for (int frame = 0; frame < 40 && projectiles->GetNumProjectiles(); ++frame)
        projectiles->Update(50);
    EXPECT_EQ(projectiles->GetNumProjectiles(), 0u);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"impact fired", "impact fired"}));
}

// A package that shoots at two targets again on every arrival doubles its
// projectiles with each flight (500 ms: 10 at 20 a second); they never fly
// more than the bound at once, the pairs beyond it skipped and reported
// once, and the chain goes on shooting as they land.
TEST_F(ProjectileEventTest, ArrivalsThatShootAgainAreHeldAtTheBound)
{
    SceneBody* source = Crate(matVector3(0, 0, 0));
    SceneBody* left = Crate(matVector3(10, 0, 0));
    SceneBody* right = Crate(matVector3(-10, 0, 0));
    auto* first = new SfxProjectileEvent;
    first->body = assId("crate.geo");
    auto* again = new SfxProjectileEvent;
    again->SetMarker(ProjectileManager::kArrivedMarker);
    again->body = assId("crate.geo");
    // The most flying, counted as each is made (the landed go after their
    // arrival's shots).
    static size_t most;
    static const ProjectileManager* manager;
    most = 0;
    manager = projectiles.get();
    SfxProjectileEvent::FlightTimeCallback = [](SceneBody*, int) {
        most = std::max(most, manager->GetNumProjectiles() + 1);
    };
    SfxPackage* package = Running({first, again}, source, {{left, 1}, {right, 1}});
    package->OnMarker(0);
    ASSERT_EQ(projectiles->GetNumProjectiles(), 2u);
    engineReports.messages.clear();
    uint32_t lastId = 0;
    for (int frame = 0; frame < 120; ++frame) {
        projectiles->Update(50);
        ASSERT_LE(projectiles->GetNumProjectiles(), SfxProjectileEvent::kMaxInFlight);
        for (uint32_t id : projectiles->GetIds())
            lastId = std::max(lastId, id);
    }
    EXPECT_EQ(most, SfxProjectileEvent::kMaxInFlight) << "2, 4, ... 256 and no more";
    EXPECT_EQ(engineReports.messages,
              std::vector<std::string>{"256 projectiles are flying; no more are made until some land"})
        << "once while the chain is held at the bound";
    const uint32_t before = lastId;
    for (int frame = 0; frame < 10; ++frame)
        projectiles->Update(50);
    for (uint32_t id : projectiles->GetIds())
        lastId = std::max(lastId, id);
    EXPECT_GT(lastId, before) << "landings make room for new shots";
}

// The product runs the launch package from its making to the end of the
// launch and the flight package from the flight's start; a stop ends both
// and leaves the projectile's observers.
TEST_F(ProjectileEventTest, TheProductRunsTheLaunchAndFlightPackages)
{
    SceneBody* source = Crate(matVector3(0, 0, 0));
    const uint32_t id = projectiles->CreateProjectile(
        0, assId("crate.geo"), assId(), assId(), assId(), 1000, 0.0f,
        {Morvane::VfxPoint::Ptr(new Morvane::VfxPoint(matVector3(0, 0, 0))),
         Morvane::VfxPoint::Ptr(new Morvane::VfxPoint(matVector3(10, 0, 0)))});
    ASSERT_NE(id, 0u);
    SfxPackage* launch = Running({new RecordingEvent("launch", 0)}, source, {});
    SfxPackage* flight = Running({new RecordingEvent("flight", 0)}, source, {});
    launch->Stop(0, false);
    flight->Stop(0, false);
    Journal().clear();
    auto product = std::make_unique<SfxProjectileProduct>(id, launch, flight);
    EXPECT_EQ(Journal(), std::vector<std::string>{"launch fired"});
    EXPECT_EQ(launch->GetState(), SfxPackage::Running);
    EXPECT_EQ(projectiles->FindProjectile(id)->observers.size(), 1u);

    const ProjectileManager::Projectile& p = *projectiles->FindProjectile(id);
    product->OnLaunchFinished(p);
    EXPECT_EQ(launch->GetState(), SfxPackage::Stopped);
    EXPECT_EQ(product->GetLaunchPackage(), nullptr);
    product->OnFlightStarted(p);
    EXPECT_EQ(flight->GetState(), SfxPackage::Running);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"launch fired", "flight fired"}));
    product->Update(Morvane::SfxTime{});
    EXPECT_TRUE(product->IsAlive());

    product->Stop(0, 0);
    EXPECT_FALSE(product->IsAlive());
    EXPECT_EQ(flight->GetState(), SfxPackage::Stopped);
    EXPECT_TRUE(projectiles->FindProjectile(id)->observers.empty()) << "it has left the projectile";
    product.reset();
}

// Version 9 in both forms as written; version 2 reads marker, body, speed
// and the two points, version 3 the trail right after the body and the
// target mode; versions 1 and 10 are refused.
TEST_F(ProjectileEventTest, TheChunkReadsEachVersion)
{
    SfxProjectileEvent full;
    full.SetMarker(7);
    full.targetMode = 2;
    full.body = assId("bolt.geo");
    full.particle = assId("trail.psys");
    full.launchAnimation = assId("draw.anm");
    full.launchPackage = assId("draw.sfx");
    full.flightAnimation = assId("spin.anm");
    full.flightPackage = assId("spin.sfx");
    full.speed = 12.5f;
    full.arc = -0.5f;
    full.zombieLifetime = 300;
    full.accessoryCP = 35;
    full.sourceCP = 29;
    full.targetCP = 39;
    full.arrivalPackage = assId("hit.sfx");
    Written v9;
    v9.U8(7).Name("bolt.geo").Name("trail.psys").F32(12.5f).U8(29).U8(39).U8(2).U32(300).Name("draw.anm")
        .Name("spin.anm").U8(35).Name("draw.sfx").Name("spin.sfx").F32(-0.5f).Name("hit.sfx");
    EXPECT_EQ(sfxtest::Chunks(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(full.Serialize(w), 0); }),
              "CHNKBLXX" + Written::Chunk("PROJ", 9, v9.s));
    const auto read = [](const std::string& bytes, int expected) {
        stoFileMemory file(bytes.data(), int(bytes.size()));
        stoChunkReader reader(&file);
        SfxEvent* event = nullptr;
        const int result = SfxEvent::CreateFromChunk(reader, event);
        std::unique_ptr<SfxEvent> owned(event);
        EXPECT_EQ(result < 0, expected < 0);
        if (result < 0)
            return std::unique_ptr<SfxProjectileEvent>();
        return std::unique_ptr<SfxProjectileEvent>(dynamic_cast<SfxProjectileEvent*>(owned.release()));
    };
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        SCOPED_TRACE(anmtest::ModeName(mode));
        const std::string once = sfxtest::Chunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(full.Serialize(w), 0); });
        std::unique_ptr<SfxProjectileEvent> back = read(once, 0);
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(sfxtest::Chunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(back->Serialize(w), 0); }), once);
    }

    Written v2;
    v2.U8(3).Name("bolt.geo").F32(9.0f).U8(29).U8(39);
    std::unique_ptr<SfxProjectileEvent> old = read("CHNKBLXX" + Written::Chunk("PROJ", 2, v2.s), 0);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->GetMarker(), 3u);
    EXPECT_STREQ(old->body.GetNameText(), "bolt.geo");
    EXPECT_EQ(old->speed, 9.0f);
    EXPECT_EQ(old->sourceCP, 29);
    EXPECT_EQ(old->targetCP, 39);
    EXPECT_EQ(old->particle, assId());
    EXPECT_EQ(old->targetMode, 0);
    EXPECT_EQ(old->zombieLifetime, 0);
    EXPECT_EQ(old->arc, 0.0f);
    EXPECT_EQ(old->accessoryCP, 0);
    EXPECT_EQ(old->arrivalPackage, assId());

    Written v3;
    v3.U8(3).Name("bolt.geo").Name("trail.psys").F32(9.0f).U8(29).U8(39).U8(1);
    std::unique_ptr<SfxProjectileEvent> three = read("CHNKBLXX" + Written::Chunk("PROJ", 3, v3.s), 0);
    ASSERT_NE(three, nullptr);
    EXPECT_STREQ(three->particle.GetNameText(), "trail.psys");
    EXPECT_EQ(three->targetMode, 1);
    EXPECT_EQ(three->zombieLifetime, 0);

    for (uint32_t version : {1u, 10u}) {
        SCOPED_TRACE(version);
        engineReports.messages.clear();
        EXPECT_EQ(read("CHNKBLXX" + Written::Chunk("PROJ", version, v9.s), -1), nullptr);
        ASSERT_EQ(engineReports.messages.size(), 1u);
        EXPECT_EQ(engineReports.messages[0], "Invalid chunk version unserializing SfxProjectileEvent");
    }
}

}  // namespace
