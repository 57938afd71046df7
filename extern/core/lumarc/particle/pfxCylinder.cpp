/*
 * Tests points and particle steps against a placed cylinder and stores it as a chunk. World points
 * are taken into the cylinder's own frame by the inverse of m_transform, where the axis is y and
 * the centre the origin; the tests run there and a hit normal is turned back. The transform is
 * built from rotation, centre and an optional parent, so it must be rebuilt when one of these
 * changes, while length, radius and the flags take effect at the next test.
 */
#include "lumarc/particle/pfxCylinder.h"
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>
#include <new>

namespace {
const char* const kSource = "particle/pfxCylinder";
}

PRO_IMPLEMENT_CLASS(pfxCylinder, "pfxSpace", proCreate<pfxCylinder>)
PFX_PROPERTY_VECTOR(pfxCylinder, Rotation, GetRotation, SetRotation)
PFX_PROPERTY_VECTOR(pfxCylinder, Center, GetCenter, SetCenter)
PFX_PROPERTY_FLOAT(pfxCylinder, Length, GetLength, SetLength)
PFX_PROPERTY_FLOAT(pfxCylinder, Radius, GetRadius, SetRadius)
PFX_PROPERTY_BOOL(pfxCylinder, Invert, GetInvert, SetInvert)
PFX_PROPERTY_BOOL(pfxCylinder, CollideWithCaps, GetCollideWithCaps, SetCollideWithCaps)

pfxCylinder::pfxCylinder() : m_rotation(0.0f, 0.0f, 0.0f), m_center(0.0f, 0.0f, 0.0f)
{
    UpdateTransform(nullptr);
}

pfxCylinder::pfxCylinder(const matVector3& rotation, const matVector3& center, float length, float radius,
                         bool collideWithCaps, bool invert)
    : m_rotation(rotation), m_center(center), m_length(length), m_radius(radius), m_collideWithCaps(collideWithCaps),
      m_invert(invert)
{
    UpdateTransform(nullptr);
}

// The constructor places the copy with no parent, whatever parent this one was last given, so a
// parented copy needs its own UpdateTransform. Null when memory runs out.
pfxSpace* pfxCylinder::Clone()
{
    return new (std::nothrow) pfxCylinder(m_rotation, m_center, m_length, m_radius, m_collideWithCaps, m_invert);
}

void pfxCylinder::UpdateTransform(matTransform* parent)
{
    Place(m_transform, m_rotation, m_center, parent);
}

// Compares squares, so no root is needed. With length 2 and radius 5, (3, 1, 4) is inside: 9 + 16
// equals 25 and 1 equals the half length.
bool pfxCylinder::InsideLocal(const matVector3& p) const
{
    return p.x * p.x + p.z * p.z <= m_radius * m_radius && std::fabs(p.y) <= m_length * 0.5f;
}

bool pfxCylinder::Contains(const matVector3& point)
{
    return InsideLocal(m_transform.InverseTransformPoint(point));
}

bool pfxCylinder::Intersect(const matVector3& current, const matVector3& next, matVector3& normal)
{
    const matVector3 p0 = m_transform.InverseTransformPoint(current);
    const matVector3 p1 = m_transform.InverseTransformPoint(next);
    const matVector3 d = p1 - p0;
    const bool in0 = InsideLocal(p0), in1 = InsideLocal(p1);
    // A hit needs a change of side: from outside to inside, or from inside to outside when
    // inverted. normal is written only on a hit.
    if (m_invert ? !(in0 && !in1) : !(!in0 && in1))
        return false;
    // Adds up the normals of the faces hit, so a step over the rim gets a blend: top cap (0, 1, 0)
    // plus wall (1, 0, 0) normalizes to about (0.707, 0.707, 0).
    matVector3 sum(0.0f, 0.0f, 0.0f);
    if (m_collideWithCaps) {
        const float cap = m_length * 0.5f;
        for (float side : {-1.0f, 1.0f}) {
            const float n = m_invert ? -side : side;
            if (HitsFace(p0.y, p1.y, side * cap, n))
                sum.y += n;
        }
    }
    // The side wall: the step flattened onto the plane across the axis.
    matVector3 c;
    const matVector3 flat0(p0.x, 0.0f, p0.z), flat1(p1.x, 0.0f, p1.z);
    if (pfxClosestPointOnSegment(flat0, flat1, matVector3(0.0f, 0.0f, 0.0f), m_radius, c)) {
        const float length2 = c.DotProduct(c);
        // A point on the axis has no outward direction, and its zero length cannot be divided by.
        if (length2 > 0.0f) {
            const matVector3 out = c * (1.0f / std::sqrt(length2));
            if (!m_invert && c.DotProduct(d) <= 0.0f)
                sum += out;
            else if (m_invert && (-c).DotProduct(d) <= 0.0f)
                sum -= out;
        }
    }
    if (sum.x == 0.0f && sum.y == 0.0f && sum.z == 0.0f)
        return false;
    sum.Normalize();
    normal = m_transform.RotateVector(sum);
    return true;
}

// ---- the 'CYLS' chunk ----

int pfxCylinder::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 1);
    for (const matVector3* v : {&m_rotation, &m_center}) {
        writer.WriteFloat(&v->x);
        writer.WriteFloat(&v->y);
        writer.WriteFloat(&v->z);
    }
    // Invert is stored before the caps flag, the reverse of the constructor's order; Unserialize
    // depends on it.
    const uint8_t invert = m_invert ? 1 : 0, caps = m_collideWithCaps ? 1 : 0;
    int result = writer.WriteFloat(&m_length);
    if (result >= 0)
        result = writer.WriteFloat(&m_radius);
    if (result >= 0)
        result = writer.WriteByte(&invert);
    if (result >= 0)
        result = writer.WriteByte(&caps);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxCylinder::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxCylinder");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxCylinder");
        return -1;
    }
    for (matVector3* v : {&m_rotation, &m_center}) {
        reader.ReadFloat(&v->x);
        reader.ReadFloat(&v->y);
        reader.ReadFloat(&v->z);
    }
    uint8_t invert = 0, caps = 0;
    int result = reader.ReadFloat(&m_length);
    if (result >= 0)
        result = reader.ReadFloat(&m_radius);
    if (result >= 0 && (result = reader.ReadByte(&invert)) >= 0)
        m_invert = invert != 0;
    if (result >= 0 && (result = reader.ReadByte(&caps)) >= 0)
        m_collideWithCaps = caps != 0;
    if (result < 0)
        return result;
    // The parent is not in the chunk, so a parent's placement has to be applied again after
    // loading.
    UpdateTransform(nullptr);
    return 0;
}
