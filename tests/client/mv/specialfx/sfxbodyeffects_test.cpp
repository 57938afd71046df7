// The events whose products act on the package's own bodies: the light
// ('SLIT'), the opacity events ('OPAC', 'AOPC'), the camera shake ('CAM!')
// and the culling-shape tickle ('TCKL'). Chunks are written here field by
// field in their stored order, so the readers are checked against the
// layout, not against their own writers.
#include "sfx_test_support.h"

#include "client/mv/graphics/lightmaster.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/specialfx/sfxcamerashakeevent.h"
#include "client/mv/specialfx/sfxlightevent.h"
#include "client/mv/specialfx/sfxmotionblurevent.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/specialfx/sfxopacityevent.h"
#include "client/mv/specialfx/sfxtransportervfxevent.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "ostrel2/properties/proClass.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace sfxtest;
using Morvane::Light;
using Morvane::LightProperties;
using Morvane::ModifierTrack;
using Morvane::SfxAnimateOpacityEvent;
using Morvane::SfxAnimateOpacityProduct;
using Morvane::SfxCameraShakeEvent;
using Morvane::SfxCullingShapeTickleEvent;
using Morvane::SfxCullingShapeTickleProduct;
using Morvane::SfxLightEvent;
using Morvane::SfxLightProduct;
using Morvane::SfxMotionBlurEvent;
using Morvane::SfxMotionBlurProduct;
using Morvane::SfxOpacityEvent;
using Morvane::SfxTransporterVFXEvent;
using Morvane::SfxTransporterVFXProduct;

constexpr uint32_t kPointTag = 0x4C495054;  // 'LIPT'
constexpr uint32_t kSpotTag = 0x4C495350;   // 'LISP'

// Serializes an event into a chunk of the given mode, binary unless told otherwise, and returns
// its bytes, so two events can be compared by comparing strings. A non-zero return from Serialize
// is recorded as a failure, but the test goes on with whatever was written.
template <class T>
std::string Written(const T& event, int mode = stoChunkBinary)
{
    return Chunks(mode, [&](stoChunkWriter& w) { EXPECT_EQ(event.Serialize(w), 0); });
}

// A track as the light chunk stores it.
struct TrackBytes {
    bool loop = false;
    float spare = 1.0f;
    std::vector<std::pair<float, float>> keys;
};

// The key count goes out before the keys, so a reader learns from it how many (time, value) pairs
// follow. The fields have no padding or names in binary form, which makes their order here the
// format itself.
void WriteTrack(stoChunkWriter& w, const TrackBytes& t)
{
    const uint32_t count = uint32_t(t.keys.size());
    w.WriteBool(&t.loop);
    w.WriteFloat(&t.spare);
    w.WriteUint32(&count);
    for (const auto& [time, value] : t.keys) {
        w.WriteFloat(&time);
        w.WriteFloat(&value);
    }
}

// A light chunk of the given version: marker 7, location 1, attach point 5,
// hard point 0, lifetime 900, priority 2, shadows on with quality 3 and
// bias 0.25, position (1, 2, 3), offset (4, 5, 6); the globe map and the
// orientation as the version stores them; `tracks` tracks of one key each
// (track i: key (0, i + 1), spare 10 i, track 3 looping); spot light.
std::string LightChunk(uint32_t version, const std::string& globeMap, const float orientation[4], int tracks)
{
    // Three things depend on the version. The globe map is an asset id from version 4 on and a
    // plain string before; the orientation is three angles from version 3 on and a four-part
    // quaternion before; the kind byte exists from version 2 on. The rest is the same in each
    // version.
    return Chunks(stoChunkBinary, [&](stoChunkWriter& w) {
        w.BeginChunk(SfxLightEvent::kTag, version);
        const uint8_t bytes[4] = {7, 1, 5, 0};
        for (const uint8_t& b : bytes)
            w.WriteByte(&b);
        const uint32_t lifetime = 900, quality = 3;
        const float priority = 2.0f, bias = 0.25f;
        const bool shadows = true;
        w.WriteUint32(&lifetime);
        w.WriteFloat(&priority);
        w.WriteBool(&shadows);
        w.WriteUint32(&quality);
        w.WriteFloat(&bias);
        // Position and offset are stored back to back as six floats, so a reader that takes one
        // float too many or too few shifts the values that follow.
        for (const float v : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f})
            w.WriteFloat(&v);
        if (version >= 4)
            assId(globeMap).Serialize(w);
        else
            w.WriteString(globeMap);
        // The parameter is really a pointer, so the compiler does not check its length: versions 1
        // and 2 read four floats from it, and the caller must supply that many.
        for (int i = 0; i < (version >= 3 ? 3 : 4); ++i)
            w.WriteFloat(&orientation[i]);
        for (int i = 0; i < tracks; ++i)
            WriteTrack(w, {i == 3, 10.0f * float(i), {{0.0f, float(i + 1)}}});
        if (version >= 2) {
            const uint8_t kind = 1;
            w.WriteByte(&kind);
        }
        w.EndChunk();
    });
}

// Fixture for the tests that need a world with lights. SetUp installs the light creation policy,
// then initializes the world, and takes the light master from it last. Fired() starts a package
// with one event and sets it off, and the small readers below look at the resulting light through
// its properties.
class BodyEffectsTest : public SfxTest {
protected:
    // The lights' inherited properties are found through the class records.
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
    void SetUp() override
    {
        SfxTest::SetUp();
        // The policy is installed before the world is initialized, and the light master is fetched
        // only after that. A fatal failure at one of these steps leaves SetUp at once, with master
        // still null.
        ASSERT_TRUE(lightFactory.SetCreationPolicy(&Morvane::MyLightCreationPolicy::Instance()));
        ASSERT_EQ(world.Initialize(), 0);
        master = world.GetLightMaster();
        ASSERT_NE(master, nullptr);
    }
    // The bodies go without news to the packages: lights still on them are
    // destroyed first (their products told), as the world's removal would.
    void TearDown() override
    {
        // googletest runs TearDown even when SetUp stopped at a failed assertion, so master may
        // still be null here.
        if (master)
            master->DestroyAllLights();
        SfxTest::TearDown();
    }
    // A light sits in one of three lists, and switching it off may move it, so the sum of the
    // three is what stays comparable. Tests take the count before and after instead of expecting a
    // fixed number.
    size_t Lights() const { return master->GetPartitionLights().size() + master->GetInactiveLights().size() +
                                   master->GetGlobalLights().size(); }
    // A light property as text, read through a binder of the light's own.
    static std::string Property(Light* light, const char* name)
    {
        LightProperties read(light);
        std::string text;
        read.GetProperty(name, text);
        return text;
    }
    static float Number(Light* light, const char* name)
    {
        // The start value is one that no test expects. If the property cannot be read and the
        // value is left as it was, the comparison fails visibly instead of passing on a plausible
        // 0.
        LightProperties read(light);
        float value = -12345.0f;
        read.GetProperty(name, value);
        return value;
    }
    // Returns the first light product of the package, or null if there is none. The pointer is
    // borrowed: a package deletes a product in the update that ends it, so after an update that
    // may do so the product has to be looked up again rather than kept.
    SfxLightProduct* LightProduct(const utlRefHandle<SfxPackage>& package)
    {
        for (SfxProduct* p : package->GetProducts())
            if (auto* light = dynamic_cast<SfxLightProduct*>(p))
                return light;
        return nullptr;
    }
    // An event that fires at marker 0, started on a new body.
    utlRefHandle<SfxPackage> Fired(SfxEvent* event, SceneBody* body)
    {
        // The marker is set before the package is started, and OnMarker(0) then triggers the
        // event. On return the products exist but no time has passed, so a test can check the
        // starting state before its first Update.
        event->SetMarker(0);
        utlRefHandle<SfxPackage> package = Started({event}, body);
        package->OnMarker(0);
        return package;
    }

    gfxLightManagerFactory lightFactory;
    // Borrowed from the world, not owned. It stays null until SetUp has come through the world's
    // initialization.
    Morvane::LightMaster* master = nullptr;
};

TEST_F(BodyEffectsTest, TheRegistryMakesEachKindFromItsTag)
{
    using Factory = stoAbstractUnserializationFactory<SfxEvent>;
    // Pairs a stored tag with a check of the dynamic type. The lambdas capture nothing, so they
    // convert to plain function pointers.
    struct Row {
        uint32_t tag;
        bool (*is)(SfxEvent*);
    };
    const Row rows[] = {
        {assFourCC('C', 'A', 'M', '!'), [](SfxEvent* e) { return dynamic_cast<SfxCameraShakeEvent*>(e) != nullptr; }},
        {assFourCC('O', 'P', 'A', 'C'), [](SfxEvent* e) { return dynamic_cast<SfxOpacityEvent*>(e) != nullptr; }},
        {assFourCC('A', 'O', 'P', 'C'),
         [](SfxEvent* e) { return dynamic_cast<SfxAnimateOpacityEvent*>(e) != nullptr; }},
        {assFourCC('S', 'L', 'I', 'T'), [](SfxEvent* e) { return dynamic_cast<SfxLightEvent*>(e) != nullptr; }},
        {assFourCC('T', 'C', 'K', 'L'),
         [](SfxEvent* e) { return dynamic_cast<SfxCullingShapeTickleEvent*>(e) != nullptr; }},
    };
    for (const Row& row : rows) {
        // The factory hands back a new object, which the unique_ptr deletes. An unknown tag that
        // gives null fails the check, because the null test comes before the type test and the
        // cast is then not reached.
        std::unique_ptr<SfxEvent> made(Factory::Create(row.tag));
        EXPECT_TRUE(made && row.is(made.get())) << std::hex << row.tag;
    }
}

// ---- the light event's chunk

TEST_F(BodyEffectsTest, LightChunksOfEveryVersionReadIntoTheSameFields)
{
    const float identity[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // A quaternion for 90 degrees about y: y = sin(45°) and w = cos(45°), both 0.7071068. The
    // matching row expects yaw 90 with pitch and roll 0, which shows that old orientations are
    // turned into angles on reading.
    const float quarterYaw[4] = {0.0f, 0.7071068f, 0.0f, 0.7071068f};
    // The fourth value only fills up the array; the versions that store angles write the first
    // three.
    const float angles[4] = {10.0f, 20.0f, 30.0f, 0.0f};  // pitch, yaw, roll
    struct Row {
        uint32_t version;
        std::string globeMap;
        const float* orientation;
        int tracks;
        float pitch, yaw, roll;
    };
    // The versions that store angles must give them back unchanged, while versions 1 and 2 store a
    // quaternion and must arrive at the same three fields by conversion. Version 1 has seven
    // tracks in its rows, the later ones nine.
    const Row rows[] = {
        {4, "glow.dds", angles, 9, 10.0f, 20.0f, 30.0f},
        {3, "glow.dds", angles, 9, 10.0f, 20.0f, 30.0f},
        {3, "", angles, 9, 10.0f, 20.0f, 30.0f},
        {2, "glow.dds", identity, 9, 0.0f, 0.0f, 0.0f},
        {2, "glow.dds", quarterYaw, 9, 0.0f, 90.0f, 0.0f},
        {1, "glow.dds", identity, 7, 0.0f, 0.0f, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "version " << row.version << " globe '" << row.globeMap << "'");
        std::unique_ptr<SfxLightEvent> e;
        if (row.version == 1) {
            // Version 1 ends with its seventh track: no kind byte.
            std::string bytes = LightChunk(1, row.globeMap, row.orientation, 7);
            e = ReadEvent<SfxLightEvent>(bytes);
        } else {
            e = ReadEvent<SfxLightEvent>(LightChunk(row.version, row.globeMap, row.orientation, row.tracks));
        }
        ASSERT_TRUE(e);
        EXPECT_EQ(e->GetMarker(), 7u);
        EXPECT_EQ(e->location, 1);
        EXPECT_EQ(e->attachPoint, 5);
        EXPECT_EQ(e->lifetime, 900u);
        EXPECT_FLOAT_EQ(e->priority, 2.0f);
        EXPECT_TRUE(e->castsShadows);
        EXPECT_EQ(e->shadowQuality, 3u);
        EXPECT_FLOAT_EQ(e->shadowBiasPercent, 0.25f);
        // The last float of the position and the first of the offset are neighbours in the chunk,
        // 3 and 4, so these two checks pin down where one vector ends and the other begins.
        EXPECT_FLOAT_EQ(e->position.z, 3.0f);
        EXPECT_FLOAT_EQ(e->offset.x, 4.0f);
        if (row.globeMap.empty())
            EXPECT_TRUE(e->globeMapFile == assId::Empty());
        else
            EXPECT_STREQ(e->globeMapFile.GetNameText(), "glow.dds");
        EXPECT_NEAR(e->pitch, row.pitch, 1e-4);
        EXPECT_NEAR(e->yaw, row.yaw, 1e-4);
        EXPECT_NEAR(e->roll, row.roll, 1e-4);
        // Track i carries values made from its own index: key i + 1, spare value 10 i, looping
        // only for i = 3. Tracks read in the wrong order, or fields swapped inside one, therefore
        // show up. For i = 3 that is key 4, spare 30, loop true.
        for (int i = 0; i < row.tracks; ++i) {
            ASSERT_EQ(e->tracks[size_t(i)].keys.GetKeys().size(), 1u);
            EXPECT_FLOAT_EQ(e->tracks[size_t(i)].keys.GetKeys()[0].weight, float(i + 1));
            EXPECT_FLOAT_EQ(e->tracks[size_t(i)].spareValue, 10.0f * float(i));
            EXPECT_EQ(e->tracks[size_t(i)].loop, i == 3);
        }
        if (row.version == 1) {
            // The cone tracks and the kind keep their defaults.
            for (size_t i : {7u, 8u}) {
                ASSERT_EQ(e->tracks[i].keys.GetKeys().size(), 1u);
                EXPECT_FLOAT_EQ(e->tracks[i].keys.GetKeys()[0].weight, 1.0f);
                EXPECT_FLOAT_EQ(e->tracks[i].spareValue, 150.0f);
            }
            EXPECT_EQ(e->GetLightTag(), kPointTag);
        } else {
            // The chunk stores kind 1, which stands for the spot light.
            EXPECT_EQ(e->GetLightTag(), kSpotTag);
        }
    }
    // Version 4 as stored is written back byte for byte, in both forms.
    const std::string stored = LightChunk(4, "glow.dds", angles, 9);
    EXPECT_EQ(Written(*ReadEvent<SfxLightEvent>(stored)), stored);
    // The text form is checked by a detour: the event is written as text, read back, and written
    // as binary again. Equal bytes at the end mean that the text lost nothing the binary form
    // holds.
    const std::string text = Written(*ReadEvent<SfxLightEvent>(stored), stoChunkText);
    auto fromText = ReadEvent<SfxLightEvent>(text);
    ASSERT_TRUE(fromText);
    EXPECT_EQ(Written(*fromText), stored);

    // The reports gather over the test, so they are cleared before the one expected failure. The
    // comparison with a list of one message then also shows that nothing else was reported.
    engineReports.messages.clear();
    EXPECT_EQ(ReadEvent<SfxLightEvent>(LightChunk(5, "glow.dds", angles, 9)), nullptr);
    EXPECT_EQ(engineReports.messages, std::vector<std::string>{"Failure unserializing SfxLightEvent. Unknown version '5'"});
    // A chunk cut inside its keys fails; its key count is never trusted for
    // memory.
    std::string cut = stored.substr(0, stored.size() - 40);
    EXPECT_EQ(ReadEvent<SfxLightEvent>(cut), nullptr);
}

// ---- the light product

TEST_F(BodyEffectsTest, ALightIsMadeOnEachTargetWithItsSettingsAsText)
{
    // Kind 1 makes a spot light; 0 and 2 both make a point light. Each kind gets a body and a
    // package of its own, so the light counts do not mix.
    for (const uint8_t kind : {uint8_t(0), uint8_t(1), uint8_t(2)}) {
        SCOPED_TRACE(int(kind));
        auto* event = new SfxLightEvent;
        event->lightKind = kind;
        SceneBody* body = Body();
        // Counted after the body is made and before the event fires, so the difference is the
        // light alone.
        const size_t before = Lights();
        utlRefHandle<SfxPackage> package = Fired(event, body);
        SfxLightProduct* product = LightProduct(package);
        ASSERT_NE(product, nullptr);
        Light* light = product->GetLight();
        ASSERT_NE(light, nullptr);
        EXPECT_EQ(Lights(), before + 1);
        EXPECT_EQ(light->GetLightTypeTag(), kind == 1 ? kSpotTag : kPointTag);
        EXPECT_EQ(light->GetParent(), static_cast<gfxBodyBase*>(body->GetGfxBody()));
        // The event is left at its defaults apart from the kind, so the values from here on are
        // the defaults as they arrive at the light: priority 1, no shadows, range 10 and falloff
        // 0.7.
        EXPECT_FLOAT_EQ(Number(light, "Priority"), 1.0f);
        EXPECT_EQ(Property(light, "CastsShadows"), "false");
        EXPECT_EQ(Property(light, "ShadowQuality"), "Low");  // 0, as its enumeration names it
        EXPECT_EQ(Property(light, "Enabled"), "true");
        EXPECT_EQ(Property(light, "IsStatic"), "false");
        EXPECT_NEAR(Number(light, "Range"), 10.0f, 1e-5);
        EXPECT_NEAR(Number(light, "FalloffPercent"), 0.7f, 1e-6);
        // Stopping the package destroys the light.
        package->Stop(0, false);
        // The light is gone as soon as Stop returns, without a further Update. The product and
        // light pointers taken above must not be used after this.
        EXPECT_EQ(Lights(), before);
    }
}

// Key times are in seconds and the clocks in milliseconds. Each track has its own clock, so tracks
// of different lengths can loop side by side. The frames are 100 ms long and there are 25 of them,
// which ends the run at 2500 ms.
TEST_F(BodyEffectsTest, TheTracksRunOnTheirOwnClocksAndALowRangeSwitchesTheLightOff)
{
    auto* event = new SfxLightEvent;
    // Range: 1.0 at 0, 0.05 at 0.2 s, 5 at 0.4 s; red loops (0, 0), (2, 1);
    // green loops with no keys; blue holds its last key.
    event->tracks[SfxLightEvent::Range].keys.ClearKeys();
    event->tracks[SfxLightEvent::Range].keys.AddKey(0.0f, 1.0f);
    event->tracks[SfxLightEvent::Range].keys.AddKey(0.2f, 0.05f);
    event->tracks[SfxLightEvent::Range].keys.AddKey(0.4f, 5.0f);
    event->tracks[SfxLightEvent::Red].keys.ClearKeys();
    event->tracks[SfxLightEvent::Red].keys.AddKey(0.0f, 0.0f);
    event->tracks[SfxLightEvent::Red].keys.AddKey(2.0f, 1.0f);
    event->tracks[SfxLightEvent::Red].loop = true;
    event->tracks[SfxLightEvent::Green].keys.ClearKeys();
    // A looping track without keys has no length of its own, and its clock is expected to wrap at
    // 1000 ms instead.
    event->tracks[SfxLightEvent::Green].loop = true;
    event->tracks[SfxLightEvent::Blue].keys.ClearKeys();
    event->tracks[SfxLightEvent::Blue].keys.AddKey(0.0f, 0.0f);
    event->tracks[SfxLightEvent::Blue].keys.AddKey(0.1f, 0.5f);
    utlRefHandle<SfxPackage> package = Fired(event, Body());
    SfxLightProduct* product = LightProduct(package);
    ASSERT_NE(product, nullptr);
    Light* light = product->GetLight();
    // The first key's range, 1.0, is already applied when the marker fires, before an update has
    // run.
    EXPECT_TRUE(light->GetEnabled());
    EXPECT_NEAR(Number(light, "Range"), 1.0f, 1e-6);

    // The range and the enabled state are noted after each frame, so index 0 belongs to 0.1 s,
    // index 1 to 0.2 s and so on.
    std::vector<float> ranges;
    std::vector<bool> enabled;
    for (int frame = 1; frame <= 25; ++frame) {
        package->Update(100);
        ranges.push_back(Number(light, "Range"));
        enabled.push_back(light->GetEnabled());
        // The wrap happens past the end, not at it: after ten frames the clock still reads 1000,
        // and the eleventh takes it to 1100, which becomes 100.
        if (frame == 10) {
            // Green wrapped once past 1000: 1000 → 100 at the 11th frame.
            EXPECT_EQ(product->GetClock(SfxLightEvent::Green), 1000u);
        }
        if (frame == 11) {
            EXPECT_EQ(product->GetClock(SfxLightEvent::Green), 100u);
        }
    }
    // At 0.1 s the range is 0.525; at 0.2 s 0.05: off, the range left as it
    // was; at 0.3 s 2.525: on again.
    EXPECT_NEAR(ranges[0], 0.525f, 1e-5);
    // The interpolated range falls to 0.05 here, and that is too small for a lit light. The light
    // is switched off and the small range is not handed to it, so the property still reads 0.525
    // from the frame before.
    EXPECT_FALSE(enabled[1]);
    EXPECT_NEAR(ranges[1], 0.525f, 1e-5);
    EXPECT_TRUE(enabled[2]);
    // Halfway between the keys 0.05 at 0.2 s and 5 at 0.4 s: (0.05 + 5) / 2 = 2.525. The light
    // comes back by itself once the range is large enough again.
    EXPECT_NEAR(ranges[2], 2.525f, 1e-5);
    // Red, looping over 2 s, at a clock of 2500 → 500 ms: 0.25.
    EXPECT_EQ(product->GetClock(SfxLightEvent::Red), 500u);
    matColor colour;
    // A fresh binder reads the colour after the last frame, when red stands at 500 ms of its 2000
    // ms: a quarter of the way from 0 to 1.
    LightProperties read(light);
    ASSERT_TRUE(read.GetProperty("Color", colour));
    EXPECT_NEAR(colour.r, 0.25f, 1e-5);
    EXPECT_NEAR(colour.g, 1.0f, 1e-5);  // no keys: 1.0
    EXPECT_NEAR(colour.b, 0.5f, 1e-5);  // held past its last key
}

// Three ways for a light to end: its lifetime runs out, its body is removed, or the light itself
// is destroyed by someone else. Each way has its own block and package.
TEST_F(BodyEffectsTest, ALightLivesOneFramePastItsLifetimeAndEndsWithItsBodyOrLight)
{
    {
        auto* event = new SfxLightEvent;
        event->lifetime = 500;
        utlRefHandle<SfxPackage> package = Fired(event, Body());
        SfxLightProduct* product = LightProduct(package);
        ASSERT_NE(product, nullptr);
        // With a lifetime of 500 ms and frames of 100 ms the product is still alive after the
        // sixth update, at 600 ms, and ends in the seventh.
        for (int update = 1; update <= 6; ++update) {
            package->Update(100);
            EXPECT_TRUE(product->IsAlive()) << update;
        }
        package->Update(100);
        // The product is looked up anew because the package may have deleted it in that update.
        // The check accepts both outcomes, a product that is gone and one that is still listed but
        // dead.
        EXPECT_FALSE(LightProduct(package) && LightProduct(package)->IsAlive());
    }
    // Taken once the first block is over. Both blocks below compare with it, so each of them has
    // to leave no light behind.
    const size_t before = Lights();
    {
        SceneBody* body = Body();
        utlRefHandle<SfxPackage> package = Fired(new SfxLightEvent, body);
        ASSERT_NE(LightProduct(package), nullptr);
        package->OnBodyRemoved(body->GetGfxBody());
        // Removing the body takes the light with it at once; no update is needed for that.
        EXPECT_EQ(Lights(), before);
        EXPECT_FALSE(LightProduct(package) && LightProduct(package)->IsAlive());
    }
    {
        // Destroyed elsewhere: the product forgets it and never destroys it
        // again.
        utlRefHandle<SfxPackage> package = Fired(new SfxLightEvent, Body());
        SfxLightProduct* product = LightProduct(package);
        ASSERT_NE(product, nullptr);
        // The light master destroys the light while the product still points at it. The product
        // must be told during this call, since the next lines find it dead with a null light
        // before any update.
        EXPECT_TRUE(master->DestroyLight(product->GetLight()));
        EXPECT_FALSE(product->IsAlive());
        EXPECT_EQ(product->GetLight(), nullptr);
        package->Update(100);
        package->Stop(0, false);
        // The update and the stop have run over a product whose light was already gone, and the
        // count must still be the same as before. The product pointer is not touched again after
        // the update, which may have deleted it.
        EXPECT_EQ(Lights(), before);
    }
}

// ---- opacity

TEST_F(BodyEffectsTest, TheOldOpacityEventKeepsItsChunkAndOnlyWarns)
{
    // Version 1 stores a single time. Reading it fills both the first and the last time with it,
    // 70 here, and gives the middle time 100000, a value that the chunk does not contain.
    const std::string v1 = Chunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(SfxOpacityEvent::kTag, 1);
        const uint8_t marker = 3, location = 0;
        const float opacity = 0.25f;
        const int32_t time = 70;
        w.WriteByte(&marker);
        w.WriteByte(&location);
        w.WriteFloat(&opacity);
        w.WriteInt32(&time);
        w.EndChunk();
    });
    auto old = ReadEvent<SfxOpacityEvent>(v1);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->firstTime, 70);
    EXPECT_EQ(old->middleTime, 100000);
    EXPECT_EQ(old->lastTime, 70);
    // Version 2 as written reads back the same.
    auto again = ReadEvent<SfxOpacityEvent>(Written(*old));
    ASSERT_TRUE(again);
    EXPECT_EQ(Written(*again), Written(*old));
    EXPECT_FLOAT_EQ(again->opacity, 0.25f);

    engineReports.messages.clear();
    // The chunk has a header and no fields. It is refused because of its version number, which the
    // message names, and not because something is missing in it.
    const std::string v3 = Chunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(SfxOpacityEvent::kTag, 3);
        w.EndChunk();
    });
    EXPECT_EQ(ReadEvent<SfxOpacityEvent>(v3), nullptr);
    EXPECT_EQ(engineReports.messages,
              std::vector<std::string>{"Failure unserializing SfxOpacityEvent. Unknown version '3'"});

    // Captures the log from here on, so the warnings of the trigger below can be counted.
    Logged logged;
    SceneBody* first = Body();
    SceneBody* second = Body();
    auto* event = new SfxOpacityEvent;
    event->location = 1;  // the first target list
    utlRefHandle<SfxPackage> package = Started({event}, first);
    package->AddTarget(first, 1);
    package->AddTarget(second, 1);
    package->OnMarker(0);
    // Triggering the deprecated event creates no product. It logs one warning for each body in
    // list 1, which makes two, although the first body is the package's primary target as well.
    EXPECT_TRUE(package->GetProducts().empty());
    int warnings = 0;
    // The comparison binds tighter than the +=, so each line that contains the text adds 1 and
    // each other line adds 0.
    for (const std::string& line : logged.Lines())
        warnings += line.find("Morvane::SfxOpacityEvent::Trigger: SfxOpacityEvent is deprecated.  Use animated "
                              "version instead.") != std::string::npos;
    EXPECT_EQ(warnings, 2);
}

// The effect multiplies the body's own opacity by the track's factor and, when it ends, divides
// that factor out again if it is to restore. Working by factors instead of a saved value is what
// lets several effects share one body and end in any order.
TEST_F(BodyEffectsTest, AnimatedOpacityScalesTheBodysOwnOpacityByTheTrack)
{
    struct Row {
        const char* name;
        std::vector<std::pair<float, float>> keys;
        bool restore;
        float during;  // the body's opacity after the first update
        float after;   // after the product ends
    };
    // All rows start from an opacity of 0.8. A factor of 0.5 gives 0.4. A factor of 0 is held at
    // 0.001, giving 0.0008, because a true 0 could not be divided out again to get back to 0.8. An
    // empty track counts as a factor of 1.
    const Row rows[] = {
        {"factor 0 holds a thousandth", {{0.0f, 0.0f}}, true, 0.0008f, 0.8f},
        {"one key holds its factor", {{0.0f, 0.5f}}, true, 0.4f, 0.8f},
        {"no keys change nothing", {}, true, 0.8f, 0.8f},
        {"no restore keeps the last factor", {{0.0f, 0.5f}}, false, 0.4f, 0.4f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row takes a new body, since the last row leaves its body at 0.4.
        SceneBody* body = Body();
        body->SetOpacity(0.8f);
        auto* event = new SfxAnimateOpacityEvent;
        for (const auto& [time, factor] : row.keys)
            event->track.AddKey(time, factor);
        event->restoreOpacity = row.restore;
        utlRefHandle<SfxPackage> package = Fired(event, body);
        package->Update(16);
        EXPECT_NEAR(body->GetOpacity(), row.during, 1e-6);
        package->Stop(0, false);
        EXPECT_NEAR(body->GetOpacity(), row.after, 1e-6);
    }
    // Two products on one body stack, each dividing out only its own factor.
    SceneBody* body = Body();
    body->SetOpacity(0.8f);
    auto* shorter = new SfxAnimateOpacityEvent;
    shorter->track.AddKey(0.0f, 0.5f);
    // Only this one gets a short duration, so it ends during the updates below while the other
    // goes on.
    shorter->duration = 100;
    auto* longer = new SfxAnimateOpacityEvent;
    longer->track.AddKey(0.0f, 0.5f);
    utlRefHandle<SfxPackage> package = Started({shorter, longer}, body);
    package->OnMarker(0);
    package->Update(16);
    // Both factors are applied: 0.8 × 0.5 × 0.5 = 0.2.
    EXPECT_NEAR(body->GetOpacity(), 0.2f, 1e-6);
    for (int i = 0; i < 10; ++i)
        package->Update(16);
    // After 11 updates of 16 ms, 176 ms have passed and the 100 ms effect has ended. Its factor is
    // divided out, 0.2 / 0.5 = 0.4, and the factor of the longer effect stays. A restore to a
    // saved opacity would have put back 0.8 here.
    EXPECT_NEAR(body->GetOpacity(), 0.4f, 1e-6);
}

TEST_F(BodyEffectsTest, AnimatedOpacityEndsByItsDurationThoughItsTrackLoops)
{
    // A 1 s track under a 3 s duration: the track plays three times, and the
    // effect ends at 3000 ms of its own time.
    SceneBody* body = Body();
    auto* event = new SfxAnimateOpacityEvent;
    event->track.AddKey(0.0f, 1.0f);
    event->track.AddKey(1.0f, 0.5f);
    event->duration = 3000;
    utlRefHandle<SfxPackage> package = Fired(event, body);
    ASSERT_NE(dynamic_cast<SfxAnimateOpacityProduct*>(package->GetProducts().at(0)), nullptr);
    // The package deletes the product in the update that ends it.
    int updates = 0;
    // The limit of 1000 keeps the test from running forever if the effect should not end.
    while (!package->GetProducts().empty() && updates < 1000) {
        package->Update(100);
        ++updates;
    }
    // 3000 ms at 100 ms an update: the effect ends in the update that reaches its duration,
    // without the extra frame that a light gets.
    EXPECT_EQ(updates, 30);

    // Version 1 has no duration: the last key's time in milliseconds.
    const std::string v1 = Chunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(SfxAnimateOpacityEvent::kTag, 1);
        const uint8_t marker = 0, location = 0;
        const bool restore = true;
        const uint32_t count = 2;
        w.WriteByte(&marker);
        w.WriteByte(&location);
        w.WriteBool(&restore);
        w.WriteUint32(&count);
        // Two keys as (time, factor) pairs: factor 1 at 0 s and factor 0 at 2.5 s. The last time
        // gives the duration of 2500 ms.
        for (const float v : {0.0f, 1.0f, 2.5f, 0.0f})
            w.WriteFloat(&v);
        w.EndChunk();
    });
    auto read = ReadEvent<SfxAnimateOpacityEvent>(v1);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->duration, 2500u);
    // Version 1 has no hard point either, and it reads as 0.
    EXPECT_EQ(read->hardpoint, 0);
    // Writing uses the current version, so the duration that was worked out from the keys is now
    // stored as a field and must survive the second reading.
    auto again = ReadEvent<SfxAnimateOpacityEvent>(Written(*read));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->duration, 2500u);
    EXPECT_EQ(again->track.GetKeys().size(), 2u);
    engineReports.messages.clear();
    const std::string v4 = Chunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(SfxAnimateOpacityEvent::kTag, 4);
        w.EndChunk();
    });
    EXPECT_EQ(ReadEvent<SfxAnimateOpacityEvent>(v4), nullptr);
    EXPECT_EQ(engineReports.messages,
              std::vector<std::string>{"Failure unserializing SfxAnimateOpacityEvent. Unknown version '4'"});
}

TEST_F(BodyEffectsTest, KeyTimesFromTheFileGiveDurationsAndLoopsInRange)
{
    // An 'AOPC' of version 1 lasts as long as its track: a last key far
    // beyond the millisecond counter's range holds it at its largest, one
    // before 0 or NaN gives none.
    const auto v1 = [](float last) {
        // Builds a version 1 chunk with the keys (0, 1) and (last, 0.5), so the time of the second
        // key alone decides the duration.
        return Chunks(stoChunkBinary, [&](stoChunkWriter& w) {
            w.BeginChunk(SfxAnimateOpacityEvent::kTag, 1);
            const uint8_t marker = 0, location = 0;
            const bool restore = true;
            const uint32_t count = 2;
            w.WriteByte(&marker);
            w.WriteByte(&location);
            w.WriteBool(&restore);
            w.WriteUint32(&count);
            for (const float v : {0.0f, 1.0f, last, 0.5f})
                w.WriteFloat(&v);
            w.EndChunk();
        });
    };
    // Converting a float outside the integer's range is undefined in C++, so the reader has to
    // limit the value first. The third row lies just past the end: 4294967.5 s is 4294967500 ms,
    // 205 more than the largest 32-bit value, 4294967295. NaN compares false with everything and
    // needs the same care; it gives 0.
    const struct {
        float last;
        uint32_t duration;
    } durations[] = {{2.5f, 2500u}, {1e30f, 4294967295u}, {4294967.5f, 4294967295u}, {-2.0f, 0u}, {NAN, 0u}};
    for (const auto& row : durations) {
        SCOPED_TRACE(row.last);
        auto read = ReadEvent<SfxAnimateOpacityEvent>(v1(row.last));
        ASSERT_TRUE(read);
        EXPECT_EQ(read->duration, row.duration);
    }

    // A looping light track whose last key is that far away, or before 0,
    // never wraps: its clock runs on with the frames.
    for (const float last : {1e30f, -5.0f}) {
        SCOPED_TRACE(last);
        auto* event = new SfxLightEvent;
        ModifierTrack& range = event->tracks[SfxLightEvent::Range].keys;
        range.ClearKeys();
        // Both keys have the value 5, so the range stays 5 wherever the track is read and the
        // light must remain on, whatever the odd key time does to the interpolation.
        range.AddKey(0.0f, 5.0f);
        range.AddKey(last, 5.0f);
        event->tracks[SfxLightEvent::Range].loop = true;
        utlRefHandle<SfxPackage> package = Fired(event, Body());
        SfxLightProduct* product = LightProduct(package);
        ASSERT_NE(product, nullptr);
        for (int frame = 0; frame < 3; ++frame)
            package->Update(100);
        EXPECT_EQ(product->GetClock(SfxLightEvent::Range), 300u);
        EXPECT_TRUE(product->GetLight()->GetEnabled());
        package->Stop(0, false);
    }
}

// ---- camera shake and the tickle

std::vector<std::string>& Shakes()
{
    // The shake callback is a plain function pointer and cannot carry a test's own state, so the
    // calls are collected in this static list. It outlives a single test, which is why the test
    // clears it first.
    static std::vector<std::string> shakes;
    return shakes;
}

// Turns a call into one line of text, so position, arguments and order can be compared in a single
// step. %g drops trailing zeros: 1.0f prints as 1 and 0.5f as 0.5.
void RecordShake(const matVector3& p, float a, float b, float c, float d)
{
    char text[160];
    std::snprintf(text, sizeof text, "(%g, %g, %g) %g %g %g %g", p.x, p.y, p.z, a, b, c, d);
    Shakes().push_back(text);
}

// The shake creates no product; triggering it calls the global hook with the target's position and
// the event's four values, or does nothing when no hook is set.
TEST_F(BodyEffectsTest, ACameraShakeGoesToTheHookOncePerTargetOfTheFirstList)
{
    Shakes().clear();
    SceneBody* first = Body();
    SceneBody* second = Body();
    first->GetGfxBody()->EditTransform(~0u).SetPosition(matVector3(1.0f, 2.0f, 3.0f));
    second->GetGfxBody()->EditTransform(~0u).SetPosition(matVector3(4.0f, 5.0f, 6.0f));
    // Fires a new package on two bodies in list 1 and one in list 2. The body in list 2 is there
    // to show that it gets no call, and the primary target gets none beyond its entry in list 1.
    const auto fire = [&] {
        utlRefHandle<SfxPackage> package = Started({new SfxCameraShakeEvent}, first);
        package->AddTarget(first, 1);
        package->AddTarget(second, 1);
        package->AddTarget(Body(), 2);
        package->OnMarker(0);
        EXPECT_TRUE(package->GetProducts().empty());
    };
    // The hook is global to the program, so the test begins by clearing it. The first firing then
    // has to come through without a hook and record nothing.
    Morvane::SetCameraShakeCallback(nullptr);
    fire();
    EXPECT_TRUE(Shakes().empty());
    Morvane::SetCameraShakeCallback(&RecordShake);
    fire();
    // Cleared again before the checks, so that no later test calls into RecordShake.
    Morvane::SetCameraShakeCallback(nullptr);
    // One line for each target of list 1 in the order they were added. The four numbers after the
    // position, 1 0.5 8 0, are the event's default values.
    EXPECT_EQ(Shakes(), (std::vector<std::string>{"(1, 2, 3) 1 0.5 8 0", "(4, 5, 6) 1 0.5 8 0"}));

    auto shake = std::make_unique<SfxCameraShakeEvent>();
    shake->shake3 = 12.0f;
    auto read = ReadEvent<SfxCameraShakeEvent>(Written(*shake));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->location, 2);
    EXPECT_FLOAT_EQ(read->shake3, 12.0f);
    engineReports.messages.clear();
    const std::string v2 = Chunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(SfxCameraShakeEvent::kTag, 2);
        w.EndChunk();
    });
    EXPECT_EQ(ReadEvent<SfxCameraShakeEvent>(v2), nullptr);
    EXPECT_EQ(engineReports.messages,
              std::vector<std::string>{"Failure unserializing SfxCameraShakeEvent. Unknown version '2'"});
}

// Two effects are checked together. While the product lives it holds one count of forced updates
// on the blender, and on certain updates it marks the body's bounds as dirty so that they are
// worked out again.
TEST_F(BodyEffectsTest, TheTickleForcesPosesAndRefreshesTheBoundsEveryLimitthUpdate)
{
    struct Row {
        int32_t limit;
        std::vector<int> refreshed;  // the updates of the first seven that refresh
    };
    // A limit of 3 refreshes on updates 0, 3 and 6, so the first update refreshes straight away.
    // Limits of 0 and below are treated as refreshing on each update, which also keeps them from
    // being used as a divisor or step.
    const Row rows[] = {{0, {0, 1, 2, 3, 4, 5, 6}}, {-4, {0, 1, 2, 3, 4, 5, 6}}, {3, {0, 3, 6}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.limit);
        SceneBody* body = Body();
        body->CreateAnimationBlender();
        Morvane::AnimationBlender* blender = body->GetAnimationBlender(false);
        auto* event = new SfxCullingShapeTickleEvent;
        event->limit = row.limit;
        // The package is put together by hand here because the blender has to be handed over along
        // with the primary target. The target is set before the start, and the marker comes after
        // it.
        utlRefHandle<SfxPackage> package(new SfxPackage);
        package->LoadEvents(&world, {event});
        package->SetPrimaryTarget(body, 0, blender);
        package->Start(false);
        package->OnMarker(0);
        EXPECT_EQ(blender->GetForceUpdateCount(), 1);
        std::vector<int> refreshed;
        for (int update = 0; update < 7; ++update) {
            // The bounds are brought up to date before each update. If they are dirty afterwards,
            // it was this update that marked them.
            body->GetGfxBody()->UpdateBounds();
            ASSERT_FALSE(body->GetGfxBody()->AreBoundsDirty());
            package->Update(16);
            if (body->GetGfxBody()->AreBoundsDirty())
                refreshed.push_back(update);
        }
        EXPECT_EQ(refreshed, row.refreshed);
        package->Stop(0, false);
        package->Update(16);
        // The count is given back once the package has been stopped and updated once more.
        EXPECT_EQ(blender->GetForceUpdateCount(), 0);
    }
    // Two on one body count two forced poses, and none once both are gone.
    SceneBody* body = Body();
    body->CreateAnimationBlender();
    Morvane::AnimationBlender* blender = body->GetAnimationBlender(false);
    utlRefHandle<SfxPackage> package(new SfxPackage);
    package->LoadEvents(&world, {new SfxCullingShapeTickleEvent, new SfxCullingShapeTickleEvent});
    package->SetPrimaryTarget(body, 0, blender);
    package->Start(false);
    package->OnMarker(0);
    // It is a count and not a flag, so when one of two products ends the other still keeps the
    // poses forced.
    EXPECT_EQ(blender->GetForceUpdateCount(), 2);
    package->Stop(0, false);
    package->Update(16);
    EXPECT_EQ(blender->GetForceUpdateCount(), 0);

    auto tickle = std::make_unique<SfxCullingShapeTickleEvent>();
    tickle->limit = 9;
    auto read = ReadEvent<SfxCullingShapeTickleEvent>(Written(*tickle));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->limit, 9);
    // Version 1 stores nothing but the marker. The limit then reads as 1, which refreshes on each
    // update.
    const std::string v1 = Chunks(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(SfxCullingShapeTickleEvent::kTag, 1);
        const uint8_t marker = 4;
        w.WriteByte(&marker);
        w.EndChunk();
    });
    read = ReadEvent<SfxCullingShapeTickleEvent>(v1);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->limit, 1);
    EXPECT_EQ(read->GetMarker(), 4u);
}

// ---- transporter

// A body whose bounds are the box from min to max.
class Bounded : public gfxBody {
public:
    // GetBounds returns the fixed box, so a test can choose the extents without needing any
    // geometry.
    Bounded(const matVector3& min, const matVector3& max) { box.SetMinMax(min, max); }
    const phyBoundingBox& GetBounds() override { return box; }
    phyBoundingBox box;
};

TEST_F(BodyEffectsTest, TransporterLayersAreScaledToTheBodysBoundsAlongTheirAxes)
{
    auto* body = new SceneBody;
    body->Acquire();
    body->Acquire();
    body->SetGfxBody(new Bounded(matVector3(0, 0, 0), matVector3(4, 2, 1)));
    bodies.push_back(body);
    // The product is given a pointer to this event. The event is declared first, so it is
    // destroyed after both products that point to it.
    SfxTransporterVFXEvent event;
    // Made outside a package: only its transforms are asked for.
    SfxTransporterVFXProduct product(nullptr, body, false, &event);
    struct Row {
        int32_t type;
        float perMetreU, perMetreV;
        float u, v;  // the scale of the layer's texture coordinates
    };
    // The box measures 4 by 2 by 1. Type 0 divides by x and y (1/4, 1/2), type 1 by z and y (1,
    // 1/2), type 2 by x and z (1/4, 1). Types 3 and 5 take the values per metre as they are. A
    // value per metre of 0 is raised to 0.0001, so type 1 gives 0.0001 / 1 and 0.0001 / 2.
    const Row rows[] = {
        {0, 1, 1, 0.25f, 0.5f}, {1, 1, 1, 1.0f, 0.5f},         {2, 1, 1, 0.25f, 1.0f},
        {3, 1, 1, 1.0f, 1.0f},  {1, 0, 0, 0.0001f, 0.00005f}, {5, 3, 7, 3.0f, 7.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const matMatrix4x4 m = product.ComputeUVTransform(row.type, row.perMetreU, row.perMetreV, 0.0f);
        EXPECT_NEAR(m._11, row.u, 1e-9);
        EXPECT_NEAR(m._22, row.v, 1e-9);
        EXPECT_EQ(m._12, 0.0f);
        EXPECT_EQ(m._33, 1.0f);
    }
    // A quarter turn after the scale: (1, 0) scaled to (0.25, 0) turns to
    // (0, 0.25), row vectors.
    const matMatrix4x4 turned = product.ComputeUVTransform(0, 1, 1, 1.5707964f);
    EXPECT_NEAR(turned._11, 0.0f, 1e-7);
    EXPECT_NEAR(turned._12, 0.25f, 1e-7);
    // The other axis: (0, 1) is scaled to (0, 0.5), and the quarter turn takes that to (-0.5, 0).
    // Turning before scaling would swap the two factors.
    EXPECT_NEAR(turned._21, -0.5f, 1e-7);
    // A flat body gives a finite scale.
    auto* flat = new SceneBody;
    flat->Acquire();
    flat->Acquire();
    // The box has no height, so type 0 would divide by 0 for v. The extent is held at 0.0001 or
    // more, which gives 1 / 0.0001 = 10000.
    flat->SetGfxBody(new Bounded(matVector3(0, 0, 0), matVector3(4, 0, 1)));
    bodies.push_back(flat);
    SfxTransporterVFXProduct onFlat(nullptr, flat, false, &event);
    EXPECT_TRUE(std::isfinite(onFlat.ComputeUVTransform(0, 1, 1, 0.0f)._22));
    EXPECT_FLOAT_EQ(onFlat.ComputeUVTransform(0, 1, 1, 0.0f)._22, 10000.0f);

    EXPECT_EQ(SfxTransporterVFXProduct::ProjectionIndex(4, 3, 5), 11);
    EXPECT_EQ(SfxTransporterVFXProduct::ProjectionIndex(-1, 0, 0), 18);
    // No effect in this test's assets: the product is dead from the start.
    EXPECT_FALSE(product.IsAlive());
    EXPECT_EQ(product.GetEffectIndex(), -1);
}

// A layer's texture, projection, rotation, UV per metre and the offsets
// written as version 2 stored them: u, v and the rotation together, then
// two tracks that are read and dropped.
void WriteOldLayer(stoChunkWriter& w, const char* texture, int32_t type, float u, float v, float rotation)
{
    assId(texture).Serialize(w);
    w.WriteInt32(&type);
    for (const float f : {u, v, rotation, 2.0f, 3.0f})
        w.WriteFloat(&f);
    // The contents of the dropped tracks differ from what the test expects of the layer: the flag
    // is true and the key is 9. If they ended up in the offset tracks, the checks on the flag and
    // the single key would fail. They must still be read in full, or the next layer starts at the
    // wrong place.
    for (int t = 0; t < 2; ++t) {
        const bool flag = true;
        const float low = -1.0f, high = 1.0f, key[2] = {0.5f, 9.0f};
        const uint32_t count = 1;
        w.WriteBool(&flag);
        w.WriteFloat(&low);
        w.WriteFloat(&high);
        w.WriteUint32(&count);
        w.WriteFloat(&key[0]);
        w.WriteFloat(&key[1]);
    }
}

TEST_F(BodyEffectsTest, TransporterChunksOfEveryVersion)
{
    // Gives the value of a track's only key. With no key or several it gives -999, which matches
    // no expected offset, so a wrong number of keys also fails the comparison.
    const auto single = [](const SfxTransporterVFXEvent::OffsetTrack& t) {
        return t.keys.GetKeys().size() == 1 ? t.keys.GetKeys()[0].weight : -999.0f;
    };
    // Version 2, and 3 with the accessory point after it.
    for (const uint32_t version : {2u, 3u}) {
        SCOPED_TRACE(version);
        auto e = ReadEvent<SfxTransporterVFXEvent>(Chunks(stoChunkBinary, [&](stoChunkWriter& w) {
            w.BeginChunk(SfxTransporterVFXEvent::kTag, version);
            const uint8_t marker = 2, location = 1;
            const uint32_t duration = 1500;
            w.WriteByte(&marker);
            w.WriteByte(&location);
            w.WriteUint32(&duration);
            // The three layers have different numbers throughout, so a layer or field read out of
            // place shows.
            WriteOldLayer(w, "a.dds", 0, 0.1f, 0.2f, 0.3f);
            WriteOldLayer(w, "b.dds", 1, 0.4f, 0.5f, 0.6f);
            WriteOldLayer(w, "c.dds", 2, 0.7f, 0.8f, 0.9f);
            if (version == 3) {
                const uint8_t cp = 28;
                w.WriteByte(&cp);
            }
            w.EndChunk();
        }));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->duration, 1500u);
        // Version 2 has no accessory point, and it reads as 0.
        EXPECT_EQ(e->accessoryCP, version == 3 ? 28 : 0);
        EXPECT_STREQ(e->layers[2].texture.GetNameText(), "c.dds");
        EXPECT_EQ(e->layers[1].projectionType, 1);
        EXPECT_FLOAT_EQ(e->layers[1].rotation, 0.6f);
        EXPECT_FLOAT_EQ(e->layers[1].perMetreV, 3.0f);
        // The fixed offsets of the old layer become tracks with a single key, which hold the same
        // value for the whole effect.
        EXPECT_FLOAT_EQ(single(e->layers[1].u), 0.4f);
        EXPECT_FLOAT_EQ(single(e->layers[1].v), 0.5f);
        EXPECT_FALSE(e->layers[1].u.flag);
    }
    // Version 1: one projection choice for all three layers.
    const auto v1 = [](int32_t choice) {
        return Chunks(stoChunkBinary, [&](stoChunkWriter& w) {
            w.BeginChunk(SfxTransporterVFXEvent::kTag, 1);
            const uint8_t marker = 0, location = 0;
            const uint32_t duration = 0;
            w.WriteByte(&marker);
            w.WriteByte(&location);
            w.WriteUint32(&duration);
            w.WriteInt32(&choice);
            for (const char* t : {"a.dds", "b.dds", "c.dds"})
                assId(t).Serialize(w);
            // Each layer has six floats. The third and fourth are its u and v offsets: 0.25 and
            // 0.5 for layer 0, then 1 more for each further layer.
            for (int layer = 0; layer < 3; ++layer)
                for (const float f : {1.0f, 1.0f, 0.25f + float(layer), 0.5f + float(layer), 7.0f, 7.0f})
                    w.WriteFloat(&f);
            w.EndChunk();
        });
    };
    struct Choice {
        int32_t choice;
        int32_t types[3];
        float rotations[3];
        float u[3], v[3];  // the offsets' single keys
    };
    const float q = 1.5707964f;
    // The one choice is spread over the layers as a projection type and a rotation for each. A
    // layer that gets a quarter turn has its offsets turned as well, (u, v) to (v, -u): layer 0
    // goes from (0.25, 0.5) to (0.5, -0.25). The choice 9, which has no such mapping, gives type 0
    // without rotation on all three layers.
    const Choice choices[] = {
        {0, {4, 3, 3}, {0, 0, 0}, {0.25f, 1.25f, 2.25f}, {0.5f, 1.5f, 2.5f}},
        {1, {4, 4, 3}, {q, 0, 0}, {0.5f, 1.25f, 2.25f}, {-0.25f, 1.5f, 2.5f}},
        {2, {4, 3, 3}, {q, q, 0}, {0.5f, 1.5f, 2.25f}, {-0.25f, -1.25f, 2.5f}},
        {9, {0, 0, 0}, {0, 0, 0}, {0.25f, 1.25f, 2.25f}, {0.5f, 1.5f, 2.5f}},
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.choice);
        auto e = ReadEvent<SfxTransporterVFXEvent>(v1(c.choice));
        ASSERT_TRUE(e);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(e->layers[size_t(i)].projectionType, c.types[i]) << i;
            EXPECT_FLOAT_EQ(e->layers[size_t(i)].rotation, c.rotations[i]) << i;
            EXPECT_FLOAT_EQ(single(e->layers[size_t(i)].u), c.u[i]) << i;
            EXPECT_FLOAT_EQ(single(e->layers[size_t(i)].v), c.v[i]) << i;
        }
    }
    // Version 4 as written reads back byte for byte in both forms; version 5
    // is refused without a report.
    SfxTransporterVFXEvent made;
    made.duration = 2000;
    made.accessoryCP = 61;
    made.layers[2].projectionType = 5;
    made.layers[0].u.keys.AddKey(2.0f, 1.0f);
    made.layers[0].u.flag = true;
    const std::string stored = Written(made);
    auto back = ReadEvent<SfxTransporterVFXEvent>(stored);
    ASSERT_TRUE(back);
    EXPECT_EQ(Written(*back), stored);
    auto fromText = ReadEvent<SfxTransporterVFXEvent>(Written(made, stoChunkText));
    ASSERT_TRUE(fromText);
    EXPECT_EQ(Written(*fromText), stored);
    // The layer was not touched above, so this is the default texture name after a trip through
    // the chunk.
    EXPECT_STREQ(back->layers[1].texture.GetNameText(), "DefaultTexture.dds");
    // Cleared for the check below that a newer version gives null in silence, unlike the other
    // events here, which report the unknown version.
    engineReports.messages.clear();
    EXPECT_EQ(ReadEvent<SfxTransporterVFXEvent>(Chunks(stoChunkBinary,
                                                        [](stoChunkWriter& w) {
                                                            w.BeginChunk(SfxTransporterVFXEvent::kTag, 5);
                                                            w.EndChunk();
                                                        })),
              nullptr);
    EXPECT_TRUE(engineReports.messages.empty());
    // A chunk cut in the middle names the field it stopped at.
    EXPECT_EQ(ReadEvent<SfxTransporterVFXEvent>(stored.substr(0, stored.size() - 6)), nullptr);
    // The list was empty just before, so the one message comes from the cut chunk.
    EXPECT_EQ(engineReports.messages.size(), 1u);
}

// ---- motion blur

class MotionBlurTest : public BodyEffectsTest {
protected:
    // The copies are placed in the world as bodies, while the bodies made by the tests are not
    // counted here. Zero therefore means that no copy is left.
    size_t InWorld() const { return world.GetBodyContainer()->GetNumBodies(); }
    // The product as the package holds it now, or null once it has ended. It must be asked for
    // again after an update that may end it.
    SfxMotionBlurProduct* Blur(const utlRefHandle<SfxPackage>& package)
    {
        return package->GetProducts().empty() ? nullptr
                                               : dynamic_cast<SfxMotionBlurProduct*>(package->GetProducts()[0]);
    }
};

// Time moves in steps of 16 ms. The spawning lasts 500 ms, and a copy lives for 1000 ms, so the
// product goes on after the spawning until its last copy has gone.
TEST_F(MotionBlurTest, WithTheDefaultsCopiesAreMadeForHalfASecondAndGoASecondLater)
{
    SceneBody* body = Body();
    utlRefHandle<SfxPackage> package = Fired(new SfxMotionBlurEvent, body);
    ASSERT_NE(Blur(package), nullptr);
    std::vector<int32_t> spawned;
    int32_t ended = -1;
    for (int32_t t = 16; t <= 3000; t += 16) {
        package->Update(16);
        SfxMotionBlurProduct* blur = Blur(package);
        if (!blur) {
            ended = t;
            break;
        }
        // The newest copy is last in the list, so a changed spawn time there means that this
        // update added one. Between the last spawn and the end the newest copy stays the same and
        // is not noted twice.
        if (!blur->GetImages().empty() &&
            (spawned.empty() || blur->GetImages().back().spawnTime != spawned.back()))
            spawned.push_back(blur->GetImages().back().spawnTime);
        for (const auto& image : blur->GetImages())
            EXPECT_EQ(image.body->GetWorld(), &world);
    }
    // Package times 16 to 496: one copy an update while spawning lasts.
    ASSERT_EQ(spawned.size(), 31u);
    EXPECT_EQ(spawned.front(), 16);
    EXPECT_EQ(spawned.back(), 496);
    // The last lives to 1496 and goes at the first update after.
    EXPECT_EQ(ended, 1504);
    EXPECT_EQ(InWorld(), 0u);
}

// Spans a file can hold at the ends of their range: the times are held in
// range rather than wrapping (a signed overflow), a duration far below zero
// spawns only the first copy, one far above keeps spawning, and the copies
// live to the largest time.
TEST_F(MotionBlurTest, DurationsIntervalsAndLivesAtTheEndsOfTheirRangeHoldTheTimesInRange)
{
    const struct {
        const char* name;
        int32_t duration, interval, life;
        size_t copies;  // after ten updates of 16 ms
    } rows[] = {
        {"a duration near the lowest", INT32_MIN + 8, 0, 1000, 1},
        {"a duration near the highest", INT32_MAX - 8, 0, 1000, 10},
        {"an interval near the highest", 500, INT32_MAX - 8, 1000, 1},
        {"a life near the highest", 500, 0, INT32_MAX - 8, 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto* event = new SfxMotionBlurEvent;
        event->spawnDuration = row.duration;
        event->spawnInterval = row.interval;
        event->imageLife = row.life;
        utlRefHandle<SfxPackage> package = Fired(event, Body());
        for (int i = 0; i < 10; ++i)
            package->Update(16);
        SfxMotionBlurProduct* blur = Blur(package);
        ASSERT_NE(blur, nullptr);
        EXPECT_EQ(blur->GetImages().size(), row.copies);
        // Ends the long effects by hand, as some would otherwise last for weeks. The update after
        // it lets the package remove the product.
        blur->Stop(0, 0);
        package->Update(16);
    }
}

TEST_F(MotionBlurTest, EachCopySlidesFromThePoseBeforeItToItsOwnAndGrowsByItsScale)
{
    auto* event = new SfxMotionBlurEvent;
    event->imageScale = 1.2f;
    event->spawnInterval = 0;
    SceneBody* body = Body();
    utlRefHandle<SfxPackage> package = Fired(event, body);
    // Moved after the trigger: the first copy slides from the pose at the
    // product's creation to the pose at the first update.
    body->GetGfxBody()->EditTransform(~0u).SetPosition(matVector3(1.0f, 0.0f, 0.0f));
    package->Update(100);
    body->GetGfxBody()->EditTransform(~0u).SetPosition(matVector3(3.0f, 0.0f, 0.0f));
    package->Update(100);
    SfxMotionBlurProduct* blur = Blur(package);
    ASSERT_NE(blur, nullptr);
    ASSERT_EQ(blur->GetImages().size(), 2u);
    // These refer into the product's own list, so they are used up before the next update adds a
    // copy, which may move the elements.
    const auto& first = blur->GetImages()[0];
    const auto& second = blur->GetImages()[1];
    // The trail is continuous: a copy starts at the pose where the one before it ended. The first
    // has no predecessor and starts at x = 0, where the body was when the product was made.
    EXPECT_EQ(first.start.GetPosition().x, 0.0f);
    EXPECT_EQ(first.end.GetPosition().x, 1.0f);
    EXPECT_EQ(second.start.GetPosition().x, 1.0f);
    EXPECT_EQ(second.end.GetPosition().x, 3.0f);
    EXPECT_FLOAT_EQ(second.end.GetUniformScale(), 1.2f);
    // At package time 200 the first copy (made at 100, living 1000 ms) is a
    // tenth of the way: x 0.1, scale 1.02.
    gfxBody* copy = first.body->GetGfxBody();
    // Its age is 200 - 100 = 100 ms of 1000, a fraction of 0.1. The position is 0 + 0.1 × 1 = 0.1
    // and the scale 1 + 0.1 × 0.2 = 1.02.
    EXPECT_NEAR(copy->GetTransform().GetPosition().x, 0.1f, 1e-6);
    EXPECT_NEAR(copy->GetTransform().GetUniformScale(), 1.02f, 1e-6);
    // The copy has a graphics body of its own, so sliding and scaling it leaves the original where
    // it is.
    EXPECT_NE(copy, body->GetGfxBody());

    // A replaced body continues the trail from its own pose.
    SceneBody* other = Body();
    other->GetGfxBody()->EditTransform(~0u).SetPosition(matVector3(10.0f, 0.0f, 0.0f));
    package->OnBodyReplaced(body->GetGfxBody(), other->GetGfxBody());
    package->Update(100);
    ASSERT_EQ(blur->GetImages().size(), 3u);
    // Starting at 3, the end of the second copy, would draw a streak between the old body and the
    // new one.
    EXPECT_EQ(blur->GetImages()[2].start.GetPosition().x, 10.0f);

    // A stop with a fade shortens the spawning; without one all goes at once.
    blur->Stop(0, 100);
    // At 300 ms, 200 of the 500 ms of spawning were left; the fade of 100 ms cuts that down.
    EXPECT_EQ(blur->GetRemaining(), 100);
    EXPECT_TRUE(blur->IsAlive());
    blur->Stop(0, 0);
    // The product is dead as soon as Stop returns, but it stays in the package until the next
    // update, which removes it and its copies.
    EXPECT_FALSE(blur->IsAlive());
    package->Update(16);
    EXPECT_EQ(Blur(package), nullptr);
    EXPECT_EQ(InWorld(), 0u);
}

// The spawning and the lives are set far longer than the 3200 ms of the test, so no copy goes
// because of its age. What limits the list is kMaxImages alone.
TEST_F(MotionBlurTest, ALongTrailKeepsOnlyItsNewestCopies)
{
    auto* event = new SfxMotionBlurEvent;
    event->spawnDuration = 100000;
    event->spawnInterval = 0;
    event->imageLife = 100000;
    utlRefHandle<SfxPackage> package = Fired(event, Body());
    for (int i = 0; i < 200; ++i)
        package->Update(16);
    SfxMotionBlurProduct* blur = Blur(package);
    ASSERT_NE(blur, nullptr);
    EXPECT_EQ(blur->GetImages().size(), SfxMotionBlurProduct::kMaxImages);
    EXPECT_EQ(blur->GetImages().back().spawnTime, 200 * 16);
    // The oldest copies are dropped from the front. Of 200 copies made at 16, 32 and so on up to
    // 3200, those numbered 200 - kMaxImages + 1 to 200 remain.
    EXPECT_EQ(blur->GetImages().front().spawnTime, int32_t(200 - SfxMotionBlurProduct::kMaxImages + 1) * 16);
    // A dropped copy must also leave the world; otherwise bodies would pile up there that no
    // product knows about.
    EXPECT_EQ(InWorld(), SfxMotionBlurProduct::kMaxImages);

    // The chunk: version 1 round trip, others refused.
    SfxMotionBlurEvent made;
    made.hardpoint = 4;
    made.imageLife = 750;
    made.additive = false;
    auto read = ReadEvent<SfxMotionBlurEvent>(Written(made));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->hardpoint, 4);
    EXPECT_EQ(read->imageLife, 750);
    EXPECT_FALSE(read->additive);
    engineReports.messages.clear();
    EXPECT_EQ(ReadEvent<SfxMotionBlurEvent>(Chunks(stoChunkBinary,
                                                    [](stoChunkWriter& w) {
                                                        w.BeginChunk(SfxMotionBlurEvent::kTag, 2);
                                                        w.EndChunk();
                                                    })),
              nullptr);
    EXPECT_EQ(engineReports.messages,
              std::vector<std::string>{"Failure unserializing SfxMotionBlurEvent. Unknown version '2'"});
}

}  // namespace
