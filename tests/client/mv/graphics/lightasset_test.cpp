// Light assets: a lantern template written by the lights file's writer and
// served to the asset manager, placed as copies that take every property
// but the unique ones and play copies of its track on their own clocks;
// copies on a body's connection point with their overrides queued and
// applied in order; a release while the load is pending; a light destroyed
// elsewhere; a scene body handing its light to the master only while it is
// in the world; templates that cannot serve; and the loader thread, which
// only constructs the master.
#include "lightmaster_fixture.h"

#include "client/mv/graphics/bodycplightasset.h"
#include "client/mv/graphics/lightasset.h"
#include "client/mv/graphics/lightassetmaster.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/lightsfile.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/assets/assAsyncLoadManager.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/properties/proProperty.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Morvane::BodyCPLightAsset;
using Morvane::Light;
using Morvane::LightAsset;
using Morvane::LightAssetMaster;
using Morvane::LightMaster;
using Morvane::LightProperties;
using namespace lighttest;

constexpr auto kBound = std::chrono::seconds(60);
const char kTemplate[] = "lantern.lights";

// Every property of the light's set as text, by name.
std::map<std::string, std::string> Properties(Light* light)
{
    std::map<std::string, std::string> out;
    LightProperties binder(light);
    Morvane::LightImplProps* props = binder.GetProperties();
    for (int i = 0; props && i < props->GetPropertyCount(); ++i) {
        const std::string name = props->GetPropertyAt(i)->GetName();
        std::string text;
        binder.GetProperty(name.c_str(), text);
        out[name] = text;
    }
    return out;
}

bool IsUnique(Light* light, const std::string& name)
{
    LightProperties binder(light);
    proProperty* property = binder.GetProperties()->FindProperty(name.c_str());
    return property && proObject::GetValue("IsUnique", property).rfind("true", 0) == 0;
}

float Intensity(Light* light)
{
    float value = -1.0f;
    LightProperties binder(light);
    binder.GetProperty("Intensity", value);
    return value;
}

class LightAssetTest : public LightMasterFixture {
protected:
    static void SetUpTestSuite()
    {
        LightMasterFixture::SetUpTestSuite();
        Morvane::RegisterLightModifiers();
    }
    void SetUp() override
    {
        LightMasterFixture::SetUp();
        if (HasFatalFailure())
            return;
        resolver->files[kTemplate] = LanternDocument();
        Contracts();
    }
    void TearDown() override
    {
        journal.gateClosed = false;
        // The templates go while the device and the effects they hold exist.
        manager->Flush(0.0f);
        LightMasterFixture::TearDown();
    }

    // A warm point light with its own name, id and place (all unique),
    // brighter than the kind's default, its intensity on a looping track
    // (0, 0), (2, 1) through an enabled intensity modifier of the defaults
    // (0 to 1): the lights file's writer's document of it.
    std::string LanternDocument()
    {
        LightMaster* made = static_cast<LightMaster*>(factory->CreateLightManager());
        std::string text;
        {
            Morvane::LightModifierManager modifiers;
            Light* light = made->CreateLight(kLIPT);
            light->SetID(5);
            LightProperties binder(light);
            binder.SetProperty("Name", "Lantern");
            binder.SetProperty("Color", matColor(1.0f, 0.72f, 0.42f, 1.0f));
            binder.SetProperty("Range", 12.0f);
            binder.SetProperty("FalloffPercent", 0.6f);
            binder.SetProperty("Intensity", 1.6f);
            binder.SetProperty("Position", matVector3(3.0f, 4.0f, 5.0f));
            binder.SetProperty("RenderMode", 2);
            auto* modifier = new Morvane::IntensityModifier;
            modifier->SetEnabled(true);
            auto* track = new Morvane::ModifierTrack;
            track->AddKey(0.0f, 0.0f);
            track->AddKey(2.0f, 1.0f);
            EXPECT_NE(modifiers.AddLightModifier(modifier, light, track), nullptr);
            Morvane::LightsFileContext context{made, &modifiers, false, false};
            EXPECT_TRUE(Morvane::SaveLightsFile(context, "lantern.xml"));
            std::ifstream in("lantern.xml", std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        factory->DestroyLightManager(made);
        return text;
    }
    // Frames of the asset system's completions until `holds`, within the bound.
    static bool Until(const std::function<bool()>& holds)
    {
        const auto deadline = std::chrono::steady_clock::now() + kBound;
        while (!holds()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            assAsyncLoadManager::Instance().Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    int Lights() const
    {
        return int(master->GetPartitionLights().size() + master->GetInactiveLights().size() +
                   master->GetGlobalLights().size());
    }
    // A body with a connection point of id 2, 1 m in front of its origin.
    static gfxBody* Body()
    {
        auto* body = new gfxBody;
        body->GetConnectionPoints().Create();
        phyCPDefinition point(new phyCPDefinitionImpl);
        point->m_id = 2;
        point->m_boneIndex = -1;
        point->m_orientation = matQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
        point->m_position = matVector3(0.0f, 2.5f, 1.0f);
        body->GetConnectionPoints()->m_points.push_back(point);
        return body;
    }

    Morvane::LightModifierManager modifiers;
};

TEST_F(LightAssetTest, ACopyTakesTheTemplatesPropertiesButTheUniqueOnesAndPlaysItsOwnCopyOfTheTrack)
{
    LightAsset first(master, &modifiers);
    ASSERT_EQ(first.Load(assId(kTemplate)), 0);
    LightAssetMaster* lantern = first.GetMaster();
    ASSERT_NE(lantern, nullptr);
    Light* templ = lantern->GetTemplateLight();
    ASSERT_NE(templ, nullptr);
    Light* copy = first.GetLight();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetLightTypeTag(), kLIPT);
    EXPECT_EQ(master->FindLightData(copy) != nullptr, true) << "made managed in the asset's master";

    // What a fresh light of the kind has where the copy takes nothing.
    Light* plain = master->CreateLight(kLIPT);
    const auto fromTemplate = Properties(templ), got = Properties(copy), fresh = Properties(plain);
    master->DestroyLight(plain);
    int unique = 0;
    for (const auto& [name, value] : got) {
        SCOPED_TRACE(name);
        if (IsUnique(copy, name)) {
            ++unique;
            EXPECT_EQ(value, fresh.at(name));
        } else {
            EXPECT_EQ(value, fromTemplate.at(name));
        }
    }
    for (const char* name : {"Name", "ID", "Position"})
        EXPECT_TRUE(IsUnique(copy, name)) << name;
    EXPECT_EQ(fromTemplate.at("Name"), "Lantern");
    EXPECT_EQ(got.at("Name"), fresh.at("Name"));
    EXPECT_GE(unique, 3);
    EXPECT_FLOAT_EQ(Intensity(templ), 1.6f);
    EXPECT_FLOAT_EQ(Intensity(copy), 1.6f) << "before any update the copy has the template's value";

    // The copy's track list: its own modifier and track of the same keys.
    Morvane::LightModifierTrackList* own = modifiers.FindTrackList(copy);
    Morvane::LightModifierTrackList* original = lantern->GetModifierManager()->FindTrackList(templ);
    ASSERT_TRUE(own && original);
    ASSERT_EQ(own->GetEntryCount(), 1u);
    ASSERT_EQ(original->GetEntryCount(), 1u);
    Morvane::CollectModifierTracks ownPairs, originalPairs;
    own->ForEach(&ownPairs);
    original->ForEach(&originalPairs);
    EXPECT_NE(ownPairs.GetPairs()[0].first, originalPairs.GetPairs()[0].first);
    EXPECT_NE(ownPairs.GetPairs()[0].second, originalPairs.GetPairs()[0].second);
    ASSERT_EQ(ownPairs.GetPairs()[0].first->GetKeys().size(), 2u);
    EXPECT_FLOAT_EQ(ownPairs.GetPairs()[0].first->GetKeys()[1].time, 2.0f);
    EXPECT_TRUE(ownPairs.GetPairs()[0].second->IsEnabled());

    // Weights of (0, 0), (2, 1) looping: 1.0 s gives 0.5; a copy placed
    // then starts at 0 and 0.5 s later stands at 0.25, the first at 0.75.
    modifiers.Update(1.0f);
    EXPECT_FLOAT_EQ(Intensity(copy), 0.5f);
    BodyCPLightAsset second(master, &modifiers, nullptr, 0);
    ASSERT_EQ(second.Load(assId(kTemplate)), 0);
    modifiers.Update(0.5f);
    EXPECT_FLOAT_EQ(Intensity(copy), 0.75f);
    EXPECT_FLOAT_EQ(Intensity(second.GetLight()), 0.25f);
    EXPECT_FLOAT_EQ(Intensity(templ), 1.6f) << "the template's own list is not the game's to play";
    EXPECT_EQ(original->GetTime(), 0.0);
    EXPECT_EQ(Contracts(), std::vector<std::string>{});

    second.Release();
    first.Release();
    EXPECT_EQ(Lights(), 0);
    EXPECT_EQ(modifiers.GetListCount(), 0u) << "the copies' lists go with their lights";
}

TEST_F(LightAssetTest, OverridesQueuedBeforeTheLightApplyInOrderAndTheLightHangsOnThePoint)
{
    std::unique_ptr<gfxBody> body(Body());
    BodyCPLightAsset torch(master, &modifiers, body.get(), 2);
    torch.SetProperty("Range", "5");
    torch.SetProperty("Range", "9");
    torch.SetProperty("NoSuchProperty", "1");
    EXPECT_EQ(torch.GetProperty("RANGE"), "5") << "before the light, the first queued value";
    EXPECT_EQ(torch.GetProperty("Color"), "");
    ASSERT_GE(torch.LoadAsync(assId(kTemplate)), 0);
    ASSERT_TRUE(Until([&] { return !torch.IsLoadPending(); })) << "the completion runs";
    ASSERT_TRUE(torch.HasLight());
    Light* light = torch.GetLight();
    EXPECT_EQ(torch.GetProperty("Range"), "9.0000000") << "both applied, in order";
    EXPECT_TRUE(light->IsAttached());
    EXPECT_EQ(light->GetParent(), body.get());

    // Beside the range, the light is what a plain copy is: the unknown
    // name changed nothing, and nothing was reported.
    LightAsset plain(master, &modifiers);
    ASSERT_EQ(plain.Load(assId(kTemplate)), 0);
    auto a = Properties(light), b = Properties(plain.GetLight());
    a.erase("Range");
    b.erase("Range");
    for (auto* map : {&a, &b})
        for (const char* placed : {"Position", "WorldPosition", "WorldOrientation", "WorldRotation"})
            map->erase(placed);
    EXPECT_EQ(a, b);
    EXPECT_EQ(Contracts(), std::vector<std::string>{});

    // With the light, an override applies at once.
    torch.SetProperty("Range", "3");
    EXPECT_EQ(torch.GetProperty("Range"), "3.0000000");
    torch.Release();
    EXPECT_FALSE(torch.HasLight());
    EXPECT_EQ(torch.GetMaster(), nullptr);
}

TEST_F(LightAssetTest, ReleasingWhileTheLoadIsPendingNeverRunsTheCompletion)
{
    // The loader held inside its read: the load stays pending.
    journal.gateClosed = true;
    std::unique_ptr<gfxBody> body(Body());
    auto* torch = new BodyCPLightAsset(master, &modifiers, body.get(), 2);
    torch->SetProperty("Range", "5");
    ASSERT_GE(torch->LoadAsync(assId(kTemplate)), 0);
    EXPECT_TRUE(torch->IsLoadPending());
    ASSERT_TRUE(Until([&] { return journal.inGate.load(); }));
    torch->Release();
    EXPECT_FALSE(torch->IsLoadPending());
    journal.gateClosed = false;
    // Deleted too: a completion run later would reach freed memory.
    delete torch;
    for (int i = 0; i < 50; ++i) {
        assAsyncLoadManager::Instance().Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(assAsyncLoadManager::Instance().IsEmpty());
    EXPECT_EQ(Lights(), 0) << "no light was made";
}

TEST_F(LightAssetTest, ALightDestroyedThroughTheMasterLeavesTheAssetWithoutOne)
{
    std::vector<std::string> log;
    MasterLog watch(&log, "m");
    master->RegisterObserver(&watch);
    std::unique_ptr<gfxBody> body(Body());
    LightAsset placed(master, &modifiers);
    BodyCPLightAsset hung(master, &modifiers, body.get(), 2);
    ASSERT_EQ(placed.Load(assId(kTemplate)), 0);
    ASSERT_EQ(hung.Load(assId(kTemplate)), 0);
    for (LightAsset* asset : {static_cast<LightAsset*>(&placed), static_cast<LightAsset*>(&hung)}) {
        ASSERT_TRUE(asset->HasLight());
        log.clear();
        EXPECT_TRUE(master->DestroyLight(asset->ModifyLight()));
        EXPECT_EQ(log, (std::vector<std::string>{"m unmanaged 0", "m destroyed 0"}));
        EXPECT_FALSE(asset->HasLight());
        EXPECT_EQ(asset->GetMaster(), nullptr) << "the template given up with it";
        asset->Release();
        asset->SetManaged(true);
        EXPECT_EQ(log.size(), 2u) << "the later release destroys nothing";
    }
    EXPECT_EQ(modifiers.GetListCount(), 0u);
    master->UnregisterObserver(&watch);
    EXPECT_EQ(Contracts(), std::vector<std::string>{});
}

TEST_F(LightAssetTest, ASceneBodysLightIsManagedOnlyWhileTheBodyIsInTheWorld)
{
    Morvane::WorldSceneManager world;
    gfxLightManagerBase::MakeCurrent(master);
    Morvane::LightModifierManager::SetInstance(&modifiers);
    gfxBody* art = Body();
    art->GetConnectionPoints()->m_points.front()->m_attributes = {
        {"lsys", std::string("2,") + kTemplate}, {"beginlight", ""}, {"Range", "7"}, {"endlight", ""}};
    auto* scene = new Morvane::SceneBody;
    scene->Acquire();
    scene->SetGfxBody(art);
    ASSERT_EQ(scene->GetLights().size(), 1u);
    auto* lamp = dynamic_cast<BodyCPLightAsset*>(scene->GetLights()[0]);
    ASSERT_NE(lamp, nullptr);
    ASSERT_TRUE(Until([&] { return !lamp->IsLoadPending(); }));
    Light* light = lamp->GetLight();
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(lamp->GetProperty("Range"), "7.0000000");
    EXPECT_EQ(light->GetParent(), art);

    struct Step {
        const char* what;
        bool inWorld;
    } steps[] = {{"enters", true}, {"leaves", false}, {"enters again", true}, {"leaves again", false}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.inWorld)
            world.AddBody(scene);
        else
            world.RemoveBody(scene);
        EXPECT_EQ(master->FindLightData(light) != nullptr, step.inWorld);
    }
    const int before = Lights();
    scene->Destroy();
    EXPECT_EQ(Lights(), before) << "an unmanaged light is in no set";
    EXPECT_EQ(modifiers.GetListCount(), 0u) << "the light went with the body";
    Morvane::LightModifierManager::SetInstance(nullptr);
    gfxLightManagerBase::MakeCurrent(nullptr);
    EXPECT_EQ(Contracts(), std::vector<std::string>{});
}

// What a template that cannot serve gives each way of loading it.
TEST_F(LightAssetTest, TemplatesThatCannotServeLeaveTheCopiesWithoutALight)
{
    resolver->files["unlit.lights"] =
        "<?xml version=\"1.0\" standalone=\"yes\" ?><LightRoot><Lights /><Mods /></LightRoot>";
    resolver->files["broken.lights"] = "<LightRoot><Lights>";
    struct Row {
        const char* id;
        int async;           // LoadAsync's answer
        int load;            // LightAsset::Load's answer
        const char* report;  // the contract report the master's read gives, or ""
    } rows[] = {
        {"missing.lights", -1, -1, ""},
        {"unlit.lights", 0, -1, "MV_REQUIRE(cb.m_light) Morvane::LightAssetMaster::Load"},
        {"broken.lights", 0, -1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        BodyCPLightAsset lamp(master, &modifiers, nullptr, 0);
        EXPECT_EQ(lamp.LoadAsync(assId(row.id)), row.async);
        ASSERT_TRUE(Until([&] { return !lamp.IsLoadPending(); }));
        EXPECT_FALSE(lamp.HasLight());
        LightAsset placed(master, &modifiers);
        EXPECT_EQ(placed.Load(assId(row.id)), row.load);
        EXPECT_FALSE(placed.HasLight());
        const std::vector<std::string> reports = Contracts();
        int found = 0;
        for (const std::string& r : reports)
            found += r == row.report;
        EXPECT_EQ(found > 0, *row.report != 0) << testing::PrintToString(reports);
        EXPECT_EQ(Lights(), 0);
    }
}

// The master's read over streams of its own: a document with a light, one
// without, one that is no document, an empty one, and one over the size a
// template may have.
TEST_F(LightAssetTest, TheMastersReadAnswersItsOwnFailures)
{
    const std::string lantern = resolver->files[kTemplate];
    const std::string huge =
        "<LightRoot>" + std::string(size_t(LightAssetMaster::kMaxDocumentBytes), ' ') + "</LightRoot>";
    struct Row {
        const char* what;
        const std::string* text;
        std::string own;
        int result;
    } rows[] = {
        {"a lantern", &lantern, "", 0},
        {"no light", nullptr, "<LightRoot><Lights/></LightRoot>", -1},
        {"no document", nullptr, "lantern", -1},
        {"nothing", nullptr, "", -1},
        {"too large", &huge, "", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string& text = row.text ? *row.text : row.own;
        stoFileMemory stream(text.data(), int(text.size()));
        LightAssetMaster made;
        EXPECT_EQ(made.Load(&stream), row.result);
        EXPECT_EQ(made.GetTemplateLight() != nullptr, row.result == 0);
        LightAsset copy(master, &modifiers);
        EXPECT_EQ(copy.InitFromMaster(&made), row.result);
        EXPECT_EQ(copy.HasLight(), row.result == 0);
        copy.Release();
        Contracts();
    }
    EXPECT_EQ(Lights(), 0);
}

// The loader thread constructs the master and fetches its bytes; the light
// master, its lights and effects and its device observer are made only by
// the read the main thread runs when it locks the asset.
TEST_F(LightAssetTest, TheLoaderThreadMakesNoLightOrDeviceStateOfTheMaster)
{
    const size_t observers = gfx->GetObservers().size();
    assHandle<LightAssetMaster> handle;
    ASSERT_GE(handle.Bind(assId(kTemplate)), 0);
    handle.Base().LoadWithPriority(1);
    ASSERT_TRUE(Until([&] { return !handle.Base().IsPending(); })) << "the loader has fetched the bytes";
    assBlockEntry* entry = handle.Base().GetBlock()->GetCurrentEntry();
    ASSERT_NE(entry, nullptr);
    auto* made = dynamic_cast<LightAssetMaster*>(entry->object);
    ASSERT_NE(made, nullptr) << "constructed on the loader thread";
    EXPECT_FALSE(made->ReadsOnLoaderThread());
    EXPECT_EQ(made->GetLightManager(), nullptr);
    EXPECT_EQ(made->GetTemplateLight(), nullptr);
    EXPECT_EQ(gfx->GetObservers().size(), observers);

    LightAssetMaster* locked = handle.Lock();
    ASSERT_EQ(locked, made);
    ASSERT_NE(made->GetLightManager(), nullptr);
    EXPECT_NE(made->GetTemplateLight(), nullptr);
    EXPECT_GT(gfx->GetObservers().size(), observers) << "the embedded master's, on this thread";
    handle.Release();
}

} // namespace
