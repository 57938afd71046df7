#pragma once
// Triangle-exact ray picking: a KD tree over the triangles of a piece's
// vertex and index buffers (gfxKDTriangleTree), the general tree over boxed
// atoms (gfxKDTree) with its vertex-buffer wrapper, and the pick helpers that
// turn an item number into a tested triangle. Everything works in the piece's
// own space; the trees copy positions and indices so a pick never locks a
// device buffer.
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/memory/utlBlockAllocator.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <vector>

struct gfxPickRecord;

// Triangles a primitive of `entries` indices (or vertices) holds.
uint32_t gfxTriangleCount(int faceType, uint32_t entries);

class AtomPickHelper {
public:
    virtual ~AtomPickHelper() = default;
    // Tests item `item` against the record; true on a hit nearer than the
    // record's distance (which it then narrows).
    virtual bool TestAtom(gfxPickRecord& record, uint32_t item) = 0;
};

class TrianglePickHelper : public AtomPickHelper {
public:
    TrianglePickHelper() = default;
    TrianglePickHelper(const void* positions, int stride, const uint16_t* indices, int faceType)
    {
        Init(positions, stride, indices, faceType);
    }
    void Init(const void* positions, int stride, const uint16_t* indices, int faceType);
    // The first, second and third vertex of triangle n. Odd strip triangles
    // swap their first two so that every strip triangle keeps the winding of
    // the first.
    void GetTriangle(uint32_t n, matVector3& a, matVector3& b, matVector3& c) const;
    bool TestAtom(gfxPickRecord& record, uint32_t item) override;

private:
    const uint8_t* m_positions = nullptr;
    int m_stride = 0;
    const uint16_t* m_indices = nullptr;
    int m_step0 = 0, m_step1 = 0, m_step2 = 0;
    bool m_strip = false;
};

class gfxKDTriangleTree : public utlRefCount {
public:
    // Triangle numbers and node ranges are 32-bit in memory, so the whole
    // accepted range is numbered.
    static constexpr uint32_t kMaxTriangles = 0x1FFFF;
    static constexpr uint32_t kLeafTriangles = 64;

    struct Node : utlBlockAllocator<Node, 1024, 16> {
        matVector3 minimum{0.0f, 0.0f, 0.0f}, maximum{0.0f, 0.0f, 0.0f};
        uint32_t first = 0, count = 0;
        Node* low = nullptr;
        Node* high = nullptr;
        Node* straddle = nullptr;
    };

    gfxKDTriangleTree() = default;
    ~gfxKDTriangleTree() override;
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    // Copies the buffers' positions and indices and builds the tree; leaves
    // no root when there is no vertex buffer, no position element, a failed
    // lock, an index past the vertices or more than kMaxTriangles triangles.
    void Build(gfxVertexBufferImpl* vertices, gfxIndexBufferImpl* indices, int faceType);
    // Nearest triangle hit closer than the record's distance; rebuilds first
    // when the vertex buffer's stamp moved.
    bool IntersectRay(gfxPickRecord& record);
    bool IsBuiltFor(const gfxVertexBufferImpl* vertices, const gfxIndexBufferImpl* indices) const
    {
        return m_root && vertices == m_vertexBuffer.Get() && indices == m_indexBuffer.Get();
    }
    void Clear();

    const Node* GetRoot() const { return m_root; }
    int GetFaceType() const { return m_faceType; }
    uint32_t GetBuiltStamp() const { return m_builtStamp; }
    const std::vector<uint32_t>& GetTriangleNumbers() const { return m_triangles; }

    gfxKDTriangleTree(const gfxKDTriangleTree&) = delete;
    gfxKDTriangleTree& operator=(const gfxKDTriangleTree&) = delete;

private:
    void Bound(Node* node, const TrianglePickHelper& helper) const;
    void Split(Node* node, int degenerate, const TrianglePickHelper& helper);
    bool Query(const Node* node, gfxPickRecord& record, TrianglePickHelper& helper) const;
    static void FreeNode(Node* node);

    Node* m_root = nullptr;
    int m_faceType = 0;
    std::vector<matVector3> m_positions;
    std::vector<uint16_t> m_indices;
    std::vector<uint32_t> m_triangles;
    // Counted, so that a slice released and re-created at the same address
    // is never taken for the one the tree was built from.
    utlRefHandle<gfxVertexBufferImpl> m_vertexBuffer;
    utlRefHandle<gfxIndexBufferImpl> m_indexBuffer;
    uint32_t m_builtStamp = 0;
};

// General KD tree over boxed atoms, each carrying an item number that a pick
// helper tests.
class gfxKDTree : public utlRefCount {
public:
    struct Atom : utlBlockAllocator<Atom, 20480, 16> {
        matVector3 minimum{0.0f, 0.0f, 0.0f}, maximum{0.0f, 0.0f, 0.0f};
        int32_t item = 0;
    };
    struct Node : utlBlockAllocator<Node, 4096, 16> {
        Node();
        Node* high = nullptr;
        Node* low = nullptr;
        Node* straddle = nullptr;
        matVector3 minimum, maximum, centre;
        float radius = 0.0f;
        int32_t axis = 0;
        float split = 0.0f;
        std::vector<Atom*> atoms;
    };

    gfxKDTree();
    ~gfxKDTree() override;
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    // Appends an atom to the root (made when there is none).
    void AddAtom(const matVector3& minimum, const matVector3& maximum, int32_t item);
    void Build();
    // Root query over distances 0 to the record's distance.
    bool IntersectRay(gfxPickRecord& record, AtomPickHelper& helper) const;
    // Frees every node and atom and leaves no root.
    void Clear();
    // Clears and gives the tree an empty root.
    void Reset();
    const Node* GetRoot() const { return m_root; }

    gfxKDTree(const gfxKDTree&) = delete;
    gfxKDTree& operator=(const gfxKDTree&) = delete;

private:
    static void BuildNode(Node* node);
    static bool Query(const Node* node, gfxPickRecord& record, AtomPickHelper& helper, float tNear, float tFar);
    static void FreeNode(Node* node);

    Node* m_root = nullptr;
};

// One atom per triangle of a vertex buffer, tested against copies of its
// positions and indices (keep copy) or against the locked buffers.
class gfxVertexBufferKDTree : public utlRefCount {
public:
    gfxVertexBufferKDTree() = default;
    ~gfxVertexBufferKDTree() override = default;
    void OnFirstReference() override {}
    void OnLastRelease() override { delete this; }

    // Does nothing unless the face type is a triangle list, strip or fan.
    void SetBuffers(gfxVertexBufferImpl* vertices, gfxIndexBufferImpl* indices, int faceType, bool keepCopy);
    // The record's distance must already hold the limit.
    bool IntersectRay(gfxPickRecord& record);
    const gfxKDTree& GetTree() const { return m_tree; }

private:
    // Points the helper at the copies or the locked buffers; false without
    // positions.
    bool MakeHelper(TrianglePickHelper& helper);
    void ReleaseHelper();
    void CopyBuffers();
    void BuildTree(const TrianglePickHelper& helper);

    std::vector<matVector3> m_positions;
    std::vector<uint16_t> m_indices;
    gfxKDTree m_tree;
    utlRefHandle<gfxVertexBufferImpl> m_vertexBuffer;
    utlRefHandle<gfxIndexBufferImpl> m_indexBuffer;
    uint32_t m_builtStamp = 0;
    int m_faceType = 0;
    bool m_keepCopy = false;
    bool m_locked = false;
    bool m_indexLocked = false;
};
