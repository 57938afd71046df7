#pragma once
// The collision answers movement and game logic ask for, made of the
// primitive queries of the movement collision service: ground under a point,
// climbable ground, slide targets, the next direction around an obstacle,
// sight between two entities, and comparing and copying bounding volumes.
// None of them reports; misses are told by their results.
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <memory>

class phyBoundingVolume;

namespace Morvane {

class EntityBodyBase;
class MovementCollision;

namespace CollisionUtils {

// Rotates direction about the vertical by -step, +step, -2 step, +2 step ...
// for attempt 0, 1, 2, 3 ...; false, leaving it alone, once the angle
// exceeds limit.
bool RotateForAttempt(unsigned attempt, matVector3& direction, float step, float limit);

// The highest ground at or above point within reach: 1 found above point.y,
// 3 for the step query's special heights (given as the height), 0 nothing.
// The radius is at least 0.1. flag is handed to the sphere drop and cleared
// when the collision bodies block; normal (when given) keeps its value unless
// a surface gives one.
std::int32_t ProbeGroundHeight(MovementCollision& world, const matVector3& point, float& height, float radius,
                               float reach, std::int32_t& flag, matVector3* normal, std::uint64_t* stepEntity,
                               std::uint64_t* dropEntity);

// The ground just below position; too steep when its normal's y is below
// climbLimit (a cosine) and none of four probes 0.34 around finds climbable
// ground. Off the ground the height is position.y.
void CheckGround(MovementCollision& world, const matVector3& position, float& groundHeight, bool& onGround,
                 bool& tooSteep, float climbLimit, float radius);

// The lowest ground reachable on count points of a circle about point;
// target is point when none is lower. True when target.y differs from point.y.
bool FindSlideTarget(MovementCollision& world, const matVector3& point, float circleRadius, int count,
                     matVector3& target, float probeRadius);

// The nearest hit along start to end with its normal (up unless a surface
// gives one).
bool CastSegment(const matVector3& start, const matVector3& end, matVector3& hit, matVector3& normal,
                 MovementCollision& world);

// Walks from start along direction for distance in half-unit steps, each
// kept on a walkable surface by a window that grows seven times by 1.4.
// False when a step finds none (position is then not meaningful); on
// success flag is cleared.
bool MarchWithGrowingProbe(const matVector3& start, matVector3& position, MovementCollision& world, float distance,
                           const matVector3& direction, bool& flag);

// Whether the two bodies see each other, remembered for the pair in either
// order.
bool LineOfSight(MovementCollision& world, const EntityBodyBase& a, const EntityBodyBase& b);

// Same kind, bounding radius and shape fields (exact); false with a null.
bool VolumesEqual(const phyBoundingVolume* a, const phyBoundingVolume* b);
// A copy of a sphere, box, capsule or aligned cylinder; null for any other kind.
std::unique_ptr<phyBoundingVolume> CloneVolume(const phyBoundingVolume& volume);

}  // namespace CollisionUtils

}  // namespace Morvane
