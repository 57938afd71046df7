// The common light property set bound to a light of a test kind: the
// registry's record of the set, the render-mode rule with its change
// reports, the identifier's text, the read-only properties, an unbound set,
// copies between sets, and values that change nothing on the light.
#include "light_fixture.h"

#include "client/mv/graphics/lightimplprops.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proPropertyEnum.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace lighttest;
using Morvane::Light;
using Morvane::LightImplProps;
using Strings = std::vector<std::string>;

// Values pass as text under the property's name, so each check covers the property's conversion
// from and to text as well as the light's setter behind it.
void Set(proObject& o, const char* name, const char* text) { proObject::SetValue(text, name, &o); }
std::string Get(proObject& o, const char* name) { return proObject::GetValue(name, &o); }

// Keeps each event as its number and property name, as in "0 RenderMode", so a test can compare
// order and count with a list of strings.
class Notices : public proObserver {
public:
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        // A null name becomes an empty one, since appending a null pointer to a string is
        // undefined.
        names.push_back(std::to_string(event) + " " + (name ? name : ""));
    }
    Strings names;
};

// One light of the test kind with a bound property set, watched from both sides: notices hears the
// set, watcher hears the light through the fixture's log. Take() joins the two, so a test can tell
// a change the light heard from one that only the set reported.
class LightPropsTest : public LightFixture {
protected:
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
    void SetUp() override
    {
        LightFixture::SetUp();
        light.reset(MakeLight({kLIPT, false, false, -1}, &kind));
        props.SetBoundImpl(kind);
        props.AddObserver(&notices, 0);
        light->RegisterObserver(&watcher);
        // Drops what making and binding the light left in the log and among the contract reports,
        // so a test sees only its own. The notices need no clearing, as their observer joins after
        // the binding.
        log.clear();
        Contracts();
    }
    void TearDown() override
    {
        // Runs against the order of SetUp: the observers leave and the set lets go of the kind
        // while the light still exists. Resetting the light first would leave the set bound to a
        // light that is gone.
        props.RemoveObserver(&notices, 0);
        light->UnregisterObserver(&watcher);
        props.SetBoundImpl(nullptr);
        light.reset();
        LightFixture::TearDown();
    }
    // The set's reports and the light observer's notices since the last call.
    Strings Take()
    {
        // The set's notices come first and the light's after them, whatever order they really
        // happened in. Expected lists must be written the same way.
        Strings out = notices.names;
        // Searching backwards from position 0 matches only at the start, so this skips entries
        // that begin with "impl ". An entry "state 1" goes out as "light state 1".
        for (const std::string& s : log)
            if (s.rfind("impl ", 0) != 0)
                out.push_back("light " + s);
        notices.names.clear();
        log.clear();
        return out;
    }

    // Filled in by MakeLight and used for direct calls on the kind; the fixture releases the light
    // alone.
    TestKind* kind = nullptr;
    std::unique_ptr<Light> light;
    // A concrete kind's set stands in for the shared one, which the registry cannot instantiate.
    Morvane::LightImplPropsPoint props;
    Notices notices;
    Recorder watcher{&log, ""};
};

TEST_F(LightPropsTest, RegistryRecordOfTheSharedSet)
{
    proClass* cls = proClassRegistry::FindClass("LightImplProps");
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(cls->GetParent(), nullptr);
    EXPECT_EQ(cls->GetParent()->GetName(), "proObject");
    EXPECT_EQ(proClassRegistry::CreateInstance("LightImplProps"), nullptr);
    // In the order of registration, since the loop below compares by index.
    struct Row {
        const char* name;
        const char* native;
    } rows[] = {{"Name", "proPropertyStringNative"},     {"ID", "proPropertyStringNative"},
                {"ImplTag", "proPropertyUintNative"},    {"LightType", "proPropertyStringNative"},
                {"RenderMode", "proPropertyEnumNative"}, {"Priority", "proPropertyFloatNative"},
                {"Enabled", "proPropertyBoolNative"},    {"CastsShadows", "proPropertyBoolNative"},
                {"ShadowQuality", "proPropertyEnumNative"}, {"ShadowOpacity", "proPropertyFloatNative"},
                {"ShadowSoftness", "proPropertyFloatNative"}, {"IsStatic", "proPropertyBoolNative"}};
    // The count includes inherited properties, so the parent's is taken off. The parent's count is
    // also the index of the first property of the class's own.
    const int own = cls->GetPropertyCount() - cls->GetParent()->GetPropertyCount();
    ASSERT_EQ(own, 12);
    for (int i = 0; i < own; ++i) {
        proProperty* p = cls->GetPropertyAt(cls->GetParent()->GetPropertyCount() + i);
        EXPECT_EQ(p->GetName(), rows[i].name);
        EXPECT_EQ(p->GetClass()->GetParent()->GetName(), rows[i].native);
        EXPECT_EQ(p->GetClass()->GetName(), std::string("Property_LightImplProps_") + rows[i].name + "Ref");
    }
    // The kinds list the shared twelve first.
    proClass* point = proClassRegistry::FindClass("LightImplPropsPoint");
    // Two parents up from the point set is the parent of the shared set, so its count is the index
    // where the shared twelve begin.
    EXPECT_EQ(point->GetPropertyAt(point->GetParent()->GetParent()->GetPropertyCount())->GetName(), "Name");
    // The enumerations, their quotes removed.
    struct Names {
        const char* property;
        Strings names;
        std::vector<unsigned> values;
    } enums[] = {
        {"RenderMode",
         {"Legacy Only (Shader 2.0)", "Deferred Lighting (Shader 3.0)", "All Supported Modes", "Choose Default For Me"},
         {0, 1, 2, 99}},
        {"ShadowQuality", {"Low", "Medium", "High (Use conservatively)", "Ultra (Use rarely)"}, {0, 1, 2, 3}},
    };
    for (const Names& e : enums) {
        auto* p = dynamic_cast<proPropertyEnum*>(cls->FindProperty(e.property));
        ASSERT_NE(p, nullptr) << e.property;
        Strings names;
        // The names come in ascending order of value, which is why the one for 99 stands last.
        p->GetNamesByValue(names);
        EXPECT_EQ(names, e.names);
        for (size_t i = 0; i < e.names.size(); ++i)
            EXPECT_EQ(p->ValueOf(e.names[i].c_str()), e.values[i]) << e.names[i];
    }
    // A property is itself an object with properties, so its default is read by name like any
    // other value; 99 is "Choose Default For Me".
    EXPECT_EQ(proObject::GetValue("Default", cls->FindProperty("RenderMode")), "99");
}

TEST_F(LightPropsTest, RenderModeReportsTwiceWhenReplacedOrRefused)
{
    // The rows run on one light and build on each other: the refused "Legacy Only" row expects 2
    // because the row before it stored 2. A mode taken as given reports once; "7" is replaced by
    // the default 1 and reports twice.
    struct Case {
        const char* text;
        int stored;
        int reports;
    } cases[] = {
        {"Choose Default For Me", 1, 2}, // 2 is offered to the global kinds only
        {"All Supported Modes", 2, 1},
        {"Legacy Only (Shader 2.0)", 2, 2}, // no engine light: refused, the mode stays
        {"1", 1, 1},
        {"7", 1, 2}, // any mode above 2 takes the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Set(props, "RenderMode", c.text);
        EXPECT_EQ(kind->GetRenderMode(), c.stored);
        // Builds a list of that many equal strings. The exact match also shows that the light's
        // observer hears nothing of a render mode.
        EXPECT_EQ(Take(), Strings(size_t(c.reports), "0 RenderMode"));
    }
    EXPECT_EQ(Get(props, "RenderMode"), "Deferred Lighting (Shader 3.0)");
    // A global kind's default is 2.
    TestKind* sunKind = nullptr;
    std::unique_ptr<Light> sun(MakeLight({kLIDL, true, false, -1}, &sunKind));
    Morvane::LightImplPropsDirectional sunProps;
    sunProps.SetBoundImpl(sunKind);
    // Moves the mode to 1 first, so that the 2 read below must come from the default.
    sunKind->SetRenderMode(1);
    Set(sunProps, "RenderMode", "99");
    EXPECT_EQ(sunKind->GetRenderMode(), 2);
    sunProps.SetBoundImpl(nullptr);
}

TEST_F(LightPropsTest, IdentifierTextAndReadOnlyPropertiesTellTheLightNothing)
{
    // The leading number counts and the rest is dropped: "123abc" gives 123, "abc" gives 0, and a
    // number too large stops at INT64_MAX. Each write reports once from the set and never from the
    // light.
    struct Case {
        const char* text;
        int64_t id;
        const char* back;
    } cases[] = {{"abc", 0, "0"}, {"-42", -42, "-42"}, {"123abc", 123, "123"},
                 {"99999999999999999999999", INT64_MAX, "9223372036854775807"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Set(props, "ID", c.text);
        EXPECT_EQ(light->GetID(), c.id);
        EXPECT_EQ(Get(props, "ID"), c.back);
        EXPECT_EQ(Take(), Strings{"0 ID"});
    }
    // Writing a read-only property still makes the set report, but the values read back are those
    // of the light: "Test" and its own tag, not "Spot" and 12.
    Set(props, "LightType", "Spot");
    Set(props, "ImplTag", "12");
    EXPECT_EQ(Get(props, "LightType"), "Test");
    EXPECT_EQ(Get(props, "ImplTag"), std::to_string(kLIPT));
    EXPECT_EQ(Take(), (Strings{"0 LightType", "0 ImplTag"}));
    // The shadow opacity already held: the light hears nothing, the set reports.
    Set(props, "ShadowOpacity", "1.0");
    EXPECT_EQ(Take(), Strings{"0 ShadowOpacity"});
    Set(props, "ShadowOpacity", "0.5");
    Set(props, "CastsShadows", "TRUE");
    Set(props, "ShadowQuality", "Ultra (Use rarely)");
    Set(props, "Priority", "2.5");
    Set(props, "IsStatic", "false");
    // Five writes give five reports from the set but only four notices from the light. Those
    // follow the order of the writes, which is why state 4 stands before state 3.
    EXPECT_EQ(Take(), (Strings{"0 ShadowOpacity", "0 CastsShadows", "0 ShadowQuality", "0 Priority", "0 IsStatic",
                               "light state 1", "light state 2", "light state 4", "light state 3"}));
    EXPECT_EQ(light->GetShadowInfo().m_opacity, 0.5f);
    EXPECT_TRUE(light->GetShadowInfo().m_casts);
    EXPECT_EQ(light->GetShadowInfo().m_quality, 3);
    EXPECT_EQ(light->GetPriority(), 2.5f);
    EXPECT_FALSE(light->GetIsStatic());
    EXPECT_TRUE(Contracts().empty());
}

TEST_F(LightPropsTest, UnboundSetAnswersOnlyItsStoredTag)
{
    Morvane::LightImplPropsSpot loose;
    Notices seen;
    loose.AddObserver(&seen, 0);
    // Without a light the tag is kept in the set itself, so it reads back as written and needs no
    // binding. On a bound set the same write left the light's tag in place.
    Set(loose, "ImplTag", "1280266064");
    EXPECT_EQ(Get(loose, "ImplTag"), "1280266064");
    EXPECT_TRUE(Contracts().empty());
    const char* const others[] = {"Name", "ID", "LightType", "RenderMode", "Priority", "Enabled",
                                  "CastsShadows", "ShadowQuality", "ShadowOpacity", "ShadowSoftness", "IsStatic"};
    for (const char* name : others) {
        SCOPED_TRACE(name);
        // The text "1" serves as a string, a number, a flag and an enumeration value alike, so one
        // text does for all eleven.
        Set(loose, name, "1");
        (void)Get(loose, name);
        // Collects the reports of the write and the read together. Their number is left open; each
        // must name the missing binding.
        const Strings reports = Contracts();
        ASSERT_FALSE(reports.empty());
        for (const std::string& r : reports)
            EXPECT_EQ(r, "MV_INVARIANT(IsBound()) Morvane::LightImplProps::GetBoundImpl");
    }
    loose.RemoveObserver(&seen, 0);
}

TEST_F(LightPropsTest, CopyFromSkipsTheUniquePropertiesAndRunsEachSetter)
{
    TestKind* otherKind = nullptr;
    std::unique_ptr<Light> other(MakeLight({kLIPT, false, false, -1}, &otherKind));
    Morvane::LightImplPropsPoint source;
    source.SetBoundImpl(otherKind);
    otherKind->SetName("source");
    otherKind->SetID(5);
    otherKind->SetPriority(3.0f);
    otherKind->SetEnabled(false);
    otherKind->SetShadowSoftness(2.0f);
    kind->SetName("target");
    light->SetID(9);
    log.clear();
    // Discards the notices of the preparation above, so that what Take() returns later comes from
    // the copy alone.
    Take();
    EXPECT_EQ(props.CopyFrom(source), 0);
    EXPECT_EQ(kind->GetName(), "target");
    EXPECT_EQ(light->GetID(), 9);
    EXPECT_EQ(light->GetPriority(), 3.0f);
    EXPECT_FALSE(light->GetEnabled());
    EXPECT_EQ(light->GetShadowInfo().m_softness, 2.0f);
    const Strings reports = Take();
    // The shared twelve without Name and ID, in registry order. RenderMode appears once, so the
    // copied mode was neither replaced nor refused.
    const Strings wanted = {"0 ImplTag", "0 LightType", "0 RenderMode", "0 Priority", "0 Enabled",
                            "0 CastsShadows", "0 ShadowQuality", "0 ShadowOpacity", "0 ShadowSoftness",
                            "0 IsStatic"};
    // Guards the range below, which would run past the end of a shorter list. Only the beginning
    // is compared, because the light's notices follow the set's.
    ASSERT_GE(reports.size(), wanted.size());
    EXPECT_EQ(Strings(reports.begin(), reports.begin() + long(wanted.size())), wanted);
    // Between two classes nothing is copied.
    Morvane::LightImplPropsSpot spot;
    // The spot set shares its kind with source, so only the class of the set differs from the copy
    // that worked.
    spot.SetBoundImpl(otherKind);
    mvtest::ReportCapture reportsSeen;
    EXPECT_EQ(props.CopyFrom(spot), -1);
    ASSERT_EQ(reportsSeen.messages.size(), 1u);
    EXPECT_EQ(reportsSeen.messages[0], "attempt to assign disparate types");
    EXPECT_TRUE(Take().empty());
    // Both sets are bound to the same kind, so both let go of it while the other light is still
    // there.
    spot.SetBoundImpl(nullptr);
    source.SetBoundImpl(nullptr);
}

} // namespace
