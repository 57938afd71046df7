// The music manager over the audio manager on the loopback device: its six
// states on the frame's elapsed time, the fade and the pause between
// tracks, requests and the switch, and the region manager's ambient sound
// and music transitions.
#include "audio_fixture.h"

#include "client/mv/gameclient/musicmanager.h"
#include "client/mv/gameclient/regionmanagerclient.h"
#include "ostrel2/math/matRandom.h"

namespace audiotest {
namespace {

using Morvane::MusicManager;
using State = MusicManager::MusicState;

// Reaches a state the public operations never leave behind.
class TestMusicManager : public MusicManager {
public:
    void ForceState(MusicState state) { m_state = state; }
};

class MusicManagerTest : public AudioFixture {
protected:
    void SetUp() override
    {
        AudioFixture::SetUp();
        assSetAsyncLoading(false);
        // 0.1 s at half scale, and 10 s.
        WriteSound("tone.wav", msstest::ConstantStereo16(4410, 16384, 16384));
        WriteSound("long.wav", msstest::ConstantStereo16(kRate * 10, 16384, 16384));
    }
    void TearDown() override
    {
        music.reset();
        AudioFixture::TearDown();
    }
    void Catalogue()
    {
        Category(1, 0, 8);
        for (int32_t set : {7, 8, 9}) {
            Set(set, 1, false);
            Member(set, set, set == 8 ? "tone.wav" : "long.wav");
        }
    }
    int32_t TrackSet() const
    {
        const AudioHandle& track = music->GetCurrentTrack();
        return track.IsValid() && track->GetAudioSet() ? track->GetAudioSet()->GetId() : 0;
    }
    // One client frame: music, then the audio service.
    void Step(uint32_t ms)
    {
        music->Update(ms);
        Frame(ms);
    }
    std::unique_ptr<TestMusicManager> music = std::make_unique<TestMusicManager>();
};

TEST_F(MusicManagerTest, NewDefaultFadesSwitchesOrStopsByState)
{
    Start();
    Catalogue();
    struct Case {
        uint32_t next;
        bool immediate;
        State at;         // right after the call
        uint32_t before;  // ms of updates that leave it there
        State after;      // after one more millisecond
        int32_t afterSet;
    } cases[] = {
        {7, false, MusicManager::FadingOut, 4999, MusicManager::PlayingDefault, 7},
        {7, true, MusicManager::PlayingDefault, 4999, MusicManager::PlayingDefault, 7},
        {0, false, MusicManager::FadingOut, 4999, MusicManager::Idle, 0},
        {0, true, MusicManager::Idle, 100, MusicManager::Idle, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.next << (c.immediate ? " immediate" : ""));
        music->SetDefaultMusic(9, true);
        ASSERT_EQ(music->GetState(), MusicManager::PlayingDefault);
        Step(20);
        ASSERT_EQ(TrackSet(), 9);
        AudioHandle old = music->GetCurrentTrack();
        auto out = Frame(40);
        EXPECT_GT(Mean(out, 0, out.size() / 4, out.size() / 2), 0.4) << "the music is heard";

        music->SetDefaultMusic(c.next, c.immediate);
        EXPECT_EQ(music->GetState(), c.at);
        if (c.immediate) {
            EXPECT_TRUE(old->IsDone()) << "stopped at once";
        }
        if (c.at == MusicManager::FadingOut) {
            EXPECT_EQ(music->GetTimer(), 5000);
            EXPECT_TRUE(old->IsFadingOut());
        }
        for (uint32_t t = 0; t < c.before; t += 1000)
            Step(std::min<uint32_t>(1000, c.before - t));
        EXPECT_EQ(music->GetState(), c.at);
        Step(1);
        EXPECT_EQ(music->GetState(), c.after);
        EXPECT_EQ(TrackSet(), c.afterSet);
        music->StopMusic(0.0f);
        Frame();
    }
    // The fade timer is five seconds whatever the fade's own length.
    music->SetDefaultMusic(9, true);
    music->StopMusic(1000.0f);
    EXPECT_EQ(music->GetState(), MusicManager::FadingOut);
    EXPECT_EQ(music->GetTimer(), 5000);
    EXPECT_FALSE(music->PlayMusic(7)) << "music is held";
}

TEST_F(MusicManagerTest, FinishedTrackPausesThenTheDefaultReturns)
{
    Start();
    Catalogue();
    music->RequestMusic(8);  // a 0.1 s track
    EXPECT_EQ(music->GetState(), MusicManager::PlayingRequested);
    EXPECT_EQ(music->GetRequestedMusic(), 8u);
    music->SetDefaultMusic(7, false);  // only recorded
    EXPECT_EQ(music->GetState(), MusicManager::PlayingRequested);
    EXPECT_EQ(TrackSet(), 8);
    for (int i = 0; i < 50 && music->GetState() == MusicManager::PlayingRequested; ++i) {
        // The copy draws what the manager will when it sees the track end.
        Morvane::MersenneTwister copy = Morvane::g_MersenneTwister;
        Step(20);
        if (music->GetState() == MusicManager::Pausing) {
            EXPECT_EQ(music->GetTimer(), 60000 + int32_t(copy.Next() >> 17));
        }
    }
    ASSERT_EQ(music->GetState(), MusicManager::Pausing);
    EXPECT_FALSE(music->GetCurrentTrack().IsValid());
    const int32_t pause = music->GetTimer();
    EXPECT_GE(pause, 60000);
    EXPECT_LE(pause, 92767);
    music->Update(uint32_t(pause - 1));
    EXPECT_EQ(music->GetState(), MusicManager::Pausing);
    music->Update(1);
    EXPECT_EQ(music->GetState(), MusicManager::PlayingDefault);
    EXPECT_EQ(TrackSet(), 7);

    // A finished track without a default leaves the manager idle.
    music->SetDefaultMusic(0, true);
    music->RequestMusic(8);
    for (int i = 0; i < 50 && music->GetState() == MusicManager::PlayingRequested; ++i)
        Step(20);
    EXPECT_EQ(music->GetState(), MusicManager::Idle);
}

TEST_F(MusicManagerTest, DisabledStartsNothingUntilEnabled)
{
    Start();
    Catalogue();
    music->SetDefaultMusic(9, true);
    music->SetMusicEnabled(false);
    EXPECT_EQ(music->GetState(), MusicManager::Disabled);
    EXPECT_FALSE(music->GetCurrentTrack().IsValid());
    music->SetDefaultMusic(7, false);
    music->RequestMusic(8);
    Step(20);
    EXPECT_EQ(music->GetState(), MusicManager::Disabled);
    EXPECT_FALSE(music->GetCurrentTrack().IsValid());
    music->SetMusicEnabled(true);
    EXPECT_EQ(music->GetState(), MusicManager::PlayingDefault);
    EXPECT_EQ(TrackSet(), 7);
    // An unknown request falls back to the default.
    music->RequestMusic(1234);
    EXPECT_EQ(music->GetState(), MusicManager::PlayingDefault);
    EXPECT_EQ(TrackSet(), 7);
}

TEST_F(MusicManagerTest, PlayingStateWithoutMusicIsReportedAndRecovers)
{
    Start();
    Catalogue();
    music->SetDefaultMusic(7, true);
    music->StopMusic(0.0f);
    music->ForceState(MusicManager::PlayingDefault);
    music->Update(20);
    const char text[] = "No valid m_pStream ptr when state said we should be playing something";
    ASSERT_EQ(reports.Count(text), 1);
    EXPECT_EQ(music->GetState(), MusicManager::PlayingDefault);
    EXPECT_EQ(TrackSet(), 7);
}

TEST_F(MusicManagerTest, WithAudioDisabledPausesAndAttemptsAlternate)
{
    settings.enabled = false;
    Start();
    music->SetDefaultMusic(7, false);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(music->GetState(), MusicManager::PlayingDefault);
        music->Update(20);  // the silent stand-in is always done
        ASSERT_EQ(music->GetState(), MusicManager::Pausing);
        music->Update(uint32_t(music->GetTimer()));
    }
}

TEST_F(MusicManagerTest, RegionTransitionsDriveAmbienceAndMusic)
{
    Start();
    Catalogue();
    using Region = RegionManager::Region;
    Morvane::RegionManagerClient regions;
    const auto region = [](int32_t flags, int32_t ambient, int32_t musicId) {
        Region r;
        r.flags = flags;
        r.ambientSoundId = ambient;
        r.musicId = musicId;
        return r;
    };
    const int32_t both = RegionManager::kAmbientSound | RegionManager::kMusic;
    regions.Transition({region(both, 9, 7)}, false);
    EXPECT_EQ(music->GetState(), MusicManager::PlayingDefault);
    EXPECT_EQ(TrackSet(), 7);
    AudioBase* ambient = regions.GetAmbientSound();
    ASSERT_NE(ambient, nullptr);
    EXPECT_EQ(ambient->GetAudioSet()->GetId(), 9);
    EXPECT_EQ(ambient->GetFadeInTime(), 5000.0f);

    // The same ambience and music: nothing changes.
    AudioHandle track = music->GetCurrentTrack();
    regions.Transition({region(both, 9, 7)}, false);
    EXPECT_EQ(regions.GetAmbientSound(), ambient);
    EXPECT_EQ(music->GetCurrentTrack().Get(), track.Get());

    // New music fades; the ambience without its bit fades out and goes.
    Step(20);
    AudioHandle oldAmbient(ambient);
    regions.Transition({region(RegionManager::kMusic, 0, 8)}, false);
    EXPECT_EQ(regions.GetAmbientSound(), nullptr);
    EXPECT_TRUE(oldAmbient->IsFadingOut());
    EXPECT_EQ(music->GetState(), MusicManager::FadingOut);
    EXPECT_EQ(music->GetDefaultMusic(), 8u);

    // At once: the music switches in the call, an unknown ambience is reported.
    regions.Transition({region(both, 4321, 9)}, true);
    EXPECT_EQ(regions.GetAmbientSound(), nullptr);
    EXPECT_EQ(reports.Count("Couldn't get the Ambient Sound for this Region"), 1);
    EXPECT_EQ(music->GetState(), MusicManager::FadingOut) << "a fade in progress takes the new default up itself";
    music->Update(5000);
    EXPECT_EQ(TrackSet(), 9);
    regions.Transition({}, true);
    EXPECT_EQ(music->GetState(), MusicManager::Idle);
    EXPECT_EQ(music->GetDefaultMusic(), 0u);
}

}  // namespace
}  // namespace audiotest
