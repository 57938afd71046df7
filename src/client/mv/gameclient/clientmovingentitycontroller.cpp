/*
 * Keeps one entity's movement state between steps and turns jumps, falls, special movements and
 * movement blocks into changes of that state, queuing script callbacks by entity id. The position
 * is set here when a controller is made, reset or given a special movement; ordinary travel is
 * left to the caller. A jump starts as a request in StartJump, becomes a fall in BeginPendingJump
 * and ends through UpdateFallState. Vertical speed is not stored but worked out from
 * m_fallReferenceTime, so whatever moves that time also changes the speed. The clock and the
 * smoothing time are shared by all controllers.
 */
#include "client/mv/gameclient/clientmovingentitycontroller.h"

#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/game/characterstatemachine.h"
#include "shared/mv/game/scriptnative.h"
#include "shared/mv/util/errorreport.h"
#include "shared/mv/util/log.h"

#include <boost/python.hpp>

#include <cmath>

namespace Morvane {

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.2831855f;
constexpr uint64_t kMovementLogChannel = 1ull << 30;
const char* const kSource = "src/client/mv/gameclient/clientmovingentitycontroller";

uint32_t GameClientClock() { return GetGameClock().elapsedMilliseconds; }

ClientMovingEntityController::Clock g_clock = &GameClientClock;
float g_smoothingTime = 0.5f;
PyObject* g_createWrapper = nullptr;

bool DropToGround(const matVector3& point, float up, float down, float& height)
{
    return GetMovementCollision().DropToGround(point, up, down, height);
}

}  // namespace

// Null brings back the game client's clock, so Now can call the pointer unchecked.
void ClientMovingEntityController::SetClock(Clock clock) { g_clock = clock ? clock : &GameClientClock; }

uint32_t ClientMovingEntityController::Now() { return g_clock(); }

void ClientMovingEntityController::SetSmoothingTime(float seconds) { g_smoothingTime = seconds; }

float ClientMovingEntityController::GetSmoothingTime() { return g_smoothingTime; }

ClientMovingEntityController::ClientMovingEntityController(EntityBodyBase* body, bool userControlled)
    : MovingEntityController(body),
      m_userControlled(userControlled),
      m_position(body->GetPosition()),
      m_lastUpdateTime(Now()),
      m_lastSendTime(m_lastUpdateTime),
      m_directionChangeTime(m_lastUpdateTime)
{
    // Ground is sought from 2 units above to 5 below. When none is found the body keeps its own
    // height.
    float height = 0.0f;
    if (DropToGround(m_position, 2.0f, 5.0f, height))
        m_position.y = height;
    body->SetPosition(m_position);
    m_facing = EntityFacing(body->GetYaw(), 0.0f);
    // Scripts may keep the wrapper after the movement manager has deleted
    // the controller.
    m_wrapper = CreateTrackedScriptWrapper("clientmovingentitycontroller_wrap", g_createWrapper, this);
}

ClientMovingEntityController::~ClientMovingEntityController()
{
    // Cut the link from the wrapper to this object before giving up our reference, because a
    // script may still hold the wrapper afterwards.
    ForgetScriptNative(this);
    Py_XDECREF(m_wrapper);
    m_history.clear();
}

void ClientMovingEntityController::Schedule(const char* method, int32_t flags)
{
    EntityManager::Queue(m_body->GetEntityId(), flags, method, "()");
}

void ClientMovingEntityController::SetCurrentFacing(const EntityFacing& facing, bool notify)
{
    // Compared with the body's facing, not with m_facing, which holds the target. An equal facing
    // queues no callback.
    if (facing == m_body->GetFacing())
        return;
    m_body->SetFacing(facing);
    static const EntityManager::Refusal kRefused = {"Morvane::ClientMovingEntityController::SetCurrentFacing",
                                                    "Failed to schedule facing update callback", kSource, __LINE__};
    EntityManager::QueueOrReport(kRefused, m_body->GetEntityId(), 0, "OnFacingChange", "(b)", int(notify));
}

void ClientMovingEntityController::SetDirectionCode(uint8_t code)
{
    // Repeating the current code must not restart the time of the last change.
    if (code == m_directionCode)
        return;
    m_directionCode = code;
    m_directionChangeTime = Now();
}

void ClientMovingEntityController::UpdateMoveDirection()
{
    // The code counts eighths of a turn added to the target yaw. With yaw 0, code 0 gives (0, 0,
    // -1) and code 2 gives an angle of pi/2 and so (-1, 0, 0). The result is stale after a change
    // of code or target facing until this runs again.
    float angle = float(m_directionCode) * (kPi / 4.0f) + m_facing.yaw;
    if (angle > kTwoPi)
        angle -= kTwoPi;
    m_moveDirection = matVector3(-std::sin(angle), 0.0f, -std::cos(angle));
}

void ClientMovingEntityController::StartSpecialMovement(const matVector3& target, float targetYaw,
                                                        uint32_t durationMs)
{
    // A movement already running is logged and then replaced, starting from where the body is now.
    if (m_specialActive && ShouldLog(LEVEL_DEBUG, kMovementLogChannel))
        LogMessage("Attempting to start a special movement type when one is already going!", LEVEL_DEBUG, kSource,
                   __LINE__, "Morvane::ClientMovingEntityController::StartSpecialMovement");
    m_specialActive = true;
    m_specialDuration = durationMs;
    m_specialStart = m_body->GetPosition();
    m_specialElapsed = 0;

    // Bring both yaws to the same turn, then shift one so that they differ by at most pi and
    // interpolation takes the short way round. From 0.17 to 6.11 the gap is 5.94, so the goal
    // becomes about -0.17 and the turn is -0.34.
    float start = m_body->GetYaw();
    float goal = targetYaw;
    if (start < 0.0f)
        start += kTwoPi;
    if (goal < 0.0f)
        goal += kTwoPi;
    if (goal > start && goal - start > kPi)
        goal -= kTwoPi;
    else if (start > goal && start - goal > kPi)
        start -= kTwoPi;
    m_specialTargetYaw = goal;
    m_specialStartYaw = start;
    m_speedCode = 0;
    // A duration of 0 would divide by zero. Otherwise this is units per second: 10 units in 2000
    // ms gives 5.
    if (durationMs != 0) {
        const float dx = target.x - m_specialStart.x, dy = target.y - m_specialStart.y,
                    dz = target.z - m_specialStart.z;
        m_specialSpeed = std::sqrt(dx * dx + dy * dy + dz * dz) * 1000.0f / float(durationMs);
    }
    // m_position takes the destination at once, while m_specialStart keeps where the body stands.
    // The body's distance offset is added to the ground height, and also widens the search upward.
    const float offset = m_body->GetDistanceOffset();
    float height = 0.0f;
    if (DropToGround(target, offset + 2.0f, 2.0f, height)) {
        m_position = matVector3(target.x, height + offset, target.z);
    } else {
        m_position = target;
        ReportErrorOrAbort(LEVEL_WARNING, "Morvane::ClientMovingEntityController::StartSpecialMovement",
                           "Unable to place moving object on walkable surface!", kSource, __LINE__);
    }
}

void ClientMovingEntityController::ResetMovementState()
{
    const uint32_t now = Now();
    m_speedCode = 0;
    m_lastUpdateTime = m_lastSendTime = m_directionChangeTime = now;
    m_leftoverDistance = 0.0f;
    // All blocks are dropped at once. A holder that unrequests its block later is harmless, since
    // the count stops at 0.
    m_blockCount = 0;
    // Computed in float just as NowSeconds does, so that the two compare alike.
    m_fallReferenceTime = double(float(now) * 0.001f);
    m_position = m_body->GetPosition();
    m_facing = EntityFacing(m_body->GetYaw(), 0.0f);
    m_directionCode = 0;
}

void ClientMovingEntityController::StartJump()
{
    // This is a request: the callback goes out now, but the jump itself waits for
    // BeginPendingJump. A sliding entity cannot ask for one.
    if (m_sliding)
        return;
    m_jumpMarker = 1;
    m_jumpPending = true;
    Schedule("OnStartJump", -1);
}

bool ClientMovingEntityController::BeginPendingJump(float nowSeconds)
{
    // While falling, the request stays pending and can be taken up after the landing.
    if (!m_jumpPending || m_falling)
        return false;
    m_jumpPending = false;
    // SetFalling sets the reference time to now, so the jump's own time must be written after it.
    // The reference is the top of the jump, where the speed is 0: a stored velocity of 24 is 6
    // units per second, and with a gravity of 10 the top lies 0.6 seconds ahead.
    SetFalling(true);
    m_fallReferenceTime = double(nowSeconds) + std::fabs(float(m_jumpVelocity) * 0.25f / m_body->GetGravity());
    return true;
}

void ClientMovingEntityController::SetFalling(bool falling)
{
    if (!m_falling) {
        if (falling) {
            m_falling = true;
            m_fallAnnounced = false;
            m_fallReferenceTime = double(NowSeconds());
        }
        return;
    }
    // Ending a fall queues OnStopFalling even if OnStartFalling was not announced because the fall
    // was short.
    if (!falling) {
        m_falling = false;
        Schedule("OnStopFalling", -1);
        return;
    }
    // A further call with true during the fall is what announces it, once the delay has passed
    // since the reference time. After a jump the delay therefore counts from the top, not from
    // take-off.
    if (!m_fallAnnounced && double(NowSeconds()) - m_fallReferenceTime > double(m_fallAnnounceDelay)) {
        m_fallAnnounced = true;
        Schedule("OnStartFalling", -1);
    }
}

// Steep ground does not end a fall, yet it does not start one either.
void ClientMovingEntityController::UpdateFallState(bool onGround, float nowSeconds, bool tooSteep)
{
    if (m_falling) {
        // Landing happens only while descending.
        if (onGround && !tooSteep && GetFallSpeed(nowSeconds) > 0.0f)
            SetFalling(false);
    } else if (!onGround) {
        SetFalling(true);
    }
}

float ClientMovingEntityController::GetFallSpeed(float nowSeconds) const
{
    if (!m_falling)
        return 0.0f;
    // Negative while rising, 0 at the reference time and growing after it. With a gravity of 10,
    // 0.6 seconds before the top gives -6. The limit caps the rising side: at -50, a value of -60
    // becomes -50.
    const float v = float(double(nowSeconds) - m_fallReferenceTime) * m_body->GetGravity();
    return v > m_verticalSpeedLimit ? v : m_verticalSpeedLimit;
}

float ClientMovingEntityController::GetVerticalVelocity() const
{
    if (!m_falling)
        return 0.0f;
    // Upward is positive here, the opposite of GetFallSpeed, and the time is read from the clock
    // instead of being passed in.
    return -GetFallSpeed(NowSeconds());
}

void ClientMovingEntityController::AddHistorySample(const matVector3& position, float time, uint8_t code)
{
    if (!m_history.empty()) {
        const matVector3& last = m_history.back().position;
        const float dx = last.x - position.x, dy = last.y - position.y, dz = last.z - position.z;
        // A step of more than 5 units (25 squared) counts as a jump in place, and averaging over
        // it would drag the shown position across the gap. An offset of (3, 0, 4) is exactly 25
        // and keeps the history.
        if (dx * dx + dy * dy + dz * dz > 25.0f)
            m_history.clear();
    }
    // Samples are in time order, so expired ones are at the front. With a lifetime of 0.5, a
    // sample from 10.0 goes when one at 10.5 arrives.
    while (!m_history.empty() && time - m_history.front().time >= g_smoothingTime)
        m_history.pop_front();
    m_history.push_back(HistorySample{time, position, code});
}

matVector3 ClientMovingEntityController::GetSmoothedPosition(float window, float nowSeconds, uint8_t& code) const
{
    // An empty history answers the origin, so callers need to add a sample first.
    if (m_history.empty())
        return matVector3(0.0f, 0.0f, 0.0f);
    if (m_history.size() == 1)
        return m_history.front().position;
    const HistorySample* previous = nullptr;
    float weight = 0.0f;
    matVector3 sum(0.0f, 0.0f, 0.0f);
    for (const HistorySample& sample : m_history) {
        if (nowSeconds - sample.time > window)
            continue;
        code = sample.code;
        // Each sample is weighted by the time since the one before it in the window; the first one
        // merely starts the interval. Samples at 0, 0.1 and 0.3 seconds with x of 0, 1 and 2 give
        // (0.1 * 1 + 0.2 * 2) / 0.3, about 1.67.
        if (previous) {
            const float d = sample.time - previous->time;
            weight += d;
            sum = matVector3(sum.x + d * sample.position.x, sum.y + d * sample.position.y,
                             sum.z + d * sample.position.z);
        }
        previous = &sample;
    }
    // No time was covered: fewer than two samples lie in the window, or their times are equal. The
    // newest sample stands in, which also avoids dividing by zero.
    if (weight == 0.0f) {
        code = m_history.back().code;
        return m_history.back().position;
    }
    return matVector3(sum.x / weight, sum.y / weight, sum.z / weight);
}

void ClientMovingEntityController::RequestMovementBlock()
{
    // Blocks nest, and the first one stops the entity. Releasing the last one does not bring the
    // old speed back.
    if (m_blockCount == 0)
        m_speedCode = 0;
    ++m_blockCount;
}

void ClientMovingEntityController::UnrequestMovementBlock()
{
    if (m_blockCount > 0)
        --m_blockCount;
}

void DefineClientMovingEntityControllerClass()
{
    using namespace boost::python;
    // Scripts cannot construct or copy one. Boost.Python needs MovingEntityController to be
    // exposed before this runs.
    class_<ClientMovingEntityController, bases<MovingEntityController>, boost::noncopyable>(
        "ClientMovingEntityController", no_init);
}

}  // namespace Morvane
