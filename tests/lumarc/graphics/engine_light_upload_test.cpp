// Engine lights on the software device: their records in the global
// lighting effect's arrays, the upload caches that skip unchanged elements,
// the fixed-function lights they program, and the kinds' default lights.
#include "lighting_fixture.h"

#include <gtest/gtest.h>

#include <new>

namespace {

using gfxtest::LightingTest;
using Floats = std::vector<float>;

// The size check is an ASSERT, which returns from this helper only: it stops the loop from
// indexing past the shorter vector, but the calling test carries on.
void ExpectFloats(const Floats& got, const Floats& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-6f) << "float " << i;
}

void ExpectColor(const D3DCOLORVALUE& c, float r, float g, float b, float a)
{
    EXPECT_NEAR(c.r, r, 1e-6f);
    EXPECT_NEAR(c.g, g, 1e-6f);
    EXPECT_NEAR(c.b, b, 1e-6f);
    EXPECT_NEAR(c.a, a, 1e-6f);
}

void ExpectVector(const D3DVECTOR& v, float x, float y, float z)
{
    EXPECT_NEAR(v.x, x, 1e-6f);
    EXPECT_NEAR(v.y, y, 1e-6f);
    EXPECT_NEAR(v.z, z, 1e-6f);
}

// The three kinds with distinct values in every field.
struct Lights {
    utlRefHandle<gfxLightImpl> sun, sky, lamp;
};

// The numbers are picked so that a swapped field or a wrong scale shows: the sun's blue of 1 at
// intensity 2 must come out as 2, which a clamp to 1 would spoil, and its alpha of 0.5 must stay
// 0.5.
Lights MakeDistinct(LightingTest& t)
{
    Lights l{t.Make("Directional"), t.Make("Hemispheric"), t.Make("Point")};
    l.sun->SetValue(gfxLightImplDirectional::kColor, matColor(0.5f, 0.25f, 1, 0.5f));
    l.sun->SetValue(gfxLightImplDirectional::kDirection, matVector3(0, 0, 1));
    l.sun->SetValue(gfxLightImplDirectional::kTanTheta, 0.3f);
    l.sun->SetIntensity(2.0f);
    l.sky->SetValue(gfxLightImplHemispheric::kColorTop, matColor(0.2f, 0.4f, 0, 1));
    l.sky->SetValue(gfxLightImplHemispheric::kColorBottom, matColor(0.2f, 0, 0.4f, 0.5f));
    l.sky->SetIntensity(2.0f);
    l.lamp->SetValue(gfxLightImplPoint::kPosition, matVector3(1, 2, 3));
    l.lamp->SetValue(gfxLightImplPoint::kRange, 7.0f);
    l.lamp->SetValue(gfxLightImplPoint::kColor, matColor(0.6f, 0.6f, 0.6f, 1));
    l.lamp->SetValue(gfxLightImplPoint::kAmbient, matColor(0.1f, 0.2f, 0.3f, 1));
    // The multiplier has its own place in the point record, so the uploaded colour stays 0.6 and
    // is not scaled by this 2.
    l.lamp->SetValue(gfxLightImplPoint::kMultiplier, 2.0f);
    l.lamp->SetValue(gfxLightImplPoint::kAtten1, 0.5f);
    l.lamp->SetValue(gfxLightImplPoint::kAtten2, 0.25f);
    l.lamp->SetValue(gfxLightImplPoint::kRadius, 1.5f);
    return l;
}

TEST_F(LightingTest, RecordsReadBackInTheirLayouts)
{
    Lights l = MakeDistinct(*this);
    // Elements 0 and 7 are the last ones of the hemispheric and point arrays, so these uploads
    // also cover the upper edge of the valid range.
    l.sun->UploadToElement(2);
    l.sky->UploadToElement(0);
    l.lamp->UploadToElement(7);
    // Colour x intensity with its alpha, world direction, TanTheta.
    ExpectFloats(Element("gDirLight", 2, 8), {1, 0.5f, 2, 0.5f, 0, 0, 1, 0.3f});
    // Both colours x intensity, each with its alpha.
    ExpectFloats(Element("gHemiLight", 0, 8), {0.4f, 0.8f, 0, 1, 0.4f, 0, 0.8f, 0.5f});
    // Position, range, colour, ambient, fMultiplier, Atten1, Atten2, Radius.
    ExpectFloats(Element("gPointLight", 7, 16), {1, 2, 3, 7, 0.6f, 0.6f, 0.6f, 1, 0.1f, 0.2f, 0.3f, 1, 2, 0.5f,
                                                 0.25f, 1.5f});

    // Past each kind's array nothing is written.
    for (int i = 0; i < 4; ++i)
        Scribble("gDirLight", i, 8);
    // A scribbled element reads back as all -7, a value none of these lights would write, so a
    // stray upload shows.
    Scribble("gHemiLight", 0, 8);
    for (int i = 0; i < 8; ++i)
        Scribble("gPointLight", i, 16);
    // Each light is changed first, so that an upload skipped as unchanged cannot pass for one
    // refused because of its index.
    l.sun->SetIntensity(3.0f);
    l.sky->SetIntensity(3.0f);
    l.lamp->SetIntensity(3.0f);
    // The arrays hold 4, 1 and 8 elements: 4, 1 and 8 are each one past the end, and -1 is one
    // before the start.
    l.sun->UploadToElement(4);
    l.sun->UploadToElement(-1);
    l.sky->UploadToElement(1);
    l.lamp->UploadToElement(8);
    // Every element is compared, not just the last, so an out-of-range index that wrapped or was
    // clamped into the array would be caught as well.
    for (int i = 0; i < 4; ++i)
        ExpectFloats(Element("gDirLight", i, 8), Floats(8, -7.0f));
    ExpectFloats(Element("gHemiLight", 0, 8), Floats(8, -7.0f));
    for (int i = 0; i < 8; ++i)
        ExpectFloats(Element("gPointLight", i, 16), Floats(16, -7.0f));
}

TEST_F(LightingTest, AnElementHoldingTheSameLightUnchangedIsNotSetAgain)
{
    auto lamp = Make("Point");
    lamp->UploadToElement(3);
    const Floats record = Element("gPointLight", 3, 16);
    // The scribble goes behind the light's back: the upload cache still counts the element as up
    // to date, so surviving -7s prove that the next upload was skipped.
    Scribble("gPointLight", 3, 16);
    lamp->UploadToElement(3); // unchanged, same element: skipped
    ExpectFloats(Element("gPointLight", 3, 16), Floats(16, -7.0f));
    lamp->UploadToElement(4); // another element: set
    ExpectFloats(Element("gPointLight", 4, 16), record);
    lamp->SetValue(gfxLightImplPoint::kRadius, 2.0f);
    lamp->UploadToElement(3); // changed: set again
    Floats changed = record;
    // Radius is the last of the 16 floats, so it is the only one that may differ from the first
    // record.
    changed[15] = 2.0f;
    ExpectFloats(Element("gPointLight", 3, 16), changed);

    // Another light in the element and back: each is set.
    auto other = Make("Point");
    // The lamp has not changed since its last upload to element 3, but the other light has taken
    // its place there. Comparing the lamp's change count alone would wrongly skip the upload that
    // follows.
    other->UploadToElement(3);
    Scribble("gPointLight", 3, 16);
    lamp->UploadToElement(3);
    ExpectFloats(Element("gPointLight", 3, 16), changed);
}

TEST_F(LightingTest, ADirectionalLightNobodySetIsStillUploadedAndProgrammedOnce)
{
    // With the element scribbled first, the expected defaults can only come from the upload. No
    // setter is called on the light, so an untouched light must not be mistaken for one already
    // uploaded.
    Scribble("gDirLight", 0, 8);
    auto sun = Make("Directional");
    sun->UploadToElement(0);
    // The default direction is not of unit length (0.2025 + 0.7225 + 0.16 = 1.085), and both the
    // record and the device light hold it as it stands, without normalising.
    ExpectFloats(Element("gDirLight", 0, 8), {1, 1, 1, 1, 0.45f, -0.85f, 0.4f, 0});
    sun->ApplyFixedFunction();
    const D3DLIGHT9 l = DeviceLight(static_cast<gfxLightImplDirectional*>(sun.Get())->GetDeviceLight());
    EXPECT_EQ(l.Type, D3DLIGHT_DIRECTIONAL);
    ExpectColor(l.Diffuse, 1, 1, 1, 1);
    ExpectVector(l.Direction, 0.45f, -0.85f, 0.4f);
}

TEST_F(LightingTest, ALightMadeWhereAFreedOneLivedIsUploadedItself)
{
    // The second light takes the first one's storage and reaches the same
    // change count: only the light's own going can tell them apart.
    alignas(gfxLightImplPoint) unsigned char storage[sizeof(gfxLightImplPoint)];
    // The storage is on the stack, so the light is built in place and its destructor is called by
    // hand; it must not be deleted. The 2 is the same index the factory gives to Point.
    auto* first = new (storage) gfxLightImplPoint(2);
    first->SetValue(gfxLightImplPoint::kColor, matColor(1, 0, 0, 1));
    first->UploadToElement(0);
    // The count has to be read while the first light is still alive, for the comparison after its
    // storage is reused.
    const int32_t count = first->GetChangeCount();
    first->~gfxLightImplPoint();
    auto* second = new (storage) gfxLightImplPoint(2);
    second->SetValue(gfxLightImplPoint::kColor, matColor(0, 1, 0, 1));
    second->UploadToElement(0);
    // This checks the premise: address, element and change count all match the first light's. With
    // a different count the upload would happen anyway and the test would prove nothing.
    EXPECT_EQ(second->GetChangeCount(), count);
    const Floats e = Element("gPointLight", 0, 16);
    // Position and range fill floats 0 to 3, so red is float 4 and green float 5. A skipped upload
    // would leave the first light's 1, 0 here instead of 0, 1.
    EXPECT_EQ(e[4], 0.0f);
    EXPECT_EQ(e[5], 1.0f);
    second->~gfxLightImplPoint();
}

TEST_F(LightingTest, FixedFunctionLightsFromEachKind)
{
    Lights l = MakeDistinct(*this);
    // The factor of 2 must show only once: the diffuse 0.6 becomes 1.2 and not 2.4, although
    // kMultiplier is 2 as well. Ambient is scaled too, from (0.1, 0.2, 0.3) to (0.2, 0.4, 0.6).
    l.lamp->SetIntensity(2.0f);
    for (gfxLightImpl* light : {l.sun.Get(), l.sky.Get(), l.lamp.Get()})
        light->ApplyFixedFunction();

    const D3DLIGHT9 sun = DeviceLight(static_cast<gfxLightImplDirectional*>(l.sun.Get())->GetDeviceLight());
    EXPECT_EQ(sun.Type, D3DLIGHT_DIRECTIONAL);
    ExpectColor(sun.Diffuse, 1, 0.5f, 2, 0.5f); // alpha unscaled
    ExpectColor(sun.Specular, 1, 0.5f, 2, 0.5f);
    ExpectColor(sun.Ambient, 0, 0, 0, 0);
    ExpectVector(sun.Direction, 0, 0, 1);

    const D3DLIGHT9 lamp = DeviceLight(static_cast<gfxLightImplPoint*>(l.lamp.Get())->GetDeviceLight());
    EXPECT_EQ(lamp.Type, D3DLIGHT_POINT);
    ExpectColor(lamp.Diffuse, 1.2f, 1.2f, 1.2f, 1);
    ExpectColor(lamp.Specular, 1.2f, 1.2f, 1.2f, 1);
    ExpectColor(lamp.Ambient, 0.2f, 0.4f, 0.6f, 1);
    ExpectVector(lamp.Position, 1, 2, 3);
    EXPECT_FLOAT_EQ(lamp.Range, 7.0f);
    EXPECT_FLOAT_EQ(lamp.Attenuation0, 1.0f);
    EXPECT_FLOAT_EQ(lamp.Attenuation1, 0.5f);
    EXPECT_FLOAT_EQ(lamp.Attenuation2, 0.25f);

    // Around the mean (0.2, 0.2, 0.2): from above top - mean, from below
    // bottom - mean with the mean as ambient, all x 2; negatives kept.
    auto* sky = static_cast<gfxLightImplHemispheric*>(l.sky.Get());
    // For a surface facing straight up, the upper light's diffuse (0, 0.4, -0.4) plus the lower
    // one's ambient (0.4, 0.4, 0.4) gives (0.4, 0.8, 0), the top colour x 2. Clamping the negative
    // blue would leave 0.4 there.
    const D3DLIGHT9 above = DeviceLight(sky->GetDeviceLight(0));
    const D3DLIGHT9 below = DeviceLight(sky->GetDeviceLight(1));
    EXPECT_EQ(above.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(below.Type, D3DLIGHT_DIRECTIONAL);
    // A Direct3D direction is the way the light travels, so the light from above points down.
    ExpectVector(above.Direction, 0, -1, 0);
    ExpectVector(below.Direction, 0, 1, 0);
    EXPECT_NEAR(above.Diffuse.r, 0, 1e-6f);
    EXPECT_NEAR(above.Diffuse.g, 0.4f, 1e-6f);
    EXPECT_NEAR(above.Diffuse.b, -0.4f, 1e-6f);
    ExpectColor(above.Ambient, 0, 0, 0, 0);
    EXPECT_NEAR(below.Diffuse.r, 0, 1e-6f);
    EXPECT_NEAR(below.Diffuse.g, -0.4f, 1e-6f);
    EXPECT_NEAR(below.Diffuse.b, 0.4f, 1e-6f);
    EXPECT_NEAR(below.Ambient.r, 0.4f, 1e-6f);
    EXPECT_NEAR(below.Ambient.g, 0.4f, 1e-6f);
    EXPECT_NEAR(below.Ambient.b, 0.4f, 1e-6f);
}

TEST_F(LightingTest, FixedFunctionLightsAreProgrammedAgainOnlyAfterAChangeOrADrop)
{
    auto lamp = Make("Point");
    auto* point = static_cast<gfxLightImplPoint*>(lamp.Get());
    lamp->ApplyFixedFunction();
    D3DLIGHT9 junk = {};
    junk.Type = D3DLIGHT_SPOT;
    junk.Range = 99;
    // The type alone tells who wrote the slot last: the engine's light is a point light, the junk
    // a spot.
    const auto programmed = [&] { return DeviceLight(point->GetDeviceLight()).Type == D3DLIGHT_POINT; };
    ASSERT_TRUE(programmed());
    // Setting the junk directly on the device leaves the light's own cache unaware, so junk that
    // survives the next call shows that programming was skipped.
    ASSERT_EQ(D3D()->SetLight(point->GetDeviceLight(), &junk), D3D_OK);
    lamp->ApplyFixedFunction();
    EXPECT_FALSE(programmed());
    // D3DLIGHT9 has no radius field, yet the light is programmed again: a change to a value the
    // device light does not carry counts too.
    lamp->SetValue(gfxLightImplPoint::kRadius, 3.0f);
    lamp->ApplyFixedFunction();
    EXPECT_TRUE(programmed());
    ASSERT_EQ(D3D()->SetLight(point->GetDeviceLight(), &junk), D3D_OK);
    // No value changes here, so only the dropped cache can cause the programming that follows.
    lamp->DropDeviceCaches();
    lamp->ApplyFixedFunction();
    EXPECT_TRUE(programmed());
}

TEST_F(LightingTest, AtMostEightLightsAreEnabledAFrameAndAFreedIndexIsReusedFirst)
{
    gfxDeviceLightSet* set = device->GetDeviceLightSet();
    std::vector<utlRefHandle<gfxLightImpl>> lamps;
    for (int i = 0; i < 10; ++i)
        lamps.push_back(Make("Point"));
    for (auto& l : lamps)
        l->ApplyFixedFunction();
    // ApplyFixedFunction lists a light for the frame, and Apply switches the listed ones on. Ten
    // are listed, and the first eight in listing order win.
    set->Apply(D3D());
    ASSERT_EQ(set->GetEnabledCount(), 8);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(Enabled(static_cast<gfxLightImplPoint*>(lamps[size_t(i)].Get())->GetDeviceLight()), i < 8) << i;
    // The next frame lists two: the others go off.
    lamps[9]->ApplyFixedFunction();
    // Lamp 9 was over the limit in the first frame and is now enabled, so the list starts empty
    // again after each Apply.
    lamps[0]->ApplyFixedFunction();
    set->Apply(D3D());
    EXPECT_EQ(set->GetEnabledCount(), 2);
    EXPECT_FALSE(Enabled(static_cast<gfxLightImplPoint*>(lamps[3].Get())->GetDeviceLight()));
    EXPECT_TRUE(Enabled(static_cast<gfxLightImplPoint*>(lamps[9].Get())->GetDeviceLight()));

    // The index is read before the release, since the vector holds the only handle to the lamp.
    const uint32_t freed = static_cast<gfxLightImplPoint*>(lamps[4].Get())->GetDeviceLight();
    lamps[4].Release();
    auto next = Make("Point");
    EXPECT_EQ(static_cast<gfxLightImplPoint*>(next.Get())->GetDeviceLight(), freed);
    // A hemispheric light takes two.
    auto sky = Make("Hemispheric");
    auto* h = static_cast<gfxLightImplHemispheric*>(sky.Get());
    EXPECT_NE(h->GetDeviceLight(0), h->GetDeviceLight(1));
}

TEST_F(LightingTest, TheFactoryMakesKindsByNameAndResetsElementsWithTheirDefaultLights)
{
    {
        // The capture is confined to this block, so the report for the unknown name stays apart
        // from the rest of the test.
        mvtest::ReportCapture reports;
        EXPECT_EQ(kinds->CreateLight("Spot"), nullptr);
        ASSERT_EQ(reports.messages.size(), 1u);
        EXPECT_EQ(reports.messages[0], "Unknown Light Type Name: 'Spot'");
        EXPECT_EQ(reports.levels[0], corLevelError);
    }
    const struct {
        const char* name;
        int index;
    } rows[] = {{"Directional", 0}, {"Hemispheric", 1}, {"Point", 2}};
    for (const auto& r : rows) {
        EXPECT_EQ(kinds->Find(r.name), r.index);
        auto light = Make(r.name);
        ASSERT_TRUE(light.IsValid()) << r.name;
        EXPECT_STREQ(light->GetTypeName(), r.name);
        EXPECT_EQ(light->GetTypeIndex(), r.index);
        // A count of 1 means the handle from Make is the sole owner; an extra reference from the
        // factory would keep the light alive after the test.
        EXPECT_EQ(light->GetRefCount(), 1);
    }
    EXPECT_EQ(kinds->GetCountParameter(0), fx->GetParameterByName(nullptr, "gNumDirLights"));
    EXPECT_EQ(kinds->GetCountParameter(1), fx->GetParameterByName(nullptr, "gNumHemiLights"));
    EXPECT_EQ(kinds->GetCountParameter(2), fx->GetParameterByName(nullptr, "gNumPointLights"));
    // Two null handles would also compare equal above, so this one is checked to be real.
    EXPECT_NE(kinds->GetCountParameter(2), nullptr);

    Scribble("gDirLight", 1, 8);
    Scribble("gHemiLight", 0, 8);
    Scribble("gPointLight", 5, 16);
    EXPECT_TRUE(kinds->ResetElement(0, 1));
    EXPECT_TRUE(kinds->ResetElement(1, 0));
    EXPECT_TRUE(kinds->ResetElement(2, 5));
    // The kinds are numbered 0 to 2, so index 3 names none and the call must fail.
    EXPECT_FALSE(kinds->ResetElement(3, 0));
    // Black (alpha 1); the directional one shines down; the point one keeps
    // its ambient 0.02, whose brightness (0.02) is below the cut-off: the
    // least range.
    ExpectFloats(Element("gDirLight", 1, 8), {0, 0, 0, 1, 0, -1, 0, 0});
    ExpectFloats(Element("gHemiLight", 0, 8), {0, 0, 0, 1, 0, 0, 0, 1});
    ExpectFloats(Element("gPointLight", 5, 16),
                 {0, 0, 0, 0.01f, 0, 0, 0, 1, 0.02f, 0.02f, 0.02f, 1, 1, 1, 0, 0});
    // The default lights live until the kinds are released (the device's
    // shutdown); the leak check sees one left behind.
}

// A global effect built without the light arrays.
class WithoutLightArrays : public LightingTest {
public:
    // The hook is set in the constructor because the test framework runs SetUp after it, and the
    // effects are built there.
    WithoutLightArrays()
    {
        editEffects = [](std::string& name, std::string& text) {
            if (name != "LumGlobalEffect.fx")
                return;
            const std::string include = "#include \"LumLighting.fxh\"";
            const size_t at = text.find(include);
            if (at != std::string::npos)
                text.erase(at, include.size());
        };
    }
};

TEST_F(WithoutLightArrays, EachKindReportsItsMissingArrayAndStillProgramsTheDevice)
{
    // If the include line were not found, the text would stay unedited and the array would still
    // exist; this stops the test before it checks the wrong setup.
    ASSERT_EQ(fx->GetParameterByName(nullptr, "gDirLight"), nullptr);
    const struct {
        const char* kind;
        const char* message;
    } rows[] = {
        {"Directional",
         "Unable to get parameter handle for the Directional Light. May be an incorrect version of LumLighting.fxh."},
        {"Hemispheric",
         "Unable to get parameter handle for the Hemispheric Light. May be an incorrect version of LumLighting.fxh."},
        {"Point", "Unable to get parameter handle for a Point Light. May be an incorrect version of LumLighting.fxh."},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.kind);
        mvtest::ReportCapture reports;
        auto light = Make(r.kind);
        ASSERT_TRUE(light.IsValid());
        // The report comes when the light is made, once per light. The same count is checked again
        // at the end of the row, so uploading and programming must add no further reports.
        ASSERT_EQ(reports.messages.size(), 1u);
        EXPECT_EQ(reports.messages[0], r.message);
        EXPECT_EQ(reports.levels[0], corLevelError);
        light->UploadToElement(0); // nothing to set
        light->ApplyFixedFunction();
        device->GetDeviceLightSet()->Apply(D3D());
        // Each row lists only its own new light, so the count is that light's alone: two device
        // lights for the hemispheric kind, one for the others.
        EXPECT_EQ(device->GetDeviceLightSet()->GetEnabledCount(), std::string(r.kind) == "Hemispheric" ? 2 : 1);
        EXPECT_EQ(reports.messages.size(), 1u);
    }
    EXPECT_EQ(kinds->GetCountParameter(0), nullptr);
}

} // namespace
