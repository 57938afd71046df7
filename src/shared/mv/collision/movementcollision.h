#pragma once
// What movement asks of the collision world, behind one narrow seam so that
// movement runs without a world and tests can script the answers. Without
// an installed service nothing is found.
#include "ostrel2/math/matVector3.h"

#include <cstdint>

namespace Morvane {

class CollisionManager;
class EntityBodyBase;
class WalkableSurfaceManager;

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
    // the climb limit and no probe beside it finds climbable ground. By
    // default the ground queries below answer it.
    virtual void CheckGround(const matVector3& position, float climbLimit, float radius, float& height,
                             bool& onGround, bool& tooSteep);
    // The lowest reachable ground on a circle of count points about point,
    // probed with the entity's radius; true when its height differs from the
    // point's. By default the ground queries below answer it.
    virtual bool FindSlideTarget(const matVector3& point, float radius, int count, matVector3& target,
                                 float probeRadius);
    // Moves the shape from start along the unit direction for length; the
    // reached position and the length not used; true when it moved.
    virtual bool SweepEntity(EntityBodyBase& body, const matVector3& start, const matVector3& direction, float length,
                             float climbLimit, bool userControlled, float gravity, bool wasFalling,
                             matVector3& reached, float& leftover) = 0;
    virtual bool CanPlaceEntity(EntityBodyBase& body, const matVector3& position) = 0;

    // The primitive queries the ground and sight answers are made of. The
    // defaults see nothing: no ground, free paths, clear sight, no cache.

    // A walkable surface for point within reach: non-zero with its height and
    // unit normal; a height of plus or minus the largest float is a special
    // answer.
    virtual int StepQuery(const matVector3& point, float& height, float radius, float reach, matVector3& normal,
                          std::uint64_t* entityId);
    // A sphere of radius lowered from reach above point onto the walkable
    // surfaces: non-zero with its resting height and unit normal. flag holding
    // INT32_MAX receives the step of the first contact.
    virtual int SphereDrop(const matVector3& point, float& height, float radius, float reach, std::int32_t& flag,
                           matVector3& normal, std::uint64_t* entityId);
    // A walkable surface between below under point and above over it, its
    // height written into point.y.
    virtual bool WindowTest(matVector3& point, float below, float above);
    // The collision bodies' ground below point: 0 nothing, 4 blocked, any
    // other code found with its height.
    virtual int GroundQuery(const matVector3& point, float& height, float radius, float reach);
    // Whether every path test of both worlds passes from one point to the other.
    virtual bool PathIsFree(const matVector3& from, const matVector3& to);
    // The collision bodies' first hit along a segment.
    virtual bool SegmentTest(const matVector3& start, const matVector3& end, matVector3& hit);
    // The walkable surfaces' nearest hit along a segment, as a fraction of it,
    // with its unit normal.
    virtual bool SurfaceSegmentTest(const matVector3& start, const matVector3& end, float& fraction,
                                    matVector3& normal);
    // Sight from one body to the other past the walkable surfaces, and past
    // the collision bodies.
    virtual bool SurfaceLineOfSight(const EntityBodyBase& from, const EntityBodyBase& to);
    virtual bool WorldLineOfSight(const EntityBodyBase& from, const EntityBodyBase& to);
    // The sight memo, keyed by the two entity ids, smaller first.
    virtual bool FindCachedSight(std::uint64_t low, std::uint64_t high, bool& clear);
    virtual void StoreSight(std::uint64_t low, std::uint64_t high, bool clear);
};

// The service over a world's walkable surfaces and collision bodies (neither
// owned; without a collision manager no body is found): the ground step
// (terrain or surface), the bodies' ground, paths, segments and sight, the
// surfaces' drops, windows, segments, sight and sight memo, shapes and
// placement.
class SurfaceMovementCollision : public MovementCollision {
public:
    explicit SurfaceMovementCollision(WalkableSurfaceManager& surfaces, CollisionManager* collision = nullptr)
        : m_surfaces(surfaces), m_collision(collision)
    {
    }

    bool DropToGround(const matVector3& point, float up, float down, float& height) override;
    bool DropToSurface(matVector3& point, float up, float down) override;
    void GetShapeRadiusAndHeight(const EntityBodyBase& body, float& radius, float& height) override;
    bool SweepEntity(EntityBodyBase& body, const matVector3& start, const matVector3& direction, float length,
                     float climbLimit, bool userControlled, float gravity, bool wasFalling, matVector3& reached,
                     float& leftover) override;
    bool CanPlaceEntity(EntityBodyBase& body, const matVector3& position) override;
    int StepQuery(const matVector3& point, float& height, float radius, float reach, matVector3& normal,
                  std::uint64_t* entityId) override;
    int SphereDrop(const matVector3& point, float& height, float radius, float reach, std::int32_t& flag,
                   matVector3& normal, std::uint64_t* entityId) override;
    bool WindowTest(matVector3& point, float below, float above) override;
    int GroundQuery(const matVector3& point, float& height, float radius, float reach) override;
    bool PathIsFree(const matVector3& from, const matVector3& to) override;
    bool SegmentTest(const matVector3& start, const matVector3& end, matVector3& hit) override;
    bool SurfaceSegmentTest(const matVector3& start, const matVector3& end, float& fraction,
                            matVector3& normal) override;
    bool SurfaceLineOfSight(const EntityBodyBase& from, const EntityBodyBase& to) override;
    bool WorldLineOfSight(const EntityBodyBase& from, const EntityBodyBase& to) override;
    bool FindCachedSight(std::uint64_t low, std::uint64_t high, bool& clear) override;
    void StoreSight(std::uint64_t low, std::uint64_t high, bool clear) override;

private:
    WalkableSurfaceManager& m_surfaces;
    CollisionManager* m_collision;
};

// Not owned; null uninstalls.
void SetMovementCollision(MovementCollision* service);
// The installed service, or one that sees open, flat ground wherever an
// entity stands: nothing blocks, nothing is found below.
MovementCollision& GetMovementCollision();

}  // namespace Morvane
