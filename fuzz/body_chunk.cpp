// 'GBOD' chunks (binary or text) read end to end into a mesh body as the
// geometry asset reads them, with every nested chunk (bounds, points,
// records, skeleton, weight arrays, pieces of each kind, shadow pieces, the
// level-of-detail handler). Counts are bounded by the chunk, unknown kinds
// passed over. Whatever reads is submitted once, picked with every mode,
// skinned and morphed on the processor, copied, and when the read succeeded
// written and read back.
#include "body_exercise.h"
#include "body_fuzz.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "sanitizer_options.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::BodyWorld();
    if (size > 65536)
        return 0;
    // An odd size switches shadow volumes on (shadow pieces kept, not skipped).
    if (gfxRenderTargetCache* cache = gfxRenderTargetCache::Get())
        cache->shadowVolumeGeneration = size & 1;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    gfxBody body;
    const int result = body.Unserialize(reader);

    mvfuzz::ExerciseBody(body);
    gfxBody copy(body);
    copy.GetBounds();
    if (result < 0)
        return 0;

    stoFileMemory out(4096);
    int written;
    {
        stoChunkWriter writer(&out, reader.GetMode());
        written = body.Serialize(writer);
    }
    if (written < 0)
        return 0;  // names a mode cannot hold (quotes in text, zero bytes in binary)
    out.Rewind();
    stoChunkReader again(&out);
    gfxBody back;
    if (back.Unserialize(again) < 0 || back.GetNumPieces() != body.GetNumPieces())
        std::abort();
    return 0;
}
