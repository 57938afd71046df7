// The sky description: its records, their reflection, the fog-key
// conversion and the sky-data file in all its stored forms.
#include "support/asset_test_support.h"
#include "support/scratch.h"
#include "client/mv/graphics/fogkeyconverter.h"
#include "client/mv/graphics/skydata.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proPropertyEnum.h"
#include "ostrel2/properties/proPropertyScalar.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/util/log_capture.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Morvane;

// Gives the bit pattern of a float, so the fog tests can demand the same value down to the last
// bit and print a failure as an integer. The bytes are copied because reading a float through a
// uint32_t pointer would break the aliasing rules.
uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Collects the names carried by value-changed events, in order of arrival, and drops other events.
// The tests declare it after the object it listens to, so it dies first; each of them therefore
// removes it again before the scope ends.
class Notices : public proObserver {
public:
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        // A null name is stored as an empty string, since building a std::string from a null
        // pointer is undefined. Such a notice still counts, so comparing the list with an expected
        // one would show it.
        if (event == proEventValueChanged)
            names.push_back(name ? name : "");
    }
    std::vector<std::string> names;
};

// ---- records -------------------------------------------------------------------------------

TEST(SkyRecords, Defaults)
{
    // A new description starts with the weather on and its lists empty. The same state is expected
    // after Reset, so a change to these defaults has to be made in both places.
    Skydata sky;
    EXPECT_TRUE(sky.GetWeatherActive());
    EXPECT_TRUE(sky.GetGlobalLights().GetLights().empty());
    EXPECT_TRUE(sky.GetSkyLayers().empty());
    EXPECT_TRUE(sky.GetFogFrames().empty());

    OffsetKeyFrame offset;
    EXPECT_EQ(offset.GetID(), -1);
    EXPECT_EQ(offset.GetTime(), 0.0f);
    EXPECT_EQ(offset.GetX() + offset.GetY() + offset.GetZ(), 0.0f);

    FogKeyFrame fog;
    EXPECT_EQ(fog.GetID(), -1);
    EXPECT_EQ(fog.GetColor(), matColorInt(255, 255, 255, 255));
    EXPECT_EQ(fog.GetStartDist(), 0.0f);
    EXPECT_EQ(fog.GetEndDist(), 0.0f);
    EXPECT_FALSE(fog.GetUsed());

    AlphaKeyFrame alpha;
    EXPECT_EQ(alpha.GetID(), -1);
    EXPECT_EQ(alpha.GetAlpha(), 1.0f);
    EXPECT_EQ(alpha.GetTime(), 0.0f);

    LightKeyFrame key;
    EXPECT_EQ(key.GetID(), -1);
    // Type 3 is neither of the values SetHemi gives: true makes it 2 and false makes it 1. The
    // file readers also fall back to 3 when the hemi flag is absent or has an unknown value.
    EXPECT_EQ(key.GetType(), 3);
    EXPECT_EQ(key.GetDiffuse(), matColorInt(255, 255, 255, 255));
    EXPECT_EQ(key.GetAIntensity(), 1.0f);
    EXPECT_EQ(key.GetDIntensity(), 1.0f);
    EXPECT_EQ(key.GetSIntensity(), 1.0f);
    EXPECT_EQ(key.GetShadowOpacity(), 1.0f);

    LightData light;
    EXPECT_EQ(light.GetName(), "Light");
    EXPECT_EQ(light.GetID(), -1);
    EXPECT_FALSE(light.GetFlare() || light.GetHemi() || light.GetCastsShadows());
    EXPECT_TRUE(light.GetActive());
    EXPECT_EQ(light.GetOrientation(), matVector3(1, 0, 0));
    EXPECT_EQ(light.GetPriority(), 0);
    // 99 is the number the render-mode enumeration pairs with "Choose Default For Me". It also
    // stays in place when a version-1 or version-2 light has no RenderMode attribute.
    EXPECT_EQ(light.GetRenderMode(), 99u);
    EXPECT_EQ(light.GetShadowOpacity(), 1.0f);
    EXPECT_EQ(light.GetNumKeyFrames(), 0);

    SkyLayerData layer;
    EXPECT_EQ(layer.GetID(), -1);
    EXPECT_EQ(layer.GetClassID(), 0);
    EXPECT_EQ(layer.GetDiffuseColor(), matColorInt(128, 128, 128, 255));
    EXPECT_EQ(layer.GetRotationAxis(), matVector3(0, 1, 0));
    EXPECT_EQ(layer.GetRotsPerDay(), 1.0f);
    EXPECT_EQ(layer.GetPriority(), 10);
    EXPECT_TRUE(layer.GetEnabled());
    EXPECT_EQ(layer.GetCloudVelocity1(), matVector3(0, 1, 0));
    EXPECT_EQ(layer.GetCloudVelocity2(), matVector3(0, 1, 0));
    EXPECT_FALSE(layer.GetAdjustAnim() || layer.GetAdjustAnimByRot() || layer.GetUseFogColor() ||
                 layer.GetCloudCastShadows() || layer.GetCloudRenders());
    EXPECT_EQ(layer.GetInitialPitch() + layer.GetInitialRoll() + layer.GetInitialYaw(), 0.0f);
    EXPECT_TRUE(layer.GetGeoFilename().empty() && layer.GetCloudTexture1().empty() && layer.GetCloudTexture2().empty());
}

// Builds a layer with many fields moved off their defaults, so a field forgotten in a copy or a
// save shows up as a difference. The alpha key, offset key and light keys have distinct IDs (11,
// 12, 40, 41), which makes mixed-up or reordered entries visible. Used by the copy, round-trip and
// save tests, so changing a value here means changing their expectations too.
SkyLayerData FilledLayer()
{
    SkyLayerData layer;
    layer.SetID(7);
    layer.SetClassID(3);
    layer.SetPriority(2);
    layer.SetGeoFilename("clouds.geo");
    layer.SetAdjustAnim(true);
    layer.SetRotationAxis({1, 0, 0});
    layer.SetRotsPerDay(2.5f);
    layer.SetInitialPitch(0.1f);
    layer.SetInitialRoll(0.2f);
    layer.SetInitialYaw(0.3f);
    layer.SetDiffuseColor(matColorInt(1, 2, 3, 4));
    layer.SetCloudTexture1("c1.dds");
    layer.SetCloudVelocity2({0, 0, 5});
    layer.SetCloudRenders(true);
    layer.SetEnabled(false);
    AlphaKeyFrame a;
    a.SetID(11);
    a.SetAlpha(0.25f);
    layer.AddAlphaKeyFrame(a);
    OffsetKeyFrame o;
    o.SetID(12);
    o.SetX(4);
    layer.AddOffsetKeyFrame(o);
    LightData light;
    light.SetName("sun");
    // Two keys with different IDs and times are needed to show that a copy keeps their order; one
    // key would pass in any order.
    LightKeyFrame k1, k2;
    k1.SetID(40);
    k1.SetTime(0.25f);
    k2.SetID(41);
    k2.SetTime(0.75f);
    light.AddKeyFrame(k1);
    light.AddKeyFrame(k2);
    light.SetShadowOpacity(0.5f);
    layer.AddLight(light);
    return layer;
}

// Covers three ways of copying: the copy constructor, CopyFrom, and adding to a description. Field
// values and nested lists must come across, while the observers stay with the source object.
TEST(SkyRecords, CopiesKeepFieldsAndOrderButNotTheObjectRecord)
{
    OffsetKeyFrame offset;
    offset.SetID(5);
    offset.SetY(2);
    Notices heard;
    offset.AddObserver(&heard, 0);
    OffsetKeyFrame copy(offset);
    EXPECT_EQ(copy.GetID(), 5);
    EXPECT_EQ(copy.GetY(), 2.0f);
    // The write goes through the property because the plain setters send no notices. With SetX the
    // list would stay empty even if the observer had been copied, and the check below would prove
    // nothing.
    copy.FindProperty("X")->FromString(&copy, "1");
    EXPECT_TRUE(heard.names.empty());  // the copy has no observers of its own
    offset.RemoveObserver(&heard, 0);

    const SkyLayerData source = FilledLayer();
    SkyLayerData assigned;
    assigned.CopyFrom(source);
    SkyLayerData constructed(source);
    // Both copies run through the same expectations, so a field handled by CopyFrom but missed by
    // the copy constructor, or the other way round, fails here.
    for (const SkyLayerData* layer : {&assigned, &constructed}) {
        EXPECT_EQ(layer->GetID(), 7);
        EXPECT_EQ(layer->GetClassID(), 3);
        EXPECT_EQ(layer->GetPriority(), 2);
        EXPECT_EQ(layer->GetGeoFilename(), "clouds.geo");
        EXPECT_TRUE(layer->GetAdjustAnim());
        EXPECT_EQ(layer->GetRotationAxis(), matVector3(1, 0, 0));
        EXPECT_EQ(layer->GetRotsPerDay(), 2.5f);
        EXPECT_EQ(layer->GetInitialPitch(), 0.1f);
        EXPECT_EQ(layer->GetInitialRoll(), 0.2f);
        EXPECT_EQ(layer->GetInitialYaw(), 0.3f);
        EXPECT_EQ(layer->GetDiffuseColor(), matColorInt(1, 2, 3, 4));
        EXPECT_EQ(layer->GetCloudTexture1(), "c1.dds");
        EXPECT_EQ(layer->GetCloudVelocity2(), matVector3(0, 0, 5));
        EXPECT_TRUE(layer->GetCloudRenders());
        EXPECT_FALSE(layer->GetEnabled());
        // The size is asserted before front() is called, because front() on an empty list is
        // undefined. An ASSERT ends the test at that point instead of reading an element that is
        // not there.
        ASSERT_EQ(layer->GetAlphaKeyFrames().size(), 1u);
        EXPECT_EQ(layer->GetAlphaKeyFrames().front().GetID(), 11);
        EXPECT_EQ(layer->GetAlphaKeyFrames().front().GetAlpha(), 0.25f);
        ASSERT_EQ(layer->GetOffsetKeyFrames().size(), 1u);
        EXPECT_EQ(layer->GetOffsetKeyFrames().front().GetX(), 4.0f);
        ASSERT_EQ(layer->GetLights().size(), 1u);
        const LightData& light = layer->GetLights().front();
        EXPECT_EQ(light.GetName(), "sun");
        EXPECT_EQ(light.GetShadowOpacity(), 0.5f);
        ASSERT_EQ(light.GetNumKeyFrames(), 2);
        EXPECT_EQ(light.GetKeyFrame(0).GetID(), 40);
        EXPECT_EQ(light.GetKeyFrame(1).GetID(), 41);
    }
    // CopyFrom replaces the lists rather than adding to them.
    assigned.CopyFrom(source);
    // The target already holds one light and one alpha key from the first CopyFrom. If the second
    // call appended, both lists would have two entries.
    EXPECT_EQ(assigned.GetLights().size(), 1u);
    EXPECT_EQ(assigned.GetAlphaKeyFrames().size(), 1u);

    // An added layer is a copy that later changes of the source leave alone.
    Skydata sky;
    SkyLayerData changing = FilledLayer();
    sky.AddSkyLayer(changing);
    // Three kinds of change are made to the source: a plain field, a field inside a nested light,
    // and the emptying of its lists. A stored layer that shared its lights or key lists with the
    // source would show the second or the third.
    changing.SetID(99);
    changing.GetLights().front().SetName("moon");
    changing.ClearAll();
    ASSERT_EQ(sky.GetSkyLayers().size(), 1u);
    EXPECT_EQ(sky.GetSkyLayers()[0].GetID(), 7);
    EXPECT_FALSE(sky.GetSkyLayers()[0].GetEnabled());
    EXPECT_EQ(sky.GetSkyLayers()[0].GetLights().front().GetName(), "sun");
    EXPECT_EQ(sky.GetSkyLayers()[0].GetAlphaKeyFrames().size(), 1u);
}

// The target is filled with other data first, so leftovers can be told from copied entries. Two
// blank layers plus the copied one would make three if CopyFrom did not empty the target, and the
// fog list would hold two frames instead of one.
TEST(SkyRecords, DescriptionCopyResetsFirstAndResetEmptiesEverything)
{
    Skydata source;
    source.SetWeatherActive(false);
    LightData global;
    global.SetName("g");
    source.GetGlobalLights().AddLight(global);
    source.AddSkyLayer(FilledLayer());
    FogKeyFrame fog;
    fog.SetID(3);
    source.AddFogFrame(fog);

    Skydata target;
    target.AddSkyLayer(SkyLayerData());
    target.AddSkyLayer(SkyLayerData());
    target.AddFogFrame(FogKeyFrame());
    target.CopyFrom(source);
    EXPECT_FALSE(target.GetWeatherActive());
    ASSERT_EQ(target.GetSkyLayers().size(), 1u);
    EXPECT_EQ(target.GetSkyLayers()[0].GetID(), 7);
    ASSERT_EQ(target.GetGlobalLights().GetLights().size(), 1u);
    EXPECT_EQ(target.GetGlobalLights().GetLights().front().GetName(), "g");
    ASSERT_EQ(target.GetFogFrames().size(), 1u);
    EXPECT_EQ(target.GetFogFrames().front().GetID(), 3);

    // The static form makes a new description and returns it by pointer. The caller owns the
    // result, which is why it goes straight into a unique_ptr.
    std::unique_ptr<Skydata> made(Skydata::CopyFrom(&source));
    EXPECT_EQ(made->GetSkyLayers().size(), 1u);
    EXPECT_FALSE(made->GetWeatherActive());

    // The copy has just turned the target's weather off, so finding it on again shows that Reset
    // restores the default flag as well as emptying the lists.
    target.Reset();
    EXPECT_TRUE(target.GetWeatherActive());
    EXPECT_TRUE(target.GetSkyLayers().empty());
    EXPECT_TRUE(target.GetGlobalLights().GetLights().empty());
    EXPECT_TRUE(target.GetFogFrames().empty());
}

// The "DiffuseColor" property is a floating-point view of the stored 8-bit colour. A write clamps
// each channel to 0..1, scales it by 255 and rounds: 1.2 gives 255, 0.2 gives 51, -0.1 gives 0.
// The half case gives 128, where plain truncation would give 127.
TEST(SkyRecords, DiffuseColourViewRoundsTiesToEvenAndNotifiesItsNameOnly)
{
    struct Case {
        matColor in;
        uint8_t r, g, b, a;
    } cases[] = {
        {{1.2f, 0.2f, -0.1f, 1.0f}, 255, 51, 0, 255},
        {{1.0f, 0.5f, 0.0f, 1.0f}, 255, 128, 0, 255}, // 127.5 to the even 128
    };
    for (const Case& c : cases) {
        LightKeyFrame key;
        Notices heard;
        key.AddObserver(&heard, 0);
        // dynamic_cast returns null both when the property is absent and when it has another type,
        // so the single assertion below covers the two cases.
        auto* view = dynamic_cast<matPropertyColor*>(key.FindProperty("DiffuseColor"));
        ASSERT_NE(view, nullptr);
        view->SetValue(&key, c.in);
        EXPECT_EQ(key.GetDiffuse(), matColorInt(c.r, c.g, c.b, c.a));
        // The colour is also visible as the "Diffuse" property, but a write through the view
        // announces only the name that was used. Observers of "Diffuse" hear nothing of it.
        EXPECT_EQ(heard.names, (std::vector<std::string>{"DiffuseColor"}));
        // Reading goes back through a multiplication by 0.003921569f, close to 1/255, and not
        // through a division by 255. The comparisons are exact, so a reader that divided could
        // differ in the last bit and fail.
        const matColor back = view->GetValue(&key);
        EXPECT_EQ(back.r, float(c.r) * 0.003921569f);
        EXPECT_EQ(back.g, float(c.g) * 0.003921569f);
        EXPECT_EQ(back.b, float(c.b) * 0.003921569f);
        EXPECT_EQ(back.a, float(c.a) * 0.003921569f);
        key.RemoveObserver(&heard, 0);
    }
}

// Setting the brightness leaves the colour alone and solves for the intensity. White counts as 1,
// so brightness 0.5 gives intensity 0.5. Pure red counts as one third, so the same brightness
// needs 0.5 / (1/3) = 1.5.
TEST(SkyRecords, DiffuseBrightnessScalesTheIntensity)
{
    LightKeyFrame white;
    EXPECT_FLOAT_EQ(white.GetDiffuseBrightness(), 1.0f);
    auto* brightness = dynamic_cast<proPropertyFloat*>(white.FindProperty("DBrightness"));
    ASSERT_NE(brightness, nullptr);
    brightness->SetValue(&white, 0.5f);
    EXPECT_FLOAT_EQ(white.GetDIntensity(), 0.5f);

    LightKeyFrame red;
    red.SetDiffuse(matColorInt(255, 0, 0, 255));
    red.SetDiffuseBrightness(0.5f);
    EXPECT_FLOAT_EQ(red.GetDIntensity(), 1.5f);

    LightKeyFrame black;
    black.SetDiffuse(matColorInt(0, 0, 0, 255));
    black.SetDIntensity(0.7f);
    Notices heard;
    black.AddObserver(&heard, 0);
    // The property belongs to the class and not to the object it was found through, so the pointer
    // obtained from the white key also works on the black one. Black has no brightness that
    // scaling could raise, so the intensity keeps its 0.7, yet the notice is still sent.
    brightness->SetValue(&black, 2.0f);
    EXPECT_EQ(black.GetDIntensity(), 0.7f);
    EXPECT_EQ(heard.names, (std::vector<std::string>{"DBrightness"}));
    black.RemoveObserver(&heard, 0);

    LightKeyFrame hemi;
    hemi.SetHemi(true);
    // SetHemi(false) does not go back to the initial type 3. Once SetHemi has been called, the
    // type is 2 or 1.
    EXPECT_EQ(hemi.GetType(), 2);
    hemi.SetHemi(false);
    EXPECT_EQ(hemi.GetType(), 1);
}

using SkyLog = LogTest;

// With three keys the valid indices are 0 to 2, so 3 is the first one outside. RemoveFrame must
// report it once and leave the list as it was, and a valid removal afterwards must still work.
TEST_F(SkyLog, RemoveFrameOutOfRangeReportsAndRemovesNothing)
{
    LightData light;
    for (int i = 0; i < 3; ++i) {
        LightKeyFrame key;
        // Each key carries its original position as its ID, so the survivors can be recognised
        // after a removal has shifted their indices.
        key.SetID(i);
        light.AddKeyFrame(key);
    }
    light.RemoveFrame(3);
    ASSERT_EQ(light.GetNumKeyFrames(), 3);
    const auto records = events.Records();
    ASSERT_EQ(records.size(), 1u);
    // The report quotes the failed condition literally, and the next check expects the qualified
    // function name. Rewording the condition in RemoveFrame, or renaming its parameter, requires
    // the same change here.
    EXPECT_NE(std::string(records[0].message).find("MV_REQUIRE(iFrame < GetNumKeyFrames())"), std::string::npos)
        << records[0].message;
    EXPECT_STREQ(records[0].function, "Morvane::LightData::RemoveFrame");
    light.RemoveFrame(1);
    ASSERT_EQ(light.GetNumKeyFrames(), 2);
    EXPECT_EQ(light.GetKeyFrame(0).GetID(), 0);
    // The later keys move down by one: the key that was at index 2 is now found at index 1.
    EXPECT_EQ(light.GetKeyFrame(1).GetID(), 2);
}

// ---- reflection ------------------------------------------------------------------------------

class SkyReflection : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so that FindClass and CreateInstance can work
    // by class name in all of its tests.
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
};

// The eight records must be registered under these names directly below proObject, and each
// factory must produce an object that reports the very same class record. Pointers are compared,
// so a second record with an equal name would not pass.
TEST_F(SkyReflection, ClassRecordsMakeDefaultObjects)
{
    const char* names[] = {"Skydata",       "GlobalLightData", "LightData",     "SkyLayerData",
                           "LightKeyFrame", "FogKeyFrame",     "AlphaKeyFrame", "OffsetKeyFrame"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        proClass* cls = proClassRegistry::FindClass(name);
        ASSERT_NE(cls, nullptr);
        ASSERT_NE(cls->GetParent(), nullptr);
        EXPECT_EQ(cls->GetParent()->GetName(), "proObject");
        std::unique_ptr<proObject> made(cls->CreateInstance());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetClass(), cls);
    }
    std::unique_ptr<proObject> sky(proClassRegistry::CreateInstance("Skydata"));
    // The factory must give the same starting values as direct construction. The weather flag and
    // the priority of 10 are checked because neither would be right in an object that was merely
    // zeroed.
    EXPECT_TRUE(static_cast<Skydata*>(sky.get())->GetWeatherActive());
    std::unique_ptr<proObject> layer(proClassRegistry::CreateInstance("SkyLayerData"));
    EXPECT_EQ(static_cast<SkyLayerData*>(layer.get())->GetPriority(), 10);
}

// Each binding: its owner, name, the text written through it and a check
// that the owner's field took it.
struct BindingRow {
    const char* owner;
    const char* name;
    // Name of the reflection class that the binding's own class must derive from, which tells how
    // the property is stored and parsed.
    const char* kind;
    const char* text;
    std::function<bool(proObject*)> bound;
};

// Turns a check written for one record type into one that takes any proObject, so rows of
// different types fit in one table. T is given explicitly, since it cannot be deduced from a
// lambda. The cast is unchecked: a row's owner name must denote the class T, otherwise the field
// is read from the wrong type.
template <class T>
std::function<bool(proObject*)> Field(std::function<bool(const T&)> f)
{
    return [f](proObject* o) { return f(*static_cast<T*>(o)); };
}

// One row for each declared property, grouped by owner and in declaration order, because the test
// compares this list with the registry as it stands. A new property needs a row at the matching
// place. GlobalLightData has no rows, as it declares no property of its own. The texts differ from
// the defaults asserted above, so a write without effect fails. The DBrightness row allows 1e-6,
// because its intensity is calculated and not simply stored.
std::vector<BindingRow> Bindings()
{
    using O = OffsetKeyFrame;
    using F = FogKeyFrame;
    using A = AlphaKeyFrame;
    using K = LightKeyFrame;
    using L = LightData;
    using S = SkyLayerData;
    const char* i = "proPropertyIntNative";
    const char* f = "proPropertyFloatNative";
    const char* b = "proPropertyBoolNative";
    const char* s = "proPropertyStringNative";
    const char* v = "matPropertyVector3Native";
    // The text of this kind lists blue first: "1, 2, 3, 4" is blue 1, green 2, red 3 and alpha 4.
    // The rows therefore expect matColorInt(3, 2, 1, 4), whose constructor takes red first.
    const char* ci = "matPropertyColorIntNative";
    // The lambdas capture this vector by value, because the rows are returned and used after this
    // function has ended. A reference capture would dangle.
    const matVector3 v123(1, 2, 3);
    return {
        {"OffsetKeyFrame", "ID", i, "42", Field<O>([](const O& x) { return x.m_id == 42; })},
        {"OffsetKeyFrame", "Time", f, "0.5", Field<O>([](const O& x) { return x.m_time == 0.5f; })},
        {"OffsetKeyFrame", "X", f, "2", Field<O>([](const O& x) { return x.m_x == 2.0f; })},
        {"OffsetKeyFrame", "Y", f, "3", Field<O>([](const O& x) { return x.m_y == 3.0f; })},
        {"OffsetKeyFrame", "Z", f, "4", Field<O>([](const O& x) { return x.m_z == 4.0f; })},
        {"FogKeyFrame", "ID", i, "42", Field<F>([](const F& x) { return x.m_id == 42; })},
        {"FogKeyFrame", "Time", f, "0.5", Field<F>([](const F& x) { return x.m_time == 0.5f; })},
        {"FogKeyFrame", "Color", ci, "1, 2, 3, 4",
         Field<F>([](const F& x) { return x.m_color == matColorInt(3, 2, 1, 4); })},
        {"FogKeyFrame", "StartDist", f, "2", Field<F>([](const F& x) { return x.m_startDist == 2.0f; })},
        {"FogKeyFrame", "EndDist", f, "3", Field<F>([](const F& x) { return x.m_endDist == 3.0f; })},
        {"FogKeyFrame", "Used", b, "true", Field<F>([](const F& x) { return x.m_used; })},
        {"AlphaKeyFrame", "ID", i, "42", Field<A>([](const A& x) { return x.m_id == 42; })},
        {"AlphaKeyFrame", "Alpha", f, "0.25", Field<A>([](const A& x) { return x.m_alpha == 0.25f; })},
        {"AlphaKeyFrame", "Time", f, "0.5", Field<A>([](const A& x) { return x.m_time == 0.5f; })},
        {"LightKeyFrame", "ID", i, "42", Field<K>([](const K& x) { return x.m_id == 42; })},
        {"LightKeyFrame", "Time", f, "0.5", Field<K>([](const K& x) { return x.m_time == 0.5f; })},
        {"LightKeyFrame", "Diffuse", ci, "1, 2, 3, 4",
         Field<K>([](const K& x) { return x.m_diffuse == matColorInt(3, 2, 1, 4); })},
        {"LightKeyFrame", "DiffuseColor", "matPropertyColorNative", "0, 1, 0, 1",
         Field<K>([](const K& x) { return x.m_diffuse == matColorInt(0, 255, 0, 255); })},
        {"LightKeyFrame", "DIntensity", f, "2", Field<K>([](const K& x) { return x.m_dIntensity == 2.0f; })},
        {"LightKeyFrame", "AIntensity", f, "2", Field<K>([](const K& x) { return x.m_aIntensity == 2.0f; })},
        {"LightKeyFrame", "SIntensity", f, "2", Field<K>([](const K& x) { return x.m_sIntensity == 2.0f; })},
        {"LightKeyFrame", "ShadowOpacity", f, "0.5",
         Field<K>([](const K& x) { return x.m_shadowOpacity == 0.5f; })},
        {"LightKeyFrame", "DBrightness", f, "2", Field<K>([](const K& x) { return std::fabs(x.m_dIntensity - 2.0f) < 1e-6f; })},
        {"LightKeyFrame", "Type", i, "1", Field<K>([](const K& x) { return x.m_type == 1; })},
        {"LightData", "Name", s, "sun", Field<L>([](const L& x) { return x.m_name == "sun"; })},
        {"LightData", "ID", i, "42", Field<L>([](const L& x) { return x.m_id == 42; })},
        {"LightData", "Flare", b, "true", Field<L>([](const L& x) { return x.m_flare; })},
        {"LightData", "Hemi", b, "true", Field<L>([](const L& x) { return x.m_hemi; })},
        {"LightData", "CastsShadows", b, "true", Field<L>([](const L& x) { return x.m_castsShadows; })},
        {"LightData", "Orientation", v, "1, 2, 3", Field<L>([v123](const L& x) { return x.m_orientation == v123; })},
        {"LightData", "Active", b, "false", Field<L>([](const L& x) { return !x.m_active; })},
        {"LightData", "Priority", i, "5", Field<L>([](const L& x) { return x.m_priority == 5; })},
        {"LightData", "RenderMode", "proPropertyEnumNative", "Deferred Lighting (Shader 3.0)",
         Field<L>([](const L& x) { return x.m_renderMode == 1; })},
        {"SkyLayerData", "Enabled", b, "false", Field<S>([](const S& x) { return !x.m_enabled; })},
        {"SkyLayerData", "ID", i, "42", Field<S>([](const S& x) { return x.m_id == 42; })},
        {"SkyLayerData", "Priority", i, "5", Field<S>([](const S& x) { return x.m_priority == 5; })},
        {"SkyLayerData", "AdjustAnim", b, "true", Field<S>([](const S& x) { return x.m_adjustAnim; })},
        {"SkyLayerData", "AdjustAnimByRot", b, "true", Field<S>([](const S& x) { return x.m_adjustAnimByRot; })},
        {"SkyLayerData", "RotationAxis", v, "1, 2, 3", Field<S>([v123](const S& x) { return x.m_rotationAxis == v123; })},
        {"SkyLayerData", "RotsPerDay", f, "2", Field<S>([](const S& x) { return x.m_rotsPerDay == 2.0f; })},
        {"SkyLayerData", "InitialPitch", f, "2", Field<S>([](const S& x) { return x.m_initialPitch == 2.0f; })},
        {"SkyLayerData", "InitialYaw", f, "2", Field<S>([](const S& x) { return x.m_initialYaw == 2.0f; })},
        {"SkyLayerData", "InitialRoll", f, "2", Field<S>([](const S& x) { return x.m_initialRoll == 2.0f; })},
        {"SkyLayerData", "UseFogColor", b, "true", Field<S>([](const S& x) { return x.m_useFogColor; })},
        {"SkyLayerData", "DiffuseColor", ci, "1, 2, 3, 4",
         Field<S>([](const S& x) { return x.m_diffuseColor == matColorInt(3, 2, 1, 4); })},
        {"SkyLayerData", "CloudTexture1", s, "a", Field<S>([](const S& x) { return x.m_cloudTexture1 == "a"; })},
        {"SkyLayerData", "CloudTexture2", s, "b", Field<S>([](const S& x) { return x.m_cloudTexture2 == "b"; })},
        {"SkyLayerData", "CloudVelocity1", v, "1, 2, 3", Field<S>([v123](const S& x) { return x.m_cloudVelocity1 == v123; })},
        {"SkyLayerData", "CloudVelocity2", v, "1, 2, 3", Field<S>([v123](const S& x) { return x.m_cloudVelocity2 == v123; })},
        {"SkyLayerData", "CloudCastShadows", b, "true", Field<S>([](const S& x) { return x.m_cloudCastShadows; })},
        {"SkyLayerData", "CloudRenders", b, "true", Field<S>([](const S& x) { return x.m_cloudRenders; })},
        {"SkyLayerData", "GeoFilename", s, "g.geo", Field<S>([](const S& x) { return x.m_geoFilename == "g.geo"; })},
        {"SkyLayerData", "ClassID", i, "6", Field<S>([](const S& x) { return x.m_classID == 6; })},
        {"Skydata", "WeatherActive", b, "false",
         Field<Skydata>([](const Skydata& x) { return !x.m_weatherActive; })},
    };
}

// Works in two passes. First the names in the registry are compared with the table, so that no
// property goes untested. Then a fresh object is made for each row, written through the property
// by text, and its field is looked at directly.
TEST_F(SkyReflection, EachBindingIsItsOwnClassWritesItsFieldAndNotifiesItsName)
{
    const std::vector<BindingRow> rows = Bindings();
    // Every declared property of the eight records, in declaration order.
    std::vector<std::string> declared;
    for (const char* owner : {"OffsetKeyFrame", "FogKeyFrame", "AlphaKeyFrame", "LightKeyFrame", "LightData",
                              "SkyLayerData", "GlobalLightData", "Skydata"}) {
        proClass* cls = proClassRegistry::FindClass(owner);
        // A class's property list begins with the inherited ones. Starting at proObject's own
        // count skips them and leaves the properties declared by the record itself.
        for (int p = proObject::StaticClass()->GetPropertyCount(); p < cls->GetPropertyCount(); ++p)
            declared.push_back(std::string(owner) + "." + cls->GetPropertyAt(p)->GetName());
    }
    std::vector<std::string> listed;
    for (const BindingRow& row : rows)
        listed.push_back(std::string(row.owner) + "." + row.name);
    // The comparison includes the order. A property that is missing from the table, is listed
    // twice or stands in another place fails here, even if the checks of the single rows all pass.
    EXPECT_EQ(declared, listed);

    for (const BindingRow& row : rows) {
        SCOPED_TRACE(std::string(row.owner) + "." + row.name);
        std::unique_ptr<proObject> object(proClassRegistry::CreateInstance(row.owner));
        ASSERT_NE(object, nullptr);
        proProperty* binding = object->FindProperty(row.name);
        ASSERT_NE(binding, nullptr);
        // Each binding has a reflection class of its own, named after owner and property; the name
        // of a light, for example, belongs to "Property_LightData_NameRef". The name must also be
        // found in the registry and lead to the same class record.
        const std::string className = std::string("Property_") + row.owner + "_" + row.name + "Ref";
        EXPECT_EQ(binding->GetClass()->GetName(), className);
        EXPECT_EQ(proClassRegistry::FindClass(className.c_str()), binding->GetClass());
        ASSERT_NE(binding->GetClass()->GetParent(), nullptr);
        EXPECT_EQ(binding->GetClass()->GetParent()->GetName(), row.kind);
        EXPECT_EQ(binding->GetOwner(), proClassRegistry::FindClass(row.owner));
        EXPECT_EQ(binding->GetName(), row.name);
        // The class's factory makes a fresh binding.
        std::unique_ptr<proObject> fresh(binding->GetClass()->CreateInstance());
        EXPECT_NE(dynamic_cast<proProperty*>(fresh.get()), nullptr);

        Notices heard;
        object->AddObserver(&heard, 0);
        // The value goes in as text and is then read from the member itself, so an error shared by
        // the property's reading and writing cannot hide. The notice list must hold exactly one
        // entry: writing DBrightness changes the stored intensity but may announce only
        // "DBrightness".
        binding->FromString(object.get(), row.text);
        EXPECT_TRUE(row.bound(object.get())) << binding->ToString(object.get());
        EXPECT_EQ(heard.names, (std::vector<std::string>{row.name}));
        object->RemoveObserver(&heard, 0);
    }
    // The plain setters send nothing.
    LightData light;
    Notices heard;
    light.AddObserver(&heard, 0);
    light.SetPriority(4);
    light.SetName("x");
    EXPECT_TRUE(heard.names.empty());
    light.RemoveObserver(&heard, 0);
}

// The texts are what the property system reads and writes, and the numbers are what a light
// stores, so both sides are fixed here. The binding table relies on the second pair when it writes
// "Deferred Lighting (Shader 3.0)" and expects 1.
TEST_F(SkyReflection, RenderModeEnumerationText)
{
    auto* mode = dynamic_cast<proPropertyEnum*>(proClassRegistry::FindClass("LightData")->FindProperty("RenderMode"));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->ValueOf("Legacy Only (Shader 2.0)"), 0u);
    EXPECT_EQ(mode->ValueOf("Deferred Lighting (Shader 3.0)"), 1u);
    EXPECT_EQ(mode->ValueOf("All Supported Modes"), 2u);
    EXPECT_EQ(mode->ValueOf("Choose Default For Me"), 99u);
    // Bindings made by the class factory start with no names.
    std::unique_ptr<proObject> fresh(mode->GetClass()->CreateInstance());
    std::vector<std::string> names;
    dynamic_cast<proPropertyEnum*>(fresh.get())->GetNamesByValue(names);
    EXPECT_TRUE(names.empty());
}

// ---- fog conversion ------------------------------------------------------------------------

TEST(FogConversion, EndDistanceInFloats)
{
    // A NaN compares false with everything, so the calculation must treat it like a density that
    // is not positive. Otherwise it would run through the division into the end distance.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The range is 2.354074 / density, added to the start, and the end is cut at 1000. Start 100
    // with density 0.01 gives 335.4074; start 900 would give 1135.4 and is cut. A density that is
    // zero, negative or NaN counts as a range of 1000, which from a start of -50 ends at 950.
    struct Case {
        float start, density, end;
    } cases[] = {
        {0.0f, 0.01f, 235.40741f}, {0.0f, 0.001f, 1000.0f}, {0.0f, 0.0f, 1000.0f}, {0.0f, -1.0f, 1000.0f},
        {0.0f, nan, 1000.0f},      {100.0f, 0.01f, 335.4074f}, {900.0f, 0.01f, 1000.0f}, {-50.0f, 0.0f, 950.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputeFogEndDistance(c.start, c.density), c.end) << c.start << " " << c.density;
    // 2.354074 as a float, and the quotient in float arithmetic.
    EXPECT_EQ(Bits(2.354074f), 0x4016A926u);
    // Comparing bits fixes the precision of the calculation too: the result must equal the
    // quotient of two floats, without a difference in the last place.
    EXPECT_EQ(Bits(ComputeFogEndDistance(0.0f, 0.01f)), Bits(2.354074f / 0.01f));
}

// The converter is called from two sides: for stored data that has no property in the key
// ("Density") and for properties that have no stored data ("StartDist", "EndDist"). Both orders
// are tried, because neither call may depend on the other having come first.
TEST(FogConversion, ConverterFillsDistancesWhicheverKindComesFirst)
{
    using Data = TinyXMLproReader::PropertyData;
    auto density = [](float value) {
        Data d;
        d.kind = Data::kFloat;
        d.floatValue = value;
        return d;
    };
    // Stands in for the reader: it asks the converter for the value of an absent distance and then
    // writes 0 to the key. The preset 77 shows that the converter really replaces the value and
    // does not just leave a zero it was given.
    auto missing = [](FogKeyFrameObjectConverter& c, FogKeyFrame& key) {
        for (const char* name : {"StartDist", "EndDist"}) {
            Data d;
            d.kind = Data::kFloat;
            d.floatValue = 77.0f;
            c.ProcessMissingData(name, d);
            EXPECT_EQ(d.floatValue, 0.0f);
            key.FindProperty(name)->FromString(&key, "0");
        }
    };
    for (bool densityFirst : {true, false}) {
        FogKeyFrame key;
        key.SetStartDist(5);
        key.SetEndDist(6);
        FogKeyFrameObjectConverter converter;
        Data d = density(0.01f);
        if (!densityFirst)
            missing(converter, key);
        EXPECT_EQ(converter.ProcessUnloadedData(&key, "Density", d), 1);
        if (densityFirst) {
            EXPECT_EQ(key.GetEndDist(), 235.40741f);
        }
        // The key began with a start distance of 5. Handling the density puts it back to 0, and
        // the end distance is measured from there, so no earlier start leaks into the result.
        EXPECT_EQ(key.GetStartDist(), 0.0f);
    }
    // A zero density, a name other than "Density" and a value that is not a
    // float change nothing, and each counts as handled.
    FogKeyFrame key;
    key.SetEndDist(9);
    FogKeyFrameObjectConverter converter;
    // The converter differs here from ComputeFogEndDistance, which turns a zero density into an
    // end distance of 1000. In a stored key, zero leaves the distances as they are, here the 9 set
    // above.
    Data zero = density(0.0f);
    EXPECT_EQ(converter.ProcessUnloadedData(&key, "Density", zero), 1);
    Data other = density(0.01f);
    EXPECT_EQ(converter.ProcessUnloadedData(&key, "Thickness", other), 1);
    Data text;
    // The kind decides, not the content: the text "0.01" would be a valid number, but it is not
    // taken as a density.
    text.kind = Data::kString;
    text.text = "0.01";
    EXPECT_EQ(converter.ProcessUnloadedData(&key, "Density", text), 1);
    EXPECT_EQ(key.GetEndDist(), 9.0f);
    // A missing property of another kind or name is left as preset.
    Data preset;
    preset.kind = Data::kInt;
    preset.intValue = 4;
    converter.ProcessMissingData("StartDist", preset);
    EXPECT_EQ(preset.intValue, 4);
    Data time = density(0.3f);
    converter.ProcessMissingData("Time", time);
    EXPECT_EQ(time.floatValue, 0.3f);
}

// ---- files ---------------------------------------------------------------------------------

// Sky files by name: loose files of a fresh scratch folder through the
// file-name resolver, and bytes served from memory.
class SkyFiles : public ::testing::Test {
protected:
    // The file-name resolver searches the folder added to the global search paths, so the scratch
    // folder has to be entered and added first. Threading is switched on before the asset manager
    // is created.
    void SetUp() override
    {
        thrEnableThreading();
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        m_folder = std::filesystem::current_path().string();
        assSearchPaths::Instance().AddPath(m_folder.c_str(), ".*");
        m_manager = std::make_unique<assManager>();
        m_manager->AddResolver(&m_memory);
        m_manager->AddResolver(&m_files);
    }
    // Undoes SetUp in reverse. The resolvers are members of the fixture and not owned by the
    // manager, so they are taken out before it shuts down. The search paths are a process-wide
    // object; without Clear, the folder of this test would still be searched in the next one.
    void TearDown() override
    {
        m_manager->RemoveResolver(&m_files);
        m_manager->RemoveResolver(&m_memory);
        m_manager->Shutdown();
        m_manager.reset();
        assSearchPaths::Instance().Clear();
    }
    // Binary mode and the explicit length put exactly the given bytes into the file, without
    // changed line ends or a terminator. ASSERT_NE can be used because the function returns void,
    // and it leaves only this helper, not the calling test.
    void Write(const std::string& name, const std::string& text)
    {
        FILE* file = std::fopen(name.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    // A file written under a name of its own (the asset system keeps what
    // it read under a name) and loaded into the description.
    bool LoadText(const std::string& text, Skydata& sky, const std::string& name = "")
    {
        // Without a name the files are called sky1.xml, sky2.xml and so on, counted per test. Load
        // adds to what the description holds, so callers pass a fresh one when they mean to count
        // entries.
        const std::string file = name.empty() ? "sky" + std::to_string(++m_files_written) + ".xml" : name;
        Write(file, text);
        return sky.Load(file);
    }
    // Looks at the lists only. The weather flag is left out on purpose of the result, so a
    // description with the weather off still counts as empty, as the round-trip test needs.
    static bool Empty(const Skydata& sky)
    {
        return sky.GetSkyLayers().empty() && sky.GetFogFrames().empty() && sky.GetGlobalLights().GetLights().empty();
    }

    std::string m_folder;
    int m_files_written = 0;
    // The order of these members matters. The memory resolver is given the address of the journal,
    // so the journal must be declared first. The manager comes last and is therefore destroyed
    // before the resolvers it refers to.
    asstest::Journal m_journal;
    asstest::BytesResolver m_memory{&m_journal};
    assFileNameResolver m_files;
    std::unique_ptr<assManager> m_manager;
};

// Besides filled entries, the text holds the edge cases of the attribute form: lists separated by
// commas or by blanks, a vector with two components, empty strings, absent attributes, a bare
// layer and an ID that is not a number. It is loaded by the attribute test and is also the source
// of the version-3 round trip.
const char kVersion2[] = R"(<SkyData Version="2" WeatherActive="0">
  <GlobalLights><Lights>
    <Light Name="sun" ID="4" Flare="1" IsHemi="1" CastsShadows="1" Active="1" Priority="3" m_Orientation="0 -1 0" RenderMode="1" ShadowOpacity="0.5">
      <LightKeyFrames>
        <LightKeyFrame ID="8" Time="0.25" DIntensity="2" AIntensity="0.5" SIntensity="0.75" Diffuse="10, 20, 30" HemiFlag="-1"/>
        <LightKeyFrame Time="0.75" HemiFlag="1"/>
      </LightKeyFrames>
    </Light>
  </Lights></GlobalLights>
  <SkyLayers>
    <SkyLayer ID="5" ClassID="2" Filename="clouds.geo" Enabled="0" Fog="1" Priority="4">
      <SkyAnimation AnimAdjust="1" AnimAdjustByRot="1">
        <RotsPerDay Float="3.5"/><RotAxis Vector3="1, 0, 0"/><InitRot Vector3="0.1 0.2 0.3"/><DiffuseColor ColorInt="1 2 3 4"/>
      </SkyAnimation>
      <Clouds CastShadows="1" Render="1">
        <Cloud1Texture String="a.dds"/><Cloud2Texture String="b.dds"/><Cloud1Vel Vector3="1 2"/><Cloud2Vel Vector3=""/>
      </Clouds>
      <AlphaKeyFrames><AlphaKeyFrame ID="3" Time="0.5" Alpha="0.25"/><AlphaKeyFrame Time="1.5"/></AlphaKeyFrames>
      <OffsetKeyFrames><OffsetKeyFrame ID="2" Time="-0.5" Offset="1, 2, 3"/></OffsetKeyFrames>
      <Lights><Light Name="layer light" Active="1"/></Lights>
    </SkyLayer>
    <SkyLayer/>
  </SkyLayers>
  <FogFrames>
    <FogFrame ID="6" Time="0.5" Density="0.01" Color="10, 20, 30"/>
    <FogFrame Density="0.001" Color=""/>
    <FogFrame ID="abc"/>
  </FogFrames>
</SkyData>)";

// Checks how each attribute reaches its field and, above all, what an absent or empty one does,
// because the rule differs from field to field: some keep the default, others become 0.
TEST_F(SkyFiles, VersionTwoAttributeForms)
{
    Skydata sky;
    ASSERT_TRUE(LoadText(kVersion2, sky));
    EXPECT_FALSE(sky.GetWeatherActive());
    ASSERT_EQ(sky.GetGlobalLights().GetLights().size(), 1u);
    const LightData& sun = sky.GetGlobalLights().GetLights().front();
    EXPECT_EQ(sun.GetName(), "sun");
    EXPECT_EQ(sun.GetID(), 4);
    EXPECT_TRUE(sun.GetFlare() && sun.GetHemi() && sun.GetCastsShadows() && sun.GetActive());
    EXPECT_EQ(sun.GetPriority(), 3);
    EXPECT_EQ(sun.GetOrientation(), matVector3(0, -1, 0));
    EXPECT_EQ(sun.GetRenderMode(), 1u);
    EXPECT_EQ(sun.GetShadowOpacity(), 0.5f);
    ASSERT_EQ(sun.GetNumKeyFrames(), 2);
    const LightKeyFrame& k0 = sun.GetKeyFrame(0);
    EXPECT_EQ(k0.GetID(), 8);
    EXPECT_EQ(k0.GetTime(), 0.25f);
    EXPECT_EQ(k0.GetDIntensity(), 2.0f);
    EXPECT_EQ(k0.GetAIntensity(), 0.5f);
    EXPECT_EQ(k0.GetSIntensity(), 0.75f);
    // Only three integers are stored, so alpha becomes 255.
    EXPECT_EQ(k0.GetDiffuse(), matColorInt(30, 20, 10, 255)); // the first integer is blue
    EXPECT_EQ(k0.GetType(), 2);
    const LightKeyFrame& k1 = sun.GetKeyFrame(1);
    EXPECT_EQ(k1.GetID(), -1);
    EXPECT_EQ(k1.GetType(), 1);
    EXPECT_EQ(k1.GetDIntensity(), 0.0f); // absent: 0, not the default 1
    // Unlike the intensity, an absent colour keeps its default white. The two must not be brought
    // under one rule.
    EXPECT_EQ(k1.GetDiffuse(), matColorInt(255, 255, 255, 255));

    ASSERT_EQ(sky.GetSkyLayers().size(), 2u);
    const SkyLayerData& layer = sky.GetSkyLayers()[0];
    EXPECT_EQ(layer.GetID(), 5);
    EXPECT_EQ(layer.GetClassID(), 2);
    EXPECT_EQ(layer.GetGeoFilename(), "clouds.geo");
    EXPECT_FALSE(layer.GetEnabled());
    EXPECT_TRUE(layer.GetUseFogColor());
    EXPECT_EQ(layer.GetPriority(), 4);
    EXPECT_TRUE(layer.GetAdjustAnim() && layer.GetAdjustAnimByRot());
    EXPECT_EQ(layer.GetRotsPerDay(), 3.5f);
    EXPECT_EQ(layer.GetRotationAxis(), matVector3(1, 0, 0));
    // The three numbers of "InitRot" are pitch, yaw and roll, in that order. The values 0.1, 0.2
    // and 0.3 differ, so swapped angles would be noticed.
    EXPECT_EQ(layer.GetInitialPitch(), 0.1f);
    EXPECT_EQ(layer.GetInitialYaw(), 0.2f);
    EXPECT_EQ(layer.GetInitialRoll(), 0.3f);
    EXPECT_EQ(layer.GetDiffuseColor(), matColorInt(3, 2, 1, 4));
    EXPECT_TRUE(layer.GetCloudCastShadows() && layer.GetCloudRenders());
    EXPECT_EQ(layer.GetCloudTexture1(), "a.dds");
    EXPECT_EQ(layer.GetCloudTexture2(), "b.dds");
    // Components that are not there are read as 0: "1 2" becomes (1, 2, 0), and the empty string
    // becomes the zero vector. That is different from an absent element, which leaves the default
    // (0, 1, 0), as the bare layer shows.
    EXPECT_EQ(layer.GetCloudVelocity1(), matVector3(1, 2, 0));
    EXPECT_EQ(layer.GetCloudVelocity2(), matVector3(0, 0, 0));
    ASSERT_EQ(layer.GetAlphaKeyFrames().size(), 2u);
    EXPECT_EQ(layer.GetAlphaKeyFrames().front().GetID(), 3);
    EXPECT_EQ(layer.GetAlphaKeyFrames().front().GetAlpha(), 0.25f);
    // A time outside 0..1 is not limited in this form, and neither is the offset key's -0.5 below.
    // The old sectioned form does limit the times of its fog keys.
    EXPECT_EQ(layer.GetAlphaKeyFrames().back().GetTime(), 1.5f); // stored as read
    // An absent alpha is read as 0, although a newly made key starts at 1.
    EXPECT_EQ(layer.GetAlphaKeyFrames().back().GetAlpha(), 0.0f);
    ASSERT_EQ(layer.GetOffsetKeyFrames().size(), 1u);
    const OffsetKeyFrame& offset = layer.GetOffsetKeyFrames().front();
    EXPECT_EQ(offset.GetID(), 2);
    EXPECT_EQ(offset.GetTime(), -0.5f);
    EXPECT_EQ(matVector3(offset.GetX(), offset.GetY(), offset.GetZ()), matVector3(1, 2, 3));
    ASSERT_EQ(layer.GetLights().size(), 1u);
    EXPECT_EQ(layer.GetLights().front().GetName(), "layer light");
    // Version 2 without the two settings keeps them.
    EXPECT_EQ(layer.GetLights().front().GetRenderMode(), 99u);
    EXPECT_EQ(layer.GetLights().front().GetShadowOpacity(), 1.0f);

    // A bare layer: the kept settings and the absent children leave the defaults.
    const SkyLayerData& bare = sky.GetSkyLayers()[1];
    EXPECT_EQ(bare.GetID(), -1);
    EXPECT_TRUE(bare.GetEnabled());
    EXPECT_EQ(bare.GetPriority(), 10);
    // The default survives because the whole "SkyAnimation" element is absent. If the element were
    // there without "RotsPerDay", the value would be 0, as the version-1 test expects.
    EXPECT_EQ(bare.GetRotsPerDay(), 1.0f);
    EXPECT_EQ(bare.GetDiffuseColor(), matColorInt(128, 128, 128, 255));
    EXPECT_EQ(bare.GetCloudVelocity1(), matVector3(0, 1, 0));

    ASSERT_EQ(sky.GetFogFrames().size(), 3u);
    auto fog = sky.GetFogFrames().begin();
    EXPECT_EQ(fog->GetID(), 6);
    EXPECT_EQ(fog->GetTime(), 0.5f);
    EXPECT_EQ(fog->GetStartDist(), 0.0f);
    // The stored density 0.01 is turned into a distance: 2.354074 / 0.01 is about 235.4. The next
    // frame's 0.001 would give about 2354 and is cut to 1000.
    EXPECT_EQ(fog->GetEndDist(), 235.40741f);
    EXPECT_FALSE(fog->GetUsed());
    EXPECT_EQ(fog->GetColor(), matColorInt(30, 20, 10, 255));
    ++fog;
    EXPECT_EQ(fog->GetEndDist(), 1000.0f);
    EXPECT_EQ(fog->GetColor(), matColorInt(0, 0, 0, 255)); // empty: opaque black
    ++fog;
    EXPECT_EQ(fog->GetID(), -1);                               // "abc" is kept out
    EXPECT_EQ(fog->GetColor(), matColorInt(255, 255, 255, 255)); // absent: white kept
}

// Only -1 and 1 have a meaning of their own. Zero, an unknown number such as 5 and an absent
// attribute all lead to type 3.
TEST_F(SkyFiles, HemiFlagGivesTheKeyType)
{
    const struct {
        const char* attribute;
        int type;
    } cases[] = {{" HemiFlag=\"-1\"", 2}, {" HemiFlag=\"1\"", 1}, {" HemiFlag=\"0\"", 3},
                 {" HemiFlag=\"5\"", 3}, {"", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attribute);
        Skydata sky;
        ASSERT_TRUE(LoadText(std::string("<SkyData Version=\"2\"><GlobalLights><Lights><Light><LightKeyFrames>"
                                         "<LightKeyFrame") +
                                 c.attribute + "/></LightKeyFrames></Light></Lights></GlobalLights></SkyData>",
                             sky));
        ASSERT_EQ(sky.GetGlobalLights().GetLights().size(), 1u);
        ASSERT_EQ(sky.GetGlobalLights().GetLights().front().GetNumKeyFrames(), 1);
        EXPECT_EQ(sky.GetGlobalLights().GetLights().front().GetKeyFrame(0).GetType(), c.type);
    }
}

TEST_F(SkyFiles, VersionOneLightAndMissingTexts)
{
    Skydata sky;
    ASSERT_TRUE(LoadText(R"(<SkyData Version="1" WeatherActive="1">
  <GlobalLights><Lights><Light m_Orientation=""/><Light/></Lights></GlobalLights>
  <SkyLayers>
    <SkyLayer Filename="x.geo"><SkyAnimation><RotAxis/><InitRot/><DiffuseColor/></SkyAnimation>
      <Clouds><Cloud1Texture/><Cloud1Vel/></Clouds>
      <OffsetKeyFrames><OffsetKeyFrame Time="0.5"/></OffsetKeyFrames></SkyLayer>
    <SkyLayer><SkyAnimation><RotsPerDay Float="fast"/></SkyAnimation></SkyLayer>
  </SkyLayers>
</SkyData>)",
                         sky));
    EXPECT_TRUE(sky.GetWeatherActive());
    ASSERT_EQ(sky.GetGlobalLights().GetLights().size(), 2u);
    const LightData& light = sky.GetGlobalLights().GetLights().front();
    // In this form an absent ID is read as 0 and absent flags as false, so the light is inactive
    // although a newly made one is active. The name, the render mode and the shadow opacity keep
    // their defaults instead.
    EXPECT_EQ(light.GetID(), 0);
    EXPECT_FALSE(light.GetActive() || light.GetFlare() || light.GetHemi() || light.GetCastsShadows());
    EXPECT_EQ(light.GetPriority(), 0);
    // An empty "m_Orientation" is read as three zeros. The second light lacks the attribute
    // altogether and keeps (1, 0, 0), so a reader must tell "empty" from "absent".
    EXPECT_EQ(light.GetOrientation(), matVector3(0, 0, 0));
    EXPECT_EQ(light.GetRenderMode(), 99u);
    EXPECT_EQ(light.GetShadowOpacity(), 1.0f);
    EXPECT_EQ(light.GetName(), "Light");
    // Without "m_Orientation" the direction is kept.
    EXPECT_EQ(sky.GetGlobalLights().GetLights().back().GetOrientation(), matVector3(1, 0, 0));

    ASSERT_EQ(sky.GetSkyLayers().size(), 2u);
    const SkyLayerData& layer = sky.GetSkyLayers()[0];
    EXPECT_EQ(layer.GetGeoFilename(), "x.geo");
    EXPECT_EQ(layer.GetRotsPerDay(), 0.0f); // "SkyAnimation" without "RotsPerDay"
    // The child elements are present but lack the attribute that holds the value, and this counts
    // as absent: the axis, colour, texture and velocity keep their defaults. An empty attribute
    // would have set the vector to zero.
    EXPECT_EQ(layer.GetRotationAxis(), matVector3(0, 1, 0));
    EXPECT_EQ(layer.GetInitialPitch() + layer.GetInitialYaw() + layer.GetInitialRoll(), 0.0f);
    EXPECT_EQ(layer.GetDiffuseColor(), matColorInt(128, 128, 128, 255));
    EXPECT_TRUE(layer.GetCloudTexture1().empty());
    EXPECT_EQ(layer.GetCloudVelocity1(), matVector3(0, 1, 0));
    ASSERT_EQ(layer.GetOffsetKeyFrames().size(), 1u);
    EXPECT_EQ(layer.GetOffsetKeyFrames().front().GetX(), 0.0f);
    EXPECT_EQ(layer.GetOffsetKeyFrames().front().GetTime(), 0.5f);
    EXPECT_TRUE(sky.GetSkyLayers()[1].GetGeoFilename().empty());
    EXPECT_EQ(sky.GetSkyLayers()[1].GetRotsPerDay(), 0.0f); // not a number
}

// The root element and its version choose the reader. The version has to match exactly, so "3.0"
// is refused although it equals 3 as a number. A "SkyData" root with an unknown or absent version
// fails, while a root of another name is tried as the old sectioned form, which also explains why
// "skydata" loads without layers.
TEST_F(SkyFiles, DispatchOnRootAndVersion)
{
    const char* layerOnly = "<SkyLayers><SkyLayer Filename=\"a.geo\"/></SkyLayers>";
    struct Case {
        const char* text;
        bool loads;
        size_t layers;
    } cases[] = {
        {"<SkyData Version=\"1\">%s</SkyData>", true, 1},
        {"<SkyData Version=\"2\">%s</SkyData>", true, 1},
        {"<SkyData Version=\"3\"><SkyLayers><SkyLayer/></SkyLayers></SkyData>", true, 1},
        {"<SkyData Version=\"4\">%s</SkyData>", false, 0},
        {"<SkyData Version=\"3.0\">%s</SkyData>", false, 0},
        {"<SkyData>%s</SkyData>", false, 0},
        {"<SkyData Version=\"2\"", false, 0},
        {"<!-- nothing but a comment -->", false, 0},
        {"", false, 0},
        {"<skydata Version=\"2\">%s</skydata>", true, 0}, // another root: the old form, which has no layers
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char text[512];
        // The table texts serve as format strings. Those without %s simply ignore the extra
        // argument, which printf-style functions allow, so one call handles every row.
        std::snprintf(text, sizeof text, c.text, layerOnly);
        Skydata sky;
        EXPECT_EQ(LoadText(text, sky), c.loads);
        EXPECT_EQ(sky.GetSkyLayers().size(), c.layers);
        // A refused file must leave nothing behind in a fresh description, not even entries read
        // before the failure.
        if (!c.loads) {
            EXPECT_TRUE(Empty(sky));
        }
    }
    Skydata sky;
    // A name without a file and an empty name must fail as well. The same description is used for
    // these attempts, so a single check at the end shows that none of them added anything.
    EXPECT_FALSE(sky.Load("no_such_sky.xml"));
    EXPECT_FALSE(sky.Load(""));
    m_memory.files["missing_bytes.xml"] = "<missing>";
    EXPECT_FALSE(sky.Load("missing_bytes.xml"));
    EXPECT_TRUE(Empty(sky));

    // Loading adds to what the description holds.
    sky.AddSkyLayer(SkyLayerData());
    sky.AddSkyLayer(SkyLayerData());
    Write("more.xml", "<SkyData Version=\"2\"><SkyLayers><SkyLayer ID=\"9\"/></SkyLayers></SkyData>");
    ASSERT_TRUE(sky.Load("more.xml"));
    // The two blank layers stay in front and the loaded one is appended, so it is found at index
    // 2. A caller that wants to replace the content has to call Reset first.
    ASSERT_EQ(sky.GetSkyLayers().size(), 3u);
    EXPECT_EQ(sky.GetSkyLayers()[2].GetID(), 9);
}

// No file of this name is written to the scratch folder, so the bytes can come only from the
// memory resolver.
TEST_F(SkyFiles, BytesWithoutTerminatorAreParsedFromTheirLength)
{
    // Served as exactly these bytes: a parser that looked for a terminator
    // would read past them (AddressSanitizer reports it).
    m_memory.files["memory_sky.xml"] = "<SkyData Version=\"2\" WeatherActive=\"0\"><FogFrames><FogFrame ID=\"1\"/></FogFrames></SkyData>";
    Skydata sky;
    ASSERT_TRUE(sky.Load("memory_sky.xml"));
    EXPECT_FALSE(sky.GetWeatherActive());
    ASSERT_EQ(sky.GetFogFrames().size(), 1u);
    EXPECT_EQ(sky.GetFogFrames().front().GetID(), 1);
}

// Every field of two descriptions, with the differences a version-3 round
// trip is allowed: light and key IDs are positions, a light's ShadowOpacity
// comes back 1.0 and DIntensity may move in its last bits.
void ExpectSameAfterRoundTrip(const Skydata& a, const Skydata& b)
{
    EXPECT_EQ(a.GetWeatherActive(), b.GetWeatherActive());
    // Shared by the global lights and the lights of each layer. An ASSERT inside leaves only this
    // lambda, so after a mismatch here the rest of the descriptions is still compared.
    auto lights = [](const std::list<LightData>& x, const std::list<LightData>& y) {
        ASSERT_EQ(x.size(), y.size());
        int position = 0;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j, ++position) {
            // The ID is compared with the position and not with the other light, because saving
            // numbers the lights from 0 whatever IDs they had.
            EXPECT_EQ(j->GetID(), position);
            EXPECT_EQ(i->GetName(), j->GetName());
            EXPECT_EQ(i->GetFlare(), j->GetFlare());
            EXPECT_EQ(i->GetHemi(), j->GetHemi());
            EXPECT_EQ(i->GetCastsShadows(), j->GetCastsShadows());
            EXPECT_EQ(i->GetActive(), j->GetActive());
            EXPECT_EQ(i->GetPriority(), j->GetPriority());
            EXPECT_EQ(i->GetOrientation(), j->GetOrientation());
            EXPECT_EQ(i->GetRenderMode(), j->GetRenderMode());
            // The original value is not compared here: a light saved with 0.5 is expected to come
            // back with the default. The shadow opacity of a key, checked further down, does
            // survive.
            EXPECT_EQ(j->GetShadowOpacity(), 1.0f);
            ASSERT_EQ(i->GetNumKeyFrames(), j->GetNumKeyFrames());
            for (int k = 0; k < i->GetNumKeyFrames(); ++k) {
                const LightKeyFrame& p = i->GetKeyFrame(k);
                const LightKeyFrame& q = j->GetKeyFrame(k);
                EXPECT_EQ(q.GetID(), k);
                EXPECT_EQ(p.GetTime(), q.GetTime());
                EXPECT_EQ(p.GetDiffuse(), q.GetDiffuse());
                // The intensity passes through the stored brightness and back, so rounding can
                // move it. The allowance is relative plus a small fixed part: an intensity of 2
                // may be off by 0.000021, and one of 0 by 0.000001.
                EXPECT_NEAR(p.GetDIntensity(), q.GetDIntensity(), 1e-5f * std::fabs(p.GetDIntensity()) + 1e-6f);
                EXPECT_EQ(p.GetAIntensity(), q.GetAIntensity());
                EXPECT_EQ(p.GetSIntensity(), q.GetSIntensity());
                EXPECT_EQ(p.GetShadowOpacity(), q.GetShadowOpacity());
                EXPECT_EQ(p.GetType(), q.GetType());
            }
        }
    };
    lights(a.GetGlobalLights().GetLights(), b.GetGlobalLights().GetLights());
    ASSERT_EQ(a.GetSkyLayers().size(), b.GetSkyLayers().size());
    for (size_t n = 0; n < a.GetSkyLayers().size(); ++n) {
        const SkyLayerData& x = a.GetSkyLayers()[n];
        const SkyLayerData& y = b.GetSkyLayers()[n];
        // Layers keep their own IDs through a save, unlike the lights and keys inside them. They
        // are paired here by index.
        EXPECT_EQ(x.GetID(), y.GetID());
        EXPECT_EQ(x.GetClassID(), y.GetClassID());
        EXPECT_EQ(x.GetEnabled(), y.GetEnabled());
        EXPECT_EQ(x.GetPriority(), y.GetPriority());
        EXPECT_EQ(x.GetAdjustAnim(), y.GetAdjustAnim());
        EXPECT_EQ(x.GetAdjustAnimByRot(), y.GetAdjustAnimByRot());
        EXPECT_EQ(x.GetRotationAxis(), y.GetRotationAxis());
        EXPECT_EQ(x.GetRotsPerDay(), y.GetRotsPerDay());
        EXPECT_EQ(x.GetInitialPitch(), y.GetInitialPitch());
        EXPECT_EQ(x.GetInitialYaw(), y.GetInitialYaw());
        EXPECT_EQ(x.GetInitialRoll(), y.GetInitialRoll());
        EXPECT_EQ(x.GetUseFogColor(), y.GetUseFogColor());
        EXPECT_EQ(x.GetDiffuseColor(), y.GetDiffuseColor());
        EXPECT_EQ(x.GetCloudTexture1(), y.GetCloudTexture1());
        EXPECT_EQ(x.GetCloudTexture2(), y.GetCloudTexture2());
        EXPECT_EQ(x.GetCloudVelocity1(), y.GetCloudVelocity1());
        EXPECT_EQ(x.GetCloudVelocity2(), y.GetCloudVelocity2());
        EXPECT_EQ(x.GetCloudCastShadows(), y.GetCloudCastShadows());
        EXPECT_EQ(x.GetCloudRenders(), y.GetCloudRenders());
        EXPECT_EQ(x.GetGeoFilename(), y.GetGeoFilename());
        ASSERT_EQ(x.GetAlphaKeyFrames().size(), y.GetAlphaKeyFrames().size());
        int position = 0;
        // Alpha and offset keys are numbered by position within their layer, so the count starts
        // again at 0 for each list.
        for (auto i = x.GetAlphaKeyFrames().begin(), j = y.GetAlphaKeyFrames().begin();
             i != x.GetAlphaKeyFrames().end(); ++i, ++j, ++position) {
            EXPECT_EQ(j->GetID(), position);
            EXPECT_EQ(i->GetTime(), j->GetTime());
            EXPECT_EQ(i->GetAlpha(), j->GetAlpha());
        }
        ASSERT_EQ(x.GetOffsetKeyFrames().size(), y.GetOffsetKeyFrames().size());
        position = 0;
        for (auto i = x.GetOffsetKeyFrames().begin(), j = y.GetOffsetKeyFrames().begin();
             i != x.GetOffsetKeyFrames().end(); ++i, ++j, ++position) {
            EXPECT_EQ(j->GetID(), position);
            EXPECT_EQ(i->GetTime(), j->GetTime());
            EXPECT_EQ(i->GetX(), j->GetX());
            EXPECT_EQ(i->GetY(), j->GetY());
            EXPECT_EQ(i->GetZ(), j->GetZ());
        }
        lights(x.GetLights(), y.GetLights());
    }
    ASSERT_EQ(a.GetFogFrames().size(), b.GetFogFrames().size());
    for (auto i = a.GetFogFrames().begin(), j = b.GetFogFrames().begin(); i != a.GetFogFrames().end(); ++i, ++j) {
        // Fog frames keep their IDs as layers do, and their distances are stored directly, so an
        // exact comparison is right.
        EXPECT_EQ(i->GetID(), j->GetID());
        EXPECT_EQ(i->GetTime(), j->GetTime());
        EXPECT_EQ(i->GetColor(), j->GetColor());
        EXPECT_EQ(i->GetStartDist(), j->GetStartDist());
        EXPECT_EQ(i->GetEndDist(), j->GetEndDist());
        EXPECT_EQ(i->GetUsed(), j->GetUsed());
    }
}

// Starts from a version-2 text, so it also covers the way from the older form to the one Save
// writes. Entries with values the old text cannot express are added before saving.
TEST_F(SkyFiles, VersionThreeRoundTripRenumbersLightsAndKeys)
{
    Skydata source;
    ASSERT_TRUE(LoadText(kVersion2, source));
    source.AddSkyLayer(FilledLayer());
    source.GetSkyLayers()[2].SetID(12); // layers keep their IDs
    FogKeyFrame fog;
    fog.SetID(30);
    // The used flag and a start distance other than 0 do not come out of the version-2 frames, so
    // a frame set by hand is needed to see them saved.
    fog.SetUsed(true);
    fog.SetStartDist(10);
    source.AddFogFrame(fog);
    // A key of awkward intensity, whose DIntensity is also rebuilt from "DBrightness".
    LightKeyFrame odd;
    // A tinted colour makes the factor between brightness and intensity something other than 1.
    // With white the conversion would change nothing and could hide an error.
    odd.SetDiffuse(matColorInt(7, 200, 33, 255));
    odd.SetDIntensity(0.3f);
    source.GetGlobalLights().GetLights().front().AddKeyFrame(odd);

    // Save changes the object it is called on, so the checks that follow look at the source
    // itself. Callers that keep IDs of lights or keys must not rely on them after a save.
    ASSERT_TRUE(source.Save("saved.xml"));
    // Save renumbers the description it saves.
    EXPECT_EQ(source.GetGlobalLights().GetLights().front().GetID(), 0);
    EXPECT_EQ(source.GetGlobalLights().GetLights().front().GetKeyFrame(0).GetID(), 0);
    EXPECT_EQ(source.GetSkyLayers()[0].GetAlphaKeyFrames().front().GetID(), 0);
    EXPECT_EQ(source.GetSkyLayers()[0].GetID(), 5);
    EXPECT_EQ(source.GetFogFrames().front().GetID(), 6);

    Skydata back;
    ASSERT_TRUE(back.Load("saved.xml"));
    ExpectSameAfterRoundTrip(source, back);
    EXPECT_EQ(back.GetSkyLayers()[2].GetID(), 12);

    // The counts are written with %d and never read.
    TiXmlDocument document;
    ASSERT_TRUE(document.LoadFile("saved.xml"));
    TiXmlElement* root = document.RootElement();
    EXPECT_STREQ(root->Attribute("Version"), "3");
    // Two layers come from the text and one was added, which makes 3. The fog list likewise has
    // three frames from the text and one added, which makes 4.
    EXPECT_STREQ(root->FirstChildElement("SkyLayers")->Attribute("NumLayers"), "3");
    EXPECT_STREQ(root->FirstChildElement("FogFrames")->Attribute("NumFrames"), "4");
    // The counts are falsified in both directions, too low for the layers and too high for the
    // frames. The reader must go by the elements it finds and still deliver 3 and 4.
    root->FirstChildElement("SkyLayers")->SetAttribute("NumLayers", "1");
    root->FirstChildElement("FogFrames")->SetAttribute("NumFrames", "99");
    ASSERT_TRUE(document.SaveFile("recounted.xml"));
    Skydata recounted;
    ASSERT_TRUE(recounted.Load("recounted.xml"));
    EXPECT_EQ(recounted.GetSkyLayers().size(), 3u);
    EXPECT_EQ(recounted.GetFogFrames().size(), 4u);

    // Empty containers are written, and an empty description loads back empty.
    Skydata empty;
    // The flag is set against its default, so finding it off after loading proves that it was
    // really read from the file.
    empty.SetWeatherActive(false);
    ASSERT_TRUE(empty.Save("empty.xml"));
    TiXmlDocument emptyDocument;
    ASSERT_TRUE(emptyDocument.LoadFile("empty.xml"));
    TiXmlElement* emptyRoot = emptyDocument.RootElement();
    ASSERT_NE(emptyRoot->FirstChildElement("GlobalLights"), nullptr);
    EXPECT_NE(emptyRoot->FirstChildElement("GlobalLights")->FirstChildElement("Lights"), nullptr);
    EXPECT_STREQ(emptyRoot->FirstChildElement("SkyLayers")->Attribute("NumLayers"), "0");
    EXPECT_STREQ(emptyRoot->FirstChildElement("FogFrames")->Attribute("NumFrames"), "0");
    Skydata emptyBack;
    ASSERT_TRUE(emptyBack.Load("empty.xml"));
    EXPECT_FALSE(emptyBack.GetWeatherActive());
    EXPECT_TRUE(Empty(emptyBack));
}

// Covers the converter together with the real property reader, where the stored order of the
// properties and the absent ones both matter. The expectations below follow the five keys in the
// order written.
TEST_F(SkyFiles, StoredFogDensityBecomesTheRange)
{
    // Version-3 fog keys written by hand: density only, zero density, and distances as stored.
    auto key = [](const std::string& properties) {
        // Wraps the given properties as one serialized FogKeyFrame inside its frame element, so
        // each key below differs only in what it stores.
        return std::string("<FogFrame><PropertyObject class=\"FogKeyFrame\" version=\"0\" newObj=\"1\">") +
               properties + "</PropertyObject></FogFrame>";
    };
    const std::string time = "<property name=\"Time\" value=\"0.5\" type=\"float\"/>";
    const std::string colour = "<property name=\"Color\" value=\"1, 2, 3, 255\" type=\"string\"/>";
    const std::string text =
        "<SkyData Version=\"3\"><FogFrames>" +
        key(time + colour + "<property name=\"Density\" value=\"0.01\" type=\"float\"/>") +
        key("<property name=\"Density\" value=\"0.01\" type=\"float\"/>" + time) +
        key("<property name=\"Density\" value=\"0.0\" type=\"float\"/>") +
        key("<property name=\"StartDist\" value=\"5\" type=\"float\"/><property name=\"EndDist\" value=\"50\" "
            "type=\"float\"/>") +
        key("<property name=\"Density\" value=\"thick\" type=\"string\"/><property name=\"EndDist\" value=\"7\" "
            "type=\"float\"/>") +
        "</FogFrames></SkyData>";
    Skydata sky;
    ASSERT_TRUE(LoadText(text, sky));
    ASSERT_EQ(sky.GetFogFrames().size(), 5u);
    auto fog = sky.GetFogFrames().begin();
    EXPECT_EQ(fog->GetTime(), 0.5f);
    EXPECT_EQ(fog->GetColor(), matColorInt(3, 2, 1, 255));
    EXPECT_EQ(fog->GetStartDist(), 0.0f);
    EXPECT_EQ(fog->GetEndDist(), 235.40741f);
    ++fog;
    // The second key stores the density before the time, the first one after it. Both must reach
    // the same distance, so the result does not depend on the order in the file.
    EXPECT_EQ(fog->GetEndDist(), 235.40741f);
    EXPECT_EQ(fog->GetTime(), 0.5f);
    ++fog;
    EXPECT_EQ(fog->GetStartDist(), 0.0f);
    // A zero density is passed over by the converter, and the absent end distance is filled in as
    // 0. The cut at 1000 plays no part here.
    EXPECT_EQ(fog->GetEndDist(), 0.0f);
    ++fog;
    EXPECT_EQ(fog->GetStartDist(), 5.0f);
    EXPECT_EQ(fog->GetEndDist(), 50.0f);
    ++fog;
    // The density is stored as text and is therefore ignored, so the distance stored beside it
    // stands.
    EXPECT_EQ(fog->GetEndDist(), 7.0f);
    EXPECT_EQ(fog->FindProperty("Density"), nullptr); // never a property of its own
}

// Save has to report failure both when the file cannot be opened and when only the writing fails.
// The same description is saved successfully at the end, so the failures come from the target and
// not from the content.
TEST_F(SkyFiles, SaveFailures)
{
    Skydata sky;
    sky.AddSkyLayer(FilledLayer());
    EXPECT_FALSE(sky.Save("no_such_folder/sky.xml"));
    // Opening succeeds, every write fails (a full device).
    if (FILE* full = std::fopen("/dev/full", "w")) {
        // The open is only a probe: the device exists on Linux, and where it is absent this part
        // is skipped. With buffered output the error may surface only when the data is flushed or
        // the file is closed, so checking the open alone would not be enough for Save.
        std::fclose(full);
        EXPECT_FALSE(sky.Save("/dev/full"));
    }
    EXPECT_TRUE(sky.Save("written.xml"));
}

// ---- the old sectioned form -------------------------------------------------------------------

std::string Section(const char* name, const std::vector<std::pair<std::string, std::string>>& items)
{
    // Builds one section of the old form, for example <Map><NumFogFrames>1</NumFogFrames></Map>.
    // The values are inserted as they are, without escaping, so they must not contain markup
    // characters.
    std::string text = std::string("<") + name + ">";
    for (const auto& [key, value] : items)
        text += "<" + key + ">" + value + "</" + key + ">";
    return text + "</" + name + ">\n";
}

// The old form has several sections side by side instead of one root. Entries are addressed by
// numbers inside the key names: "GLD0LKF1HemiFlag" is key 1 of global light 0, and
// "SLD0LD0LKF0FrontDiffuseB" is key 0 of light 0 in layer 0. Many keys are left out on purpose,
// since the values used in their place differ from those of the newer forms.
TEST_F(SkyFiles, OldSectionedForm)
{
    const std::string text =
        Section("Map", {{"NumSkyLayers", "3"}, {"NumFogFrames", "3"}, {"WeatherActive", "0"}}) +
        Section("FogData", {{"FogKey0Time", "1.5"},
                            {"FogKey0Density", "0.01"},
                            {"FogKey0Red", "300"},
                            {"FogKey0Green", "20"},
                            {"FogKey0Blue", "-1"},
                            {"FogKey1Time", "-0.2"},
                            {"FogKey2Time", "0.5"}}) +
        Section("GlobalLights", {{"GLDNumLights", "1"},
                                 {"GLD0Name", "sun"},
                                 {"GLD0Active", "1"},
                                 {"GLD0Flare", "true"},
                                 {"GLD0OrientY", "-1"},
                                 {"GLD0Hemi", "true"},
                                 {"GLD0FrontNumLightKeyFrames", "2"},
                                 {"GLD0LKF0FrontTime", "0.25"},
                                 {"GLD0LKF0FrontIntensity", "0.5"},
                                 {"GLD0LKF0FrontDiffuseR", "10"},
                                 {"GLD0LKF0HemiFlag", "-1"},
                                 {"GLD0LKF1FrontIntensity", "0.5"},
                                 {"GLD0LKF1FrontDIntensity", "2"},
                                 {"GLD0LKF1HemiFlag", "1"}}) +
        Section("SkyLayers", {{"SkyLayer0", "4"},
                              {"SLD0Filename", "a.geo"},
                              {"SLD0Cloud1Texture", "c1.dds"},
                              {"SLD0Cloud2Texture", "c2.dds"},
                              {"SLD0AnimAdjustByRot", "true"},
                              {"SLD0Enabled", "0"},
                              {"SLD0Cloud1VelX", "2"},
                              {"SLD0Cloud1VelZ", "3"},
                              {"SLD0DiffuseColorG", "256"},
                              {"SLD0NumAlphaFrames", "1"},
                              {"SLD0AKF0Time", "0.5"},
                              {"SLD0NumOffsetFrames", "1"},
                              {"SLD0OKF0Y", "7"},
                              {"SLD0InitialYaw", "0.5"},
                              {"SLD0NumLights", "1"},
                              {"SLD0LD0Name", "layer light"},
                              {"SLD0LD0FrontNumLightKeyFrames", "1"},
                              {"SLD0LD0LKF0FrontDiffuseB", "9"},
                              {"SLD1Filename", ""},
                              {"SLD2Filename", "c.geo"}});
    Skydata sky;
    ASSERT_TRUE(LoadText(text, sky, "old_sky.xml"));
    // In the "Map" section "0" does switch the weather off, while the "0" given for a layer's
    // Enabled is not understood there and leaves the layer enabled.
    EXPECT_FALSE(sky.GetWeatherActive());

    ASSERT_EQ(sky.GetFogFrames().size(), 3u);
    auto fog = sky.GetFogFrames().begin();
    EXPECT_EQ(fog->GetID(), 0);
    // Fog times are limited to 0..1 in this form: 1.5 becomes 1 here, and the -0.2 of the next
    // frame becomes 0.
    EXPECT_EQ(fog->GetTime(), 1.0f);
    EXPECT_EQ(fog->GetEndDist(), 235.40741f);
    // The colour number is cut to its lowest eight bits, not limited to 255: 300 - 256 = 44.
    EXPECT_EQ(fog->GetColor(), matColorInt(44, 20, 255, 255)); // low bytes: 300 -> 44, -1 -> 255
    ++fog;
    EXPECT_EQ(fog->GetID(), 1);
    EXPECT_EQ(fog->GetTime(), 0.0f);
    // A frame without a density gets the full range of 1000, and its absent colour channels are
    // read as 0, so it is black where a newly made frame is white.
    EXPECT_EQ(fog->GetEndDist(), 1000.0f);
    EXPECT_EQ(fog->GetColor(), matColorInt(0, 0, 0, 255));

    ASSERT_EQ(sky.GetGlobalLights().GetLights().size(), 1u);
    const LightData& sun = sky.GetGlobalLights().GetLights().front();
    // Global lights and their keys get no number in this form and keep -1. Lights and keys inside
    // a layer are numbered by position, so the layer's light further down has ID 0.
    EXPECT_EQ(sun.GetID(), -1);
    EXPECT_EQ(sun.GetName(), "sun");
    EXPECT_TRUE(sun.GetActive()); // "1" is not a boolean word: the default stays
    EXPECT_TRUE(sun.GetFlare());
    EXPECT_TRUE(sun.GetHemi());
    // Only the Y component is stored. The other two are read as 0 and do not keep the 1 that a new
    // light has in X.
    EXPECT_EQ(sun.GetOrientation(), matVector3(0, -1, 0));
    ASSERT_EQ(sun.GetNumKeyFrames(), 2);
    EXPECT_EQ(sun.GetKeyFrame(0).GetTime(), 0.25f);
    EXPECT_EQ(sun.GetKeyFrame(0).GetDIntensity(), 0.5f); // defaults to the value read for FrontIntensity
    EXPECT_EQ(sun.GetKeyFrame(0).GetDiffuse(), matColorInt(10, 0, 0, 255));
    EXPECT_EQ(sun.GetKeyFrame(0).GetType(), 2);
    EXPECT_EQ(sun.GetKeyFrame(0).GetID(), -1);
    // A stored FrontDIntensity wins over FrontIntensity, which is 0.5 in this key as well.
    EXPECT_EQ(sun.GetKeyFrame(1).GetDIntensity(), 2.0f);
    EXPECT_EQ(sun.GetKeyFrame(1).GetType(), 1);
    EXPECT_EQ(sun.GetKeyFrame(1).GetAIntensity(), 1.0f);

    ASSERT_EQ(sky.GetSkyLayers().size(), 2u);
    const SkyLayerData& a = sky.GetSkyLayers()[0];
    EXPECT_EQ(a.GetID(), 0);
    // The class comes from the key "SkyLayer0", which carries the number without the SLD prefix of
    // the other layer keys.
    EXPECT_EQ(a.GetClassID(), 4);
    EXPECT_EQ(a.GetGeoFilename(), "a.geo");
    EXPECT_EQ(a.GetCloudTexture1(), "c1.dds");
    EXPECT_EQ(a.GetCloudTexture2(), "c2.dds");
    EXPECT_TRUE(a.GetAdjustAnimByRot());
    EXPECT_TRUE(a.GetEnabled());
    EXPECT_EQ(a.GetCloudVelocity1(), matVector3(2, 0, 3));
    // None of the components is stored, and the vector becomes zero, although a new layer has (0,
    // 1, 0). The rotation axis below does keep its default.
    EXPECT_EQ(a.GetCloudVelocity2(), matVector3(0, 0, 0));
    // The green value 256 has a low byte of 0. Red and blue are absent and keep 128, unlike the
    // colour channels of fog and light keys, which fall to 0.
    EXPECT_EQ(a.GetDiffuseColor(), matColorInt(128, 0, 128, 255));
    EXPECT_EQ(a.GetRotationAxis(), matVector3(0, 1, 0));
    EXPECT_EQ(a.GetRotsPerDay(), 1.0f);
    EXPECT_EQ(a.GetPriority(), 10);
    EXPECT_EQ(a.GetInitialYaw(), 0.5f);
    ASSERT_EQ(a.GetAlphaKeyFrames().size(), 1u);
    EXPECT_EQ(a.GetAlphaKeyFrames().front().GetID(), 0);
    // An absent alpha means 1 here, while the version-2 form reads it as 0.
    EXPECT_EQ(a.GetAlphaKeyFrames().front().GetAlpha(), 1.0f);
    EXPECT_EQ(a.GetAlphaKeyFrames().front().GetTime(), 0.5f);
    ASSERT_EQ(a.GetOffsetKeyFrames().size(), 1u);
    EXPECT_EQ(a.GetOffsetKeyFrames().front().GetY(), 7.0f);
    ASSERT_EQ(a.GetLights().size(), 1u);
    const LightData& layerLight = a.GetLights().front();
    EXPECT_EQ(layerLight.GetID(), 0);
    EXPECT_EQ(layerLight.GetName(), "layer light");
    EXPECT_EQ(layerLight.GetRenderMode(), 99u);
    ASSERT_EQ(layerLight.GetNumKeyFrames(), 1);
    EXPECT_EQ(layerLight.GetKeyFrame(0).GetID(), 0);
    EXPECT_EQ(layerLight.GetKeyFrame(0).GetType(), 3);
    EXPECT_EQ(layerLight.GetKeyFrame(0).GetDIntensity(), 1.0f);
    EXPECT_EQ(layerLight.GetKeyFrame(0).GetDiffuse(), matColorInt(0, 0, 9, 255));
    // The layer with an empty file name is skipped; the next keeps its index.
    EXPECT_EQ(sky.GetSkyLayers()[1].GetID(), 2);
    EXPECT_EQ(sky.GetSkyLayers()[1].GetGeoFilename(), "c.geo");
}

// A count taken from the file is limited before it is used, and the cut must be reported. The log
// is captured by hand, because this fixture does not set up the capture that the log tests have.
TEST_F(SkyFiles, OldFormCountsAreCut)
{
    SinkEvents events;
    Morvane::UninstallLogSink();
    Morvane::SetLogLevel(0);
    Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu);
    ASSERT_TRUE(Morvane::InstallLogSink(new CaptureSink(events)));
    auto text = [](const std::string& frames) {
        return Section("Map", {{"NumFogFrames", frames}, {"NumSkyLayers", "0"}}) +
               Section("FogData", {{"FogKey5Density", "0.01"}});
    };
    // The count is cut before anything is made: what a load of the huge
    // count costs against one at the cut is measured by bench_sky_data_file.
    Skydata sky;
    // An EXPECT is used so that the test goes on to uninstall the sink even if loading fails. An
    // early return would leave a sink installed that refers to the local events after their end.
    EXPECT_TRUE(LoadText(text("2000000000"), sky));
    Morvane::UninstallLogSink();
    ASSERT_EQ(sky.GetFogFrames().size(), size_t(Skydata::kMaxOldFormCount));
    // Key 5 lies below the limit, so its density must still be read. The cut shortens the list but
    // does not disturb the entries that remain.
    EXPECT_EQ(std::next(sky.GetFogFrames().begin(), 5)->GetEndDist(), 235.40741f);
    bool warned = false;
    // One matching warning is enough, wherever it stands among the records. The name of the cut
    // count must appear in it, so that the log tells which number in the file was too large.
    for (const auto& record : events.Records())
        warned |= record.level == LEVEL_WARNING && std::string(record.message).find("NumFogFrames") != std::string::npos;
    EXPECT_TRUE(warned);
}

// The number 256 is written out here, whereas the test above uses the constant. Raising the limit
// therefore fails this test and has to be a deliberate decision.
TEST_F(SkyFiles, AFewBytesOfOldFormAskForAFewHundredEntriesAtMost)
{
    // Every counted entry is read and saved whether the file holds its keys
    // or not: counts of two thousand million must not make thousands.
    const std::string text = Section("Map", {{"NumSkyLayers", "2000000000"}, {"NumFogFrames", "2000000000"}}) +
                             Section("GlobalLights", {{"GLDNumLights", "5000"}});
    Skydata sky;
    ASSERT_TRUE(LoadText(text, sky, "counts_sky.xml"));
    EXPECT_EQ(sky.GetFogFrames().size(), 256u);
    EXPECT_EQ(sky.GetGlobalLights().GetLights().size(), 256u);
    EXPECT_TRUE(sky.GetSkyLayers().empty()) << "layers without a file name are skipped";
}

// A relative name inside a subfolder is accepted, while a name that climbs out through ".." or is
// absolute is refused, even when the file it leads to exists.
TEST_F(SkyFiles, OldFormNamesMustStayBelowTheFolder)
{
    const std::string text = Section("Map", {{"NumFogFrames", "1"}});
    std::filesystem::create_directory("inner");
    Write("inner/old.xml", text);
    // The outer file holds the same valid text as the inner one, so a refusal can only be due to
    // the name and not to the content.
    Write("outside.xml", text);
    Skydata sky;
    EXPECT_TRUE(sky.Load("inner/old.xml"));
    EXPECT_EQ(sky.GetFogFrames().size(), 1u);
    for (const std::string& name : {std::string("inner/../outside.xml"), m_folder + "/outside.xml"}) {
        SCOPED_TRACE(name);
        Skydata refused;
        // The old-form reader is called directly, so the refusal has to come from its own check of
        // the name and not from the file search that Load goes through first.
        EXPECT_FALSE(refused.ReadOldFormat(name));
        EXPECT_TRUE(Empty(refused));
    }
}

} // namespace
