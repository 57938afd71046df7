#pragma once
// A piece that draws nothing: it only puts an entry into a phase group of a
// view's display list.
#include "lumarc/graphics/gfxPieceBase.h"

namespace mvtest {

class EmptyPiece : public gfxPieceBase {
public:
    int DrawPrimitives(gfxDevice*) override { return 0; }
    int Render(gfxDisplayListEntry*) override { return 0; }
    float GetZDepth() override { return 1.0f; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return nullptr; }
};

} // namespace mvtest
