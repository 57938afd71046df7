// The reflected light modifiers and sky data as the registry holds them, the
// modifier list, the light kind tags and the sky key colour.
#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightimplplane.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightimplspot.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "client/mv/graphics/skydata.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proPropertyEnum.h"

#include <gtest/gtest.h>

#include <strings.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// One expected property: its name, the name of the parent of its property class, and its
// annotations. The strings are literals, so bare pointers stay valid for the whole run.
struct Prop {
    const char* name;
    const char* nativeClass; // the registry's class of the property's kind
    const char* annotations; // "key=value;..." in order, or ""
};

// The expected shape of one registered class. Inherited properties are left out of props, so
// BackColorModifier has an empty list although it also carries Enabled, Color1 and Color2 from its
// bases. The order of props is checked, because the test compares them index by index.
struct ClassRow {
    const char* name;
    const char* base;
    const char* classAnnotation; // "" for none
    std::vector<Prop> props;     // own properties, in order
};

// Shared by the integer ID properties of the key frames and data classes. ExpectAnnotations
// compares by position, so the sequence of the keys matters as well as their values.
// LightImplProps spells out its own ID row, because there the ID is a string property with other
// annotations.
const char* const kIdAnnotations = "ReadOnly=true;Visible=false;Default=0;Min=0;Max=100";
// The limits shared by both angles of the cone and the penumbra modifier. They are compared as
// numbers, so "160.0" here also matches a property that prints 160.
const char* const kAngle = "Min=0.1;Max=160.0";

// Built on the first call and kept until the program ends, so the returned reference stays good.
// The classes may stand in whatever order suits the reader, since the test looks them up by name.
const std::vector<ClassRow>& Table()
{
    // A class annotation has to be stated per class and is not expected to pass down:
    // ColorModifier has DocInvalidate=true, while BackColorModifier, derived from it, has none.
    static const std::vector<ClassRow> rows = {
        {"Modifier", "proObject", "DocInvalidate=true", {{"Enabled", "proPropertyBoolNative", ""}}},
        {"ConeAngleModifier",
         "Modifier",
         "DocInvalidate=true",
         {{"Angle1", "proPropertyFloatNative", kAngle}, {"Angle2", "proPropertyFloatNative", kAngle}}},
        {"PenumbraAngleModifier",
         "Modifier",
         "DocInvalidate=true",
         {{"Angle1", "proPropertyFloatNative", kAngle}, {"Angle2", "proPropertyFloatNative", kAngle}}},
        {"ColorModifier",
         "Modifier",
         "DocInvalidate=true",
         {{"Color1", "matPropertyColorNative", ""}, {"Color2", "matPropertyColorNative", ""}}},
        {"BackColorModifier", "ColorModifier", "", {}},
        {"PositionModifier",
         "Modifier",
         "DocInvalidate=true",
         {{"Offset1", "matPropertyVector3Native", ""}, {"Offset2", "matPropertyVector3Native", ""}}},
        {"RangeModifier",
         "Modifier",
         "DocInvalidate=true",
         {{"Range1", "proPropertyFloatNative", "Min=0.1;Max=500.0"},
          {"Range2", "proPropertyFloatNative", "Min=0.1;Max=500.0"}}},
        {"RotationModifier", "Modifier", "DocInvalidate=true", {{"RotationAxis", "matPropertyVector3Native", ""}}},
        {"IntensityModifier",
         "Modifier",
         "DocInvalidate=true",
         {{"Intensity1", "proPropertyFloatNative", ""}, {"Intensity2", "proPropertyFloatNative", ""}}},
        {"LightImplProps",
         "proObject",
         "",
         {{"Name", "proPropertyStringNative", "Visible=false;IsUnique=true"},
          {"ID", "proPropertyStringNative", "Readonly=true;IsUnique=true"},
          {"ImplTag", "proPropertyUintNative", "Readonly=true"},
          {"LightType", "proPropertyStringNative", "Readonly=true"},
          {"RenderMode", "proPropertyEnumNative", "Default=99"},
          {"Priority", "proPropertyFloatNative", ""},
          {"Enabled", "proPropertyBoolNative", ""},
          {"CastsShadows", "proPropertyBoolNative", ""},
          {"ShadowQuality", "proPropertyEnumNative", ""},
          {"ShadowOpacity", "proPropertyFloatNative", "Min=0.05;Max=1.0;Default=1.0"},
          {"ShadowSoftness", "proPropertyFloatNative", "Min=0.0;Max=10.0;Default=0.5"},
          {"IsStatic", "proPropertyBoolNative", ""}}},
        {"LightImplPropsDirectional",
         "LightImplProps",
         "DocInvalidate=true",
         {{"Direction", "matPropertyVector3Native", ""},
          {"Color", "matPropertyColorNative", ""},
          {"BackColor", "matPropertyColorNative", ""}}},
        {"LightImplPropsPlane",
         "LightImplProps",
         "DocInvalidate=true",
         {{"Position", "matPropertyVector3Native", ""},
          {"WorldRotation", "matPropertyVector3Native", "Transient=true;DocInvalidate=true"},
          {"WorldOrientation", "matPropertyQuaternionNative", "IsUnique=true;Visible=false"},
          {"Width", "proPropertyFloatNative", "Min=0.1;Max=1000.0"},
          {"Length", "proPropertyFloatNative", "Min=0.1;Max=1000.0"},
          {"Range", "proPropertyFloatNative", "Min=0.1;Max=1000.0"},
          {"Color", "matPropertyColorNative", ""},
          {"BackColor", "matPropertyColorNative", ""},
          {"FalloffPercentVec", "matPropertyVector3Native", ""},
          {"Intensity", "proPropertyFloatNative", "Min=0.1;Max=10.0"},
          {"GlobeMapFile", "stoPropertyFilenameNative", "Filter=*.dds;Editable=true"}}},
        {"LightImplPropsSpot",
         "LightImplProps",
         "DocInvalidate=true",
         {{"Position", "matPropertyVector3Native", "IsUnique=true"},
          {"WorldRotation", "matPropertyVector3Native", "Transient=true;DocInvalidate=true"},
          {"LocalRotation", "matPropertyVector3Native", "Transient=true;DocInvalidate=true"},
          {"WorldOrientation", "matPropertyQuaternionNative", "IsUnique=true;Visible=false"},
          {"LocalOrientation", "matPropertyQuaternionNative", "Visible=false"},
          {"Offset", "matPropertyVector3Native", ""},
          {"Color", "matPropertyColorNative", ""},
          {"Range", "proPropertyFloatNative", "Min=0.1;Max=100.0"},
          {"FalloffPercent", "proPropertyFloatNative", "Min=0.0;Max=1.0"},
          {"ConeAngle", "proPropertyFloatNative", "Min=1.0;Max=150.0"},
          {"PenumbraAngle", "proPropertyFloatNative", "Min=1.0;Max=150.0"},
          {"Intensity", "proPropertyFloatNative", "Min=0.1;Max=10.0"},
          {"GlobeMapFile", "stoPropertyFilenameNative", "Filter=*.dds;Editable=true"}}},
        {"LightImplPropsPoint",
         "LightImplProps",
         "DocInvalidate=true",
         {{"Position", "matPropertyVector3Native", "IsUnique=true"},
          {"Offset", "matPropertyVector3Native", ""},
          {"Color", "matPropertyColorNative", ""},
          {"Range", "proPropertyFloatNative", ""},
          {"FalloffPercent", "proPropertyFloatNative", "Min=0.0;Max=1.0"},
          {"Intensity", "proPropertyFloatNative", "Min=0.05;Max=10.0;Default=1.0"},
          {"GlobeMapFile", "stoPropertyFilenameNative", "Filter=*.dds;Editable=true"},
          {"LocalOrientation", "matPropertyQuaternionNative", ""}}},
        {"LightImplPropsHemispheric",
         "LightImplProps",
         "",
         {{"ColorTop", "matPropertyColorNative", ""}, {"ColorBottom", "matPropertyColorNative", ""}}},
        {"OffsetKeyFrame",
         "proObject",
         "",
         {{"ID", "proPropertyIntNative", kIdAnnotations},
          {"Time", "proPropertyFloatNative", ""},
          {"X", "proPropertyFloatNative", ""},
          {"Y", "proPropertyFloatNative", ""},
          {"Z", "proPropertyFloatNative", ""}}},
        {"FogKeyFrame",
         "proObject",
         "",
         {{"ID", "proPropertyIntNative", kIdAnnotations},
          {"Time", "proPropertyFloatNative", ""},
          {"Color", "matPropertyColorIntNative", ""},
          {"StartDist", "proPropertyFloatNative", ""},
          {"EndDist", "proPropertyFloatNative", ""},
          {"Used", "proPropertyBoolNative", ""}}},
        {"AlphaKeyFrame",
         "proObject",
         "",
         {{"ID", "proPropertyIntNative", kIdAnnotations},
          {"Alpha", "proPropertyFloatNative", ""},
          {"Time", "proPropertyFloatNative", ""}}},
        {"LightKeyFrame",
         "proObject",
         "",
         {{"ID", "proPropertyIntNative", kIdAnnotations},
          {"Time", "proPropertyFloatNative", ""},
          {"Diffuse", "matPropertyColorIntNative", "Visible=false"},
          {"DiffuseColor", "matPropertyColorNative", ""},
          {"DIntensity", "proPropertyFloatNative", "Default=1.0"},
          {"AIntensity", "proPropertyFloatNative", "Visible=false;ReadOnly=true"},
          {"SIntensity", "proPropertyFloatNative", "Visible=false;ReadOnly=true"},
          {"ShadowOpacity", "proPropertyFloatNative", "Default=0.0;Min=0.0;Max=1.0"},
          {"DBrightness", "proPropertyFloatNative", ""},
          {"Type", "proPropertyIntNative", "Visible=false;ReadOnly=true"}}},
        {"LightData",
         "proObject",
         "",
         {{"Name", "proPropertyStringNative", ""},
          {"ID", "proPropertyIntNative", kIdAnnotations},
          {"Flare", "proPropertyBoolNative", ""},
          {"Hemi", "proPropertyBoolNative", "Visible=false;ReadOnly=true"},
          {"CastsShadows", "proPropertyBoolNative", ""},
          {"Orientation", "matPropertyVector3Native", ""},
          {"Active", "proPropertyBoolNative", ""},
          {"Priority", "proPropertyIntNative", ""},
          {"RenderMode", "proPropertyEnumNative", "Default=99"}}},
        {"SkyLayerData",
         "proObject",
         "",
         {{"Enabled", "proPropertyBoolNative", ""},
          {"ID", "proPropertyIntNative", kIdAnnotations},
          {"Priority", "proPropertyIntNative", ""},
          {"AdjustAnim", "proPropertyBoolNative", ""},
          {"AdjustAnimByRot", "proPropertyBoolNative", ""},
          {"RotationAxis", "matPropertyVector3Native", ""},
          {"RotsPerDay", "proPropertyFloatNative", ""},
          {"InitialPitch", "proPropertyFloatNative", ""},
          {"InitialYaw", "proPropertyFloatNative", ""},
          {"InitialRoll", "proPropertyFloatNative", ""},
          {"UseFogColor", "proPropertyBoolNative", ""},
          {"DiffuseColor", "matPropertyColorIntNative", ""},
          {"CloudTexture1", "proPropertyStringNative", ""},
          {"CloudTexture2", "proPropertyStringNative", ""},
          {"CloudVelocity1", "matPropertyVector3Native", ""},
          {"CloudVelocity2", "matPropertyVector3Native", ""},
          {"CloudCastShadows", "proPropertyBoolNative", ""},
          {"CloudRenders", "proPropertyBoolNative", ""},
          {"GeoFilename", "proPropertyStringNative", ""},
          {"ClassID", "proPropertyIntNative", ""}}},
        {"GlobalLightData", "proObject", "", {}},
        {"Skydata", "proObject", "", {{"WeatherActive", "proPropertyBoolNative", ""}}},
    };
    return rows;
}

// The annotations of a property, in the order given, against "key=value;..."
// (numbers compared as numbers: they are stored in the property's own kind).
void ExpectAnnotations(proProperty* p, const std::string& expected)
{
    // Annotations are themselves properties hanging on the property p. They are gathered into one
    // list and the expected text into another, so that the two can be compared pair by pair.
    std::vector<std::pair<std::string, std::string>> actual, wanted;
    for (int i = 0; i < p->GetPropertyCount(); ++i) {
        proProperty* a = p->GetPropertyAt(i);
        // No table row mentions Name or IsNative, so counting them as annotations would upset the
        // size check below. The value is read with p as the owner, since the annotation belongs to
        // the property and not to an instance of the class.
        if (a->GetName() != "Name" && a->GetName() != "IsNative")
            actual.emplace_back(a->GetName(), a->ToString(p));
    }
    // Cuts the text at the semicolons. For "Min=0.1;Max=160.0" the first item runs from 0 to 7,
    // the second from 8 to 17, and at then becomes 18, which ends the loop. An empty text skips
    // the loop and so demands a property without annotations.
    size_t at = 0;
    while (at < expected.size()) {
        size_t end = expected.find(';', at);
        // The last item has no semicolon after it. Without this step end would stay npos, end + 1
        // would wrap to 0, and the loop would start again from the beginning without end.
        if (end == std::string::npos)
            end = expected.size();
        const std::string item = expected.substr(at, end - at);
        // The split is at the first equals sign, so a value may contain further ones. An item
        // needs at least one: without it both key and value would become the whole item.
        const size_t eq = item.find('=');
        wanted.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        at = end + 1;
    }
    // Stops here on a difference in length, because the loop below uses the index of wanted on
    // actual as well. The assertion leaves just this function; the caller goes on to its next
    // property.
    ASSERT_EQ(actual.size(), wanted.size()) << expected;
    for (size_t i = 0; i < wanted.size(); ++i) {
        EXPECT_EQ(actual[i].first, wanted[i].first);
        // These receive the place where strtod stopped reading. A text counts as a number when
        // that place is its end: "160.0" is read to the end, while "true" and "*.dds" stop at
        // their first character.
        char* a = nullptr;
        char* w = nullptr;
        const double av = std::strtod(actual[i].second.c_str(), &a);
        const double wv = std::strtod(wanted[i].second.c_str(), &w);
        // Numbers are compared with a tolerance because a float cannot hold 0.1 exactly; it is off
        // by about 1.5e-9, well inside 1e-6. An empty text would also pass the end test and read
        // as 0, hence the extra check on wanted. Other values are compared as text without regard
        // to case, so "True" and "true" agree.
        if (*a == '\0' && *w == '\0' && !wanted[i].second.empty())
            EXPECT_NEAR(av, wv, 1e-6) << wanted[i].first;
        else
            EXPECT_EQ(strcasecmp(actual[i].second.c_str(), wanted[i].second.c_str()), 0)
                << wanted[i].first << ": " << actual[i].second;
    }
}

// Joins the properties of the class info object into the same "key=value;..." form that the table
// uses. The caller compares the result as exact text, so case, order and number format count here,
// unlike in ExpectAnnotations.
std::string ClassAttributes(proClass* cls)
{
    std::string out;
    proObject* info = cls->GetClassInfo();
    // The null test comes before the count is asked for, so a class without an info object yields
    // an empty string, which is what the table holds for "none".
    for (int i = 0; info && i < info->GetPropertyCount(); ++i) {
        proProperty* a = info->GetPropertyAt(i);
        if (!out.empty())
            out += ";";
        out += a->GetName() + "=" + a->ToString(info);
    }
    return out;
}

class LightRegistry : public ::testing::Test {
protected:
    // Runs once before the first test of this suite, so that the lookups and CreateInstance calls
    // in the tests find a filled registry. The plain TEST cases further down do not go through
    // this fixture.
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
};

// Walks the table and checks the registry entry first, then an object made from it. A class that
// is not found ends the test at that row, since the later checks would work on a null pointer; the
// trace names the row.
TEST_F(LightRegistry, EveryClassWithItsBaseAnnotationsAndProperties)
{
    for (const ClassRow& row : Table()) {
        SCOPED_TRACE(row.name);
        proClass* cls = proClassRegistry::FindClass(row.name);
        ASSERT_NE(cls, nullptr);
        ASSERT_NE(cls->GetParent(), nullptr);
        EXPECT_EQ(cls->GetParent()->GetName(), row.base);
        EXPECT_EQ(ClassAttributes(cls), row.classAnnotation);
        std::vector<proProperty*> own;
        // Own properties start where the parent's end, which relies on a subclass listing
        // inherited ones first. ConeAngleModifier has three properties and its parent one, so
        // indexes 1 and 2 are its own. For BackColorModifier both counts are 3 and nothing is
        // gathered.
        for (int i = cls->GetParent()->GetPropertyCount(); i < cls->GetPropertyCount(); ++i)
            own.push_back(cls->GetPropertyAt(i));
        // Must hold before the loop, which uses the index of own on row.props too.
        ASSERT_EQ(own.size(), row.props.size());
        for (size_t i = 0; i < own.size(); ++i) {
            SCOPED_TRACE(row.props[i].name);
            EXPECT_EQ(own[i]->GetName(), row.props[i].name);
            // The class of the property object itself is one step more specific than the table's
            // entry, so the comparison is made with that class's parent.
            EXPECT_EQ(own[i]->GetClass()->GetParent()->GetName(), row.props[i].nativeClass);
            EXPECT_TRUE(own[i]->IsNative());
            ExpectAnnotations(own[i], row.props[i].annotations);
        }
        // CreateInstance hands back a bare pointer; the unique_ptr takes it over and deletes the
        // object at the end of the row, also when the row is left early through continue or a
        // failed assertion.
        std::unique_ptr<proObject> made(proClassRegistry::CreateInstance(row.name));
        // The light property sets' base has no factory: only its kinds are made by name.
        if (std::string(row.name) == "LightImplProps") {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        // Compares addresses, not names: the new object has to report the very class object that
        // the registry returned for the lookup.
        EXPECT_EQ(made->GetClass(), cls);
    }
    // A subclass lists its base's properties first.
    proClass* cone = proClassRegistry::FindClass("ConeAngleModifier");
    // One inherited property and two of its own. The assertion also guards the access to index 0
    // below.
    ASSERT_EQ(cone->GetPropertyCount(), 3);
    EXPECT_EQ(cone->GetPropertyAt(0)->GetName(), "Enabled");
    // Both spellings of the read-only key keep their spelling and are flags.
    proProperty* type = proClassRegistry::FindClass("LightKeyFrame")->FindProperty("Type");
    // The annotation is looked up under its exact spelling and asserted first, since the next line
    // dereferences it. Its data type shows that "true" was stored as a boolean and not kept as
    // text.
    ASSERT_NE(type->FindProperty("ReadOnly"), nullptr);
    EXPECT_EQ(type->FindProperty("ReadOnly")->GetDataType(), DT_bool);
    proProperty* id = proClassRegistry::FindClass("LightImplProps")->FindProperty("ID");
    ASSERT_NE(id->FindProperty("Readonly"), nullptr);
    EXPECT_EQ(id->FindProperty("Readonly")->GetDataType(), DT_bool);
    EXPECT_TRUE(id->IsReadonly());
}

// Each kind made by its class name carries its display name; the
// back-colour modifier keeps its parent's, and the base has none.
TEST_F(LightRegistry, EachModifierKindCarriesItsDisplayName)
{
    const struct {
        const char* className;
        const char* name;
    } rows[] = {
        {"Modifier", ""},
        {"ColorModifier", "Color Modifier"},
        {"BackColorModifier", "Color Modifier"},
        {"PositionModifier", "Offset Modifier"},
        {"IntensityModifier", "Intensity Modifier"},
        {"RotationModifier", "Local Rotation Modifier"},
        {"RangeModifier", "Range Modifier"},
        {"ConeAngleModifier", "Cone Angle Modifier"},
        {"PenumbraAngleModifier", "Penumbra Angle Modifier"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.className);
        std::unique_ptr<proObject> made(proClassRegistry::CreateInstance(row.className));
        // The cast gives null both when nothing was made and when the object is of an unrelated
        // class, so the one assertion after it covers both cases.
        auto* modifier = dynamic_cast<Morvane::Modifier*>(made.get());
        ASSERT_NE(modifier, nullptr);
        // Compares the characters, not the pointers. For the base the name has to be an empty
        // string; a null pointer would fail this check.
        EXPECT_STREQ(modifier->GetName(), row.name);
    }
}

// A set made by its class name fits the implementations of its kind.
TEST_F(LightRegistry, EachSetCarriesTheTagOfItsKind)
{
    // The expected tags are taken from the implementation classes, so a set and its implementation
    // cannot drift apart unnoticed. The numeric values behind the tags are pinned separately in
    // the LightKinds test.
    const struct {
        const char* set;
        uint32_t tag;
    } rows[] = {{"LightImplPropsDirectional", Morvane::LightImplDirectional::kTag},
                {"LightImplPropsPlane", Morvane::LightImplPlane::kTag},
                {"LightImplPropsPoint", Morvane::LightImplPoint::kTag},
                {"LightImplPropsSpot", Morvane::LightImplSpot::kTag},
                {"LightImplPropsHemispheric", Morvane::LightImplHemispheric::kTag}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.set);
        std::unique_ptr<proObject> made(proClassRegistry::CreateInstance(r.set));
        auto* props = dynamic_cast<Morvane::LightImplProps*>(made.get());
        ASSERT_NE(props, nullptr);
        EXPECT_EQ(props->GetImplTag(), r.tag);
    }
}

TEST_F(LightRegistry, RenderModeEnumerationAndDefault)
{
    // ShadowQuality is fetched from the class, not from an instance, because the names and values
    // of an enumeration belong to the property description. A missing property and one that is no
    // enumeration both end up as null here.
    auto* quality =
        dynamic_cast<proPropertyEnum*>(proClassRegistry::FindClass("LightImplProps")->FindProperty("ShadowQuality"));
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->ValueOf("Ultra (Use rarely)"), 3u);
    EXPECT_EQ(quality->ValueOf("High (Use conservatively)"), 2u);
    // ShadowQuality has no Default annotation, in contrast to RenderMode, whose table rows carry
    // Default=99.
    EXPECT_EQ(quality->FindProperty("Default"), nullptr);
    auto* mode = dynamic_cast<proPropertyEnum*>(proClassRegistry::FindClass("LightData")->FindProperty("RenderMode"));
    ASSERT_NE(mode, nullptr);
    std::vector<std::string> names;
    mode->GetNamesByValue(names);
    // The names come back sorted by value, not by spelling, so "Choose Default For Me" stands
    // last: its value is 99, as the conversion below shows.
    EXPECT_EQ(names, (std::vector<std::string>{"Legacy Only (Shader 2.0)", "Deferred Lighting (Shader 3.0)",
                                               "All Supported Modes", "Choose Default For Me"}));
    Morvane::LightData data;
    // Set to something other than 99 first, so that the final check can pass only if FromString
    // really wrote the field, whatever value the constructor left there.
    data.m_renderMode = 0;
    mode->FromString(&data, "Choose Default For Me");
    EXPECT_EQ(data.m_renderMode, 99);
}

// ---- modifier lists ---------------------------------------------------------------------

// Targets with and without the driven property.
class IntensityTarget : public proObject {
public:
    // Gives this one object a property called "Intensity", which is what makes IntensityModifier
    // accept it where a plain proObject is refused. There is no "Range", and the track list test
    // relies on that for its refusal.
    IntensityTarget()
    {
        auto* p = new proPropertyFloatOwner;
        p->SetName("Intensity");
        AddProperty(p);
    }
};

// A modifier kind that records what the list does with it.
class RecordingModifier : public Morvane::Modifier {
public:
    // The vector is borrowed and shared by several modifiers, so the sequence of ids in it shows
    // the order in which the list applied them. It has to outlive the last call of Apply.
    RecordingModifier(std::vector<int>* applied, int id) : m_applied(applied), m_id(id) {}
    // Accepts whatever target is not null, so the tests of enabling and order do not depend on
    // which properties the target has.
    bool CanModify(proObject* target) const override { return target != nullptr; }
    void Apply() override { m_applied->push_back(m_id); }
    // Counts the call in place of the base class's work, which lets a test check that adding a
    // modifier binds it exactly once.
    void Bind() override { ++binds; }
    int binds = 0;

private:
    std::vector<int>* m_applied;
    int m_id;
};

// Covers the two halves of the list's job: deciding at the time of adding whether a modifier fits
// the target, and later applying the enabled ones in the order they were added.
TEST(ModifierList, AddOnlyWhatTheTargetCanTakeAndApplyTheEnabled)
{
    proObject plain;
    IntensityTarget light;
    Morvane::IntensityModifier intensity;
    Morvane::ModifierList without(&plain);
    // The plain object has no "Intensity". A refusal must leave no trace: the list stays empty and
    // the modifier keeps its null target, so it can still be added to the second list below.
    EXPECT_FALSE(without.AddModifier(&intensity));
    EXPECT_TRUE(without.GetModifiers().empty());
    EXPECT_EQ(intensity.GetTarget(), nullptr);
    Morvane::ModifierList with(&light);
    EXPECT_TRUE(with.AddModifier(&intensity));
    EXPECT_EQ(intensity.GetTarget(), &light);
    // Without a target there is nothing to fit, so even a modifier that another list has accepted
    // is turned down. A null modifier is likewise refused with false instead of being
    // dereferenced.
    Morvane::ModifierList none(nullptr);
    EXPECT_FALSE(none.AddModifier(&intensity));
    EXPECT_FALSE(with.AddModifier(nullptr));

    std::vector<int> applied;
    Morvane::ModifierList list(&light);
    list.ApplyEnabled(); // empty: nothing
    RecordingModifier a(&applied, 1), b(&applied, 2), c(&applied, 3);
    ASSERT_TRUE(list.AddModifier(&a));
    ASSERT_TRUE(list.AddModifier(&b));
    ASSERT_TRUE(list.AddModifier(&c));
    EXPECT_EQ(b.binds, 1);
    // Modifiers start disabled.
    list.ApplyEnabled();
    EXPECT_EQ(applied, (std::vector<int>{}));
    // The middle modifier stays disabled on purpose: the result 1, 3 shows that it is skipped
    // without stopping the walk or changing the order of the others.
    a.SetEnabled(true);
    c.SetEnabled(true);
    list.ApplyEnabled();
    EXPECT_EQ(applied, (std::vector<int>{1, 3}));
    // "Enabled" is the reflected flag.
    b.FindProperty("Enabled")->FromString(&b, "true");
    // Apply appends to the shared vector, so without clearing it the next check would see 1, 3, 1,
    // 2, 3.
    applied.clear();
    list.ApplyEnabled();
    EXPECT_EQ(applied, (std::vector<int>{1, 2, 3}));
}

TEST(ModifierList, TrackListKeepsNewPairsTheListTakes)
{
    // Declared before the track list and therefore destroyed after it, so the target is still
    // alive while the list is torn down.
    IntensityTarget light;
    Morvane::ModifierTrackList tracks(&light);
    // Held by the list once taken; what it refuses and nobody else holds is
    // deleted (the address sanitizer sees a leak or a double delete).
    auto* t1 = new Morvane::ModifierTrack;
    auto* t2 = new Morvane::ModifierTrack;
    auto* intensity = new Morvane::IntensityModifier;
    auto* range = new Morvane::RangeModifier; // the target has no "Range"
    EXPECT_TRUE(tracks.RegisterTrack(t1, intensity));
    // The same pair a second time is refused, yet both objects live on because the list already
    // holds them; the checks below still use them.
    EXPECT_FALSE(tracks.RegisterTrack(t1, intensity));
    // Neither t2 nor range is held by anyone else, so this refusal deletes them. The two pointers
    // must not be used after this line.
    EXPECT_FALSE(tracks.RegisterTrack(t2, range));
    EXPECT_EQ(tracks.GetModifierList()->GetModifiers().size(), 1u);
    // One reference each, the list's own: the refused second registration must not have left an
    // extra one behind, or the objects would outlive the list.
    EXPECT_EQ(t1->GetRefCount(), 1);
    EXPECT_EQ(intensity->GetRefCount(), 1);
}

TEST(LightModifierManager, InstanceIsNullUntilSet)
{
    EXPECT_EQ(Morvane::LightModifierManager::GetInstance(), nullptr);
    Morvane::LightModifierManager manager;
    Morvane::LightModifierManager::SetInstance(&manager);
    EXPECT_EQ(Morvane::LightModifierManager::GetInstance(), &manager);
    // Clears the instance while the manager still exists. Otherwise code running later in the same
    // process could be given a pointer to a local variable that is gone.
    Morvane::LightModifierManager::SetInstance(nullptr);
}

TEST(LightKinds, NamesAndTags)
{
    // The unique_ptr makes a row movable but not copyable. That is why the rows sit in a plain
    // array, filled in place, and the loop takes them by reference; a vector built from a braced
    // list would need to copy them.
    struct Row {
        std::unique_ptr<Morvane::LightImpl> light;
        uint32_t tag;
        const char* name;
        const char* text;
        uint32_t value;
    };
    Row rows[5] = {
        {std::make_unique<Morvane::LightImplDirectional>(), Morvane::LightImplDirectional::kTag, "Directional",
         "LIDL", 0x4C49444C},
        {std::make_unique<Morvane::LightImplPoint>(), Morvane::LightImplPoint::kTag, "Point", "LIPT", 0x4C495054},
        {std::make_unique<Morvane::LightImplSpot>(), Morvane::LightImplSpot::kTag, "Spot", "LISP", 0x4C495350},
        {std::make_unique<Morvane::LightImplPlane>(), Morvane::LightImplPlane::kTag, "Plane", "LIPL", 0x4C49504C},
        {std::make_unique<Morvane::LightImplHemispheric>(), Morvane::LightImplHemispheric::kTag, "Hemispheric",
         "LIHS", 0x4C494853},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // The literal value is checked against both the class constant and what an instance
        // reports, so changing a tag in one place shows up here.
        EXPECT_EQ(r.tag, r.value);
        EXPECT_EQ(r.light->GetLightTypeTag(), r.value);
        EXPECT_STREQ(r.light->GetLightTypeName(), r.name);
        // A tag packs four letters with the first in the highest byte: 0x4C49444C gives 4C, 49,
        // 44, 4C, which is "LIDL". Shifting makes this independent of the machine's byte order,
        // and the final 0 ends the string for the comparison.
        const char bytes[5] = {char(r.value >> 24), char(r.value >> 16), char(r.value >> 8), char(r.value), 0};
        EXPECT_STREQ(bytes, r.text);
    }
}

// ---- the sky key colour ---------------------------------------------------------------------

class NoticeCounter : public proObserver {
public:
    // A null name is stored as an empty string, since building a std::string from a null pointer
    // is undefined. The notice is still counted that way.
    void OnEvent(proObject*, int, int, const char* name) override { names.push_back(name ? name : ""); }
    std::vector<std::string> names;
};

TEST_F(LightRegistry, DiffuseColourFromFloats)
{
    // A colour in floats and the four bytes it must become. Inputs outside 0 to 1 are held at the
    // ends and do not wrap: in the second row 1.2 gives 255 and -0.1 gives 0.
    struct Case {
        matColor in;
        uint8_t r, g, b, a;
    } cases[] = {
        {{1.0f, 0.5f, 0.0f, 1.0f}, 255, 128, 0, 255}, // 127.5 rounds to the even 128
        {{1.2f, -0.1f, 0.25f, 0.0f}, 255, 0, 64, 0},  // 63.75 -> 64
        {{0.5f / 255.0f * 3.0f, 1.0f, 1.0f, 0.5f}, 2, 255, 255, 128},  // 1.5 -> 2
    };
    for (const Case& c : cases) {
        Morvane::LightKeyFrame key;
        NoticeCounter notices;
        // Attached before the colour is set, so that a notice sent by SetDiffuseColor would be
        // seen. The function is expected to store the value silently, unlike the property write at
        // the end of the test.
        key.AddObserver(&notices, 0);
        Morvane::SetDiffuseColor(key, c.in);
        EXPECT_EQ(key.m_diffuse, matColorInt(c.r, c.g, c.b, c.a));
        EXPECT_TRUE(notices.names.empty());
        // The counter is declared after the key and so is destroyed first; removing it here keeps
        // the key from holding a pointer to a dead observer.
        key.RemoveObserver(&notices, 0);
    }
    Morvane::LightKeyFrame key;
    Morvane::SetDiffuseColor(key, {1.0f, 0.5f, 0.0f, 1.0f});
    auto* colour = dynamic_cast<matPropertyColor*>(key.FindProperty("DiffuseColor"));
    ASSERT_NE(colour, nullptr);
    const matColor back = colour->GetValue(&key);
    // The float view is read back from the stored bytes, so the precision of the input is lost:
    // 0.5 was stored as 128 and returns as 128/255, about 0.50196.
    EXPECT_NEAR(back.g, 128.0f / 255.0f, 1e-6);
    EXPECT_NEAR(back.g, 0.502f, 0.001f);
    // An exact comparison works here because the stored 255 divided by 255 is exactly 1.
    EXPECT_EQ(back.r, 1.0f);
    // Writing the property stores the same and sends the notice.
    NoticeCounter notices;
    key.AddObserver(&notices, 0);
    colour->SetValue(&key, matColor(0.0f, 0.5f, 1.0f, 1.0f));
    EXPECT_EQ(key.m_diffuse, matColorInt(0, 128, 255, 255));
    // One write must send exactly one notice, and it carries the name of the property written, not
    // that of the field behind it.
    EXPECT_EQ(notices.names, (std::vector<std::string>{"DiffuseColor"}));
    key.RemoveObserver(&notices, 0);
}

} // namespace
