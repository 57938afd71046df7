/*
 * Asks the device's light manager factory for a light master before each test and hands it back to
 * that factory afterwards, on top of the effects and view that LightKindFixture sets up. Lights
 * placed here come from the master's CreateLight, so they never enter the base fixture's `lights`
 * list. The helpers use `master` without a null check, so they need a SetUp that ran to its end.
 */
#pragma once
// A light master of the game's creation policy on the software device, with
// the real kinds, an observer that logs what the master tells it, and
// helpers that place lights and name the set a light is filed in.
#include "lightkind_fixture.h"

#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lighttriage.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lighttest {

class MasterLog : public Morvane::LightMaster::Observer {
public:
    // The vector is borrowed and must outlive the observer; observers given the same vector
    // interleave their entries in call order, told apart by name.
    MasterLog(std::vector<std::string>* log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void OnLightCreated(Morvane::LightMaster*, Morvane::Light* l) override { Log("created", l); }
    void OnLightDestroyed(Morvane::LightMaster*, Morvane::Light* l) override { Log("destroyed", l); }
    void OnLightManaged(Morvane::LightMaster*, Morvane::Light* l) override { Log("managed", l); }
    void OnLightUnmanaged(Morvane::LightMaster*, Morvane::Light* l) override { Log("unmanaged", l); }

private:
    void Log(const char* what, Morvane::Light* l)
    {
        // An observer named "a" told of a new light with ID 7 adds "a created 7"; a null light is
        // logged as -1.
        m_log->push_back(m_name + " " + what + " " + std::to_string(l ? l->GetID() : -1));
    }
    std::vector<std::string>* m_log;
    std::string m_name;
};

class LightMasterFixture : public LightKindFixture {
protected:
    void SetUp() override
    {
        LightKindFixture::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so it has to be
        // tested for here.
        if (HasFatalFailure())
            return;
        factory = gfx->GetLightManagerFactory();
        ASSERT_TRUE(factory->SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance()));
        gfxLightManagerBase* made = factory->CreateLightManager();
        ASSERT_NE(made, nullptr);
        // The tag check is what justifies the static_cast below.
        ASSERT_EQ(made->GetTag(), Morvane::LightMaster::kTag);
        master = static_cast<Morvane::LightMaster*>(made);
        // Drops the reports made during set-up, so a test's first Contracts() call returns only
        // its own.
        Contracts();
    }
    void TearDown() override
    {
        gfxLightManagerBase::MakeCurrent(nullptr);
        // TearDown also runs after a SetUp that failed early, when there is no master yet.
        if (master)
            factory->DestroyLightManager(master);
        master = nullptr;
        LightKindFixture::TearDown();
    }

    // "partition", "inactive", "global" or "none"; a light in two sets is
    // named by both.
    std::string SetOf(Morvane::Light* light) const
    {
        // The sets are tested in a fixed order, so a light in the first and last gives
        // "partition+global".
        std::string out;
        if (master->GetPartitionLights().count(light))
            out += "partition";
        if (master->GetInactiveLights().count(light))
            out += out.empty() ? "inactive" : "+inactive";
        if (master->GetGlobalLights().count(light))
            out += out.empty() ? "global" : "+global";
        return out.empty() ? "none" : out;
    }
    bool InPartition(Morvane::Light* light) const
    {
        Morvane::LightMaster::LightData* data = master->FindLightData(light);
        // Membership must hold from both sides: the partition contains the object and the object
        // points back to that partition.
        return data && master->GetLightSpatialPartition()->ContainsObject(data->GetSpatialObject()) &&
               data->GetSpatialObject()->GetSpatialPartition() == master->GetLightSpatialPartition();
    }
    // A point light of the range at the place, in both render modes.
    Morvane::Light* Point(const matVector3& at, float range, int64_t id = 0, float priority = 1.0f)
    {
        Morvane::Light* light = master->CreateLight(kLIPT);
        EXPECT_NE(light, nullptr);
        // EXPECT_NE records the failure but carries on, and ASSERT cannot be used in a function
        // that returns a value.
        if (!light)
            return nullptr;
        light->SetID(id);
        light->SetPriority(priority);
        auto* impl = static_cast<Morvane::LightImplPoint*>(light->GetImpl());
        impl->LockWorldState();
        impl->SetWorldPosition(at);
        impl->SetRange(range);
        impl->UnlockWorldState();
        light->SetRenderMode(Morvane::kLightRenderAll);
        return light;
    }
    Morvane::Light* Directional(const matColor& colour, const matVector3& direction, int64_t id = 0)
    {
        Morvane::Light* light = master->CreateLight(kLIDL);
        EXPECT_NE(light, nullptr);
        if (!light)
            return nullptr;
        light->SetID(id);
        auto* impl = static_cast<Morvane::LightImplDirectional*>(light->GetImpl());
        impl->SetColor(colour);
        impl->SetDirection(direction);
        return light;
    }
    static Morvane::LightImplDirectional* DirImpl(Morvane::Light* light)
    {
        // Unchecked cast: pass only lights of the directional kind.
        return static_cast<Morvane::LightImplDirectional*>(light->GetImpl());
    }

    gfxLightManagerFactory* factory = nullptr;
    Morvane::LightMaster* master = nullptr;
};

} // namespace lighttest
