#pragma once
// Procedural solids and helper shapes, read by geometry pieces through
// gfxShapeBuilder. Every solid is wound so that (b - a) x (c - a) of each
// emitted triangle (a, b, c) points out of it.
#include <cstdint>
#include <vector>

#include "ostrel2/math/matVector3.h"

class phyBVSurfaceGeometry;

enum gfxShapeFaceType : int {
    eFACETYPE_LINELIST = 2,
    eFACETYPE_TRILIST = 4,
};

#pragma pack(push, 1)
struct gfxShapeVertex {
    matVector3 position;
    matVector3 normal;
    uint32_t color = 0xFFFFFFFFu;  // ARGB as the device packs it
    float u;
    float v;

    gfxShapeVertex() = default;
    gfxShapeVertex(const matVector3& p, const matVector3& n, uint32_t c, float fu, float fv)
        : position(p), normal(n), color(c), u(fu), v(fv) {}
};

struct gfxShapeTexVertex {
    matVector3 position;
    matVector3 normal;
    float u;
    float v;
};

struct gfxShapePlainVertex {
    matVector3 position;
    matVector3 normal;

    gfxShapePlainVertex() = default;
    gfxShapePlainVertex(const matVector3& p, const matVector3& n) : position(p), normal(n) {}
};

struct gfxShapeTriangle {
    uint16_t index[3];
};
#pragma pack(pop)

static_assert(sizeof(gfxShapeVertex) == 36);
static_assert(sizeof(gfxShapeTexVertex) == 32);
static_assert(sizeof(gfxShapePlainVertex) == 24);
static_assert(sizeof(gfxShapeTriangle) == 6);

enum : uint32_t {
    gfxShapeVertexFVF = 0x152,
    gfxShapeTexVertexFVF = 0x112,
    gfxShapePlainVertexFVF = 0x12,
};

// Builders are value objects destroyed as their own class, never through this base.
class gfxShapeBuilder {
public:
    virtual int GetFaceType() const = 0;
    virtual bool IsIndexed() const = 0;
    virtual int GetNumVertices() const = 0;
    virtual int GetNumIndices() const = 0;
    virtual int GetNumFaces() const = 0;
    virtual uint32_t GetFVF() const = 0;
    virtual int GetVertexSize() const = 0;
    virtual const void* GetVertices() const = 0;
    virtual const uint16_t* GetIndices() const = 0;

protected:
    gfxShapeBuilder() = default;
    gfxShapeBuilder(const gfxShapeBuilder&) = default;
    gfxShapeBuilder& operator=(const gfxShapeBuilder&) = default;
    ~gfxShapeBuilder() = default;
};

// The common storage and answers of the indexed triangle-list builders.
template <class Vertex, uint32_t FVF>
class gfxIndexedShapeBuilder : public gfxShapeBuilder {
public:
    int GetFaceType() const override { return eFACETYPE_TRILIST; }
    bool IsIndexed() const override { return true; }
    int GetNumVertices() const override { return int(m_vertices.size()); }
    int GetNumIndices() const override { return int(m_triangles.size() * 3); }
    int GetNumFaces() const override { return int(m_triangles.size()); }
    uint32_t GetFVF() const override { return FVF; }
    int GetVertexSize() const override { return int(sizeof(Vertex)); }
    const void* GetVertices() const override { return m_vertices.empty() ? nullptr : m_vertices.data(); }
    const uint16_t* GetIndices() const override
    {
        return m_triangles.empty() ? nullptr : m_triangles.front().index;
    }

    const std::vector<Vertex>& Vertices() const { return m_vertices; }
    const std::vector<gfxShapeTriangle>& Triangles() const { return m_triangles; }

protected:
    void AddTriangle(int a, int b, int c) { m_triangles.push_back({{uint16_t(a), uint16_t(b), uint16_t(c)}}); }

    std::vector<Vertex> m_vertices;
    std::vector<gfxShapeTriangle> m_triangles;
};

// Non-indexed lists: every three (or two, for lines) vertices make a face.
template <class Vertex, uint32_t FVF, int FaceType>
class gfxListShapeBuilder : public gfxShapeBuilder {
public:
    int GetFaceType() const override { return FaceType; }
    bool IsIndexed() const override { return false; }
    int GetNumVertices() const override { return int(m_vertices.size()); }
    int GetNumIndices() const override { return 0; }
    int GetNumFaces() const override
    {
        return int(m_vertices.size()) / (FaceType == eFACETYPE_LINELIST ? 2 : 3);
    }
    uint32_t GetFVF() const override { return FVF; }
    int GetVertexSize() const override { return int(sizeof(Vertex)); }
    const void* GetVertices() const override { return m_vertices.empty() ? nullptr : m_vertices.data(); }
    const uint16_t* GetIndices() const override { return nullptr; }

    const std::vector<Vertex>& Vertices() const { return m_vertices; }

protected:
    std::vector<Vertex> m_vertices;
};

class gfxShapeBoxBuilder : public gfxIndexedShapeBuilder<gfxShapeVertex, gfxShapeVertexFVF> {
public:
    gfxShapeBoxBuilder();
    void SetCenter(const matVector3& center) { m_center = center; }
    void SetSize(const matVector3& size) { m_size = size; }
    void SetNormalScale(float scale) { m_normalScale = scale; }
    void SetColor(uint32_t color) { m_color = color; }
    void Build();
    void SetAndBuild(const matVector3& center, const matVector3& size, float normalScale);

private:
    matVector3 m_center;
    matVector3 m_size;
    float m_normalScale;
    uint32_t m_color;
};

class gfxCapsuleBuilder : public gfxIndexedShapeBuilder<gfxShapeTexVertex, gfxShapeTexVertexFVF> {
public:
    // Appends: once, on a new builder. Counts that would pass 65,535 vertices
    // are lowered until the 16-bit indices hold.
    void Build(const matVector3& a, const matVector3& b, float radius, unsigned count);
};

class gfxWalkableSurfaceBuilder : public gfxIndexedShapeBuilder<gfxShapePlainVertex, gfxShapePlainVertexFVF> {
public:
    // Appends: once, on a new builder. Corners whose index lies outside the
    // surface's vertices end the build at that triangle.
    void Build(const phyBVSurfaceGeometry& surface);
};

class gfxShapeSelectionBoxBuilder
    : public gfxListShapeBuilder<gfxShapePlainVertex, gfxShapePlainVertexFVF, eFACETYPE_LINELIST> {
public:
    void Build();
};
