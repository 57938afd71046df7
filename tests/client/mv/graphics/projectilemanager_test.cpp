// The projectile manager on bodies written by the bodies' own writer: ids
// and refusals, the flight's arc against numbers worked out by hand, the
// order of the notices, zombie phases, bodies that leave the world, and
// notices that fire further projectiles.
#include "client/mv/graphics/animationblender.h"
#include "client/mv/graphics/projectilemanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/vfxpoint.h"
#include "lumarc/graphics/gfxBodyMaster.h"
#include "shared/mv/util/log_capture.h"
#include "support/body_fixture.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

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

    // No more than the cap fly at once; one landing makes room.
    while (projectiles->GetNumProjectiles() < ProjectileManager::kMaxProjectiles)
        ASSERT_NE(Fire(1000, 0.0f, matVector3(0, 0, 0), matVector3(10, 0, 0)), 0u);
    engineReports.messages.clear();
    EXPECT_EQ(Fire(1000, 0.0f, matVector3(0, 0, 0), matVector3(10, 0, 0)), 0u);
    EXPECT_EQ(Fire(1000, 0.0f, matVector3(0, 0, 0), matVector3(10, 0, 0)), 0u);
    EXPECT_EQ(engineReports.messages,
              std::vector<std::string>{"256 projectiles are flying; no more are made until some land"});
    const uint32_t landing = Fire(0, 0.0f, matVector3(0, 0, 0), matVector3(10, 0, 0));
    EXPECT_EQ(landing, 0u);
    projectiles->Update(1000);  // the first 1000 ms flights land
    projectiles->Update(50);
    EXPECT_NE(Fire(1000, 0.0f, matVector3(0, 0, 0), matVector3(10, 0, 0)), 0u);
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
