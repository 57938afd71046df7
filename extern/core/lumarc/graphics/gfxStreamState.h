#pragma once
// The stream bindings the draw calls read: what each stream holds, the base
// vertex and vertex count of the vertex slice bound last and the start of the
// bound index slice. Draw calls add these so that callers address vertices
// and indices relative to their own slices. Main thread only.
#include <cstdint>

struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;

struct gfxStreamState {
    struct Stream {
        IDirect3DVertexBuffer9* buffer = nullptr;
        uint32_t start = 0;
    };
    Stream streams[16];
    uint32_t baseVertex = 0;    // of the slice bound last without stream offsets
    uint32_t vertexCount = 0;   // of the vertex slice bound last
    IDirect3DIndexBuffer9* indexBuffer = nullptr;
    uint32_t startIndex = 0;    // of the bound index slice
    bool streamOffsets = false; // copied from the device options

    // Forgets every binding (outermost BeginScene and Reset).
    void Clear()
    {
        bool offsets = streamOffsets;
        *this = gfxStreamState();
        streamOffsets = offsets;
    }
    // A draw from caller memory leaves stream 0 unbound on the device; the
    // record must say so, or the next bind of the same buffer is skipped.
    void ForgetMemoryDrawStream() { streams[0] = Stream(); }
    static gfxStreamState& Get();
};
