// Animation-marker chunks, binary or text: the list holds only records read,
// never more than the bytes could carry, and what was read writes back.
#include "client/mv/graphics/animationmarkersmaster.h"
#include "fuzz_support.h"

#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size > 16384)
        return 0;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    Morvane::AnimationMarkersMaster master;
    const int result = master.Unserialize(reader);
    // A binary record takes five bytes, a text one two tokens.
    if (master.GetMarkers().size() > size / 2 + 1)
        std::abort();
    for (const auto& m : master.GetMarkers())
        if (m.type > 255 || !Morvane::AnimationMarkersMaster::GetMarkerTypeName(m.type))
            std::abort();
    if (result == 0) {
        for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
            stoFileMemory out(1024);
            stoChunkWriter writer(&out, mode);
            if (master.Serialize(writer) < 0)
                std::abort();
        }
    }
    return 0;
}
