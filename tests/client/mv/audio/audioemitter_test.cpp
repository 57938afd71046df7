// Placed audio emitters over the manager on the loopback device: the range
// and loop rules of each step, the delay draw, the distances and fades the
// sound receives, the reflected view's properties, events and set
// defaults, and the emitter manager's UID rules.
#include "audio_fixture.h"

#include "client/mv/audio/audioemitter.h"
#include "client/mv/audio/audioemittermanager.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matRandom.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proProperty.h"
#include "ostrel2/properties/proPropertyScalar.h"

#include <cmath>
#include <vector>

namespace audiotest {
namespace {

using Morvane::Audio3D;
using Morvane::AudioEmitter;
using Morvane::AudioEmitterManager;
using Morvane::AudioEmitterProperties;

// Every change event of an observed object, as "name".
struct Events : proObserver {
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        // Other kinds of event are dropped, and a null name is kept as an empty string so that the
        // event still counts.
        if (event == proEventValueChanged)
            names.push_back(name ? name : "");
    }
    // Hands over the names and leaves the list empty, so each check sees just the events since the
    // last one.
    std::vector<std::string> Take()
    {
        std::vector<std::string> out;
        out.swap(names);
        return out;
    }
    std::vector<std::string> names;
};

using Strings = std::vector<std::string>;

class AudioEmitterTest : public AudioFixture {
protected:
    // The registry is needed before a view's properties can be looked up by name, and once for the
    // whole suite is enough.
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
    // Every test gets a 3D category with id 1 and a set with id 10 holding one sound: four seconds
    // of mono at 16384, half of full scale. Asynchronous loading is off, so a sound in range can
    // start within the first frame.
    void SetUp() override
    {
        AudioFixture::SetUp();
        assSetAsyncLoading(false);
        WriteSound("mono.wav", msstest::ConstantMono16(kRate * 4, 16384));
        Start();
        Category(1, 0, 8, true);
        Set(10, 1, false, 0.0f, 1.0f, 100.0f);
        Member(10, 1, "mono.wav");
    }
    void TearDown() override
    {
        // The emitters hold handles to the manager's sounds, so they go before the base class
        // deletes the manager.
        emitters.reset();
        AudioFixture::TearDown();
    }
    void Listener(float x, float y, float z) { manager->SetListener(x, y, z, matQuaternion(matIdentity)); }
    // One client frame: emitters, then the audio service.
    void Step(uint32_t ms = 20)
    {
        // The emitters come first, so a sound they create is serviced in the same step. The other
        // way round it would still be Pending at the next update, where a single sound is given
        // up.
        emitters->Update(ms);
        Frame(ms);
    }
    // Sets the id on the emitter itself and not through the view, so the set's distances are not
    // taken over: the range stays at the emitter's own 8, not the set's 100.
    AudioEmitter* Emitter(uint64_t uid = 1, uint32_t set = 10)
    {
        AudioEmitter* e = emitters->CreateAudioEmitter(uid);
        e->SetAudioSetID(set);
        return e;
    }
    // Writes by name and as text, so a test passes through the parsing and the view's setters. An
    // unknown name fails the test but returns only from this helper.
    static void Put(proObject& object, const char* name, const char* text)
    {
        proProperty* p = object.FindProperty(name);
        ASSERT_NE(p, nullptr) << name;
        p->FromString(&object, text);
    }
    std::unique_ptr<AudioEmitterManager> emitters = std::make_unique<AudioEmitterManager>();
};

TEST_F(AudioEmitterTest, RangeIsInclusiveAndOnlyTestedWhenStarting)
{
    // The emitter stands at the origin with a range of 8: exactly 8 is still inside, 8.01 is not,
    // and -8 shows that the distance counts and not the sign.
    struct Case {
        float listenerX;
        bool starts;
    } cases[] = {{8.0f, true}, {8.01f, false}, {-8.0f, true}, {0.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listenerX);
        Listener(c.listenerX, 0.0f, 0.0f);
        AudioEmitter* e = Emitter();
        // With both delays at zero the emitter loops and has nothing to wait for, so the first
        // step already tests the range.
        EXPECT_TRUE(e->IsLooping());
        EXPECT_EQ(e->GetCountdown(), 0.0f);
        Step();
        ASSERT_EQ(e->GetSound().IsValid(), c.starts);
        if (c.starts) {
            // Silent at the very edge, it waits for a handle; nearer it plays.
            EXPECT_EQ(e->GetSound()->GetState(), c.listenerX == 0.0f ? AudioBase::Playing : AudioBase::Pending);
            EXPECT_TRUE(e->GetSound()->IsLooping());
            // Leaving the range keeps a sound that plays.
            Listener(100.0f, 0.0f, 0.0f);
            // The listener is now 100 away, far beyond the 8 needed to start, and the sound is
            // still held.
            Step();
            EXPECT_TRUE(e->GetSound().IsValid());
        }
        // Empties the manager so that the next case can use UID 1 again without a duplicate being
        // reported.
        emitters->Clear();
        Frame();
    }

    // Heard from close by.
    Listener(0.5f, 0.0f, 0.0f);
    AudioEmitter* e = Emitter();
    // With the listener 0.5 away, a minimum distance of 2 puts it inside the distance where
    // nothing is lost to range.
    e->SetMinDistance(2.0f);
    Step();
    auto out = Frame(100);
    // The mean of the absolute values over both channels. The source sits at about 0.5 of full
    // scale, so 0.1 leaves room for panning while silence still fails.
    double energy = 0;
    for (float s : out)
        energy += std::fabs(s);
    EXPECT_GT(energy / double(out.size()), 0.1);
}

TEST_F(AudioEmitterTest, DelaysDecideLoopingAndTheDrawnCountdown)
{
    // The maximum delay settles the mode in these rows: 0.9 still loops, even with a minimum of
    // 0.5, while 1.0 gives single sounds with a drawn wait.
    struct Case {
        float minDelay, maxDelay;
        bool loop;
    } cases[] = {
        {0.0f, 0.0f, true}, {0.5f, 0.9f, true},  {0.0f, 1.0f, false},
        {2.0f, 6.0f, false}, {3.0f, 1.0f, false},  // the other way round: no swap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minDelay << " " << c.maxDelay);
        AudioEmitter e;
        e.SetMinDelay(c.minDelay);
        e.SetMaxDelay(c.maxDelay);
        // A copy of the shared generator foretells the next draw without using it up. It has to be
        // taken before ChooseDelay, which moves the original on.
        Morvane::MersenneTwister copy = Morvane::g_MersenneTwister;
        e.ChooseDelay();
        EXPECT_EQ(e.IsLooping(), c.loop);
        // A looping emitter has no countdown, so there is no draw to compare.
        if (c.loop) {
            EXPECT_EQ(e.GetCountdown(), 0.0f);
            continue;
        }
        // Scales a 32-bit draw to a whole number from 0 to 63999. A draw of 2147483648 gives
        // 32000, which is halfway: for delays of 2 and 6 the countdown is 2 + 4 * 0.5 = 4 seconds.
        const uint64_t r = (uint64_t(copy.Next()) * 64000u) >> 32;
        // With 3 and 1 the difference is -2, so the countdown runs from 3 down towards 1.
        const double expected = c.minDelay + (double(c.maxDelay) - c.minDelay) * double(r) / 64000.0;
        EXPECT_NEAR(e.GetCountdown(), expected, 1e-5);
        // Within the two delays, in whichever order they stand.
        EXPECT_LE(e.GetCountdown(), std::max(c.minDelay, c.maxDelay));
        EXPECT_GE(e.GetCountdown(), std::min(c.minDelay, c.maxDelay));
    }
}

TEST_F(AudioEmitterTest, SingleSoundsWaitTheirDelayAndAreGivenUpWhenNotPlaying)
{
    Listener(0.0f, 0.0f, 0.0f);
    AudioEmitter* e = Emitter();
    // Equal delays take chance out of the draw: every countdown starts at exactly 2 seconds.
    e->SetMinDelay(2.0f);
    e->SetMaxDelay(2.0f);
    // Draws again, since the countdown from creation belongs to the earlier delays.
    e->ChooseDelay();
    EXPECT_FALSE(e->IsLooping());
    EXPECT_FLOAT_EQ(e->GetCountdown(), 2.0f);
    // Only the emitters are updated here, not the audio service, so a sound made now stays
    // Pending. After 1999 ms there is still 1 ms to wait.
    emitters->Update(1999);
    EXPECT_FALSE(e->GetSound().IsValid());
    emitters->Update(1);
    ASSERT_TRUE(e->GetSound().IsValid());
    EXPECT_FALSE(e->GetSound()->IsLooping());
    EXPECT_EQ(e->GetSound()->GetState(), AudioBase::Pending);
    // The service has not started it by the next step: given up, a new delay.
    AudioHandle first = e->GetSound();
    emitters->Update(20);
    EXPECT_FALSE(e->GetSound().IsValid());
    EXPECT_FLOAT_EQ(e->GetCountdown(), 2.0f);
    EXPECT_TRUE(first->IsDone());

    // Started in time, it counts down while it plays.
    emitters->Update(2000);
    Frame();
    ASSERT_TRUE(e->GetSound().IsValid());
    EXPECT_EQ(e->GetSound()->GetState(), AudioBase::Playing);
    emitters->Update(500);
    // The next countdown began when the sound started, so 500 ms of play leave 2.0 - 0.5 = 1.5
    // seconds.
    EXPECT_FLOAT_EQ(e->GetCountdown(), 1.5f);
    EXPECT_TRUE(e->GetSound().IsValid());
}

TEST_F(AudioEmitterTest, SoundGetsAscendingDistancesWhileRangeUsesTheMaximum)
{
    AudioEmitter* e = Emitter();
    // The two are set the wrong way round on purpose; the emitter keeps them as given and puts
    // them in order only for the sound.
    e->SetMinDistance(10.0f);
    e->SetMaxDistance(4.0f);
    e->SetPosition(matVector3(1.0f, 2.0f, 3.0f));
    Listener(1.0f, 2.0f, 7.5f);  // 4.5 away: beyond the maximum, within the minimum
    Step();
    EXPECT_FALSE(e->GetSound().IsValid());
    // 6.5 - 3 = 3.5 away, now within the maximum of 4, so the sound starts.
    Listener(1.0f, 2.0f, 6.5f);
    Step();
    ASSERT_TRUE(e->GetSound().IsValid());
    // The cast holds because the sound's category was added as 3D.
    auto* placed = static_cast<Audio3D*>(e->GetSound().Get());
    EXPECT_EQ(placed->GetMinDistance(), 4.0f);
    EXPECT_EQ(placed->GetMaxDistance(), 10.0f);
    EXPECT_EQ(placed->GetWorldPosition()[2], 3.0f);
    // While it plays, a change reaches the sound at once.
    e->SetMaxDistance(12.0f);
    // The pair is now 10 and 12, already ascending, so it reaches the sound without being swapped.
    EXPECT_EQ(placed->GetMinDistance(), 10.0f);
    EXPECT_EQ(placed->GetMaxDistance(), 12.0f);
    e->SetVolume(0.25f);
    EXPECT_EQ(placed->GetVolume(), 0.25f);
}

TEST_F(AudioEmitterTest, StoppingFadesOrStopsAndDisablingStops)
{
    Listener(0.0f, 0.0f, 0.0f);
    // Zero and a negative time both stop the sound at once. 2.5 s is 25 frames of 100 ms.
    struct Case {
        float fadeOut;
        int framesToEnd;  // 100 ms frames until the sound is done
    } cases[] = {{0.0f, 0}, {-1.0f, 0}, {2.5f, 25}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fadeOut);
        AudioEmitter* e = Emitter();
        e->SetFadeOutTime(c.fadeOut);
        Step();
        // The test holds its own handle, because disabling empties the emitter's even while the
        // sound is still fading.
        AudioHandle sound = e->GetSound();
        ASSERT_TRUE(sound.IsValid());
        e->SetEnabled(false);
        EXPECT_FALSE(e->GetSound().IsValid());
        if (c.framesToEnd == 0) {
            EXPECT_TRUE(sound->IsDone());
        } else {
            EXPECT_TRUE(sound->IsFadingOut());
            // 23 frames make 2.3 s, short of the 2.5 s fade. The four that follow bring it to 2.7
            // s, so the check does not hang on the exact frame of the end.
            for (int i = 0; i < c.framesToEnd - 2; ++i)
                Step(100);
            EXPECT_FALSE(sound->IsDone()) << "still fading after 2.3 s";
            for (int i = 0; i < 4; ++i)
                Step(100);
            EXPECT_TRUE(sound->IsDone());
        }
        // A disabled emitter starts nothing.
        Step();
        // The listener is at the emitter's position, so nothing but the disabled state can hold
        // the sound back.
        EXPECT_FALSE(e->GetSound().IsValid());
        emitters->Clear();
        Frame();
    }
}

TEST_F(AudioEmitterTest, SetDefaultsOnlyOnTheFirstSetAndTwoEventsPerChange)
{
    AudioCategory c;
    c.id = 2;
    c.name = "fades";
    c.is3D = true;
    // Categories give fades in milliseconds and emitters in seconds, so 500 is expected below as
    // 0.5 and 1500 as 1.5.
    c.fadeInTime = 500.0f;
    c.fadeOutTime = 1500.0f;
    ASSERT_TRUE(manager->AddAudioCategory(c));
    ASSERT_TRUE(manager->AddAudioSet(20, "a", 2, false, 0, 2.0f, 20.0f, 0.0f));
    ASSERT_TRUE(manager->AddAudioSet(30, "b", 2, false, 0, 5.0f, 50.0f, 0.0f));

    // This emitter belongs to no manager; the view works on it directly.
    AudioEmitter e;
    AudioEmitterProperties view(&e);
    Events events;
    view.AddObserver(&events, 0);
    // The first set given to the emitter supplies its distances and fades: 2, 20, 0.5 s and 1.5 s.
    Put(view, "AudioSetID", "20");
    EXPECT_EQ(e.GetAudioSetID(), 20u);
    EXPECT_EQ(e.GetMinDistance(), 2.0f);
    EXPECT_EQ(e.GetMaxDistance(), 20.0f);
    EXPECT_FLOAT_EQ(e.GetFadeInTime(), 0.5f);
    EXPECT_FLOAT_EQ(e.GetFadeOutTime(), 1.5f);
    // The set's values through the view's own setters (one event each),
    // then the id twice.
    EXPECT_EQ(events.Take(),
              (Strings{"MinDistance", "MaxDistance", "FadeInTime", "FadeOutTime", "AudioSetID", "AudioSetID"}));
    // Set 30 offers 5 and 50, but the emitter already had a set, so the id alone changes and the
    // values of set 20 stay.
    Put(view, "AudioSetID", "30");
    EXPECT_EQ(e.GetMinDistance(), 2.0f);
    EXPECT_EQ(e.GetMaxDistance(), 20.0f);
    EXPECT_FLOAT_EQ(e.GetFadeInTime(), 0.5f);
    EXPECT_EQ(events.Take(), (Strings{"AudioSetID", "AudioSetID"}));

    // Moves the fade away from the value the set gave, to one that the table below can repeat as
    // unchanged. The events of this write are thrown away.
    Put(view, "FadeOutTime", "2.5");
    events.Take();
    // The "same" text has to equal the value held at that moment: 20.0 and 30 are left from the
    // steps above. Writing it raises one event, and a different value raises two.
    struct Case {
        const char* property;
        const char* same;
        const char* other;
    } cases[] = {
        {"Name", "", "Brook"},          {"Volume", "1.0", "0.5"},       {"MinDelay", "0.0", "2.0"},
        {"MaxDelay", "0.0", "3.0"},     {"Position", "0, 0, 0", "1, 2, 3"}, {"FadeOutTime", "2.5", "0.5"},
        {"MaxDistance", "20.0", "25.0"}, {"AudioSetID", "30", "31"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.property);
        Put(view, k.property, k.same);
        EXPECT_EQ(events.Take(), Strings{k.property});
        Put(view, k.property, k.other);
        EXPECT_EQ(events.Take(), (Strings{k.property, k.property}));
    }
    // The UID raises once, changed or not.
    Put(view, "UID", "77");
    EXPECT_EQ(events.Take(), Strings{"UID"});
    Put(view, "UID", "77");
    EXPECT_EQ(events.Take(), Strings{"UID"});
    EXPECT_EQ(e.GetUID(), 77u);
    // Taken off while both are alive; events is declared after the view and so would be destroyed
    // before it.
    view.RemoveObserver(&events, 0);
}

TEST_F(AudioEmitterTest, ManagerReportsDuplicateUIDsAndKeepsTheOlderFirst)
{
    AudioEmitter* first = emitters->CreateAudioEmitter(5);
    EXPECT_EQ(ContractLogs("GetAudioEmitter(id) == NULL"), 0);
    // The duplicate is reported but still created, so the list now holds two emitters with UID 5.
    AudioEmitter* second = emitters->CreateAudioEmitter(5);
    ASSERT_NE(second, first);
    ASSERT_EQ(ContractLogs("GetAudioEmitter(id) == NULL"), 1);
    // The record has to name this exact file, line and function, so changes in the manager must
    // keep what it reports the same.
    for (const auto& r : events.Records()) {
        if (std::string(r.message).find("GetAudioEmitter(id) == NULL") == std::string::npos)
            continue;
        EXPECT_STREQ(r.file, "src/client/mv/audio/audioemittermanager");
        EXPECT_EQ(r.line, 50u);
        EXPECT_STREQ(r.function, "Morvane::AudioEmitterManager::CreateAudioEmitter");
    }
    EXPECT_EQ(emitters->GetAudioEmitter(5), first);
    // Removing a UID that nobody has leaves the list as it was.
    emitters->DestroyAudioEmitter(99);
    EXPECT_EQ(emitters->GetAudioEmitters().size(), 2u);
    // Takes one emitter, the first with that UID, after which the younger one is found.
    emitters->DestroyAudioEmitter(5);
    EXPECT_EQ(emitters->GetAudioEmitter(5), second);
    EXPECT_EQ(emitters->GetAudioEmitters().size(), 1u);
}

// The first emitter of a UID stays the one found through creation, removal,
// clearing and a UID changed through the reflected view.
TEST_F(AudioEmitterTest, LookUpByUIDFollowsEveryChangeOfTheList)
{
    // The list starts as a with 1, b with 2 and c with 2; the steps below change one UID or one
    // entry at a time.
    AudioEmitter* a = emitters->CreateAudioEmitter(1);
    AudioEmitter* b = emitters->CreateAudioEmitter(2);
    AudioEmitter* c = emitters->CreateAudioEmitter(2);  // a reported duplicate
    EXPECT_EQ(emitters->GetAudioEmitter(2), b);
    AudioEmitterProperties viewB(b);
    Put(viewB, "UID", "1");  // behind a in the list
    // Now a and b both have 1. The place in the list decides, not who got the UID last, so a is
    // found; c is the only one left with 2.
    EXPECT_EQ(emitters->GetAudioEmitter(1), a);
    EXPECT_EQ(emitters->GetAudioEmitter(2), c);
    AudioEmitterProperties viewA(a);
    // The list is now a with 3, b with 1 and c with 2, so b comes forward as the first with 1.
    Put(viewA, "UID", "3");
    EXPECT_EQ(emitters->GetAudioEmitter(1), b);
    EXPECT_EQ(emitters->GetAudioEmitter(3), a);
    // Removes b, the only one left with 1, so the UID is free and creating d reports no duplicate.
    emitters->DestroyAudioEmitter(1);
    EXPECT_EQ(emitters->GetAudioEmitter(1), nullptr);
    EXPECT_EQ(emitters->GetAudioEmitter(2), c);
    AudioEmitter* d = emitters->CreateAudioEmitter(1);
    EXPECT_EQ(emitters->GetAudioEmitter(1), d);
    // An emitter outside the manager changes nothing in it.
    AudioEmitter loose;
    AudioEmitterProperties viewLoose(&loose);
    // Its UID equals that of c, yet c must still be found, since the loose emitter was not created
    // by the manager.
    Put(viewLoose, "UID", "2");
    EXPECT_EQ(emitters->GetAudioEmitter(2), c);
    // Takes a, c and d, which had 3, 2 and 1.
    emitters->Clear();
    for (uint64_t uid : {1u, 2u, 3u})
        EXPECT_EQ(emitters->GetAudioEmitter(uid), nullptr) << uid;
    EXPECT_EQ(emitters->GetAudioEmitter(1), nullptr);
    AudioEmitter* e = emitters->CreateAudioEmitter(3);
    EXPECT_EQ(emitters->GetAudioEmitter(3), e);
    // Still the one report from creating c: giving b a UID already in use through the view added
    // none.
    EXPECT_EQ(ContractLogs("GetAudioEmitter(id) == NULL"), 1);
}

// Thousands of emitters filed by UID: each is found, half of them leave and
// are found no more while the rest still are, and a clear takes them all.
// What a look-up costs as the count grows is measured by
// bench_audio_emitters.
TEST_F(AudioEmitterTest, ManyEmittersAreEachFoundByTheirUID)
{
    constexpr int kCount = 32000;
    std::vector<AudioEmitter*> made;
    // UIDs start at 1, so the emitter with UID i is made[i - 1].
    for (int i = 0; i < kCount; ++i)
        made.push_back(emitters->CreateAudioEmitter(uint64_t(i) + 1));
    for (int i = kCount; i > 0; --i)
        ASSERT_EQ(emitters->GetAudioEmitter(uint64_t(i)), made[size_t(i - 1)]) << i;
    // Removes UIDs 16001 to 32000, the younger half, from the newest down.
    for (int i = kCount; i > kCount / 2; --i)
        emitters->DestroyAudioEmitter(uint64_t(i));
    // ASSERT stops at the first mismatch instead of printing thousands of them.
    for (int i = kCount; i > 0; --i)
        ASSERT_EQ(emitters->GetAudioEmitter(uint64_t(i)), i > kCount / 2 ? nullptr : made[size_t(i - 1)]) << i;
    emitters->Clear();
    // Both UIDs outlived the removal above, so it is the clear that took them.
    for (uint64_t uid : {uint64_t(1), uint64_t(kCount / 2)})
        EXPECT_EQ(emitters->GetAudioEmitter(uid), nullptr) << uid;
}

// A look-up examines one emitter however many there are: N and 8N emitters
// each found, newest first (the far end of the list), and a UID filed
// nowhere, cost one step a look-up at both counts.
TEST_F(AudioEmitterTest, ALookUpCostsOneStepAtAnyCount)
{
    for (const int n : {1000, 8000}) {
        SCOPED_TRACE(n);
        // Empties the list so that the second round can use the UIDs from 1 again without
        // duplicates.
        emitters->Clear();
        for (int i = 0; i < n; ++i)
            emitters->CreateAudioEmitter(uint64_t(i) + 1);
        // The counter keeps running, so the test compares a difference. It is read after the
        // creations, because each of those looks its UID up as well.
        const uint64_t before = emitters->GetLookupSteps();
        for (int i = n; i > 0; --i)
            ASSERT_NE(emitters->GetAudioEmitter(uint64_t(i)), nullptr);
        EXPECT_EQ(emitters->GetAudioEmitter(uint64_t(n) + 1), nullptr);
        // One step for each of the n emitters found and one for the miss: 1001 and then 8001. A
        // walk along the list would need far more.
        EXPECT_EQ(emitters->GetLookupSteps() - before, uint64_t(n) + 1);
    }
}

TEST_F(AudioEmitterTest, ViewPropertiesInClassOrderWithTheirAnnotations)
{
    proClass* cls = proClassRegistry::FindClass("AudioEmitterProperties");
    ASSERT_NE(cls, nullptr);
    const Strings names = {"Name",        "UID",        "AudioSetID",  "Position", "MinDistance", "MaxDistance",
                           "Volume",      "FadeInTime", "FadeOutTime", "MinDelay", "MaxDelay"};
    // Factory instances of the property classes never join the class.
    for (const std::string& name : names) {
        // Property classes can be created by name through the registry. Each instance is made and
        // deleted before the count below, which would show any that had been added to the class.
        proObject* made = proClassRegistry::CreateInstance(("Property_AudioEmitterProperties_" + name + "Ref").c_str());
        ASSERT_NE(made, nullptr) << name;
        delete made;
    }
    // ASSERT, because the loop after it indexes names by the class's own count.
    ASSERT_EQ(cls->GetPropertyCount(), int(names.size()));
    for (int i = 0; i < cls->GetPropertyCount(); ++i)
        EXPECT_EQ(cls->GetPropertyAt(i)->GetName(), names[size_t(i)]);

    struct Annotation {
        const char* property;
        const char* key;
        const char* value;
    } annotations[] = {
        {"Name", "Readonly", "true"},         {"UID", "Visible", "false"},
        {"AudioSetID", "Viewer", "AudioSetChooser"},
    };
    // Annotations are themselves properties hung on a property, which is why they are read with
    // the same look-up as an object's values.
    for (const Annotation& a : annotations)
        EXPECT_EQ(proObject::GetValue(a.key, cls->FindProperty(a.property)), a.value) << a.property;
    // Position carries none of the annotations that the other properties use.
    for (const char* key : {"Default", "Min", "Max", "Readonly", "Visible", "Viewer"})
        EXPECT_EQ(cls->FindProperty("Position")->FindProperty(key), nullptr) << key;
    struct Limits {
        const char* property;
        float defaultValue;
        float min;
        // NAN serves as the mark for no maximum, so it is tested with isnan; comparing it with ==
        // would always be false.
        float max;  // NAN: none
    } limits[] = {
        {"MinDistance", 1.0f, 1.0f, NAN}, {"MaxDistance", 1.0f, 1.0f, NAN}, {"Volume", 1.0f, 0.0f, 1.0f},
        {"FadeInTime", 0.0f, 0.0f, NAN},  {"FadeOutTime", 0.0f, 0.0f, NAN}, {"MinDelay", 0.0f, 0.0f, NAN},
        {"MaxDelay", 0.0f, 0.0f, NAN},
    };
    for (const Limits& l : limits) {
        SCOPED_TRACE(l.property);
        // The cast also checks the kind: a property that is not a float one gives null and fails
        // the test.
        auto* p = dynamic_cast<proPropertyFloat*>(cls->FindProperty(l.property));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->GetDefaultValue(), l.defaultValue);
        EXPECT_EQ(std::stof(proObject::GetValue("Min", p)), l.min);
        if (std::isnan(l.max))
            EXPECT_EQ(p->FindProperty("Max"), nullptr);
        else
            EXPECT_EQ(std::stof(proObject::GetValue("Max", p)), l.max);
    }

    // A view of nothing reads neutral values and ignores writes.
    AudioEmitterProperties empty;
    Put(empty, "Volume", "0.5");
    // In the order of names above. Volume reads as zero here and not as its default of 1, and the
    // 0.5 just written leaves no trace.
    const Strings neutral = {"", "0", "0", "0.0000000, 0.0000000, 0.0000000", "0.0000000", "0.0000000",
                             "0.0000000", "0.0000000", "0.0000000", "0.0000000", "0.0000000"};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(empty.FindProperty(names[i].c_str())->ToString(&empty), neutral[i]) << names[i];
}

TEST_F(AudioEmitterTest, ViewRefusesValuesOutsideTheSettingsRanges)
{
    AudioEmitter e;
    AudioEmitterProperties view(&e);
    struct Case {
        const char* property;
        const char* text;
        // A pointer to the getter, so one loop can read back a different value for each row.
        float (AudioEmitter::*get)() const;
        float expected;
    } cases[] = {
        {"MinDistance", "-5", &AudioEmitter::GetMinDistance, 0.25f},
        {"MaxDistance", "-5", &AudioEmitter::GetMaxDistance, 8.0f},
        {"Volume", "-5", &AudioEmitter::GetVolume, 0.0f},
        {"Volume", "7", &AudioEmitter::GetVolume, 1.0f},
        {"FadeInTime", "-5", &AudioEmitter::GetFadeInTime, 0.0f},
        {"MinDelay", "-5", &AudioEmitter::GetMinDelay, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.property << " " << c.text);
        Put(view, c.property, c.text);
        EXPECT_EQ((e.*c.get)(), c.expected);
    }
    // Not finite: refused, the value stays.
    proPropertyFloat* delay = dynamic_cast<proPropertyFloat*>(view.FindProperty("MaxDelay"));
    ASSERT_NE(delay, nullptr);
    // Goes through SetValue with floats and not text. The 2.0 is set first, so that a refused
    // value can be told from the default of 0.
    delay->SetValue(&view, 2.0f);
    delay->SetValue(&view, NAN);
    delay->SetValue(&view, INFINITY);
    EXPECT_EQ(e.GetMaxDelay(), 2.0f);
    // UIDs: the whole unsigned range; text without digits gives 0.
    struct Uid {
        const char* text;
        // Leading blanks are skipped, -1 wraps round to the largest value, and a number too long
        // for 64 bits stops at the largest one.
        uint64_t value;
    } uids[] = {{"18446744073709551615", UINT64_MAX}, {"  42", 42}, {"-1", UINT64_MAX}, {"x", 0},
                {"99999999999999999999999", UINT64_MAX}};
    for (const Uid& u : uids) {
        Put(view, "UID", u.text);
        EXPECT_EQ(e.GetUID(), u.value) << u.text;
    }
    // The last row left the largest value, which must be printed as unsigned with all its digits
    // and not as -1.
    EXPECT_EQ(view.FindProperty("UID")->ToString(&view), "18446744073709551615");
}

}  // namespace
}  // namespace audiotest
