#pragma once
// Geodesic sphere: a regular solid split evenly until a face count is reached.
#include "lumarc/graphics/gfxShapeBuilder.h"

class gfxSphereBuilder : public gfxIndexedShapeBuilder<gfxShapeVertex, gfxShapeVertexFVF> {
public:
    enum { eTETRAHEDRON = 0, eOCTAHEDRON = 1, eICOSAHEDRON = 2 };

    gfxSphereBuilder();

    void SetCenter(const matVector3& center) { m_center = center; }
    void SetRadius(float radius) { m_radius = radius; }
    void SetNormalScale(float scale) { m_normalScale = scale; }
    void SetColor(uint32_t color) { m_color = color; }
    void SetLevel(int level) { m_level = level; }

    void Build(int targetFaces);
    void Build(const matVector3& center, float radius, float normalScale, int targetFaces);

    // Splits every triangle into n^2 with the smallest n >= 2 reaching the
    // target; n is lowered when the vertices would not fit 16-bit indices.
    void Subdivide(int targetFaces);
    int FindOrAddVertex(const gfxShapeTriangle& triangle, int wa, int wb, int wc);

private:
    matVector3 m_center;
    float m_radius;
    float m_normalScale;
    uint32_t m_color;
    int m_level;
};
