// The manager's requests: creation, the per-frame ranking and eligibility,
// the handle limits, the give-up for sounds that cannot start, the registry
// against a brute-force ranking, and the silent dummies.
#include "audio_fixture.h"

#include "ostrel2/math/matQuaternion.h"

#include <algorithm>
#include <random>

namespace audiotest {
namespace {

using Morvane::Audio3D;
using Morvane::AudioParams;
using Morvane::AudioRank;

// Fixture for several requests competing for handles. The tests set the limits in the settings
// before Start, let the requests play and read the outcome after each service pass.
class AudioRequestTest : public AudioFixture {
protected:
    // Category 1 (2D, given priority and limit) with set 10 playing "tone.wav".
    void Tones(uint8_t priority = 0, uint8_t limit = 8, bool loop = false)
    {
        // Called after every Start, since a new manager knows none of the sets registered with the
        // one before.
        WriteSound("tone.wav", msstest::ConstantStereo16(kRate, 8000, 8000));
        Category(1, priority, limit);
        Set(10, 1, loop);
        Member(10, 1, "tone.wav");
    }
};

// A disabled manager still hands out usable handles, so callers need no special case. The objects
// are shared, which is why their state must not change under Play or Stop and why they must not
// depend on the manager's life.
TEST_F(AudioRequestTest, DisabledManagerHandsOutSharedDummiesThatOutliveIt)
{
    settings.enabled = false;
    Start();
    EXPECT_FALSE(manager->IsInitialized());
    // No set is registered at all, yet both ids give a handle, and the same one: the set lookup
    // plays no part here. It is the 3D dummy, so a position can be given to it.
    AudioHandle a = manager->CreateAudioRequest(12345);
    AudioHandle b = manager->CreateAudioRequest(1);
    AudioHandle flat = manager->GetAudio2D("x.wav");
    AudioHandle stream = manager->GetAudioStream("x.ogg");
    AudioHandle placed = manager->GetAudio3D("x.wav", 1, 2);
    ASSERT_TRUE(a.IsValid() && flat.IsValid() && stream.IsValid());
    EXPECT_EQ(a.Get(), b.Get());
    EXPECT_EQ(a.Get(), placed.Get());
    EXPECT_EQ(a.Get(), Morvane::Audio3DDummy::Get());
    EXPECT_EQ(flat.Get(), Morvane::Audio2DDummy::Get());
    EXPECT_EQ(stream.Get(), Morvane::AudioStreamDummy::Get());
    for (AudioBase* d : {a.Get(), flat.Get(), stream.Get()}) {
        EXPECT_TRUE(d->IsDummy());
        // Done and holding a handle at the same time: a caller waiting for either gets its answer
        // at once.
        EXPECT_TRUE(d->IsDone());
        EXPECT_TRUE(d->HasSampleHandle());
        EXPECT_EQ(d->GetRequestId(), Morvane::INVALID_REQUEST_ID);
        d->Stop();
        d->Play();
        EXPECT_EQ(d->GetState(), AudioBase::Dormant);
    }
    EXPECT_EQ(manager->GetCacheEntry(assId("x.wav"), a), nullptr);
    // The clock keeps running although there is nothing to service.
    manager->ServiceAudio(40);
    EXPECT_EQ(manager->GetClock(), 40u);
    EXPECT_EQ(manager->GetRequestCount(), 0u);
    delete manager;
    manager = nullptr;
    // No dummy tells the manager that is gone.
    a.Release();
    flat.Release();
    stream->Stop();
    stream.Release();
    // The one reference left is the dummy's own, which keeps it alive for the next user.
    EXPECT_EQ(Morvane::Audio2DDummy::Get()->GetRefCount(), 1);
}

// The ids decide between otherwise equal requests, so they must grow without gaps or reuse
// whichever call created the request.
TEST_F(AudioRequestTest, RequestIdsGrowInCreationOrderAndUnknownSetsReportOnce)
{
    Start();
    Tones();
    AudioHandle first = manager->CreateAudioRequest(10);
    AudioHandle second = manager->CreateAudioRequest(10);
    AudioHandle third = manager->GetAudio2D("tone.wav");
    // 0 is what an object reports when it has no request, so a live one can't use it.
    EXPECT_NE(first->GetRequestId(), 0u);
    EXPECT_EQ(second->GetRequestId(), first->GetRequestId() + 1);
    EXPECT_EQ(third->GetRequestId(), first->GetRequestId() + 2);
    EXPECT_EQ(first->GetName(), "AudioSet: 10");
    EXPECT_EQ(third->GetName(), "tone.wav");

    EXPECT_FALSE(manager->CreateAudioRequest(9912).IsValid());
    EXPECT_FALSE(manager->CreateAudioRequest(9912).IsValid());
    // Two failed calls, one warning: a script that asks in every frame doesn't flood the log.
    EXPECT_EQ(reports.Count("AudioSet 9912 not found."), 1);
    EXPECT_EQ(reports.levels.back(), Morvane::LEVEL_WARNING);
    EXPECT_FALSE(manager->GetAudioStream("absent.ogg").IsValid());
    // Neither the unknown set nor the missing stream used up an id, so this one directly follows
    // the third.
    AudioHandle fourth = manager->CreateAudioRequest(10);
    EXPECT_EQ(fourth->GetRequestId(), first->GetRequestId() + 3);  // never reused
}

// Three equal requests compete for two handles, and the older ones win. What happens to the newest
// depends on looping: a single run is given up in the same pass, a loop waits until a handle is
// free.
TEST_F(AudioRequestTest, EligibilityPassesOverTwoHandles)
{
    assSetAsyncLoading(false);
    settings.maxHandles = 2;
    struct Case {
        const char* name;
        bool newestLoops;
    } cases[] = {{"not looping", false}, {"looping", true}};
    for (const Case& c : cases) {
        Start();
        Tones(0, 8, false);
        Set(11, 1, true);
        Member(11, 1, "tone.wav");
        AudioHandle a = manager->CreateAudioRequest(10);
        AudioHandle b = manager->CreateAudioRequest(10);
        AudioHandle newest = manager->CreateAudioRequest(c.newestLoops ? 11 : 10);
        int told = 0, deleted = 0;
        AudioParams params;
        // Set to match the set's own looping, because these parameters are applied to the request
        // as well.
        params.loop = c.newestLoops;
        params.completed = new Completion(&told, &deleted);
        newest->SetAudioParams(params);
        a->Play();
        b->Play();
        newest->Play();
        // Kept now, because the object's own id is 0 once it has been orphaned.
        const uint32_t newestId = newest->GetRequestId();
        Frame();
        EXPECT_EQ(a->GetState(), AudioBase::Playing) << c.name;
        EXPECT_EQ(b->GetState(), AudioBase::Playing) << c.name;
        EXPECT_EQ(manager->GetCurrentSampleHandles(), 2u) << c.name;
        if (!c.newestLoops) {
            // Finished and, at the end of the same pass, orphaned.
            EXPECT_EQ(newest->GetState(), AudioBase::Orphaned) << c.name;
            EXPECT_EQ(newest->GetRequestId(), 0u) << c.name;
            EXPECT_TRUE(newest->IsDone());
            EXPECT_FALSE(manager->IsRegistered(newestId));
            EXPECT_EQ(told, 1) << "told once for Finished and Orphaned";
        } else {
            // Several passes show that the loop goes on waiting and that its completion isn't told
            // meanwhile.
            for (int i = 0; i < 3; ++i) {
                Frame();
                EXPECT_EQ(newest->GetState(), AudioBase::Pending) << c.name;
            }
            EXPECT_EQ(told, 0);
            // A slot frees: the waiting request takes it.
            a->Stop();
            Frame();
            EXPECT_EQ(newest->GetState(), AudioBase::Playing) << c.name;
        }
        a.Release();
        b.Release();
        newest.Release();
        delete manager;
        manager = nullptr;
        // Exactly one deletion in both cases, whether the object had already finished or was still
        // playing when it was released.
        EXPECT_EQ(deleted, 1) << c.name;
    }
}

// One handle and two requests, the later one with the higher priority. Age would favour the first,
// but priority is compared before it, so the running sound loses its handle.
TEST_F(AudioRequestTest, HigherPriorityTakesTheHandleOfALowerOne)
{
    assSetAsyncLoading(false);
    settings.maxHandles = 1;
    for (bool loops : {true, false}) {
        Start();
        Tones(0, 8, loops);
        AudioHandle low = manager->CreateAudioRequest(10);
        low->Play();
        Frame();
        ASSERT_EQ(low->GetState(), AudioBase::Playing);
        ASSERT_TRUE(low->HasSampleHandle());
        AudioHandle high = manager->CreateAudioRequest(10);
        AudioParams params;
        params.loop = loops;
        params.priority = 2;
        high->SetAudioParams(params);
        // The given priority 2 is stored times 20.
        EXPECT_EQ(high->GetPriority(), 40);
        high->Play();
        Frame();
        EXPECT_FALSE(low->HasSampleHandle()) << loops;
        // The loser follows the same rule as a request that never got a handle: a loop goes back
        // to Pending, a single run is over.
        EXPECT_EQ(low->GetState(), loops ? AudioBase::Pending : AudioBase::Orphaned) << loops;
        // A second pass gives the winner time to start on the handle that was just taken away.
        Frame();
        EXPECT_EQ(high->GetState(), AudioBase::Playing) << loops;
        EXPECT_EQ(manager->GetCurrentSampleHandles(), 1u);
        EXPECT_EQ(manager->GetCategoryHandles(1), 1u);
        high->Stop();
        Frame();
        Frame();
        // Just the loop is still registered and can take the handle back; the single run was
        // orphaned above.
        if (loops) {
            EXPECT_EQ(low->GetState(), AudioBase::Playing);
        }
        low.Release();
        high.Release();
        delete manager;
        manager = nullptr;
    }
}

// Fixes the order of comparison: priority, audibility, distance, fading out, age.
TEST_F(AudioRequestTest, RankKeysInOrder)
{
    // Each pair: the first ranks below the second by exactly one key.
    auto rank = [](uint8_t p, float a, float d, bool f, uint32_t id) {
        AudioRank r;
        r.priority = p;
        r.audibility = a;
        r.distanceSquared = d;
        r.fadingOut = f;
        r.requestId = id;
        return r;
    };
    // In each pair the keys after the deciding one favour the other side. In the first, the lower
    // rank has more audibility, less distance, a fade and the smaller id, and still loses on
    // priority, so two keys swapped in the comparison would turn a result round.
    const struct {
        const char* name;
        AudioRank lower, higher;
    } cases[] = {
        {"priority", rank(1, 1, 0, true, 1), rank(2, 0, 9, false, 9)},
        {"audibility", rank(1, 0.5f, 0, true, 1), rank(1, 0.6f, 9, false, 9)},
        {"nearer", rank(1, 0.5f, 9, true, 1), rank(1, 0.5f, 4, false, 9)},
        {"fading out", rank(1, 0.5f, 4, false, 1), rank(1, 0.5f, 4, true, 9)},
        {"older", rank(1, 0.5f, 4, true, 9), rank(1, 0.5f, 4, true, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.lower < c.higher) << c.name;
        // Checked in both directions, since sorting needs an order in which two ranks are not each
        // below the other.
        EXPECT_FALSE(c.higher < c.lower) << c.name;
    }
}

// One handle for two loops from the same set. Distance breaks the tie first; then the nearer one
// leaves the audible range and the other takes over.
TEST_F(AudioRequestTest, NearerPlacedSoundRanksHigherAndInaudibleOnesGetNoHandle)
{
    assSetAsyncLoading(false);
    settings.maxHandles = 1;
    Start();
    WriteSound("mono.wav", msstest::ConstantMono16(kRate, 8000));
    Category(2, 0, 8, true);
    Set(20, 2, true, 0.0f, 1.0f, 50.0f);
    Member(20, 2, "mono.wav");
    manager->SetListener(0, 0, 0, matQuaternion(0, 0, 0, 1));
    // Created first and therefore older, so it would win if age were compared before distance.
    AudioHandle far = manager->CreateAudioRequest(20);
    AudioHandle near = manager->CreateAudioRequest(20);
    // Both inside the minimum distance: equal audibility, different distances.
    far->SetPosition(0, 0, 0.9f);
    near->SetPosition(0, 0, 0.5f);
    far->Play();
    near->Play();
    Frame();
    // Both are within the minimum distance of 1, so the falloff is 1 for each. The ranking has to
    // go by the squared distances, 0.81 and 0.25.
    EXPECT_FLOAT_EQ(far->GetAudibility(), near->GetAudibility());
    EXPECT_EQ(near->GetState(), AudioBase::Playing);
    EXPECT_EQ(far->GetState(), AudioBase::Pending);
    std::vector<AudioBase*> ranked = manager->GetRankedRequests();
    ASSERT_EQ(ranked.size(), 2u);
    EXPECT_EQ(ranked[0], near.Get());

    // Out of range: audibility 0, preempted and waiting (it loops).
    near->SetPosition(0, 0, 60.0f);
    // 60 is beyond the maximum of 50. Within this one pass the handle is taken from the inaudible
    // sound and given to the other.
    Frame();
    EXPECT_EQ(near->GetAudibility(), 0.0f);
    EXPECT_FALSE(near->HasSampleHandle());
    EXPECT_EQ(near->GetState(), AudioBase::Pending);
    EXPECT_EQ(far->GetState(), AudioBase::Playing);
    EXPECT_EQ(manager->GetRankedRequests()[0], far.Get());
}

// The audibility must lie above the minimum, not on it. A running fade is the exception; otherwise
// a sound would be cut off just before the end of its ramp.
TEST_F(AudioRequestTest, AudibilityAtTheMinimumIsNotEligibleUnlessRamping)
{
    assSetAsyncLoading(false);
    Start();
    Tones(0, 8, true);
    AudioHandle quiet = manager->CreateAudioRequest(10);
    // 1/64 is exact in binary, so the audibility lands on the limit itself without rounding.
    quiet->SetVolume(1.0f / 64.0f);
    quiet->Play();
    Frame();
    EXPECT_EQ(quiet->GetState(), AudioBase::Pending);
    EXPECT_FALSE(quiet->HasSampleHandle());
    quiet->SetVolume(0.5f);
    Frame();
    Frame();
    ASSERT_EQ(quiet->GetState(), AudioBase::Playing);
    // A fade to silence keeps it eligible while it ramps.
    quiet->FadeOut(1000);
    // 500 of the 1000 ms. The ramp level enters the audibility, which therefore falls below the
    // volume of 0.5, while the handle stays.
    for (int i = 0; i < 10; ++i)
        Frame(50);
    EXPECT_LT(quiet->GetRampLevel(), 0.99f);
    EXPECT_LT(quiet->GetAudibility(), 0.5f);
    EXPECT_EQ(quiet->GetState(), AudioBase::Playing);
    // 600 ms more make 1100, past the end of the fade, so the object is done and its handle is
    // free.
    for (int i = 0; i < 12; ++i)
        Frame(50);
    EXPECT_TRUE(quiet->IsDone());
    EXPECT_FALSE(quiet->HasSampleHandle());
}

// The requests differ in age alone, so the older one gets the category's single handle. The other
// loops and therefore stays Pending instead of being given up.
TEST_F(AudioRequestTest, CategoryLimitOfOneLetsOnePlay)
{
    assSetAsyncLoading(false);
    Start();
    Tones(0, 1, true);
    AudioHandle a = manager->CreateAudioRequest(10);
    AudioHandle b = manager->CreateAudioRequest(10);
    a->Play();
    b->Play();
    Frame();
    Frame();
    EXPECT_EQ(a->GetState(), AudioBase::Playing);
    EXPECT_EQ(b->GetState(), AudioBase::Pending);
    EXPECT_EQ(manager->GetCategoryHandles(1), 1u);
}

// A single run whose data doesn't arrive is dropped once more than 500 ms have passed since it
// first became eligible. A loop is exempt and starts whenever the data comes.
TEST_F(AudioRequestTest, RequestsThatCannotStartGiveUpAfterFiveHundredMilliseconds)
{
    // The loader is held inside the read: the data never arrives.
    asstest::Journal journal;
    auto* held = new asstest::BytesResolver(&journal);
    const auto bytes = msstest::ConstantStereo16(kRate, 8000, 8000);
    held->files["held.wav"] = std::string(bytes.begin(), bytes.end());
    assets->AddResolver(held);
    // Closed before anything asks for the file. This test leaves out the switch to synchronous
    // loading that others here make, because a read on its own thread would be stuck at this gate.
    journal.gateClosed = true;
    Start();
    Category(1, 0, 8);
    Set(10, 1, false);
    Member(10, 1, "held.wav");
    Set(11, 1, true);
    Member(11, 1, "held.wav");
    AudioHandle once = manager->CreateAudioRequest(10);
    AudioHandle loops = manager->CreateAudioRequest(11);
    once->Play();
    loops->Play();
    manager->ServiceAudio(10);  // first eligible at 10
    EXPECT_EQ(once->GetFirstEligibleTime(), 10u);
    manager->ServiceAudio(250);
    // The clock stands at 510, exactly 500 after the first eligible time of 10. The limit has to
    // be exceeded, so one more millisecond ends the request.
    manager->ServiceAudio(250);  // 500 ms since
    EXPECT_EQ(once->GetState(), AudioBase::Pending);
    manager->ServiceAudio(1);
    EXPECT_EQ(once->GetState(), AudioBase::Finished);
    // Here the object stays Finished until the following pass, which orphans it.
    manager->ServiceAudio(1);
    EXPECT_EQ(once->GetState(), AudioBase::Orphaned);
    // Ten times the limit leaves the loop waiting.
    manager->ServiceAudio(5000);
    EXPECT_EQ(loops->GetState(), AudioBase::Pending);
    journal.gateClosed = false;
    EXPECT_TRUE(FramesUntilStarted(loops));
}

// Compares the manager's ranking, kept up while requests fade, end and restart, with one sorted
// from scratch after each pass. It then counts grants over that ranking and checks that handles
// are held just where a grant allows it.
TEST_F(AudioRequestTest, RegistryWalkEqualsABruteForceRankingAndCount)
{
    assSetAsyncLoading(false);
    // The category limits of 3 and 4 add up to 7, so the overall limit of 6 can bind as well as
    // each of them.
    settings.maxHandles = 6;
    Start();
    WriteSound("mono.wav", msstest::ConstantMono16(kRate, 8000));
    WriteSound("tone.wav", msstest::ConstantStereo16(kRate, 8000, 8000));
    Category(1, 0, 3);
    Category(2, 0, 4, true);
    Set(10, 1, true);
    Member(10, 1, "tone.wav");
    Set(20, 2, true, 0.0f, 1.0f, 30.0f);
    Member(20, 2, "mono.wav");
    // The fixed seed gives the same sequence in every run, so a failing pass can be repeated.
    std::mt19937 random(7);
    std::vector<AudioHandle> requests;
    for (int i = 0; i < 24; ++i) {
        // Eight requests go to the 2D set and sixteen to the 3D one, far more than the limits
        // allow, so there are always losers to rank at the start.
        AudioHandle a = manager->CreateAudioRequest(i % 3 == 0 ? 10 : 20);
        AudioParams params;
        // Loops that lose wait as Pending and stay registered, which keeps the ranking well
        // filled.
        params.loop = 1;
        params.priority = uint8_t(random() % 3);
        a->SetAudioParams(params);
        a->SetVolume(float(random() % 4 + 1) / 4.0f);
        // Distances reach past the maximum of 30, so some placed sounds are inaudible and rank by
        // the remaining keys.
        a->SetPosition(float(random() % 40), 0, float(random() % 5));
        a->Play();
        requests.push_back(a);
    }
    for (int pass = 0; pass < 30; ++pass) {
        // The listener moves, fades start, handles come and go in the walk.
        manager->SetListener(float(pass % 7), 0, 0, matQuaternion(0, 0, 0, 1));
        if (pass % 5 == 2)
            requests[size_t(random() % requests.size())]->FadeOut(200);
        if (pass % 4 == 3)
            requests[size_t(random() % requests.size())]->Play();
        Frame(30);

        // Faded-out requests may be orphaned while this test still holds them. They have left the
        // registry and must not be expected in its ranking.
        std::vector<AudioBase*> active;
        for (const AudioHandle& r : requests)
            if (manager->IsRegistered(r->GetRequestId()) && r->GetState() != AudioBase::Orphaned)
                active.push_back(r.Get());
        std::vector<AudioBase*> brute = active;
        // The swapped arguments sort the highest rank first, as the manager returns it. The
        // request id is the last key and differs between requests, so no ties are left and the
        // order is unambiguous.
        std::sort(brute.begin(), brute.end(),
                  [](AudioBase* x, AudioBase* y) { return AudioRank::Of(*y) < AudioRank::Of(*x); });
        ASSERT_EQ(manager->GetRankedRequests(), brute) << "pass " << pass;
        // Grants against both limits, counted over the ranking.
        uint32_t granted = 0, perCategory[3] = {0, 0, 0};
        const uint32_t limit[3] = {0, 3, 4};
        std::vector<AudioBase*> mayHold;
        for (AudioBase* a : brute) {
            const int c = a->GetCategoryId();
            // A grant needs room under both limits and either a ramp below full level or an
            // audibility above the minimum. A request that fails uses up no room, so a lower one
            // can still be granted.
            if (a->GetState() != AudioBase::Finished && granted < 6 && perCategory[c] < limit[c] &&
                (a->GetRampLevel() <= 0.99f || a->GetAudibility() > AudioManager::kMinimumAudibility)) {
                ++granted;
                ++perCategory[c];
                mayHold.push_back(a);
            }
        }
        // Checked in one direction: each holder must have a grant, but a granted request may still
        // be without a handle, for instance while it waits to start.
        for (AudioBase* a : brute) {
            if (a->HasSampleHandle()) {
                EXPECT_NE(std::find(mayHold.begin(), mayHold.end(), a), mayHold.end()) << "pass " << pass;
            }
        }
        EXPECT_LE(manager->GetCurrentSampleHandles(), 6u);
        EXPECT_LE(manager->GetCategoryHandles(1), 3u);
        EXPECT_LE(manager->GetCategoryHandles(2), 4u);
    }
    // The manager's own consistency checks log through contracts, so no such log may have appeared
    // in any of the passes.
    EXPECT_EQ(ContractLogs("registry"), 0);
    EXPECT_EQ(ContractLogs("m_pAudioRequestMgr->size()"), 0);
}

}  // namespace
}  // namespace audiotest
