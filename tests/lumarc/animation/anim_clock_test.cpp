#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrack.h"
#include "lumarc/animation/anmTrackBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// An asset of KeyframeF tracks "t0", "t1", ... with the given lengths;
// optionally its instantiation fails after making them.
class FakeMaster : public anmAnimMaster {
public:
    explicit FakeMaster(std::vector<float> lengths, bool fail = false) : m_fail(fail)
    {
        for (size_t i = 0; i < lengths.size(); ++i) {
            auto master = std::make_unique<anmTrackMaster<KeyframeF>>();
            master->SetTrackId(("t" + std::to_string(i)).c_str());
            master->keys.push_back({0.0f, 0.0f});
            if (lengths[i] > 0.0f)
                master->keys.push_back({1.0f, lengths[i]});
            AddTrackMaster(std::move(master));
        }
    }
    int CreateTracks(anmAnimClock& clock) override
    {
        anmAnimMaster::CreateTracks(clock);
        return m_fail ? -1 : 0;
    }

private:
    bool m_fail;
};

int EventIndex(const anmTrackBase& track) { return static_cast<const anmTrack<KeyframeF>&>(track).eventIndex; }

struct Fired {
    int index;
    float previous, current;
    bool forward, wrapped;
    float wallTime;
    bool operator==(const Fired&) const = default;
};

class RecordingEvents : public anmAnimEventsImpl {
public:
    void FireTrackEvents(int index, anmAnimClock& clock, float previous, float current, bool forward,
                         bool wrapped) override
    {
        fired.push_back({index, previous, current, forward, wrapped, clock.lastWallTime});
    }
    std::vector<Fired> fired;
};

TEST(AnimClock, MapsWallTimeToAnimationTime)
{
    struct Case {
        bool looping;
        float length, speed, offset, wall;
        float time;
        int32_t loops;
    };
    const Case cases[] = {
        {true, 2.0f, 1.0f, 0.0f, -0.5f, 1.5f, -1},
        {true, 2.0f, 1.0f, 0.0f, 5.0f, 1.0f, 2},
        {true, 2.0f, 1.0f, 0.0f, 4.0f, 0.0f, 2},
        {true, 2.0f, -1.0f, 0.0f, 0.5f, 1.5f, -1},
        {true, 2.0f, 0.5f, 1.0f, 5.0f, 0.0f, 1},
        {true, 2.0f, 2.0f, 1.0f, 1.75f, 1.5f, 0},
        // Far into the animation the remainder stays exact: 1000.3f is
        // 1000.29998779296875, so 0.29998779296875 into loop 500.
        {true, 2.0f, 1.0f, 0.0f, 1000.3f, 0.29998779296875f, 500},
        {true, 2.0f, 1.0f, 0.0f, -1000.3f, 1.70001220703125f, -501},
        {false, 2.0f, 1.0f, 0.0f, 3.0f, 2.0f, 0},
        {false, 2.0f, 1.0f, 0.0f, -1.0f, 0.0f, 0},
        {false, 2.0f, 2.0f, 0.0f, 0.75f, 1.5f, 0},
        {false, 2.0f, -1.0f, 0.0f, 0.5f, 0.0f, 0},
        // No length (an asset without tracks' length): rests at 0 either way.
        {true, 0.0f, 1.0f, 0.0f, 3.0f, 0.0f, 0},
        {false, 0.0f, 1.0f, 0.0f, 3.0f, 0.0f, 0},
        // Loop counts beyond the int32 range saturate (any time in range: -1).
        {true, 1e-30f, 1.0f, 0.0f, 1e30f, -1.0f, 2147483647},
        {true, 1e-30f, 1.0f, 0.0f, -1e30f, -1.0f, -2147483647 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "looping " << c.looping << " length " << c.length << " speed " << c.speed
                                        << " wall " << c.wall);
        FakeMaster asset({c.length});
        anmAnimClock clock;
        ASSERT_EQ(clock.Bind(asset), 0);
        EXPECT_EQ(clock.length, c.length);
        clock.looping = c.looping;
        clock.speed = c.speed;
        clock.startOffset = c.offset;
        const float t = clock.Update(c.wall);
        if (c.time < 0.0f) {
            EXPECT_GE(t, 0.0f);
            EXPECT_LT(t, c.length);
        } else {
            EXPECT_EQ(t, c.time);
        }
        EXPECT_EQ(clock.animTime, t);
        EXPECT_EQ(clock.loopCount, c.loops);
        EXPECT_EQ(clock.lastWallTime, c.wall);
    }
}

TEST(AnimClock, UnboundRewindAndFrozen)
{
    anmAnimClock clock;
    clock.startOffset = 1.0f;
    clock.speed = 2.0f;
    // Unbound: unwrapped; the first computing Update may go back in time.
    clock.lastWallTime = 10.0f;
    EXPECT_EQ(clock.Update(6.0f), 10.0f);
    EXPECT_FALSE(clock.rewindAllowed);
    // Later ones never run time back.
    EXPECT_EQ(clock.Update(4.0f), 10.0f);
    EXPECT_EQ(clock.lastWallTime, 6.0f);
    clock.rewindAllowed = true;
    EXPECT_EQ(clock.Update(4.0f), 6.0f);

    clock.frozen = true;
    EXPECT_EQ(clock.Update(100.0f), 6.0f);
    EXPECT_EQ(clock.lastWallTime, 4.0f);
    clock.frozen = false;
    EXPECT_EQ(clock.Update(5.0f), 8.0f);
}

TEST(AnimClock, SetAnimTimeWrapsAndMovesTheOffset)
{
    FakeMaster asset({2.0f});
    anmAnimClock clock;
    // Kept before binding unwrapped, then wrapped under the new length.
    EXPECT_EQ(clock.SetAnimTime(5.0f, 3.0f), 5.0f);
    EXPECT_EQ(clock.startOffset, -2.0f);
    ASSERT_EQ(clock.Bind(asset), 0);
    EXPECT_EQ(clock.animTime, 1.0f);
    EXPECT_EQ(clock.startOffset, 2.0f);
    EXPECT_EQ(clock.Update(3.5f), 1.5f);

    clock.speed = -2.0f;
    EXPECT_EQ(clock.SetAnimTime(-0.5f, 10.0f), 1.5f);
    EXPECT_EQ(clock.loopCount, 0);
    EXPECT_EQ(clock.currentLoop, 0);
    EXPECT_EQ(clock.currentTime, 1.5f);
    EXPECT_EQ(clock.startOffset, 10.75f);
    EXPECT_EQ(clock.Update(10.25f), 1.0f);

    clock.looping = false;
    EXPECT_EQ(clock.SetAnimTime(7.0f, 1.0f), 2.0f);
    EXPECT_EQ(clock.SetAnimTime(-7.0f, 1.0f), 0.0f);

    // Speed 0 keeps the offset rather than dividing by zero.
    clock.speed = 0.0f;
    clock.startOffset = 4.0f;
    EXPECT_EQ(clock.SetAnimTime(1.0f, 9.0f), 1.0f);
    EXPECT_EQ(clock.startOffset, 4.0f);
}

TEST(AnimClock, WeightsReachTheTracksThroughTheirAddresses)
{
    FakeMaster asset({2.0f, 5.0f, 1.0f});
    anmAnimClock clock;
    clock.weight = 0.5f;
    ASSERT_EQ(clock.Bind(asset), 0);
    // The first track gives the length, even when a later one is longer.
    EXPECT_EQ(clock.length, 2.0f);
    ASSERT_EQ(clock.tracks.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(clock.trackWeights[i], 1.0f);
        ASSERT_EQ(clock.tracks[i]->GetWeightPointer(), &clock.effectiveWeights[i]);
        EXPECT_EQ(*clock.tracks[i]->GetWeightPointer(), 0.5f);
    }

    struct Case {
        unsigned index;
        float w;
        int result;
        float stored;
    };
    const Case cases[] = {{0, 1.7f, 0, 1.0f}, {1, -0.2f, 0, 0.0f}, {2, 0.25f, 0, 0.25f}, {3, 0.5f, -1, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(clock.SetTrackWeight(c.index, c.w), c.result);
        if (c.result == 0) {
            EXPECT_EQ(clock.trackWeights[c.index], c.stored);
            EXPECT_EQ(*clock.tracks[c.index]->GetWeightPointer(), c.stored * 0.5f);
        }
    }
    EXPECT_EQ(clock.trackWeights.size(), 3u);

    clock.SetWeight(2.0f, false);
    EXPECT_EQ(clock.effectiveWeights, (std::vector<float>{2.0f, 0.0f, 0.5f}));
    // Unchanged and not forced: untouched.
    clock.effectiveWeights[0] = 9.0f;
    clock.SetWeight(2.0f, false);
    EXPECT_EQ(clock.effectiveWeights[0], 9.0f);
    clock.SetWeight(2.0f, true);
    EXPECT_EQ(clock.effectiveWeights[0], 2.0f);

    clock.Unbind();
    EXPECT_FALSE(clock.IsBound());
    EXPECT_TRUE(clock.tracks.empty());
    EXPECT_EQ(clock.length, 0.0f);
    EXPECT_EQ(clock.SetTrackWeight(0, 0.5f), -1);
    EXPECT_EQ(clock.weight, 2.0f);
}

TEST(AnimClock, FailedInstantiationLeavesTheClockUnbound)
{
    FakeMaster asset({2.0f}, true);
    anmAnimClock clock;
    clock.SetAnimTime(5.0f, 0.0f);
    EXPECT_EQ(clock.Bind(asset), -1);
    EXPECT_FALSE(clock.IsBound());
    EXPECT_TRUE(clock.tracks.empty());
    EXPECT_EQ(clock.master, nullptr);
    EXPECT_EQ(clock.length, 0.0f);
    EXPECT_EQ(clock.animTime, 5.0f);
}

TEST(AnimClock, EventWindowLifeCycle)
{
    auto* recorder = new RecordingEvents;
    const anmAnimEvents keep(recorder);
    recorder->AddTrackEvents(nullptr, utlStringTable::GetGlobal().AddString("t1"), utlStringId::ID_NONE);
    auto& fired = recorder->fired;
    FakeMaster asset({2.0f, 2.0f});
    anmAnimClock clock;
    clock.SetEvents(keep);

    // Unbound, the loop count never leaves -1: the window stays closed.
    clock.Advance(0.5f);
    clock.Advance(1.0f);
    EXPECT_TRUE(fired.empty());
    // Binding keeps the time and makes the window live at once.
    ASSERT_EQ(clock.Bind(asset), 0);
    // The asset has no events: binding gave the clock none, and the tracks
    // look their lists up again when the clock is given a set.
    EXPECT_FALSE(clock.events.HasLists());
    clock.SetEvents(keep);
    EXPECT_EQ(EventIndex(*clock.tracks[0]), -1);
    EXPECT_EQ(EventIndex(*clock.tracks[1]), 1);
    clock.Advance(1.0f);  // same time: nothing
    clock.Advance(2.5f);  // wraps
    clock.FireEvents(3);  // a track list over the same window
    clock.frozen = true;
    clock.Advance(3.0f);
    clock.FireEvents(3);
    EXPECT_EQ(fired, (std::vector<Fired>{{0, 1.0f, 0.5f, true, true, 2.5f},
                                         {3, 1.0f, 0.5f, true, true, 2.5f}}));
    fired.clear();

    // After SetAnimTime the next Advance fires; backwards is not forward.
    clock.frozen = false;
    clock.speed = -1.0f;
    clock.SetAnimTime(0.25f, 10.0f);
    clock.Advance(10.5f);
    // Clamped: the step reaching the end fires, resting there does not.
    clock.speed = 1.0f;
    clock.looping = false;
    clock.SetAnimTime(1.5f, 20.0f);
    clock.Advance(21.0f);
    clock.Advance(22.0f);
    EXPECT_EQ(fired, (std::vector<Fired>{{0, 0.25f, 1.75f, false, true, 10.5f},
                                         {0, 1.5f, 2.0f, true, false, 21.0f}}));

    // Once the event lists are gone nothing fires.
    fired.clear();
    anmAnimClock plain;
    ASSERT_EQ(plain.Bind(asset), 0);
    plain.events = anmAnimEvents(recorder);
    plain.Advance(1.0f);
    plain.events.Release();
    plain.Advance(1.5f);
    EXPECT_EQ(plain.currentTime, 1.5f);
    EXPECT_EQ(fired, (std::vector<Fired>{{0, 0.0f, 1.0f, true, false, 1.0f}}));
}

}  // namespace
