/*
 * Keeps a plane twice, as set and as carried into world space, and answers which side a point lies
 * on and whether a move crosses it. UpdateTransform derives the world plane from the local one.
 * Every setter and a completed read put the world plane back to the local one, so a parent's
 * transform has to be applied again after them. Only the local plane is stored and cloned.
 */
#include "lumarc/particle/pfxHalfSpace.h"
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>
#include <new>

namespace {
const char* const kSource = "particle/pfxHalfSpace";
}

PRO_IMPLEMENT_CLASS(pfxHalfSpace, "pfxSpace", proCreate<pfxHalfSpace>)
PFX_PROPERTY_VECTOR(pfxHalfSpace, Normal, GetNormal, SetNormal)
PFX_PROPERTY_FLOAT(pfxHalfSpace, Distance, GetDistance, SetDistance)

pfxHalfSpace::pfxHalfSpace() : m_normal(0.0f, 1.0f, 0.0f), m_worldNormal(0.0f, 1.0f, 0.0f) {}

pfxHalfSpace::pfxHalfSpace(const matVector3& normal, float distance)
    : m_normal(normal), m_worldNormal(normal), m_distance(distance), m_worldDistance(distance)
{
    const float length2 = m_normal.DotProduct(m_normal);
    // A normal of (0, 3, 4) has squared length 25 and becomes (0, 0.6, 0.8). A zero normal is
    // kept, as there is nothing to divide by. The distance is not rescaled, so it is measured
    // along the unit normal.
    if (length2 > 0.0f) {
        m_normal = m_normal * (1.0f / std::sqrt(length2));
        m_worldNormal = m_normal;
    }
}

pfxSpace* pfxHalfSpace::Clone()
{
    return new (std::nothrow) pfxHalfSpace(m_normal, m_distance);
}

void pfxHalfSpace::UpdateTransform(matTransform* parent)
{
    if (!parent) {
        m_worldNormal = m_normal;
        m_worldDistance = m_distance;
        return;
    }
    const matMatrix4x4& m = parent->GetMatrix();
    const matVector3& n = m_normal;
    // The normal is a direction, so the translation row is left out. It is not brought back to
    // unit length: a scale of 2 doubles it.
    m_worldNormal = matVector3(n.x * m.m[0][0] + n.y * m.m[1][0] + n.z * m.m[2][0],
                               n.x * m.m[0][1] + n.y * m.m[1][1] + n.z * m.m[2][1],
                               n.x * m.m[0][2] + n.y * m.m[1][2] + n.z * m.m[2][2]);
    // For a unit normal this is the plane's point nearest the origin: normal (0, 1, 0) and
    // distance -2 give (0, 2, 0).
    const matVector3 p = n * -m_distance;
    float out[4];
    for (int c = 0; c < 4; ++c)
        out[c] = p.x * m.m[0][c] + p.y * m.m[1][c] + p.z * m.m[2][c] + m.m[3][c];
    // Division by the fourth component matters only for a projective matrix; it is 1 for an affine
    // one.
    const matVector3 world(out[0] / out[3], out[1] / out[3], out[2] / out[3]);
    // Solved from the moved point, so it fits the normal's new length. Moving (0, 2, 0) up by 3
    // gives -5; scaling by 2 instead gives normal (0, 2, 0), point (0, 4, 0) and distance -8.
    m_worldDistance = -m_worldNormal.DotProduct(world);
}

bool pfxHalfSpace::Contains(const matVector3& point)
{
    // Points on the plane itself count as inside.
    return Side(point) >= 0.0f;
}

bool pfxHalfSpace::Intersect(const matVector3& current, const matVector3& next, matVector3& normal)
{
    const float sb = Side(next);
    const float sa = Side(current);
    // Only strictly opposite signs cross, in either direction: 0.5 and -0.25 do. A point on the
    // plane gives 0, and the negated test also turns away NaN.
    if (!(sa * sb < 0.0f))
        return false;
    // Reflections assume a unit normal: a scaled plane's is brought back.
    const float length = std::sqrt(m_worldNormal.DotProduct(m_worldNormal));
    // A transform can collapse or overflow the normal; then there is no direction to answer and
    // the caller's normal is left untouched.
    if (!(length > 0.0f) || !std::isfinite(length))
        return false;
    // The result follows the plane, not the movement, so it has the same direction whichever side
    // the move began on.
    normal = m_worldNormal * (1.0f / length);
    return true;
}

void pfxHalfSpace::SetNormal(const matVector3& normal)
{
    m_normal = normal;
    PropertyChanged("NormalX");
    PropertyChanged("NormalY");
    PropertyChanged("NormalZ");
    UpdateTransform(nullptr);
}

void pfxHalfSpace::SetNormalComponent(float& field, float v)
{
    field = v;
    // A component write announces the whole vector, while a whole write announces the three
    // components.
    PropertyChanged("Normal");
    UpdateTransform(nullptr);
}

void pfxHalfSpace::SetDistance(float distance)
{
    m_distance = distance;
    UpdateTransform(nullptr);
}

// ---- the 'HALF' chunk ----

int pfxHalfSpace::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 1);
    const float normal[3] = {m_normal.x, m_normal.y, m_normal.z};
    writer.WriteFloatArray(3, normal);
    const int result = writer.WriteFloat(&m_distance);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxHalfSpace::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxHalfSpace");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxHalfSpace");
        return -1;
    }
    // Filled with the present normal first, so elements the read does not fill keep their old
    // values.
    float normal[3] = {m_normal.x, m_normal.y, m_normal.z};
    reader.ReadFloatArray(3, normal);
    m_normal = matVector3(normal[0], normal[1], normal[2]);
    const int result = reader.ReadFloat(&m_distance);
    if (result < 0)
        return result;
    // The world plane still describes the old settings until this call.
    UpdateTransform(nullptr);
    return 0;
}
