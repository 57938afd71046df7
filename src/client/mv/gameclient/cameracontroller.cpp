#include "client/mv/gameclient/cameracontroller.h"

#include "client/mv/gameclient/camerascript.h"
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/world.h"
#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxPickRecord.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/math/matTransform.h"
#include "shared/mv/collision/movementcollision.h"
#include "shared/mv/game/entitybodybase.h"

#include <algorithm>
#include <cmath>

namespace Morvane {

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr float kTwoPi = 6.28318530717959f;
constexpr float kDistanceTolerance = 0.000001f;
// The scene body kinds that block the camera.
constexpr int kProbeKinds = 5;
// Below this the camera stands at this distance whatever blocks it.
constexpr float kNearestDistance = 0.1f;

matQuaternion YawPitch(float yaw, float pitch)
{
    matQuaternion q;
    q.FromYPR(yaw, pitch, 0.0f);
    return q;
}

matVector3 Forward(const matQuaternion& q) { return CameraForward(q); }

// Shake strength: radians of pitch per second of shake, and at least.
constexpr float kShakePerSecond = 0.006f;
constexpr float kShakeLeast = 0.006f;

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

matVector3 CameraForward(const matQuaternion& q)
{
    return matVector3(2.0f * (q.x * q.z + q.y * q.w), 2.0f * (q.y * q.z - q.x * q.w),
                      1.0f - 2.0f * (q.x * q.x + q.y * q.y));
}

matVector3 CameraRotate(const matQuaternion& q, const matVector3& v)
{
    // v + 2w (u x v) + 2 u x (u x v), u the vector part.
    const matVector3 u(q.x, q.y, q.z);
    const auto cross = [](const matVector3& a, const matVector3& b) {
        return matVector3(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    };
    const matVector3 t = cross(u, v) * 2.0f;
    return v + t * q.w + cross(u, t);
}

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
    // The body's heading: its facing is kept only once it moves.
    SetYaw(m_body ? m_body->GetYaw() : 0.0f);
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

float CameraControllerAction::Probe(const matVector3& origin, const matVector3& direction, float maxDistance) const
{
    const BodyContainerAABSP* bodies = m_scene ? m_scene->GetBodyContainer() : nullptr;
    if (!m_body || !bodies || bodies->GetNumBodies() == 0)
        return maxDistance;
    gfxPickRecord record;
    record.origin = origin;
    record.direction = direction;
    record.distance = maxDistance;
    CamCollisionPred blocks(m_body);
    gfxBodyPredicate* predicate = &blocks;
    // The scene's ray query, with the body kinds the camera collides with.
    if (!m_scene->IntersectRay(kProbeKinds, record, predicate) || !(record.distance < maxDistance))
        return maxDistance;
    return record.distance;
}

namespace {

// How far above and below a point the ground under it is looked for: the
// eye of a camera looking up stands at most its largest distance below the
// look-at point, which stands a few metres over the ground.
constexpr float kGroundSearch = 50.0f;

// The ground under a point, false where none is found (no world, off its
// terrain).
bool GroundUnder(const matVector3& point, float& ground)
{
    return GetMovementCollision().DropToGround(point, kGroundSearch, kGroundSearch, ground);
}

// Steps of the ground probe along the ray: fine enough for the terrain's
// samples, few enough to cost nothing at the largest distance.
constexpr float kGroundStep = 0.25f;

}  // namespace

float CameraControllerAction::GroundProbe(const matVector3& origin, const matVector3& direction,
                                          float maxDistance) const
{
    float ground = 0.0f;
    const auto clear = [&](float t) {
        return !GroundUnder(origin + direction * t, ground) || origin.y + direction.y * t >= ground + kGroundClearance;
    };
    if (!(maxDistance > 0.0f))
        return maxDistance;
    // The first step that comes too near the ground, then back to the last
    // clear point before it.
    for (float t = kGroundStep; t < maxDistance + kGroundStep; t += kGroundStep) {
        const float at = std::min(t, maxDistance);
        if (!clear(at)) {
            float inside = at, outside = at - kGroundStep > 0.0f ? at - kGroundStep : 0.0f;
            for (int i = 0; i < 8; ++i) {
                const float mid = 0.5f * (inside + outside);
                (clear(mid) ? outside : inside) = mid;
            }
            return outside;
        }
    }
    return maxDistance;
}

void CameraControllerAction::ShakeStep(float s)
{
    m_shakenPitch = m_pitch;
    if (!(m_shakeLeft > 0.0f))
        return;
    const float d = m_shakeDuration;
    const float f = d > 0.0f ? m_shakeLeft / d : 0.0f;
    const float magnitude = m_random.NextFloat(0.0f, d * kShakePerSecond + kShakeLeast);
    const float sign = float(m_random.NextSign());
    m_shakenPitch = m_pitch + sign * f * magnitude;
    m_shakeLeft -= s;
}

bool CamCollisionPred::Accept(gfxBodyBase* body)
{
    if (!body)
        return false;
    // The engine body names its entity body; believed only for a body of
    // the world's list.
    auto* owner = static_cast<EntityBody*>(body->GetUserData());
    World* world = World::Get();
    if (!owner || !world || !world->HasBody(owner) || owner->GetGfxBody() != body)
        return false;
    SceneBody* scene = owner->GetSceneBody();
    if (!scene)
        return false;
    if (scene->BitFlagTest(SceneBody::eBitTerrainCell))
        return true;
    return owner->CollidesWithCamera() && owner != m_followed;
}

void CameraControllerAction::Pose()
{
    const float s = m_elapsedSeconds;
    m_eye = m_body->GetPosition();
    m_poseOrientation = YawPitch(m_yaw, m_shakenPitch);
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
    // The ground behind a hill or under a camera looking up pulls the eye
    // in at once, never eased: easing would let it sink into the ground.
    const float reach = std::max(d, m_currentDistance);
    const float ground = GroundProbe(m_eye, back, reach);
    m_collidedDistance = d;
    m_obstructed = m_collidedDistance < m_desiredDistance || ground < d;

    const float target =
        m_desiredDistance < kNearestDistance ? kNearestDistance : std::min(m_desiredDistance, m_collidedDistance);
    if (std::fabs(target - m_currentDistance) <= kDistanceTolerance) {
        m_currentDistance = target;
    } else {
        const float step = (target - m_currentDistance) * std::min(1.0f, kDistanceEasing * s);
        const float next = m_currentDistance + step;
        m_currentDistance = (step > 0.0f ? next >= target : next <= target) ? target : next;
    }
    if (ground < reach)
        m_currentDistance = std::min(m_currentDistance, std::max(ground, kNearestDistance));
    m_eye = m_eye - forward * m_currentDistance;
    // A look-at point itself too near the ground (a body standing in a
    // hollow) lifts the eye.
    if (float under = 0.0f; GroundUnder(m_eye, under) && m_eye.y < under + kGroundClearance)
        m_eye.y = under + kGroundClearance;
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
    ShakeStep(m_elapsedSeconds);
    Pose();
    m_position = m_eye;
    m_orientation = m_poseOrientation;
    m_finalOrientation = m_poseFinalOrientation;
    m_zoom = 1.0f;
    m_dirty = true;
    return CameraController::Update(elapsedMs);
}

void CameraControllerDirect::SetPitch(float pitch)
{
    m_pitch = std::clamp(pitch, -kPitchLimit, kPitchLimit);
    m_dirty = true;
}

void CameraControllerDirect::SetYaw(float yaw)
{
    if (!std::isfinite(yaw))
        yaw = 0.0f;
    // Far from the turn the wrap is one division, not a loop of millions.
    if (std::fabs(yaw) > 64.0f * kTwoPi)
        yaw = std::fmod(yaw, kTwoPi);
    while (yaw > kTwoPi)
        yaw -= kTwoPi;
    while (yaw < 0.0f)
        yaw += kTwoPi;
    m_yaw = yaw;
    m_dirty = true;
}

void CameraControllerDirect::MoveLocal(const matVector3& v)
{
    m_position = m_position + CameraRotate(YawPitch(m_yaw, m_pitch), v);
    m_dirty = true;
}

bool CameraControllerDirect::Update(int32_t elapsedMs)
{
    if (!m_dirty)
        return false;
    m_orientation = YawPitch(m_yaw, m_pitch);
    matQuaternion::Multiply(m_orientation, m_baseOrientation, m_finalOrientation);
    return CameraController::Update(elapsedMs);
}

void CameraControllerScripted::TakeCameraPose()
{
    if (m_cameraTransform) {
        m_position = m_cameraTransform->GetPosition();
        m_finalOrientation = m_cameraTransform->GetOrientation();
    }
    if (m_view)
        m_zoom = m_view->GetZoom();
    m_homePosition = m_fromPosition = m_position;
    m_homeOrientation = m_fromOrientation = m_finalOrientation;
    m_homeZoom = m_fromZoom = m_zoom;
    m_dirty = true;
}

void CameraControllerScripted::SetCameraTransform(matTransform* transform)
{
    m_cameraTransform = transform;
    TakeCameraPose();
}

void CameraControllerScripted::BeginCut()
{
    // A new cut has no script until one starts.
    m_playing = false;
    m_finished = false;
    TakeCameraPose();
}

void CameraControllerScripted::Start(int32_t scriptId)
{
    m_scriptId = scriptId;
    m_playing = true;
    m_keyIndex = 0;
    m_elapsed = 0;
    m_finished = false;
    TakeCameraPose();
}

void CameraControllerScripted::Finish()
{
    m_fromPosition = m_position;
    m_fromOrientation = m_finalOrientation;
    if (m_view) {
        m_fromZoom = m_view->GetZoom();
        m_view->SetZoom(m_homeZoom);
    }
    m_position = m_homePosition;
    m_finalOrientation = m_homeOrientation;
    m_zoom = m_homeZoom;
    m_keyIndex = 0;
    m_elapsed = 0;
    m_dirty = true;
    m_finished = true;
}

void CameraControllerScripted::Between(const matVector3& position, const matQuaternion& orientation, float zoom,
                                       float f)
{
    m_posePosition = m_fromPosition + (position - m_fromPosition) * f;
    matQuaternion::Slerp(m_fromOrientation, orientation, f, m_poseOrientation);
    m_poseZoom = m_fromZoom + (zoom - m_fromZoom) * f;
}

bool CameraControllerScripted::Update(int32_t elapsedMs)
{
    const CameraScript* script = m_playing ? FindCameraScript(m_scriptId) : nullptr;
    // A script cleared while it plays has ended where the camera stands.
    if (m_playing && !script && !m_finished)
        m_finished = true;
    if (!m_cameraTransform || !script || m_finished)
        return CameraController::Update(elapsedMs);
    int64_t previous = m_elapsed;
    m_elapsed += int64_t(elapsedMs);
    if (m_elapsed <= 0)
        return CameraController::Update(elapsedMs);
    bool posed = false;
    // Each pass ends a key or stops; a script holds as many keys as its
    // list had items, so the walk is bounded by them.
    while (m_elapsed > 0) {
        const CameraKey* key = script->FindKey(m_keyIndex);
        if (!key) {
            const int64_t back = script->GetReturnTime();
            if (m_elapsed < back) {
                Between(m_homePosition, m_homeOrientation, m_homeZoom, float(double(m_elapsed) / double(back)));
            } else {
                m_posePosition = m_homePosition;
                m_poseOrientation = m_homeOrientation;
                m_poseZoom = m_homeZoom;
                m_finished = true;
            }
            posed = true;
            break;
        }
        const int64_t move = key->moveTime, hold = key->holdTime;
        if (m_elapsed <= move) {
            if (move <= 0) {
                m_posePosition = key->position;
                m_poseOrientation = key->orientation;
                m_poseZoom = key->zoom;
            } else {
                Between(key->position, key->orientation, key->zoom, float(double(m_elapsed) / double(move)));
            }
            posed = true;
            break;
        }
        if (m_elapsed <= move + hold) {
            // Resting at the key: only the first frame of the hold poses.
            if (previous <= move) {
                m_posePosition = key->position;
                m_poseOrientation = key->orientation;
                m_poseZoom = key->zoom;
                posed = true;
            }
            break;
        }
        m_fromPosition = key->position;
        m_fromOrientation = key->orientation;
        m_fromZoom = key->zoom;
        ++m_keyIndex;
        m_elapsed -= move + hold;
        previous = 0;
    }
    if (posed) {
        m_position = m_posePosition;
        m_finalOrientation = m_poseOrientation;
        m_zoom = m_poseZoom <= 0.01f || !std::isfinite(m_poseZoom) ? 1.0f : m_poseZoom;
        m_dirty = true;
    }
    return CameraController::Update(elapsedMs);
}

}  // namespace Morvane
