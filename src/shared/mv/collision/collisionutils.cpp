/*
 * Works out where bodies can stand, walk, fall and see, and builds, copies and compares the
 * bounding volumes they use. ProbeGroundHeight is the base of the movement half: it merges three
 * world queries into one support height, and StepAlongSurface repeats it for each short step of a
 * walk. SweepEntity and WalkTowards prepare a move, hand it to StepAlongSurface and then settle or
 * judge the result. Probes start below the place of interest and look upwards, so callers lower
 * the point and pass a reach that covers the distance back up. Walks also write the surface normal
 * into the body, and sight results go into the world's cache.
 */
#include "shared/mv/collision/collisionutils.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/physics/phyBody.h"
#include "lumarc/physics/phyBoundingVolume.h"
#include "lumarc/physics/phySkeleton.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/collision/walkablesurfacemanager.h"
#include "shared/mv/game/entitybodybase.h"
#include "shared/mv/spatial/spatialobject.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/formattext.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Morvane {

// Compared with the y of a surface normal, not with an angle: for a unit normal, 0.5 is a slope of
// 60 degrees, and smaller values are steeper.
float CollisionUtils::MovementSlopeLimit = 0.5f;

// The specification owns its volume, which stays null until a shape is made for it; deleting null
// does nothing.
CollisionSpecification::~CollisionSpecification()
{
    delete volume;
}

namespace CollisionUtils {

namespace {

// Marks a height that was not found, so that it loses every comparison with a real one. StepQuery
// can also answer with this value or FLT_MAX as a special height, which is why both are tested for
// exactly.
constexpr float kLowest = -FLT_MAX;
const matVector3 kUp(0.0f, 1.0f, 0.0f);

// Transforms as a normal, so no translation applies and y is kept. A quarter turn by a positive
// angle takes (1, 0, 0) to (0, 0, -1).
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

// Fans out to alternating sides with growing angles: with step 0.3 and limit 0.7, attempts 0 to 3
// turn by -0.3, 0.3, -0.6 and 0.6, and attempt 4 would need -0.9 and is refused with direction
// untouched. The turn is applied in place, so each angle is relative to the vector passed in.
bool RotateForAttempt(unsigned attempt, matVector3& direction, float step, float limit)
{
    const float sign = attempt % 2 == 1 ? 1.0f : -1.0f;
    const float angle = sign * float(attempt / 2 + 1) * step;
    if (std::fabs(angle) > limit)
        return false;
    direction = RotatedAboutY(direction, angle);
    return true;
}

// Takes the highest of the step, ground and sphere-drop answers that lies strictly above point.y.
// Returns 1 with that height, 0 with point.y when nothing is higher, and 3 when the step query
// gives a special height, which is then passed on in height. Ground code 4 ends the probe at once
// with 1. Callers must tell 3 from 1 before they use the height as a position.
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
        // A failed query may have written to its output; resetting it keeps a stale height from
        // winning the choice of normal below. The other two queries are treated alike.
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

    // The normal comes from whichever source was highest. When the ground query wins or ties, the
    // caller's value stays, so callers start it at straight up. The early returns above leave it
    // alone as well.
    if (normal) {
        if (stepHeight > groundHeight && stepHeight > dropHeight)
            *normal = stepNormal;
        else if (dropHeight > groundHeight)
            *normal = dropNormal;
        // Slope tests compare y with a positive limit, so a normal facing down must count like the
        // same surface facing up.
        normal->y = std::fabs(normal->y);
    }
    height = h;
    return h > point.y && h != kLowest ? 1 : 0;
}

// Probes from 0.3 below the position to 0.01 above it: at y = 1 that covers 0.7 to 1.01. A special
// height is not accepted as ground, and groundHeight then stays at position.y.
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
    // A steep normal alone may come from an edge or a small bump. The spot is too steep only if
    // none of four vertical casts, 0.34 to each side and from 0.3 below to 0.6 above, meets a
    // climbable surface.
    for (const auto& d : kBeside) {
        const matVector3 a(position.x + d[0], q.y, position.z + d[1]);
        const matVector3 b(a.x, position.y + 0.6f, a.z);
        matVector3 hit, hitNormal;
        if (CastSegment(a, b, hit, hitNormal, world) && hitNormal.y > climbLimit)
            ++climbable;
    }
    tooSteep = climbable == 0;
}

// Tries count directions on a circle and keeps the lowest ground below point. A direction whose
// path is blocked is skipped and is not counted as a miss. Returns false when no direction leads
// lower.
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
                // s was already lowered by depth, so this target is two depths down, 8 units below
                // point on the first pass. That is lower than any ground the same probe could
                // report, so an open drop beats a slope.
                target = matVector3(s.x, s.y - depth, s.z);
            } else {
                // A second miss: look once more from four times as deep.
                depth *= 4.0f;
                // Allows the deeper search only once, which keeps the loop finite. It resumes at
                // direction 1, and target keeps what has been found so far.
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

// Reduces each kind of hit to a fraction of the segment and keeps the smallest. A world hit brings
// no normal, so it reports straight up. On a miss hit is left unset, though normal has been
// written.
bool CastSegment(const matVector3& start, const matVector3& end, matVector3& hit, matVector3& normal,
                 MovementCollision& world)
{
    normal = kUp;
    float f = FLT_MAX;
    const matVector3 span = end - start;
    const float length = span.Magnitude();

    matVector3 worldHit;
    // The length test prevents a division by zero when both ends coincide.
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
        // The step query looks upwards, so it starts from the lower end whichever way the segment
        // runs. The fraction is still measured from start: going from y = 2 down to 0, a step at
        // 0.5 gives 1.5 / 2 = 0.75.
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

// Advances in steps of at most 0.5 and needs a free window at each one. The window starts 1 unit
// wide and grows by 1.4 up to about 7.5 over seven tries. If none fits, the last step is undone
// and the march fails. Direction must have unit length for distance to hold, and flag is cleared
// only on success.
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
    // Ordering the ids makes the entry symmetric: asking for 7 and 3 or for 3 and 7 finds the same
    // result. Whichever order asks first therefore settles the answer for both.
    const std::uint64_t low = idA < idB ? idA : idB, high = idA < idB ? idB : idA;
    bool clear = false;
    if (world.FindCachedSight(low, high, clear))
        return clear;
    clear = world.SurfaceLineOfSight(b, a) && world.WorldLineOfSight(b, a);
    world.StoreSight(low, high, clear);
    return clear;
}

// Compares exactly, without tolerance. Null equals nothing, not even another null, and a type
// without a case here equals only itself. The types must match before the casts below are valid.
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

// Returns a separate copy owned by the caller, or null for a type not listed, walkable surfaces
// among them, so the result needs a null check.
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

// Box parameters are half extents; for the capsule and cylinder p1 is the radius and p2 half the
// total height. With standOnOrigin the centre rises by p2. A standing capsule of 0.4 and 0.9 has a
// half axis of 0.5 running from y = 0.4 to 1.4, so with its caps it spans 0 to 1.8. The caller
// owns out, which is null on failure.
bool CreateCollisionShape(std::int32_t kind, float p1, float p2, float p3, bool standOnOrigin,
                          phyBoundingVolume*& out)
{
    out = nullptr;
    const float cy = standOnOrigin ? p2 : 0.0f;
    const matVector3 centre(0.0f, cy, 0.0f);
    switch (kind) {
    case 1: {
        auto* v = new phyBVSphere;
        v->Set(centre, p1);
        out = v;
        return true;
    }
    case 2: {
        auto* v = new phyBVBox;
        v->Set(centre, matVector3(p1, p2, p3));
        out = v;
        return true;
    }
    case 3: {
        auto* v = new phyBVCapsule;
        const float half = p2 - p1;
        v->Set(matVector3(0.0f, cy - half, 0.0f), matVector3(0.0f, cy + half, 0.0f), p1);
        out = v;
        return true;
    }
    case 4: {
        auto* v = new phyBVAlignedCylinder;
        v->Set(matVector3(0.0f, cy - p2, 0.0f), 2.0f * p2, p1);
        out = v;
        return true;
    }
    default: {
        char text[kFormatTextSize];
        FormatText(text, "Invalid shape [%d] generating a phyBoundingVolume", static_cast<int>(kind));
        ReportErrorOrAbort(LEVEL_ERROR, "Morvane::CollisionUtils::CreateCollisionShape", text,
                           "src/shared/mv/collision/collisionutils", __LINE__);
        return false;
    }
    }
}

// Builds the shape once, centred on the origin. Later changes to the kind or parameters have no
// effect while a volume exists.
bool EnsureCollisionShape(CollisionSpecification& spec)
{
    if (spec.volume)
        return true;
    return CreateCollisionShape(spec.kind, spec.p1, spec.p2, spec.p3, false, spec.volume);
}

// Uses the first bone that has a volume. For a capsule, height is the axis without its caps; for a
// walkable surface it is the full height of the spatial bounds. Only that surface case writes
// bottomCentre, so callers must set a default. A false return may still have changed radius and
// height.
bool GetShapeRadiusAndHeight(WalkableSurfaceManager* surfaces, EntityBodyBase& body, float& radius, float& height,
                             matVector3& bottomCentre)
{
    const phySkeleton* skeleton = body.GetSkeleton();
    if (!skeleton)
        return false;
    const phyBoundingVolume* volume = nullptr;
    for (int i = 0; i < skeleton->GetNumBones() && !volume; ++i)
        volume = skeleton->GetBone(i).GetBoundingVolume();
    if (!volume)
        return false;
    switch (volume->GetType()) {
    case phyBVTypes::Sphere:
        radius = static_cast<const phyBVSphere*>(volume)->GetSphereRadius();
        height = 0.0f;
        return true;
    case phyBVTypes::Capsule: {
        const auto* c = static_cast<const phyBVCapsule*>(volume);
        radius = c->GetCapsuleRadius();
        // The half axis may point downwards, and height must not become negative.
        height = 2.0f * std::fabs(c->GetHalfAxis().y);
        return true;
    }
    case phyBVTypes::WalkableSurface: {
        WalkableSurface* surface = surfaces ? surfaces->GetFirstWalkableSurfaceFromEntity(&body) : nullptr;
        const iSpatialObject* object = surface ? surfaces->GetSpatialObject(surface) : nullptr;
        if (object) {
            const SpatialKey& key = object->GetKey();
            radius = key.radius;
            height = std::fabs(key.max.y - key.min.y);
            bottomCentre.Set(key.centre.x, key.min.y, key.centre.z);
            return true;
        }
        radius = volume->GetRadius();
        height = 0.0f;
        return false;
    }
    default:
        radius = volume->GetRadius();
        height = 0.0f;
        return true;
    }
}

// Prefers the shape, then the spatial bounds, then fixed offsets from the position; false means
// the fixed offsets were used. A capsule with radius 0.4 and height 1 gives a middle 0.5, a top
// 1.4 and a foot 0.25 above the position.
bool GetSightPoints(WalkableSurfaceManager* surfaces, EntityBodyBase& body, matVector3& middle, matVector3& top,
                    matVector3* foot)
{
    const matVector3 p = body.GetPosition();
    float radius = 1.0f;
    float height = 0.0f;
    matVector3 bottom = p;
    bool fromShape = true;
    const auto* object = static_cast<const iSpatialObject*>(body.GetSpatialObject());
    if (GetShapeRadiusAndHeight(surfaces, body, radius, height, bottom)) {
        const float m = radius > height ? radius : height;
        middle.Set(bottom.x, bottom.y + m * 0.5f, bottom.z);
        top.Set(bottom.x, bottom.y + radius + height, bottom.z);
        if (foot)
            foot->Set(p.x, p.y + m * 0.25f, p.z);
    } else if (object) {
        const SpatialKey& key = object->GetKey();
        middle = key.centre;
        top.Set(key.centre.x, key.max.y, key.centre.z);
        if (foot)
            foot->Set(middle.x, middle.y - (top.y - middle.y) * 0.5f, middle.z);
    } else {
        fromShape = false;
        middle.Set(p.x, p.y + 0.5f, p.z);
        top.Set(p.x, p.y + 1.0f, p.z);
        if (foot)
            foot->Set(p.x, p.y + 0.25f, p.z);
    }
    if (const void* description = body.GetCollisionDescription()) {
        std::int32_t first = 0;
        // The description is an untyped pointer; copying its first four bytes makes no demand on
        // alignment.
        std::memcpy(&first, description, sizeof first);
        if (first == 4) {
            // Scales both points about a base as far below middle as top is above it. With middle
            // 1, top 2 and a factor of 0.5, the base is 0 and the points become 0.5 and 1. The
            // foot is not scaled.
            const float h = 2.0f * (top.y - middle.y);
            const float base = top.y - h;
            const float k = body.GetHeightFactor();
            middle.y = base + k * h * 0.5f;
            top.y = base + k * h;
        }
    }
    return fromShape;
}

bool CreateShapeBody(std::int32_t kind, float p1, float p2, float p3, bool standOnOrigin, phyBody*& out)
{
    out = nullptr;
    phyBoundingVolume* volume = nullptr;
    if (!CreateCollisionShape(kind, p1, p2, p3, standOnOrigin, volume))
        return false;
    auto* body = new phyBody;
    phySkeleton& skeleton = body->EditSkeleton(phySkeletonDirtyAll);
    skeleton.SetNumBones(1);
    phyBone& bone = skeleton.GetBone(0);
    // The bone data owns its volume, so the old one is freed before the pointer is replaced, and
    // the new one then belongs to the bone.
    delete bone.GetSharedDataHandle()->m_volume;
    bone.GetSharedDataHandle()->m_volume = volume;
    bone.m_radius = volume->GetRadius();
    skeleton.UpdateBoundingRadii();
    out = body;
    return true;
}

// Grows only the first box found; a body without one is still copied and returned. Growth is added
// to half extents, so 0.25 makes each side 0.5 longer. The caller owns the copy.
bool CreateGrownBoxBody(const phyBody& source, float growth, phyBody*& out)
{
    auto* body = new phyBody(source);
    phySkeleton& skeleton = body->EditSkeleton(phySkeletonDirtyAll);
    for (int i = 0; i < skeleton.GetNumBones(); ++i) {
        phyBone& bone = skeleton.GetBone(i);
        const phyBoundingVolume* volume = bone.GetBoundingVolume();
        if (!volume || volume->GetType() != phyBVTypes::Box)
            continue;
        const auto* box = static_cast<const phyBVBox*>(volume);
        auto* grown = new phyBVBox;
        const matVector3& e = box->GetHalfExtents();
        grown->Set(box->GetCentre(), matVector3(e.x + growth, e.y + growth, e.z + growth));
        // The source's bones share this data: the copy gets data of its own.
        const phyBoneSharedData& old = *bone.GetSharedDataHandle();
        phyBoneSharedDataHandle own;
        own.MakeNew();
        own->m_name = old.m_name;
        own->m_inverseBindMatrix = old.m_inverseBindMatrix;
        own->m_defaultOrientation = old.m_defaultOrientation;
        own->m_defaultPosition = old.m_defaultPosition;
        own->m_defaultScale = old.m_defaultScale;
        own->m_volume = grown;
        // The handle is replaced last because old and box refer to data held through the previous
        // one.
        bone.GetSharedDataHandle() = own;
        bone.m_radius = grown->GetRadius();
        break;
    }
    skeleton.UpdateBoundingRadii();
    out = body;
    return true;
}

namespace {

constexpr float kMaxWalk = 100.0f;
// Below this a step makes no headway; keeps a tiny radius from walking forever.
constexpr float kMinStep = 0.01f;

}  // namespace

// Walks in short probed steps and keeps the last accepted point in a. The first pass moves
// nowhere: it only settles the start onto its support. Returns whether the end differs from start,
// so settling alone counts as a move. A distance under 0.01, or not a number, succeeds without
// moving.
bool StepAlongSurface(MovementCollision& world, EntityBodyBase& body, const matVector3& start,
                      const matVector3& direction, float distance, matVector3& end, std::uint64_t& surfaceId,
                      float slopeLimit, bool allowFreeMove, float lookAheadNormal, bool* airborne, bool* tooSteep,
                      std::int32_t probeFlag)
{
    surfaceId = 0;
    if (tooSteep)
        *tooSteep = false;
    if (!(distance >= 0.01f)) {
        end = start;
        return true;
    }
    if (distance > kMaxWalk)
        distance = kMaxWalk;
    float radius = 1.0f, height = 0.0f;
    world.GetShapeRadiusAndHeight(body, radius, height);
    if (!(radius > 0.0f) || !std::isfinite(radius) || !std::isfinite(height)) {
        end = start;
        return false;
    }
    // A body known to be airborne must go through the probes below. A successful march skips them,
    // so it updates neither the surface normal nor airborne; a failed one falls back to stepping
    // from start.
    if (allowFreeMove && !(airborne && *airborne)) {
        matVector3 reached;
        bool flag = false;
        if (MarchWithGrowingProbe(start, reached, world, distance, direction, flag)) {
            end = reached;
            return true;
        }
    }
    const float stepHeight = body.GetStepHeight();
    // Steps shorter than the radius make neighbouring probes overlap. A radius of 0.5 gives steps
    // of 0.4, so a distance of 1 is walked as 0.4, 0.4 and 0.2.
    const float maxStep = std::max(0.8f * radius, kMinStep);
    const bool horizontal = direction.y == 0.0f;
    matVector3 a = start;
    float remaining = distance;
    int counter = 0;
    bool retried = false;
    for (;;) {
        if (counter > 0 && remaining <= 0.001f)
            break;
        const float s = maxStep < remaining ? maxStep : remaining;
        const matVector3 c = counter == 0 ? a : a + direction * s;
        const float drop = s > 0.1f ? s : 0.1f;
        // The probe sees from drop below the candidate up to the shape's top.
        const matVector3 probe(c.x, c.y - drop, c.z);
        float g = probe.y;
        matVector3 n = kUp;
        std::int32_t flag = probeFlag;
        const std::int32_t r = ProbeGroundHeight(world, probe, g, radius, drop + height, flag, &n, nullptr, nullptr);
        if (r != 0 && g == kLowest) {
            end = start;
            return false;
        }
        // Grounded means a support less than drop below the candidate and no upward motion. The
        // value left for the caller is that of the last probe, even when its step was refused.
        if (airborne)
            *airborne = !(r != 0 && c.y - g < drop && direction.y <= 0.0f);
        body.SetSurfaceNormal(n);
        if (r != 0 && std::fabs(n.y) < slopeLimit && tooSteep)
            *tooSteep = true;
        if (g < c.y - drop)
            g = c.y - drop;
        if (r != 0 && g >= c.y) {
            bool climb = true;
            if (horizontal || g == FLT_MAX || g == kLowest) {
                // The zero normal is deliberate in effect: unless lookAheadNormal is positive it
                // stays zero and fails a positive slope limit, so a confirmed level climb is
                // refused. If the probe ahead finds no ordinary support, the climb is not refused
                // here.
                matVector3 n2(0.0f, 0.0f, 0.0f);
                float h2 = FLT_MAX;
                bool confirmed = true;
                if (std::isfinite(g)) {
                    const matVector3 ahead = c + direction * (0.88f * radius);
                    matVector3 read = kUp;
                    std::int32_t aheadFlag = probeFlag;
                    const std::int32_t r2 =
                        ProbeGroundHeight(world, ahead, h2, radius, drop + height, aheadFlag, &read, nullptr, nullptr);
                    if (lookAheadNormal > 0.0f)
                        n2 = read;
                    confirmed = r2 == 1;
                }
                if (confirmed && (std::fabs(n2.y) < slopeLimit || h2 - c.y > stepHeight))
                    climb = false;
            }
            // Each step may be raised only once; a second obstruction after the raise ends the
            // walk, which also stops a sloping move from retrying forever.
            if (!climb || g - c.y > stepHeight || retried)
                break;
            // Lifts the last kept point and tries the same step again without spending distance.
            // With c.y at 1 and a support at 1.25, a goes to 1.26; the retry then finds the
            // support below it and settles at 1.251.
            if (horizontal)
                a.y = g + 0.01f;
            ++counter;
            retried = true;
            continue;
        }
        // When nothing was found, g is the bottom of the probe, so a level walk sinks by almost
        // drop in this pass. That lets it follow a descent instead of walking out into the air.
        a = c;
        if (horizontal)
            a.y = g + 0.001f;
        if (counter > 0)
            remaining -= s;
        ++counter;
        retried = false;
    }
    end = a;
    return !(a == start);
}

namespace {

// Moves start from here: the clearance a climb leaves above its support. A
// body resting exactly on the ground then finds that ground below it (the
// probes' bounds are strict, and the ground answers a little above itself).
constexpr float kSweepLift = 0.01f;

bool IsFinite(const matVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

// Moves the body by one of two paths: a level direction is normalised and follows the ground,
// while another direction must already have unit length. A length under 0.01 is handed back in
// leftover, so a caller that adds it to the next length loses no slow movement.
bool SweepEntity(MovementCollision& world, EntityBodyBase& body, const matVector3& start,
                 const matVector3& direction, float length, matVector3& reached, float& leftover, float climbLimit,
                 bool userControlled, float gravity, bool wasFalling)
{
    reached = start;
    if (!IsFinite(start) || !IsFinite(direction) || std::isnan(length)) {
        leftover = 0.0f;
        return false;
    }
    if (length < 0.01f) {
        leftover = length;
        return true;
    }
    // The length is spent, moved or blocked: carried over, a blocked walk's
    // length would pile up frame after frame.
    leftover = 0.0f;
    // StepAlongSurface caps its distance in the same way. Without the cap here, a complete fall of
    // 100 out of a requested 150 would look as if it had stopped short.
    if (length > kMaxWalk)
        length = kMaxWalk;
    const matVector3 from(start.x, start.y + kSweepLift, start.z);
    matVector3 end = from;
    std::uint64_t id = 0;
    if (direction.y == 0.0f) {
        const float flat = std::sqrt(direction.x * direction.x + direction.z * direction.z);
        if (!(flat > 0.0f))
            return false;
        bool airborne = wasFalling;
        // The gravity value arrives as lookAheadNormal, where only its being positive matters.
        // Bodies not under user control may take the free march unless they were falling.
        StepAlongSurface(world, body, from, matVector3(direction.x / flat, 0.0f, direction.z / flat), length, end,
                         id, climbLimit, !userControlled, gravity, &airborne, nullptr, 0);
        // Settling onto the support at the start is no headway.
        if (end.x == start.x && end.z == start.z)
            return false;
        reached = end;
        return true;
    }
    bool airborne = true;
    StepAlongSurface(world, body, from, direction, length, end, id, climbLimit, false, gravity, &airborne, nullptr,
                     0);
    // Stopped short on the way down: something supports it below the last
    // point it kept. It ends on that support, not in the air above it.
    if (direction.y < 0.0f && (end - from).Magnitude() < length - 0.001f) {
        // Searches from just below the intended end up to the last kept point. Falling 2 from y =
        // 5 and stopped at 3.8, the probe starts at 2.9 with a reach of 0.9; a support at 3.5 puts
        // the end at 3.501.
        float radius = 1.0f, height = 0.0f;
        world.GetShapeRadiusAndHeight(body, radius, height);
        const float target = from.y + direction.y * length;
        const float low = (target < end.y ? target : end.y) - 0.1f;
        float g = low;
        std::int32_t flag = 0;
        matVector3 n = kUp;
        if (ProbeGroundHeight(world, matVector3(end.x, low, end.z), g, radius, end.y - low, flag, &n, nullptr,
                              nullptr) == 1 &&
            g < end.y) {
            end.y = g + 0.001f;
            body.SetSurfaceNormal(n);
        }
    }
    if (end == from)
        return false;
    reached = end;
    return true;
}

// Probes upwards from the position itself, without lowering it first. A special height counts as
// support, because only a result of 0 means unsupported.
bool IsUnsupported(MovementCollision& world, EntityBodyBase& body, const matVector3& position)
{
    float radius = 1.0f, height = 0.0f;
    world.GetShapeRadiusAndHeight(body, radius, height);
    float g = position.y;
    std::int32_t flag = 0;
    return ProbeGroundHeight(world, position, g, radius, height, flag, nullptr, nullptr, nullptr) == 0;
}

// Tolerance is a fraction of the first distance: with 10 units to go, 0.1 accepts anything within
// 1. Arrival is judged at the start of an attempt, so a walk that gets there on its last attempt
// still returns false.
bool WalkTowards(MovementCollision& world, EntityBodyBase& body, const matVector3& start, const matVector3& target,
                 float tolerance, int attempts)
{
    const float d0 = (target - start).Magnitude();
    matVector3 p = start;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const matVector3 toTarget = target - p;
        const float distance = toTarget.Magnitude();
        if (!(d0 > 0.0f) || distance / d0 <= tolerance)
            return true;
        // The height above the floor adds to the distance, so the point on the ground below is
        // measured as well before another walk is made.
        matVector3 floor = p;
        float floorHeight = 0.0f;
        if (world.DropToGround(p, 1.0f, 10.0f, floorHeight))
            floor.y = floorHeight;
        if ((target - floor).Magnitude() / d0 <= tolerance)
            return true;
        matVector3 end;
        std::uint64_t id = 0;
        if (!StepAlongSurface(world, body, p, toTarget * (1.0f / distance), distance, end, id, MovementSlopeLimit,
                              false, 9.8f, nullptr, nullptr, 0))
            return false;
        float endHeight = 0.0f;
        if (world.DropToGround(end, 0.5f, 0.5f, endHeight))
            end.y = endHeight;
        // The limit is 0.125 squared: an attempt that gains less than an eighth of a unit counts
        // as stuck, and the remaining attempts are not spent.
        if ((end - p).MagnitudeSquared() < 0.015625f)
            return false;
        p = end;
    }
    return false;
}

}  // namespace CollisionUtils
}  // namespace Morvane
