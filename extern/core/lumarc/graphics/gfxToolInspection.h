#pragma once
// Mesh inspection pieces of the tools: the visible-normals line piece of a
// geometry piece, and the edge ghost (the open edges of a piece, kept per
// piece once computed).
#include "lumarc/graphics/Effects/effEffect.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

class gfxDisplayList;
class gfxGeometryPiece;

// The normals' drawn length for a piece of bounding radius `radius`:
// 0.05 (ln radius + 1), that factor at least 0.1.
float gfxVisNormalLineLength(float radius);

// Edges of `numFaces` triangles of a list, strip or fan (face types 4 to 6)
// over `indices` (null: the vertex numbers themselves) used by other than
// exactly two triangles, as index pairs, smaller first, in first-seen order.
// False for another face type or corners past `entryCount`.
bool gfxVisCollectOpenEdges(int faceType, int numFaces, const uint16_t* indices, uint32_t entryCount,
                            std::vector<uint16_t>& out);

// A line-list copy of `piece` holding every vertex twice (texture
// coordinate 0 at the base, 1 at the tip), one line per vertex; null when
// the copy cannot be made. The copy is of the piece's own class: a skinned
// copy keeps its blend weights and indices (skinned on the device when
// `boneCount` fits the device's palette), a morphed one its packed targets,
// or target buffers doubled as its vertices are.
gfxGeometryPiece* gfxVisBuildNormalsPiece(gfxGeometryPiece* piece, int boneCount);

// Appends `piece`'s vertices to the normals piece `normals` (one more line
// each, in its layout): 0, or -1 when a stream is missing, a buffer fails,
// or the normals keep target buffers of their own.
int gfxVisAppendNormals(gfxGeometryPiece* piece, gfxGeometryPiece* normals);

// The corners of `numFaces` triangles split into proper ones and
// degenerate ones (two corners within 0.000001 on every axis); false for
// another face type or entries past the buffer.
bool gfxVisSplitDegenerateTriangles(int faceType, int numFaces, const uint16_t* indices, uint32_t entryCount,
                                    const float* positions, uint32_t positionStride, uint32_t vertexCount,
                                    std::vector<uint16_t>& proper, std::vector<uint16_t>& degenerate);

// Open-edge line pieces per inspected piece, built once. An entry remembers
// the buffers it was made from: a piece at a reused address, or one whose
// geometry changed, is built again; transform, skeleton and light triage
// are taken from the current piece at every Submit.
class gfxVisEdgeGhostCache {
public:
    gfxVisEdgeGhostCache() = default;
    ~gfxVisEdgeGhostCache();
    gfxVisEdgeGhostCache(const gfxVisEdgeGhostCache&) = delete;
    gfxVisEdgeGhostCache& operator=(const gfxVisEdgeGhostCache&) = delete;

    int Build();
    int Submit(gfxDisplayList* list, gfxGeometryPiece* piece);
    // The edge piece kept for `piece` (null: none or never inspected).
    gfxGeometryPiece* Find(gfxGeometryPiece* piece) const;
    // Forgets (and deletes the edge piece of) one source piece.
    void Evict(gfxGeometryPiece* piece);
    effEffect& GetEffect() { return m_effect; }

private:
    struct Entry {
        gfxGeometryPiece* edges = nullptr; // owned
        const void* stream = nullptr;
        const void* indices = nullptr;
        uint32_t stamp = 0;
        int32_t faces = 0;
    };
    gfxGeometryPiece* MakeEdgePiece(gfxGeometryPiece& piece);
    static Entry Describe(gfxGeometryPiece& piece);

    std::unordered_map<const gfxGeometryPiece*, Entry> m_pieces{100};
    effEffect m_effect;
};

// Per shadow piece: its open edges as lines, its proper triangles and its
// degenerate triangles, each a piece over the shadow piece's vertices.
class gfxVisShadowVolumeCache {
public:
    gfxVisShadowVolumeCache() = default;
    ~gfxVisShadowVolumeCache();
    gfxVisShadowVolumeCache(const gfxVisShadowVolumeCache&) = delete;
    gfxVisShadowVolumeCache& operator=(const gfxVisShadowVolumeCache&) = delete;

    int Build();
    int Submit(gfxDisplayList* list, gfxGeometryPiece* shadow);
    struct Record {
        gfxGeometryPiece* faces = nullptr; // owned, each null when empty
        gfxGeometryPiece* degenerate = nullptr;
        gfxGeometryPiece* edges = nullptr;
        const void* stream = nullptr;
        uint32_t stamp = 0;
    };
    const Record* Find(gfxGeometryPiece* shadow) const;
    effEffect& GetEdgeEffect() { return m_edgeEffect; }
    effEffect& GetFaceEffect() { return m_faceEffect; }
    effEffect& GetDegenerateEffect() { return m_degenerateEffect; }

private:
    static void Free(Record& r);
    void Fill(Record& r, gfxGeometryPiece& shadow);

    std::unordered_map<const gfxGeometryPiece*, Record> m_pieces{100};
    effEffect m_edgeEffect;
    effEffect m_faceEffect;
    effEffect m_degenerateEffect;
};
