/*
 * Answers movement's collision questions at three levels. The base class combines ground answers
 * from its own virtual primitives through CollisionUtils and gives each primitive a default that
 * finds nothing. The surface-backed service overrides those primitives with calls to the walkable
 * surfaces and, when there is one, the collision manager. A private open-ground service stands in
 * while none is installed, so GetMovementCollision has a service to return in either case.
 */
#include "shared/mv/collision/movementcollision.h"

#include "shared/mv/collision/collisionmanager.h"
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/entitybodybase.h"

#include <cfloat>

namespace Morvane {

namespace {

// Finds no ground below and lets every move through, so movement code can run without testing for
// a missing service.
class OpenGround : public MovementCollision {
public:
    bool DropToGround(const matVector3&, float, float, float&) override { return false; }
    bool DropToSurface(matVector3&, float, float) override { return false; }
    void GetShapeRadiusAndHeight(const EntityBodyBase&, float& radius, float& height) override
    {
        radius = 1.0f;
        height = 0.0f;
    }
    void CheckGround(const matVector3& position, float, float, float& height, bool& onGround,
                     bool& tooSteep) override
    {
        // The entity's own height is handed back as the ground, so it stands wherever it is.
        height = position.y;
        onGround = true;
        tooSteep = false;
    }
    bool FindSlideTarget(const matVector3&, float, int, matVector3&, float) override { return false; }
    bool SweepEntity(EntityBodyBase&, const matVector3& start, const matVector3& direction, float length, float,
                     bool, float, bool, matVector3& reached, float& leftover) override
    {
        // The whole length is used: a length of 3 ends three units along direction with nothing
        // left over, and a length of 0 counts as not moved.
        reached = start + direction * length;
        leftover = 0.0f;
        return length > 0.0f;
    }
    bool CanPlaceEntity(EntityBodyBase&, const matVector3&) override { return true; }
};

OpenGround g_openGround;
MovementCollision* g_service = nullptr;

}  // namespace

// Hands itself to the utility, which calls back into the virtual queries; a subclass that
// overrides only the primitives therefore gets a matching ground check. Note that the argument
// order differs between the two.
void MovementCollision::CheckGround(const matVector3& position, float climbLimit, float radius, float& height,
                                    bool& onGround, bool& tooSteep)
{
    CollisionUtils::CheckGround(*this, position, height, onGround, tooSteep, climbLimit, radius);
}

bool MovementCollision::FindSlideTarget(const matVector3& point, float radius, int count, matVector3& target,
                                        float probeRadius)
{
    return CollisionUtils::FindSlideTarget(*this, point, radius, count, target, probeRadius);
}

// The defaults leave their output arguments untouched, so a caller may read height, normal or hit
// only after a non-zero or true answer.
int MovementCollision::StepQuery(const matVector3&, float&, float, float, matVector3&, std::uint64_t*) { return 0; }
int MovementCollision::SphereDrop(const matVector3&, float&, float, float, std::int32_t&, matVector3&,
                                  std::uint64_t*)
{
    return 0;
}
bool MovementCollision::WindowTest(matVector3&, float, float) { return false; }
int MovementCollision::GroundQuery(const matVector3&, float&, float, float) { return 0; }
bool MovementCollision::PathIsFree(const matVector3&, const matVector3&) { return true; }
bool MovementCollision::SegmentTest(const matVector3&, const matVector3&, matVector3&) { return false; }
bool MovementCollision::SurfaceSegmentTest(const matVector3&, const matVector3&, float&, matVector3&) { return false; }
bool MovementCollision::SurfaceLineOfSight(const EntityBodyBase&, const EntityBodyBase&) { return true; }
bool MovementCollision::WorldLineOfSight(const EntityBodyBase&, const EntityBodyBase&) { return true; }
bool MovementCollision::FindCachedSight(std::uint64_t, std::uint64_t, bool&) { return false; }
void MovementCollision::StoreSight(std::uint64_t, std::uint64_t, bool) {}

// Searches terrain as well as surfaces, because FindFloorHeight takes both into account. It writes
// the result into the point it is given, hence the copy.
bool SurfaceMovementCollision::DropToGround(const matVector3& point, float up, float down, float& height)
{
    matVector3 p = point;
    if (!m_surfaces.FindFloorHeight(p, up, down, 0.0f, 0.0f, nullptr))
        return false;
    height = p.y;
    return true;
}

// Unlike DropToGround this sees registered surfaces only and not the terrain.
bool SurfaceMovementCollision::DropToSurface(matVector3& point, float up, float down)
{
    return m_surfaces.DropToWalkableSurface(point, up, down, nullptr);
}

void SurfaceMovementCollision::GetShapeRadiusAndHeight(const EntityBodyBase& body, float& radius, float& height)
{
    // Preset because the utility writes nothing for a body without a bone volume and may write
    // only some outputs for others; radius 1 and height 0 then stand.
    radius = 1.0f;
    height = 0.0f;
    matVector3 bottom = body.GetPosition();
    CollisionUtils::GetShapeRadiusAndHeight(&m_surfaces, const_cast<EntityBodyBase&>(body), radius, height, bottom);
}

bool SurfaceMovementCollision::SweepEntity(EntityBodyBase& body, const matVector3& start,
                                           const matVector3& direction, float length, float climbLimit,
                                           bool userControlled, float gravity, bool wasFalling, matVector3& reached,
                                           float& leftover)
{
    return CollisionUtils::SweepEntity(*this, body, start, direction, length, reached, leftover, climbLimit,
                                       userControlled, gravity, wasFalling);
}

bool SurfaceMovementCollision::CanPlaceEntity(EntityBodyBase& body, const matVector3& position)
{
    // Without a manager, or for a body the manager does not hold, there is nothing to test and the
    // place counts as free.
    if (!m_collision || !m_collision->ContainsBody(&body))
        return true;
    // The body's collision skeleton tried at the position, then put back.
    const matVector3 was = body.GetPosition();
    // The block test reads the body's placed collision, so it has to run between the two
    // placements. The old position is restored before returning, whatever the answer.
    body.PlaceCollisionAt(position);
    const bool blocked = m_collision->IsBodyBlocked(&body);
    body.PlaceCollisionAt(was);
    return !blocked;
}

// Answers with the higher of terrain and walkable surface. Terrain counts only when it lies above
// point and within reach, while the surface search covers reach both up and down.
int SurfaceMovementCollision::StepQuery(const matVector3& point, float& height, float radius, float reach,
                                        matVector3& normal, std::uint64_t*)
{
    // The ground first: its special answers (a wall of ground) stand alone.
    float ground = -FLT_MAX;
    // A copy, because the terrain test takes its radius by reference.
    float r = radius;
    matVector3 groundNormal(0.0f, 1.0f, 0.0f);
    const int code = m_surfaces.TestTerrainStep(point, ground, r, reach, &groundNormal, nullptr);
    if (code != 0 && (ground == FLT_MAX || ground == -FLT_MAX)) {
        height = ground;
        normal = groundNormal;
        return code;
    }
    matVector3 p = point;
    matVector3 n(0.0f, 1.0f, 0.0f);
    // Terrain wins when no surface is found or when it is at least as high. With terrain at 2.001
    // a surface at 1.8 loses and one at 2.5 wins; a tie goes to the terrain. The order of the
    // tests matters, as p.y is a found height only after the drop succeeds.
    if (!m_surfaces.DropToWalkableSurface(p, reach, reach, &n) || (code != 0 && ground >= p.y)) {
        if (code == 0)
            return 0;
        height = ground;
        if (groundNormal.y < 0.0f)
            groundNormal = -groundNormal;
        normal = groundNormal.Normalize();
        return code;
    }
    height = p.y;
    // A walkable surface's normal faces up whichever way its triangle winds.
    if (n.y < 0.0f)
        n = -n;
    normal = n.Normalize();
    return 1;
}

int SurfaceMovementCollision::SphereDrop(const matVector3& point, float& height, float radius, float reach,
                                         std::int32_t& flag, matVector3& normal, std::uint64_t* entityId)
{
    float r = radius;
    return m_surfaces.SphereDrop(point, height, r, reach, flag, &normal, entityId);
}

// The window is given as below then above, while the drop expects up then down, so the two change
// places here.
bool SurfaceMovementCollision::WindowTest(matVector3& point, float below, float above)
{
    return m_surfaces.DropToWalkableSurface(point, above, below, nullptr);
}

// Without a manager the answer is 0, nothing found, and height is left as it was.
int SurfaceMovementCollision::GroundQuery(const matVector3& point, float& height, float radius, float reach)
{
    return m_collision ? m_collision->DropSphereOnBodies(point, height, radius, reach) : 0;
}

bool SurfaceMovementCollision::PathIsFree(const matVector3& from, const matVector3& to)
{
    return !m_collision || m_collision->IsSegmentClear(from, to, nullptr, nullptr, nullptr);
}

bool SurfaceMovementCollision::SegmentTest(const matVector3& start, const matVector3& end, matVector3& hit)
{
    return m_collision && m_collision->TraceSegment(start, end, hit);
}

bool SurfaceMovementCollision::SurfaceSegmentTest(const matVector3& start, const matVector3& end, float& fraction,
                                                  matVector3& normal)
{
    return m_surfaces.SweepSegment(start, end, fraction, &normal);
}

bool SurfaceMovementCollision::SurfaceLineOfSight(const EntityBodyBase& from, const EntityBodyBase& to)
{
    return m_surfaces.CanEntitiesSee(const_cast<EntityBodyBase&>(from), const_cast<EntityBodyBase&>(to));
}

// The surfaces are passed along with the two bodies; without a manager no body can block and sight
// is clear.
bool SurfaceMovementCollision::WorldLineOfSight(const EntityBodyBase& from, const EntityBodyBase& to)
{
    return !m_collision || m_collision->InLineOfSight(const_cast<EntityBodyBase*>(&from),
                                                      const_cast<EntityBodyBase*>(&to), &m_surfaces);
}

// The ids must come smaller first: the pairs 5, 9 and 9, 5 are different keys. clear is written
// only when the pair is known.
bool SurfaceMovementCollision::FindCachedSight(std::uint64_t low, std::uint64_t high, bool& clear)
{
    auto& table = m_surfaces.GetFrameTable();
    const auto it = table.find({low, high});
    if (it == table.end())
        return false;
    clear = it->second;
    return true;
}

// Overwrites an earlier answer for the same pair. Entries stay until the manager's frame table is
// cleared.
void SurfaceMovementCollision::StoreSight(std::uint64_t low, std::uint64_t high, bool clear)
{
    m_surfaces.GetFrameTable()[{low, high}] = clear;
}

// Only the pointer is kept, so a service has to be uninstalled or replaced before it is destroyed.
void SetMovementCollision(MovementCollision* service) { g_service = service; }

MovementCollision& GetMovementCollision() { return g_service ? *g_service : g_openGround; }

}  // namespace Morvane
