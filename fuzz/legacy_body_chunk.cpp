// 'BMAS' bodies (binary or text) converted by the legacy body reader into a
// mesh body: damaged parts are refused with a report, never read or
// allocated past their chunk. What converts is then submitted once, picked
// with every mode, skinned on the processor and morphed.
#include "body_exercise.h"
#include "morph_world.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMassageMachine.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::MorphWorld();
    if (size > 65536)
        return 0;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    gfxBody body;
    if (gfxBodyMassageMachine::ReadLegacyBodyMaster(reader, body) < 0)
        return 0;
    mvfuzz::ExerciseBody(body);
    return 0;
}
