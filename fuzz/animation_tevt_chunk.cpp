// Event-list chunks, binary or text: a list keeps only events that read,
// fires over every window kind, copies and writes again.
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
    anmTrackEvents list;
    const int result = list.Read(reader);
    mvfuzz::CheckList(list);
    mvfuzz::FireWindows(list);
    anmTrackEvents copy;
    copy.Assign(list);
    if (copy.GetEventCount() != list.GetEventCount())
        std::abort();
    list.Sort();
    if (result == 0)
        mvfuzz::Rewrite([&](stoChunkWriter& w) { copy.Write(w); });
    return 0;
}
