/*
 * Builds the side of a cylinder, a cone and an arrow by stepping round an axis and emitting
 * unindexed triangles. Placement, sizes and colour live in members; SetAndBuild overwrites all but
 * the colour and then calls Build, which clears the old vertices first. The cylinder places its
 * ring through a matrix made from its two points, while the cone and the arrow turn one starting
 * direction and one side normal about m_direction. Each step hands its rim values on to the next,
 * so neighbouring segments meet without a gap.
 */
#include "lumarc/graphics/gfxShapeSweepBuilders.h"

#include <cmath>

#include "compat/d3dx9/d3dx9math.h"

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

D3DXVECTOR3 ToDx(const matVector3& v) { return D3DXVECTOR3(v.x, v.y, v.z); }
matVector3 ToMat(const D3DXVECTOR3& v) { return matVector3(v.x, v.y, v.z); }

matVector3 Normalized(const matVector3& v)
{
    D3DXVECTOR3 out;
    const D3DXVECTOR3 in = ToDx(v);
    D3DXVec3Normalize(&out, &in);
    return ToMat(out);
}

// d x (0, 1, 0), or (1, 0, 0) when d runs along y.
matVector3 SideDirection(const matVector3& d)
{
    const matVector3 perp(-d.z, 0.0f, d.x);
    // The squared length is tested: for a unit d the fallback starts within about 1.8 degrees of
    // the y axis, where the cross product is too short to give a steady direction.
    if (perp.MagnitudeSquared() < 0.001f)
        return matVector3(1, 0, 0);
    return Normalized(perp);
}

// Takes the angle in radians. The cone and the arrow use it for rim directions and normals alike,
// so both stay in step.
matVector3 RotateAbout(const matVector3& axis, float angle, const matVector3& v)
{
    D3DXMATRIX m;
    const D3DXVECTOR3 a = ToDx(axis);
    D3DXMatrixRotationAxis(&m, &a, angle);
    D3DXVECTOR3 out;
    const D3DXVECTOR3 in = ToDx(v);
    D3DXVec3TransformNormal(&out, &in, &m);
    return ToMat(out);
}

// The side normal at the rim point of angle 0 of a cone with apex, base centre and radius.
matVector3 ConeSideNormal(const matVector3& apex, const matVector3& baseCenter, float radius, const matVector3& perp,
                          const matVector3& w, float normalScale)
{
    // With w = perp x d and a unit d, the product comes to height * perp + radius * d, which
    // points away from the axis and leans towards the apex. Equal height and radius lean it by 45
    // degrees. Turning this one normal about d gives the normal at other rim angles.
    return Normalized(CrossProduct(apex - (baseCenter + perp * radius), w)) * normalScale;
}

}  // namespace

gfxShapeCylinderBuilder::gfxShapeCylinderBuilder()
    : m_p1(0, 1, 0), m_p2(0, 0, 0), m_radius(1.0f), m_normalScale(1.0f), m_color(0xFFFFFFFFu)
{
}

void gfxShapeCylinderBuilder::SetAndBuild(const matVector3& p1, const matVector3& p2, float radius, int count,
                                          float normalScale)
{
    m_p1 = p1;
    m_p2 = p2;
    m_radius = radius;
    m_normalScale = normalScale;
    Build(count);
}

void gfxShapeCylinderBuilder::Build(int count)
{
    m_vertices.clear();
    // The two points must differ, since the ring's plane is derived from the line between them.
    const matVector3 axis = Normalized(m_p1 - m_p2);
    // This is (0, 1, 0) x axis, which shrinks to nothing as the axis nears y; hence the fixed
    // fallback below.
    matVector3 perp(axis.z, 0.0f, -axis.x);
    perp = perp.MagnitudeSquared() < 0.001f ? matVector3(1, 0, 0) : Normalized(perp);
    const matVector3 third = CrossProduct(perp, axis);

    D3DXMATRIX m;
    // D3DX multiplies row vectors by the matrix, so the rows are the images of local x, y and z. A
    // ring in the local xz plane therefore comes out square to the axis.
    const matVector3 rows[3] = {perp, axis, third};
    for (int r = 0; r < 3; ++r) {
        m.m[r][0] = rows[r].x;
        m.m[r][1] = rows[r].y;
        m.m[r][2] = rows[r].z;
        m.m[r][3] = 0.0f;
    }
    // Without translation the transformed ring is a plain offset, which can be added to both end
    // points.
    m.m[3][0] = m.m[3][1] = m.m[3][2] = 0.0f;
    m.m[3][3] = 1.0f;

    // A segment makes two triangles, so an even count is the number of triangles: 16 gives 8
    // segments and 48 vertices. Below 2 the list stays empty.
    const int n = count / 2;
    if (n <= 0)
        return;
    const float step = kTwoPi / float(n);
    float alpha = 0.0f;
    gfxShapeVertex prevA, prevB;
    // Runs n + 1 times. Pass 0 only fills prevA and prevB, which must be set before they are
    // pushed. The last pass returns to the starting angle with u close to 1 rather than 0, so the
    // texture does not run backwards across the closing segment.
    for (int i = 0; i <= n; ++i) {
        const D3DXVECTOR3 ringLocal(m_radius * std::cos(alpha), 0.0f, m_radius * std::sin(alpha));
        const D3DXVECTOR3 normalLocal(std::cos(alpha), 0.0f, std::sin(alpha));
        D3DXVECTOR3 ring, normal;
        D3DXVec3TransformCoord(&ring, &ringLocal, &m);
        D3DXVec3TransformNormal(&normal, &normalLocal, &m);
        const matVector3 nrm = ToMat(normal) * m_normalScale;
        const float u = alpha / kTwoPi;
        const gfxShapeVertex a(m_p1 + ToMat(ring), nrm, m_color, u, 0.0f);
        const gfxShapeVertex b(m_p2 + ToMat(ring), nrm, m_color, u, 1.0f);
        if (i > 0) {
            m_vertices.push_back(prevA);
            m_vertices.push_back(a);
            m_vertices.push_back(prevB);
            m_vertices.push_back(prevB);
            m_vertices.push_back(a);
            m_vertices.push_back(b);
        }
        prevA = a;
        prevB = b;
        alpha += step;
    }
}

gfxShapeConeBuilder::gfxShapeConeBuilder()
    : m_origin(0, 0, 0), m_direction(0, 1, 0), m_height(1.0f), m_radius(1.0f), m_normalScale(1.0f),
      m_color(0xFFFFFFFFu)
{
}

// This is how a cone gets its placement and size, as the class has setters only for the normal
// scale and the colour.
void gfxShapeConeBuilder::SetAndBuild(const matVector3& baseCenter, const matVector3& direction, float height,
                                      float radius, int segments, float normalScale)
{
    m_origin = baseCenter;
    m_direction = direction;
    m_height = height;
    m_radius = radius;
    m_normalScale = normalScale;
    Build(segments);
}

void gfxShapeConeBuilder::Build(int segments)
{
    m_vertices.clear();
    // Used as given, not normalised, so its length scales the height: (0, 2, 0) with a height of 1
    // puts the apex 2 above the base.
    const matVector3& d = m_direction;
    const matVector3 perp = SideDirection(d);
    const matVector3 w = CrossProduct(perp, d);
    const matVector3 apex = m_origin + d * m_height;
    const matVector3 n0 = ConeSideNormal(apex, m_origin, m_radius, perp, w, m_normalScale);
    if (segments < 1)
        return;
    const float step = kTwoPi / float(segments);
    const matVector3 down = -d;
    matVector3 prevR = perp, prevN = n0;
    for (int i = 1; i <= segments; ++i) {
        const float theta = float(i) * step;
        // Angles are turned from the starting vectors, not from the previous step, so rounding
        // does not add up round the ring.
        const matVector3 r = RotateAbout(d, theta, perp);
        const matVector3 nrm = RotateAbout(d, theta, n0);
        // The apex has no single normal, so each segment gives its apex vertex the side normal
        // halfway between its two rim points. With 4 segments the first one uses 45 degrees.
        const matVector3 half = RotateAbout(d, (float(i) - 0.5f) * step, n0);
        // The base triangle takes r before prevR and the side triangle prevR before r. The
        // opposite orders make both face outwards.
        m_vertices.emplace_back(m_origin, down, m_color, step, 0.0f);
        m_vertices.emplace_back(m_origin + r * m_radius, down, m_color, step, 1.0f);
        m_vertices.emplace_back(m_origin + prevR * m_radius, down, m_color, step, 1.0f);
        m_vertices.emplace_back(apex, half, m_color, step, 0.0f);
        m_vertices.emplace_back(m_origin + prevR * m_radius, prevN, m_color, step, 1.0f);
        m_vertices.emplace_back(m_origin + r * m_radius, nrm, m_color, step, 1.0f);
        prevR = r;
        prevN = nrm;
    }
}

gfxShapeArrowBuilder::gfxShapeArrowBuilder()
    : m_origin(0, 0, 0), m_direction(0, 1, 0), m_shaftRadius(0.1f), m_headRadius(0.2f), m_shaftLength(0.6f),
      m_headLength(0.4f), m_normalScale(1.0f), m_color(0xFFFFFFFFu)
{
}

// Replaces radii and lengths given through the setters. For other proportions, use the setters and
// call Build directly.
void gfxShapeArrowBuilder::SetAndBuild(const matVector3& origin, const matVector3& direction, float length,
                                       float radius, int segments, float normalScale)
{
    m_origin = origin;
    m_direction = direction;
    m_shaftLength = 0.6f * length;
    m_headLength = 0.4f * length;
    m_headRadius = radius;
    m_shaftRadius = 0.5f * radius;
    m_normalScale = normalScale;
    Build(segments);
}

void gfxShapeArrowBuilder::Build(int segments)
{
    m_vertices.clear();
    const matVector3& d = m_direction;
    const matVector3 perp = SideDirection(d);
    const matVector3 w = CrossProduct(perp, d);
    const matVector3 tip = m_origin + d * (m_shaftLength + m_headLength);
    // The head begins where the shaft ends. Its base disc spans the full head radius and so also
    // closes the top of the shaft, as long as the head is at least as wide as the shaft.
    const matVector3 headBase = m_origin + d * m_shaftLength;
    const matVector3 n0 = ConeSideNormal(tip, headBase, m_headRadius, perp, w, m_normalScale);
    const matVector3 disc = -d * m_normalScale;
    if (segments < 1)
        return;
    const float step = kTwoPi / float(segments);
    const float hr = m_headRadius, sr = m_shaftRadius;
    const matVector3& o = m_origin;
    const matVector3& e = headBase;
    matVector3 prevR = perp, prevN = n0;
    // Adds 15 vertices per segment: one triangle each for the head's base, the head's side and the
    // shaft's bottom, and two for the shaft's side. Along the outline v runs from 0 at the tip
    // over 0.5 at the head's base and 0.75 at the shaft's lower rim to 1 at the bottom centre.
    for (int i = 1; i <= segments; ++i) {
        const float theta = float(i) * step;
        const float prevTheta = float(i - 1) * step;
        const matVector3 r = RotateAbout(d, theta, perp);
        const matVector3 nrm = RotateAbout(d, theta, n0);
        const matVector3 half = RotateAbout(d, (float(i) - 0.5f) * step, n0);
        // head base disc
        m_vertices.emplace_back(e, disc, m_color, step, 0.5f);
        m_vertices.emplace_back(e + r * hr, disc, m_color, theta, 0.5f);
        m_vertices.emplace_back(e + prevR * hr, disc, m_color, prevTheta, 0.5f);
        // head side
        m_vertices.emplace_back(tip, half, m_color, step, 0.0f);
        m_vertices.emplace_back(e + prevR * hr, prevN, m_color, prevTheta, 0.5f);
        m_vertices.emplace_back(e + r * hr, nrm, m_color, theta, 0.5f);
        // shaft bottom disc
        m_vertices.emplace_back(o, disc, m_color, step, 1.0f);
        m_vertices.emplace_back(o + r * sr, disc, m_color, theta, 0.75f);
        m_vertices.emplace_back(o + prevR * sr, disc, m_color, prevTheta, 0.75f);
        // shaft side
        m_vertices.emplace_back(o + prevR * sr, prevN, m_color, prevTheta, 0.75f);
        m_vertices.emplace_back(o + r * sr, nrm, m_color, theta, 0.75f);
        m_vertices.emplace_back(e + r * sr, nrm, m_color, theta, 0.5f);
        m_vertices.emplace_back(o + prevR * sr, prevN, m_color, prevTheta, 0.75f);
        m_vertices.emplace_back(e + r * sr, nrm, m_color, theta, 0.5f);
        m_vertices.emplace_back(e + prevR * sr, prevN, m_color, prevTheta, 0.5f);
        prevR = r;
        prevN = nrm;
    }
}
