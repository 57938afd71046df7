// The light property binder: a light bound to a property set of its kind,
// made by the binder or supplied; properties set and read as text; every
// accessor of an unbound binder reported and idle; the helpers that make
// and destroy a light with its binder.
#include "lightmaster_fixture.h"

#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightproperties.h"
#include "ostrel2/math/matProperty.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Morvane::Light;
using Morvane::LightProperties;
using namespace lighttest;

using LightPropertiesTest = LightMasterFixture;

// A kind whose registered set is of another kind: binding always fails.
constexpr uint32_t kMismatched = Morvane::LightKindTag('T', 'S', 'T', 'B');

void RegisterMismatchedKind()
{
    Morvane::LightTypeRegistry::Register(
        []() -> Morvane::LightImpl* {
            KindTraits traits;
            traits.tag = kMismatched;
            return new TestKind(traits);
        },
        kMismatched, []() -> Morvane::LightImplProps* { return new Morvane::LightImplPropsPoint; });
}

TEST_F(LightPropertiesTest, AnOwningBinderGetsASetOfTheLightsKind)
{
    for (uint32_t tag : {kLIPT, kLIDL, kLIHS, kLISP, kLIPL}) {
        Light* light = master->CreateLight(tag);
        ASSERT_NE(light, nullptr);
        LightProperties binder(light);
        ASSERT_TRUE(binder.IsBound());
        EXPECT_EQ(binder.GetProperties()->GetImplTag(), tag);
        EXPECT_EQ(binder.GetProperties()->GetBoundImpl(), light->GetImpl());
        EXPECT_EQ(binder.GetLightTypeTag(), tag);
        EXPECT_EQ(binder.GetLight(), light);
        // A second binding replaces the set; the first is deleted (the
        // leak check sees it otherwise).
        EXPECT_TRUE(binder.Bind(light));
        EXPECT_EQ(binder.GetProperties()->GetImplTag(), tag);
    }
    EXPECT_EQ(Contracts(), std::vector<std::string>{});
}

// A supplied set of another kind leaves the binder with neither set nor
// light, reported; every accessor then reports and does nothing.
TEST_F(LightPropertiesTest, AMismatchedSetLeavesTheBinderUnboundAndIdle)
{
    Light* light = master->CreateLight(kLIDL);
    Morvane::LightImplPropsPoint pointSet;
    LightProperties binder(light, &pointSet);
    EXPECT_FALSE(binder.IsBound());
    EXPECT_FALSE(pointSet.IsBound());
    EXPECT_EQ(Contracts(),
              std::vector<std::string>{"MV_ENSURE(bound && \"Attempt to bind light that is incompatible with the "
                                       "props implementation\") Morvane::LightProperties::LightProperties"});

    const matColor before = DirImpl(light)->GetColor();
    matColor colour(0.5f, 0.5f, 0.5f, 1);
    int number = 42;
    struct Row {
        const char* function;
        std::function<void()> call;
    } rows[] = {
        {"GetLight", [&] { EXPECT_EQ(binder.GetLight(), nullptr); }},
        {"GetProperties", [&] { EXPECT_EQ(binder.GetProperties(), nullptr); }},
        {"GetLightTypeTag", [&] { EXPECT_EQ(binder.GetLightTypeTag(), 0u); }},
        {"HasProperty", [&] { EXPECT_FALSE(binder.HasProperty("Color")); }},
        {"SetProperty", [&] { binder.SetProperty("Color", matColor(0, 0, 1, 1)); }},
        {"GetProperty", [&] { EXPECT_FALSE(binder.GetProperty("Color", colour)); }},
        {"GetProperty", [&] { EXPECT_FALSE(binder.GetProperty("RenderMode", number)); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.function);
        r.call();
        EXPECT_EQ(Contracts(),
                  std::vector<std::string>{std::string("MV_INVARIANT(IsBound()) Morvane::LightProperties::") + r.function});
    }
    EXPECT_EQ(colour, matColor(0.5f, 0.5f, 0.5f, 1));
    EXPECT_EQ(number, 42);
    EXPECT_EQ(DirImpl(light)->GetColor(), before);
}

// Values go in as the property text of their kind and come back from it.
TEST_F(LightPropertiesTest, PropertiesAreSetAndReadAsText)
{
    Light* light = Point(matVector3(0, 0, 0), 5.0f);
    LightProperties binder(light);
    ASSERT_TRUE(binder.IsBound());
    auto* impl = static_cast<Morvane::LightImplPoint*>(light->GetImpl());
    std::string text;

    binder.SetProperty("ID", 99);
    EXPECT_EQ(light->GetID(), 99);
    int id = 0;
    EXPECT_TRUE(binder.GetProperty("ID", id));
    EXPECT_EQ(id, 99);
    EXPECT_TRUE(binder.GetProperty("ID", text));
    EXPECT_EQ(text, "99");
    binder.SetProperty("ID", 4000000000u);
    EXPECT_EQ(light->GetID(), 4000000000ll) << "unsigned values are written with %u";

    struct FloatRow {
        float set;
        float read;
    } floats[] = {{0.0000004f, 0.0f}, {0.25f, 0.25f}, {2.5f, 2.5f}};
    for (const FloatRow& r : floats) {
        binder.SetProperty("Priority", r.set);
        float read = -1.0f;
        EXPECT_TRUE(binder.GetProperty("Priority", read));
        EXPECT_FLOAT_EQ(read, r.read) << r.set;
        EXPECT_FLOAT_EQ(light->GetPriority(), r.read);
    }

    binder.SetProperty("Enabled", false);
    EXPECT_FALSE(light->GetEnabled());
    EXPECT_EQ(SetOf(light), "inactive");
    binder.SetProperty("Enabled", true);
    EXPECT_TRUE(light->GetEnabled());

    binder.SetProperty("Color", matColor(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(impl->GetColor(), matColor(0.25f, 0.5f, 0.75f, 1.0f));
    matColor colour;
    EXPECT_TRUE(binder.GetProperty("Color", colour));
    EXPECT_EQ(colour, matColor(0.25f, 0.5f, 0.75f, 1.0f));

    binder.SetProperty("Position", matVector3(1, 2, 3));
    EXPECT_EQ(impl->GetWorldPosition(), matVector3(1, 2, 3));
    binder.SetProperty("LocalOrientation", matQuaternion(0, 0, 0.6f, 0.8f));
    const matQuaternion q = impl->GetLocalQuaternion();
    EXPECT_NEAR(q.z, 0.6f, 1e-6f);
    EXPECT_NEAR(q.w, 0.8f, 1e-6f);

    binder.SetProperty("Name", std::string("lantern"));
    EXPECT_TRUE(binder.GetProperty("Name", text));
    EXPECT_EQ(text, "lantern");

    matColor untouched(0.1f, 0.2f, 0.3f, 0.4f);
    EXPECT_FALSE(binder.GetProperty("ColorTop", untouched)) << "a point light has no top colour";
    EXPECT_EQ(untouched, matColor(0.1f, 0.2f, 0.3f, 0.4f));
    binder.SetProperty("ColorTop", matColor(1, 1, 1, 1));
    EXPECT_FALSE(binder.HasProperty("ColorTop"));
    EXPECT_TRUE(binder.HasProperty("Range"));
    EXPECT_EQ(Contracts(), std::vector<std::string>{}) << "a missing name is ignored without a report";
}

// The helpers make the light with its binder, and destroy the light again
// when binding fails; destroying takes the light out of the binder first.
TEST_F(LightPropertiesTest, LightsAreMadeAndDestroyedWithTheirBinders)
{
    RegisterMismatchedKind();
    std::vector<std::string> log;
    MasterLog watcher(&log, "m");
    master->RegisterObserver(&watcher);

    LightProperties* made = Morvane::CreateLightProperties(kLIPT, master);
    ASSERT_NE(made, nullptr);
    ASSERT_TRUE(made->IsBound());
    Light* light = made->GetLight();
    EXPECT_EQ(SetOf(light), "partition");
    EXPECT_TRUE(Morvane::DestroyLightWithProperties(master, made));
    EXPECT_EQ(master->GetPartitionLights().size(), 0u);

    log.clear();
    EXPECT_EQ(Morvane::CreateLightWithProperties(kMismatched, master), nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"m managed 0", "m created 0", "m unmanaged 0", "m destroyed 0"}));
    EXPECT_EQ(Morvane::CreateLightProperties(kMismatched, master), nullptr);
    EXPECT_EQ(master->GetPartitionLights().size() + master->GetGlobalLights().size(), 0u);
    EXPECT_EQ(Morvane::CreateLightWithProperties(Morvane::LightKindTag('N', 'O', 'N', 'E'), master), nullptr);
    EXPECT_EQ(Morvane::CreateLightWithProperties(kLIPT, nullptr), nullptr);

    Light* own = master->CreateLight(kLIHS);
    LightProperties* owned = Morvane::CreateLightProperties(own);
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->GetLight(), own);
    Morvane::DeleteLightProperties(owned);
    EXPECT_EQ(owned, nullptr);
    EXPECT_EQ(SetOf(own), "global") << "deleting a binder never deletes its light";

    // An unbound binder: false, and the binder is deleted all the same (the
    // leak check sees it otherwise).
    Morvane::LightImplPropsPoint pointSet;
    auto* unbound = new LightProperties(own, &pointSet);
    Contracts();
    EXPECT_FALSE(Morvane::DestroyLightWithProperties(master, unbound));
    EXPECT_EQ(SetOf(own), "global");
    EXPECT_FALSE(Morvane::DestroyLightWithProperties(master, nullptr));
    master->UnregisterObserver(&watcher);
}

} // namespace
