// Event-set chunks, binary or text: a set is never left with an empty list
// slot, read whole or not, and every list fires over every window kind.
#include "animation_fuzz.h"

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
    anmAnimEvents events;
    const int result = events.ReadInternal(reader);
    anmAnimEventsImpl& set = *events.Get();
    for (int i = 0; i <= set.GetTrackListCount(); ++i) {
        anmTrackEvents* list = set.GetTrackEvents(i);
        if (!list)
            std::abort();
        mvfuzz::CheckList(*list);
        mvfuzz::FireWindows(*list);
    }
    if (result == 0) {
        anmAnimEvents copy = events;
        mvfuzz::Rewrite([&](stoChunkWriter& w) { copy.Write(w); });
    }
    return 0;
}
