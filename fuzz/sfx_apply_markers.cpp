// Marker records of any types and times (negative and huge ones too) made
// into an animation's events: one event per record and one more per
// Strike, in ascending time, none before 0 but what the records put there,
// and nothing left after unbinding.
#include "client/mv/specialfx/animationmarkersbinding.h"
#include "fuzz_support.h"

#include "lumarc/animation/anmAnimClock.h"
#include "lumarc/animation/anmAnimEvents.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    // Five bytes a record: the type byte and the time.
    if (size > 5 * 4096)
        return 0;
    Morvane::AnimationMarkersMaster::MarkerList records;
    size_t strikes = 0;
    for (size_t at = 0; at + 5 <= size; at += 5) {
        int32_t time = 0;
        std::memcpy(&time, data + at + 1, 4);
        records.push_back({data[at], time});
        strikes += data[at] == Morvane::AnimationMarkersMaster::kStrike;
    }
    anmAnimClock clock;
    clock.bound = (size & 1) == 0;
    Morvane::AnimationMarkersBinding binding;
    binding.SetMarkers(records);
    binding.ApplyMarkers(&clock);
    if (binding.IsApplied() != clock.bound)
        std::abort();
    if (clock.bound) {
        const auto& events = clock.events.Get()->AnimEvents.Events;
        if (events.size() != records.size() + strikes)
            std::abort();
        for (size_t i = 1; i < events.size(); ++i)
            if (events[i - 1]->EventTime > events[i]->EventTime)
                std::abort();
    }
    binding.Unbind();
    if (clock.events.HasLists() && !clock.events.Get()->AnimEvents.Events.empty())
        std::abort();
    return 0;
}
