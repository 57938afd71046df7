// 'GMPH' chunks (binary or text) read through the piece factory: a damaged
// chunk is refused with a report and never allocates past what it holds.
// A piece that reads is refreshed, drawn once on its chosen path, morphed on
// the processor into every destination layout and copied.
#include "morph_world.h"

#include "lumarc/graphics/gfxDisplayList.h"
#include "ostrel2/storage/stoChunk.h"
#include "sanitizer_options.h"

#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::MorphWorld();
    if (size > 65536)
        return 0;
    stoFileMemory file(data, int(size));
    stoChunkReader reader(&file);
    if (!reader.IsValid() || reader.PeekChunkTag() != gfxGeometryPieceMorphed::kTag)
        return 0;
    gfxGeometryPiece* made = nullptr;
    const int result = gfxGeometryPiece::CreateAndRead(reader, made);
    std::unique_ptr<gfxGeometryPiece> owned(made);
    auto* piece = dynamic_cast<gfxGeometryPieceMorphed*>(made);
    if (!piece || result < 0)
        return 0;
    piece->RefreshDeformation();
    gfxDisplayListEntry entry;
    entry.piece = piece;
    entry.effect = piece->GetEffect().GetImpl();
    entry.technique = entry.effect ? entry.effect->GetCurrentTechnique() : nullptr;
    piece->Render(&entry);
    if (piece->GetStream(0).IsValid()) {
        effVertexDecl layouts[4] = {effVertexDecl(D3DFVF_XYZ), effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL),
                                    effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1),
                                    piece->GetStream(0)->GetDeclaration()};
        layouts[3].RemoveMorphElements();
        for (const effVertexDecl& layout : layouts) {
            gfxVertexBuffer out;
            if (out.Create(layout, piece->GetStream(0).GetCount(), gfxBufferManaged, nullptr) == 0)
                piece->MorphVertices(out);
        }
    }
    piece->SetHardwareMorphing(false);
    piece->Render(&entry);
    std::unique_ptr<gfxGeometryPiece> copy(piece->Clone());
    std::unique_ptr<gfxGeometryPiece> baked(piece->CreateMorphedCopy());
    return 0;
}
