// Engine lights: parameters by name and typed access with the wrong-kind
// reports, the point light's automatic range, and the engine light manager
// holding its lights by reference.
#include "support/report_capture.h"

#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightTriage.h"
#include "lumarc/physics/phyBoundingBox.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

// Holds one reference for the test's lifetime.
template <class Light>
utlRefHandle<gfxLightImpl> Make()
{
    // A new light starts with no references and the handle adds the first, so the light is deleted
    // when the last handle lets go. The constructor argument is the type index; 0 serves every
    // kind here, because the type name and the parameter table come from the class and not from
    // that index.
    return utlRefHandle<gfxLightImpl>(new Light(0));
}

// Indices are local to each kind: "Color" is 0 on a directional light, 2 on a point light and
// missing on a hemispheric one, so an index found on one kind must not be used on another. The
// lookup is case-sensitive, and an unknown, empty or null name gives -1.
TEST(EngineLights, KindsAndParameterIndicesByName)
{
    auto sun = Make<gfxLightImplDirectional>();
    auto sky = Make<gfxLightImplHemispheric>();
    auto lamp = Make<gfxLightImplPoint>();
    const struct {
        gfxLightImpl* light;
        const char* kind;
        const char* name;
        int index;
    } rows[] = {
        {sun.Get(), "Directional", "Color", 0},     {sun.Get(), "Directional", "Direction", 1},
        {sun.Get(), "Directional", "TanTheta", 2},  {sun.Get(), "Directional", "ColorTop", -1},
        {sky.Get(), "Hemispheric", "ColorTop", 0},  {sky.Get(), "Hemispheric", "ColorBottom", 1},
        {sky.Get(), "Hemispheric", "Color", -1},    {lamp.Get(), "Point", "Position", 0},
        {lamp.Get(), "Point", "Range", 1},          {lamp.Get(), "Point", "Color", 2},
        {lamp.Get(), "Point", "Ambient", 3},        {lamp.Get(), "Point", "Atten1", 4},
        {lamp.Get(), "Point", "Atten2", 5},         {lamp.Get(), "Point", "Radius", 6},
        {lamp.Get(), "Point", "fMultiplier", 7},    {lamp.Get(), "Point", "color", -1},
        {lamp.Get(), "Point", "", -1},
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(r.light->GetTypeName(), r.kind);
        EXPECT_EQ(r.light->GetParameterIndex(r.name), r.index) << r.kind << " " << r.name;
    }
    EXPECT_EQ(lamp->GetParameterIndex(nullptr), -1);
}

TEST(EngineLights, DefaultsAndValuesReadBackByIndex)
{
    auto sun = Make<gfxLightImplDirectional>();
    auto sky = Make<gfxLightImplHemispheric>();
    auto lamp = Make<gfxLightImplPoint>();
    matColor c;
    matVector3 v;
    // Starts at a value that no parameter here has, so the 0 read for TanTheta must have been
    // written by GetValue.
    float f = -5;
    ASSERT_EQ(sun->GetValue(0, c), 0);
    EXPECT_EQ(c, matColor(1, 1, 1, 1));
    ASSERT_EQ(sun->GetValue(1, v), 0);
    EXPECT_EQ(v, matVector3(0.45f, -0.85f, 0.4f));
    ASSERT_EQ(sun->GetValue(2, f), 0);
    EXPECT_EQ(f, 0.0f);
    for (int i : {0, 1}) {
        ASSERT_EQ(sky->GetValue(i, c), 0);
        EXPECT_EQ(c, matColor(0, 0, 0, 1));
    }
    ASSERT_EQ(lamp->GetValue(2, c), 0);
    EXPECT_EQ(c, matColor(10, 0, 0, 1));
    ASSERT_EQ(lamp->GetValue(3, c), 0);
    EXPECT_EQ(c, matColor(0.02f, 0.02f, 0.02f, 1));

    // Every accepted set counts one change; the position moves the transform.
    const int32_t before = lamp->GetChangeCount();
    lamp->SetValue(0, matVector3(-1, 0, 5));
    EXPECT_EQ(lamp->GetTransform().GetPosition(), matVector3(-1, 0, 5));
    lamp->SetValue(6, 2.5f);
    // The position and the radius count once each, although one is kept in the transform and the
    // other is a plain parameter.
    EXPECT_EQ(lamp->GetChangeCount(), before + 2);
    ASSERT_EQ(lamp->GetValue(6, f), 0);
    EXPECT_EQ(f, 2.5f);
    sun->SetValue(1, matVector3(0, -1, 0));
    ASSERT_EQ(sun->GetValue(1, v), 0);
    EXPECT_EQ(v, matVector3(0, -1, 0));
    sky->SetValue(1, matColor(0.2f, 0.4f, 0.6f, 1));
    ASSERT_EQ(sky->GetValue(1, c), 0);
    EXPECT_EQ(c, matColor(0.2f, 0.4f, 0.6f, 1));
}

// The overloads of GetValue and SetValue fix the kind of value by the argument's type, and the
// index is checked against it at run time. On a mismatch a getter returns -1 and leaves its output
// alone, a setter stores nothing and counts no change, and either one files a single warning.
TEST(EngineLights, AWrongValueKindIsReportedAndChangesNothing)
{
    auto sun = Make<gfxLightImplDirectional>();
    auto sky = Make<gfxLightImplHemispheric>();
    auto lamp = Make<gfxLightImplPoint>();
    // These markers differ from the lights' defaults, so an output overwritten before the kind
    // check would show up in the comparisons below.
    const matColor marker(0.5f, 0.5f, 0.5f, 0.5f);
    const matVector3 far(7, 8, 9);
    enum Access { kGetColor, kGetVector, kGetScalar, kSetColor, kSetVector, kSetScalar };
    const struct {
        gfxLightImpl* light;
        int index;
        Access access;
        const char* message;
    } rows[] = {
        {sun.Get(), 1, kGetColor, "Unhandled parameter type in GetValue"},   // the direction as a colour
        {sun.Get(), 0, kGetVector, "Unhandled parameter type in GetValue"},  // the colour as a vector
        {sun.Get(), -1, kGetScalar, "Unhandled parameter type in GetValue"}, // a missing name
        {sky.Get(), -1, kSetVector, "Unhandled parameter type in SetValue"}, // "Direction" on a sky
        {sky.Get(), 0, kGetScalar, "Unhandled parameter type in GetValue"},
        {lamp.Get(), 1, kSetColor, "Unhandled parameter type in SetValue"},  // a colour as the range
        {lamp.Get(), 2, kSetScalar, "Unhandled parameter type in SetValue"}, // a number as the colour
        {lamp.Get(), 8, kGetColor, "Unhandled parameter type in GetValue"},  // past the table
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.light->GetTypeName() << " " << r.index << " " << int(r.access));
        // A fresh capture for each row, so the single message expected below can only come from
        // this row's access.
        mvtest::ReportCapture reports;
        const int32_t changes = r.light->GetChangeCount();
        matColor c = marker;
        matVector3 v = far;
        float f = 42;
        switch (r.access) {
        case kGetColor:
            EXPECT_EQ(r.light->GetValue(r.index, c), -1);
            break;
        case kGetVector:
            EXPECT_EQ(r.light->GetValue(r.index, v), -1);
            break;
        case kGetScalar:
            EXPECT_EQ(r.light->GetValue(r.index, f), -1);
            break;
        case kSetColor:
            r.light->SetValue(r.index, marker);
            break;
        case kSetVector:
            r.light->SetValue(r.index, far);
            break;
        case kSetScalar:
            r.light->SetValue(r.index, 42.0f);
            break;
        }
        // All three are compared after each access, though at most one was handed to a getter. In
        // the set rows they hold trivially, and the change count is what shows that nothing was
        // stored.
        EXPECT_EQ(c, marker);
        EXPECT_EQ(v, far);
        EXPECT_EQ(f, 42.0f);
        EXPECT_EQ(r.light->GetChangeCount(), changes);
        ASSERT_EQ(reports.messages.size(), 1u);
        EXPECT_EQ(reports.messages[0], r.message);
        EXPECT_EQ(reports.levels[0], corLevelWarning);
    }
    // The point light's position is its transform's and is not read back.
    mvtest::ReportCapture reports;
    matVector3 v = far;
    // This failure is silent, unlike a wrong kind: a vector is the right kind for index 0, so the
    // answer is -1 without a report.
    EXPECT_EQ(lamp->GetValue(0, v), -1);
    EXPECT_EQ(v, far);
    EXPECT_TRUE(reports.messages.empty());
}

// Multiplied out, the range equation is a quadratic with A = 0.05 a2, B = 0.05 a1 and C = 0.05 -
// brightness. With a2 = 0 it is linear, x = -C / B; with both factors zero a bright light never
// fades and the range is FLT_MAX. A missing root, or a result below 0.01, becomes 0.01. In the
// green row 0.59 / 0.05 = 11.8, so 2 x^2 = 10.8 and x is the root of 5.4.
TEST(EngineLights, PointRangeFollowsBrightnessAndAttenuation)
{
    // Brightness of the defaults: 0.3 * 10 + (0.3 + 0.59 + 0.11) * 0.02 = 3.02.
    // Range x where 3.02 / (1 + a1 x + a2 x^2) = 0.05.
    const struct {
        float atten1, atten2;
        matColor color, ambient;
        float range;
    } rows[] = {
        {1, 0, {10, 0, 0, 1}, {0.02f, 0.02f, 0.02f, 1}, 59.4f},  // 2.97 / 0.05
        {1, 1, {10, 0, 0, 1}, {0.02f, 0.02f, 0.02f, 1}, 7.2233f}, // (sqrt(0.5965) - 0.05) / 0.1
        {0, 0, {10, 0, 0, 1}, {0.02f, 0.02f, 0.02f, 1}, FLT_MAX}, // never falls off
        {1, 0, {0, 0, 0, 1}, {0, 0, 0, 1}, 0.01f},               // -1 raised to the least range
        {0, 2, {0, 1, 0, 1}, {0, 0, 0, 1}, 2.3238f},             // 0.59 / (1 + 2 x^2): x^2 = 5.4
        // Brightness 0.01, below the cut-off: B^2 - 4AC = 0.0025 - 0.008 < 0, no root.
        {1, 1, {0, 0, 0, 1}, {0.01f, 0.01f, 0.01f, 1}, 0.01f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.range);
        gfxLightImplPoint lamp(2); // never referenced: the stack owns it
        // All four inputs are set before the range is read, since the automatic range depends on
        // each of them.
        lamp.SetValue(gfxLightImplPoint::kAtten1, r.atten1);
        lamp.SetValue(gfxLightImplPoint::kAtten2, r.atten2);
        lamp.SetValue(gfxLightImplPoint::kColor, r.color);
        lamp.SetValue(gfxLightImplPoint::kAmbient, r.ambient);
        float range = 0;
        ASSERT_EQ(lamp.GetValue(gfxLightImplPoint::kRange, range), 0);
        // FLT_MAX means no limit and has to match exactly; the other ranges come out of float
        // arithmetic and get a tolerance.
        if (r.range == FLT_MAX)
            EXPECT_EQ(range, FLT_MAX);
        else
            EXPECT_NEAR(range, r.range, 1e-3f);
        // A range set by hand stays, whatever the colour does.
        lamp.SetValue(gfxLightImplPoint::kRange, 3.0f);
        lamp.SetValue(gfxLightImplPoint::kColor, matColor(100, 0, 0, 1));
        ASSERT_EQ(lamp.GetValue(gfxLightImplPoint::kRange, range), 0);
        EXPECT_EQ(range, 3.0f);
        // Going back to automatic takes in the colour set meanwhile: in the first row (0.3 x 100 +
        // 0.02 - 0.05) / 0.05 = 599.4. The row without attenuation returns to FLT_MAX, so the
        // shared check asks only that the 3 is gone.
        lamp.SetAutoRange(true);
        ASSERT_EQ(lamp.GetValue(gfxLightImplPoint::kRange, range), 0);
        EXPECT_NE(range, 3.0f);
    }
}

// The weights are 0.3 for red, 0.59 for green and 0.11 for blue; alpha does not count. A kind with
// two colours adds both: colour and ambient on the point light, top and bottom on the hemispheric
// one.
TEST(EngineLights, BrightnessIsTheWeightedColourTimesTheIntensity)
{
    gfxLightImplPoint lamp(2);
    EXPECT_NEAR(lamp.GetBrightness(), 3.02f, 1e-6f); // 0.3 x 10 + 0.02 x (0.3 + 0.59 + 0.11)
    lamp.SetIntensity(2.0f);
    EXPECT_NEAR(lamp.GetBrightness(), 6.04f, 1e-6f);
    // Green at -1 counts as 0.59, which with the ambient's 0.02 and intensity 2 gives 1.22. With
    // the sign kept the result would be negative, -1.14.
    lamp.SetValue(gfxLightImplPoint::kColor, matColor(0, -1, 0, 1)); // magnitudes count
    EXPECT_NEAR(lamp.GetBrightness(), (0.59f + 0.02f) * 2.0f, 1e-6f);
    gfxLightImplDirectional sun(0);
    sun.SetValue(gfxLightImplDirectional::kColor, matColor(0, 0, 1, 1));
    EXPECT_NEAR(sun.GetBrightness(), 0.11f, 1e-6f);
    gfxLightImplHemispheric sky(1);
    sky.SetValue(gfxLightImplHemispheric::kColorTop, matColor(1, 0, 0, 1));
    sky.SetValue(gfxLightImplHemispheric::kColorBottom, matColor(0, 1, 0, 1));
    sky.SetIntensity(2.0f);
    // The red top gives 0.3 and the green bottom 0.59; 0.89 x 2 = 1.78.
    EXPECT_NEAR(sky.GetBrightness(), 1.78f, 1e-6f);
}

// The influence is weight x f x brightness / (1 + x), where f is the share of the object's sphere
// within range and x the distance used for the attenuation. A range that contains the sphere gives
// f = 1; a sphere that contains the range gives the ratio of volumes, (range / R)^3. An empty box
// has no volume to share and counts in full at its distance.
TEST(EngineLights, PointInfluenceOnBoundsAsATable)
{
    // The default point light: brightness 3.02, attenuation 1 + d. The
    // object's sphere of radius R sits at distance d from the light.
    const float kNone = -1; // an empty box
    // The lens row has R = 2, range 5 and d = 4. Two crossing spheres share pi (R + range - d)^2
    // (d^2 + 2d(R + range) - 3(R - range)^2) / (12d), here pi x 9 x 45 / 48. Divided by the
    // object's volume, 4/3 pi x 8, that is 405/512.
    const struct {
        const char* what;
        bool enabled;
        float range, R, d, weight, influence;
    } rows[] = {
        {"disabled", false, 5, 2, 4, 1, 0},
        {"range below 0.001", true, 0.0005f, 1, 0, 1, 0},
        {"out of reach", true, 5, 2, 8, 1, 0},                  // 64 > (2 + 5)^2
        {"empty box", true, 10, kNone, 2, 0.5f, 3.02f / 3 * 0.5f},
        {"holds the range", true, 1, 4, 1, 1, 3.02f / 64},       // f = (1/4)^3, x = 0
        {"concentric", true, 1, 2, 0, 1, 3.02f / 8},            // f = (1/2)^3, x = 0
        {"inside the range", true, 10, 1, 3, 1, 3.02f / 4},     // f = 1, x = d
        {"lens", true, 5, 2, 4, 1, 3.02f / 9 * 0.791015625f},   // f = 405/512, x = |5 + 4 - 1|
        {"lens weighted", true, 5, 2, 4, 0.5f, 3.02f / 9 * 0.791015625f * 0.5f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        gfxLightImplPoint lamp(2);
        lamp.SetValue(gfxLightImplPoint::kPosition, matVector3(0, 1, 0));
        // Setting the range by hand switches the automatic one off. The default light would
        // otherwise reach 59.4, and no row could be out of reach.
        lamp.SetValue(gfxLightImplPoint::kRange, r.range);
        lamp.SetEnabled(r.enabled);
        lamp.SetInfluenceWeight(r.weight);
        // The box's centre is carried by the object's transform.
        phyBoundingBox box; // empty: centre at its origin
        if (r.R != kNone)
            box.SetSphere(matVector3(0, 0, 1), r.R);
        matTransform placed;
        // Puts the sphere's centre exactly r.d from the light at (0, 1, 0). For d = 4 the box
        // centre (0, 0, 1) is moved by (0, 1, 3) and lands on (0, 1, 4); subtracting the centre's
        // own z makes the same line work for the empty box.
        placed.SetPosition(matVector3(0, 1, r.d - box.GetCentre().z));
        EXPECT_NEAR(lamp.GetInfluence(placed, box), r.influence, 1e-5f);
    }
    // Unbounded kinds: brightness x weight, whatever the bounds.
    gfxLightImplDirectional sun(0);
    gfxLightImplHemispheric sky(1);
    sky.SetValue(gfxLightImplHemispheric::kColorTop, matColor(1, 0, 0, 1));
    sun.SetInfluenceWeight(0.5f);
    phyBoundingBox far;
    far.SetSphere(matVector3(1000, 0, 0), 1);
    matTransform at;
    // The sun is white, so its brightness of 1 is halved by the weight. The sky has 0.3 from its
    // red top, the bottom still being black. The sphere 1000 units away lowers neither.
    EXPECT_FLOAT_EQ(sun.GetInfluence(at, far), 0.5f);
    EXPECT_FLOAT_EQ(sky.GetInfluence(at, far), 0.3f);
    EXPECT_EQ(sun.GetRange(), FLT_MAX);
    EXPECT_EQ(sky.GetRange(), FLT_MAX);
    // Being disabled overrides everything else, for the unbounded kinds as for the point light.
    sun.SetEnabled(false);
    EXPECT_EQ(sun.GetInfluence(at, far), 0.0f);
}

// Only the addresses matter: the factory hands these handles back and the test compares them as
// pointers. The counters are globals because the lookup callbacks take no argument through which a
// test could pass its own.
D3DXHANDLE g_fakeHandles[2] = {"count0", "count1"};
int g_lookups[2] = {};
D3DXHANDLE LookUpFirst() { return ++g_lookups[0], g_fakeHandles[0]; }
D3DXHANDLE LookUpSecond() { return ++g_lookups[1], g_fakeHandles[1]; }
gfxLightImpl* MakePoint(int index) { return new gfxLightImplPoint(index); }

// Register needs a name, a maker and a lookup. A refused call takes no index, which is why "First"
// is 0 and "Second" is 1 after three refusals; the last two arguments may be null. Lookups wait
// for Initialize, so a handle is null until then, and stays null for an index past the registered
// kinds.
TEST(EngineLights, TheFactoryLooksTheCountParametersUpOncePerPass)
{
    gfxLightImplFactory kinds;
    EXPECT_EQ(kinds.Register(nullptr, MakePoint, LookUpFirst, nullptr, nullptr), -1);
    EXPECT_EQ(kinds.Register("First", nullptr, LookUpFirst, nullptr, nullptr), -1);
    EXPECT_EQ(kinds.Register("First", MakePoint, nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(kinds.Register("First", MakePoint, LookUpFirst, nullptr, nullptr), 0);
    ASSERT_EQ(kinds.Register("Second", MakePoint, LookUpSecond, nullptr, nullptr), 0);
    EXPECT_EQ(kinds.GetCountParameter(0), nullptr);
    // Cleared after the registrations, so the counts below cover Initialize alone.
    g_lookups[0] = g_lookups[1] = 0;
    kinds.Initialize();
    EXPECT_EQ(g_lookups[0], 1);
    EXPECT_EQ(g_lookups[1], 1);
    EXPECT_EQ(kinds.GetCountParameter(0), g_fakeHandles[0]);
    EXPECT_EQ(kinds.GetCountParameter(1), g_fakeHandles[1]);
    EXPECT_EQ(kinds.GetCountParameter(2), nullptr);
    // Another Initialize is another pass and looks the handle up again, even though the first pass
    // already found one.
    kinds.Initialize();
    EXPECT_EQ(g_lookups[0], 2);
    // A light made by name carries its kind's index and the caller's reference.
    gfxLightImpl* second = kinds.CreateLight("Second");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetTypeIndex(), 1);
    EXPECT_EQ(second->GetRefCount(), 1);
    // Gives back the reference that CreateLight counted for the caller. A light made with plain
    // new starts at zero instead, so the two must not be handled alike.
    second->Release();
}

// AddLight takes a reference of the manager's own; RemoveLight or the manager's destruction gives
// it up. A light passed in straight from new therefore lives exactly as long as the manager holds
// it, while one with a handle elsewhere survives.
TEST(EngineLights, TheManagerHoldsItsLightsInOrderAndLetsThemGo)
{
    // The capture and the handle are declared outside the inner block so that both outlive the
    // manager: one receives its shutdown warning, the other keeps the point light alive after
    // removal.
    mvtest::ReportCapture reports;
    auto kept = Make<gfxLightImplPoint>();
    // A value other than the default, so that the overwriting by AddLight can be seen.
    kept->SetIntensity(3.0f);
    {
        gfxLightManager manager;
        auto* sun = new gfxLightImplDirectional(0);
        auto* sky = new gfxLightImplHemispheric(1);
        // The casts give the braced list one element type; without them its type cannot be deduced
        // and the loop does not compile.
        for (gfxLightImpl* l : {static_cast<gfxLightImpl*>(sun), kept.Get(), static_cast<gfxLightImpl*>(sky)})
            EXPECT_EQ(manager.AddLight(l), 0);
        EXPECT_EQ(manager.GetLightCount(), 3);
        EXPECT_EQ(manager.GetLight(0), sun);
        EXPECT_EQ(manager.GetLight(1), kept.Get());
        EXPECT_EQ(manager.GetLight(2), sky);
        EXPECT_EQ(kept->GetRefCount(), 2);
        EXPECT_EQ(kept->GetIntensity(), 1.0f); // the manager's default intensity

        const int32_t changes = kept->GetChangeCount();
        manager.RemoveLight(kept.Get());
        EXPECT_EQ(kept->GetChangeCount(), changes + 1); // triages drop it
        EXPECT_EQ(kept->GetRefCount(), 1);
        EXPECT_FALSE(manager.HasLight(kept.Get()));
        EXPECT_TRUE(manager.HasLight(sky));
        manager.RemoveLight(kept.Get()); // not there: nothing
        EXPECT_EQ(kept->GetRefCount(), 1);
        // Taking out the middle light closes the gap and keeps the order of the others.
        EXPECT_EQ(manager.GetLights(), (std::vector<gfxLightImpl*>{sun, sky}));
        EXPECT_TRUE(reports.messages.empty());
    } // sun and sky had only the manager's references: deleted here
    // One warning covers both lights still held; it is not repeated for each light.
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.messages[0], "Lights still allocated at shutdown.");
    EXPECT_EQ(reports.levels[0], corLevelWarning);
}

// Compares the closed lens formula with a brute-force count of grid cells, for twelve random pairs
// of crossing spheres. The fixed seed gives the same pairs on each run with a given standard
// library.
TEST(EngineLightsDifferential, TheLensFractionIsTheShareOfTheSphereInRange)
{
    // Brightness 1 and no attenuation: the influence is the covered fraction.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int c = 0; c < 12; ++c) {
        const float R = 0.5f + 2.5f * unit(random);
        const float range = 0.5f + 4.5f * unit(random);
        const float lo = std::fabs(range - R), hi = range + R;
        // The surfaces cross only for distances between lo and hi. Staying 5% of that span away
        // from both ends keeps each case a true lens: R = 1 and range 2 give lo = 1, hi = 3 and d
        // between 1.1 and 2.9.
        const float d = lo + (hi - lo) * (0.05f + 0.9f * unit(random));
        SCOPED_TRACE(testing::Message() << "R " << R << " range " << range << " d " << d);
        gfxLightImplPoint lamp(2);
        lamp.SetValue(gfxLightImplPoint::kColor, matColor(1, 1, 1, 1));
        lamp.SetValue(gfxLightImplPoint::kAmbient, matColor(0, 0, 0, 1));
        lamp.SetValue(gfxLightImplPoint::kAtten1, 0.0f);
        // Has to be set by hand: without attenuation the automatic range would be FLT_MAX, and the
        // sphere would be covered whole.
        lamp.SetValue(gfxLightImplPoint::kRange, range);
        // (0.6, 0.8, 0) has length 1, so the light is d away from the sphere at the origin, and
        // off the axes of the grid.
        const matVector3 light(d * 0.6f, d * 0.8f, 0);
        lamp.SetValue(gfxLightImplPoint::kPosition, light);
        phyBoundingBox box;
        box.SetSphere(matVector3(0, 0, 0), R);
        matTransform at;
        const float f = lamp.GetInfluence(at, box);
        // Cell centres of a fine grid over the sphere's cube.
        constexpr int n = 90;
        long inSphere = 0, inBoth = 0;
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                for (int k = 0; k < n; ++k) {
                    // Maps cell i to its centre within -R..R: with n = 90, cell 0 gives -0.989 R
                    // and cell 89 gives +0.989 R, so the samples lie symmetrically about the
                    // sphere's centre.
                    const float x = R * (2.0f * (float(i) + 0.5f) / n - 1.0f);
                    const float y = R * (2.0f * (float(j) + 0.5f) / n - 1.0f);
                    const float z = R * (2.0f * (float(k) + 0.5f) / n - 1.0f);
                    // Cells outside the object's sphere count for neither total, so the share is
                    // taken of the sphere and not of the cube. About pi / 6 of the 729000 cells
                    // remain, some 382000.
                    if (x * x + y * y + z * z > R * R)
                        continue;
                    ++inSphere;
                    const float dx = x - light.x, dy = y - light.y, dz = z - light.z;
                    if (dx * dx + dy * dy + dz * dz <= range * range)
                        ++inBoth;
                }
        // The tolerance of 0.01 leaves room for cells cut by either surface, which count wholly or
        // not at all.
        EXPECT_NEAR(f, double(inBoth) / double(inSphere), 0.01);
    }
}

// The expected list is rebuilt from GetInfluence: ordinary lights first, then those with a
// separate pass, each group strongest first with ties in the manager's order, and at most 64 in
// all.
TEST(EngineLightsDifferential, OffersGiveTheListsOfAStableSortOfTheInfluences)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // The runs cover ordinary lights only, separate ones only, and a mix in which every third
    // light, 17 of 50, is separate. The mix stays under 64 entries, so the cut never has to choose
    // between the groups.
    const struct {
        int lights;
        int separateEvery; // 0: none
    } runs[] = {{200, 0}, {200, 1}, {50, 3}, {120, 0}};
    for (const auto& run : runs) {
        SCOPED_TRACE(testing::Message() << run.lights << " " << run.separateEvery);
        gfxLightManager manager;
        for (int i = 0; i < run.lights; ++i) {
            auto* lamp = new gfxLightImplPoint(2);
            // The order in which the three draws are evaluated is up to the compiler, so positions
            // may differ between builds. The expectation is computed from the lights themselves
            // and does not depend on it.
            lamp->SetValue(gfxLightImplPoint::kPosition,
                           matVector3(20 * unit(random) - 10, 20 * unit(random) - 10, 20 * unit(random) - 10));
            // Ranges run from 1 to 9. The shared position (1, 2, 2) used below is 3 away from the
            // object's centre, so a range of 5.5 or more holds the whole sphere of radius 2.5 and
            // gives 3.02 / (1 + 3) = 0.755, whatever the exact range. Those lights are the ties.
            lamp->SetValue(gfxLightImplPoint::kRange, 1.0f + 8.0f * unit(random));
            // A few share one influence exactly: offers keep their order.
            if (i % 17 == 0)
                lamp->SetValue(gfxLightImplPoint::kPosition, matVector3(1, 2, 2));
            if (run.separateEvery && i % run.separateEvery == 0)
                lamp->SetSeparatePass(true);
            manager.AddLight(lamp);
        }
        matTransform owner;
        phyBoundingBox bounds;
        bounds.SetSphere(matVector3(0, 0, 0), 2.5f);
        // Declared after the manager and so destroyed before it, while the lights still exist.
        gfxLightTriage triage;
        triage.SetOwner(&owner, &bounds);
        // Update is given no manager and works on the current one, so it must be set first. It is
        // cleared straight afterwards, because this manager dies at the end of the run and the
        // static pointer would outlive it.
        gfxLightManagerBase::MakeCurrent(&manager);
        triage.Update();
        gfxLightManagerBase::MakeCurrent(nullptr);

        struct Offer {
            gfxLightImpl* light;
            float influence;
        };
        std::vector<Offer> ordinary, separate;
        // Walking the manager's own list gives the offers in the order they were added, which the
        // stable sorts below keep for equal influences. Lights that do not reach the object have
        // influence 0 and are left out by the threshold.
        for (gfxLightImpl* l : manager.GetLights()) {
            const float f = l->GetInfluence(owner, bounds);
            if (f > 1e-10f)
                (l->GetSeparatePass() ? separate : ordinary).push_back({l, f});
        }
        // The comparison has to be strict: equal influences then count as equivalent and keep
        // their order, while >= would break the ordering that std::stable_sort requires.
        const auto stronger = [](const Offer& a, const Offer& b) { return a.influence > b.influence; };
        std::stable_sort(ordinary.begin(), ordinary.end(), stronger);
        std::stable_sort(separate.begin(), separate.end(), stronger);
        std::vector<gfxLightImpl*> want;
        for (const Offer& o : ordinary)
            want.push_back(o.light);
        for (const Offer& o : separate)
            want.push_back(o.light);
        // The cut matters only where one part is empty (else the weakest
        // separate entry goes first): the runs are built that way.
        ASSERT_TRUE(want.size() <= 64 || ordinary.empty() || separate.empty());
        // Cut after sorting, so the weakest offers are the ones dropped.
        if (want.size() > 64)
            want.resize(64);
        std::vector<gfxLightImpl*> got;
        for (const gfxLightTriageEntry* e : triage.GetCurrentRecord()->lists[2])
            got.push_back(e->light);
        EXPECT_EQ(got, want);
        // The split is the number of ordinary lights at the front, which is where the separate
        // ones begin: 0 in the run where each light is separate, and never more than 64.
        EXPECT_EQ(triage.GetCurrentRecord()->split[2], int(std::min<size_t>(ordinary.size(), 64)));
    }
}

} // namespace
