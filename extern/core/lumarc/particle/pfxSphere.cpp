/*
 * Tests points and particle steps against a ball by carrying them into the ball's own coordinates,
 * where the centre is the origin and only the radius matters. The transform used for this is
 * derived from the centre and an optional parent, so the constructors, the centre setters and a
 * successful read all rebuild it. Changing the radius or the invert flag needs no rebuild.
 */
#include "lumarc/particle/pfxSphere.h"
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>
#include <new>

namespace {
const char* const kSource = "particle/pfxSphere";
}

PRO_IMPLEMENT_CLASS(pfxSphere, "pfxSpace", proCreate<pfxSphere>)
PFX_PROPERTY_VECTOR(pfxSphere, Center, GetCenter, SetCenter)
PFX_PROPERTY_FLOAT(pfxSphere, Radius, GetRadius, SetRadius)
PFX_PROPERTY_BOOL(pfxSphere, Invert, GetInvert, SetInvert)

pfxSphere::pfxSphere() : m_center(0.0f, 0.0f, 0.0f)
{
    UpdateTransform(nullptr);
}

pfxSphere::pfxSphere(const matVector3& center, float radius, bool invert)
    : m_center(center), m_radius(radius), m_invert(invert)
{
    UpdateTransform(nullptr);
}

pfxSpace* pfxSphere::Clone()
{
    // A failed allocation answers null instead of throwing.
    return new (std::nothrow) pfxSphere(m_center, m_radius, m_invert);
}

void pfxSphere::UpdateTransform(matTransform* parent)
{
    // Restarting from identity keeps repeated calls from piling one parent on another.
    m_transform = matTransform();
    m_transform.SetPosition(m_center);
    if (parent)
        m_transform.Concatenate(*parent);
}

bool pfxSphere::Contains(const matVector3& point)
{
    const matVector3 local = m_transform.InverseTransformPoint(point);
    // Compared as squares to spare a root: with radius 2, a local point (0,2,0) gives 4 <= 4 and
    // is inside.
    return local.DotProduct(local) <= m_radius * m_radius;
}

bool pfxSphere::Intersect(const matVector3& current, const matVector3& next, matVector3& normal)
{
    const matVector3 a = m_transform.InverseTransformPoint(current);
    const matVector3 b = m_transform.InverseTransformPoint(next);
    const float r2 = m_radius * m_radius;
    const bool inA = a.DotProduct(a) <= r2, inB = b.DotProduct(b) <= r2;
    // Only a step entering the ball (leaving it when inverted) collides: a
    // step the other way whose nearest point to the centre lies inside it
    // would otherwise pass the test below with a normal across the step.
    if (m_invert ? !(inA && !inB) : !(!inA && inB))
        return false;
    matVector3 found(0.0f, 0.0f, 0.0f);
    matVector3 h;
    // With radius 1, a step from (2,0,0) to (0.5,0,0) has its end nearest the origin, so h is
    // (0.5,0,0). The step runs against it (-0.75), and the normal becomes (1,0,0). The reverse
    // step, inverted, gives (-1,0,0).
    if (pfxClosestPointOnSegment(a, b, matVector3(0.0f, 0.0f, 0.0f), m_radius, h)) {
        const matVector3 n = m_invert ? -h : h;
        if ((b - a).DotProduct(n) <= 0.0f)
            found = n;
    }
    // Zero means that no direction was accepted, or that the nearest point is the centre itself;
    // neither gives a vector to normalise.
    if (found.x == 0.0f && found.y == 0.0f && found.z == 0.0f)
        return false;
    found.Normalize();
    normal = m_transform.RotateVector(found);
    return true;
}

int pfxSphere::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 2);
    const float center[3] = {m_center.x, m_center.y, m_center.z};
    // Radius 3 is stored as 9, and Unserialize takes the root.
    const float r2 = m_radius * m_radius;
    int result = writer.WriteFloatArray(3, center);
    if (result >= 0)
        result = writer.WriteFloat(&r2);
    if (result >= 0)
        result = writer.WriteBool(&m_invert);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxSphere::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT_AT(kSource, 127, corLevelError, "Invalid TAG unserializing pfxSphere");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version != 1 && version != 2) {
        COR_REPORT_AT(kSource, 166, corLevelError, "Invalid chunk version unserializing pfxSphere");
        return -1;
    }
    // Filled with the current centre first, so components the read does not reach keep their
    // values.
    float center[3] = {m_center.x, m_center.y, m_center.z};
    int result = reader.ReadFloatArray(3, center);
    m_center = matVector3(center[0], center[1], center[2]);
    float r2 = 0.0f;
    if (result >= 0)
        result = reader.ReadFloat(&r2);
    if (result >= 0)
        m_radius = std::sqrt(r2);
    // Version 1 has no invert flag, so m_invert keeps the value it had.
    if (result >= 0 && version == 2)
        result = reader.ReadBool(&m_invert);
    if (result < 0)
        return result;
    UpdateTransform(nullptr);
    return 0;
}
