/*
 * Gathers the faces of shape builders into one flat vertex list, three vertices to a triangle and
 * no indices, then reworks that list in place. Raise, Subdivide and ProjectTexture change only
 * what has been added so far, so parts added later miss them. ProjectTexture reads positions and
 * normals as they stand, so it belongs after the steps that move or split.
 */
#include "tools/zonegen/compoundshape.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace Morvane::zonegen {

bool CompoundShape::Add(const gfxShapeBuilder& part, const Change& change)
{
    if (part.GetFVF() != gfxShapeVertexFVF || part.GetFaceType() != eFACETYPE_TRILIST || !part.GetVertices())
        return false;
    const auto* vertices = static_cast<const gfxShapeVertex*>(part.GetVertices());
    const int count = part.GetNumVertices();
    auto take = [&](int index) {
        if (index < 0 || index >= count)
            return;
        // The change works on a copy, so the builder keeps its own vertex. A vertex shared by
        // several indexed faces comes through once per use: unless a change gives equal results
        // for equal input, those faces part along their edges.
        gfxShapeVertex v = vertices[index];
        if (change)
            change(v);
        m_vertices.push_back(v);
    };
    if (part.IsIndexed()) {
        const uint16_t* indices = part.GetIndices();
        if (!indices)
            return false;
        // Whole triples only: 7 indices give two faces and the last index is left out.
        for (int i = 0; i + 2 < part.GetNumIndices(); i += 3)
            for (int k = 0; k < 3; ++k)
                take(indices[i + k]);
    } else {
        for (int i = 0; i + 2 < count; i += 3)
            for (int k = 0; k < 3; ++k)
                take(i + k);
    }
    return true;
}

void CompoundShape::ProjectTexture(float metres)
{
    // `metres` must not be zero. With 2, a position of 3 m lands at 1.5 repeats.
    const float scale = 1.0f / metres;
    for (gfxShapeVertex& v : m_vertices) {
        const matVector3& p = v.position;
        const matVector3& n = v.normal;
        if (std::fabs(n.y) > 0.7f) {
            v.u = p.x * scale;
            v.v = p.z * scale;
        } else {
            // Along the ground by the dominant horizontal direction of the face.
            v.u = (std::fabs(n.x) > std::fabs(n.z) ? p.z : p.x) * scale;
            v.v = -p.y * scale;
        }
    }
}

float CompoundShape::Lowest() const
{
    if (m_vertices.empty())
        return 0.0f;
    float lowest = m_vertices.front().position.y;
    for (const gfxShapeVertex& v : m_vertices)
        lowest = std::min(lowest, v.position.y);
    return lowest;
}

void CompoundShape::Raise(float height)
{
    for (gfxShapeVertex& v : m_vertices)
        v.position.y += height;
}

void CompoundShape::Subdivide(float metres)
{
    const auto length = [](const matVector3& a, const matVector3& b) {
        const matVector3 d = a - b;
        return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    };
    const auto middle = [](const gfxShapeVertex& a, const gfxShapeVertex& b) {
        gfxShapeVertex m = a;
        m.position = (a.position + b.position) * 0.5f;
        m.normal = (a.normal + b.normal) * 0.5f;
        m.u = 0.5f * (a.u + b.u);
        m.v = 0.5f * (a.v + b.v);
        return m;
    };
    // Each round halves the edges of the faces it splits: with a limit of 3 m, a 10 m edge goes to
    // 5, then 2.5, leaving 16 faces for one. The cap matters for a limit of zero, which would
    // otherwise never be met.
    for (int round = 0; round < 8; ++round) {
        bool split = false;
        std::vector<gfxShapeVertex> next;
        next.reserve(m_vertices.size());
        for (size_t i = 0; i + 2 < m_vertices.size(); i += 3) {
            const gfxShapeVertex& a = m_vertices[i];
            const gfxShapeVertex& b = m_vertices[i + 1];
            const gfxShapeVertex& c = m_vertices[i + 2];
            if (std::max({length(a.position, b.position), length(b.position, c.position),
                          length(c.position, a.position)}) <= metres) {
                next.insert(next.end(), {a, b, c});
                continue;
            }
            split = true;
            const gfxShapeVertex ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
            // Three corner faces and the middle one, all wound the same way as a, b, c, so they
            // keep facing the same side.
            next.insert(next.end(), {a, ab, ca, ab, b, bc, ca, bc, c, ab, bc, ca});
        }
        m_vertices.swap(next);
        if (!split)
            break;
    }
}

}  // namespace Morvane::zonegen
