/*
 * Checks the event lists of animations: which events a step in time fires, how lists and sets are
 * stored and read back, and how sets are shared. An anmTrackEvents keeps its events sorted by time
 * and fires those inside a window; an anmAnimEventsImpl holds the animation's own list at index 0
 * and the track lists from 1 on; an anmAnimEvents is a counted handle to such a set. NoteEvent
 * carries a number and logs its firings, so order and repetition can be compared. Reading events
 * back needs NoteEvent::Register() first.
 */
#include "anim_test_support.h"

#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimEvents.h"
#include "lumarc/animation/anmEventBase.h"
#include "lumarc/animation/anmTrackEvents.h"
#include "ostrel2/properties/proClass.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using anmtest::Firing;
using anmtest::NoteEvent;
using anmtest::Notes;

// Equal text gives equal ids, so a test can look up a list with a fresh Id of the same name.
utlStringId Id(const char* text) { return utlStringTable::GetGlobal().AddString(text); }

std::vector<float> EventTimes(const anmTrackEvents& list)
{
    std::vector<float> t;
    for (int i = 0; i < list.GetEventCount(); ++i)
        t.push_back(list.GetEvent(i)->EventTime);
    return t;
}

TEST(AnimEvents, FireFollowsTheWindowInEveryDirection)
{
    std::vector<Firing> log;
    anmTrackEvents list;
    // Inserted out of order; equal times keep their order of insertion.
    list.Insert(new NoteEvent(1.0f, 4, &log));
    list.Insert(new NoteEvent(0.5f, 2, &log));
    list.Insert(new NoteEvent(0.0f, 1, &log));
    list.Insert(new NoteEvent(0.5f, 3, &log));
    // The sort has to be stable: notes 2 and 3 share the time 0.5 and fire in this order forward,
    // in reverse backward.
    ASSERT_EQ(EventTimes(list), (std::vector<float>{0.0f, 0.5f, 0.5f, 1.0f}));

    struct Case {
        float previous, current;
        bool forward, wrapped;
        std::vector<int> notes;
    };
    // Forward takes previous <= time < current, backward current <= time < previous, so steps that
    // meet at an event fire it once. From 0.5 to 1.0 fires 2 and 3 but leaves 4 to the next step.
    // Wrapped forward from 0.5 to 0.75 runs 2, 3, 4 to the end, then 1, 2, 3 from the start. Equal
    // times mean no step at all when not wrapped and a whole loop when wrapped.
    const Case cases[] = {
        // Half-open at the same side both ways: previous fires forward only,
        // current backward only.
        {0.5f, 1.0f, true, false, {2, 3}},
        {1.0f, 0.5f, false, false, {3, 2}},
        {0.0f, 0.5f, true, false, {1}},
        {0.5f, 0.0f, false, false, {1}},
        {0.5f, 0.5f, true, false, {}},
        // A plain step whose current time lies behind for its direction.
        {1.0f, 0.5f, true, false, {}},
        {0.0f, 1.0f, false, false, {}},
        // Wrapped: the rest of the loop, then the start of the next.
        {0.9f, 0.1f, true, true, {4, 1}},
        {0.1f, 0.9f, false, true, {1, 4}},
        // Longer than the animation: what lies between fires twice.
        {0.5f, 0.75f, true, true, {2, 3, 4, 1, 2, 3}},
        {0.5f, 0.5f, false, true, {1, 4, 3, 2}},
    };
    anmAnimClock clock;
    // An arbitrary value that the log must show again, proving that each event was given this
    // clock.
    clock.lastWallTime = 7.5f;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.previous << " -> " << c.current << (c.forward ? " forward" : " backward")
                                        << (c.wrapped ? " wrapped" : ""));
        log.clear();
        list.Fire(c.previous, c.current, c.forward, c.wrapped, clock);
        EXPECT_EQ(Notes(log), c.notes);
        for (const Firing& f : log) {
            EXPECT_EQ(f.list, &list);
            EXPECT_EQ(f.wallTime, 7.5f);
        }
    }
}

TEST(AnimEvents, AnEventThatChangesItsListEndsThePass)
{
    std::vector<Firing> log;
    anmTrackEvents list;
    list.Insert(new NoteEvent(0.1f, 1, &log));
    list.Insert(new NoteEvent(0.2f, 2, &log));
    list.Insert(new NoteEvent(0.3f, 3, &log));
    // The second event empties the list while Fire is still walking it, so Fire may not touch the
    // list or go on by index afterwards.
    static_cast<NoteEvent*>(list.GetEvent(1))->onFire = [&list] { list.Clear(); };
    anmAnimClock clock;
    list.Fire(0.0f, 1.0f, true, false, clock);
    // Note 3 lies inside the window but went with the list, so it must not fire.
    EXPECT_EQ(Notes(log), (std::vector<int>{1, 2}));
    EXPECT_EQ(list.GetEventCount(), 0);
}

TEST(AnimEvents, ListsAndSetsRoundTripInBothForms)
{
    // Reading creates each event from its chunk tag by way of the registered class; without this
    // the events could not be made again.
    NoteEvent::Register();
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(anmtest::ModeName(mode));
        anmAnimEvents source(new anmAnimEventsImpl);
        anmAnimEventsImpl& set = *source.Get();
        set.AnimEvents.Insert(new NoteEvent(0.25f, 10));
        set.AnimEvents.Insert(new NoteEvent(1.5f, 11));
        anmTrackEvents hand;
        hand.Insert(new NoteEvent(0.75f, 20));
        // The return value is the new list's index, counted from 1 because 0 is the animation's
        // own list.
        ASSERT_EQ(set.AddTrackEvents(&hand, Id("Hand"), Id("")), 1);
        // A null source is allowed and makes an empty list under the given ids.
        ASSERT_EQ(set.AddTrackEvents(nullptr, Id("Face"), Id("Smile")), 2);
        const std::string bytes = anmtest::Written(mode, [&](stoChunkWriter& w) { EXPECT_EQ(source.Write(w), 0); });

        anmtest::Reading in(bytes, mode);
        anmAnimEvents back;
        ASSERT_EQ(back.ReadInternal(in.reader), 0);
        anmAnimEventsImpl& got = *back.Get();
        EXPECT_EQ(EventTimes(got.AnimEvents), (std::vector<float>{0.25f, 1.5f}));
        // The cast holds because reading made a NoteEvent, and its note shows that the derived
        // part was stored along with the time.
        EXPECT_EQ(static_cast<NoteEvent*>(got.AnimEvents.GetEvent(1))->note, 11);
        ASSERT_EQ(got.GetTrackListCount(), 2);
        // Stored with the id of an empty text and found with ID_NONE: the two count as the same
        // id.
        EXPECT_EQ(got.FindEventTrack(Id("Hand"), utlStringId::ID_NONE), 1);
        EXPECT_EQ(got.FindEventTrack(Id("Face"), Id("Smile")), 2);
        EXPECT_EQ(EventTimes(*got.GetTrackEvents(1)), (std::vector<float>{0.75f}));
        EXPECT_EQ(static_cast<NoteEvent*>(got.GetTrackEvents(1)->GetEvent(0))->note, 20);
        // An empty list keeps its place, so the indices of the lists after it do not shift in
        // storage.
        EXPECT_EQ(got.GetTrackEvents(2)->GetEventCount(), 0);
    }
}

TEST(AnimEvents, BaseEventChunk)
{
    anmtest::Reports reports;
    NoteEvent event(0.0f, 1);
    event.EventTime = 2.75f;
    // 'EVTB' v1 holding one float, by hand.
    const unsigned char want[] = {'B', 'T', 'V', 'E', 4, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30, 0x40};
    const std::string bytes =
        anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) { EXPECT_EQ(event.anmEventBase::Serialize(w), 0); });
    EXPECT_EQ(bytes, std::string(reinterpret_cast<const char*>(want), sizeof want));
    NoteEvent back;
    {
        anmtest::Reading in(bytes, stoChunkBinary);
        EXPECT_EQ(back.anmEventBase::Unserialize(in.reader), 0);
        EXPECT_EQ(back.EventTime, 2.75f);
    }
    std::string v2 = bytes;
    // Raises the stored version to 2, which the base refuses.
    v2[8] = 2;
    anmtest::Reading in(v2, stoChunkBinary);
    // Differs from the stored 2.75, so a refused read that still wrote the time would be noticed.
    back.EventTime = 1.0f;
    EXPECT_EQ(back.anmEventBase::Unserialize(in.reader), -1);
    EXPECT_TRUE(reports.Saw("Invalid chunk version unserializing anmEventBase"));
    EXPECT_EQ(back.EventTime, 1.0f);

    // No class registered for a tag: -1 and no event, without a report.
    reports.messages.clear();
    anmtest::Reading unknown(bytes, stoChunkBinary);
    // A pointer that is not null and never followed: it shows that CreateFromChunk itself sets the
    // result to null on failure.
    anmEventBase* made = reinterpret_cast<anmEventBase*>(&back);
    EXPECT_EQ(anmEventBase::CreateFromChunk(unknown.reader, made), -1);
    EXPECT_EQ(made, nullptr);
    EXPECT_TRUE(reports.messages.empty());

    // Clone gives nullptr for this kind, so a caller that copies events must allow for that.
    // Firing it on an empty list has nothing to act on.
    anmEventSearch search(0.5f);
    anmAnimClock clock;
    anmTrackEvents list;
    search.Fire(clock, list, 0.0f);
    EXPECT_EQ(search.Clone(), nullptr);
}

TEST(AnimEvents, EventTimeIsAReflectedProperty)
{
    // Must come before the class and its properties are looked up by name.
    proClassRegistry::Initialize();
    struct Observer : proObserver {
        void OnEvent(proObject*, int, int event, const char* name) override
        {
            // Joins the event number and the property name, so a single comparison checks both and
            // the number of notifications.
            events.push_back(std::to_string(event) + ":" + name);
        }
        std::vector<std::string> events;
    } observer;
    NoteEvent event(1.0f, 0);
    // NoteEvent reports the base class: it adds no reflected class of its own, and its note cannot
    // be reached as a property.
    EXPECT_STREQ(event.GetClass()->GetName().c_str(), "anmEventBase");
    event.AddObserver(&observer, 0);
    proObject::SetValue("2.5", "EventTime", &event);
    EXPECT_EQ(event.EventTime, 2.5f);
    EXPECT_EQ(observer.events, (std::vector<std::string>{"0:EventTime"}));
    // Only the first characters are compared, since the text may carry further digits.
    EXPECT_EQ(proObject::GetValue("EventTime", &event).substr(0, 3), "2.5");
    event.RemoveObserver(&observer, 0);
}

TEST(AnimEvents, DamagedChunksAreRefusedWithoutEmptySlots)
{
    NoteEvent::Register();
    anmtest::Reports reports;
    // Writes a track list chunk whose stored count is independent of the events that follow, so
    // the two can be made to disagree.
    auto tevt = [](uint32_t tag, uint32_t version, int32_t count, int events, bool unknownEvent, int mode) {
        return anmtest::Written(mode, [&](stoChunkWriter& w) {
            w.BeginChunk(tag, version);
            w.WriteString("T");
            w.WriteString("");
            w.WriteInt32(&count);
            for (int i = 0; i < events; ++i)
                NoteEvent(float(i), i).Serialize(w);
            if (unknownEvent) {
                // A well-formed chunk whose tag has no registered class, so the failure comes from
                // creating the event and not from broken data.
                w.BeginChunk(anmTag("ZZZZ"), 1);
                w.EndChunk();
            }
            w.EndChunk();
        });
    };
    struct Case {
        const char* what;
        std::string bytes;
        int mode;
        int wantEvents;
        const char* report;
    };
    // The tag is checked before the list is emptied, so a wrong tag leaves the one old event,
    // while a wrong version already finds the list cleared. A failure among the events keeps those
    // read before it: 3 counted and 2 stored leaves 2. An impossible count is refused before any
    // event is read or room is made for it.
    const Case cases[] = {
        {"wrong tag", tevt(anmTag("TEVX"), 1, 1, 1, false, stoChunkBinary), stoChunkBinary, 1,
         "Invalid TAG unserializing anmTrackEvents"},
        {"wrong version", tevt(anmTag("TEVT"), 2, 1, 1, false, stoChunkBinary), stoChunkBinary, 0,
         "Invalid chunk version unserializing anmTrackEvents"},
        {"more counted than stored", tevt(anmTag("TEVT"), 1, 3, 2, false, stoChunkBinary), stoChunkBinary, 2,
         "anmTrackEvents: Error Reading event!"},
        {"unregistered event", tevt(anmTag("TEVT"), 1, 2, 1, true, stoChunkBinary), stoChunkBinary, 1,
         "anmTrackEvents: Error Reading event!"},
        {"count beyond the data", tevt(anmTag("TEVT"), 1, 0x7fffffff, 1, false, stoChunkBinary), stoChunkBinary, 0,
         "anmTrackEvents: Error Reading event count!"},
        {"negative count in text", tevt(anmTag("TEVT"), 1, -2, 0, false, stoChunkText), stoChunkText, 0,
         "anmTrackEvents: Error Reading event count!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reports.messages.clear();
        anmtest::Reading in(c.bytes, c.mode);
        anmTrackEvents list;
        // Present before the read, to tell a list left alone from one that was cleared.
        list.Insert(new NoteEvent(9.0f, 9));
        EXPECT_EQ(list.Read(in.reader), -1);
        EXPECT_TRUE(reports.Saw(c.report));
        ASSERT_EQ(list.GetEventCount(), c.wantEvents);
        for (int i = 0; i < list.GetEventCount(); ++i)
            EXPECT_NE(list.GetEvent(i), nullptr);
    }

    // Sets: a version other than 1, a track count beyond the data, and a
    // track list failing in the middle.
    auto aevt = [&](uint32_t version, int32_t count, int lists) {
        // The order within the chunk is the animation's own list, then the count, then the track
        // lists.
        return anmtest::Written(stoChunkBinary, [&](stoChunkWriter& w) {
            w.BeginChunk(anmTag("AEVT"), version);
            anmTrackEvents().Write(w);
            w.WriteInt32(&count);
            anmTrackEvents padded;
            // The long name makes the single list big enough for a count of 2 to look possible, so
            // the read passes the count check and fails at the second list instead.
            padded.TrackId = Id("a track name long enough to pad its list");
            for (int i = 0; i < lists; ++i)
                padded.Write(w);
            w.EndChunk();
        });
    };
    struct SetCase {
        std::string bytes;
        const char* report;
        int wantLists;
    };
    // In the last case both slots exist, the second holding an empty list: a slot is filled before
    // its content is read.
    const SetCase sets[] = {
        {aevt(2, 0, 0), "Invalid chunk version unserializing anmAnimEventsImpl", 0},
        {aevt(1, 0x7fffffff, 1), "anmAnimEventsImpl: Error Reading track count!", 0},
        {aevt(1, 2, 1), "anmTrackEvents: Error Reading track events!", 2},
    };
    for (const SetCase& c : sets) {
        SCOPED_TRACE(c.report);
        reports.messages.clear();
        anmtest::Reading in(c.bytes, stoChunkBinary);
        anmAnimEvents handle;
        EXPECT_EQ(handle.ReadInternal(in.reader), -1);
        EXPECT_TRUE(reports.Saw(c.report));
        // The handle keeps the partly read set; no list slot is empty.
        ASSERT_TRUE(handle.HasLists());
        ASSERT_EQ(handle.Get()->GetTrackListCount(), c.wantLists);
        // Starts at 1, as index 0 is the animation's own list and not part of the count.
        for (int i = 1; i <= c.wantLists; ++i)
            EXPECT_NE(handle.Get()->GetTrackEvents(i), nullptr);
    }
}

TEST(AnimEvents, SetsAreSharedAndCopiesIndependent)
{
    auto* set = new anmAnimEventsImpl;
    EXPECT_EQ(set->FindEventTrack(Id("A"), Id("x")), -1);
    set->AddTrackEvents(nullptr, Id("A"), Id("x"));
    set->AddTrackEvents(nullptr, Id("B"), Id("y"));
    EXPECT_EQ(set->FindEventTrack(Id("B"), Id("y")), 2);
    // Both ids have to match; a right track name with another parameter is not found.
    EXPECT_EQ(set->FindEventTrack(Id("B"), Id("x")), -1);
    // A pair of ids can occur once only, else a search would reach just the first. The refusal
    // returns -1 and adds nothing.
    EXPECT_EQ(set->AddTrackEvents(nullptr, Id("A"), Id("x")), -1);
    EXPECT_EQ(set->GetTrackListCount(), 2);
    EXPECT_EQ(set->GetTrackEvents(0), &set->AnimEvents);
    EXPECT_EQ(set->GetTrackEvents(3), nullptr);
    EXPECT_EQ(set->GetTrackEvents(-1), nullptr);

    // A copy made from a source list outlives the source.
    {
        anmTrackEvents source;
        source.Insert(new NoteEvent(0.5f, 5));
        ASSERT_EQ(set->AddTrackEvents(&source, Id("C"), Id("")), 3);
        // Replaces list 1 as a whole, ids included: the source has none, so the list loses "A" and
        // "x", as checked below.
        ASSERT_TRUE(set->SetTrackEvents(source, 1));
        // There are three lists, so index 4 is refused and no list is added.
        EXPECT_FALSE(set->SetTrackEvents(source, 4));
    }
    EXPECT_EQ(EventTimes(*set->GetTrackEvents(3)), (std::vector<float>{0.5f}));
    EXPECT_EQ(set->GetTrackEvents(1)->TrackId, utlStringId::ID_NONE);

    anmAnimEvents first(set);
    anmAnimEvents second;
    // Shares the set instead of copying it, hence the same pointer and a count of 2.
    first.AssignTo(second);
    EXPECT_EQ(second.Get(), set);
    EXPECT_EQ(set->GetRefCount(), 2);
    // Gives up one reference only; the set lives on for as long as another handle holds it.
    first.Release();
    EXPECT_EQ(set->GetRefCount(), 1);
    EXPECT_EQ(second.Get()->GetTrackListCount(), 3);
    anmAnimEvents third = second;
    EXPECT_EQ(set->GetRefCount(), 2);
}

}  // namespace
