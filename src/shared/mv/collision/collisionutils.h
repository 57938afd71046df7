#pragma once
// The collision answers movement and game logic ask for, made of the
// primitive queries of the movement collision service: ground under a point,
// climbable ground, slide targets, the next direction around an obstacle,
// sight between two entities, and comparing and copying bounding volumes.
// None of them reports; misses are told by their results.
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <memory>

class phyBody;
class phyBoundingVolume;

namespace Morvane {

class EntityBodyBase;
class MovementCollision;
class WalkableSurfaceManager;

// A compact collision shape as scripts give it: kind 1 sphere (p1 radius),
// 2 box (half extents p1, p2, p3), 3 capsule (p1 radius, p2 half height),
// 4 aligned cylinder (p1 radius, p2 half height), with the volume made
// from it (owned).
struct CollisionSpecification {
    std::int32_t reserved = 0;
    std::int32_t kind = 0;
    float p1 = 0.0f;
    float p2 = 0.0f;
    float p3 = 0.0f;
    phyBoundingVolume* volume = nullptr;

    CollisionSpecification() = default;
    ~CollisionSpecification();
    CollisionSpecification(const CollisionSpecification&) = delete;
    CollisionSpecification& operator=(const CollisionSpecification&) = delete;
};

namespace CollisionUtils {

// The movement code's slope limit: the smallest normal y a walkable surface has.
extern float MovementSlopeLimit;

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

// The volume of a shape description, centred on the origin or (standOnOrigin)
// resting on it; an unknown kind is reported and gives false and no volume.
bool CreateCollisionShape(std::int32_t kind, float p1, float p2, float p3, bool standOnOrigin,
                          phyBoundingVolume*& out);
// Builds the volume the shape description names unless it holds one
// already; a failure leaves it empty so that the next call tries again.
bool EnsureCollisionShape(CollisionSpecification& spec);
// Radius and height of the first bone volume of the body's collision
// skeleton; false, writing nothing, without one. The outputs are preset by
// the caller and written only as the volume's kind allows.
bool GetShapeRadiusAndHeight(WalkableSurfaceManager* surfaces, EntityBodyBase& body, float& radius, float& height,
                             matVector3& bottomCentre);
// The points sight is tested from: true when they come from the collision
// shape or the collision spatial object, false for the fallback above the
// position. foot may be null.
bool GetSightPoints(WalkableSurfaceManager* surfaces, EntityBodyBase& body, matVector3& middle, matVector3& top,
                    matVector3* foot);
// A collision body whose skeleton has one bone carrying the shape (owned by
// the caller).
bool CreateShapeBody(std::int32_t kind, float p1, float p2, float p3, bool standOnOrigin, phyBody*& out);
// A copy of source whose first box is grown by growth on every axis.
bool CreateGrownBoxBody(const phyBody& source, float growth, phyBody*& out);

// Moves the body's shape from start along the unit direction for distance
// (at most 100) in steps of 0.8 of its radius over the ground, bodies and
// surfaces, climbing up to its step height and stopping before slopes
// steeper than slopeLimit; end is where it stopped, true when it moved.
// lookAheadNormal above 0 reads the surface normal ahead before a climb.
// airborne (in/out) and tooSteep may be null; probeFlag goes to every probe.
// A shape of radius 0 does not move (false).
bool StepAlongSurface(MovementCollision& world, EntityBodyBase& body, const matVector3& start,
                      const matVector3& direction, float distance, matVector3& end, std::uint64_t& surfaceId,
                      float slopeLimit, bool allowFreeMove, float lookAheadNormal, bool* airborne, bool* tooSteep,
                      std::int32_t probeFlag);
// Moves the body's shape from start along the unit direction for length (at
// most 100). A level move walks over its support from just above the start
// (as StepAlongSurface, free moves first for bodies not user-controlled);
// a move with a vertical part steps straight along the direction and, when
// it comes down on something, ends on that support. Below 0.01 nothing
// moves: reached is start, leftover is length and the answer true. Otherwise
// leftover is 0 and the answer whether the body got anywhere.
// The gravity is the walk's look-ahead normal.
bool SweepEntity(MovementCollision& world, EntityBodyBase& body, const matVector3& start,
                 const matVector3& direction, float length, matVector3& reached, float& leftover, float climbLimit,
                 bool userControlled, float gravity, bool wasFalling);
// Whether nothing supports the body's shape at position.
bool IsUnsupported(MovementCollision& world, EntityBodyBase& body, const matVector3& position);
// Steps toward target until within tolerance (a fraction of the first
// distance) or attempts run out or a step makes no headway.
bool WalkTowards(MovementCollision& world, EntityBodyBase& body, const matVector3& start, const matVector3& target,
                 float tolerance, int attempts);

}  // namespace CollisionUtils

}  // namespace Morvane
