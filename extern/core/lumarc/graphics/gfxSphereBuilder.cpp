/*
 * Builds a sphere by splitting the faces of a regular solid and pushing the new points out to the
 * unit sphere. Build copies the solid chosen by m_level, lets Subdivide refine it towards the
 * requested face count, and only then applies radius, centre, normal scale and colour. That order
 * matters, because FindOrAddVertex interpolates and compares positions on a unit sphere around the
 * origin. Vertices are shared between triangles, and their number is held to what 16-bit indices
 * can address.
 */
#include "lumarc/graphics/gfxSphereBuilder.h"

#include <cmath>

#include "ostrel2/core/corErrorHandler.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct SolidTable {
    const float (*positions)[3];
    int vertexCount;
    const uint16_t (*triangles)[3];
    int triangleCount;
};

// The corners in the three solids have length 1, so they already lie on the unit sphere.
constexpr float kA = 0.57735026918962576f;  // 1 / sqrt(3)
const float kTetraPositions[][3] = {{kA, kA, kA}, {-kA, kA, -kA}, {-kA, -kA, kA}, {kA, -kA, -kA}};
const uint16_t kTetraTriangles[][3] = {{0, 1, 2}, {1, 0, 3}, {2, 1, 3}, {3, 0, 2}};

const float kOctaPositions[][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, {-1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
const uint16_t kOctaTriangles[][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 1},
                                      {5, 2, 1}, {5, 3, 2}, {5, 4, 3}, {5, 1, 4}};

constexpr float kP = 0.85065080835203993f;  // 1 / sqrt(1 + tau^2), tau = (sqrt 5 - 1) / 2
constexpr float kQ = 0.52573111211913361f;  // tau * p
const float kIcosaPositions[][3] = {{kP, 0, kQ},  {kP, 0, -kQ},  {-kP, 0, kQ}, {-kP, 0, -kQ},
                                    {0, kQ, kP},  {0, kQ, -kP},  {0, -kQ, kP}, {0, -kQ, -kP},
                                    {kQ, kP, 0},  {kQ, -kP, 0},  {-kQ, kP, 0}, {-kQ, -kP, 0}};
const uint16_t kIcosaTriangles[][3] = {{0, 1, 8},  {1, 5, 8},  {8, 5, 10}, {5, 3, 10}, {3, 2, 10},
                                       {2, 4, 10}, {10, 4, 8}, {4, 0, 8},  {1, 7, 5},  {3, 5, 7},
                                       {1, 0, 9},  {0, 6, 9},  {9, 6, 11}, {6, 2, 11}, {2, 3, 11},
                                       {3, 7, 11}, {11, 7, 9}, {7, 1, 9},  {2, 6, 4},  {0, 4, 6}};

// Indexed directly by m_level, so the order of the rows must match the level values.
const SolidTable kSolids[3] = {
    {kTetraPositions, 4, kTetraTriangles, 4},
    {kOctaPositions, 6, kOctaTriangles, 8},
    {kIcosaPositions, 12, kIcosaTriangles, 20},
};

constexpr long kMaxVertices = 65535;

matVector3 Normalized(const matVector3& v)
{
    const float length = v.Magnitude();
    // A zero vector comes back unchanged instead of dividing by zero.
    return length > 0.0f ? v * (1.0f / length) : v;
}

}  // namespace

gfxSphereBuilder::gfxSphereBuilder()
    : m_center(0, 0, 0), m_radius(1.0f), m_normalScale(1.0f), m_color(0xFFFFFFFFu), m_level(eICOSAHEDRON)
{
}

void gfxSphereBuilder::Build(const matVector3& center, float radius, float normalScale, int targetFaces)
{
    m_center = center;
    m_radius = radius;
    m_normalScale = normalScale;
    Build(targetFaces);
}

void gfxSphereBuilder::Build(int targetFaces)
{
    m_vertices.clear();
    m_triangles.clear();
    if (m_level >= 0 && m_level < 3) {
        const SolidTable& solid = kSolids[m_level];
        for (int i = 0; i < solid.vertexCount; ++i) {
            gfxShapeVertex v;
            v.position = matVector3(solid.positions[i][0], solid.positions[i][1], solid.positions[i][2]);
            m_vertices.push_back(v);
        }
        for (int i = 0; i < solid.triangleCount; ++i)
            AddTriangle(solid.triangles[i][0], solid.triangles[i][1], solid.triangles[i][2]);
    } else {
        // No vertices or triangles are added on this path, so if the call returns, Subdivide and
        // the loop below have nothing to do.
        corReportErrorOrAbort("gfxSphereBuilder", 159, corLevelError, "Unimplemented code reached");
    }

    Subdivide(targetFaces);

    for (gfxShapeVertex& v : m_vertices) {
        const matVector3 p = v.position;
        // Longitude mapped to 0 to 1: (0, 0, 1) gives 0.5 and (1, 0, 0) gives 0.75. It must be
        // read from the unit position, before radius and centre are applied.
        v.u = float((std::atan2(double(p.x), double(p.z)) + kPi) / (2 * kPi));
        // Runs from 0 at the top, y = 1, to 1 at the bottom, y = -1.
        v.v = (1.0f - p.y) / 2.0f;
        v.normal = p * m_normalScale;
        v.position = p * m_radius + m_center;
        v.color = m_color;
    }
}

void gfxSphereBuilder::Subdivide(int targetFaces)
{
    const long faces = long(m_triangles.size());
    if (faces == 0 || faces >= targetFaces)
        return;
    // Each edge is cut into n parts, which turns one face into n * n. The smallest n that reaches
    // the target wins, so the result can exceed it: 20 faces and a target of 100 give n = 3 and
    // 180 faces.
    long n = 2;
    while (faces * n * n < targetFaces)
        ++n;
    // A closed solid of T triangles has T / 2 + 2 vertices.
    while (n >= 2 && faces * n * n / 2 + 2 > kMaxVertices)
        --n;
    if (n < 2)
        return;

    const std::vector<gfxShapeTriangle> old = m_triangles;
    std::vector<gfxShapeTriangle> split;
    split.reserve(size_t(faces * n * n));
    for (const gfxShapeTriangle& triangle : old) {
        // Row r lies r steps from the first corner and holds r + 1 upright and r inverted
        // triangles, so n = 2 gives 1 + 3 = 4. The weights a, k and c add up to n at each point.
        for (long r = 0; r < n; ++r) {
            const int a = int(n - r);
            for (long kk = 0; kk <= r; ++kk) {
                const int k = int(kk);
                const int c = int(r - kk);
                const int p0 = FindOrAddVertex(triangle, a, k, c);
                const int p1 = FindOrAddVertex(triangle, a - 1, k + 1, c);
                const int p2 = FindOrAddVertex(triangle, a - 1, k, c + 1);
                split.push_back({{uint16_t(p0), uint16_t(p1), uint16_t(p2)}});
                // The inverted triangle fills the gap to the next upright one. It needs c >= 1,
                // which kk < r ensures, and the order p0, p3, p1 keeps the parent's winding.
                if (kk < r) {
                    const int p3 = FindOrAddVertex(triangle, a, k + 1, c - 1);
                    split.push_back({{uint16_t(p0), uint16_t(p3), uint16_t(p1)}});
                }
            }
        }
    }
    m_triangles.swap(split);
}

// Turns three corner weights into a point on the unit sphere and returns its index, reusing a
// vertex that is already there. Neighbouring faces thus share the points along their common edge.
int gfxSphereBuilder::FindOrAddVertex(const gfxShapeTriangle& triangle, int wa, int wb, int wc)
{
    const matVector3 corner[3] = {m_vertices[triangle.index[0]].position, m_vertices[triangle.index[1]].position,
                                  m_vertices[triangle.index[2]].position};
    const int weights[3] = {wa, wb, wc};
    const float total = float(wa + wb + wc);
    const matVector3 center = Normalized(corner[0] + corner[1] + corner[2]);

    matVector3 sum(0, 0, 0);
    for (int j = 0; j < 3; ++j) {
        // The angle from the face's centre to the corner, scaled by pi / 2. It stays below pi for
        // these solids, so the sine used as divisor is not zero.
        const float phi = float(kPi / 2) * std::acos(center.DotProduct(corner[j]));
        const float t = float(weights[j]) / total;
        // A full weight gives a factor of 1 and a zero weight gives 0, so the corners of a face
        // map back onto their existing vertices.
        sum += corner[j] * (std::sin(t * phi) / std::sin(phi));
    }
    const matVector3 p = Normalized(sum);

    // A linear search for each point, so the cost of subdividing grows roughly with the square of
    // the vertex count. It starts at the end, where the most recently added points are.
    for (int i = int(m_vertices.size()) - 1; i >= 0; --i) {
        const matVector3& q = m_vertices[size_t(i)].position;
        if (matIsNearlyEqual(q.x, p.x, 1e-6f, 1e-6f) && matIsNearlyEqual(q.y, p.y, 1e-6f, 1e-6f) &&
            matIsNearlyEqual(q.z, p.z, 1e-6f, 1e-6f))
            return i;
    }
    gfxShapeVertex v;
    v.position = p;
    m_vertices.push_back(v);
    return int(m_vertices.size()) - 1;
}
