#pragma once
// A solid region operators test particles against: whether a point is
// inside, and whether a step crosses the surface in the colliding direction
// and with which normal. Stored as one chunk and made back by tag through
// the space factory.
#include "lumarc/particle/pfxOwnedPart.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>

class matTransform;
class matVector3;
class stoChunkReader;
class stoChunkWriter;

class pfxSpace : public proObject, public pfxOwnedPart {
    PRO_DECLARE_CLASS()

public:
    pfxSpace() = default;

    // A new space of the same class, owned by the caller.
    pfxSpace* Clone() override = 0;
    // Rebuilds the placement; the parent may be null.
    virtual void UpdateTransform(matTransform* parent) = 0;
    virtual bool Contains(const matVector3& point) = 0;
    // True when the step from current to next crosses the surface in the
    // colliding direction; normal is then the unit normal toward the side
    // the particle comes from, in the particles' coordinates.
    virtual bool Intersect(const matVector3& current, const matVector3& next, matVector3& normal) = 0;
    virtual int Serialize(stoChunkWriter& writer) = 0;
    virtual int Unserialize(stoChunkReader& reader) = 0;

protected:
    // The placement of the turned spaces: from identity, turned by yaw
    // (y), pitch (x) and roll (z) in degrees, moved to the centre, then the
    // parent (when given) concatenated into it.
    static void Place(matTransform& transform, const matVector3& rotation, const matVector3& center,
                      matTransform* parent);
    // The setters of placed fields: store, tell of the other names of what
    // changed (a vector's components, a component's vector), rebuild with
    // no parent.
    void SetPlacedVector(matVector3& field, const matVector3& v, const char* x, const char* y, const char* z);
    void SetPlacedComponent(float& field, float v, const char* vector);
    // One axis of a step against a face plane at `face` with the normal
    // direction n (+1 or -1) along that axis: hit when the step starts no
    // more than 0.1 behind the face, ends no more than 0.1 in front of it,
    // and does not move along the normal.
    static bool HitsFace(float from, float to, float face, float n)
    {
        const float tolerance = 0.1f;
        return (from - face) * n >= -tolerance && (to - face) * n <= tolerance && (to - from) * n <= 0.0f;
    }
};

// The point q of segment a-b nearest to p; true when it lies within radius
// of p (false for a segment of no length, q then a).
bool pfxClosestPointOnSegment(const matVector3& a, const matVector3& b, const matVector3& p, float radius,
                              matVector3& q);
