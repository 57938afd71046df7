#include "shared/mv/collision/collisionutils.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/game/entitybodybase.h"

#include <cfloat>
#include <cmath>

namespace Morvane {
namespace CollisionUtils {

namespace {

constexpr float kLowest = -FLT_MAX;
const matVector3 kUp(0.0f, 1.0f, 0.0f);

matVector3 RotatedAboutY(const matVector3& v, float angle)
{
    D3DXMATRIX rotation;
    D3DXMatrixRotationY(&rotation, angle);
    const D3DXVECTOR3 in(v.x, v.y, v.z);
    D3DXVECTOR3 out;
    D3DXVec3TransformNormal(&out, &in, &rotation);
    return matVector3(out.x, out.y, out.z);
}

}  // namespace

bool RotateForAttempt(unsigned attempt, matVector3& direction, float step, float limit)
{
    const float sign = attempt % 2 == 1 ? 1.0f : -1.0f;
    const float angle = sign * float(attempt / 2 + 1) * step;
    if (std::fabs(angle) > limit)
        return false;
    direction = RotatedAboutY(direction, angle);
    return true;
}

std::int32_t ProbeGroundHeight(MovementCollision& world, const matVector3& point, float& height, float radius,
                               float reach, std::int32_t& flag, matVector3* normal, std::uint64_t* stepEntity,
                               std::uint64_t* dropEntity)
{
    const float r = radius < 0.1f ? 0.1f : radius;
    float h = point.y;

    matVector3 stepNormal = kUp;
    float stepHeight = kLowest;
    if (world.StepQuery(point, stepHeight, r, reach, stepNormal, stepEntity) != 0) {
        if (stepHeight == FLT_MAX || stepHeight == kLowest) {
            height = stepHeight;
            return 3;
        }
        if (stepHeight > h)
            h = stepHeight;
    } else {
        stepHeight = kLowest;
    }

    float groundHeight = kLowest;
    const int code = world.GroundQuery(point, groundHeight, r, reach);
    if (code == 4) {
        flag = 0;
        height = h;
        return 1;
    }
    if (code != 0) {
        if (groundHeight > h)
            h = groundHeight;
    } else {
        groundHeight = kLowest;
    }

    matVector3 dropNormal = kUp;
    float dropHeight = kLowest;
    if (world.SphereDrop(point, dropHeight, r, reach, flag, dropNormal, dropEntity) != 0) {
        if (dropHeight > h)
            h = dropHeight;
    } else {
        dropHeight = kLowest;
    }

    if (normal) {
        if (stepHeight > groundHeight && stepHeight > dropHeight)
            *normal = stepNormal;
        else if (dropHeight > groundHeight)
            *normal = dropNormal;
        normal->y = std::fabs(normal->y);
    }
    height = h;
    return h > point.y && h != kLowest ? 1 : 0;
}

void CheckGround(MovementCollision& world, const matVector3& position, float& groundHeight, bool& onGround,
                 bool& tooSteep, float climbLimit, float radius)
{
    const matVector3 q(position.x, position.y - 0.3f, position.z);
    matVector3 normal = kUp;
    float h = 0.0f;
    std::int32_t flag = 0;
    onGround = ProbeGroundHeight(world, q, h, radius, 0.31f, flag, &normal, nullptr, nullptr) == 1;
    groundHeight = onGround ? h : position.y;
    tooSteep = false;
    if (!(normal.y < climbLimit))
        return;
    static const float kBeside[4][2] = {{0.34f, 0.0f}, {-0.34f, 0.0f}, {0.0f, 0.34f}, {0.0f, -0.34f}};
    int climbable = 0;
    for (const auto& d : kBeside) {
        const matVector3 a(position.x + d[0], q.y, position.z + d[1]);
        const matVector3 b(a.x, position.y + 0.6f, a.z);
        matVector3 hit, hitNormal;
        if (CastSegment(a, b, hit, hitNormal, world) && hitNormal.y > climbLimit)
            ++climbable;
    }
    tooSteep = climbable == 0;
}

bool FindSlideTarget(MovementCollision& world, const matVector3& point, float circleRadius, int count,
                     matVector3& target, float probeRadius)
{
    target = point;
    if (count <= 0)
        return false;
    float depth = 4.0f;
    bool enlarged = false;
    int misses = 0;
    const float angleStep = 6.2831853f / float(count);
    for (int i = 0; i < count;) {
        matVector3 s = point + RotatedAboutY(matVector3(circleRadius, 0.0f, 0.0f), float(i) * angleStep);
        if (world.PathIsFree(point, s)) {
            s.y -= depth;
            matVector3 normal = kUp;
            float g = 0.0f;
            std::int32_t flag = 0;
            if (ProbeGroundHeight(world, s, g, probeRadius, depth, flag, &normal, nullptr, nullptr) == 1) {
                if (g < target.y)
                    target = matVector3(s.x, g, s.z);
            } else if (++misses <= 1 || enlarged) {
                target = matVector3(s.x, s.y - depth, s.z);
            } else {
                // A second miss: look once more from four times as deep.
                depth *= 4.0f;
                enlarged = true;
                misses = 0;
                i = 1;
                continue;
            }
        }
        ++i;
    }
    return target.y != point.y;
}

bool CastSegment(const matVector3& start, const matVector3& end, matVector3& hit, matVector3& normal,
                 MovementCollision& world)
{
    normal = kUp;
    float f = FLT_MAX;
    const matVector3 span = end - start;
    const float length = span.Magnitude();

    matVector3 worldHit;
    if (world.SegmentTest(start, end, worldHit) && length > 0.0f) {
        const float t = (worldHit - start).Magnitude() / length;
        f = t < 1.0f ? t : 1.0f;
    }
    float surfaceFraction = FLT_MAX;
    matVector3 surfaceNormal = kUp;
    if (world.SurfaceSegmentTest(start, end, surfaceFraction, surfaceNormal) && surfaceFraction < f) {
        f = surfaceFraction;
        normal = surfaceNormal;
    }
    if (start.x == end.x && start.z == end.z && start.y != end.y) {
        const matVector3& lower = start.y < end.y ? start : end;
        float stepHeight = kLowest;
        matVector3 stepNormal = kUp;
        if (world.StepQuery(lower, stepHeight, 0.01f, std::fabs(end.y - start.y), stepNormal, nullptr) != 0) {
            const float t = (start.y - stepHeight) / (start.y - end.y);
            // Special heights and heights off the segment are no hit of it.
            if (t >= 0.0f && t <= 1.0f && t < f) {
                f = t;
                normal = stepNormal;
            }
        }
    }
    if (f == FLT_MAX)
        return false;
    hit = start + span * f;
    return true;
}

bool MarchWithGrowingProbe(const matVector3& start, matVector3& position, MovementCollision& world, float distance,
                           const matVector3& direction, bool& flag)
{
    position = start;
    // Half-unit steps over more than this are no walk on this world.
    if (!std::isfinite(distance) || distance > 50000.0f)
        return false;
    bool result = true;
    while (distance > 0.0f && result) {
        const float step = distance < 0.5f ? distance : 0.5f;
        distance -= step;
        const matVector3 v = direction * step;
        position += v;
        float size = 0.5f;
        bool found = false;
        for (int attempt = 0; attempt < 7 && !found; ++attempt) {
            found = world.WindowTest(position, 2.0f * size, 2.0f * size);
            size *= 1.4f;
        }
        if (!found) {
            position -= v;
            result = false;
        }
    }
    if (result)
        flag = false;
    return result;
}

bool LineOfSight(MovementCollision& world, const EntityBodyBase& a, const EntityBodyBase& b)
{
    const std::uint64_t idA = a.GetEntityId(), idB = b.GetEntityId();
    const std::uint64_t low = idA < idB ? idA : idB, high = idA < idB ? idB : idA;
    bool clear = false;
    if (world.FindCachedSight(low, high, clear))
        return clear;
    clear = world.SurfaceLineOfSight(b, a) && world.WorldLineOfSight(b, a);
    world.StoreSight(low, high, clear);
    return clear;
}

bool VolumesEqual(const phyBoundingVolume* a, const phyBoundingVolume* b)
{
    if (!a || !b)
        return false;
    if (a == b)
        return true;
    if (a->GetType() != b->GetType() || a->GetRadius() != b->GetRadius())
        return false;
    switch (a->GetType()) {
    case phyBVTypes::Sphere: {
        const auto& x = static_cast<const phyBVSphere&>(*a);
        const auto& y = static_cast<const phyBVSphere&>(*b);
        return x.GetCentre() == y.GetCentre() && x.GetSphereRadius() == y.GetSphereRadius();
    }
    case phyBVTypes::Box: {
        const auto& x = static_cast<const phyBVBox&>(*a);
        const auto& y = static_cast<const phyBVBox&>(*b);
        return x.GetCentre() == y.GetCentre() && x.GetHalfExtents() == y.GetHalfExtents();
    }
    case phyBVTypes::Capsule: {
        const auto& x = static_cast<const phyBVCapsule&>(*a);
        const auto& y = static_cast<const phyBVCapsule&>(*b);
        return x.GetCentre() == y.GetCentre() && x.GetHalfAxis() == y.GetHalfAxis() &&
               x.GetCapsuleRadius() == y.GetCapsuleRadius();
    }
    case phyBVTypes::AlignedCylinder: {
        const auto& x = static_cast<const phyBVAlignedCylinder&>(*a);
        const auto& y = static_cast<const phyBVAlignedCylinder&>(*b);
        return x.GetBase() == y.GetBase() && x.GetHeight() == y.GetHeight() &&
               x.GetCylinderRadius() == y.GetCylinderRadius();
    }
    default:
        return false;
    }
}

std::unique_ptr<phyBoundingVolume> CloneVolume(const phyBoundingVolume& volume)
{
    switch (volume.GetType()) {
    case phyBVTypes::Sphere:
        return std::make_unique<phyBVSphere>(static_cast<const phyBVSphere&>(volume));
    case phyBVTypes::Box:
        return std::make_unique<phyBVBox>(static_cast<const phyBVBox&>(volume));
    case phyBVTypes::Capsule:
        return std::make_unique<phyBVCapsule>(static_cast<const phyBVCapsule&>(volume));
    case phyBVTypes::AlignedCylinder:
        return std::make_unique<phyBVAlignedCylinder>(static_cast<const phyBVAlignedCylinder&>(volume));
    default:
        return nullptr;
    }
}

}  // namespace CollisionUtils
}  // namespace Morvane
