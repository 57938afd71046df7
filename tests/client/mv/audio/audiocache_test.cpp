// The audio data cache over the real asset manager and background loader:
// shared entries, eviction and the objects it stops, loads in flight, the
// least-recently-used flush that spares higher-ranked users, sounds larger
// than the cache, failed loads and the sound system's private heap.
#include "audio_fixture.h"

namespace audiotest {
namespace {

using Morvane::AudioCacheEntry;
using Morvane::AudioParams;

// A mono WAVE file of exactly `bytes` bytes (44 of them the header).
std::vector<uint8_t> SoundOfSize(size_t bytes, int16_t value = 8000)
{
    // Each sample takes two bytes after the header, so 1024 bytes hold (1024 - 44) / 2 = 490
    // samples. The size must be even and at least 44 to come out exactly.
    return msstest::Wave(msstest::WaveFields{}, msstest::Pcm16(int((bytes - 44) / 2), 1, [&](int, int) { return value; }));
}

class AudioCacheTest : public AudioFixture {
protected:
    // Passes a newly made AudioParams, so fields other than priority and loop carry their
    // defaults, whatever the object had before.
    void Prioritise(const AudioHandle& audio, uint8_t priority, bool loop = false)
    {
        AudioParams params;
        params.priority = priority;
        params.loop = loop;
        audio->SetAudioParams(params);
    }
};

TEST_F(AudioCacheTest, ObjectsPlayingOneSoundShareAnEntryAndEvictionStopsThem)
{
    // Loading at once lets a single Frame take both objects to Playing, which the checks below
    // rely on.
    assSetAsyncLoading(false);
    WriteSound("tone.wav", msstest::ConstantStereo16(kRate * 2, 8000, 8000));
    Start();
    AudioHandle once = manager->GetAudio2D("tone.wav");
    AudioHandle loops = manager->GetAudio2D("tone.wav");
    Prioritise(loops, 0, true);
    once->Play();
    loops->Play();
    Frame();
    ASSERT_EQ(once->GetState(), AudioBase::Playing);
    ASSERT_EQ(loops->GetState(), AudioBase::Playing);
    EXPECT_EQ(manager->GetCacheEntryCount(), 1u);
    // The cache counts the whole file, header included, and counts it once for both objects.
    const uint32_t size = uint32_t(msstest::ConstantStereo16(kRate * 2, 8000, 8000).size());
    EXPECT_EQ(manager->GetCacheUsedBytes(), size);
    EXPECT_TRUE(manager->VerifyCacheReference(once.Get(), assId("tone.wav")));

    // With no requester the flush takes the oldest entry, here the only one, even though two
    // objects are playing from it.
    manager->FlushCache(nullptr);
    EXPECT_EQ(manager->GetCacheEntryCount(), 0u);
    EXPECT_EQ(manager->GetCacheUsedBytes(), 0u);
    EXPECT_FALSE(once->HasSampleHandle());
    EXPECT_FALSE(loops->HasSampleHandle());
    // Losing its data ends the single play, while the looping object goes back to Pending so that
    // it can ask for the data again.
    EXPECT_EQ(once->GetState(), AudioBase::Finished);
    EXPECT_EQ(loops->GetState(), AudioBase::Pending);
    EXPECT_FALSE(manager->VerifyCacheReference(once.Get(), assId("tone.wav")));
    Frame();
    // Finished is seen only until the next service, which moves the object on to Orphaned.
    EXPECT_EQ(once->GetState(), AudioBase::Orphaned);
    // The looping one loads the data anew and plays again.
    EXPECT_EQ(loops->GetState(), AudioBase::Playing);
    EXPECT_EQ(manager->GetCacheEntryCount(), 1u);
    EXPECT_EQ(manager->GetCacheUsedBytes(), size);
}

TEST_F(AudioCacheTest, LoadsInFlightAnswerNullUntilTheLoaderIsDone)
{
    WriteSound("tone.wav", msstest::ConstantStereo16(kRate, 8000, 8000));
    asstest::Journal journal;
    // Serves its bytes from memory and obeys the journal's gate, so the test decides when held.wav
    // can finish loading. TearDown removes it through DeleteResolvers.
    auto* held = new asstest::BytesResolver(&journal);
    const auto bytes = msstest::ConstantStereo16(kRate, 8000, 8000);
    held->files["held.wav"] = std::string(bytes.begin(), bytes.end());
    assets->AddResolver(held);
    Start();

    // Without a requester: starts the load, completes it later, always null.
    EXPECT_EQ(manager->GetCacheEntry(assId("tone.wav"), AudioHandle()), nullptr);
    // The entry is counted as soon as the load starts, but its bytes only once the load completes.
    // The loop below therefore waits on the byte count, for 500 rounds of 2 ms at most.
    EXPECT_EQ(manager->GetCacheEntryCount(), 1u);
    for (int i = 0; i < 500 && manager->GetCacheUsedBytes() == 0; ++i) {
        EXPECT_EQ(manager->GetCacheEntry(assId("tone.wav"), AudioHandle()), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(manager->GetCacheUsedBytes(), uint32_t(bytes.size()));

    // Closed before Play, so the load cannot finish during the five frames that follow.
    journal.gateClosed = true;
    AudioHandle waiting = manager->GetAudio2D("held.wav");
    waiting->Play();
    for (int i = 0; i < 5; ++i)
        Frame();
    EXPECT_EQ(waiting->GetState(), AudioBase::Pending);
    // The sample handle is held while the data is still on its way, so having a handle does not
    // mean that the object plays.
    EXPECT_TRUE(waiting->HasSampleHandle());
    journal.gateClosed = false;
    EXPECT_TRUE(FramesUntilStarted(waiting));
    EXPECT_EQ(manager->GetCacheEntryCount(), 2u);
}

TEST_F(AudioCacheTest, FlushTakesTheOldestDataOfLowerRankedUsersOnly)
{
    assSetAsyncLoading(false);
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
        WriteSound(name, SoundOfSize(1024));
    // 3 KB is 3072 bytes, exactly three files of 1024, so the fourth sound cannot come in unless
    // something leaves.
    settings.sampleCacheSizeKB = 3;  // three sounds' sizes
    // The fourth user has priority 1. With the others at 0, a and b lose their handles as the
    // oldest, and c and d remain with 2 * 1024 = 2048 bytes. With a at 2, a is passed over and b
    // and c go instead. With all three at 2 nothing may be taken, so the fourth is refused and
    // 3072 bytes stay.
    const struct {
        const char* name;
        uint8_t a, b, c;  // priorities of the first three users; the fourth has 1
        bool aPlays, bPlays, cPlays, dPlays;
        uint32_t used;
    } cases[] = {
        {"all lower", 0, 0, 0, false, false, true, true, 2048},
        {"first higher", 2, 0, 0, true, false, false, true, 2048},
        {"all higher", 2, 2, 2, true, true, true, false, 3072},
    };
    for (const auto& c : cases) {
        Start();
        std::vector<AudioHandle> users;
        const uint8_t priorities[] = {c.a, c.b, c.c, 1};
        const char* names[] = {"a.wav", "b.wav", "c.wav", "d.wav"};
        for (int i = 0; i < 4; ++i) {
            users.push_back(manager->GetAudio2D(names[i]));
            Prioritise(users.back(), priorities[i], true);
            users.back()->Play();
            Frame();
            // The fourth user is left out, since whether it gets to play is what the case decides.
            if (i < 3) {
                ASSERT_EQ(users.back()->GetState(), AudioBase::Playing) << c.name;
            }
        }
        const bool plays[] = {c.aPlays, c.bPlays, c.cPlays, c.dPlays};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(users[size_t(i)]->HasSampleHandle(), plays[i]) << c.name << " " << names[i];
        EXPECT_EQ(manager->GetCacheUsedBytes(), c.used) << c.name;
        if (!c.dPlays) {
            EXPECT_TRUE(users[3]->IsDone()) << c.name;
        }
        // The handles are let go before the manager that made the objects. Setting the pointer to
        // null keeps TearDown from deleting it twice, and the next case starts with an empty
        // cache.
        users.clear();
        delete manager;
        manager = nullptr;
    }
}

TEST_F(AudioCacheTest, UseListKeepsTheLeastRecentlyUsedFirst)
{
    assSetAsyncLoading(false);
    for (const char* name : {"a.wav", "b.wav", "c.wav"})
        WriteSound(name, SoundOfSize(256));
    Start();
    // The last touches are c in third place, b in fifth and a in sixth, which gives the order c,
    // b, a.
    for (const char* name : {"a.wav", "b.wav", "c.wav", "a.wav", "b.wav", "a.wav"})
        manager->GetCacheEntry(assId(name), AudioHandle());
    const std::list<assId> expected = {assId("c.wav"), assId("b.wav"), assId("a.wav")};
    EXPECT_EQ(manager->GetCacheUseList(), expected);
    // The oldest goes first, and a touch after a flush lists the id anew.
    manager->FlushCache(nullptr);
    EXPECT_EQ(manager->GetCacheUseList(), (std::list<assId>{assId("b.wav"), assId("a.wav")}));
    // The flush left b, a. Touching c appends it, giving b, a, c; touching b moves it to the end,
    // giving a, c, b.
    manager->GetCacheEntry(assId("c.wav"), AudioHandle());
    manager->GetCacheEntry(assId("b.wav"), AudioHandle());
    EXPECT_EQ(manager->GetCacheUseList(), (std::list<assId>{assId("a.wav"), assId("c.wav"), assId("b.wav")}));
}

TEST_F(AudioCacheTest, SoundLargerThanTheCacheIsReleasedAtOnceAndNeverCounted)
{
    assSetAsyncLoading(false);
    WriteSound("big.wav", SoundOfSize(4096));
    WriteSound("small.wav", SoundOfSize(512));
    // 2048 bytes of room against a file of 4096, so flushing other entries could not make it fit.
    settings.sampleCacheSizeKB = 2;
    Start();
    // Taken after Start and before the first play, so an equal count later shows that the
    // oversized sound's image was released.
    const size_t images = mvcompat::mss::LiveImageCount();
    AudioHandle big = manager->GetAudio2D("big.wav");
    big->Play();
    Frame();
    EXPECT_TRUE(big->IsDone());
    EXPECT_TRUE(Logged(std::string("A single audio sample is larger than the entire cache: ").append(assId("big.wav").ToString()),
                       Morvane::LEVEL_ERROR));
    EXPECT_EQ(manager->GetCacheUsedBytes(), 0u);
    EXPECT_EQ(mvcompat::mss::LiveImageCount(), images);
    // Flushing later subtracts nothing it never counted.
    AudioHandle small = manager->GetAudio2D("small.wav");
    small->Play();
    Frame();
    EXPECT_EQ(manager->GetCacheUsedBytes(), 512u);
    // The count goes from 512 back to exactly 0, so the 4096 bytes of the refused sound were not
    // subtracted either.
    manager->FlushCache(nullptr);
    EXPECT_EQ(manager->GetCacheUsedBytes(), 0u);
}

TEST_F(AudioCacheTest, FailedLoadReportsAndLaterRequestsGetNothing)
{
    assSetAsyncLoading(false);
    Start();
    AudioHandle a = manager->GetAudio2D("absent.wav");
    a->Play();
    Frame();
    EXPECT_TRUE(a->IsDone());
    // The failure is reported once, and the object that asked is done instead of waiting for good.
    EXPECT_EQ(reports.Count("Morvane::AudioCacheEntry::CompleteAssetLoad failed."), 1);
    EXPECT_TRUE(Logged(std::string("Problem loading audio ").append(assId("absent.wav").ToString()), Morvane::LEVEL_ERROR));
    AudioHandle again = manager->GetAudio2D("absent.wav");
    again->Play();
    Frame();
    EXPECT_EQ(manager->GetCacheEntry(assId("absent.wav"), again), nullptr);
    // Still one report: the second request for the same id finds the failed entry and does not
    // raise the error again.
    EXPECT_EQ(reports.Count("Morvane::AudioCacheEntry::CompleteAssetLoad failed."), 1);
    EXPECT_EQ(manager->GetCacheUsedBytes(), 0u);
}

TEST_F(AudioCacheTest, TheSoundSystemsMemoryComesFromAHeapSizedForTheCache)
{
    assSetAsyncLoading(false);
    WriteSound("tone.wav", SoundOfSize(2048));
    auto& helper = Morvane::AudioAssetHelper::s_AudioAssetHelper;
    settings.sampleCacheSizeKB = 65536;  // 64 MiB: more than the 40 MiB default
    Start();
    // 65536 KB is 64 MiB, the same as 64 << 20 bytes, so the heap must have grown with the
    // setting.
    EXPECT_GE(helper.GetHeapCapacity(), size_t(64) << 20);
    // Read after Start, so whatever the running manager itself holds is part of the baseline.
    const uint32_t before = helper.GetLiveAllocations();
    AudioHandle a = manager->GetAudio2D("tone.wav");
    a->Play();
    Frame();
    ASSERT_EQ(a->GetState(), AudioBase::Playing);
    EXPECT_GT(helper.GetLiveAllocations(), before);
    // The order matters for the baseline: the stop ends the play, the frame lets the service deal
    // with it, and the flush then drops the cached data. Only after that must the count be back
    // where it was.
    a->Stop();
    Frame();
    manager->FlushCache(nullptr);
    EXPECT_EQ(helper.GetLiveAllocations(), before);
}

}  // namespace
}  // namespace audiotest
