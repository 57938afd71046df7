// 'EFCT' chunks with their 'PARM' records, in the binary and the text form:
// what reads must stay inside its bounds, and a binary chunk written from it
// must read back to the same records.
#include "fuzz_support.h"

#include "lumarc/graphics/Effects/effEffectChunk.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool SameRecords(const effEffectChunk& a, const effEffectChunk& b)
{
    if (!(a.effect == b.effect) || a.params.size() != b.params.size())
        return false;
    for (size_t i = 0; i < a.params.size(); ++i) {
        const effParamRecord& x = a.params[i];
        const effParamRecord& y = b.params[i];
        if (x.name != y.name || x.type != y.type || x.intValue != y.intValue || x.text != y.text ||
            !(x.texture == y.texture) || x.floats.size() != y.floats.size() ||
            (!x.floats.empty() && std::memcmp(x.floats.data(), y.floats.data(), x.floats.size() * sizeof(float)) != 0))
            return false;
    }
    return true;
}

// Binary strings end at their zero, so a text string holding one has no
// binary form.
bool HoldsZero(const effEffectChunk& chunk)
{
    for (const effParamRecord& record : chunk.params) {
        if (record.name.find('\0') != std::string::npos || record.text.find('\0') != std::string::npos)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size > 65536)
        return 0;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    effEffectChunk chunk;
    if (chunk.Read(reader) < 0)
        return 0;
    for (const effParamRecord& record : chunk.params) {
        effParamRecord::Kind kind;
        if (!effParamRecord::KindOfType(record.type, &kind) || record.floats.size() > size_t(effEffectChunk::kMaxFloats))
            std::abort();
    }
    for (int mode : {stoChunkBinary, stoChunkText}) {
        stoFileMemory out(1024);
        int written;
        {
            stoChunkWriter writer(&out, mode);
            written = chunk.Write(writer);
        }
        // Text refuses some strings (quotes); binary cuts one at its zero.
        const bool binaryForm = mode == stoChunkBinary && !HoldsZero(chunk);
        if (written < 0) {
            if (binaryForm)
                std::abort();
            continue;
        }
        out.Rewind();
        stoChunkReader again(&out);
        effEffectChunk copy;
        const int result = again.IsValid() ? copy.Read(again) : -1;
        if (binaryForm && (result < 0 || !SameRecords(chunk, copy)))
            std::abort();
    }
    return 0;
}
