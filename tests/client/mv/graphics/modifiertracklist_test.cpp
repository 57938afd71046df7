// Modifier tracks and track lists: evaluation as one table, sorted
// insertion, scaling, the builders' keys worked out by hand; lists that loop
// or clamp, write every weight before any modifier applies, keep feeding a
// disabled modifier, refuse a track twice and give back what they refuse;
// the light modifiers applied to real lights; the manager's one list per
// light, its play order and ids, and a destroyed light's list freed; the
// modifiers saved in the lights file and playing after the load.
#include "lightmaster_fixture.h"

#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightimplspot.h"
#include "client/mv/graphics/lightmodifier.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/lightsfile.h"
#include "client/mv/graphics/modifiertracklist.h"
#include "ostrel2/properties/proProperty.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using Morvane::Light;
using Morvane::LightModifierManager;
using Morvane::ModifierTrack;
using Morvane::ModifierTrackList;
using namespace lighttest;

// The track is allocated for a list or manager to take over; the caller doesn't delete it after
// handing it on, even when the registration is refused.
ModifierTrack* Track(std::initializer_list<std::pair<float, float>> keys)
{
    auto* t = new ModifierTrack;
    for (const auto& [time, weight] : keys)
        t->AddKey(time, weight);
    return t;
}

// Between keys the weight is linear: halfway from (0, 0) to (2, 1) it is 0.5. Past the last key
// the last weight holds. With several keys, a time before a first key that lies later than 0 gives
// 1.0 and not that key's weight, while a single key gives its weight at any time. No keys at all,
// or a time that is not a number, gives 1.0.
TEST(ModifierTrack, EvaluateAsOneTable)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        std::vector<std::pair<float, float>> keys;
        float time;
        // Two keys at one time make a step: in the sixth row the weight climbs to 0.2 just before
        // time 1, and at exactly 1 the later key's 0.8 applies.
        float weight;
    } rows[] = {
        {{{0, 0}, {2, 1}}, 1, 0.5f},
        {{{0, 0}, {2, 1}}, -1, 0},
        {{{0, 0}, {2, 1}}, 5, 1},
        {{{1, 0.3f}, {2, 0.9f}}, 0.5f, 1.0f},
        {{{1, 0.3f}, {2, 0.9f}}, 1, 0.3f},
        {{{0, 0}, {1, 0.2f}, {1, 0.8f}, {2, 1}}, 1, 0.8f},
        {{}, 7, 1.0f},
        {{{3, 0.25f}}, -4, 0.25f},
        {{{3, 0.25f}}, 9, 0.25f},
        {{{0, 0}, {2, 1}}, nan, 1.0f},
    };
    for (const Row& row : rows) {
        ModifierTrack t;
        for (const auto& [time, weight] : row.keys)
            t.AddKey(time, weight);
        EXPECT_FLOAT_EQ(t.Evaluate(row.time), row.weight) << row.keys.size() << " keys at " << row.time;
    }
    // An empty track still reports a length of 1, not 0.
    EXPECT_FLOAT_EQ(ModifierTrack().GetLength(), 1.0f);
}

TEST(ModifierTrack, KeysOfEqualTimeKeepTheirOrderAndScalingAndBuilders)
{
    ModifierTrack t;
    // The times go in as 1, 0, 1, 1. The 0 has to move to the front, and each further 1 goes
    // behind those already there, which the weights 0.1, 0.2, 0.3 make visible.
    t.AddKey(1, 0.1f);
    t.AddKey(0, 0.0f);
    t.AddKey(1, 0.2f);
    t.AddKey(1, 0.3f);
    ASSERT_EQ(t.GetKeys().size(), 4u);
    EXPECT_EQ(t.GetKeys()[1].weight, 0.1f);
    EXPECT_EQ(t.GetKeys()[2].weight, 0.2f);
    EXPECT_EQ(t.GetKeys()[3].weight, 0.3f);
    ModifierTrack zero;
    zero.AddKey(0, 0.5f);
    // The only key is at time 0, so there is no length to scale from. The key must stay at 0
    // rather than become the result of a division by zero.
    zero.ScaleToLength(4);
    EXPECT_EQ(zero.GetKeys()[0].time, 0.0f);
    t.ScaleToLength(3);
    EXPECT_FLOAT_EQ(t.GetKeys()[3].time, 3.0f);

    // Count 4, length 2: x = 0, 1/4, 1/2, 3/4 at times 0, 0.5, 1, 1.5.
    struct Row {
        // Cosine and sine run as 0.5 + 0.5 * cos or sin of a full turn times x: at x = 1/4 the
        // cosine gives 0.5 and the sine 1. A count of 4 produces five keys, the last at the full
        // length repeating the first weight, so a looped track joins up without a jump.
        ModifierTrack* track;
        std::vector<std::pair<float, float>> keys;
    } rows[] = {
        {ModifierTrack::CreateCosine(4, 2), {{0, 1}, {0.5f, 0.5f}, {1, 0}, {1.5f, 0.5f}, {2, 1}}},
        {ModifierTrack::CreateSine(4, 2), {{0, 0.5f}, {0.5f, 1}, {1, 0.5f}, {1.5f, 0}, {2, 0.5f}}},
        {ModifierTrack::CreateRamp(0.2f, 0.7f, 3), {{0, 0.2f}, {3, 0.7f}}},
    };
    for (const Row& row : rows) {
        ASSERT_EQ(row.track->GetKeys().size(), row.keys.size());
        for (size_t i = 0; i < row.keys.size(); ++i) {
            EXPECT_NEAR(row.track->GetKeys()[i].time, row.keys[i].first, 1e-6f) << i;
            EXPECT_NEAR(row.track->GetKeys()[i].weight, row.keys[i].second, 1e-6f) << i;
        }
        // The builders hand over a new track, and here no list takes it.
        delete row.track;
    }
    ModifierTrack* random = ModifierTrack::CreateRandom(6, 5);
    // Unlike the periodic builders, the count here includes both ends: 6 asks for exactly six
    // keys, from 0 to the length. The weights are random and are left unchecked.
    ASSERT_EQ(random->GetKeys().size(), 6u);
    EXPECT_EQ(random->GetKeys().front().time, 0.0f);
    EXPECT_EQ(random->GetKeys().back().time, 5.0f);
    delete random;
}

class TrackListTest : public LightMasterFixture {
protected:
    // A track list works on a light's properties object, which is reached through a
    // LightProperties binder. The binder is kept in `binders` so that the pointer returned here
    // outlives the call.
    Morvane::LightImplProps* Props(Light* light)
    {
        binders.push_back(std::make_unique<Morvane::LightProperties>(light));
        return binders.back()->GetProperties();
    }
    float Intensity(Light* light)
    {
        // Reads through a binder of its own, so the value comes from the light and not from
        // something a list or modifier holds.
        float v = 0;
        Morvane::LightProperties(light).GetProperty("Intensity", v);
        return v;
    }
    std::vector<std::unique_ptr<Morvane::LightProperties>> binders;
    void TearDown() override
    {
        // The binders refer to lights of the master, so they go before the base fixture takes the
        // lights down.
        binders.clear();
        LightMasterFixture::TearDown();
    }
};

// Weights written at 0.5 s steps: looping wraps with the remainder, the
// other clamps; a list whose track ends at time 0 gives 1.0.
TEST_F(TrackListTest, LoopingAndClampingListsWriteTheirWeights)
{
    Light* light = master->CreateLight(kLIPT);
    struct Row {
        bool looping;
        // The fourth step lands exactly on the end, time 2, and gives 1.0 in both rows: a looping
        // list wraps only once it is past the end. At 2.5 the looping one is back at 0.5 and gives
        // 0.25, while the other stays at 1.0.
        std::vector<float> weights;
    } rows[] = {{true, {0.25f, 0.5f, 0.75f, 1.0f, 0.25f}}, {false, {0.25f, 0.5f, 0.75f, 1.0f, 1.0f}}};
    for (const Row& row : rows) {
        ModifierTrackList list(Props(light));
        list.SetLooping(row.looping);
        auto* m = new Morvane::IntensityModifier;
        // The list takes over both the track and the modifier, so `m` may be read only while the
        // list lives. It was never enabled, yet its weight is written all the same.
        ASSERT_TRUE(list.RegisterTrack(Track({{0, 0}, {2, 1}}), m));
        for (float w : row.weights) {
            list.Update(0.5f);
            EXPECT_FLOAT_EQ(m->GetWeight(), w) << row.looping;
        }
    }
    ModifierTrackList ending(Props(light));
    ending.SetLooping(true);
    // Looping over a length of 0 would mean a remainder by zero; the expected 1.0 is neither of
    // the two key weights.
    auto* m = new Morvane::IntensityModifier;
    ASSERT_TRUE(ending.RegisterTrack(Track({{0, 0.3f}, {0, 0.6f}}), m));
    ending.Update(0.1f);
    EXPECT_FLOAT_EQ(m->GetWeight(), 1.0f);

    // Ten days in, a 16 ms step still moves the weight.
    ModifierTrackList late(Props(light));
    late.SetLooping(true);
    auto* lm = new Morvane::IntensityModifier;
    ASSERT_TRUE(late.RegisterTrack(Track({{0, 0}, {2, 1}}), lm));
    // Ten days are 864000 seconds, where neighbouring floats lie 0.0625 apart, so a float clock
    // would lose a 0.016 step entirely. The clock must be a double. The expected change is 0.016 /
    // 2 = 0.008, and as 864000 is a multiple of the 2 s length, no wrap falls between the two
    // readings.
    late.SetTime(10.0 * 86400.0);
    late.Update(0.016f);
    const float before = lm->GetWeight();
    late.Update(0.016f);
    EXPECT_NEAR(lm->GetWeight() - before, 0.008f, 1e-4f);
}

// Two intensity modifiers on one light: both weights are written first,
// then the later applies last and wins; a disabled one keeps its weight and
// applies it once enabled.
TEST_F(TrackListTest, AllWeightsBeforeAnyApplyAndDisabledModifiersKeepReceiving)
{
    Light* light = master->CreateLight(kLIPT);
    ModifierTrackList list(Props(light));
    auto* first = new Morvane::IntensityModifier;
    auto* second = new Morvane::IntensityModifier;
    // Modifiers start out disabled, so only the first one acts on the light until the second is
    // enabled below.
    first->SetEnabled(true);
    ASSERT_TRUE(list.RegisterTrack(Track({{0, 0.2f}, {1, 0.2f}}), first));
    ASSERT_TRUE(list.RegisterTrack(Track({{0, 0.7f}, {1, 0.7f}}), second));
    list.Update(0.5f);
    EXPECT_FLOAT_EQ(Intensity(light), 0.2f) << "the second is disabled";
    EXPECT_FLOAT_EQ(second->GetWeight(), 0.7f) << "but has its weight";
    second->SetEnabled(true);
    list.Update(0.5f);
    EXPECT_FLOAT_EQ(Intensity(light), 0.7f) << "the later wins";
    second->SetEnabled(false);
    list.Update(0.5f);
    // Disabling restores nothing by itself. The intensity is back at 0.2 because the first
    // modifier applies again on each Update and the second no longer overwrites it.
    EXPECT_FLOAT_EQ(Intensity(light), 0.2f);

    // The track belongs to the list already, so this refusal must leave it alone while dropping
    // the new modifier; deleting both would leave the first entry with a dangling track.
    ModifierTrack* again = list.GetTrack(first);
    EXPECT_FALSE(list.RegisterTrack(again, new Morvane::IntensityModifier)) << "a track held already";

    // A colour modifier on a hemispheric light's list is refused and, held
    // by nobody, deleted with its track (the leak check sees them otherwise).
    Light* sky = master->CreateLight(kLIHS);
    ModifierTrackList skyList(Props(sky));
    EXPECT_FALSE(skyList.RegisterTrack(Track({{0, 1}}), new Morvane::ColorModifier));
}

TEST_F(TrackListTest, TheModifiersApplyAsOneTable)
{
    Light* point = master->CreateLight(kLIPT);
    Light* spot = master->CreateLight(kLISP);
    const float turn = 6.2831855f;
    struct Row {
        const char* what;
        Light* light;
        // A function and not a finished object, because each row needs a fresh modifier that is
        // released at the end of its turn.
        std::function<Morvane::Modifier*()> make;
        float weight;
        const char* property;
        std::function<void(Morvane::LightProperties&)> check;
    };
    const auto floatIs = [](const char* name, float v) {
        return [name, v](Morvane::LightProperties& b) {
            // Starts at -1, which no row expects, so a property that can't be read doesn't pass as
            // an intensity of 0.
            float got = -1;
            b.GetProperty(name, got);
            EXPECT_NEAR(got, v, 1e-5f) << name;
        };
    };
    const auto colourIs = [](matColor c) {
        return [c](Morvane::LightProperties& b) {
            matColor got;
            b.GetProperty("Color", got);
            EXPECT_NEAR(got.r, c.r, 1e-5f);
            EXPECT_NEAR(got.g, c.g, 1e-5f);
            EXPECT_NEAR(got.b, c.b, 1e-5f);
        };
    };
    const auto rotationIs = [](float angle) {
        return [angle](Morvane::LightProperties& b) {
            auto* p = static_cast<Morvane::LightImplPropsPoint*>(b.GetProperties());
            const matQuaternion q = p->GetLocalOrientation();
            // For a turn about the y axis, y is the sine and w the cosine of half the angle; a
            // quarter turn gives 0.7071 for both. A full turn gives w = -1 and no turn gives w =
            // 1, so the two can be told apart although they orient the light alike.
            EXPECT_NEAR(q.y, std::sin(angle * 0.5f), 1e-5f);
            EXPECT_NEAR(q.w, std::cos(angle * 0.5f), 1e-5f);
        };
    };
    // Weights outside 0 to 1 are treated by kind: intensity passes 1.5 straight through, while
    // colour stops at its end value for 2, and rotation stops at no turn for -1 and at one full
    // turn for 3.
    std::vector<Row> rows = {
        {"intensity 0", point, [] { return new Morvane::IntensityModifier; }, 0.0f, "", floatIs("Intensity", 0.0f)},
        {"intensity 1", point, [] { return new Morvane::IntensityModifier; }, 1.0f, "", floatIs("Intensity", 1.0f)},
        {"intensity 1.5", point, [] { return new Morvane::IntensityModifier; }, 1.5f, "", floatIs("Intensity", 1.5f)},
        {"range", point,
         [] {
             // The first range belongs to weight 0 and the second to weight 1: 10 + 0.25 * (30 -
             // 10) = 15.
             auto* m = new Morvane::RangeModifier;
             m->m_range1 = 10;
             m->m_range2 = 30;
             return m;
         },
         0.25f, "", floatIs("Range", 15.0f)},
        {"colour 0.5", point, [] { return new Morvane::ColorModifier; }, 0.5f, "", colourIs({0.5f, 0.5f, 0, 1})},
        {"colour 2", point, [] { return new Morvane::ColorModifier; }, 2.0f, "", colourIs({1, 0, 0, 1})},
        {"cone", spot,
         [] {
             auto* m = new Morvane::ConeAngleModifier;
             m->m_angle1 = 20;
             m->m_angle2 = 40;
             return m;
         },
         0.5f, "", floatIs("ConeAngle", 30.0f)},
        {"rotation 0.25", point, [] { return new Morvane::RotationModifier; }, 0.25f, "", rotationIs(turn * 0.25f)},
        {"rotation -1", point, [] { return new Morvane::RotationModifier; }, -1.0f, "", rotationIs(0.0f)},
        {"rotation 3", point, [] { return new Morvane::RotationModifier; }, 3.0f, "", rotationIs(turn)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Morvane::LightProperties binder(row.light);
        Morvane::Modifier* m = row.make();
        // No list holds this modifier, so the test takes the reference itself and gives it back
        // with Release. Apply is called directly and works without SetEnabled; the enabled flag
        // matters when a list's Update does the applying.
        m->Acquire();
        ASSERT_TRUE(m->CanModify(binder.GetProperties()));
        m->SetTarget(binder.GetProperties());
        m->SetWeight(row.weight);
        m->Apply();
        row.check(binder);
        m->Release();
    }

    // Offsets at -999 or below keep the light's component.
    Morvane::LightProperties binder(point);
    binder.SetProperty("Offset", matVector3(4.0f, 5.0f, 6.0f));
    auto* offset = new Morvane::PositionModifier;
    offset->Acquire();
    // Here x is out of range at both ends, so the light's 4 stays. For y the ends 0 and 2 meet at
    // 1, and z becomes 0, replacing the 6: an offset of 0 is a real value and not a way to say
    // "keep".
    offset->m_offset1 = matVector3(-1000.0f, 0.0f, 0.0f);
    offset->m_offset2 = matVector3(-1000.0f, 2.0f, 0.0f);
    offset->SetTarget(binder.GetProperties());
    offset->SetWeight(0.5f);
    offset->Apply();
    const matVector3 o = static_cast<Morvane::LightImplPropsPoint*>(binder.GetProperties())->GetOffset();
    EXPECT_FLOAT_EQ(o.x, 4.0f);
    EXPECT_FLOAT_EQ(o.y, 1.0f);
    EXPECT_FLOAT_EQ(o.z, 0.0f);
    offset->Release();

    // The axis is stored at unit length, through the property as well.
    Morvane::RotationModifier axis;
    // A length of 2 goes in and 1 comes out. This modifier lives on the stack, so it isn't
    // acquired or released as the allocated ones are.
    axis.FindProperty("RotationAxis")->FromString(&axis, "0, 0, 2");
    EXPECT_FLOAT_EQ(axis.GetRotationAxis().z, 1.0f);
    EXPECT_FLOAT_EQ(axis.GetRotationAxis().x, 0.0f);

    // Who can drive what.
    Morvane::BackColorModifier back;
    Morvane::ColorModifier colour;
    Morvane::LightProperties sky(master->CreateLight(kLIHS));
    EXPECT_FALSE(back.CanModify(binder.GetProperties()));
    EXPECT_TRUE(colour.CanModify(binder.GetProperties()));
    // The colour modifier fits a point light but not a hemispheric one, which is why the list for
    // the sky light refuses it in the other tests.
    EXPECT_FALSE(colour.CanModify(sky.GetProperties()));

    // A clone: same kind, settings and weight, no target.
    Morvane::RegisterLightModifiers();
    // The second call is deliberate: registering again must leave the factory at eight classes.
    Morvane::RegisterLightModifiers();
    EXPECT_EQ(Morvane::ModifierFactory::Get()->GetCount(), 8u);
    Morvane::ConeAngleModifier cone;
    cone.SetEnabled(true);
    cone.m_angle1 = 20;
    cone.SetWeight(0.3f);
    // Cloning goes through the base class, and the dynamic_cast then shows that the copy is of the
    // real kind. The copy belongs to the caller, who deletes it below.
    Morvane::Modifier* copy = static_cast<const Morvane::Modifier&>(cone).Clone();
    ASSERT_NE(copy, nullptr);
    auto* coneCopy = dynamic_cast<Morvane::ConeAngleModifier*>(copy);
    ASSERT_NE(coneCopy, nullptr);
    EXPECT_TRUE(coneCopy->IsEnabled());
    EXPECT_EQ(coneCopy->m_angle1, 20.0f);
    EXPECT_EQ(coneCopy->GetWeight(), 0.3f);
    EXPECT_EQ(coneCopy->GetTarget(), nullptr);
    delete copy;
}

struct Told : LightModifierManager::Observer {
    void OnModifierAdded(Light*, Morvane::Modifier*, ModifierTrack*) override { ++added; }
    void OnModifierRemoved(Light*, Morvane::Modifier*, ModifierTrack* track) override
    {
        ++removed;
        lastTrack = track;
    }
    int added = 0, removed = 0;
    // Starts as a non-null marker that is never followed, so a null found later must have come
    // from a callback.
    ModifierTrack* lastTrack = reinterpret_cast<ModifierTrack*>(1);
};

TEST_F(TrackListTest, TheManagerGivesEachLightOneListAndPlaysThemInOrder)
{
    LightModifierManager manager;
    Told told;
    manager.RegisterObserver(&told);
    // The counter is shared by the whole process, so it is set here to make the ids below
    // predictable whatever ran before.
    Morvane::ModifierTrackListPlayer::SetNextId(13125);
    Light* a = master->CreateLight(kLIPT);
    Light* b = master->CreateLight(kLIPT);
    Light* sky = master->CreateLight(kLIHS);
    auto* first = manager.AddLightModifier(new Morvane::IntensityModifier, a, Track({{0, 0}, {2, 1}}));
    auto* again = manager.AddLightModifier(new Morvane::RangeModifier, a, Track({{0, 0}, {2, 1}}));
    // The second modifier for the same light joins the existing list, so the play id isn't used up
    // and the next light gets 13126.
    EXPECT_EQ(first, again);
    EXPECT_EQ(first->m_playId, 13125u);
    auto* other = manager.AddLightModifier(new Morvane::IntensityModifier, b, Track({{0, 0}, {4, 1}}));
    EXPECT_EQ(other->m_playId, 13126u);
    // A refused pair: an empty list that plays, nobody told.
    auto* refused = manager.AddLightModifier(new Morvane::ColorModifier, sky, Track({{0, 1}}));
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->GetEntryCount(), 0u);
    // Three of the four additions were accepted. The player also counts three, but those are
    // lists: one for each of the two point lights and the empty one for the sky light.
    EXPECT_EQ(told.added, 3);
    EXPECT_EQ(manager.GetPlayer().GetCount(), 3u);

    manager.Update(0.015f);
    // The step is a float widened to double, which differs slightly from the literal 0.015, so the
    // expected value takes the same path.
    EXPECT_DOUBLE_EQ(first->GetTime(), double(0.015f));
    EXPECT_DOUBLE_EQ(other->GetTime(), double(0.015f));

    // A modifier not in the list: the observers hear of it with no track.
    Morvane::IntensityModifier stranger;
    EXPECT_FALSE(manager.RemoveModifier(a, &stranger));
    EXPECT_EQ(told.lastTrack, nullptr);

    // Destroying a light frees its list; the others play on.
    master->DestroyLight(a);
    // The light is gone and `a` serves only as a key for the lookup. Its list, `first`, was freed
    // with it and must not be touched from here on.
    EXPECT_EQ(manager.FindTrackList(a), nullptr);
    EXPECT_EQ(manager.GetPlayer().GetCount(), 2u);
    manager.Update(0.04f);
    // 0.015 from before and 0.04 now: the other list kept its time when its neighbour went.
    EXPECT_NEAR(other->GetTime(), 0.055, 1e-6);

    // A detached list is handed back unplayed.
    Morvane::LightModifierTrackList* detached = manager.DetachLight(b);
    EXPECT_EQ(detached, other);
    EXPECT_EQ(detached->m_playId, Morvane::LightModifierTrackList::kNotPlaying);
    // Detaching passes ownership to the caller.
    delete detached;

    // Play ids never give the sentinel.
    Morvane::ModifierTrackListPlayer::SetNextId(0xffffffu);
    // The counter was set to the very value that must not be handed out, so this light's list has
    // to get a different id.
    Light* c = master->CreateLight(kLIPT);
    auto* wrapped = manager.AddLightModifier(new Morvane::IntensityModifier, c, Track({{0, 1}}));
    EXPECT_NE(wrapped->m_playId, 0xffffffu);
    // `told` was declared after the manager and is destroyed first, so it has to be unregistered
    // before the scope ends.
    manager.UnregisterObserver(&told);
}

// A level's modifiers saved with its lights and playing after the load.
TEST_F(TrackListTest, ModifiersComeBackFromTheLightsFileAndPlay)
{
    LightModifierManager manager;
    Light* lamp = master->CreateLight(kLIPT);
    lamp->SetID(5);
    // No id is set, so this light keeps 0. Its list is written to the file but can't be matched to
    // a light on loading.
    Light* nameless = master->CreateLight(kLIPT);
    auto* intensity = new Morvane::IntensityModifier;
    intensity->SetEnabled(true);
    manager.AddLightModifier(intensity, lamp, Track({{0, 0}, {2, 1}}));
    manager.AddLightModifier(new Morvane::IntensityModifier, nameless, Track({{0, 0}, {1, 1}}));
    Morvane::LightsFileContext save{master, &manager, false, false};
    ASSERT_TRUE(Morvane::SaveLightsFile(save, "lights.xml"));
    // The file is read with the XML library directly, so what was saved is checked apart from the
    // loader.
    TiXmlDocument document("lights.xml");
    ASSERT_TRUE(document.LoadFile());
    std::vector<std::string> ids;
    for (TiXmlElement* mod = document.FirstChildElement("LightRoot")->FirstChildElement("Mods")->FirstChildElement("Mod");
         mod; mod = mod->NextSiblingElement("Mod"))
        ids.push_back(mod->Attribute("LightID"));
    // The order in which the lists are saved is not part of the test, so the ids are sorted before
    // comparing.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<std::string>{"0", "5"})) << "the id-0 light's list is saved";

    // Loading goes into a second, empty light master, so the light found under id 5 can only have
    // come from the file.
    gfxLightManagerBase* made = factory->CreateLightManager();
    auto* fresh = static_cast<Morvane::LightMaster*>(made);
    {
        // The manager has a scope of its own, so that it is gone before the light master whose
        // lights it refers to is destroyed.
        LightModifierManager loadedManager;
        Morvane::LightsFileContext load{fresh, &loadedManager, false, false};
        ASSERT_TRUE(Morvane::LoadLightsFile("lights.xml", load));
        Light* loaded = fresh->FindLightByID(5);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loadedManager.GetListCount(), 1u) << "the id-0 list is skipped";
        Morvane::LightModifierTrackList* list = loadedManager.FindTrackList(loaded);
        ASSERT_NE(list, nullptr);
        // One second into the 0-to-1 ramp of 2 s gives 0.5. The light changes only if the enabled
        // flag came back from the file too, since a disabled modifier gets its weight but doesn't
        // apply it.
        loadedManager.Update(1.0f);
        float v = -1;
        Morvane::LightProperties(loaded).GetProperty("Intensity", v);
        EXPECT_NEAR(v, 0.5f, 1e-5f) << "the loaded modifier plays";
        // A class that is no modifier creates nothing.
        const char* bad = "<LightRoot><Mods><Mod LightID=\"5\"><Track><PropertyObject class=\"LightImplPropsPoint\"/>"
                          "<Keys><Key time=\"0\"/></Keys></Track></Mod></Mods></LightRoot>";
        // The parse as a whole succeeds even so, and the list of light 5 keeps its single entry:
        // the bad track is left out, not treated as an error.
        ASSERT_TRUE(Morvane::ParseLights(bad, load));
        EXPECT_EQ(list->GetEntryCount(), 1u);
    }
    // The light master came from the factory, so it goes back through the factory and isn't
    // deleted directly.
    factory->DestroyLightManager(fresh);
}

} // namespace
