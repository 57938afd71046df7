// Level-of-detail chunks ('LDSD', 'LDGM', binary or text) read alone by the
// handler their tag names, for a body of four pieces and two shadow pieces:
// counts bounded by the chunk, indices outside the body's lists dropped.
// What reads is updated, submitted, picked, copied with its body, and
// written and read back (to the same bytes in binary).
#include "body_fuzz.h"

#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxLODHandler_Gearmoth.h"
#include "lumarc/graphics/gfxLODHandler_SimpleDistance.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <cstdlib>
#include <string>

namespace {

std::string Write(gfxLODHandler& handler, int mode)
{
    stoFileMemory out(1024);
    {
        stoChunkWriter writer(&out, mode);
        if (handler.Serialize(writer) < 0)
            return std::string();
    }
    return std::string(reinterpret_cast<const char*>(out.GetData()), size_t(out.GetLength()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::BodyWorld();
    if (size > 16384)
        return 0;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid())
        return 0;
    gfxBody body;
    for (int i = 0; i < 4; ++i)
        body.AddPiece(new gfxGeometryPiece);
    for (int i = 0; i < 2; ++i)
        body.AddShadow(new gfxGeometryPiece);
    gfxLODHandler* handler = gfxLODHandler::Create(reader.PeekChunkTag());
    if (!handler)
        return 0;
    body.SetLODHandler(handler);
    handler->SetBody(&body);
    const int result = handler->Unserialize(reader);

    if (auto* sd = dynamic_cast<gfxLODHandler_SimpleDistance*>(handler))
        sd->Update(matVector3(0, 0, -5));
    if (auto* gm = dynamic_cast<gfxLODHandler_Gearmoth*>(handler))
        gm->Update(matVector3(0, 0, -5));
    gfxDisplayList list(nullptr);
    body.SubmitGeometry(list);
    list.Clear();
    gfxPickRecord r;
    r.origin = matVector3(0, 0, -5);
    r.direction = matVector3(0, 0, 1);
    body.PickDetailed(5, r);
    body.GetBounds();
    gfxBody copy(body);
    gfxGeometryPiece* second = body.GetPiece(1);
    body.RemovePiece(second);
    delete second;
    if (result < 0)
        return 0;

    // Written and read back into a fresh handler of the same body.
    const std::string bytes = Write(*handler, reader.GetMode());
    if (bytes.empty())
        return 0;
    stoFileMemory in(bytes.data(), int(bytes.size()));
    stoChunkReader again(&in);
    gfxLODHandler* back = gfxLODHandler::Create(again.PeekChunkTag());
    if (!back)
        std::abort();
    back->SetBody(&body);
    if (back->Unserialize(again) < 0 || back->GetLevelCount() != handler->GetLevelCount())
        std::abort();
    // Binary values come back bit for bit (text keeps eight digits).
    if (reader.GetMode() == stoChunkBinary && Write(*back, stoChunkBinary) != bytes)
        std::abort();
    delete back;
    return 0;
}
