#pragma once
// Everything a display list can draw: geometry pieces of bodies and the
// pieces other subsystems derive from them.
#include <cstdint>

class gfxDevice;
class gfxVertexBufferImpl;
struct gfxDisplayListEntry;

class gfxPieceBase {
public:
    virtual ~gfxPieceBase() = default;
    // The class's four-character tag; 0 for an untagged piece.
    virtual uint32_t GetTypeTag() const { return 0; }
    // Issues the draw call once Render has bound the piece's state.
    virtual int DrawPrimitives(gfxDevice* device) = 0;
    // Binds buffers, declaration and transforms for the entry's effect and
    // technique (the entry is the pass context).
    virtual int Render(gfxDisplayListEntry* context) = 0;
    // The depth the piece sorts by.
    virtual float GetZDepth() = 0;
    // The slice of the first vertex stream; pieces on one slice share device
    // state, so the state order groups them after effect, technique, lights.
    virtual const gfxVertexBufferImpl* GetVertexSlice() const = 0;
};
