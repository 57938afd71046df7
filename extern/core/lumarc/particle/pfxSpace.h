#pragma once
// A solid region operators test particles against: whether a point is
// inside, and whether a step crosses the surface in the colliding direction
// and with which normal. Stored as one chunk and made back by tag through
// the space factory.
#include "ostrel2/properties/proObject.h"

#include <cstdint>

class matTransform;
class matVector3;
class stoChunkReader;
class stoChunkWriter;

class pfxSpace : public proObject {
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
};
