// The projectile manager on bodies written by the bodies' own writer: ids
// and refusals, the flight's arc against numbers worked out by hand, the
// order of the notices, zombie phases, bodies that leave the world, and
// notices that fire further projectiles.
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/projectilemanager.h"
#include "client/mv/specialfx/sfxprojectileevent.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/vfxpoint.h"
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "shared/mv/util/log_capture.h"
#include "support/body_fixture.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::ProjectileManager;
using Morvane::SceneBody;
using Morvane::VfxPoint;
using Projectile = ProjectileManager::Projectile;

// Each notice as "<what> <update>", the update counted by the case.
class Recorder : public ProjectileManager::ProjectileObserver {
public:
    explicit Recorder(const int& update) : m_update(update) {}
    void OnLaunchFinished(const Projectile&) override { Note("launch finished"); }
    void OnFlightStarted(const Projectile&) override { Note("flight started"); }
    void OnArrived(const Projectile& p) override
    {
        Note("arrived");
        if (onArrived)
            onArrived(p);
    }
    void OnDestroyed(const Projectile&) override { Note("destroyed"); }
    std::vector<std::string> heard;
    std::function<void(const Projectile&)> onArrived;

private:
    void Note(const char* what) { heard.push_back(std::string(what) + " " + std::to_string(m_update)); }
    const int& m_update;
};

class MarkerHeard : public Morvane::AnimationMarkerListener {
public:
    explicit MarkerHeard(std::vector<std::string>* out, const int& update) : m_out(out), m_update(update) {}
    void OnFirstReference() override {}
    void OnLastRelease() override {}
    void OnMarker(uint32_t marker) override
    {
        m_out->push_back("marker " + std::to_string(marker) + " " + std::to_string(m_update));
    }
    void OnBlenderDestroyed() override {}

private:
    std::vector<std::string>* m_out;
    const int& m_update;
};

// An animation of `length` seconds moving the root along x, stored as the
// animation writer stores it.
std::string StoredAnimation(float length)
{
    anmAnimMaster animation;
    auto track = std::make_unique<anmTrackMaster<KeyframeSRT>>();
    track->targetType = anmTargetSkeleton;
    track->SetTrackId("Root");
    track->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 0.0f});
    track->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {1, 0, 0}, length});
    animation.AddTrackMaster(std::move(track));
    stoFileMemory file(4096);
    {
        stoChunkWriter writer(&file, stoChunkBinary);
        EXPECT_EQ(animation.Serialize(writer), 0);
    }
    return efftest::MemoryBytes(file);
}

class ProjectileManagerTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        ServeCrate();
        Morvane::UninstallLogSink();
        Morvane::SetLogLevel(0);
        Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
        ASSERT_TRUE(Morvane::InstallLogSink(new CaptureSink(logged)));
        projectiles = std::make_unique<ProjectileManager>(&world);
        world.AddListener(projectiles.get());
    }
    void TearDown() override
    {
        if (projectiles)
            world.RemoveListener(projectiles.get());
        projectiles.reset();
        world.DestroyAllBodies();
        assAsyncLoadManager::Instance().CompleteAll();
        held.clear();
        Morvane::UninstallLogSink();
        BodyFixture::TearDown();
    }
    static std::vector<VfxPoint::Ptr> Points(const matVector3& from, const matVector3& to)
    {
        return {VfxPoint::Ptr(new VfxPoint(from)), VfxPoint::Ptr(new VfxPoint(to))};
    }
    uint32_t Fire(int32_t lifetime, float arc, const matVector3& from, const matVector3& to, int32_t zombie = 0)
    {
        return projectiles->CreateProjectile(zombie, assId("crate.geo"), assId(), assId(), assId(), lifetime, arc,
                                             Points(from, to));
    }
    matVector3 Where(uint32_t id) const
    {
        const Projectile* p = projectiles->FindProjectile(id);
        return p && p->sceneBody.IsValid() ? p->sceneBody->GetGfxBody()->GetTransform().GetPosition()
                                           : matVector3(-999, -999, -999);
    }
    int Logged(const std::string& text)
    {
        int n = 0;
        for (const auto& r : logged.Records())
            n += std::string(r.message).find(text) != std::string::npos;
        return n;
    }

    // Served and loaded before the flight, as the game's preloader does, so
    // that the projectile knows the launch's length when it is made.
    void Preload(const char* name, float length)
    {
        resolver->files[name] = StoredAnimation(length);
        auto handle = std::make_unique<assHandle<anmAnimMaster>>();
        ASSERT_EQ(handle->Bind(assId(name)), 0);
        // Loaded here, not queued: the manager reads the launch's length
        // when it makes the projectile.
        ASSERT_NE(handle->Base().Load(), nullptr);
        ASSERT_TRUE(handle->Base().IsLoaded());
        held.push_back(std::move(handle));
    }
    // The animations the projectile's blender holds, by length, "looping"
    // for those that loop.
    std::vector<std::string> Animations(uint32_t id) const
    {
        std::vector<std::string> out;
        const Projectile* p = projectiles->FindProjectile(id);
        if (!p || !p->sceneBody.IsValid())
            return out;
        Morvane::AnimationBlender* blender = p->sceneBody->GetAnimationBlender(false);
        if (!blender)
            return out;
        std::vector<anmAnimClock*> clocks;
        blender->GetAnimations(clocks);
        for (const anmAnimClock* clock : clocks) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f%s", clock->length, clock->looping ? " looping" : "");
            out.push_back(text);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::vector<std::unique_ptr<assHandle<anmAnimMaster>>> held;
    mvtest::ReportCapture engineReports;
    SinkEvents logged;
    Morvane::WorldSceneManager world;
    std::unique_ptr<ProjectileManager> projectiles;
    int update = 0;
};

// A refused creation is reported and uses no id; ids follow one another.
TEST_F(ProjectileManagerTest, RefusedCreationsAreReportedAndUseNoId)
{
    const uint32_t first = Fire(1000, 0.0f, matVector3(0, 0, 0), matVector3(10, 0, 0));
    ASSERT_NE(first, 0u);
    // Without the fallback a geometry nobody serves binds to nothing.
    const assFailureCallback fallback = manager->UnregisterMetaInterface(gfxBodyMasterHandle::GetMetaInterface());
    const struct {
        int32_t zombie, lifetime;
        const char* body;
        std::string report;
    } rows[] = {
        {0, -5, "crate.geo", "cannot create projectiles with a negative lifetime=-5"},
        {-5, 1000, "crate.geo", "cannot create projectiles with a negative zombie lifetime=-5"},
        {0, 1000, "gone.geo", "failed to create projectile: " + assId("gone.geo").ToString()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.report);
        engineReports.messages.clear();
        EXPECT_EQ(projectiles->CreateProjectile(row.zombie, assId(row.body), assId(), assId(), assId(), row.lifetime,
                                                0.0f, Points(matVector3(0, 0, 0), matVector3(10, 0, 0))),
                  0u);
        ASSERT_FALSE(engineReports.messages.empty());
        EXPECT_EQ(engineReports.messages.back(), row.report);
    }
    EXPECT_EQ(projectiles->CreateProjectile(0, assId("crate.geo"), assId(), assId(), assId(), 1000, 0.0f, {}), 0u);
    manager->RegisterMetaInterface(gfxBodyMasterHandle::GetMetaInterface(), nullptr, fallback);
    EXPECT_EQ(Fire(1000, 0.0f, matVector3(0, 0, 0), matVector3(10, 0, 0)), first + 1);
    EXPECT_EQ(projectiles->GetNumProjectiles(), 2u);
    const Projectile* p = projectiles->FindProjectile(first);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->sceneBody->GetWorld(), &world);
    EXPECT_EQ(p->sceneBody->GetCullingLayerType(), 2);

    // The manager bounds nothing itself: past the projectile event's bound
    // its creations go on, without a report.
    engineReports.messages.clear();
    while (projectiles->GetNumProjectiles() < Morvane::SfxProjectileEvent::kMaxInFlight + 4)
        ASSERT_NE(Fire(1000, 0.0f, matVector3(0, 0, 0), matVector3(10, 0, 0)), 0u);
    EXPECT_TRUE(engineReports.messages.empty());
}

// From (0, 0, 0) to (10, 0, 0) in 1000 ms of 50 ms frames. On the straight
// line each frame takes 50/f of what is left, so after k frames the body is
// 10 (1 - (1000 - 50k) / 1000) along. The arc's aim lies arc x t^2 off the
// target, t the flight left in seconds: 0.268 off the line halfway, and
// the last step's own (0.05)^2 at the end.
TEST_F(ProjectileManagerTest, FlightsFollowTheLineOrTheArc)
{
    const struct {
        float arc;
        float halfway, end;  // height off the line
    } rows[] = {{0.0f, 0.0f, 0.0f}, {-1.0f, 0.268f, 0.0025f}, {1.0f, -0.268f, -0.0025f}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arc);
        const uint32_t id = Fire(1000, row.arc, matVector3(0, 0, 0), matVector3(10, 0, 0));
        ASSERT_NE(id, 0u);
        for (int k = 1; k <= 20; ++k) {
            projectiles->Update(50);
            const matVector3 at = Where(id);
            if (row.arc == 0.0f && k % 5 == 0) {
                EXPECT_NEAR(at.x, 0.5f * float(k), 1e-4f) << k;
                EXPECT_NEAR(at.y, 0.0f, 1e-6f);
            }
            if (k == 10)
                EXPECT_NEAR(at.y, row.halfway, 0.001f);
            EXPECT_NEAR(at.z, 0.0f, 1e-6f);
        }
        const matVector3 end = Where(id);
        EXPECT_NEAR(end.x, 10.0f, 1e-4f);
        EXPECT_NEAR(end.y, row.end, 1e-5f);
        projectiles->Update(50);  // arrives and, without a zombie phase, goes
        EXPECT_EQ(projectiles->FindProjectile(id), nullptr);
    }

    // One frame longer than the flight: onto the target plus that step's
    // offset, taken at the flight left (1 s): 1 x 1^2 above it.
    const uint32_t once = Fire(1000, -1.0f, matVector3(0, 0, 0), matVector3(10, 0, 0));
    projectiles->Update(2000);
    const matVector3 landed = Where(once);
    EXPECT_NEAR(landed.x, 10.0f, 1e-4f);
    EXPECT_NEAR(landed.y, 1.0f, 1e-5f);

    // Lifetime 0: arrived and hidden at the start at the first update.
    const uint32_t still = Fire(0, 0.0f, matVector3(1, 2, 3), matVector3(10, 0, 0), 100);
    projectiles->Update(50);
    const Projectile* p = projectiles->FindProjectile(still);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->arrived);
    EXPECT_EQ(Where(still), matVector3(1, 2, 3));
    EXPECT_EQ(p->sceneBody->GetGfxBody()->GetTransform().GetScale(), matVector3(0, 0, 0));
}

// Marker 14 and the arrival at the update after the flight's last step, the
// end in that update without a zombie phase and four updates later with
// one of 200 ms.
TEST_F(ProjectileManagerTest, NoticesComeInTheirOrder)
{
    for (int32_t zombie : {0, 200}) {
        SCOPED_TRACE(zombie);
        Recorder recorder(update);
        std::vector<std::string> heard;
        MarkerHeard markers(&heard, update);
        const uint32_t id = Fire(1000, 0.0f, matVector3(0, 0, 0), matVector3(10, 0, 0), zombie);
        projectiles->AddObserver(&recorder, id);
        projectiles->AddMarkerListener(&markers, id);
        for (update = 1; update <= 30; ++update)
            projectiles->Update(50);
        const std::string end = zombie ? "destroyed 25" : "destroyed 21";
        EXPECT_EQ(recorder.heard, (std::vector<std::string>{"arrived 21", end}));
        EXPECT_EQ(heard, std::vector<std::string>{"marker 14 21"});
    }
}

// A 0.6 s launch ends at the update after its twelfth 50 ms step and hands
// over to the looping flight animation; a launch longer than the flight is
// cut to it; without a launch the flight loops from the start and no
// flight start is told; without a flight the launch just ends.
TEST_F(ProjectileManagerTest, TheLaunchHandsOverToTheFlight)
{
    Preload("draw.anm", 0.6f);
    Preload("wind.anm", 2.5f);
    Preload("spin.anm", 1.0f);
    const struct {
        const char *launch, *flight;
        // The blender's animations at the making and at update 20, the
        // last before the arrival.
        std::vector<std::string> atStart, afterLaunch, heard;
    } rows[] = {
        {"draw.anm", "spin.anm", {"0.6"}, {"0.6", "1.0 looping"},
         {"launch finished 13", "flight started 13", "arrived 21", "destroyed 21"}},
        {"wind.anm", "spin.anm", {"2.5"}, {"2.5"},
         {"launch finished 21", "flight started 21", "arrived 21", "destroyed 21"}},
        {nullptr, "spin.anm", {"1.0 looping"}, {"1.0 looping"}, {"arrived 21", "destroyed 21"}},
        {"draw.anm", nullptr, {"0.6"}, {"0.6"}, {"launch finished 13", "arrived 21", "destroyed 21"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.launch ? row.launch : "no launch") + ", " +
                     (row.flight ? row.flight : "no flight"));
        Recorder recorder(update);
        const uint32_t id = projectiles->CreateProjectile(
            0, assId("crate.geo"), assId(), row.launch ? assId(row.launch) : assId(),
            row.flight ? assId(row.flight) : assId(), 1000, 0.0f, Points(matVector3(0, 0, 0), matVector3(10, 0, 0)));
        ASSERT_NE(id, 0u);
        projectiles->AddObserver(&recorder, id);
        EXPECT_EQ(Animations(id), row.atStart);
        std::vector<std::string> afterLaunch;
        for (update = 1; update <= 30; ++update) {
            projectiles->Update(50);
            if (update == 20)
                afterLaunch = Animations(id);
        }
        EXPECT_EQ(afterLaunch, row.afterLaunch);
        EXPECT_EQ(recorder.heard, row.heard);
        EXPECT_EQ(projectiles->FindProjectile(id), nullptr);
    }
}

// A target body that leaves the world leaves its point where it was; a
// projectile whose own body leaves is ended at the next update; one fired
// from an arrival notice is kept; the manager's end tells every observer.
TEST_F(ProjectileManagerTest, BodiesThatLeaveAndNoticesThatFire)
{
    auto* aim = new SceneBody;
    aim->Acquire();
    auto* aimBody = new gfxBody;
    aimBody->SetNumBones(1);
    aimBody->SetPosition(matVector3(10, 0, 0));
    aim->SetGfxBody(aimBody);
    world.AddBody(aim);
    VfxPoint::Ptr target(new VfxPoint);
    target->SetBody(aimBody, 0);
    const uint32_t followed = projectiles->CreateProjectile(0, assId("crate.geo"), assId(), assId(), assId(), 1000,
                                                            0.0f, {VfxPoint::Ptr(new VfxPoint), target});
    for (int k = 0; k < 10; ++k)
        projectiles->Update(50);
    world.RemoveBody(aim);
    aimBody->SetPosition(matVector3(50, 0, 0));
    for (int k = 0; k < 10; ++k)
        projectiles->Update(50);
    EXPECT_NEAR(Where(followed).x, 10.0f, 1e-4f) << "lands where the target stood";
    aim->Destroy();  // its reference dropped with it

    Recorder recorder(update);
    const uint32_t lost = Fire(1000, 0.0f, matVector3(0, 0, 0), matVector3(10, 0, 0));
    projectiles->AddObserver(&recorder, lost);
    update = 1;
    world.RemoveBody(const_cast<SceneBody*>(projectiles->FindProjectile(lost)->sceneBody.Get()));
    projectiles->Update(50);
    EXPECT_EQ(projectiles->FindProjectile(lost), nullptr);
    EXPECT_EQ(recorder.heard, std::vector<std::string>{"destroyed 1"});

    // Another from the arrival notice.
    Recorder chain(update);
    uint32_t fired = 0;
    chain.onArrived = [&](const Projectile&) { fired = Fire(500, 0.0f, matVector3(10, 0, 0), matVector3(0, 0, 0)); };
    const uint32_t first = Fire(0, 0.0f, matVector3(0, 0, 0), matVector3(10, 0, 0));
    projectiles->AddObserver(&chain, first);
    projectiles->Update(50);
    ASSERT_NE(fired, 0u);
    EXPECT_NE(projectiles->FindProjectile(fired), nullptr);
    EXPECT_EQ(projectiles->FindProjectile(first), nullptr);

    // Start and target at one place: reported, arrived at once.
    const uint32_t bad = Fire(1000, 0.0f, matVector3(10, 0, 0), matVector3(10, 0, 0));
    projectiles->Update(50);
    EXPECT_EQ(Logged("Bad projectile: " + assId("crate.geo").ToString() + " targeting " + assId().ToString() +
                     " at <10.000000, 0.000000 0.000000>"),
              1);
    ASSERT_NE(projectiles->FindProjectile(bad), nullptr);
    EXPECT_TRUE(projectiles->FindProjectile(bad)->arrived);

    Recorder last(update);
    projectiles->AddObserver(&last, fired);
    update = 99;
    world.RemoveListener(projectiles.get());
    projectiles.reset();
    EXPECT_EQ(last.heard, std::vector<std::string>{"destroyed 99"});
    EXPECT_EQ(world.GetNumBodies(), 0);
}

}  // namespace
