/*
 * Binds the masters of an anmAnimMaster to an anmAnimClock and checks the tracks the clock then
 * holds. A track reads keys from its master and time from its clock, so changing either one shows
 * in the next sample. Update takes wall time, which the clock wraps or clamps, while
 * GetStateAtAnimTime takes animation time directly. Event lists are matched to tracks by track and
 * parameter id during Bind, so they have to be in the asset before it.
 */
#include "anim_test_support.h"

#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrack.h"
#include "lumarc/animation/anmTrackMaster.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using anmtest::Firing;
using anmtest::NoteEvent;

utlStringId Id(const char* text) { return utlStringTable::GetGlobal().AddString(text); }

anmTransformState Rest()
{
    return {{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}};
}

// An SRT master: scale 1 then 3, translation x 0 then 4, over 0..2.
std::unique_ptr<anmTrackMaster<KeyframeSRT>> Srt()
{
    auto m = std::make_unique<anmTrackMaster<KeyframeSRT>>();
    m->targetType = anmTargetSkeleton;
    m->SetTrackId("Spine");
    m->keys.push_back({{1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0}, 0.0f});
    m->keys.push_back({{3, 3, 3}, {0, 0, 0, 1}, {4, 0, 0}, 2.0f});
    return m;
}

TEST(Track, SamplesItsClockLikeTheKindDoes)
{
    anmAnimMaster asset;
    asset.AddTrackMaster(Srt());
    auto translation = std::make_unique<anmTrackMaster<KeyframeT>>();
    translation->SetTrackId("Arm");
    translation->keys = {{{0, 0, 0}, 0.0f}, {{0, 5, 0}, 2.5f}};
    asset.AddTrackMaster(std::move(translation));
    anmAnimClock clock;
    ASSERT_EQ(clock.Bind(asset), 0);
    ASSERT_EQ(clock.tracks.size(), 2u);
    anmTrackBase& srt = *clock.tracks[0];
    anmTrackBase& t = *clock.tracks[1];
    EXPECT_EQ(srt.GetLength(), 2.0f);
    EXPECT_EQ(t.GetLength(), 2.5f);
    // The clock's length is the first track's 2.0, not the longest track's 2.5, so the order in
    // which masters are added matters.
    EXPECT_EQ(clock.length, 2.0f);
    EXPECT_EQ(srt.GetTargetType(), anmTargetSkeleton);
    EXPECT_EQ(srt.GetTrackId(), Id("Spine"));
    EXPECT_EQ(srt.GetParamId(), utlStringId::ID_NONE);
    EXPECT_EQ(srt.GetStateSize(), sizeof(anmTransformState));
    EXPECT_EQ(srt.GetMaster(), asset.trackMasters[0].get());

    struct Case {
        const char* what;
        bool looping, interpolationOff, stepped;
        float wall;
        float scale, tx;
    };
    // At 0.5 of 2.0 a quarter of the span has passed: scale 1 + 2 * 0.25 = 1.5 and x 4 * 0.25 = 1.
    // Looping brings wall time 2.5 back to the same 0.5.
    const Case cases[] = {
        {"between keys", true, false, false, 0.5f, 1.5f, 1.0f},
        {"clamped past the end holds the last key", false, false, false, 7.0f, 3.0f, 4.0f},
        {"looping wraps at the length", true, false, false, 2.5f, 1.5f, 1.0f},
        {"interpolation off holds the key before", true, true, false, 1.9f, 1.0f, 0.0f},
        {"a stepped master does the same", true, false, true, 1.9f, 1.0f, 0.0f},
        {"interpolation off at a key holds the earlier one", false, true, false, 2.0f, 1.0f, 0.0f},
        // Clamped to the last key's own time, which step mode has not passed.
        {"interpolation off clamped at the end", false, true, false, 2.5f, 1.0f, 0.0f},
        {"interpolation off just before the end", true, true, false, 2.0f - 1e-6f, 1.0f, 0.0f},
    };
    // The track keeps a pointer to this master, so setting stepped here takes effect without
    // binding again.
    auto& master = static_cast<anmTrackMaster<KeyframeSRT>&>(*asset.trackMasters[0]);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock.looping = c.looping;
        clock.interpolationOff = c.interpolationOff;
        master.stepped = c.stepped;
        // Ties wall time 0 to animation time 0 again, so that no case starts from where the last
        // one left the clock.
        clock.SetAnimTime(0.0f, 0.0f);
        anmTransformState s = Rest();
        srt.Update(c.wall, &s);
        EXPECT_FLOAT_EQ(s.scale.x, c.scale);
        EXPECT_FLOAT_EQ(s.translation.x, c.tx);
    }
    master.stepped = false;
    clock.interpolationOff = false;

    // A translation track over a rest pose moves only the translation.
    clock.looping = true;
    clock.SetAnimTime(0.0f, 0.0f);
    // Values away from the rest pose, so that a scale or rotation the track wrongly reset would
    // show.
    anmTransformState pose = {{2, 2, 2}, {0, 0.6f, 0, 0.8f}, {9, 9, 9}};
    // A fifth of the 2.5 span: y = 5 * 0.2 = 1.
    t.GetStateAtAnimTime(0.5f, &pose);
    EXPECT_EQ(pose.scale.x, 2.0f);
    EXPECT_EQ(pose.rotation.y, 0.6f);
    EXPECT_EQ(pose.rotation.w, 0.8f);
    EXPECT_EQ(pose.translation.x, 0.0f);
    EXPECT_FLOAT_EQ(pose.translation.y, 1.0f);
    // The second track ends at 2.5, but the clock wraps at the first's 2.0.
    t.Update(1.99f, &pose);
    // 1.99 / 2.5 * 5 = 3.98. Wall time 2.25 then wraps to 0.25, which gives 0.5.
    EXPECT_NEAR(pose.translation.y, 3.98f, 1e-5f);
    t.Update(2.25f, &pose);
    EXPECT_NEAR(pose.translation.y, 0.5f, 1e-5f);

    // Blending is the kind's: transforms blend whole.
    anmTransformState a = Rest(), b = {{3, 3, 3}, {0, 0, 0, 1}, {2, 4, 6}}, out{};
    srt.BlendStates(&out, &a, &b, 0.5f);
    EXPECT_FLOAT_EQ(out.scale.y, 2.0f);
    EXPECT_FLOAT_EQ(out.translation.z, 3.0f);
}

TEST(Track, WithoutAMasterItWarnsAndChangesNothing)
{
    anmtest::Reports reports;
    anmAnimClock clock;
    // The null master has to be met by the track itself: the state stays as passed in, and the
    // getters fall back to zero or none.
    anmTrack<KeyframeF> track(clock, nullptr);
    float value = 4.0f;
    track.GetStateAtAnimTime(1.0f, &value);
    EXPECT_EQ(value, 4.0f);
    EXPECT_TRUE(reports.Saw("anmTrack::GetStateAtAnimTime called on object with invalid master pointer"));
    EXPECT_EQ(track.GetLength(), 0.0f);
    EXPECT_EQ(track.GetTargetType(), 0u);
    EXPECT_EQ(track.GetTrackId(), utlStringId::ID_NONE);
    EXPECT_EQ(track.GetParamId(), utlStringId::ID_NONE);
    EXPECT_EQ(track.GetPriority(), 0u);
    EXPECT_EQ(track.GetWeightPointer(), nullptr);
}

TEST(Track, FindsAndFiresItsOwnEventList)
{
    std::vector<Firing> log;
    anmAnimMaster asset;
    auto face = std::make_unique<anmTrackMaster<KeyframeF>>();
    face->SetTrackId("Face");
    face->SetParamId("Smile");
    face->priority = 2;
    face->keys = {{0.0f, 0.0f}, {1.0f, 2.0f}};
    asset.AddTrackMaster(std::move(face));
    auto other = std::make_unique<anmTrackMaster<KeyframeF>>();
    other->SetTrackId("Face");
    other->keys = {{0.0f, 0.0f}, {1.0f, 2.0f}};
    asset.AddTrackMaster(std::move(other));

    // Without event lists: no index, no list.
    {
        // This clock binds before the asset has any event set, and its scope ends before one is
        // added.
        anmAnimClock clock;
        ASSERT_EQ(clock.Bind(asset), 0);
        EXPECT_EQ(clock.tracks[0]->FindEvents(clock.events), -1);
        EXPECT_EQ(clock.tracks[0]->GetEvents(), nullptr);
        EXPECT_EQ(clock.tracks[0]->GetPriority(), 2u);
    }

    asset.events = anmAnimEvents(new anmAnimEventsImpl);
    anmAnimEventsImpl& set = *asset.events.Get();
    set.AnimEvents.Insert(new NoteEvent(0.5f, 1, &log));
    anmTrackEvents smile;
    smile.Insert(new NoteEvent(0.5f, 2, &log));
    smile.Insert(new NoteEvent(1.5f, 3, &log));
    // Index 0 is the animation's own list, so this entry for "Arm" takes 1 and the Smile list
    // lands at 2. A lookup that took the first entry would then be caught.
    set.AddTrackEvents(nullptr, Id("Arm"), utlStringId::ID_NONE);
    ASSERT_EQ(set.AddTrackEvents(&smile, Id("Face"), Id("Smile")), 2);

    anmAnimClock clock;
    ASSERT_EQ(clock.Bind(asset), 0);
    auto& smiling = static_cast<anmTrack<KeyframeF>&>(*clock.tracks[0]);
    auto& plain = static_cast<anmTrack<KeyframeF>&>(*clock.tracks[1]);
    EXPECT_EQ(smiling.eventIndex, 2);
    EXPECT_EQ(plain.eventIndex, -1);
    EXPECT_EQ(smiling.GetEvents(), set.GetTrackEvents(2));
    EXPECT_EQ(plain.GetEvents(), nullptr);
    plain.eventIndex = 0;  // index 0 names the animation's own list
    EXPECT_EQ(plain.GetEvents(), &set.AnimEvents);
    // Left at 0, plain would carry the animation's own list into the frame below, where only note
    // 2 is to be added.
    plain.eventIndex = -1;

    // A frame: Advance fires the animation's list, each track its own.
    float value = 0.0f;
    // The step from 0.25 to 1.0 passes the events at 0.5 but not the one at 1.5, so note 3 stays
    // out of the log.
    clock.Advance(0.25f);
    clock.Advance(1.0f);
    EXPECT_EQ(anmtest::Notes(log), (std::vector<int>{1}));
    smiling.Update(1.0f, &value);
    plain.Update(1.0f, &value);
    EXPECT_EQ(anmtest::Notes(log), (std::vector<int>{1, 2}));
    EXPECT_EQ(log.back().list, set.GetTrackEvents(2));
    EXPECT_EQ(log.back().wallTime, 1.0f);
    // The keys are {value, time}, so the value climbs from 0 to 1 over two seconds and is 0.5 at
    // time 1.
    EXPECT_FLOAT_EQ(value, 0.5f);
}

}  // namespace
