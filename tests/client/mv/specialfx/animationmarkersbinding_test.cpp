// The marker events of one animation: records to SFXMarker events with
// their PreStrikes, a clock that takes no events yet, unbinding, the own
// copy of records, clones and broadcasts.
#include "client/mv/graphics/animationblender.h"
#include "client/mv/specialfx/animationmarkersbinding.h"
#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimEvents.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::AnimationMarkersBinding;
using Morvane::SFXMarker;
using Records = Morvane::AnimationMarkersMaster::MarkerList;

// "type@seconds" per event of the clock, in list order.
std::vector<std::string> Events(anmAnimClock& clock)
{
    std::vector<std::string> out;
    // A clock without event lists yields an empty vector, so Get() is only reached once the lists
    // exist.
    if (!clock.events.HasLists())
        return out;
    for (const auto& e : clock.events.Get()->AnimEvents.Events) {
        char text[64];
        // The cast is unchecked: it holds because these tests put nothing but SFXMarker events on
        // the clock.
        std::snprintf(text, sizeof text, "%u@%.3f", static_cast<SFXMarker*>(e.get())->GetMarkerType(),
                      double(e->EventTime));
        out.push_back(text);
    }
    return out;
}

TEST(MarkersBindingTest, RecordsBecomeMarkersWithTheirPreStrikes)
{
    struct Row {
        Records records;
        std::vector<std::string> events;
    };
    // Record times are milliseconds, event times seconds. A type 1 record also yields a type 29
    // event 800 ms earlier, held at zero: 500 gives 0.000, 801 gives 0.001 and 1000 gives 0.200.
    // Types 24 and 61 bring none.
    const Row rows[] = {
        {{{1, 500}}, {"29@0.000", "1@0.500"}},
        {{{1, 800}}, {"29@0.000", "1@0.800"}},
        {{{1, 801}}, {"29@0.001", "1@0.801"}},
        // Equal times keep the record order.
        {{{24, 1000}, {1, 1000}}, {"29@0.200", "24@1.000", "1@1.000"}},
        {{{61, 100}}, {"61@0.100"}},
        {{}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.events));
        anmAnimClock clock;
        // Must be set before ApplyMarkers, or the binding only remembers the clock and adds no
        // events.
        clock.bound = true;
        AnimationMarkersBinding binding;
        binding.SetMarkers(row.records);
        binding.ApplyMarkers(&clock);
        // Holds for the empty record list too: applied means the clock was accepted, not that
        // events were added.
        EXPECT_TRUE(binding.IsApplied());
        EXPECT_EQ(Events(clock), row.events);
    }
    // A type without a name still became an event in the rows above.
    EXPECT_STREQ(Morvane::AnimationMarkersMaster::GetMarkerTypeName(61), "unknown");
}

TEST(MarkersBindingTest, AClockThatTakesNoEventsYetAndUnbinding)
{
    anmAnimClock clock;
    AnimationMarkersBinding binding;
    binding.SetMarkers({{1, 500}});
    binding.ApplyMarkers(&clock);
    EXPECT_FALSE(binding.IsApplied());
    EXPECT_EQ(binding.GetClock(), &clock);
    EXPECT_TRUE(Events(clock).empty());
    // The blender's next update applies them.
    clock.bound = true;
    // Stands in for the blender, handing back the clock that the binding kept from the refused
    // attempt.
    binding.Apply(binding.GetClock());
    EXPECT_TRUE(binding.IsApplied());
    // The marker at 0.5 s and its PreStrike at 0.
    EXPECT_EQ(Events(clock).size(), 2u);
    // The own copy goes with Unbind (LeakSanitizer), and the list empties.
    binding.Unbind();
    EXPECT_FALSE(binding.IsLocked());
    EXPECT_FALSE(binding.IsApplied());
    EXPECT_TRUE(Events(clock).empty());
    // The copy is the binding's: changing the caller's list changes nothing.
    Records records{{15, 100}};
    binding.SetMarkers(records);
    records[0].type = 24;
    binding.ApplyMarkers(&clock);
    EXPECT_EQ(Events(clock), std::vector<std::string>{"15@0.100"});
}

class Recorder : public Morvane::AnimationMarkerListener {
public:
    // The recorders live on the stack, so the reference callbacks must not delete them.
    void OnFirstReference() override {}
    void OnLastRelease() override {}
    void OnMarker(uint32_t type) override
    {
        // Recorded before the hook runs, so the hook can count the current marker.
        heard.push_back(type);
        if (onMarker)
            onMarker();
    }
    void OnBlenderDestroyed() override {}
    std::vector<uint32_t> heard;
    std::function<void()> onMarker;
};

TEST(MarkersBindingTest, ClonesFireOnTheSameBindingAndLateListenersWait)
{
    Morvane::AnimationBlender blender;
    AnimationMarkersBinding binding;
    binding.SetBlender(&blender);
    Recorder first, late;
    blender.AddMarkerListener(&first);
    first.onMarker = [&] {
        // Adds the second listener in the middle of the first broadcast, and only then; the second
        // broadcast finds two entries.
        if (first.heard.size() == 1)
            blender.AddMarkerListener(&late);
    };
    SFXMarker marker(0.5f, 7, &binding);
    std::unique_ptr<anmEventBase> clone(marker.Clone());
    EXPECT_EQ(clone->EventTime, 0.5f);
    anmAnimClock clock;
    anmTrackEvents list;
    // The clone was given no binding of its own, so first can hear it only through the one copied
    // from marker.
    clone->Fire(clock, list, 0.0f);
    EXPECT_EQ(first.heard, std::vector<uint32_t>{7});
    EXPECT_TRUE(late.heard.empty());
    marker.Fire(clock, list, 0.0f);
    EXPECT_EQ(late.heard, std::vector<uint32_t>{7});
    // Both recorders are destroyed before the blender, which was declared earlier, so they are
    // taken off its list first.
    blender.RemoveMarkerListener(&first);
    blender.RemoveMarkerListener(&late);
}

}  // namespace
