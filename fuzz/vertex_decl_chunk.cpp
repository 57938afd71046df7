// 'DECL' chunks of any shape, in the binary and the text form: a layout
// that reads must survive being written and read again unchanged, and its
// edits and component layout must stay inside it.
#include "fuzz_support.h"

#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    if (size > 4096)
        return 0;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    effVertexDecl decl;
    if (decl.Unserialize(reader) < 0)
        return 0;
    if (decl.GetElementCount() > 64)
        std::abort();
    std::vector<uint16_t> codes;
    decl.BuildComponentLayout(codes);
    if (codes.empty() || codes.back() != 0)
        std::abort();
    for (int mode : {stoChunkBinary, stoChunkText}) {
        stoFileMemory out(1024);
        {
            stoChunkWriter writer(&out, mode);
            if (decl.Serialize(writer) < 0)
                std::abort();
        }
        out.Rewind();
        stoChunkReader again(&out);
        effVertexDecl copy;
        if (!again.IsValid() || copy.Unserialize(again) < 0 || !copy.SameElements(decl))
            std::abort();
    }
    effVertexDecl edited(decl);
    edited.AddMorphElements(3);
    edited.RemoveMorphElements();
    edited.SetBonesPerVertex(4);
    edited.Sort();
    (void)edited.GetVertexSize();
    return 0;
}
