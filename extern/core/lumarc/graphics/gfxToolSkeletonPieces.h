#pragma once
// Tool visuals that draw many small shapes from one set of buffers,
// changing the world matrix and the diffuse colour between draws: the
// skeleton (a sphere per joint, a cylinder to each parent, axes on one
// highlighted bone) and small axes at a body's connection points.
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <string>
#include <vector>

class gfxBodyBase;
class gfxShapeBuilder;
class phyBone;
class phyCPDefinition;
class phySkeleton;

// One drawable set: what gfxVisBuildAxes fills.
struct gfxVisGeometrySet {
    int faces = 0;
    int faceType = 4;
    gfxVertexBuffer stream;
    gfxIndexBuffer indices;
    effEffect effect;
};

// Vertices of the builder's layout through a scratch buffer into `out`, in
// the effect's required declaration (the builder's own without one); the
// builder's triangles into `indices` when given and indexed. -1 on a failed
// buffer.
int gfxVisFillStream(const void* vertices, uint32_t count, uint32_t fvf, uint32_t stride, const effEffect& effect,
                     gfxVertexBuffer& out);
int gfxVisFillFromBuilder(const gfxShapeBuilder& builder, const effEffect& effect, gfxVertexBuffer& out,
                          gfxIndexBuffer* indices);

// Three arrows from the origin along +x (red 128), +y (green 128) and +z
// (blue 128), their vertices one after another in the builders' layout.
struct gfxVisArrowSet {
    std::vector<uint8_t> bytes;
    uint32_t fvf = 0;
    uint32_t stride = 0;
    int triangles = 0; // of one arrow
    uint32_t GetNumVertices() const { return stride ? uint32_t(bytes.size() / stride) : 0; }
};
gfxVisArrowSet gfxVisBuildAxisArrows(float shaftRadius, float headRadius, float shaftLength, float headLength,
                                     int segments);

// Three small three-sided arrows along +x, +y, +z in vertex colours.
int gfxVisBuildAxes(gfxVisGeometrySet& set);

// Unit shapes of skeleton and curve drawing: a unit cylinder from (0, 0, 1)
// to the origin and a unit sphere.
struct gfxVisJointShapes {
    gfxVertexBuffer cylinder;
    gfxVertexBuffer sphere;
    gfxIndexBuffer sphereIndices;
    int sphereFaces = 0;
    int cylinderFaces = 0;
    effEffect effect;
    int Build();
};

// Rows 0, 1 of the turn towards `d` (up hint +y) times `radius`, row 2 = d,
// translation `from`: the unit cylinder reaching from `from` by d.
matMatrix4x4 gfxVisLinkMatrix(const matVector3& from, const matVector3& d, float radius);

class gfxVisBonePiece : public gfxPieceBase {
public:
    static const matColorInt kRootColor, kParentColor, kLeafColor, kLinkColor;

    int Build();
    // The user data is a bone record of the skeleton it is drawn from.
    int Render(gfxDisplayListEntry* context) override;
    int DrawPrimitives(gfxDevice* device) override;
    float GetZDepth() override { return 0.0f; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return m_shapes.cylinder.Get(); }
    effEffect& GetEffect() { return m_shapes.effect; }

    // Only bones of this body's skeleton are drawn. The body is held weakly
    // and its skeleton looked up at each draw, so a body that goes, or a
    // skeleton whose bones move, never leaves a stale pointer: with the body
    // gone (or null) nothing is drawn.
    void SetSkeletonFilter(gfxBody* body);
    // Every bone of every body again (the state after construction).
    void ClearSkeletonFilter();
    gfxBody* GetSkeletonFilterBody() const { return m_filterBody.Get(); }
    // The filter body's skeleton now; null without a filter or once it is gone.
    phySkeleton* GetSkeletonFilter() const;
    // The bone of this name in the filter's skeleton is drawn as axes
    // instead of a sphere; looked up by name at each draw. Null or empty: none.
    void SetHighlightedBone(const char* name) { m_highlightedName = name ? name : ""; }
    // The highlighted bone's record now (the first bone of that name in the
    // filter's skeleton), or null.
    const phyBone* GetHighlightedBone() const;

    // Joint colour by role: root, with children, leaf.
    static matColorInt BoneColor(const phyBone& bone);

private:
    gfxVisJointShapes m_shapes;
    gfxVisGeometrySet m_axes;
    std::string m_highlightedName;
    gfxBodySafePtr m_filterBody;
    bool m_filtered = false;
    gfxDisplayListEntry* m_context = nullptr;
};

class gfxVisCPPiece : public gfxPieceBase {
public:
    static constexpr uint32_t kTag = 0x47564350u; // 'GVCP'

    int Build() { return gfxVisBuildAxes(m_axes); }
    uint32_t GetTypeTag() const override { return kTag; }
    // Only this point of this body is drawn while a target is set.
    void SetTarget(const phyCPDefinition* point, gfxBodyBase* body)
    {
        m_point = point;
        m_body = body;
    }
    // The user data is a body.
    int Render(gfxDisplayListEntry* context) override;
    int DrawPrimitives(gfxDevice* device) override;
    float GetZDepth() override { return 0.0f; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return m_axes.stream.Get(); }
    effEffect& GetEffect() { return m_axes.effect; }

private:
    gfxVisGeometrySet m_axes;
    const phyCPDefinition* m_point = nullptr;
    gfxBodyBase* m_body = nullptr;
    gfxDisplayListEntry* m_context = nullptr;
};

class gfxDisplayList;

// A polyline drawn as spheres at its points joined by cylinders.
class gfxVisPointCurveLine : public gfxPieceBase {
public:
    static const matColorInt kFirstColor, kLastColor, kPointColor, kHighlightColor, kSegmentColor;

    int AddPoint(const matVector3& point);
    int AddPoint(float x, float y, float z) { return AddPoint(matVector3(x, y, z)); }
    // Nothing for an index out of range.
    void RemovePoint(int index);
    // The zero vector out of range.
    matVector3 GetPoint(int index) const;
    int GetNumPoints() const { return int(m_points.size()); }
    void Clear() { m_points.clear(); }
    // Once; later calls do nothing.
    int Build();
    int Submit(gfxDisplayList* list);
    int Render(gfxDisplayListEntry* context) override;
    int DrawPrimitives(gfxDevice* device) override;
    float GetZDepth() override { return 0.0f; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return m_shapes.cylinder.Get(); }
    effEffect& GetEffect() { return m_shapes.effect; }
    bool IsHighlighted() const { return m_highlighted; }
    void SetHighlighted(bool on) { m_highlighted = on; }

private:
    std::vector<matVector3> m_points;
    bool m_highlighted = false;
    bool m_built = false;
    gfxVisJointShapes m_shapes;
    gfxDisplayListEntry* m_context = nullptr;
};

// The curve lines a tool shows, one of them selected (drawn highlighted).
class gfxVisCurveLineList {
public:
    // A line is built and appended.
    void Add(gfxVisPointCurveLine* line);
    // The previous selection loses its highlight; a line not in the list
    // leaves nothing selected.
    void Select(gfxVisPointCurveLine* line);
    void Remove(gfxVisPointCurveLine* line);
    void SubmitAll(gfxDisplayList* list);
    gfxVisPointCurveLine* GetSelected() const { return m_selected; }
    const std::vector<gfxVisPointCurveLine*>& GetLines() const { return m_lines; }

private:
    std::vector<gfxVisPointCurveLine*> m_lines; // not owned
    gfxVisPointCurveLine* m_selected = nullptr;
};
