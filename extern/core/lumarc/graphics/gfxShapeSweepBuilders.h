#pragma once
// Solids swept around an axis, emitted as plain triangle lists.
#include "lumarc/graphics/gfxShapeBuilder.h"

using gfxShapeTriListBuilder = gfxListShapeBuilder<gfxShapeVertex, gfxShapeVertexFVF, eFACETYPE_TRILIST>;

// The open side of a cylinder between two points.
class gfxShapeCylinderBuilder : public gfxShapeTriListBuilder {
public:
    gfxShapeCylinderBuilder();
    void SetFirstPoint(const matVector3& p) { m_p1 = p; }
    void SetSecondPoint(const matVector3& p) { m_p2 = p; }
    void SetRadius(float radius) { m_radius = radius; }
    void SetNormalScale(float scale) { m_normalScale = scale; }
    void SetColor(uint32_t color) { m_color = color; }
    // count / 2 segments.
    void Build(int count);
    void SetAndBuild(const matVector3& p1, const matVector3& p2, float radius, int count, float normalScale);

private:
    matVector3 m_p1;
    matVector3 m_p2;
    float m_radius;
    float m_normalScale;
    uint32_t m_color;
};

// A cone standing on its base disc.
class gfxShapeConeBuilder : public gfxShapeTriListBuilder {
public:
    gfxShapeConeBuilder();
    void SetNormalScale(float scale) { m_normalScale = scale; }
    void SetColor(uint32_t color) { m_color = color; }
    void Build(int segments);
    void SetAndBuild(const matVector3& baseCenter, const matVector3& direction, float height, float radius,
                     int segments, float normalScale);

private:
    matVector3 m_origin;
    matVector3 m_direction;
    float m_height;
    float m_radius;
    float m_normalScale;
    uint32_t m_color;
};

// A cylindrical shaft with a closed bottom and a conical head with a closed base.
class gfxShapeArrowBuilder : public gfxShapeTriListBuilder {
public:
    gfxShapeArrowBuilder();
    void SetOrigin(const matVector3& origin) { m_origin = origin; }
    void SetDirection(const matVector3& direction) { m_direction = direction; }
    void SetShaftRadius(float radius) { m_shaftRadius = radius; }
    void SetHeadRadius(float radius) { m_headRadius = radius; }
    void SetShaftLength(float length) { m_shaftLength = length; }
    void SetHeadLength(float length) { m_headLength = length; }
    void SetNormalScale(float scale) { m_normalScale = scale; }
    void SetColor(uint32_t color) { m_color = color; }
    float GetShaftRadius() const { return m_shaftRadius; }
    float GetHeadRadius() const { return m_headRadius; }
    void Build(int segments);
    // Shaft 0.6 length, head 0.4 length, head radius radius, shaft radius radius / 2.
    void SetAndBuild(const matVector3& origin, const matVector3& direction, float length, float radius,
                     int segments, float normalScale);

private:
    matVector3 m_origin;
    matVector3 m_direction;
    float m_shaftRadius;
    float m_headRadius;
    float m_shaftLength;
    float m_headLength;
    float m_normalScale;
    uint32_t m_color;
};
