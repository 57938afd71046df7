/*
 * Appends a capsule as one grid of vertices: rings run from the pole beyond b, over both equators,
 * to the pole beyond a, and neighbouring rings are joined by triangles. An orthonormal frame
 * around the segment's direction places each ring.
 */
#include "client/mv/gameclient/capsulebuilder.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

namespace {

constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;

constexpr unsigned kMaxSegments = 255;

constexpr std::size_t VertexCount(unsigned segments)
{
    return 2u * (std::size_t(segments / 2) + 1u) * (std::size_t(segments) + 1u);
}
static_assert(VertexCount(kMaxSegments) == 65536u, "the largest capsule fills the 16-bit indices");

}  // namespace

void CapsuleBuilder::Build(const matVector3& a, const matVector3& b, float r, unsigned c)
{
    // 255 segments make exactly 65,536 vertices, all the 16-bit indices reach.
    c = std::clamp(c, 3u, kMaxSegments);
    // The clamp keeps this at 1 or more, so the divisions by h are sound; an odd count rounds
    // down, 5 giving 2.
    const unsigned h = c / 2;
    matVector3 d = b - a;
    d.Normalize();
    if (d.MagnitudeSquared() == 0.0f)
        d.Set(0.0f, 1.0f, 0.0f);
    // A cross product with a near-parallel vector all but vanishes, so an axis close to X, such as
    // (1, 0, 0), is crossed with Y instead.
    const matVector3 reference = std::fabs(d.x) < 0.99f ? matVector3(1, 0, 0) : matVector3(0, 1, 0);
    matVector3 u0 = CrossProduct(reference, d);
    u0.Normalize();
    matVector3 s = CrossProduct(d, u0);
    s.Normalize();
    matVector3 e = CrossProduct(s, d);
    e.Normalize();

    // The extra last column repeats the first one's place with u = 1 instead of 0, so the texture
    // closes around the capsule.
    std::vector<float> sines(c + 1), cosines(c + 1);
    for (unsigned j = 0; j <= c; ++j) {
        const float theta = float(j) * kTwoPi / float(c);
        sines[j] = std::sin(theta);
        cosines[j] = std::cos(theta);
    }
    const std::size_t first = m_vertices.size();
    for (int half = 0; half < 2; ++half) {
        const matVector3& centre = half == 0 ? b : a;
        for (unsigned i = 0; i <= h; ++i) {
            // With h = 2 the angles are 0, 45 and 90 degrees around b, then 90, 135 and 180 around
            // a.
            const float phi = float(i) * kHalfPi / float(h) + (half == 0 ? 0.0f : kHalfPi);
            const float v = float(i) * 0.25f / float(h) + (half == 0 ? 0.0f : 0.75f);
            for (unsigned j = 0; j <= c; ++j) {
                const matVector3 offset =
                    d * (r * std::cos(phi)) + (e * sines[j] + s * cosines[j]) * (r * std::sin(phi));
                gfxShapeTexVertex vertex;
                vertex.position = centre + offset;
                matVector3 n = offset;
                vertex.normal = n.Normalize();
                vertex.u = float(j) / float(c);
                vertex.v = v;
                m_vertices.push_back(vertex);
            }
        }
    }
    const int w = int(c) + 1;
    // 2h + 2 rings leave 2h + 1 bands; band h joins the two equators and forms the straight side.
    for (int band = 0; band <= int(2 * h); ++band) {
        for (int j = 0; j < int(c); ++j) {
            const int p = int(first) + band * w + j;
            const int q = int(first) + (band + 1) * w + j;
            AddTriangle(p, p + 1, q);
            AddTriangle(p + 1, q + 1, q);
        }
    }
}

}  // namespace Morvane
