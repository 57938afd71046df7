/*
 * Fills the vertex and triangle lists for a box, a capsule, a walkable surface and the corner
 * marks of a selection box. The box copies a fixed unit cube and then scales and moves it by its
 * stored settings, while the capsule and the surface work from the arguments of Build. Only the
 * box clears its lists first; the other three append to what is there. Indices are stored in 16
 * bits, so the capsule and the surface hold their own vertex counts to 65,535.
 */
#include "lumarc/graphics/gfxShapeBuilder.h"

#include <cmath>

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/physics/phyBoundingVolume.h"

namespace {

constexpr float kPi = 3.14159265358979323846f;

matVector3 Normalized(const matVector3& v)
{
    D3DXVECTOR3 out;
    const D3DXVECTOR3 in(v.x, v.y, v.z);
    D3DXVec3Normalize(&out, &in);
    return matVector3(out.x, out.y, out.z);
}

struct BoxCorner {
    float x, y, z, u, v;
};

struct BoxFace {
    float nx, ny, nz;
    BoxCorner corner[4];
};

// Unit cube around the origin. Each face has its own four corners, so normals are not shared
// across an edge. Their order is top left, top right, bottom left, bottom right in texture space,
// and the winding in Build depends on it.
const BoxFace kBoxFaces[6] = {
    {0, 0, -1, {{-0.5f, 0.5f, -0.5f, 0, 0}, {0.5f, 0.5f, -0.5f, 1, 0}, {-0.5f, -0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, -0.5f, 1, 1}}},
    {0, -1, 0, {{-0.5f, -0.5f, -0.5f, 0, 0}, {0.5f, -0.5f, -0.5f, 1, 0}, {-0.5f, -0.5f, 0.5f, 0, 1}, {0.5f, -0.5f, 0.5f, 1, 1}}},
    {-1, 0, 0, {{-0.5f, -0.5f, 0.5f, 0, 0}, {-0.5f, 0.5f, 0.5f, 1, 0}, {-0.5f, -0.5f, -0.5f, 0, 1}, {-0.5f, 0.5f, -0.5f, 1, 1}}},
    {0, 0, 1, {{0.5f, 0.5f, 0.5f, 0, 0}, {-0.5f, 0.5f, 0.5f, 1, 0}, {0.5f, -0.5f, 0.5f, 0, 1}, {-0.5f, -0.5f, 0.5f, 1, 1}}},
    {0, 1, 0, {{-0.5f, 0.5f, 0.5f, 0, 0}, {0.5f, 0.5f, 0.5f, 1, 0}, {-0.5f, 0.5f, -0.5f, 0, 1}, {0.5f, 0.5f, -0.5f, 1, 1}}},
    {1, 0, 0, {{0.5f, 0.5f, -0.5f, 0, 0}, {0.5f, 0.5f, 0.5f, 1, 0}, {0.5f, -0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0.5f, 1, 1}}},
};

constexpr unsigned kMaxVertices = 65535;

// Both half spheres have q + 1 rings, and a ring has count + 1 vertices because the seam is
// doubled. For count = 8, q is 2 and the result is 6 * 9 = 54.
unsigned CapsuleVertexCount(unsigned count)
{
    const unsigned q = count / 4;
    return (2 * q + 2) * (count + 1);
}

}  // namespace

gfxShapeBoxBuilder::gfxShapeBoxBuilder()
    : m_center(0, 0, 0), m_size(1, 1, 1), m_normalScale(1.0f), m_color(0xFFFFFFFFu)
{
}

void gfxShapeBoxBuilder::Build()
{
    m_vertices.clear();
    m_triangles.clear();
    for (int f = 0; f < 6; ++f) {
        const BoxFace& face = kBoxFaces[f];
        const matVector3 normal(face.nx, face.ny, face.nz);
        for (const BoxCorner& c : face.corner)
            m_vertices.emplace_back(matVector3(c.x, c.y, c.z), normal, m_color, c.u, c.v);
        // Face 2 starts at vertex 8 and yields (8, 9, 10) and (10, 9, 11).
        const int base = f * 4;
        AddTriangle(base, base + 1, base + 2);
        AddTriangle(base + 2, base + 1, base + 3);
    }
    for (gfxShapeVertex& v : m_vertices) {
        // Scaling along the axes does not turn the face normals, so only m_normalScale touches
        // them. A scale of -1 reverses the normals but not the winding.
        v.normal *= m_normalScale;
        v.position = matVector3(v.position.x * m_size.x, v.position.y * m_size.y, v.position.z * m_size.z) + m_center;
    }
}

void gfxShapeBoxBuilder::SetAndBuild(const matVector3& center, const matVector3& size, float normalScale)
{
    m_center = center;
    m_size = size;
    m_normalScale = normalScale;
    Build();
}

void gfxCapsuleBuilder::Build(const matVector3& a, const matVector3& b, float radius, unsigned count)
{
    // Below 4, q would be 0 and the ring angles would divide by zero.
    if (count < 4)
        count = 4;
    // A count of 360 needs 182 * 361 = 65,702 vertices and drops to 359, which needs 180 * 360 =
    // 64,800.
    while (CapsuleVertexCount(count) > kMaxVertices)
        --count;
    const unsigned q = count / 4;

    // The whole frame hangs on this axis, so a and b must differ.
    const matVector3 n = Normalized(b - a);
    // The reference must not run along n, or the cross product would vanish and leave no ring
    // plane.
    const matVector3 reference = std::fabs(n.x) < 0.99f ? matVector3(1, 0, 0) : matVector3(0, 1, 0);
    const matVector3 r = Normalized(CrossProduct(reference, n));
    const matVector3 s = Normalized(CrossProduct(n, r));
    const matVector3 t = Normalized(CrossProduct(s, n));

    std::vector<float> sines(count + 1), cosines(count + 1);
    for (unsigned i = 0; i <= count; ++i) {
        const float theta = float(i) * 2.0f * kPi / float(count);
        sines[i] = std::sin(theta);
        cosines[i] = std::cos(theta);
    }

    const int first = int(m_vertices.size());
    for (int half = 0; half < 2; ++half) {
        const matVector3& center = half == 0 ? b : a;
        for (unsigned j = 0; j <= q; ++j) {
            // The half around b runs from its pole to the equator, the half around a from the
            // equator to the other pole.
            const float phi = float(j) * (kPi / 2) / float(q) + (half == 0 ? 0.0f : kPi / 2);
            // The caps take the first and last quarter of v, which leaves 0.25 to 0.75 for the
            // straight side.
            const float ringV = float(j) * 0.25f / float(q) + (half == 0 ? 0.0f : 0.75f);
            for (unsigned i = 0; i <= count; ++i) {
                const matVector3 d =
                    n * (radius * std::cos(phi)) + (s * cosines[i] + t * sines[i]) * (radius * std::sin(phi));
                gfxShapeTexVertex v;
                v.position = center + d;
                v.normal = Normalized(d);
                v.u = float(i) / float(count);
                v.v = ringV;
                m_vertices.push_back(v);
            }
        }
    }

    const int w = int(count) + 1;
    // Band q joins the two equators and so forms the straight side without a special case. For
    // count = 8 there are 5 bands of 8 quads, 80 triangles.
    for (int band = 0; band <= int(2 * q); ++band) {
        for (int j = 0; j < int(count); ++j) {
            const int top = first + band * w + j;
            const int bottom = first + (band + 1) * w + j;
            AddTriangle(top, top + 1, bottom);
            AddTriangle(top + 1, bottom + 1, bottom);
        }
    }
}

void gfxWalkableSurfaceBuilder::Build(const phyBVSurfaceGeometry& surface)
{
    const std::vector<matVector3>& points = surface.GetVertices();
    const std::vector<uint16_t>& indices = surface.GetIndices();
    const size_t triangles = indices.size() / 3;
    for (size_t t = 0; t < triangles; ++t) {
        const uint16_t* corner = &indices[t * 3];
        if (corner[0] >= points.size() || corner[1] >= points.size() || corner[2] >= points.size())
            return;
        // Triangle 21,845 is the last that fits and brings the count to exactly 65,535.
        if (m_vertices.size() + 3 > kMaxVertices)
            return;
        const matVector3& p0 = points[corner[0]];
        const matVector3& p1 = points[corner[1]];
        const matVector3& p2 = points[corner[2]];
        const int base = int(m_vertices.size());
        AddTriangle(base, base + 1, base + 2);
        // Not normalised: its length is twice the triangle's area. All three corners share it,
        // which gives flat shading.
        const matVector3 normal = CrossProduct(p0 - p1, p2 - p1);
        m_vertices.emplace_back(p0, normal);
        m_vertices.emplace_back(p1, normal);
        m_vertices.emplace_back(p2, normal);
    }
}

void gfxShapeSelectionBoxBuilder::Build()
{
    const matVector3 zero(0, 0, 0);
    for (int ix = 0; ix < 2; ++ix) {
        const float x = ix == 0 ? -1.0f : 1.0f;
        for (int iy = 0; iy < 2; ++iy) {
            const float y = iy == 0 ? -1.0f : 1.0f;
            for (int iz = 0; iz < 2; ++iz) {
                const float z = iz == 0 ? -1.0f : 1.0f;
                // Three lines run inwards from each corner, for example from x = -1 to x = -0.5,
                // so the middle half of each edge stays open. That makes 8 * 3 * 2 = 48 vertices,
                // or 24 lines.
                const matVector3 c(x, y, z);
                m_vertices.emplace_back(c, zero);
                m_vertices.emplace_back(c - matVector3(x / 2, 0, 0), zero);
                m_vertices.emplace_back(c, zero);
                m_vertices.emplace_back(c - matVector3(0, y / 2, 0), zero);
                m_vertices.emplace_back(c, zero);
                m_vertices.emplace_back(c - matVector3(0, 0, z / 2), zero);
            }
        }
    }
}
