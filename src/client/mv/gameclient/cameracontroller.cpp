#include "client/mv/gameclient/cameracontroller.h"

#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/game/entitybodybase.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;
constexpr float kDistanceTolerance = 0.000001f;
// Below this the camera stands at this distance whatever blocks it.
constexpr float kNearestDistance = 0.1f;

matQuaternion YawPitch(float yaw, float pitch)
{
    matQuaternion q;
    q.FromYPR(yaw, pitch, 0.0f);
    return q;
}

// The orientation's forward axis: +Z turned by it.
matVector3 Forward(const matQuaternion& q)
{
    return matVector3(2.0f * (q.x * q.z + q.y * q.w), 2.0f * (q.y * q.z - q.x * q.w),
                      1.0f - 2.0f * (q.x * q.x + q.y * q.y));
}

// The body's heading about Y, read from its transform as the body keeps it.
float Heading(const EntityBodyBase& body)
{
    const matTransform* transform = body.GetTransform();
    if (!transform)
        return 0.0f;
    const matQuaternion& q = transform->GetOrientation();
    return std::atan2(2.0f * (q.w * q.y + q.z * q.x), 1.0f - 2.0f * (q.y * q.y + q.x * q.x));
}

float Toward(float from, float to, float step)
{
    if (std::fabs(to - from) <= step)
        return to;
    return to > from ? from + step : from - step;
}

}  // namespace

bool CameraController::Update(int32_t)
{
    if (!m_cameraTransform || !m_dirty)
        return false;
    m_cameraTransform->SetOrientation(m_finalOrientation);
    m_cameraTransform->SetPosition(m_position);
    if (m_view)
        m_view->SetZoom(m_zoom);
    m_dirty = false;
    return true;
}

void CameraControllerAction::Attach(EntityBodyBase* body, WorldSceneManager* scene)
{
    m_baseOrientation = YawPitch(kPi, 0.0f);
    m_body = body;
    m_scene = scene;
    m_currentTargetOffset = m_targetOffset;
    m_currentDistance = m_desiredDistance;
    m_dirty = true;
    ResetYaw();
}

void CameraControllerAction::ResetYaw()
{
    SetYaw(m_body ? m_body->GetFacing().yaw : 0.0f);
}

void CameraControllerAction::SetPitch(float pitch)
{
    m_pitch = std::clamp(pitch, kMinPitch, kMaxPitch);
    m_dirty = true;
}

void CameraControllerAction::SetYaw(float yaw)
{
    // A NaN would never leave the loops below.
    if (!std::isfinite(yaw))
        yaw = 0.0f;
    yaw = std::clamp(yaw, -kYawClamp, kYawClamp);
    while (yaw > kTwoPi)
        yaw -= kTwoPi;
    while (yaw < 0.0f)
        yaw += kTwoPi;
    m_yaw = yaw;
    m_dirty = true;
}

void CameraControllerAction::SetTargetOffset(const matVector3& offset)
{
    m_targetOffset = offset;
    m_dirty = true;
}

void CameraControllerAction::SetDistance(float distance)
{
    m_desiredDistance = std::clamp(distance, kMinDistance, kMaxDistance);
    m_dirty = true;
}

float CameraControllerAction::Probe(const matVector3&, const matVector3&, float maxDistance) const
{
    // Nothing is known to block the camera without a scene to cast into;
    // the scene's ray query comes with the camera-blocking predicate.
    return maxDistance;
}

void CameraControllerAction::Pose()
{
    const float s = m_elapsedSeconds;
    m_eye = m_body->GetPosition();
    m_poseOrientation = YawPitch(m_yaw, m_pitch);
    matQuaternion::Multiply(m_poseOrientation, m_baseOrientation, m_poseFinalOrientation);
    const matVector3 forward = Forward(m_poseFinalOrientation);

    // The look-at point: raised with the distance and turned with the body.
    const matVector3& o = m_currentTargetOffset;
    const float h = Heading(*m_body);
    const float raised = o.y + m_desiredDistance * kRisePerDistance + kRise;
    m_eye = m_eye + matVector3(o.x * std::cos(h) + o.z * std::sin(h), raised, o.z * std::cos(h) - o.x * std::sin(h));

    // Straight back first, then round the four corners of a small square,
    // each probe bounded by the one before.
    const matVector3 back = forward * -1.0f;
    float d = Probe(m_eye, back, m_desiredDistance);
    const matVector3 corners[4] = {{0.5f, 0.5f, 0.0f}, {0.5f, -0.5f, 0.0f}, {-0.5f, 0.5f, 0.0f}, {-0.5f, -0.5f, 0.0f}};
    for (const matVector3& corner : corners) {
        matVector3 direction = back * d + corner;
        const float length =
            std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
        if (length > 0.0f)
            direction = direction * (1.0f / length);
        d = Probe(m_eye, direction, d);
    }
    m_collidedDistance = d;
    m_obstructed = m_collidedDistance < m_desiredDistance;

    const float target =
        m_desiredDistance < kNearestDistance ? kNearestDistance : std::min(m_desiredDistance, m_collidedDistance);
    if (std::fabs(target - m_currentDistance) <= kDistanceTolerance) {
        m_currentDistance = target;
    } else {
        const float step = (target - m_currentDistance) * std::min(1.0f, kDistanceEasing * s);
        const float next = m_currentDistance + step;
        m_currentDistance = (step > 0.0f ? next >= target : next <= target) ? target : next;
    }
    m_eye = m_eye - forward * m_currentDistance;
}

bool CameraControllerAction::Update(int32_t elapsedMs)
{
    if (!m_body)
        return false;
    m_elapsedSeconds = float(uint32_t(elapsedMs)) * 0.001f;
    const float step = kTargetOffsetSpeed * m_elapsedSeconds;
    m_currentTargetOffset = matVector3(Toward(m_currentTargetOffset.x, m_targetOffset.x, step),
                                       Toward(m_currentTargetOffset.y, m_targetOffset.y, step),
                                       Toward(m_currentTargetOffset.z, m_targetOffset.z, step));
    Pose();
    m_position = m_eye;
    m_orientation = m_poseOrientation;
    m_finalOrientation = m_poseFinalOrientation;
    m_zoom = 1.0f;
    m_dirty = true;
    return CameraController::Update(elapsedMs);
}

}  // namespace Morvane
