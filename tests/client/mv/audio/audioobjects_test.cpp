// Audio objects through the manager on the loopback device: names, volumes
// and their product in the rendered output, loops and their delays, 3D
// audibility and falloff, fades on the ramp filter, completion and
// destruction, and the sound system's refusals.
#include "audio_fixture.h"

#include "ostrel2/math/matQuaternion.h"

namespace audiotest {
namespace {

using Morvane::Audio3D;
using Morvane::AudioParams;

// Fixture for single audio objects. SetUp writes the wave files before a test calls Start, and a
// test then registers its own categories, sets and members. Every wave holds a constant value of
// 16384 out of 32768, so a sound at full volume renders at a level of 0.5 and each factor can be
// read straight off the output.
class AudioObjectTest : public AudioFixture {
protected:
    void SetUp() override
    {
        AudioFixture::SetUp();
        // With loading synchronous, the tests can expect Playing after a Play and a single Frame.
        // With a background loader the number of passes until the start would vary.
        assSetAsyncLoading(false);
        // 0.1 s at half scale on both channels.
        WriteSound("tone.wav", msstest::ConstantStereo16(4410, 16384, 16384));
        // Four seconds outlast everything the tests render with this sound, so it doesn't reach
        // its natural end in the middle of a check.
        WriteSound("long.wav", msstest::ConstantStereo16(kRate * 4, 16384, 16384));
        WriteSound("mono.wav", msstest::ConstantMono16(kRate * 4, 16384));
    }
    // Runs the layer's pass over the time rendered so far.
    void Sync() { ASSERT_TRUE(mvcompat::mss::RenderLoopback(nullptr, 0)); }
    // The steady level of the next `ms` rendered after one service pass.
    double Level(uint32_t ms = 100)
    {
        // The buffer interleaves left and right, so half its size is the number of frames. The
        // mean covers just the second half of those frames, which leaves out a volume change still
        // settling at the start: for 4410 frames it runs from 2205 to 4410.
        auto out = Frame(ms);
        const size_t n = out.size() / 2;
        return Mean(out, 0, n / 2, n);
    }
};

// Counts the two callbacks separately, so a test can tell the loss of the sample handle from the
// end of the object itself.
struct Observed : AudioBase::Observer {
    void OnHandleReleased(AudioBase*) override { ++released; }
    void OnDestroyed(AudioBase*) override { ++destroyed; }
    int released = 0;
    int destroyed = 0;
};

// Walks through the values an object reports without listening to the output: its name before and
// after a member is chosen, the ordering of its distances, the volume range, the scaling of
// priorities and the fade-in time that Play remembers.
TEST_F(AudioObjectTest, NamesDistancesAndParameters)
{
    Start();
    Category(1, 0, 8);
    Category(2, 0, 8, true);
    Set(12, 1, false);
    Member(12, 1, "tone.wav");
    Set(13, 2, false, 0.0f, 10.0f, 2.0f);  // given the wrong way round
    Member(13, 2, "mono.wav");

    // The cast selects the constructor that takes a set. Without a set or a chosen sound there is
    // no file name to give, hence the placeholder name.
    AudioHandle unset(new Morvane::Audio2D(static_cast<Morvane::AudioSet*>(nullptr)));
    EXPECT_EQ(unset->GetName(), "UNCHOSEN");
    EXPECT_EQ(unset->GetStateName(), std::string("Dormant"));
    // Creating the request doesn't choose a member yet, so the name is still that of the set. Once
    // it plays, the name becomes the file of the chosen member.
    AudioHandle fromSet = manager->CreateAudioRequest(12);
    EXPECT_EQ(fromSet->GetName(), "AudioSet: 12");
    fromSet->Play();
    Frame();
    EXPECT_EQ(fromSet->GetState(), AudioBase::Playing);
    EXPECT_EQ(fromSet->GetName(), "tone.wav");

    AudioHandle placed = manager->CreateAudioRequest(13);
    auto* p3 = static_cast<Audio3D*>(placed.Get());
    EXPECT_TRUE(placed->Is3D());
    EXPECT_EQ(p3->GetMinDistance(), 2.0f);
    EXPECT_EQ(p3->GetMaxDistance(), 10.0f);
    // The direct call orders its distances just as the set does: 8 and 3 come back as minimum 3
    // and maximum 8.
    AudioHandle named = manager->GetAudio3D("mono.wav", 8.0f, 3.0f);
    EXPECT_EQ(static_cast<Audio3D*>(named.Get())->GetMinDistance(), 3.0f);
    EXPECT_EQ(static_cast<Audio3D*>(named.Get())->GetMaxDistance(), 8.0f);

    // A volume above 1 logs the contract once, and the object reports 1 afterwards, so 1.5 doesn't
    // reach the applied volume either.
    fromSet->SetVolume(1.5f);
    EXPECT_EQ(ContractLogs("volume >= 0.0f && volume <= 1.0f"), 1);
    EXPECT_EQ(fromSet->GetVolume(), 1.0f);
    EXPECT_EQ(fromSet->GetAppliedVolume(), 1.0f);

    // The stored priority is the given one times 20, held at 255 so that it can't wrap in its
    // byte: 12 gives 240, while 13 would give 260 and is stored as 255.
    const struct {
        uint8_t given;
        uint8_t stored;
    } priorities[] = {{0, 0}, {4, 80}, {12, 240}, {13, 255}, {200, 255}};
    for (const auto& c : priorities) {
        AudioParams params;
        params.priority = c.given;
        fromSet->SetAudioParams(params);
        EXPECT_EQ(fromSet->GetPriority(), c.stored) << int(c.given);
    }

    // Play without an argument keeps the earlier fade-in time. An explicit 0 is a real value and
    // clears it, so the two calls are not interchangeable.
    fromSet->Play(300.0f);
    EXPECT_EQ(fromSet->GetFadeInTime(), 300.0f);
    fromSet->Play();
    EXPECT_EQ(fromSet->GetFadeInTime(), 300.0f);
    fromSet->Play(0.0f);
    EXPECT_EQ(fromSet->GetFadeInTime(), 0.0f);
}

// Multiplies the factors in one at a time and compares the rendered level after each step, so a
// factor that is dropped or applied twice shows up at the step that introduced it.
TEST_F(AudioObjectTest, RenderedLevelIsTheProductOfTheVolumesAndTheMaster)
{
    Start();
    Category(1, 0, 8);
    Set(10, 1, true);
    Member(10, 1, "long.wav", 0.8f);
    AudioHandle a = manager->CreateAudioRequest(10);
    a->Play();
    Frame();
    ASSERT_EQ(a->GetState(), AudioBase::Playing);
    EXPECT_NEAR(Level(), 0.5 * 0.8, 1e-3);
    a->SetVolume(0.5f);
    manager->SetEffectsVolume(0.5f);
    // Member volume 0.8, object volume 0.5 and effects volume 0.5 multiply to 0.2.
    EXPECT_FLOAT_EQ(a->GetAppliedVolume(), 0.2f);
    EXPECT_NEAR(Level(), 0.5 * 0.2, 1e-3);
    // The master volume comes on top of the object's applied volume: the output halves again, from
    // 0.1 to 0.05.
    manager->SetMasterVolume(0.5f);
    EXPECT_NEAR(Level(), 0.5 * 0.2 * 0.5, 1e-3);
}

// Plays an effect from category 1 and music from category 3 side by side and changes one group
// volume at a time. Each change must reach its own group and leave the other alone.
TEST_F(AudioObjectTest, EffectsVolumeReappliesSamplesAndMusicVolumeStreams)
{
    Start();
    Category(1, 0, 8);
    Category(3, 0, 8, false, true);
    Set(10, 1, true);
    Member(10, 1, "long.wav");
    Set(30, 3, true);
    Member(30, 3, "long.wav");
    AudioHandle effect = manager->CreateAudioRequest(10);
    AudioHandle music = manager->CreateAudioRequest(30);
    ASSERT_TRUE(music->IsMusic());
    effect->Play();
    music->Play();
    Frame();
    ASSERT_EQ(effect->GetState(), AudioBase::Playing);
    ASSERT_EQ(music->GetState(), AudioBase::Playing);
    // A step of 0.005 is too small to be passed on to a playing sample, so the applied volume
    // stays at 1. The next step, 0.02 away from 1, is passed on.
    manager->SetEffectsVolume(0.995f);
    EXPECT_EQ(effect->GetAppliedVolume(), 1.0f);
    manager->SetEffectsVolume(0.98f);
    EXPECT_FLOAT_EQ(effect->GetAppliedVolume(), 0.98f);
    EXPECT_EQ(music->GetAppliedVolume(), 1.0f);
    // Both play at half scale; the sum shows what the layer was given.
    EXPECT_NEAR(Level(), 0.5 * 0.98 + 0.5, 2e-3);
    manager->SetMusicVolume(0.5f);
    EXPECT_FLOAT_EQ(music->GetAppliedVolume(), 0.5f);
    EXPECT_FLOAT_EQ(effect->GetAppliedVolume(), 0.98f);
}

// A short loop delay is dropped and the sound runs on without a gap, as with 0.4 s here. With 2 s
// the object goes Dormant after each run and the manager starts it again once the delay has
// passed.
TEST_F(AudioObjectTest, LoopDelaysDecideBetweenEndlessAndRestartedRuns)
{
    Start();
    Category(1, 0, 8);
    Set(10, 1, true, 0.4f);
    Member(10, 1, "tone.wav");
    Set(11, 1, true, 2.0f);
    Member(11, 1, "tone.wav");
    AudioHandle endless = manager->CreateAudioRequest(10);
    AudioHandle delayed = manager->CreateAudioRequest(11);
    endless->Play();
    delayed->Play();
    Frame();
    Frame(300);  // three times the sound's length
    EXPECT_EQ(endless->GetState(), AudioBase::Playing);
    // Two audible sounds would add up to 1.0, so 0.5 shows that the delayed one is silent. The
    // service pass in this call is also the one that finds the delayed sound ended and from which
    // its delay counts.
    EXPECT_NEAR(Level(), 0.5, 1e-3) << "only the endless one is heard";
    EXPECT_EQ(delayed->GetState(), AudioBase::Dormant);
    // Read while the object is Dormant, so that the restart alone accounts for the increase
    // checked below.
    const uint32_t plays = delayed->GetPlayCount();
    // The delay is 2000 ms: after 1999 ms the object must still wait, and one more millisecond
    // starts it.
    manager->ServiceAudio(1999);
    EXPECT_EQ(delayed->GetState(), AudioBase::Dormant);
    manager->ServiceAudio(1);
    EXPECT_EQ(delayed->GetState(), AudioBase::Playing);
    EXPECT_EQ(delayed->GetPlayCount(), plays + 1);
    EXPECT_EQ(delayed->GetName(), "tone.wav");
}

// Puts a stream on either side of the one-second limit: 0.9 s of delay still loops without a gap,
// exactly 1.0 s already counts as a real delay.
TEST_F(AudioObjectTest, StreamsLoopEndlesslyBelowOneSecondOfDelay)
{
    WriteSound("music.wav", msstest::ConstantStereo16(4410, 16384, 16384));
    Start();
    Category(3, 0, 8, false, true);
    const struct {
        float delay;
        bool endless;
    } cases[] = {{0.9f, true}, {1.0f, false}};
    int32_t setId = 30;
    for (const auto& c : cases) {
        Set(setId, 3, true, c.delay);
        Member(setId, 3, "music.wav");
        AudioHandle stream = manager->CreateAudioRequest(uint32_t(setId++));
        stream->Play();
        Frame();
        ASSERT_EQ(stream->GetState(), AudioBase::Playing) << c.delay;
        // 600 ms cover the 100 ms sound several times but stay below the 1 s delay, so the delayed
        // stream can't have been restarted yet when its state is read.
        for (int i = 0; i < 6; ++i)
            Frame(100);
        EXPECT_EQ(stream->GetState(), c.endless ? AudioBase::Playing : AudioBase::Dormant) << c.delay;
        stream->Stop();
        Frame();
    }
}

// Follows an object made straight from a file name through its states, together with the
// completion object it owns. Play just makes it Pending; the next service pass starts it.
TEST_F(AudioObjectTest, ObjectWithoutSetGoesFromPendingToPlaying)
{
    Start();
    AudioHandle a = manager->GetAudio2D("tone.wav");
    int told = 0, deleted = 0;
    AudioParams params;
    params.completed = new Completion(&told, &deleted);
    a->SetAudioParams(params);
    a->Play();
    EXPECT_EQ(a->GetState(), AudioBase::Pending);
    Frame();
    EXPECT_EQ(a->GetState(), AudioBase::Playing);
    EXPECT_EQ(told, 0);
    EXPECT_NEAR(Level(50), 0.5, 1e-3);
    Frame(200);
    // Finished by the layer's end and orphaned in the same pass.
    Frame();
    EXPECT_EQ(a->GetState(), AudioBase::Orphaned);
    EXPECT_TRUE(a->IsDone());
    EXPECT_EQ(told, 1);
    // Replacing the completion object deletes the old one.
    AudioParams again;
    again.completed = new Completion(&told, &deleted);
    a->SetAudioParams(again);
    EXPECT_EQ(deleted, 1);
    // Our reference is the last one, so the object goes and takes its second completion object
    // with it.
    a.Release();
    EXPECT_EQ(deleted, 2);
}

// Separates three events: Stop gives the handle back at once, the next pass drops the manager's
// reference, and our Release destroys the object without reporting the handle a second time.
TEST_F(AudioObjectTest, LastReleaseDestroysOnceAndReleasesTheHandle)
{
    Start();
    // Registered by plain pointer and called during destruction, so it has to be declared before
    // the handle and outlive it.
    Observed observer;
    AudioHandle a = manager->GetAudio2D("long.wav");
    a->RegisterObserver(&observer);
    a->Play();
    Frame();
    ASSERT_TRUE(a->HasSampleHandle());
    EXPECT_EQ(manager->GetCurrentSampleHandles(), 1u);
    a->Stop();
    EXPECT_EQ(observer.released, 1);
    EXPECT_EQ(manager->GetCurrentSampleHandles(), 0u);
    Frame();
    EXPECT_EQ(a->GetState(), AudioBase::Orphaned);
    EXPECT_EQ(a->GetRefCount(), 1);  // only ours is left
    a.Release();
    EXPECT_EQ(observer.destroyed, 1);
    EXPECT_EQ(observer.released, 1);
}

// Checks the falloff first as a number, in the audibility and in the static function, and then in
// the rendered output.
TEST_F(AudioObjectTest, PlacedAudibilityAndFalloffFollowTheSquaredCurve)
{
    Start();
    AudioHandle a = manager->GetAudio3D("mono.wav", 2.0f, 10.0f);
    a->SetVolume(0.8f);
    const float listener[3] = {0, 0, 0};
    EXPECT_EQ(a->ComputeAudibility(listener), 0.0f) << "no position yet";
    // Between the two distances the share is the squared remainder of the range: at 6 it is (10 -
    // 6) / (10 - 2) = 0.5, squared 0.25. Up to 2 it is 1, from 10 on it is 0.
    const struct {
        float distance;
        float share;
    } cases[] = {{1, 1.0f}, {2, 1.0f}, {6, 0.25f}, {10, 0.0f}, {11, 0.0f}};
    for (const auto& c : cases) {
        a->SetPosition(c.distance, 0, 0);
        // The object's volume scales the share, so at 6 units the audibility is 0.8 * 0.25 = 0.2.
        EXPECT_NEAR(a->ComputeAudibility(listener), 0.8f * c.share, 1e-6) << c.distance;
        EXPECT_FLOAT_EQ(a->GetDistanceSquared(), c.distance * c.distance);
        EXPECT_NEAR(Audio3D::Falloff(nullptr, c.distance, 1.0f, 2.0f, 10.0f), c.share, 1e-6) << c.distance;
    }
    // Equal distances: no division, full gain up to them.
    EXPECT_EQ(Audio3D::Falloff(nullptr, 4.0f, 1.0f, 5.0f, 5.0f), 1.0f);
    EXPECT_EQ(Audio3D::Falloff(nullptr, 5.0f, 1.0f, 5.0f, 5.0f), 1.0f);
    EXPECT_EQ(Audio3D::Falloff(nullptr, 6.0f, 1.0f, 5.0f, 5.0f), 0.0f);

    auto* placed = static_cast<Audio3D*>(a.Get());
    a->SetPosition(1.0f, 0, 0);
    // A move of 0.0005 is too small to be stored and the position stays at 1. The next one, 0.002
    // away from the stored position, is taken over.
    a->SetPosition(1.0005f, 0, 0);
    EXPECT_EQ(placed->GetWorldPosition()[0], 1.0f);
    a->SetPosition(1.002f, 0, 0);
    EXPECT_EQ(placed->GetWorldPosition()[0], 1.002f);

    // Heard through the layer: at 6 units a quarter of the level at 1.
    manager->SetListener(0, 0, 0, matQuaternion(0, 0, 0, 1));
    a->SetVolume(1.0f);
    a->SetPosition(0, 0, 1.0f);
    a->Play();
    Frame();
    ASSERT_EQ(a->GetState(), AudioBase::Playing);
    auto heard = [&] {
        auto out = Frame(100);
        const size_t n = out.size() / 2;
        // Both channels are added, so the result doesn't depend on how the layer spreads the sound
        // between left and right.
        return Mean(out, 0, n / 2, n) + Mean(out, 1, n / 2, n);
    };
    const double full = heard();
    // Guards the ratio below: with a silent or very faint reference the division would mean
    // nothing.
    ASSERT_GT(full, 0.3);
    a->SetPosition(0, 0, 6.0f);
    EXPECT_NEAR(heard() / full, 0.25, 0.01);
}

// A minimum distance of 0.05 is refused when the object is to start, not when it is created. It
// ends as Finished with one warning that names the file.
TEST_F(AudioObjectTest, TooSmallDistancesFinishWithAWarning)
{
    Start();
    AudioHandle a = manager->GetAudio3D("mono.wav", 0.05f, 10.0f);
    a->SetPosition(1, 0, 0);
    a->Play();
    Frame();
    EXPECT_EQ(a->GetState(), AudioBase::Finished);
    ASSERT_EQ(reports.Count("Min or Max distance set too small for "), 1);
    EXPECT_EQ(reports.levels.back(), Morvane::LEVEL_WARNING);
    EXPECT_NE(reports.messages.back().find("mono.wav"), std::string::npos);
}

// Three situations in turn: fading without a handle, fading out and in with the filter, and both
// calls with the filter hidden.
TEST_F(AudioObjectTest, FadesRunOnTheRampFilter)
{
    Start();
    AudioHandle idle = manager->GetAudio2D("long.wav");
    idle->FadeOut(100);
    EXPECT_EQ(idle->GetState(), AudioBase::Finished) << "no handle: finished at once";

    AudioHandle a = manager->GetAudio2D("long.wav");
    a->Play();
    Frame();
    ASSERT_EQ(a->GetState(), AudioBase::Playing);
    // Brings the layer up to the time already rendered, so that the ramp begins from here and the
    // levels below match the milliseconds rendered after it.
    Sync();
    a->FadeOut(400);
    EXPECT_TRUE(a->IsFadingOut());
    Frame(200);
    Sync();
    // 200 of 400 ms have passed, so half the level is left.
    EXPECT_NEAR(a->GetRampLevel(), 0.5f, 0.01f);
    a->FadeOut(10000);  // already fading: nothing changes
    Frame(100);
    Sync();
    // 300 of 400 ms leave a quarter. Had the second call replaced the ramp, the level would still
    // be close to 0.5.
    EXPECT_NEAR(a->GetRampLevel(), 0.25f, 0.01f);
    EXPECT_FALSE(a->IsDone());
    // 450 ms in all, past the end of the fade. The following pass then notices the silence, ends
    // the object and takes its handle.
    Frame(150);
    Sync();
    EXPECT_LE(a->GetRampLevel(), 0.01f);
    Frame();
    EXPECT_TRUE(a->IsDone());
    EXPECT_FALSE(a->HasSampleHandle());

    AudioHandle in = manager->GetAudio2D("long.wav");
    in->Play(200.0f);
    Frame();
    ASSERT_EQ(in->GetState(), AudioBase::Playing);
    Sync();
    // The ramp restarts at 0 on a sound that is already playing, then reaches 0.5 after 100 of the
    // 200 ms and stays at 1 once they are over.
    EXPECT_TRUE(in->FadeIn(200.0f));
    EXPECT_EQ(in->GetRampLevel(), 0.0f);
    Frame(100);
    Sync();
    EXPECT_NEAR(in->GetRampLevel(), 0.5f, 0.01f);
    Frame(150);
    Sync();
    EXPECT_NEAR(in->GetRampLevel(), 1.0f, 1e-3);

    AudioHandle plain = manager->GetAudio2D("long.wav");
    plain->Play();
    Frame();
    ASSERT_EQ(plain->GetState(), AudioBase::Playing);
    // Without the filter FadeIn returns false and leaves the sound at full level, and FadeOut
    // can't ramp and stops instead.
    mvcompat::mss::HideRampFilter(true);
    EXPECT_FALSE(plain->FadeIn(100.0f));
    EXPECT_EQ(plain->GetRampLevel(), 1.0f);
    plain->FadeOut(100.0f);
    EXPECT_EQ(plain->GetState(), AudioBase::Finished) << "no filter: stopped at once";
    EXPECT_FALSE(plain->HasSampleHandle());
}

// Runs the same checks over four ways to a sound: a set, a 2D file, a 3D file and a stream. Each
// must send one report and end as Finished rather than retry.
TEST_F(AudioObjectTest, RefusedImagesAndStreamsReportAndFinish)
{
    // 200 equal bytes carry no wave header, so the layer refuses the image although the file
    // exists.
    WriteSound("bad.wav", std::vector<uint8_t>(200, 0x5A));
    Start();
    Category(1, 0, 8);
    Category(3, 0, 8, false, true);
    Set(10, 1, false);
    Member(10, 1, "bad.wav");
    Set(30, 3, false);
    Member(30, 3, "absent.ogg");
    const std::string blanks(32, ' ');
    const std::string remedy = blanks + "(possibly misplaced Miles files: *.flt, *.asi, and MSS32.dll)";
    const struct {
        const char* name;
        AudioHandle audio;
        std::string prefix;
    } cases[] = {
        {"set", manager->CreateAudioRequest(10), "Unable to prepare sample=bad.wav for 2D/3D playback, reason = "},
        {"2D", manager->GetAudio2D("bad.wav"), "Unable to prepare sample for playback, reason = "},
        {"3D", manager->GetAudio3D("bad.wav", 1, 10), "Unable to prepare 3d sample=bad.wav for playback, reason = "},
        {"stream", manager->CreateAudioRequest(30), "Error reading files absent.ogg, reason = "},
    };
    for (const auto& c : cases) {
        reports.messages.clear();
        // Matters for the 3D object, whose audibility is 0 until it has a position. One unit is
        // its minimum distance and so gives full gain.
        c.audio->SetPosition(1, 0, 0);
        c.audio->Play();
        manager->ServiceAudio(10);
        EXPECT_EQ(c.audio->GetState(), AudioBase::Finished) << c.name;
        ASSERT_EQ(reports.messages.size(), 1u) << c.name;
        const std::string& m = reports.messages[0];
        EXPECT_EQ(m.compare(0, c.prefix.size(), c.prefix), 0) << m;
        // The message is prefix, reason and remedy in a row. A length strictly above prefix and
        // remedy proves that a reason stands between them, whatever its wording.
        ASSERT_GT(m.size(), c.prefix.size() + remedy.size()) << m;
        EXPECT_EQ(m.substr(m.size() - remedy.size()), remedy) << m;
        EXPECT_EQ(reports.levels[0], Morvane::LEVEL_ERROR);
    }
    manager->ServiceAudio(10);
    EXPECT_EQ(manager->GetCurrentSampleHandles(), 0u);
}

TEST_F(AudioObjectTest, RefusedSampleHandleReportsAndFinishes)
{
    Start();
    AudioHandle a = manager->GetAudio2D("long.wav");
    // Set before the service pass, because that is where the object asks for its handle.
    mvcompat::mss::FailNextSampleHandle();
    a->Play();
    manager->ServiceAudio(10);
    EXPECT_EQ(a->GetState(), AudioBase::Finished);
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.levels[0], Morvane::LEVEL_ERROR);
    // The wording is left open; the report just has to say something.
    EXPECT_FALSE(reports.messages[0].empty());
    EXPECT_EQ(manager->GetCurrentSampleHandles(), 0u);
}

// A playing object keeps what it chose when its set's members move: the
// catalogue's vector reallocates when a member is added, and re-registering a
// member moves the others up.
TEST_F(AudioObjectTest, PlayingObjectKeepsItsChoiceWhenTheSetChanges)
{
    Start();
    Category(1, 0, 8);
    Set(6, 1, true);
    Member(6, 1, "long.wav", 0.8f);
    Set(7, 1, true);
    // The two volumes differ on purpose: an object that looked its member up again by index would
    // read 1.0 instead of 0.5 after the reordering.
    Member(7, 2, "long.wav", 0.5f);
    Member(7, 3, "long.wav", 1.0f);
    AudioHandle grown = manager->CreateAudioRequest(6);
    AudioHandle reordered = manager->CreateAudioRequest(7);  // index 0: sound 2
    grown->Play();
    reordered->Play();
    Frame();
    ASSERT_EQ(grown->GetState(), AudioBase::Playing);
    ASSERT_EQ(reordered->GetState(), AudioBase::Playing);
    Frame();  // the first audibility with a chosen member
    EXPECT_FLOAT_EQ(grown->GetAudibility(), 0.8f);
    EXPECT_FLOAT_EQ(reordered->GetAudibility(), 0.5f);

    // Ten more members are meant to outgrow the vector's storage, so a pointer kept into it would
    // no longer be valid.
    for (int32_t sound = 10; sound < 20; ++sound)
        Member(6, sound, "tone.wav");
    Member(7, 2, "long.wav");  // now second, behind sound 3
    Frame();
    EXPECT_FLOAT_EQ(grown->GetAudibility(), 0.8f);
    EXPECT_FLOAT_EQ(reordered->GetAudibility(), 0.5f);
    // The new volumes multiply with the members first chosen: 0.8 * 0.5 = 0.4 and 0.5 * 1.0 = 0.5.
    grown->SetVolume(0.5f);
    reordered->SetVolume(1.0f);
    EXPECT_FLOAT_EQ(grown->GetAppliedVolume(), 0.4f);
    EXPECT_FLOAT_EQ(reordered->GetAppliedVolume(), 0.5f);
    EXPECT_EQ(grown->GetName(), "long.wav");
    EXPECT_EQ(grown->GetCategoryId(), 1);
    EXPECT_EQ(grown->GetChosenSoundId(), 1);
    EXPECT_EQ(reordered->GetChosenSoundId(), 2);
}

// An object a script keeps across a second start goes on with the volume of
// the sound it chose; its set is looked up in the manager of the moment.
TEST_F(AudioObjectTest, SetObjectKeptPastTheManagerUsesItsOwnChoice)
{
    Start();
    Category(4, 0, 8);
    Set(5, 4, false);
    Member(5, 1, "tone.wav", 0.8f);
    AudioHandle kept = manager->CreateAudioRequest(5);
    kept->Play();
    Frame();
    ASSERT_EQ(kept->GetState(), AudioBase::Playing);
    // The sound lasts 100 ms, so it is over well before the manager goes.
    Frame(300);
    Frame();
    ASSERT_TRUE(kept->IsDone());
    EXPECT_EQ(kept->GetCategoryId(), 4);

    delete manager;
    manager = nullptr;
    kept->SetVolume(0.25f);  // no manager: effects volume 1
    // The remembered member volume still counts: 0.8 * 0.25 = 0.2.
    EXPECT_FLOAT_EQ(kept->GetAppliedVolume(), 0.2f);
    // The category comes from the set and the set from a manager, so without one they read 0 and
    // null. The object itself keeps the set's id.
    EXPECT_EQ(kept->GetCategoryId(), 0);
    EXPECT_EQ(kept->GetAudioSet(), nullptr);
    EXPECT_TRUE(kept->HasAudioSet());
    EXPECT_EQ(kept->GetAudioSetId(), 5);

    Start();  // the second start, without set 5 yet
    kept->SetVolume(0.5f);
    EXPECT_FLOAT_EQ(kept->GetAppliedVolume(), 0.4f);
    EXPECT_EQ(kept->GetCategoryId(), 0);
    EXPECT_EQ(kept->GetName(), "tone.wav");
    Category(9, 0, 8);
    // Registering set 5 again is enough for the object to find it, now with category 9 instead of
    // the former 4.
    Set(5, 9, false);
    EXPECT_EQ(kept->GetCategoryId(), 9);
    ASSERT_NE(kept->GetAudioSet(), nullptr);
    EXPECT_EQ(kept->GetAudioSet()->GetId(), 5);
    kept.Release();
}

// Deletes the manager under one playing object, one that was never played and a dummy. The manager
// takes back the handle and the request ids, so the releases afterwards must work without it.
TEST_F(AudioObjectTest, ObjectsKeptPastTheManagerExitCleanly)
{
    Start();
    AudioHandle played = manager->GetAudio2D("long.wav");
    AudioHandle idle = manager->GetAudio2D("long.wav");
    AudioHandle dummy(Morvane::Audio2DDummy::Get());
    played->Play();
    Frame();
    ASSERT_EQ(played->GetState(), AudioBase::Playing);
    delete manager;
    manager = nullptr;
    EXPECT_EQ(played->GetState(), AudioBase::Orphaned);
    EXPECT_FALSE(played->HasSampleHandle());
    EXPECT_EQ(idle->GetRequestId(), 0u);
    played.Release();
    idle.Release();
    dummy->Stop();
}

}  // namespace
}  // namespace audiotest
