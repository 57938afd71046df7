/*
 * Maintains two bounds of one object, a box and a sphere, which are updated by separate rules and
 * need not enclose each other. Growing and merging widen both, transforms move the centre and
 * derive new extents from the old corners or from the radius, and the ray and overlap queries use
 * one shape or the other. The merges and the single-sphere transforms return IsValid, so a caller
 * learns at once when the result has grown out of range.
 */
#include "lumarc/physics/phyBoundingBox.h"

#include "lumarc/physics/phyBoundingVolume.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/storage/stoChunk.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {
constexpr uint32_t kTagBBOX = phyTag("BBOX");
constexpr float kValidLimit = 100000.0f;

float Clamp(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
}  // namespace

void phyBoundingBox::Clear()
{
    m_centre = matVector3::Zero;
    m_radius = 0.0f;
    // Inverted corners let the first included point become both min and max without a special
    // case.
    m_min.Set(FLT_MAX, FLT_MAX, FLT_MAX);
    m_max.Set(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    m_empty = true;
}

// The box becomes the cube around the sphere: centre (1, 2, 3) with radius 2 gives (-1, 0, 1) to
// (3, 4, 5). The returned reference is to the member, so it follows later changes.
const matVector3& phyBoundingBox::SetSphere(const matVector3& centre, float radius)
{
    m_centre = centre;
    m_radius = radius;
    m_min.Set(centre.x - radius, centre.y - radius, centre.z - radius);
    m_max.Set(centre.x + radius, centre.y + radius, centre.z + radius);
    m_empty = false;
    return m_min;
}

void phyBoundingBox::SetMinMax(const matVector3& min, const matVector3& max)
{
    m_min = min;
    m_max = max;
    m_centre = (min + max) * 0.5f;
    // Half the diagonal, so the sphere passes through the corners: (0, 0, 0) to (2, 4, 4) has
    // centre (1, 2, 2) and radius 3.
    m_radius = (max - m_centre).Magnitude();
    m_empty = false;
}

// Widens the box alone; callers must bring the sphere and the empty flag up to date. Because fmin
// and fmax prefer the number over a NaN, a NaN coordinate leaves its bound unchanged.
void phyBoundingBox::Include(const matVector3& p)
{
    m_min.Set(std::fmin(m_min.x, p.x), std::fmin(m_min.y, p.y), std::fmin(m_min.z, p.z));
    m_max.Set(std::fmax(m_max.x, p.x), std::fmax(m_max.y, p.y), std::fmax(m_max.z, p.z));
}

void phyBoundingBox::FromPoints(const void* points, int stride, int count)
{
    if (count <= 0)
        return;
    const bool wasEmpty = m_empty;
    // An empty box read from an old chunk keeps its stored corners; growing
    // it starts from nothing all the same.
    if (wasEmpty) {
        m_min.Set(FLT_MAX, FLT_MAX, FLT_MAX);
        m_max.Set(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    }
    const uint8_t* bytes = static_cast<const uint8_t*>(points);
    matVector3 p;
    for (int i = 0; i < count; ++i) {
        // Copied bytewise, so elements need no float alignment and the stride may be any size that
        // holds a vector.
        std::memcpy(&p, bytes + size_t(i) * size_t(stride), sizeof p);
        Include(p);
    }
    m_centre = (m_min + m_max) * 0.5f;
    // With all points at hand, a second pass finds the true farthest distance, which needs the
    // final centre first. Points at 1 and -1 on the x and y axes give radius 1, where the corner
    // distance would be about 1.41. When the box already held something, those older points are
    // gone, so the corner distance is used to cover the whole box.
    if (wasEmpty) {
        float best = 0.0f;
        for (int i = 0; i < count; ++i) {
            std::memcpy(&p, bytes + size_t(i) * size_t(stride), sizeof p);
            best = std::fmax(best, (p - m_centre).MagnitudeSquared());
        }
        m_radius = std::sqrt(best);
        m_empty = false;
    } else {
        m_radius = (m_max - m_centre).Magnitude();
    }
}

// Finds the smallest sphere around both. For radius 2 at x = 0 and radius 1 at x = 6, d is 6 and g
// is 4.5; the centre moves by 2.5, and the result spans -2 to 7.
void phyBoundingBox::MergeSphere(const matVector3& centre, float radius)
{
    const float d = (centre - m_centre).Magnitude();
    const float g = (m_radius + radius + d) * 0.5f;
    // Holds when the other sphere lies inside this one; the next test is the reverse case.
    if (m_radius >= g)
        return;
    if (radius >= g) {
        m_centre = centre;
        m_radius = radius;
        return;
    }
    // Equal centres make g the mean of the radii, so a return above normally takes that case; the
    // guard keeps the division away from zero.
    if (d > 0.0f)
        m_centre = m_centre + (centre - m_centre) * ((g - m_radius) / d);
    m_radius = g;
}

bool phyBoundingBox::Merge(const phyBoundingBox& source)
{
    if (source.m_empty)
        return IsValid();
    // Copied whole, since merging with the cleared sphere at the origin would stretch the result
    // to reach the origin.
    if (m_empty) {
        *this = source;
        return IsValid();
    }
    Include(source.m_min);
    Include(source.m_max);
    MergeSphere(source.m_centre, source.m_radius);
    m_empty = false;
    return IsValid();
}

void phyBoundingBox::Transform(matTransform& transform)
{
    if (m_empty)
        return;
    const matMatrix4x4& m = transform.GetMatrix();
    // Copies are needed because both corners are overwritten before the loop reads them.
    const matVector3 lo = m_min, hi = m_max;
    m_centre = matVector3::TransformCoord(m_centre, m);
    // The largest axis scale keeps the sphere big enough under non-uniform scaling.
    m_radius *= transform.GetMaxScale();
    m_min = m_centre;
    m_max = m_centre;
    for (int corner = 0; corner < 8; ++corner) {
        // Each bit of the index picks a side: 5 is binary 101, hence hi.x, lo.y, hi.z. All eight
        // corners are needed because a rotation can make any of them the extreme one.
        const matVector3 c((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
        Include(matVector3::TransformCoord(c, m));
    }
}

// Unlike SetSphere, this leaves m_radius and the empty flag alone.
void phyBoundingBox::SetCube(const matVector3& centre, float radius)
{
    m_centre = centre;
    m_min.Set(centre.x - radius, centre.y - radius, centre.z - radius);
    m_max.Set(centre.x + radius, centre.y + radius, centre.z + radius);
}

// Replaces the box by the cube around the scaled sphere. The old corners are lost, but since only
// centre and radius count, repeated rotations do not inflate the box.
bool phyBoundingBox::TransformUniform(matTransform& transform)
{
    if (m_empty)
        return IsValid();
    m_radius *= transform.GetMaxScale();
    SetCube(matVector3::TransformCoord(m_centre, transform.GetMatrix()), m_radius);
    return IsValid();
}

// The radius is kept as it is, so a scale within the matrix affects only where the centre lands.
bool phyBoundingBox::TransformByMatrix(const matMatrix4x4& matrix)
{
    if (m_empty)
        return IsValid();
    SetCube(matVector3::TransformCoord(m_centre, matrix), m_radius);
    return IsValid();
}

bool phyBoundingBox::MergeTransformed(matTransform& childTransform, const phyBoundingBox& childBox,
                                      matTransform& parentTransform)
{
    // Zero scales are left out because the parent's scale is a divisor below.
    if (childBox.m_empty || childTransform.IsZeroScale() || parentTransform.IsZeroScale())
        return IsValid();
    matMatrix4x4 r;
    matTransform::GetRelativeMatrix(parentTransform, childTransform, r);
    const matVector3 centre = matVector3::TransformCoord(childBox.m_centre, r);
    float radius;
    // Brings the radius into parent units: a child scale of 2 under a parent scale of 4 halves it.
    // Non-uniform scales are compared by the lengths of their scale vectors.
    if (childTransform.IsNonUniform() || parentTransform.IsNonUniform())
        radius = childBox.m_radius * (childTransform.GetScale().Magnitude() / parentTransform.GetScale().Magnitude());
    else
        radius = childBox.m_radius * (childTransform.GetScale().x / parentTransform.GetScale().x);
    // A zero radius stands for no sphere yet, so the child's is taken over instead of merged.
    if (m_radius != 0.0f) {
        MergeSphere(centre, radius);
    } else {
        m_centre = centre;
        m_radius = radius;
    }
    const matVector3& lo = childBox.m_min;
    const matVector3& hi = childBox.m_max;
    for (int corner = 0; corner < 8; ++corner) {
        const matVector3 c((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
        const matVector3 p = matVector3::TransformCoord(c, r);
        // Corners are held within the cube around the child's sphere, so rotation cannot push them
        // beyond it. A box of half width 1 with sphere radius 1, turned 45 degrees, would reach
        // 1.41 but is cut to 1.
        Include(matVector3(Clamp(p.x, centre.x - radius, centre.x + radius),
                           Clamp(p.y, centre.y - radius, centre.y + radius),
                           Clamp(p.z, centre.z - radius, centre.z + radius)));
    }
    m_empty = false;
    return IsValid();
}

bool phyBoundingBox::SphereContainsPoint(matTransform& transform, const matVector3& point) const
{
    const matVector3 c = matVector3::TransformCoord(m_centre, transform.GetMatrix());
    return m_radius * m_radius >= (point - c).MagnitudeSquared();
}

// Works in the box's space. The converted direction is not normalized, so the distance counts in
// multiples of its length; an origin inside or on the box gives 0.
bool phyBoundingBox::IntersectRay(matTransform& transform, const matVector3& origin, const matVector3& direction,
                                  float* distance) const
{
    if (m_empty)
        return false;
    const matVector3 o = transform.InverseTransformPoint(origin);
    const matVector3 d = transform.InverseTransformVector(direction);
    if (o.x >= m_min.x && o.x <= m_max.x && o.y >= m_min.y && o.y <= m_max.y && o.z >= m_min.z && o.z <= m_max.z) {
        if (distance)
            *distance = 0.0f;
        return true;
    }
    // Faces in a fixed order; axis 0 x, 1 y, 2 z; u and w are the other two.
    struct Face {
        int axis;
        bool maxSide;
    };
    static const Face faces[6] = {{1, true}, {1, false}, {0, true}, {0, false}, {2, true}, {2, false}};
    const float oc[3] = {o.x, o.y, o.z};
    const float dc[3] = {d.x, d.y, d.z};
    const float lo[3] = {m_min.x, m_min.y, m_min.z};
    const float hi[3] = {m_max.x, m_max.y, m_max.z};
    for (const Face& f : faces) {
        const int a = f.axis;
        // Only faces the ray runs against can be entry faces: the max side needs a negative
        // component, the min side a positive one. This also rules out a zero divisor below. From x
        // = 5 with direction -1 and a max of 1, t is 4.
        if (f.maxSide ? !(dc[a] < 0.0f) : !(dc[a] > 0.0f))
            continue;
        const float t = ((f.maxSide ? hi[a] : lo[a]) - oc[a]) / dc[a];
        if (!(t > 0.0f))
            continue;
        const int u = (a + 1) % 3, w = (a + 2) % 3;
        const float pu = oc[u] + dc[u] * t, pw = oc[w] + dc[w] * t;
        // The comparisons are strict, so a ray exactly through an edge misses that face. A convex
        // box has one entry face, so the first hit is the answer.
        if (pu > lo[u] && pu < hi[u] && pw > lo[w] && pw < hi[w]) {
            if (distance)
                *distance = t;
            return true;
        }
    }
    return false;
}

namespace {
// t = b - sqrt(e) of a ray against a sphere, or false.
bool RaySphere(const matVector3& centre, float r, const matVector3& origin, const matVector3& direction, float& t)
{
    // The direction must have unit length: b is then the distance along the ray to the point
    // nearest the centre, and e is the squared radius less the squared miss distance. A centre 10
    // straight ahead with radius 2 gives a = 100, b = 10, e = 4 and t = 8. An origin inside the
    // sphere gives a negative t, the entry behind it.
    const matVector3 oc = centre - origin;
    const float a = oc.MagnitudeSquared();
    const float b = oc.DotProduct(direction);
    if (a >= r * r && b < 0.0f)
        return false;
    const float e = r * r - (a - b * b);
    if (e < 0.0f)
        return false;
    t = b - std::sqrt(e);
    return true;
}
}  // namespace

// Takes direction before origin, the reverse of IntersectRay. Under uniform scale the sphere stays
// a sphere and is tested after moving it out of local space; otherwise the ray is brought into
// local space.
bool phyBoundingBox::IntersectRaySphere(const matVector3& direction, const matVector3& origin,
                                        matTransform& transform, float* distance) const
{
    if (m_empty)
        return false;
    float t;
    if (!transform.IsNonUniform()) {
        const matVector3 c = transform.TransformPoint(m_centre);
        if (!RaySphere(c, transform.GetScale().x * m_radius, origin, direction, t))
            return false;
        if (distance)
            *distance = t;
        return true;
    }
    const matVector3 o = transform.InverseTransformPoint(origin);
    matVector3 d = transform.InverseTransformVector(direction);
    // RaySphere needs a unit direction, so the local distance must be scaled back per axis
    // afterwards.
    d.Normalize();
    if (!RaySphere(m_centre, m_radius, o, d, t))
        return false;
    if (distance) {
        const matVector3 v = d * t;
        const matVector3& s = transform.GetScale();
        *distance = matVector3(v.x * s.x, v.y * s.y, v.z * s.z).Magnitude();
    }
    return true;
}

// The ray must already be in the box's own space, with a unit direction.
bool phyBoundingBox::IntersectRayLocalSphere(const matVector3& origin, const matVector3& direction,
                                             float* distance) const
{
    if (m_empty)
        return false;
    float t;
    if (!RaySphere(m_centre, m_radius, origin, direction, t))
        return false;
    if (distance)
        *distance = t;
    return true;
}

bool phyBoundingBox::SpheresOverlap(const phyBoundingBox& other, matTransform& transform,
                                    matTransform& otherTransform) const
{
    const matVector3 a = matVector3::TransformCoord(m_centre, transform.GetMatrix());
    const matVector3 b = matVector3::TransformCoord(other.m_centre, otherTransform.GetMatrix());
    if (!transform.IsNonUniform() && !otherTransform.IsNonUniform()) {
        const float reach = transform.GetScale().x * m_radius + otherTransform.GetScale().x * other.m_radius;
        // Strict, so spheres that merely touch do not overlap.
        return (a - b).MagnitudeSquared() < reach * reach;
    }
    // Each sphere's reach towards the other, measured in its own space.
    auto reachOf = [](matTransform& t, const matVector3& ownCentre, float radius, const matVector3& towards) {
        // A sphere of radius 1 with scale (3, 1, 1) reaches 3 along x but 1 along y. If the target
        // falls on its own centre there is no direction, and the reach is zero.
        matVector3 dir = t.InverseTransformPoint(towards) - ownCentre;
        const float len = dir.Magnitude();
        if (len > 0.0f)
            dir *= radius / len;
        else
            dir = matVector3::Zero;
        const matVector3& s = t.GetScale();
        return matVector3(dir.x * s.x, dir.y * s.y, dir.z * s.z).Magnitude();
    };
    const float reach = reachOf(transform, m_centre, m_radius, b) + reachOf(otherTransform, other.m_centre, other.m_radius, a);
    return reach > (transform.GetPosition() - otherTransform.GetPosition()).Magnitude();
}

int phyBoundingBox::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(kTagBBOX, 2);
    writer.WriteBool(&m_empty);
    writer.WriteFloatArray(3, &m_min.x);
    writer.WriteFloatArray(3, &m_max.x);
    writer.WriteFloatArray(3, &m_centre.x);
    writer.WriteFloat(&m_radius);
    // Taken before the chunk is closed, so the returned state covers the writes above and not
    // EndChunk.
    const int state = writer.GetErrorState();
    writer.EndChunk();
    return state;
}

int phyBoundingBox::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTagBBOX) {
        COR_REPORT("phyBoundingBox", corLevelError, "Invalid TAG unserializing phyBoundingBox");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version != 1 && version != 2) {
        COR_REPORT("phyBoundingBox", corLevelError, "Invalid chunk version unserializing phyBoundingBox");
        return -1;
    }
    if (version == 2)
        reader.ReadBool(&m_empty);
    reader.ReadFloatArray(3, &m_min.x);
    reader.ReadFloatArray(3, &m_max.x);
    reader.ReadFloatArray(3, &m_centre.x);
    reader.ReadFloat(&m_radius);
    // Version 1 stores no flag, so a radius that is zero, negative or NaN means empty; the stored
    // corners are kept even then.
    if (version == 1)
        m_empty = !(m_radius > 0.0f);
    return reader.HasFailed() ? -1 : 0;
}

// An empty box is valid whatever its numbers. Otherwise the radius must be from 0 to below 100000
// and max x below 100000; a NaN in either fails the comparisons.
bool phyBoundingBox::IsValid() const
{
    return m_empty || (m_radius >= 0.0f && m_radius < kValidLimit && m_max.x < kValidLimit);
}
