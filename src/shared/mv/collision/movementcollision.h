#pragma once
// What movement asks of the collision world, behind one narrow seam so that
// movement runs without a world and tests can script the answers. Without
// an installed service nothing is found.
#include "ostrel2/math/matVector3.h"

namespace Morvane {

class EntityBodyBase;

class MovementCollision {
public:
    virtual ~MovementCollision() = default;
    // The walkable surface below point, searched from up above it to down
    // below it: true with its height.
    virtual bool DropToGround(const matVector3& point, float up, float down, float& height) = 0;
    // The same search, writing the height into point.y when found.
    virtual bool DropToSurface(matVector3& point, float up, float down) = 0;
    // The entity's collision shape; the radius is 1 without one.
    virtual void GetShapeRadiusAndHeight(const EntityBodyBase& body, float& radius, float& height) = 0;
    // Walkable ground just below position; too steep when it is steeper than
    // the climb limit and no probe beside it finds climbable ground.
    virtual void CheckGround(const matVector3& position, float climbLimit, float radius, float& height,
                             bool& onGround, bool& tooSteep) = 0;
    // The lowest reachable ground on a circle of count points about point;
    // true when its height differs from the point's.
    virtual bool FindSlideTarget(const matVector3& point, float radius, int count, matVector3& target) = 0;
    // Moves the shape from start along the unit direction for length; the
    // reached position and the length not used; true when it moved.
    virtual bool SweepEntity(EntityBodyBase& body, const matVector3& start, const matVector3& direction, float length,
                             float climbLimit, bool userControlled, float gravity, bool wasFalling,
                             matVector3& reached, float& leftover) = 0;
    virtual bool CanPlaceEntity(EntityBodyBase& body, const matVector3& position) = 0;
};

// Rotates direction about the vertical by -step, +step, -2 step, +2 step ...
// for attempt 0, 1, 2, 3 ...; false, leaving it alone, once the angle
// exceeds limit.
bool RotateForAttempt(int attempt, matVector3& direction, float step, float limit);

// Not owned; null uninstalls.
void SetMovementCollision(MovementCollision* service);
// The installed service, or one that sees open, flat ground wherever an
// entity stands: nothing blocks, nothing is found below.
MovementCollision& GetMovementCollision();

}  // namespace Morvane
