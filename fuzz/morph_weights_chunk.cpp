// 'MWGT' chunks (binary or text) read into morph-weight arrays: a damaged
// chunk is refused with a report and never allocates past what it holds;
// what reads writes back and reads again to the same weights.
#include "fuzz_support.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    utlRefHandle<gfxMorphWeightArrayImpl> weights(new gfxMorphWeightArrayImpl);
    if (weights->Unserialize(reader) < 0)
        return 0;
    weights->HasActiveWeights();
    utlRefHandle<gfxMorphWeightArrayImpl> copy(weights->Clone());
    if ((weights->GetCount() > 0) != copy.IsValid())
        std::abort();
    // Names holding a quote or a zero byte cannot be written; the rest must
    // come back alike.
    stoFileMemory out(256);
    {
        stoChunkWriter writer(&out, reader.GetMode(), false, false);
        if (weights->Serialize(writer) < 0)
            return 0;
    }
    stoFileMemory in(out.GetData(), out.GetLength());
    stoChunkReader again(&in);
    utlRefHandle<gfxMorphWeightArrayImpl> back(new gfxMorphWeightArrayImpl);
    if (back->Unserialize(again) < 0 || back->GetCount() != weights->GetCount() ||
        back->GetName() != weights->GetName())
        std::abort();
    if (reader.GetMode() == stoChunkBinary &&
        std::memcmp(back->GetRestWeights(), weights->GetRestWeights(), size_t(weights->GetCount()) * 4) != 0)
        std::abort();
    return 0;
}
