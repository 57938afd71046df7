/*
 * Tests points and steps against a turned box by moving them into the box's own space, where it is
 * centred on the origin and aligned with the axes. The placement matrix comes from rotation,
 * centre and an optional parent, and both Contains and Intersect use it as last built. Code that
 * changes the centre or rotation must therefore rebuild it, as the constructors, the placing
 * setters and Unserialize do.
 */
#include "lumarc/particle/pfxBox.h"
#include "lumarc/particle/pfxProperties.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/storage/stoChunk.h"

#include <cmath>
#include <new>

namespace {

const char* const kSource = "particle/pfxBox";

// Points exactly on a face count as inside.
bool Inside(const matVector3& p, const matVector3& half)
{
    return -half.x <= p.x && p.x <= half.x && -half.y <= p.y && p.y <= half.y && -half.z <= p.z && p.z <= half.z;
}

// Half edge lengths without signs: a dimension of (-2, 4, 6) gives (1, 2, 3), so the lower bound
// never lies above the upper one.
matVector3 Half(const matVector3& dimension)
{
    return matVector3(std::fabs(dimension.x) * 0.5f, std::fabs(dimension.y) * 0.5f, std::fabs(dimension.z) * 0.5f);
}

// Lets the face loop in Intersect pick a component by number; anything other than 0 or 1 means z.
// This overload returns a reference so that the component can be changed.
float& Axis(matVector3& v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

float Axis(const matVector3& v, int axis)
{
    return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

} // namespace

PRO_IMPLEMENT_CLASS(pfxBox, "pfxSpace", proCreate<pfxBox>)
PFX_PROPERTY_VECTOR(pfxBox, Center, GetCenter, SetCenter)
PFX_PROPERTY_VECTOR(pfxBox, Rotation, GetRotation, SetRotation)
PFX_PROPERTY_VECTOR(pfxBox, Dimension, GetDimension, SetDimension)
PFX_PROPERTY_BOOL(pfxBox, Invert, GetInvert, SetInvert)

pfxBox::pfxBox() : m_center(0.0f, 0.0f, 0.0f), m_dimension(0.0f, 0.0f, 0.0f), m_rotation(0.0f, 0.0f, 0.0f)
{
    UpdateTransform(nullptr);
}

pfxBox::pfxBox(const matVector3& center, const matVector3& dimension, const matVector3& rotation, bool invert)
    : m_center(center), m_dimension(dimension), m_rotation(rotation), m_invert(invert)
{
    UpdateTransform(nullptr);
}

pfxSpace* pfxBox::Clone()
{
    // The constructor places the copy with no parent, so a parent transform given to this box has
    // to be given to the clone again.
    return new (std::nothrow) pfxBox(m_center, m_dimension, m_rotation, m_invert);
}

void pfxBox::UpdateTransform(matTransform* parent)
{
    Place(m_transform, m_rotation, m_center, parent);
}

bool pfxBox::Contains(const matVector3& point)
{
    return Inside(m_transform.InverseTransformPoint(point), Half(m_dimension));
}

// Works on the two end points in box space, adds up the normals of the faces hit and turns the
// result back. The output normal is written only when the answer is true.
bool pfxBox::Intersect(const matVector3& current, const matVector3& next, matVector3& normal)
{
    const matVector3 p0 = m_transform.InverseTransformPoint(current);
    const matVector3 p1 = m_transform.InverseTransformPoint(next);
    const matVector3 half = Half(m_dimension);
    const bool in0 = Inside(p0, half), in1 = Inside(p1, half);
    // A plain box needs a step from outside to inside, an inverted one from inside to outside.
    // Only the two ends are looked at.
    const bool colliding = m_invert ? (in0 && !in1) : (!in0 && in1);
    matVector3 sum(0.0f, 0.0f, 0.0f);
    if (colliding) {
        for (int axis = 0; axis < 3; ++axis) {
            for (float side : {-1.0f, 1.0f}) {
                // Outward for a plain box, inward for an inverted one.
                const float n = m_invert ? -side : side;
                // Near an edge or corner several faces may be accepted. If +x and +y both are, the
                // sum is (1, 1, 0), which normalizes to about (0.71, 0.71, 0).
                if (HitsFace(Axis(p0, axis), Axis(p1, axis), side * Axis(half, axis), n))
                    Axis(sum, axis) += n;
            }
        }
    }
    // Covers both a step that does not collide and one for which no face was accepted, and keeps a
    // zero vector away from Normalize.
    if (sum.x == 0.0f && sum.y == 0.0f && sum.z == 0.0f)
        return false;
    sum.Normalize();
    // A normal is a direction, so it is rotated but not moved by the centre.
    normal = m_transform.RotateVector(sum);
    return true;
}

// ---- setters ----

void pfxBox::SetCenter(const matVector3& v) { SetPlacedVector(m_center, v, "CenterX", "CenterY", "CenterZ"); }
void pfxBox::SetCenterX(float v) { SetPlacedComponent(m_center.x, v, "Center"); }
void pfxBox::SetCenterY(float v) { SetPlacedComponent(m_center.y, v, "Center"); }
void pfxBox::SetCenterZ(float v) { SetPlacedComponent(m_center.z, v, "Center"); }
void pfxBox::SetDimension(const matVector3& v) { SetPlacedVector(m_dimension, v, "DimensionX", "DimensionY", "DimensionZ"); }
void pfxBox::SetDimensionX(float v) { SetPlacedComponent(m_dimension.x, v, "Dimension"); }
void pfxBox::SetDimensionY(float v) { SetPlacedComponent(m_dimension.y, v, "Dimension"); }
void pfxBox::SetDimensionZ(float v) { SetPlacedComponent(m_dimension.z, v, "Dimension"); }
void pfxBox::SetRotation(const matVector3& v) { SetPlacedVector(m_rotation, v, "RotationX", "RotationY", "RotationZ"); }
void pfxBox::SetRotationX(float v) { SetPlacedComponent(m_rotation.x, v, "Rotation"); }
void pfxBox::SetRotationY(float v) { SetPlacedComponent(m_rotation.y, v, "Rotation"); }
void pfxBox::SetRotationZ(float v) { SetPlacedComponent(m_rotation.z, v, "Rotation"); }

// ---- the 'BOXS' chunk ----

int pfxBox::Serialize(stoChunkWriter& writer)
{
    writer.BeginChunk(kTag, 1);
    const uint8_t invert = m_invert ? 1 : 0;
    const int result = writer.WriteByte(&invert);
    if (result >= 0) {
        // Unserialize reads centre, dimension and rotation in this same order.
        for (const matVector3* v : {&m_center, &m_dimension, &m_rotation}) {
            writer.WriteFloat(&v->x);
            writer.WriteFloat(&v->y);
            writer.WriteFloat(&v->z);
        }
    }
    writer.EndChunk();
    return result < 0 ? result : 0;
}

int pfxBox::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    // No field has been touched yet, so a chunk refused for its tag or version leaves the box as
    // it was.
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing pfxBox");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing pfxBox");
        return -1;
    }
    uint8_t invert = 0;
    const int result = reader.ReadByte(&invert);
    if (result < 0)
        return result;
    m_invert = invert != 0;
    for (matVector3* v : {&m_center, &m_dimension, &m_rotation}) {
        reader.ReadFloat(&v->x);
        reader.ReadFloat(&v->y);
        reader.ReadFloat(&v->z);
    }
    // The vectors were filled directly, without the setters, so the matrix still matches the old
    // values until this call.
    UpdateTransform(nullptr);
    return 0;
}
