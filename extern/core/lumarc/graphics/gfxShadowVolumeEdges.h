#pragma once
// Edge and vertex clean-up of meshes on their way to shadow volumes and
// mesh inspection: open-edge counting over welded positions and the merging
// of redundant vertices. Main thread only.
#include <cstdint>
#include <unordered_set>
#include <vector>

class gfxIndexBuffer;
class gfxIndexBufferImpl;
class gfxVertexBufferImpl;

class gfxShadowVolume {
public:
    // Directed edges (a, b) as a << 16 | b.
    using EdgeSet = std::unordered_set<uint32_t>;

    // Removes (a, b) when present, else adds (b, a): toggled for every
    // triangle, the set keeps each edge no other triangle runs the other
    // way, stored reversed.
    static void ToggleEdge(EdgeSet& edges, uint16_t a, uint16_t b);
    // Edges of the triangles (list, strip or fan; odd strip triangles keep
    // the first one's winding) that no triangle shares in the opposite
    // direction, over positions welded where their 12 bytes are equal.
    // Triangles naming a vertex past the buffer are left out.
    static int CountOpenEdges(gfxVertexBufferImpl* vertices, gfxIndexBufferImpl* indices, int primitiveType);

    // Merges vertices whose positions agree within the render settings'
    // tolerance (every index of a later copy becomes the first one's), drops
    // the triangles that collapse, and replaces the index buffer when any
    // did. 1 when no index or no triangle remains (or the layout is not the
    // form's), else 0. Each vertex's marker word is left 0 or 255.
    // 16-byte vertices (position, marker); `others` of the same layout must
    // agree too.
    static int RemoveRedundantVertices(gfxVertexBufferImpl* vertices, gfxIndexBuffer& indices,
                                       const std::vector<gfxVertexBufferImpl*>& others);
    // 96-byte vertices: the first `positions` float3 positions compared,
    // marker at byte 84.
    static int RemoveRedundantVertices(gfxVertexBufferImpl* vertices, gfxIndexBuffer& indices, int positions);
    // 28-byte vertices: position, marker at byte 20.
    static int RemoveRedundantVertices(gfxVertexBufferImpl* vertices, gfxIndexBuffer& indices);
};
