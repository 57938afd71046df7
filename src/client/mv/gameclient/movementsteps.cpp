// The per-frame simulation of one controller: walking with a climb limit,
// sliding off steep ground, jumping and falling, deflecting around obstacles,
// smoothing other entities' displayed positions, turning at a limited rate
// and timed special movements.
#include "client/mv/gameclient/clientmovementmanager.h"

#include "client/mv/gameclient/entitymanager.h"
#include "shared/mv/collision/collisionutils.h"
#include "shared/mv/collision/movementcollision.h"

#include <cmath>

namespace Morvane {

namespace {

constexpr float kPi = 3.14159265f;
// Seconds of smoothing TransitionStep asks for, in place of the frame's length.
constexpr float kTransitionWindow = 0.5f;
constexpr float kDeflectStep = 0.5235988f;   // 30 degrees
constexpr float kDeflectLimit = 1.3089969f;  // 75 degrees

float Length(const matVector3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

matVector3 Normalized(const matVector3& v)
{
    const float length = Length(v);
    return length > 0.0f ? matVector3(v.x / length, v.y / length, v.z / length) : matVector3(0.0f, 0.0f, 0.0f);
}

}  // namespace

// True means the entity is finished for this frame. False, for a pending jump or a fall, sends it
// on through the collision steps of LocalMovementStep.
bool ClientMovementManager::RemoteEntityStep(ClientMovingEntityController& c, float frameSeconds)
{
    const uint32_t now = ClientMovingEntityController::Now();
    // Unsigned subtraction keeps the age right when the millisecond clock wraps: now 5 and last
    // update 0xFFFFFFFB give 10.
    if (uint32_t(now - c.m_lastUpdateTime) > m_remoteTimeout && !c.m_falling) {
        c.m_speedCode = 0;
        return true;
    }
    if (c.m_jumpPending || c.m_falling)
        return false;
    const float nowSeconds = float(now) * 0.001f;
    c.AddHistorySample(c.m_position, nowSeconds, c.m_speedCode);
    // A frame longer than the samples' lifetime leaves only the sample just
    // added, whose code the smoothing does not report: starting from that
    // code keeps a walker walking through a slow frame.
    uint8_t code = c.m_speedCode;
    const matVector3 p = c.GetSmoothedPosition(frameSeconds, nowSeconds, code);
    c.m_speedCode = c.GetBlockCount() != 0 ? 0 : code;
    c.m_position = p;
    return true;
}

// Works in three stages: ground check and fall state, then sweeps until one succeeds or the
// choices run out, then committing the position and the fall flags. The result tells whether the
// entity moved; fallingChanged compares the flag with its value on entry.
bool ClientMovementManager::LocalMovementStep(ClientMovingEntityController& c, float frameSeconds, bool& jumped,
                                              bool& fallingChanged)
{
    jumped = fallingChanged = false;
    const float now = ClientMovingEntityController::NowSeconds();
    const bool wasFalling = c.m_falling;
    if (c.GetBlockCount() != 0)
        return false;
    if (!c.m_userControlled && RemoteEntityStep(c, frameSeconds))
        return true;

    MovementCollision& world = GetMovementCollision();
    EntityBodyBase& body = *c.GetBody();
    const float climbLimit = GetClimbLimit();
    float radius = 1.0f, shapeHeight = 0.0f, groundHeight = 0.0f;
    world.GetShapeRadiusAndHeight(body, radius, shapeHeight);
    bool onGround = false, tooSteep = false;
    world.CheckGround(c.m_position, climbLimit, radius, groundHeight, onGround, tooSteep);
    c.UpdateFallState(onGround, now, tooSteep);
    jumped = c.BeginPendingJump(now);
    const float speed = c.SpeedForCode(c.m_speedCode);
    if (tooSteep) {
        c.SetFalling(true);
        // Slower falling, but never a lift: the reference does not pass now
        // (it lies ahead only during a jump's rise).
        const double later = c.m_fallReferenceTime + double(frameSeconds) * 0.3;
        if (c.m_fallReferenceTime < double(now))
            c.m_fallReferenceTime = later < double(now) ? later : double(now);
    }
    // Positive is downwards, so dy is negative in a fall and positive during a jump's rise.
    const float v = c.GetFallSpeed(now);
    const float dist = speed * frameSeconds + c.m_leftoverDistance;
    const float dy = -v * frameSeconds;
    // Tiny steps are saved up instead of swept. At speed 1 and 8 ms frames, 0.008 and 0.016 are
    // carried over and the third frame sweeps 0.024.
    if (dist <= 0.02f && v == 0.0f) {
        c.m_leftoverDistance = dist;
        fallingChanged = c.m_falling != wasFalling;
        return false;
    }

    const matVector3 start = c.m_position;
    c.UpdateMoveDirection();
    const matVector3& dir = c.m_moveDirection;
    const matVector3 move(dir.x * dist, dir.y * dist + dy, dir.z * dist);
    const float len = Length(move);
    const matVector3 moveBase = Normalized(move);
    matVector3 base = moveBase;
    float sweepLength = len;
    bool sliding = false;
    // On steep ground the heading is replaced by the level direction to a lower spot found nearby,
    // and the sweep is as long as this frame's fall. Without a target the normal move is tried.
    if (tooSteep) {
        const matVector3 probe(start.x, start.y + 0.5f, start.z);
        matVector3 target;
        if (world.FindSlideTarget(probe, 0.1f, 6, target, radius)) {
            base = Normalized(matVector3(target.x - start.x, 0.0f, target.z - start.z));
            sweepLength = std::fabs(v * frameSeconds);
            sliding = true;
        }
    }

    matVector3 direction = base;
    matVector3 reached = start;
    float leftover = sweepLength;
    bool moved = false, verticalRetried = false;
    unsigned attempt = 0;
    // At most one straight sweep, four deflections, one slide fallback and
    // one vertical retry.
    for (int guard = 0; guard < 8; ++guard) {
        // Each try sweeps from start, not from where the last one ended, so failed tries do not
        // add up.
        moved = world.SweepEntity(body, start, direction, sweepLength, climbLimit, c.m_userControlled,
                                  body.GetGravity(), c.m_falling, reached, leftover);
        world.CheckGround(reached, climbLimit, radius, groundHeight, onGround, tooSteep);
        if (moved)
            break;
        // The slide was blocked: the next pass uses the original heading, and the later fallbacks
        // then apply to that.
        if (sliding) {
            base = direction = moveBase;
            sliding = false;
            continue;
        }
        // A falling entity is not deflected sideways. It gets one purely vertical sweep, and if
        // that is blocked too, or the heading was level, the fall ends here.
        if (c.m_falling) {
            if (base.y != 0.0f && !verticalRetried) {
                direction = matVector3(0.0f, base.y > 0.0f ? 1.0f : -1.0f, 0.0f);
                leftover = dy;
                verticalRetried = true;
                continue;
            }
            c.SetFalling(false);
            break;
        }
        // Every deflection turns the undeflected heading, not the previous try. Only two multiples
        // of the step, 30 and 60 degrees, lie under the 75-degree limit.
        direction = base;
        if (!CollisionUtils::RotateForAttempt(attempt, direction, kDeflectStep, kDeflectLimit))
            break;
        ++attempt;
    }
    // Walking up onto ground that is too steep is undone, which enforces the climb limit.
    if (moved && !c.m_falling && tooSteep && reached.y > start.y)
        reached = start;
    // Repeated because reached may just have gone back to start; the flags set below must describe
    // the final spot.
    world.CheckGround(reached, climbLimit, radius, groundHeight, onGround, tooSteep);
    // Where the body does not fit, the old position stays.
    if (world.CanPlaceEntity(body, reached))
        c.m_position = reached;
    // Never carries over more than this frame's whole move: a move of 0.3 with 0.5 left over keeps
    // 0.3.
    c.m_leftoverDistance = len < leftover ? len : leftover;
    // Only a downward move may end or begin a fall here, so touching ground while a jump rises
    // does not cancel it. On steep ground the flag is left as the steps above set it.
    if (!tooSteep && dy < 0.0f)
        c.SetFalling(!onGround);
    c.SetSliding(tooSteep);
    fallingChanged = c.m_falling != wasFalling;
    return moved;
}

// Brings the displayed body towards the simulated state: turns it at the limited rate, places it,
// and tells the scripts when the movement code changes.
void ClientMovementManager::TransitionStep(ClientMovingEntityController& c, float frameSeconds)
{
    EntityBodyBase& body = *c.GetBody();
    const float now = ClientMovingEntityController::NowSeconds();
    // Wrapping picks the shorter way round: facing 3.0 with the body at -3.0 differs by 6.0, which
    // becomes about -0.28.
    float diff = c.m_facing.yaw - body.GetYaw();
    if (diff > kPi)
        diff -= 2.0f * kPi;
    else if (diff < -kPi)
        diff += 2.0f * kPi;
    // The turn rate is in degrees per second; 180 over 0.1 s allows 18 degrees, about 0.314
    // radians.
    float limit = c.GetTurnRate() * 0.017453292f * frameSeconds;
    if (limit > kPi)
        limit = kPi;
    // Written as a negated test so that a NaN limit also becomes 0, as a negative one does.
    if (!(limit > 0.0f))
        limit = 0.0f;
    diff = diff > limit ? limit : (diff < -limit ? -limit : diff);
    c.SetCurrentFacing(EntityFacing(body.GetYaw() + diff, c.m_facing.pitch), false);

    const uint8_t old = uint8_t(c.GetMovementCode() & 0xFF);
    c.AddHistorySample(c.m_position, now, old);
    // For entities the user does not control, the smoothing may replace this with the code
    // belonging to the displayed position.
    uint8_t next = c.m_speedCode;
    if (c.m_userControlled) {
        body.SetPosition(c.m_position);
    } else {
        body.SetPosition(c.GetSmoothedPosition(kTransitionWindow, now, next));
    }
    if (next != old) {
        EntityManager::Queue(body.GetEntityId(), 0, "TransitionMovement", "(i)", int(next));
        c.SetMovementCode(next);
    }
}

void ClientMovementManager::SpecialMovementStep(ClientMovingEntityController& c, uint32_t frameMs)
{
    EntityBodyBase& body = *c.GetBody();
    MovementCollision& world = GetMovementCollision();
    const uint32_t elapsed = c.m_specialElapsed + frameMs;
    // A duration of 0 never gets in here, so the division below cannot be by zero; the movement
    // finishes on its first step.
    if (elapsed < c.m_specialDuration) {
        const float t = float(elapsed) / float(c.m_specialDuration);
        const float start = c.m_specialStartYaw, target = c.m_specialTargetYaw;
        const float yaw = start >= target ? start - (start - target) * t : start + (target - start) * t;
        c.m_specialElapsed = elapsed;
        const matVector3 at = body.GetPosition();
        matVector3 d(c.m_position.x - at.x, c.m_position.y - at.y, c.m_position.z - at.z);
        const float step = float(frameMs) * c.m_specialSpeed * 0.001f;
        // Squares are compared to spare a root. A 20 ms frame at speed 5 covers at most 0.1; a
        // nearer target is taken whole, so the body never overshoots.
        if (d.x * d.x + d.y * d.y + d.z * d.z > step * step) {
            const matVector3 n = Normalized(d);
            d = matVector3(n.x * step, n.y * step, n.z * step);
        }
        matVector3 point(at.x + d.x, at.y + d.y, at.z + d.z);
        world.DropToSurface(point, 2.0f, 2.0f);
        body.SetPosition(point);
        c.SetCurrentFacing(EntityFacing(yaw, c.m_facing.pitch), true);
        return;
    }
    // Time is up: the body goes to the target position however far it still was.
    matVector3 point = c.m_position;
    world.DropToSurface(point, 2.0f, 2.0f);
    body.SetPosition(point);
    const EntityFacing facing(c.m_specialTargetYaw, c.m_facing.pitch);
    c.SetCurrentFacing(facing, true);
    // The wanted facing is set as well, or TransitionStep would turn the body back to the old one.
    c.m_facing = facing;
    c.m_specialActive = false;
    EntityManager::Queue(body.GetEntityId(), 0, "SpecialMovementFinished", "()");
}

}  // namespace Morvane
