// Animation chunks of any version, binary or text: an animation that reads
// instantiates into a clock that plays it, and writes again.
#include "animation_fuzz.h"

#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackBase.h"
#include "ostrel2/storage/stoFileMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::PrepareAnimation();
    if (size > mvfuzz::kMaxInput)
        return 0;
    mvfuzz::ChunkInput in(data, size);
    stoChunkReader& reader = in.reader;
    if (!reader.IsValid())
        return 0;
    anmAnimMaster asset;
    if (asset.Unserialize(reader) < 0)
        return 0;
    anmAnimClock clock;
    if (clock.Bind(asset) < 0)
        std::abort();
    float state[16] = {};
    for (float t : {0.0f, 0.3f, 1.7f, 40.0f}) {
        clock.Advance(t);
        for (auto& track : clock.tracks)
            track->Update(t, state);
    }
    if (asset.events.HasLists()) {
        anmAnimEventsImpl& set = *asset.events.Get();
        for (int i = 0; i <= set.GetTrackListCount(); ++i)
            mvfuzz::CheckList(*set.GetTrackEvents(i));
    }
    asset.ReduceAllKeys();
    mvfuzz::Rewrite([&](stoChunkWriter& w) { asset.Serialize(w); });
    return 0;
}
